// What agc-check found, written out: a short text block per workbook for a
// person, or one JSON document for tools. Writes into strings; the caller
// prints them.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "check/checker.h"

namespace agc::check {

// Findings of one kind listed in a workbook's text block; the rest are counted.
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
// The closing line of a run: workbooks checked, those with problems, the problems.
std::string text_summary(std::span<const WorkbookReport> reports, const TextStyle& style);

// One JSON document, "\n" at its end: {"workbooks": [...], "problems": N}, each
// workbook with its status, sheet, rows, columns and every finding.
std::string json_report(std::span<const WorkbookReport> reports);

}  // namespace agc::check
