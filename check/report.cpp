/*
 * Turns a WorkbookReport into text for a person or into one piece of a JSON document.
 * text_report() goes by the status to see how much of the report is filled in, then prints
 * headline, rows, columns and findings kind by kind, with finding_line() wording a single finding.
 * The JSON writer keeps state between calls: the constructor opens the document, workbook()
 * appends an element and hands back the text written since the last piece, and end() closes it
 * with the total. The pieces form one document only when joined in the order they were returned.
 */
#include "check/report.h"

#include <algorithm>
#include <array>
#include <vector>

#include "common/text.h"
#include "output/quoted.h"
#include "xlsx/cell_names.h"

namespace agc::check {
namespace {

// Bytes of a cell text shown in a person's report; a longer one is cut at a
// character boundary.
constexpr std::size_t kShownTextBytes = 48;

using xlsx::cell_name;
using xlsx::column_name;

// A cell text for a person: quoted, cut after kShownTextBytes.
std::string shown(std::string_view text) { return quoted(text, kShownTextBytes); }

// One finding's line in the text report, without indent.
std::string finding_line(const Finding& f) {
  // cell_name() takes the column first, then the row; the column index counts from 0 and the row
  // from 1, as Finding holds them.
  const std::string cell = cell_name(f.column, f.row);
  switch (f.kind) {
    case FindingKind::kConflictMarker:
      return cell + (f.field.empty() ? "" : " " + f.field) + " " + shown(f.text) + ": " + f.result;
    case FindingKind::kLostRow:
      return "row " + std::to_string(f.row) + ": " + cell + " " + shown(f.text);
    case FindingKind::kHeaderNamesOtherField:
      return cell + " " + shown(f.text) + ": the column of " + f.field;
    case FindingKind::kNotesColumn: {
      // The header texts as they read, without quotes around the pair.
      const std::string texts = quoted(f.text);
      // Cutting off the first and last byte relies on quoted() putting exactly one single-byte
      // quote at each end, even around an empty text.
      return "column " + column_name(f.column) + ", not read: " + texts.substr(1, texts.size() - 2);
    }
    case FindingKind::kCellBeyondSchema:
      return cell + " " + shown(f.text);
    case FindingKind::kInvalidInteger:
    case FindingKind::kBlankAroundInteger:
    case FindingKind::kIntegerOutOfRange:
    case FindingKind::kBadListPiece:
    case FindingKind::kTrimmedListPiece:
      return cell + " " + f.field + " " + shown(f.text) + " -> " + f.result;
    case FindingKind::kBadMapPart:
      return cell + " " + f.field + " " + shown(f.text);
    case FindingKind::kFormulaWithoutValue:
      // A formula goes out unquoted and is not cut again here: it was already limited to
      // kKeptTextBytes when the finding was kept.
      return cell + " " + f.field + " " + f.text + ": no saved value";
    case FindingKind::kFormula:
      return cell + " " + f.field + " " + f.text + " -> " + shown(f.result);
  }
  return cell;
}

// Formula cells when there are many: one line per column, with its count
// and its first cell.
std::vector<std::string> formula_columns(const Findings& findings) {
  // Works from the per-column counts, not from the kept findings, so a count is complete even
  // where most of a column's formula cells were not kept.
  std::vector<std::string> lines;
  for (const FormulaColumn& c : findings.formula_columns())
    lines.push_back("column " + column_name(c.column) + " " + c.first.field + ": " +
                    plural(c.cells, "formula cell", "formula cells") + ", the first " + finding_line(c.first));
  return lines;
}

std::string used_range_line(const WorkbookReport& r) {
  std::string line = "sheet " + shown(r.sheet) + " (" +
                     (r.worksheets == 1 ? std::string("the only worksheet")
                                        : "first of " + plural(r.worksheets, "worksheet", "worksheets")) +
                     "), ";
  // Sheet rows count from 1, so a last row of 0 can only mean an empty sheet, which has no corner
  // cell to name.
  if (r.range.last_row == 0) return line + "nothing stored";
  return line + "used range from " + cell_name(r.range.first_col, r.range.first_row) + " to row " +
         std::to_string(r.range.last_row) + (r.has_dimension ? " (its dimension)" : " (the stored cells)");
}

void append_columns(const WorkbookReport& r, std::string& out) {
  // Field numbers right-aligned, names and types in columns of their own.
  constexpr std::size_t kTypeWidth = 19;  // "map<int64, int64>" and two blanks
  // A first pass finds the widest number and name, so that the unsigned subtractions in the second
  // pass cannot wrap below zero.
  std::size_t number_width = 0, name_width = 0;
  for (const FieldColumn& c : r.columns) {
    number_width = std::max(number_width, std::to_string(c.number).size());
    name_width = std::max(name_width, c.name.size());
  }
  out += "  columns (field, type, column: header rows):\n";
  for (const FieldColumn& c : r.columns) {
    const std::string number = std::to_string(c.number);
    // No pass measures the type names: each must fit within kTypeWidth, or the padding below wraps
    // to a huge length. "map<int64, int64>" is 17 bytes and gets 2 blanks; a longer type name
    // needs a larger kTypeWidth.
    const std::string_view type = facts_of(c.kind).schema_type;
    out += "    " + std::string(number_width - number.size(), ' ') + number + " " + c.name +
           std::string(name_width - c.name.size() + 2, ' ') + std::string(type) +
           std::string(kTypeWidth - type.size(), ' ') + column_name(c.column) + ": " + shown(c.headers[0]) + " | " +
           shown(c.headers[1]) + "\n";
  }
}

}  // namespace

std::string text_report(const WorkbookReport& r, const TextStyle& style) {
  const Colours color(style.color);
  std::string out = std::string(color.bold) + r.path + std::string(color.reset) + ": ";
  const std::size_t problems = r.problems();
  if (problems == 0)
    out += std::string(color.green) + "ok" + std::string(color.reset);
  else
    out += std::string(color.red) + plural(problems, "problem", "problems") + std::string(color.reset);
  // Three statuses return here because the rest of the report is filled in only for a workbook
  // whose sheet was read. Their headline still shows a problem, since problems() adds one for any
  // status but kChecked.
  switch (r.status) {
    case Status::kNotInCatalogue:
      return out + "\n  not a table of the catalogue (DB_<Table>.xlsx): agc does not read it\n";
    case Status::kOpenError:
      return out + "\n  " + r.error + "\n";
    case Status::kNoWorksheet:
      return out + "\n  no worksheet: agc converts nothing and says nothing\n";
    case Status::kNotConverted:
      // The fault's line begins with its blank.
      out += "\n  agc converts nothing of it:" + std::string(r.error.starts_with(' ') ? "" : " ") + r.error;
      // An empty sheet name means the conversion stopped before there was anything to say about
      // rows, columns or findings.
      if (r.sheet.empty()) return out + "\n";
      break;
    case Status::kChecked:
      break;
  }
  // A clean workbook takes its headline, and what was found that is no
  // problem (notes columns).
  const bool brief = problems == 0 && !style.verbose;
  if (brief)
    out += ", " + (r.data_rows == 0 ? std::string("no data rows") : plural(r.data_rows, "data row", "data rows"));
  else
    out += "\n  " + used_range_line(r) + "\n  " + rows_line(r);
  out += "\n";
  // Both kinds are about which field is read from which column, so the column table is printed
  // with them even when the style is not verbose.
  const bool columns_at_fault = r.findings.found(FindingKind::kHeaderNamesOtherField) != 0 ||
                                r.findings.found(FindingKind::kCellBeyondSchema) != 0;
  if (style.verbose || columns_at_fault) append_columns(r, out);
  // Findings by kind: a heading per kind found, then its first lines.
  for (FindingKind kind : kFindingKinds) {
    const std::size_t found = r.findings.found(kind);
    if (found == 0) continue;
    const bool counted = r.is_problem(kind);
    out += "  " + std::string(counted ? color.yellow : color.dim) + std::string(facts_of(kind).heading) + " (" +
           std::to_string(found) + (counted ? "" : ", not counted") + "):" + std::string(color.reset) + "\n";
    // Many formula cells are summed up a column a line.
    const bool by_column = kind == FindingKind::kFormula && found > kShownPerKind;
    // For formula cells by column this gets a line for every column; for other kinds the lines are
    // capped at kShownPerKind as they are made. The min() is needed because first() on a span must
    // not ask for more than it holds.
    std::vector<std::string> lines;
    if (by_column)
      lines = formula_columns(r.findings);
    else
      for (const Finding& f : r.findings.kept(kind).first(std::min(kShownPerKind, r.findings.kept(kind).size())))
        lines.push_back(finding_line(f));
    // Uses the number found, not the lines made: those are capped, so their size could never
    // exceed kShownPerKind and the closing "more" line would not appear. The column lines are
    // uncapped, so there the size is the true count.
    const std::size_t count = by_column ? lines.size() : found;
    for (std::size_t j = 0; j < lines.size() && j < kShownPerKind; ++j) out += "    " + lines[j] + "\n";
    if (count > kShownPerKind)
      out += "    " + std::string(color.dim) + "… and " + std::to_string(count - kShownPerKind) + " more" +
             std::string(color.reset) + "\n";
  }
  return out;
}

// The comparison adds 0 or 1. Reports with 0, 3 and 2 problems give 3 workbooks, 2 with problems
// and 5 problems, which text_summary() words as "3 workbooks checked: 5 problems in 2 workbooks".
void Tally::add(const WorkbookReport& report) {
  const std::size_t n = report.problems();
  ++workbooks;
  with_problems += n != 0;
  problems += n;
}

std::string text_summary(const Tally& tally, const TextStyle& style) {
  const Colours color(style.color);
  std::string out = plural(tally.workbooks, "workbook", "workbooks") + " checked: ";
  if (tally.problems == 0) return out + std::string(color.green) + "no problems" + std::string(color.reset) + "\n";
  return out + std::string(color.red) + plural(tally.problems, "problem", "problems") + std::string(color.reset) +
         " in " + plural(tally.with_problems, "workbook", "workbooks") + "\n";
}

// The outer object and the "workbooks" array stay open between calls; end() closes them.
JsonDocument::JsonDocument() : json_(text_) { json_.begin_object().key("workbooks").begin_array(); }

// Empties text_ but leaves the object in place, so json_ goes on writing into it and the next
// piece continues where this one stopped. Memory held is that of one piece, not of the whole
// document.
std::string JsonDocument::take() { return std::exchange(text_, std::string()); }

// The first end() closes the array, the second the outer object. The total stands last because it
// is known only after the final workbook() call.
std::string JsonDocument::end() {
  json_.end().member("problems", std::uint64_t{tally_.problems}).end().finish();
  return take();
}

namespace {

std::string_view status_id(Status status) {
  switch (status) {
    case Status::kChecked:
      return "checked";
    case Status::kNotInCatalogue:
      return "not_in_catalogue";
    case Status::kOpenError:
      return "open_error";
    case Status::kNoWorksheet:
      return "no_worksheet";
    case Status::kNotConverted:
      return "not_converted";
  }
  return "";
}

std::string_view end_id(DataEnd end) {
  switch (end) {
    case DataEnd::kRowWithoutCells:
      return "row_without_cells";
    case DataEnd::kAbsentRow:
      return "absent_row";
    case DataEnd::kLastRow:
      return "last_row";
  }
  return "";
}

}  // namespace

std::string JsonDocument::workbook(const WorkbookReport& r) {
  using Layout = agc::JsonDocument::Layout;
  // Counts the workbook towards the total that end() writes, so each report must be passed exactly
  // once.
  tally_.add(r);
  agc::JsonDocument& j = json_;
  j.begin_object().member("path", r.path).key("table");
  r.table.empty() ? j.null() : j.value(r.table);
  j.member("status", status_id(r.status)).member("problems", std::uint64_t{r.problems()});
  if (r.status == Status::kOpenError || r.status == Status::kNotConverted) j.member("error", r.error);
  // The same condition under which text_report() goes on past the status. For other workbooks
  // these keys are absent, not written with empty or zero values.
  if (r.status == Status::kChecked || (r.status == Status::kNotConverted && !r.sheet.empty())) {
    j.member("sheet", r.sheet).member("worksheets", std::uint64_t{r.worksheets});
    j.key("used_range").begin_object(Layout::kInline);
    j.member("first_row", r.range.first_row).member("first_column", column_name(r.range.first_col));
    j.member("last_row", r.range.last_row).member("from", r.has_dimension ? "dimension" : "cells").end();
    // The two header rows are adjacent. With a used range from row 1 and 10 data rows, the headers
    // are 1 and 2, the data rows 3 to 12, and end_row is 13.
    j.key("header_rows").begin_array(Layout::kInline).value(r.header_row()).value(r.header_row() + 1).end();
    j.key("data_rows").begin_object(Layout::kInline).member("first", r.first_data_row()).key("last");
    // Without data rows, end_row() - 1 would be the second header row, so "last" is null instead.
    r.data_rows == 0 ? j.null() : j.value(r.end_row() - 1);
    j.member("count", r.data_rows).member("end", end_id(r.end)).member("end_row", r.end_row()).end();
    j.key("columns").begin_array();
    for (const FieldColumn& c : r.columns) {
      j.begin_object(Layout::kInline).member("field", c.number).member("name", c.name);
      j.member("type", facts_of(c.kind).schema_type).member("column", column_name(c.column));
      j.key("headers").begin_array(Layout::kInline).value(c.headers[0]).value(c.headers[1]).end().end();
    }
    j.end();
    j.key("findings").begin_array();
    // Gathered while the findings are listed, so that the "omitted" key is written only when some
    // kind has findings that were counted but not kept. With 1200 found and 1000 kept, that kind's
    // entry is 200.
    bool omitted = false;
    for (FindingKind kind : kFindingKinds) {
      omitted |= r.findings.omitted(kind) != 0;
      for (const Finding& f : r.findings.kept(kind)) {
        j.begin_object(Layout::kInline).member("kind", facts_of(f.kind).id).member("cell", cell_name(f.column, f.row));
        j.member("row", f.row).member("column", column_name(f.column)).member("field", f.field);
        j.member("text", f.text).member("result", f.result).end();
      }
    }
    j.end();
    // Findings found but not kept: how many of each kind.
    if (omitted) {
      j.key("omitted").begin_object(Layout::kInline);
      for (FindingKind kind : kFindingKinds)
        if (r.findings.omitted(kind) != 0) j.member(facts_of(kind).id, std::uint64_t{r.findings.omitted(kind)});
      j.end();
    }
  }
  // Closes this workbook's object only; the array stays open for the next one.
  j.end();
  return take();
}

std::string rows_line(const WorkbookReport& r) {
  const std::uint32_t header = r.header_row();
  std::string line = "header rows " + std::to_string(header) + "-" + std::to_string(header + 1) + ", ";
  if (r.data_rows == 0)
    line += "no data rows";
  else
    line += "data rows " + std::to_string(r.first_data_row()) + "-" + std::to_string(r.end_row() - 1) + " (" +
            plural(r.data_rows, "row", "rows") + ")";
  return line + ": " + data_end_reason(r);
}

// end_row() is the first row not converted: with headers in rows 1 and 2 and 10 data rows, a gap
// reads "row 13 has no cells". For an absent row the used range's last row is named too, since the
// range claims rows that are not stored.
std::string data_end_reason(const WorkbookReport& report) {
  const std::string end = std::to_string(report.end_row());
  switch (report.end) {
    case DataEnd::kRowWithoutCells:
      return "row " + end + " has no cells";
    case DataEnd::kAbsentRow:
      return "no row is stored from row " + end + " on, though the used range goes to row " +
             std::to_string(report.range.last_row);
    case DataEnd::kLastRow:
      return "the sheet ends there";
  }
  return "";
}

}  // namespace agc::check
