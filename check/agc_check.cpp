// agc-check: shows, for each table workbook, where agc's silent rules would
// drop or change what its author wrote and where a merge left a conflict's
// marker, and exits 1 when anything was found.
// Reads the workbooks as agc does; writes nothing but its report.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/checker.h"
#include "check/report.h"
#include "common/in_order.h"
#include "common/paths.h"
#include "common/text.h"
#include "common/tool.h"
#include "converter/schemas.h"
#include "platform/platform.h"

namespace {

// Process statuses.
constexpr int kClean = 0;
constexpr int kProblems = 1;
constexpr int kUsageError = 2;

constexpr agc::tool::Option kOptions[] = {
    {"--json", "", "", "one JSON document with the first 1000 findings of each kind, for tools"},
    {"--no-color", "", "",
     "no ANSI colours (they are used only when standard output is a terminal and NO_COLOR is not set)"},
    {"--verbose", "-v", "", "the column layout and rows of every workbook, clean ones too"},
    {"--strict", "", "", "count notes columns (right of the schema, with header texts) as problems"},
};
static_assert(agc::check::kKeptPerKind == 1000, "--json's help says how many findings of each kind it lists");

constexpr agc::tool::Description kTool{
    "agc-check",
    "[--json] [--no-color] [--verbose] [--strict] [WORKBOOK.xlsx | DIR]...\n--version",
    "Shows where agc would silently drop or change what a table workbook holds: rows after\n"
    "the first row without cells, cells right of the schema's columns, header texts naming\n"
    "another field, integers that do not read or are out of range, list and map pieces;\n"
    "and every cell holding a merge conflict's marker (\"<<<< ... >>>>\"), left unresolved.\n"
    "A column right of the schema with header texts is a notes column: shown, not a problem.\n"
    "A DIR means every *.xlsx directly in it; with no argument, agc's input directory.\n",
    kOptions,
    "Exit status: 0 nothing found, 1 problems found (a file that is no DB_<Table>.xlsx of\n"
    "the catalogue, or does not open or convert, is one), 2 usage error (unknown option, no\n"
    "such path, a folder without any workbook).\n",
    kUsageError,
};

void print(std::string_view text) { platform::write_stdout(text); }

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
  const agc::tool::Front front(kTool, argc, argv);
  int status = 0;
  const std::optional<agc::tool::Arguments> args = front.parse(&status);
  if (!args) return status;
  const bool json = args->has("--json");
  const bool color = !json && !args->has("--no-color") && agc::colours_wanted();
  std::vector<std::string> inputs = args->operands;
  if (inputs.empty()) inputs.emplace_back(agc::default_input_dir());

  // Every path is looked at before any workbook is checked: a mistyped one
  // is a usage error, not a report with a hole in it, and a folder without
  // a workbook (the wrong folder) is no clean pass.
  std::vector<std::string> files;
  for (const std::string& input : inputs) {
    const platform::EntryKind kind = platform::entry_kind(input);
    if (kind == platform::EntryKind::kNothing) return front.usage_error("no such file or directory: " + input);
    if (kind != platform::EntryKind::kFolder) {
      files.push_back(input);
      continue;
    }
    const std::size_t before = files.size();
    if (std::string reason; !workbooks_in(input, &files, &reason))
      return front.usage_error("cannot list " + input + ": " + reason);
    if (files.size() == before) {
      front.trouble("no workbook (*.xlsx) to check in " + input);
      return kUsageError;
    }
  }

  try {
    agc::register_schemas();
    const agc::check::TextStyle style{color, args->has("--verbose")};
    const bool strict = args->has("--strict");
    // Each report is printed as its turn comes and let go; a report keeps
    // no more findings than its form shows, and a few wait their turn.
    const std::size_t keep = json ? agc::check::kKeptPerKind : agc::check::kShownPerKind;
    agc::check::Tally tally;
    agc::check::JsonDocument document;
    if (json) print(document.start());
    agc::in_order<agc::check::WorkbookReport>(
        files.size(), {}, 0, 2 * agc::kMaxWorkers,
        [&](std::size_t i) { return agc::check::check_workbook(files[i], strict, keep); },
        [&](std::size_t, agc::check::WorkbookReport report) {
          tally.add(report);
          print(json ? document.workbook(report) : agc::check::text_report(report, style));
          std::fflush(stdout);
        });
    print(json ? document.end() : agc::check::text_summary(tally, style));
    return tally.problems == 0 ? kClean : kProblems;
  } catch (const std::exception& e) {
    front.trouble(std::string("the check stopped: ") + e.what());
    return kProblems;
  }
}
