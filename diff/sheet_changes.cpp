#include "diff/sheet_changes.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "check/report.h"
#include "output/quoted.h"
#include "xlsx/cell_names.h"

namespace agc::diff {
namespace {

using check::FindingKind;

// A column's two header texts, as a line shows them: "Id" / "编号", the
// second left out where it is empty.
std::string header_text(const check::FieldColumn& column) {
  std::string text = quoted(column.headers[0]);
  if (!column.headers[1].empty()) text += " / " + quoted(column.headers[1]);
  return text;
}

bool same_headers(const check::FieldColumn& a, const check::FieldColumn& b) {
  return a.headers[0] == b.headers[0] && a.headers[1] == b.headers[1];
}

bool has_header(const check::FieldColumn& c) { return !c.headers[0].empty() || !c.headers[1].empty(); }

// The notes columns of a sheet: column and header texts, in column order.
std::vector<std::pair<std::uint32_t, std::string>> notes_of(const check::WorkbookReport& sheet) {
  std::vector<std::pair<std::uint32_t, std::string>> notes;
  for (const check::Finding& f : sheet.findings.kept(FindingKind::kNotesColumn)) notes.emplace_back(f.column, f.text);
  return notes;
}

// Whether the fields from `first` on read, in `after`, the header texts
// their neighbour `shift` places along read in `before` (1: a column was
// inserted at `first`; -1: one was deleted there), with at least one of
// those headers not empty, so that the shift is seen and not assumed.
bool shifted(const std::vector<check::FieldColumn>& before, const std::vector<check::FieldColumn>& after,
             std::size_t first, int shift) {
  bool seen = false;
  for (std::size_t i = first; i < after.size(); ++i) {
    const std::ptrdiff_t from = static_cast<std::ptrdiff_t>(i) - shift;
    if (from < 0 || from >= static_cast<std::ptrdiff_t>(before.size())) continue;
    if (shift > 0 && i == first) continue;  // the inserted column's own texts are new
    if (!same_headers(after[i], before[static_cast<std::size_t>(from)])) return false;
    seen = seen || has_header(after[i]);
  }
  return seen;
}

void column_changes(const check::WorkbookReport& before, const check::WorkbookReport& after,
                    std::vector<std::string>& lines) {
  const std::vector<check::FieldColumn>& a = before.columns;
  const std::vector<check::FieldColumn>& b = after.columns;
  if (a.size() != b.size()) return;  // the same table on both sides: never
  std::size_t first = 0;
  while (first < a.size() && same_headers(a[first], b[first])) ++first;
  if (first == a.size()) return;
  const std::string column = xlsx::column_name(b[first].column);
  if (first + 1 < b.size() && shifted(a, b, first, 1)) {
    lines.push_back("column " + column + " inserted: " + b[first].name + " now reads " + header_text(b[first]) +
                    ", and each field after it the column the field before it read");
    return;
  }
  if (first + 1 < b.size() && shifted(a, b, first, -1)) {
    lines.push_back("column " + column + " deleted: " + b[first].name + " now reads " + header_text(b[first]) +
                    ", the column " + a[first + 1].name + " read, and each field after it its right neighbour's");
    return;
  }
  for (std::size_t i = first; i < b.size(); ++i) {
    if (same_headers(a[i], b[i])) continue;
    lines.push_back("column " + xlsx::column_name(b[i].column) + " " + b[i].name + ": header " + header_text(a[i]) +
                    " -> " + header_text(b[i]));
  }
}

void notes_changes(const check::WorkbookReport& before, const check::WorkbookReport& after,
                   std::vector<std::string>& lines) {
  const auto a = notes_of(before), b = notes_of(after);
  // The same notes in other columns moved with the columns around them,
  // which a line of their own says.
  auto texts_equal = [&] {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i].second != b[i].second) return false;
    return true;
  };
  if (texts_equal()) return;
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    if (j == b.size() || (i < a.size() && a[i].first < b[j].first)) {
      lines.push_back("notes column " + xlsx::column_name(a[i].first) + " " + quoted(a[i].second) + " removed");
      ++i;
    } else if (i == a.size() || b[j].first < a[i].first) {
      lines.push_back("notes column " + xlsx::column_name(b[j].first) + " " + quoted(b[j].second) + " added");
      ++j;
    } else {
      if (a[i].second != b[j].second)
        lines.push_back("notes column " + xlsx::column_name(b[j].first) + ": " + quoted(a[i].second) + " -> " +
                        quoted(b[j].second));
      ++i;
      ++j;
    }
  }
}

}  // namespace

std::string why_text(const check::Finding& finding, FieldKind kind) {
  const std::string text = quoted(finding.text);
  switch (finding.kind) {
    case FindingKind::kConflictMarker:
      // A string field's value is the marker, shown beside: said once.
      if (kind == FieldKind::kString) return "a merge conflict's marker, not resolved";
      return "text " + text + " is a merge conflict's marker, not resolved";
    case FindingKind::kInvalidInteger:
      return "text " + text + " is no integer";
    case FindingKind::kBlankAroundInteger:
      return "text " + text + " has white space around it";
    case FindingKind::kIntegerOutOfRange:
      return "text " + text + " is beyond the field's width";
    case FindingKind::kBadListPiece:
      return "list piece " + text + " is no integer";
    case FindingKind::kBadMapPart:
      return "map part " + text + " is no integer: its pair is left out";
    case FindingKind::kFormulaWithoutValue:
      return "formula " + text + " has no saved value";
    default:
      break;
  }
  return std::string(check::facts_of(finding.kind).heading) + ": " + text;
}

std::vector<std::string> sheet_lines(const check::WorkbookReport& sheet) {
  std::vector<std::string> lines;
  lines.push_back("sheet " + quoted(sheet.sheet) + " (" + std::to_string(sheet.worksheets) +
                  (sheet.worksheets == 1 ? " worksheet" : " worksheets") + "): " + check::rows_line(sheet));
  for (const check::FieldColumn& c : sheet.columns)
    lines.push_back("column " + xlsx::column_name(c.column) + " " + c.name + ": " + header_text(c));
  for (const auto& [column, texts] : notes_of(sheet))
    lines.push_back("notes column " + xlsx::column_name(column) + ": " + quoted(texts));
  return lines;
}

std::vector<std::string> sheet_changes(const check::WorkbookReport& before, const check::WorkbookReport& after) {
  std::vector<std::string> lines;
  if (before.sheet != after.sheet)
    lines.push_back("the converted sheet is now " + quoted(after.sheet) + " (was " + quoted(before.sheet) +
                    "): agc converts the first worksheet");
  column_changes(before, after, lines);
  if (before.end != after.end)
    lines.push_back("data rows now end at row " + std::to_string(after.end_row()) + ": " +
                    check::data_end_reason(after) + " (before: at row " + std::to_string(before.end_row()) + ", " +
                    check::data_end_reason(before) + ")");
  notes_changes(before, after, lines);
  return lines;
}

}  // namespace agc::diff
