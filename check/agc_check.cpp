// agc-check: shows, for each table workbook, where agc's silent rules would
// drop or change what its author wrote, and exits 1 when anything was found.
// Reads the workbooks as agc does; writes nothing but its report.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "check/checker.h"
#include "check/in_order.h"
#include "check/report.h"
#include "common/fault.h"
#include "converter/run.h"
#include "converter/schemas.h"
#include "converter/table_conversion.h"
#include "platform/platform.h"
#include "version/version.h"

namespace {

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
    "  --json      one JSON document with the findings (the first 1000 of each kind), for tools\n"
    "  --no-color  no ANSI colours (they are used only when standard output is a terminal)\n"
    "  --verbose   the column layout and rows of every workbook, clean ones too\n"
    "  --strict    count notes columns (right of the schema, with header texts) as problems\n"
    "  --version   the version of agc-check (and of the agc it came with)\n"
    "Exit status: 0 nothing found, 1 problems found (a file that is no DB_<Table>.xlsx of\n"
    "the catalogue, or does not open, is one), 2 usage error (unknown option, no such path,\n"
    "a folder without any workbook).\n";

static_assert(agc::check::kKeptPerKind == 1000, "the usage above says how many findings --json lists of a kind");

void print(std::string_view text) { platform::write_stdout(text); }

// Trouble goes to standard error, after what standard output already holds.
void say(const std::string& message) { platform::write_stderr("agc-check: " + message + "\n"); }

int usage_error(const std::string& message) {
  say(message);
  platform::write_stderr(kUsage.substr(0, kUsage.find('\n') + 1));
  return kUsageError;
}

// The workbook files of a directory: its *.xlsx files (the extension in
// any case where the system ignores case), by name. Files a spreadsheet
// program keeps beside an open workbook ("~$DB_Task.xlsx") are no workbooks.
bool workbooks_in(const std::string& dir, std::vector<std::string>* paths, std::string* reason) {
  constexpr std::string_view kExtension = ".xlsx";
  std::vector<std::string> names;
  if (!platform::list_files(dir, &names, reason)) return false;
  std::erase_if(names, [&](const std::string& name) {
    return name.starts_with("~$") || !platform::file_name_ends_with(name, kExtension);
  });
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) paths->push_back(agc::join_path(dir, name));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  platform::start_program({agc::kFaultLine, agc::kTraceLine, agc::kTraceBytes, true, kProblems});
  const std::vector<std::string> args = platform::arguments(argc, argv);
  bool json = false;
  bool verbose = false;
  bool strict = false;
  bool color = platform::stdout_shows_colours();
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
  // is a usage error, not a report with a hole in it, and a folder without
  // a workbook (the wrong folder) is no clean pass.
  std::vector<std::string> files;
  for (const std::string& input : inputs) {
    const platform::EntryKind kind = platform::entry_kind(input);
    if (kind == platform::EntryKind::kNothing) return usage_error("no such file or directory: " + input);
    if (kind != platform::EntryKind::kFolder) {
      files.push_back(input);
      continue;
    }
    const std::size_t before = files.size();
    if (std::string reason; !workbooks_in(input, &files, &reason))
      return usage_error("cannot list " + input + ": " + reason);
    if (files.size() == before) {
      say("no workbook (*.xlsx) to check in " + input);
      return kUsageError;
    }
  }

  try {
    agc::register_schemas();
    const agc::check::TextStyle style{color, verbose};
    // Each report is printed as its turn comes and let go; a report keeps
    // no more findings than its form shows.
    const std::size_t keep = json ? agc::check::kKeptPerKind : agc::check::kShownPerKind;
    agc::check::Tally tally;
    agc::check::JsonDocument document;
    if (json) print(document.start());
    agc::check::in_file_order(
        files, [&](const std::string& file) { return agc::check::check_workbook(file, strict, keep); },
        [&](const agc::check::WorkbookReport& report) {
          tally.add(report);
          print(json ? document.workbook(report) : agc::check::text_report(report, style));
          std::fflush(stdout);
        });
    print(json ? document.end() : agc::check::text_summary(tally, style));
    return tally.problems == 0 ? kClean : kProblems;
  } catch (const std::exception& e) {
    say(std::string("the check stopped: ") + e.what());
    return kProblems;
  }
}
