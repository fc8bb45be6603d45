// What a workbook side shows beyond its records, from what agc-check finds
// of the same conversion (records.h, TableRecords::sheet()): why a field
// holds the value it does where its cell holds a merge conflict's marker or
// a rule did not take its cell's text as written, and the sheet itself (the sheet converted, the header texts of
// the columns read, where the data rows end and why, the notes columns), so
// that a change to the sheet is said as one line rather than through what it
// does to every row.
#pragma once

#include <string>
#include <vector>

#include "check/checker.h"
#include "converter/record_plan.h"

namespace agc::diff {

// Why a cell's field of kind `kind` holds what it does, in a few words with
// the cell's text: `text "302（暂定）" is no integer`, `formula "=B3*2" has
// no saved value`, `text "<<<< ours: 8 | base: 5 | theirs: 6 >>>>" is a
// merge conflict's marker, not resolved`; without it where the value is
// that text, as a string field's is (`a merge conflict's marker, not
// resolved`).
std::string why_text(const check::Finding& finding, FieldKind kind);

// The sheet of one workbook side, a line each: the sheet converted, the
// header rows and where the data rows end and why, each column read with
// its header texts, each notes column. For a textconv driver's text, so
// that a commit touching only the header rows shows.
std::vector<std::string> sheet_lines(const check::WorkbookReport& sheet);

// What changed in the sheet between two workbook sides, a line each, in
// this order: the sheet converted; a column inserted or deleted among those
// the fields read (the fields after it now read their neighbour's column),
// else each field whose column's header texts changed; where the data rows
// end, when the reason changed; the notes columns added, removed or
// renamed. Nothing when only the records changed.
std::vector<std::string> sheet_changes(const check::WorkbookReport& before, const check::WorkbookReport& after);

}  // namespace agc::diff
