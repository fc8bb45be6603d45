// agc-check: shows, for each table workbook, where agc's silent rules would
// drop or change what its author wrote, and exits 1 when anything was found.
// Reads the workbooks as agc does; writes nothing but its report.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "check/checker.h"
#include "check/in_order.h"
#include "check/report.h"
#include "converter/run.h"
#include "converter/schemas.h"
#include "platform/platform.h"
#include "version/version.h"

namespace {

namespace fs = std::filesystem;

// Process statuses.
constexpr int kClean = 0;
constexpr int kProblems = 1;
constexpr int kUsageError = 2;

constexpr std::string_view kUsage =
    "usage: agc-check [--json] [--no-color] [--verbose] [--strict] [WORKBOOK.xlsx | DIR]...\n"
    "       agc-check --version\n"
    "Shows where agc would silently drop or change what a table workbook holds: rows after\n"
    "the first row without cells, cells right of the schema's columns, header texts naming\n"
    "another field, integers that do not read or are out of range, list and map pieces.\n"
    "A column right of the schema with header texts is a notes column: shown, not a problem.\n"
    "A DIR means every *.xlsx directly in it; with no argument, agc's input directory.\n"
    "  --json      one JSON document with every finding, for tools\n"
    "  --no-color  no ANSI colours (they are used only when standard output is a terminal)\n"
    "  --verbose   the column layout and rows of every workbook, clean ones too\n"
    "  --strict    count notes columns (right of the schema, with header texts) as problems\n"
    "  --version   the version of agc-check (and of the agc it came with)\n"
    "Exit status: 0 nothing found, 1 problems found (a file that is no DB_<Table>.xlsx of\n"
    "the catalogue, or does not open, is one), 2 usage error (unknown option, no such path).\n";

void print(std::string_view text) { platform::write_stdout(text); }

// Paths are UTF-8 in the program; std::filesystem takes them as such only
// through u8string (std::string is the ANSI code page on Windows).
fs::path path_of(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string utf8_of(const fs::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

int usage_error(const std::string& message) {
  std::fprintf(stderr, "agc-check: %s\n%s", message.c_str(),
               std::string(kUsage.substr(0, kUsage.find('\n') + 1)).c_str());
  return kUsageError;
}

// The workbook files of a directory: its *.xlsx files, by name. Files a
// spreadsheet program keeps beside an open workbook ("~$DB_Task.xlsx") are
// no workbooks.
std::vector<std::string> workbooks_in(const std::string& dir, std::error_code& error) {
  std::vector<std::string> names;
  for (fs::directory_iterator it(path_of(dir), error), end; !error && it != end; it.increment(error)) {
    const std::string name = utf8_of(it->path().filename());
    if (name.ends_with(".xlsx") && !name.starts_with("~$") && it->is_regular_file(error)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(agc::join_path(dir, name));
  return paths;
}

}  // namespace

int main(int argc, char** argv) {
  platform::init_console();
  const std::vector<std::string> args = platform::arguments(argc, argv);
  bool json = false;
  bool verbose = false;
  bool strict = false;
  bool color = platform::stdout_is_terminal();
  std::vector<std::string> inputs;
  bool options_end = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (options_end || arg.size() < 2 || arg[0] != '-') {
      inputs.emplace_back(arg);
    } else if (arg == "--") {
      options_end = true;
    } else if (arg == "--help" || arg == "-h") {
      print(kUsage);
      return kClean;
    } else if (arg == "--version") {
      print("agc-check " + std::string(agc::version()) + "\n");
      return kClean;
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--no-color") {
      color = false;
    } else if (arg == "--verbose" || arg == "-v") {
      verbose = true;
    } else if (arg == "--strict") {
      strict = true;
    } else {
      return usage_error("unknown option " + std::string(arg));
    }
  }
  if (inputs.empty()) inputs.emplace_back(agc::default_input_dir());

  // Every path is looked at before any workbook is checked: a mistyped one
  // is a usage error, not a report with a hole in it.
  std::vector<std::string> files;
  for (const std::string& input : inputs) {
    std::error_code error;
    const fs::file_status status = fs::status(path_of(input), error);
    if (!fs::exists(status)) return usage_error("no such file or directory: " + input);
    if (!fs::is_directory(status)) {
      files.push_back(input);
      continue;
    }
    std::vector<std::string> found = workbooks_in(input, error);
    if (error) return usage_error("cannot list " + input + ": " + error.message());
    files.insert(files.end(), found.begin(), found.end());
  }

  try {
    agc::register_schemas();
    const agc::check::TextStyle style{color, verbose};
    std::vector<agc::check::WorkbookReport> reports;
    agc::check::in_file_order(
        files, [&](const std::string& file) { return agc::check::check_workbook(file, strict); },
        [&](agc::check::WorkbookReport report) {
          if (!json) {
            print(agc::check::text_report(report, style));
            std::fflush(stdout);
          }
          reports.push_back(std::move(report));
        });
    print(json ? agc::check::json_report(reports) : agc::check::text_summary(reports, style));
    const bool clean = std::all_of(reports.begin(), reports.end(), [](const auto& r) { return r.problems() == 0; });
    return clean ? kClean : kProblems;
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "agc-check: the check stopped: %s\n", e.what());
    return kProblems;
  }
}
