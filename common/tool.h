// The front every tool beside agc shares (agc-check, agc-diff, ...): how it
// starts, reads its options, prints its usage and version, and says
// trouble. A tool declares its options once; the usage text lists them.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace agc::tool {

// One option: "--name" (or its short form) alone, or followed by a value
// ("--key TABLE=FIELD"), which may be given more than once.
struct Option {
  std::string_view name;        // "--json"
  std::string_view short_name;  // "-q", or empty
  std::string_view value;       // what its value is called ("TABLE=FIELD"); empty for a switch
  std::string_view help;        // one line for the usage
};

// What a tool is, for its usage and its messages.
struct Description {
  std::string_view program;         // "agc-diff"
  std::string_view synopsis;        // the usage's first lines, each without the program's name: "[--json] OLD NEW"
  std::string_view about;           // a few lines of what it does
  std::span<const Option> options;  // --help and --version are every tool's, and not listed here
  std::string_view statuses;        // the exit statuses, a few lines
  int trouble;                      // the status of a usage error, and of a crash
};

// The options and operands a command line gave.
class Arguments {
 public:
  // Whether switch `name` was given.
  bool has(std::string_view name) const { return given_.count(name) != 0; }
  // The values given to option `name`, in order.
  const std::vector<std::string>& values(std::string_view name) const;
  // The last value given to option `name`, if any.
  std::optional<std::string> value(std::string_view name) const;
  // Which of `names` were given (to refuse options that do not go together).
  std::vector<std::string_view> given_of(std::initializer_list<std::string_view> names) const;
  std::vector<std::string> operands;

 private:
  friend class Front;
  std::map<std::string_view, std::vector<std::string>, std::less<>> given_;
};

// Prints, on standard output, the JSON document of trouble that ends a run
// before its report (a usage error included): {"error": message, "status":
// trouble}, for a tool asked for a document.
void print_error_json(std::string_view message, int trouble);

class Front {
 public:
  // Sets the process up (platform::start_program: a crash prints its two
  // lines on standard error and ends with `description.trouble`), and takes
  // the arguments in UTF-8.
  Front(const Description& description, int argc, char** argv);

  // Reads the options: the arguments, or nothing with `*exit_status` set to
  // the status to exit with at once (0 after --help or --version, which
  // print; `trouble` after a usage error, which is said). "--" ends the
  // options; "-" alone is an operand.
  std::optional<Arguments> parse(int* exit_status) const;

  // Whether `option` is among the arguments before "--", read or not: a
  // tool asked for a document says even a usage error in one.
  bool mentions(std::string_view option) const;
  // `listener` is told each usage error's message, as it is said.
  void on_usage_error(std::function<void(std::string_view message)> listener) { listener_ = std::move(listener); }

  // Says `message` on standard error as one line: "agc-diff: message".
  void trouble(std::string_view message) const;
  // Says `message`, then the usage's first lines; returns `trouble`.
  int usage_error(std::string_view message) const;
  // The full usage text, and its first lines ("usage: agc-diff ...").
  std::string usage() const;
  std::string synopsis() const;

 private:
  const Description& description_;
  std::vector<std::string> args_;
  std::function<void(std::string_view)> listener_;
};

}  // namespace agc::tool
