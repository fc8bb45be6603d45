// What agc-check found, written out: a short text block per workbook for a
// person, or one JSON document for tools. Writes into strings, a workbook at
// a time; the caller prints each and lets its report go.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "check/checker.h"
#include "common/json_document.h"

namespace agc::check {

// Findings of one kind listed in a workbook's text block; the rest are
// counted. A report for the text block need keep no more (check_workbook's
// `keep`).
inline constexpr std::size_t kShownPerKind = 5;

struct TextStyle {
  bool color = false;    // ANSI colours, for a terminal
  bool verbose = false;  // the column layout of every checked workbook, not only where columns are at fault
};

// A workbook's block, each line ending in "\n": a headline with the path and
// the number of problems ("ok" when none), then, for a checked workbook with
// problems (or `style.verbose`), its sheet, header and data rows, the column
// layout where columns are at fault, and the findings grouped by kind, at
// most kShownPerKind of each.
std::string text_report(const WorkbookReport& report, const TextStyle& style);

// A checked workbook's rows: "header rows 1-2, data rows 3-20 (18 rows):
// the sheet ends there".
std::string rows_line(const WorkbookReport& report);
// Why its data rows end where they do, in words: "row 10 has no cells",
// "the sheet ends there".
std::string data_end_reason(const WorkbookReport& report);

// What the closing lines need of the reports before them.
struct Tally {
  std::size_t workbooks = 0;
  std::size_t with_problems = 0;
  std::size_t problems = 0;
  void add(const WorkbookReport& report);
};

// The closing line of a run: workbooks checked, those with problems, the problems.
std::string text_summary(const Tally& tally, const TextStyle& style);

// One JSON document, "\n" at its end: {"workbooks": [...], "problems": N},
// each workbook with its status, sheet, rows, columns, the findings its
// report kept and, where it kept fewer than it found, how many of each kind
// it left out ("omitted"). Written a workbook at a time: start(), then
// workbook() for each report in order, then end().
// The shapes: README.md, "Checking a workbook: agc-check".
class JsonDocument {
 public:
  JsonDocument();
  std::string start() { return take(); }
  std::string workbook(const WorkbookReport& report);
  std::string end();

 private:
  std::string take();
  Tally tally_;
  std::string text_;
  agc::JsonDocument json_{text_};
};

}  // namespace agc::check
