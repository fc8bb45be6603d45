/*
 * Turns a tool's command line into options and operands, and prints its usage text and its errors.
 * The constructor sets up the process and stores the arguments; parse() then walks them once and
 * hands back an Arguments. Its option keys are views of the names in the Description's option
 * table, so that text must outlive the result. A bad option goes through usage_error(), which also
 * tells the listener, so a listener has to be set before parse() runs.
 */
#include "common/tool.h"

#include <algorithm>

#include "common/fault.h"
#include "common/json_document.h"
#include "platform/platform.h"
#include "version/version.h"

namespace agc::tool {

void print_error_json(std::string_view message, int trouble) {
  std::string text;
  JsonDocument json(text);
  json.begin_object(JsonDocument::Layout::kInline).member("error", message).member("status", trouble).end();
  json.finish();
  platform::write_stdout(text);
  platform::flush_stdout();
}

// An option that was not given yields one shared empty list, so a reference can be returned either
// way. A switch that was given has an empty list too; only has() tells the two apart.
const std::vector<std::string>& Arguments::values(std::string_view name) const {
  static const std::vector<std::string> kNone;
  auto it = given_.find(name);
  return it == given_.end() ? kNone : it->second;
}

std::optional<std::string> Arguments::value(std::string_view name) const {
  const std::vector<std::string>& all = values(name);
  if (all.empty()) return std::nullopt;
  return all.back();
}

// The result follows the order of `names`, not that of the command line.
std::vector<std::string_view> Arguments::given_of(std::initializer_list<std::string_view> names) const {
  std::vector<std::string_view> out;
  for (std::string_view name : names)
    if (has(name)) out.push_back(name);
  return out;
}

// The description is kept by reference and must outlive the Front.
Front::Front(const Description& description, int argc, char** argv) : description_(description) {
  platform::start_program({kFaultLine, kTraceLine, kTraceBytes, true, description.trouble});
  args_ = platform::arguments(argc, argv);
}

std::optional<Arguments> Front::parse(int* exit_status) const {
  Arguments parsed;
  *exit_status = 0;
  bool options_end = false;
  for (std::size_t i = 1; i < args_.size(); ++i) {
    const std::string_view arg = args_[i];
    // The size test comes first, so that arg[0] is not read from an empty argument; "" and "-" are
    // both operands.
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      parsed.operands.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      options_end = true;
      continue;
    }
    // Answered on the spot: "--help --bogus" prints the usage with status 0, while "--bogus
    // --help" is a usage error.
    if (arg == "--help" || arg == "-h") {
      platform::write_stdout(usage());
      return std::nullopt;
    }
    if (arg == "--version") {
      platform::write_stdout(std::string(description_.program) + " " + std::string(version()) + "\n");
      return std::nullopt;
    }
    // "--name=value" is "--name value".
    const std::size_t equals = arg.starts_with("--") ? arg.find('=') : std::string_view::npos;
    // The first "=" cuts: "--key=a=b" is the name "--key" and the value "a=b". With no "=", npos
    // keeps the whole argument.
    const std::string_view name = arg.substr(0, equals);
    const auto option = std::find_if(description_.options.begin(), description_.options.end(),
                                     [&](const Option& o) { return o.name == name || o.short_name == name; });
    if (option == description_.options.end()) {
      *exit_status = usage_error("unknown option " + std::string(arg));
      return std::nullopt;
    }
    // The entry is made even for a switch, which gets no values; its presence is what has() looks
    // at.
    std::vector<std::string>& values = parsed.given_[option->name];
    if (option->value.empty()) {
      if (equals != std::string_view::npos) {
        *exit_status = usage_error(std::string(option->name) + " takes no value");
        return std::nullopt;
      }
      continue;
    }
    if (equals != std::string_view::npos) {
      // "--key=" gives an empty value, which counts as given.
      values.emplace_back(arg.substr(equals + 1));
    } else if (i + 1 < args_.size()) {
      // The next argument is taken whatever it looks like, "--" and "--help" included, and the
      // loop does not see it again.
      values.push_back(args_[++i]);
    } else {
      *exit_status = usage_error(std::string(option->name) + " needs " + std::string(option->value));
      return std::nullopt;
    }
  }
  return parsed;
}

void Front::trouble(std::string_view message) const {
  platform::write_stderr(std::string(description_.program) + ": " + std::string(message) + "\n");
}

// Compares whole arguments without parsing: "--json=x" does not count as "--json", but an option's
// value that reads "--json" does.
bool Front::mentions(std::string_view option) const {
  for (std::size_t i = 1; i < args_.size() && args_[i] != "--"; ++i)
    if (args_[i] == option) return true;
  return false;
}

int Front::usage_error(std::string_view message) const {
  trouble(message);
  platform::write_stderr(synopsis());
  if (listener_) listener_(message);
  return description_.trouble;
}

std::string Front::synopsis() const {
  const std::string program(description_.program);
  std::string out;
  std::string_view lines = description_.synopsis;
  for (bool first = true; !lines.empty(); first = false) {
    const std::size_t end = lines.find('\n');
    out += (first ? "usage: " : "       ") + program + " " + std::string(lines.substr(0, end)) + "\n";
    // A last line without a break is removed by its size, since npos + 1 wraps to 0 and the loop
    // would never end.
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
  }
  return out;
}

std::string Front::usage() const {
  const std::string program(description_.program);
  std::string out = synopsis();
  out += description_.about;
  // Starts from "--version", which is listed below without being in the options. The width is thus
  // at least each name's size, and the padding in `line` cannot wrap below zero.
  std::size_t width = std::string_view("--version").size();
  auto shown = [](const Option& o) {
    return std::string(o.name) + (o.short_name.empty() ? "" : ", " + std::string(o.short_name)) +
           (o.value.empty() ? "" : " " + std::string(o.value));
  };
  for (const Option& o : description_.options) width = std::max(width, shown(o).size());
  auto line = [&](const std::string& name, std::string_view help) {
    out += "  " + name + std::string(width + 2 - name.size(), ' ') + std::string(help) + "\n";
  };
  for (const Option& o : description_.options) line(shown(o), o.help);
  line("--version", "the version of " + program + " (and of the agc it came with)");
  out += description_.statuses;
  return out;
}

}  // namespace agc::tool
