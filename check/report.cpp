#include "check/report.h"

#include <algorithm>
#include <array>
#include <vector>

#include "converter/table_conversion.h"
#include "output/json_writer.h"
#include "output/quoted.h"

namespace agc::check {
namespace {

// Bytes of a cell text shown in a person's report; a longer one is cut at a
// character boundary.
constexpr std::size_t kShownTextBytes = 48;

// ANSI colours of the text report, each empty when colour is off.
struct Colors {
  explicit Colors(bool on)
      : bold(on ? "\x1b[1m" : ""),
        red(on ? "\x1b[31m" : ""),
        green(on ? "\x1b[32m" : ""),
        yellow(on ? "\x1b[33m" : ""),
        dim(on ? "\x1b[2m" : ""),
        reset(on ? "\x1b[0m" : "") {}
  std::string_view bold, red, green, yellow, dim, reset;
};

std::string plural(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string cell_name(std::uint32_t column, std::uint32_t row) { return column_name(column) + std::to_string(row); }

// A cell text for a person, cut after kShownTextBytes.
std::string quoted(std::string_view text) { return agc::quoted(text, kShownTextBytes); }

// One finding's line in the text report, without indent.
std::string finding_line(const Finding& f) {
  const std::string cell = cell_name(f.column, f.row);
  switch (f.kind) {
    case FindingKind::kLostRow:
      return "row " + std::to_string(f.row) + ": " + cell + " " + quoted(f.text);
    case FindingKind::kHeaderNamesOtherField:
      return cell + " " + quoted(f.text) + ": the column of " + f.field;
    case FindingKind::kNotesColumn: {
      // The header texts as they read, without quotes around the pair.
      const std::string texts = agc::quoted(f.text);
      return "column " + column_name(f.column) + ", not read: " + texts.substr(1, texts.size() - 2);
    }
    case FindingKind::kCellBeyondSchema:
      return cell + " " + quoted(f.text);
    case FindingKind::kInvalidInteger:
    case FindingKind::kBlankAroundInteger:
    case FindingKind::kIntegerOutOfRange:
    case FindingKind::kBadListPiece:
    case FindingKind::kTrimmedListPiece:
      return cell + " " + f.field + " " + quoted(f.text) + " -> " + f.result;
    case FindingKind::kBadMapPart:
      return cell + " " + f.field + " " + quoted(f.text);
    case FindingKind::kFormulaWithoutValue:
      return cell + " " + f.field + " " + f.text + ": no saved value";
    case FindingKind::kFormula:
      return cell + " " + f.field + " " + f.text + " -> " + quoted(f.result);
  }
  return cell;
}

// Formula cells when there are many: one line per column, with its count
// and its first cell.
std::vector<std::string> formula_columns(const Findings& findings) {
  std::vector<std::string> lines;
  for (const FormulaColumn& c : findings.formula_columns())
    lines.push_back("column " + column_name(c.column) + " " + c.first.field + ": " +
                    plural(c.cells, "formula cell", "formula cells") + ", the first " + finding_line(c.first));
  return lines;
}

std::string used_range_line(const WorkbookReport& r) {
  std::string line = "sheet " + quoted(r.sheet) + " (" +
                     (r.worksheets == 1 ? std::string("the only worksheet")
                                        : "first of " + plural(r.worksheets, "worksheet", "worksheets")) +
                     "), ";
  if (r.range.last_row == 0) return line + "nothing stored";
  return line + "used range from " + cell_name(r.range.first_col, r.range.first_row) + " to row " +
         std::to_string(r.range.last_row) + (r.has_dimension ? " (its dimension)" : " (the stored cells)");
}

std::string rows_line(const WorkbookReport& r) {
  const std::uint32_t header = r.header_row();
  std::string line = "header rows " + std::to_string(header) + "-" + std::to_string(header + 1) + ", ";
  if (r.data_rows == 0)
    line += "no data rows";
  else
    line += "data rows " + std::to_string(r.first_data_row()) + "-" + std::to_string(r.end_row() - 1) + " (" +
            plural(r.data_rows, "row", "rows") + ")";
  const std::string end = std::to_string(r.end_row());
  switch (r.end) {
    case DataEnd::kRowWithoutCells:
      return line + ": row " + end + " has no cells";
    case DataEnd::kAbsentRow:
      return line + ": no row is stored from row " + end + " on, though the used range goes to row " +
             std::to_string(r.range.last_row);
    case DataEnd::kLastRow:
      return line + ": the sheet ends there";
  }
  return line;
}

void append_columns(const WorkbookReport& r, std::string& out) {
  // Field numbers right-aligned, names and types in columns of their own.
  constexpr std::size_t kTypeWidth = 19;  // "map<int64, int64>" and two blanks
  std::size_t number_width = 0, name_width = 0;
  for (const FieldColumn& c : r.columns) {
    number_width = std::max(number_width, std::to_string(c.number).size());
    name_width = std::max(name_width, c.name.size());
  }
  out += "  columns (field, type, column: header rows):\n";
  for (const FieldColumn& c : r.columns) {
    const std::string number = std::to_string(c.number);
    const std::string_view type = facts_of(c.kind).schema_type;
    out += "    " + std::string(number_width - number.size(), ' ') + number + " " + c.name +
           std::string(name_width - c.name.size() + 2, ' ') + std::string(type) +
           std::string(kTypeWidth - type.size(), ' ') + column_name(c.column) + ": " + quoted(c.headers[0]) + " | " +
           quoted(c.headers[1]) + "\n";
  }
}

}  // namespace

std::string text_report(const WorkbookReport& r, const TextStyle& style) {
  const Colors color(style.color);
  std::string out = std::string(color.bold) + r.path + std::string(color.reset) + ": ";
  const std::size_t problems = r.problems();
  if (problems == 0)
    out += std::string(color.green) + "ok" + std::string(color.reset);
  else
    out += std::string(color.red) + plural(problems, "problem", "problems") + std::string(color.reset);
  switch (r.status) {
    case Status::kNotInCatalogue:
      return out + "\n  not a table of the catalogue (DB_<Table>.xlsx): agc does not read it\n";
    case Status::kOpenError:
      return out + "\n  " + r.error + "\n";
    case Status::kNoWorksheet:
      return out + "\n  no worksheet: agc converts nothing and says nothing\n";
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
  const bool columns_at_fault = r.findings.found(FindingKind::kHeaderNamesOtherField) != 0 ||
                                r.findings.found(FindingKind::kCellBeyondSchema) != 0;
  if (style.verbose || columns_at_fault) append_columns(r, out);
  // Findings by kind: a heading per kind found, then its first lines.
  for (std::size_t k = 0; k < kFindingKinds; ++k) {
    const auto kind = static_cast<FindingKind>(k);
    const std::size_t found = r.findings.found(kind);
    if (found == 0) continue;
    const bool counted = r.is_problem(kind);
    out += "  " + std::string(counted ? color.yellow : color.dim) + std::string(facts_of(kind).heading) + " (" +
           std::to_string(found) + (counted ? "" : ", not counted") + "):" + std::string(color.reset) + "\n";
    // Many formula cells are summed up a column a line.
    const bool by_column = kind == FindingKind::kFormula && found > kShownPerKind;
    std::vector<std::string> lines;
    if (by_column)
      lines = formula_columns(r.findings);
    else
      for (const Finding& f : r.findings.kept(kind).first(std::min(kShownPerKind, r.findings.kept(kind).size())))
        lines.push_back(finding_line(f));
    const std::size_t count = by_column ? lines.size() : found;
    for (std::size_t j = 0; j < lines.size() && j < kShownPerKind; ++j) out += "    " + lines[j] + "\n";
    if (count > kShownPerKind)
      out += "    " + std::string(color.dim) + "… and " + std::to_string(count - kShownPerKind) + " more" +
             std::string(color.reset) + "\n";
  }
  return out;
}

void Tally::add(const WorkbookReport& report) {
  const std::size_t n = report.problems();
  ++workbooks;
  with_problems += n != 0;
  problems += n;
}

std::string text_summary(const Tally& tally, const TextStyle& style) {
  const Colors color(style.color);
  std::string out = plural(tally.workbooks, "workbook", "workbooks") + " checked: ";
  if (tally.problems == 0) return out + std::string(color.green) + "no problems" + std::string(color.reset) + "\n";
  return out + std::string(color.red) + plural(tally.problems, "problem", "problems") + std::string(color.reset) +
         " in " + plural(tally.with_problems, "workbook", "workbooks") + "\n";
}

std::string JsonDocument::start() const { return "{\n  \"workbooks\": ["; }

std::string JsonDocument::end() const {
  std::string out = tally_.workbooks == 0 ? "],\n  \"problems\": " : "\n  ],\n  \"problems\": ";
  json::append_number(tally_.problems, out);
  return out + "\n}\n";
}

std::string JsonDocument::workbook(const WorkbookReport& r) {
  std::string out;
  auto member = [&out](std::string_view indent, std::string_view name) {
    out += ",\n";
    out += indent;
    json::append_string(name, out);
    out += ": ";
  };
  auto string = [&out](std::string_view text) { json::append_string(text, out); };
  auto number = [&out](std::uint64_t n) { json::append_number(n, out); };
  out += tally_.workbooks == 0 ? "\n    {\n      \"path\": " : ",\n    {\n      \"path\": ";
  tally_.add(r);
  string(r.path);
  member("      ", "table");
  if (r.table.empty())
    out += "null";
  else
    string(r.table);
  member("      ", "status");
  switch (r.status) {
    case Status::kChecked:
      string("checked");
      break;
    case Status::kNotInCatalogue:
      string("not_in_catalogue");
      break;
    case Status::kOpenError:
      string("open_error");
      break;
    case Status::kNoWorksheet:
      string("no_worksheet");
      break;
  }
  member("      ", "problems");
  number(r.problems());
  if (r.status == Status::kOpenError) {
    member("      ", "error");
    string(r.error);
  }
  if (r.status == Status::kChecked) {
    member("      ", "sheet");
    string(r.sheet);
    member("      ", "worksheets");
    number(r.worksheets);
    member("      ", "used_range");
    out += "{\"first_row\": ";
    number(r.range.first_row);
    out += ", \"first_column\": ";
    string(column_name(r.range.first_col));
    out += ", \"last_row\": ";
    number(r.range.last_row);
    out += ", \"from\": ";
    string(r.has_dimension ? "dimension" : "cells");
    out += "}";
    member("      ", "header_rows");
    out += "[";
    number(r.header_row());
    out += ", ";
    number(r.header_row() + 1);
    out += "]";
    member("      ", "data_rows");
    out += "{\"first\": ";
    number(r.first_data_row());
    out += ", \"last\": ";
    if (r.data_rows == 0)
      out += "null";
    else
      number(r.end_row() - 1);
    out += ", \"count\": ";
    number(r.data_rows);
    out += ", \"end\": ";
    switch (r.end) {
      case DataEnd::kRowWithoutCells:
        string("row_without_cells");
        break;
      case DataEnd::kAbsentRow:
        string("absent_row");
        break;
      case DataEnd::kLastRow:
        string("last_row");
        break;
    }
    out += ", \"end_row\": ";
    number(r.end_row());
    out += "}";
    member("      ", "columns");
    out += "[";
    for (std::size_t i = 0; i < r.columns.size(); ++i) {
      const FieldColumn& c = r.columns[i];
      out += i == 0 ? "\n        {\"field\": " : ",\n        {\"field\": ";
      number(static_cast<std::uint64_t>(c.number));
      out += ", \"name\": ";
      string(c.name);
      out += ", \"type\": ";
      string(facts_of(c.kind).schema_type);
      out += ", \"column\": ";
      string(column_name(c.column));
      out += ", \"headers\": [";
      string(c.headers[0]);
      out += ", ";
      string(c.headers[1]);
      out += "]}";
    }
    out += r.columns.empty() ? "]" : "\n      ]";
    member("      ", "findings");
    out += "[";
    bool first = true, omitted = false;
    for (std::size_t k = 0; k < kFindingKinds; ++k) {
      const auto kind = static_cast<FindingKind>(k);
      omitted |= r.findings.omitted(kind) != 0;
      for (const Finding& f : r.findings.kept(kind)) {
        out += first ? "\n        {\"kind\": " : ",\n        {\"kind\": ";
        first = false;
        string(facts_of(f.kind).id);
        out += ", \"cell\": ";
        string(cell_name(f.column, f.row));
        out += ", \"row\": ";
        number(f.row);
        out += ", \"column\": ";
        string(column_name(f.column));
        out += ", \"field\": ";
        string(f.field);
        out += ", \"text\": ";
        string(f.text);
        out += ", \"result\": ";
        string(f.result);
        out += "}";
      }
    }
    out += first ? "]" : "\n      ]";
    // Findings found but not kept: how many of each kind.
    if (omitted) {
      member("      ", "omitted");
      out += "{";
      const char* separator = "";
      for (std::size_t k = 0; k < kFindingKinds; ++k) {
        const auto kind = static_cast<FindingKind>(k);
        if (r.findings.omitted(kind) == 0) continue;
        out += separator;
        string(facts_of(kind).id);
        out += ": ";
        number(r.findings.omitted(kind));
        separator = ", ";
      }
      out += "}";
    }
  }
  out += "\n    }";
  return out;
}

}  // namespace agc::check
