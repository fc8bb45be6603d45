#include "check/checker.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "converter/cell_rules.h"
#include "converter/schemas.h"
#include "converter/table_conversion.h"
#include "platform/platform.h"
#include "xlsx/workbook.h"

namespace agc::check {
namespace {

constexpr std::string_view kWorkbookSuffix = ".xlsx";
constexpr std::uint32_t kNoField = UINT32_MAX;

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The first kKeptTextBytes bytes of `text` (cut at a character's start),
// and "…" when there was more: one long shared string named by a whole
// column must not be copied into every finding.
std::string kept_text(std::string_view text) {
  if (text.size() <= kKeptTextBytes) return std::string(text);
  std::size_t cut = kKeptTextBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "\u2026";
}

// Appends to `out` no more of `text` than kept_text() looks at: a text put
// together from pieces (a notes column's header texts) stays as short as
// what is kept of it, however long the pieces are, and is cut as the whole
// would be.
void append_kept(std::string& out, std::string_view text) {
  if (out.size() <= kKeptTextBytes) out.append(text.substr(0, kKeptTextBytes + 1 - out.size()));
}

// Hands each part the map rule reports for a cell on as it comes: a cell of
// a million bad parts keeps none of them.
template <class Found>
class MapParts final : public cells::BadNumbers {
 public:
  explicit MapParts(Found found) : found_(std::move(found)) {}
  void bad_int64(std::string_view part) override { found_(part); }

 private:
  Found found_;
};

// One pass over the first worksheet: header rows, data rows, lost rows.
class SheetCheck {
 public:
  SheetCheck(const xlsx::Worksheet& sheet, WorkbookReport& report) : sheet_(sheet), report_(report) {
    const std::vector<FieldColumn>& columns = report.columns;
    for (const FieldColumn& column : columns) last_position_ = std::max(last_position_, position_of(column));
    field_at_.assign(std::size_t{last_position_} + 1, kNoField);
    for (std::uint32_t i = 0; i < columns.size(); ++i) field_at_[position_of(columns[i])] = i;
  }

  void run() {
    check_headers();
    // The data rows, decided as the conversion decides them: from position 2
    // while the row is there and has cells.
    std::uint32_t position = 2;
    for (;; ++position) {
      const xlsx::RowView row = sheet_.row(position);
      if (row.absent() || row.cell_count() == 0) break;
      check_data_row(position, row);
    }
    report_.data_rows = position - 2;
    const xlsx::RowView end = sheet_.row(position);
    report_.end = !end.absent()                        ? DataEnd::kRowWithoutCells
                  : position < sheet_.position_count() ? DataEnd::kAbsentRow
                                                       : DataEnd::kLastRow;
    for (const xlsx::Row& stored : sheet_.rows()) {
      if (stored.position <= position || stored.kept_cells == 0) continue;
      const xlsx::Cell& first = sheet_.row(stored.position).kept_cells().front();
      add(FindingKind::kLostRow, stored.position, first.position, "", first.text(), "not converted");
    }
    check_formulas(position);
  }

 private:
  std::uint32_t first_col() const { return sheet_.used_range().first_col; }
  // Cell position of a field's column in its row.
  std::uint32_t position_of(const FieldColumn& column) const { return column.column - first_col(); }
  // Index of the field read from cell position `position`, or kNoField.
  std::uint32_t field_at(std::uint32_t position) const {
    return position < field_at_.size() ? field_at_[position] : kNoField;
  }

  void add(FindingKind kind, std::uint32_t position, std::uint32_t cell, std::string_view field, std::string_view text,
           std::string_view result) {
    report_.findings.add(kind, sheet_.used_range().first_row + position, first_col() + cell, field, text, result);
  }

  void check_headers() {
    std::vector<FieldColumn>& columns = report_.columns;
    for (std::uint32_t h = 0; h < 2; ++h) {
      const xlsx::RowView row = sheet_.row(h);
      for (FieldColumn& column : columns) {
        const std::string_view text = row.text(position_of(column));
        column.headers[h] = kept_text(text);
        const std::string_view header = cells::trim_white_space(text);
        // A field's own name, in any case, is no finding; so no other field
        // matched below is this one.
        if (header.empty() || equal_ignoring_case(header, column.name)) continue;
        for (const FieldColumn& other : columns) {
          if (equal_ignoring_case(header, other.name)) {
            add(FindingKind::kHeaderNamesOtherField, h, position_of(column), column.name, text,
                "read as " + column.name);
            break;
          }
        }
      }
    }
    find_notes_columns();
    for (std::uint32_t h = 0; h < 2; ++h) check_beyond_schema(h, sheet_.row(h));
  }

  // A column right of the schema whose header rows hold text is where the
  // author keeps notes: found once, and its cells are no findings of their
  // own. One whose header names a field is that field's column moved out of
  // place, and stays a problem cell by cell.
  void find_notes_columns() {
    std::map<std::uint32_t, std::string> notes;  // header texts by cell position, as far as they are kept
    std::set<std::uint32_t> misplaced;
    for (std::uint32_t h = 0; h < 2; ++h) {
      for (const xlsx::Cell& cell : sheet_.row(h).kept_cells()) {
        const std::string_view header = cells::trim_white_space(cell.text());
        if (cell.position <= last_position_ || header.empty()) continue;
        for (const FieldColumn& column : report_.columns)
          if (equal_ignoring_case(header, column.name)) misplaced.insert(cell.position);
        std::string& texts = notes[cell.position];
        if (!texts.empty()) append_kept(texts, " / ");
        append_kept(texts, cell.text());
      }
    }
    for (const auto& [position, texts] : notes) {
      if (misplaced.count(position)) continue;
      add(FindingKind::kNotesColumn, 0, position, "", texts, "not read");
      notes_.insert(position);
    }
  }

  void check_beyond_schema(std::uint32_t position, const xlsx::RowView& row) {
    for (const xlsx::Cell& cell : row.kept_cells())
      if (cell.position > last_position_ && !notes_.count(cell.position))
        add(FindingKind::kCellBeyondSchema, position, cell.position, "", cell.text(), "ignored");
  }

  void check_data_row(std::uint32_t position, const xlsx::RowView& row) {
    // Each kept cell is a field's cell, one in a column no field reads (B,
    // or B and C, in some tables), or one right of the schema.
    for (const xlsx::Cell& cell : row.kept_cells()) {
      const std::uint32_t field = field_at(cell.position);
      if (field != kNoField) check_cell(position, cell, report_.columns[field]);
    }
    check_beyond_schema(position, row);
  }

  // Formula cells a field reads in the data rows (positions 2 to `end`):
  // listed with the value saved beside them, which is what converts; one
  // without a saved value converts as an empty cell.
  void check_formulas(std::uint32_t end) {
    // The first cell of a shared formula holds its text; the others name it.
    // Formulas are kept only as far as a finding keeps them: a long one
    // shared by a whole column is copied no further.
    std::map<std::uint32_t, std::string> shared;
    for (const xlsx::FormulaCell& f : sheet_.formulas()) {
      if (f.shared == xlsx::kNotShared || f.text.empty() || shared.count(f.shared)) continue;
      std::string& formula = shared[f.shared];
      formula = "=";
      append_kept(formula, f.text);
      append_kept(formula, " (the shared formula of " + column_name(first_col() + f.position) +
                               std::to_string(sheet_.used_range().first_row + f.row) + ")");
    }
    for (const xlsx::FormulaCell& f : sheet_.formulas()) {
      const std::uint32_t field = field_at(f.position);
      if (f.row < 2 || f.row >= end || field == kNoField) continue;
      std::string formula = "=";
      append_kept(formula, f.text);
      if (f.text.empty() && f.shared != xlsx::kNotShared) {
        auto it = shared.find(f.shared);
        formula = it != shared.end() ? it->second : "(shared formula " + std::to_string(f.shared) + ")";
      }
      const std::string& name = report_.columns[field].name;
      // An empty value (<v></v>, as some programs write a formula they do
      // not compute) converts as no value does.
      const std::string_view value = sheet_.row(f.row).text(f.position);
      if (f.has_value && !value.empty())
        add(FindingKind::kFormula, f.row, f.position, name, formula, value);
      else
        add(FindingKind::kFormulaWithoutValue, f.row, f.position, name, formula, "empty cell");
    }
  }

  void check_cell(std::uint32_t position, const xlsx::Cell& cell, const FieldColumn& field) {
    const std::string_view text = cell.text();
    switch (field.kind) {
      case FieldKind::kInt32:
        return check_integer(position, cell.position, field, text, 32);
      case FieldKind::kInt64:
        return check_integer(position, cell.position, field, text, 64);
      case FieldKind::kInt32List:
        return check_list(position, cell.position, field, text, 32);
      case FieldKind::kInt64List:
        return check_list(position, cell.position, field, text, 64);
      case FieldKind::kInt64Map: {
        MapParts bad([&](std::string_view part) {
          add(FindingKind::kBadMapPart, position, cell.position, field.name, part, "pair left out");
        });
        cells::to_int64_map(text, pairs_, bad);
        return;
      }
      case FieldKind::kString:
      case FieldKind::kStringList:
        return;  // texts are taken as they are
    }
  }

  void check_integer(std::uint32_t position, std::uint32_t cell, const FieldColumn& field, std::string_view text,
                     int width) {
    const cells::IntReading reading = cells::read_integer(text, width);
    if (reading.verdict == cells::Verdict::kValid) return;
    const std::string result = std::to_string(reading.value);
    if (reading.verdict == cells::Verdict::kOutOfRange)
      return add(FindingKind::kIntegerOutOfRange, position, cell, field.name, text, result);
    // White space alone reads as 0, as an empty cell does: nothing changes.
    const std::string_view trimmed = cells::trim_white_space(text);
    if (trimmed.empty()) return;
    const bool blank_only_fault =
        trimmed.size() != text.size() && cells::read_integer(trimmed, width).verdict != cells::Verdict::kInvalid;
    add(blank_only_fault ? FindingKind::kBlankAroundInteger : FindingKind::kInvalidInteger, position, cell, field.name,
        text, result);
  }

  // The list rule cuts at "|" and reads each piece trimmed; an empty text is
  // the empty list.
  void check_list(std::uint32_t position, std::uint32_t cell, const FieldColumn& field, std::string_view text,
                  int width) {
    if (text.empty()) return;
    for (;;) {
      const std::size_t bar = text.find('|');
      const std::string_view piece = text.substr(0, bar);
      const std::string_view trimmed = cells::trim_white_space(piece);
      const cells::IntReading reading = cells::read_integer(trimmed, width);
      const std::string result = std::to_string(reading.value);
      if (reading.verdict == cells::Verdict::kInvalid)
        add(FindingKind::kBadListPiece, position, cell, field.name, piece, result);
      else if (reading.verdict == cells::Verdict::kOutOfRange)
        add(FindingKind::kIntegerOutOfRange, position, cell, field.name, piece, result);
      else if (trimmed.size() != piece.size())
        add(FindingKind::kTrimmedListPiece, position, cell, field.name, piece, result);
      if (bar == std::string_view::npos) return;
      text.remove_prefix(bar + 1);
    }
  }

  const xlsx::Worksheet& sheet_;
  WorkbookReport& report_;
  std::uint32_t last_position_ = 0;                           // cell position of the right-most column a field reads
  std::vector<std::uint32_t> field_at_;                       // field index by cell position, up to last_position_
  std::set<std::uint32_t> notes_;                             // cell positions of the notes columns
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs_;  // scratch for the map rule
};

std::vector<FieldColumn> columns_of(const CatalogueEntry& entry, std::uint32_t first_col) {
  std::vector<FieldColumn> columns;
  for (const FieldPlan& field : plan_table(entry).fields)
    columns.push_back({field.number, field.name, field.kind, first_col + field.column, {}});
  return columns;
}

}  // namespace

const CatalogueEntry* table_of(std::string_view file_name) { return entry_of_file(file_name, kWorkbookSuffix); }

void Findings::add(FindingKind kind, std::uint32_t row, std::uint32_t column, std::string_view field,
                   std::string_view text, std::string_view result) {
  const std::size_t k = index_of(kind);
  ++found_[k];
  const bool keep = kept_[k].size() < keep_;
  FormulaColumn* first_of_column = nullptr;
  if (kind == FindingKind::kFormula) {
    auto it = std::lower_bound(formula_columns_.begin(), formula_columns_.end(), column,
                               [](const FormulaColumn& c, std::uint32_t col) { return c.column < col; });
    if (it != formula_columns_.end() && it->column == column)
      ++it->cells;
    else
      first_of_column = &*formula_columns_.insert(it, {column, 1, {}});
  }
  if (!keep && !first_of_column) return;
  Finding finding{kind, row, column, std::string(field), kept_text(text), kept_text(result)};
  if (first_of_column) first_of_column->first = finding;
  if (keep) kept_[k].push_back(std::move(finding));
}

WorkbookReport check_workbook(const std::string& path, bool strict, std::size_t keep) {
  WorkbookReport report;
  report.path = path;
  report.strict = strict;
  // Not through std::filesystem: on Windows it would take this UTF-8 path
  // for the ANSI code page.
  const CatalogueEntry* entry = table_of(std::string_view(path).substr(platform::file_name_start(path)));
  if (!entry) {
    report.status = Status::kNotInCatalogue;
    return report;
  }
  report.table = entry->record;
  const xlsx::OpenResult opened = xlsx::open_workbook(path);
  if (!opened.ok()) {
    report.status = Status::kOpenError;
    report.error = open_error_line(opened.error, path);
    return report;
  }
  const xlsx::Workbook& workbook = *opened.workbook;
  if (workbook.worksheets.empty()) {
    report.status = Status::kNoWorksheet;
    return report;
  }
  const xlsx::Worksheet& sheet = workbook.worksheets.front();
  report.sheet = workbook.names.front();
  report.worksheets = workbook.worksheets.size();
  report.range = sheet.used_range();
  report.has_dimension = sheet.has_dimension();
  report.columns = columns_of(*entry, report.range.first_col);
  report.findings = Findings(keep);
  SheetCheck(sheet, report).run();
  return report;
}

}  // namespace agc::check
