#include "check/checker.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "common/conflict_marker.h"
#include "converter/cell_rules.h"
#include "converter/schemas.h"
#include "converter/table_conversion.h"
#include "output/memory_write.h"
#include "platform/platform.h"
#include "xlsx/cell_names.h"

namespace agc::check {
namespace {

constexpr std::string_view kWorkbookSuffix = ".xlsx";
constexpr std::uint32_t kNoField = UINT32_MAX;

// The first kKeptTextBytes bytes of `text` (cut at a character's start),
// and "…" when there was more: one long shared string named by a whole
// column must not be copied into every finding.
std::string kept_text(std::string_view text) {
  if (text.size() <= kKeptTextBytes) return std::string(text);
  return std::string(text.substr(0, platform::utf8_cut(text, kKeptTextBytes))) + "\u2026";
}

// Appends to `out` no more of `text` than kept_text() looks at: a text put
// together from pieces (a notes column's header texts) stays as short as
// what is kept of it, however long the pieces are, and is cut as the whole
// would be.
void append_kept(std::string& out, std::string_view text) {
  if (out.size() <= kKeptTextBytes) out.append(text.substr(0, kKeptTextBytes + 1 - out.size()));
}

// The table's fields by cell position: which field reads a cell, and where
// the schema's columns end.
class FieldsByCell {
 public:
  explicit FieldsByCell(const TablePlan& plan) {
    for (const FieldPlan& field : plan.fields) last_ = std::max(last_, field.column);
    field_at_.assign(std::size_t{last_} + 1, kNoField);
    for (std::uint32_t i = 0; i < plan.fields.size(); ++i) field_at_[plan.fields[i].column] = i;
  }
  // Index of the field read from cell position `cell`, or kNoField.
  std::uint32_t at(std::uint32_t cell) const { return cell < field_at_.size() ? field_at_[cell] : kNoField; }
  // Cell position of the right-most column a field reads.
  std::uint32_t last() const { return last_; }

 private:
  std::uint32_t last_ = 0;
  std::vector<std::uint32_t> field_at_;
};

// The cell rules' verdicts, as the conversion hands them on (on the thread
// that converts the rows), as findings in sheet positions.
class RuleFindings final : public RuleWatcher {
 public:
  RuleFindings(const TablePlan& plan, std::size_t keep) : plan_(plan), keep_(keep), findings_(keep) {}

  void restart() override { findings_ = Findings(keep_); }

  void verdict(const RuleVerdict& v) override {
    const std::string& field = plan_.fields[v.field].name;
    auto add = [&](FindingKind kind, std::string_view result) {
      findings_.add(kind, v.row, v.cell, field, v.text, result);
    };
    const std::string value = std::to_string(v.reading.value);
    switch (v.rule) {
      case RuleVerdict::Rule::kInteger: {
        if (v.reading.verdict == cells::Verdict::kOutOfRange) return add(FindingKind::kIntegerOutOfRange, value);
        // White space alone reads as 0, as an empty cell does: nothing
        // changes. Text that would read but for white space around it is
        // told apart from text that reads as no integer at all.
        const std::string_view trimmed = cells::trim_white_space(v.text);
        if (trimmed.empty()) return;
        const bool blank_only =
            trimmed.size() != v.text.size() &&
            cells::read_integer(trimmed, plan_.fields[v.field].kind == FieldKind::kInt32 ? 32 : 64).verdict !=
                cells::Verdict::kInvalid;
        return add(blank_only ? FindingKind::kBlankAroundInteger : FindingKind::kInvalidInteger, value);
      }
      case RuleVerdict::Rule::kListPiece:
        if (v.reading.verdict == cells::Verdict::kInvalid) return add(FindingKind::kBadListPiece, value);
        if (v.reading.verdict == cells::Verdict::kOutOfRange) return add(FindingKind::kIntegerOutOfRange, value);
        return add(FindingKind::kTrimmedListPiece, value);
      case RuleVerdict::Rule::kMapPart:
        return add(FindingKind::kBadMapPart, "pair left out");
    }
  }

  Findings take() { return std::move(findings_); }

 private:
  const TablePlan& plan_;
  std::size_t keep_;
  Findings findings_;
};

// What no rule reads, seen as the reader hands the first worksheet's rows
// on: the header rows (texts naming another field, notes columns), cells
// right of the schema, rows after the data rows, formula cells, and every
// cell holding a conflict's marker, wherever it stands. Findings in sheet
// positions. Memory stays bounded: the two header rows are kept with
// their texts cut, a row's formulas until the row has come.
class SheetLook final : public xlsx::SheetSink {
 public:
  SheetLook(const TablePlan& plan, std::size_t keep) : plan_(plan), fields_(plan), keep_(keep), state_(keep) {}

  void restart() override { state_ = State(keep_); }
  void placing(const xlsx::UsedRange& range) override { state_.placing = range; }

  bool formula(const xlsx::FormulaCell& f) override {
    State& s = state_;
    // The first cell of a shared formula holds its text; the others name
    // it. Formulas are kept only as far as a finding keeps them: a long one
    // shared by a whole column is copied no further.
    if (f.shared != xlsx::kNotShared && !f.text.empty() && !s.shared.count(f.shared)) {
      std::string& formula = s.shared[f.shared];
      formula = "=";
      append_kept(formula, f.text);
      s.shared_at.emplace(f.shared, std::pair{f.row, f.position});
    }
    if (fields_.at(f.position) == kNoField) return false;
    std::string formula = "=";
    append_kept(formula, f.text);
    s.formulas.push_back({f.row, f.position, std::move(formula), f.shared, f.has_value});
    return true;
  }

  void row(const xlsx::SheetRow& row) override {
    State& s = state_;
    if (row.position < DataRows::kFirst) {
      s.headers[row.position] = copy_of(row);
      s.formulas.clear();
      markers_of(row, Place::kHeaderRow);
      return;
    }
    look_at_headers();
    const bool data = s.data.take(row.position, row.cell_count);
    markers_of(row, data ? Place::kDataRow : Place::kAfterData);
    if (data) {
      beyond_schema(row.position, row.cells);
      formulas_of(row);
    } else if (!row.cells.empty()) {
      const xlsx::CellText& first = row.cells.front();
      s.findings.add(FindingKind::kLostRow, row.position, first.position, "", first.text, "not converted");
    }
    s.formulas.clear();
  }

  void finish(const xlsx::SheetShape& shape) override {
    look_at_headers();
    state_.shape = shape;
  }

  // What was seen, once the sheet has been read.
  DataRows data_rows() const { return state_.data; }
  const xlsx::SheetShape& shape() const { return state_.shape; }
  // The texts of the two header rows in a field's cell, cut.
  const std::string& header(std::size_t h, std::size_t field) const { return state_.header_texts[h][field]; }
  Findings take() { return std::move(state_.findings); }

 private:
  // A kept cell of a header row: its position and its text, cut to what a
  // finding keeps (and one byte more, to tell that it was cut); its text
  // trimmed of white space where that is short enough to name a field.
  struct HeaderCell {
    std::uint32_t position;
    std::string text;
    std::optional<std::string> trimmed;
  };
  static std::vector<HeaderCell> copy_of(const xlsx::SheetRow& row) {
    std::vector<HeaderCell> cells;
    for (const xlsx::CellText& c : row.cells) {
      const std::string_view trimmed = cells::trim_white_space(c.text);
      constexpr std::size_t kLongestName = 64;  // longer than any field's name
      cells.push_back({c.position, std::string(c.text.substr(0, kKeptTextBytes + 1)),
                       trimmed.size() <= kLongestName ? std::optional<std::string>(trimmed) : std::nullopt});
    }
    return cells;
  }

  struct Formula {
    std::uint32_t row, position;
    std::string text;  // "=" and the formula, cut
    std::uint32_t shared;
    bool has_value;
  };

  // Everything of one reading of the sheet.
  struct State {
    explicit State(std::size_t keep) : findings(keep) {}
    Findings findings;
    std::vector<HeaderCell> headers[2];
    bool headers_seen = false;
    std::vector<std::string> header_texts[2];  // by field
    std::set<std::uint32_t> notes;             // cell positions of the notes columns
    DataRows data;
    std::vector<Formula> formulas;                                               // of the row being read
    std::map<std::uint32_t, std::string> shared;                                 // shared formulas' texts by index
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> shared_at;  // and their cells
    xlsx::UsedRange placing;  // what the rows are placed by, for a formula naming another cell
    xlsx::SheetShape shape;
  };

  void add(FindingKind kind, std::uint32_t row, std::uint32_t cell, std::string_view field, std::string_view text,
           std::string_view result) {
    state_.findings.add(kind, row, cell, field, text, result);
  }

  // Once both header rows have come (or the sheet has none): texts naming
  // another field, notes columns, cells right of the schema.
  void look_at_headers() {
    State& s = state_;
    if (s.headers_seen) return;
    s.headers_seen = true;
    for (std::uint32_t h = 0; h < 2; ++h) {
      s.header_texts[h].assign(plan_.fields.size(), std::string());
      for (const HeaderCell& cell : s.headers[h]) {
        const std::uint32_t field = fields_.at(cell.position);
        if (field == kNoField) continue;
        s.header_texts[h][field] = kept_text(cell.text);
        const FieldPlan& own = plan_.fields[field];
        // A field's own name, in any case, is no finding; so no other field
        // matched below is this one.
        if (!cell.trimmed || cell.trimmed->empty() || platform::equal_ignoring_ascii_case(*cell.trimmed, own.name))
          continue;
        for (const FieldPlan& other : plan_.fields) {
          if (platform::equal_ignoring_ascii_case(*cell.trimmed, other.name)) {
            add(FindingKind::kHeaderNamesOtherField, h, cell.position, own.name, cell.text, "read as " + own.name);
            break;
          }
        }
      }
    }
    find_notes_columns();
    for (std::uint32_t h = 0; h < 2; ++h)
      for (const HeaderCell& cell : s.headers[h])
        if (cell.position > fields_.last() && !s.notes.count(cell.position))
          add(FindingKind::kCellBeyondSchema, h, cell.position, "", cell.text, "ignored");
    s.headers[0] = {};
    s.headers[1] = {};
  }

  // A column right of the schema whose header rows hold text is where the
  // author keeps notes: found once, and its cells are no findings of their
  // own. One whose header names a field is that field's column moved out of
  // place, and stays a problem cell by cell.
  void find_notes_columns() {
    State& s = state_;
    std::map<std::uint32_t, std::string> notes;  // header texts by cell position, as far as they are kept
    std::set<std::uint32_t> misplaced;
    for (std::uint32_t h = 0; h < 2; ++h) {
      for (const HeaderCell& cell : s.headers[h]) {
        if (cell.position <= fields_.last() || (cell.trimmed && cell.trimmed->empty())) continue;
        if (cell.trimmed)
          for (const FieldPlan& field : plan_.fields)
            if (platform::equal_ignoring_ascii_case(*cell.trimmed, field.name)) misplaced.insert(cell.position);
        std::string& texts = notes[cell.position];
        if (!texts.empty()) append_kept(texts, " / ");
        append_kept(texts, cell.text);
      }
    }
    for (const auto& [position, texts] : notes) {
      if (misplaced.count(position)) continue;
      add(FindingKind::kNotesColumn, 0, position, "", texts, "not read");
      s.notes.insert(position);
    }
  }

  // Where a row stands: what becomes of a marker in it.
  enum class Place { kHeaderRow, kDataRow, kAfterData };

  // The cells of a row that hold a conflict's marker, each with the field of
  // its column, if any: whether the conversion reads it or not, the merge
  // that wrote it was left unfinished.
  void markers_of(const xlsx::SheetRow& row, Place place) {
    for (const xlsx::CellText& cell : row.cells) {
      if (!is_conflict_marker(cell.text)) continue;
      const std::uint32_t field = fields_.at(cell.position);
      std::string_view result;
      switch (place) {
        case Place::kHeaderRow:
          result = "header row, not read";
          break;
        case Place::kDataRow:
          result = field == kNoField ? "not read" : "in the records";
          break;
        case Place::kAfterData:
          result = "not converted";
          break;
      }
      add(FindingKind::kConflictMarker, row.position, cell.position,
          field == kNoField ? std::string_view() : std::string_view(plan_.fields[field].name), cell.text, result);
    }
  }

  void beyond_schema(std::uint32_t position, std::span<const xlsx::CellText> cells) {
    for (const xlsx::CellText& cell : cells)
      if (cell.position > fields_.last() && !state_.notes.count(cell.position))
        add(FindingKind::kCellBeyondSchema, position, cell.position, "", cell.text, "ignored");
  }

  // The formula cells a field reads in a data row: listed with the value
  // saved beside them, which is what converts; one without a saved value
  // converts as an empty cell.
  void formulas_of(const xlsx::SheetRow& row) {
    State& s = state_;
    for (Formula& f : s.formulas) {
      if (f.row != row.position) continue;
      if (f.text == "=" && f.shared != xlsx::kNotShared) {
        auto it = s.shared.find(f.shared);
        if (it == s.shared.end()) {
          f.text = "(shared formula " + std::to_string(f.shared) + ")";
        } else {
          f.text = it->second;
          const auto [at_row, at_cell] = s.shared_at.at(f.shared);
          append_kept(f.text, " (the shared formula of " +
                                  xlsx::cell_name(s.placing.first_col + at_cell, s.placing.first_row + at_row) + ")");
        }
      }
      const std::string& name = plan_.fields[fields_.at(f.position)].name;
      // An empty value (<v></v>, as some programs write a formula they do
      // not compute) converts as no value does.
      std::string_view value;
      for (const xlsx::CellText& cell : row.cells)
        if (cell.position == f.position) value = cell.text;
      if (f.has_value && !value.empty())
        add(FindingKind::kFormula, f.row, f.position, name, f.text, value);
      else
        add(FindingKind::kFormulaWithoutValue, f.row, f.position, name, f.text, "empty cell");
    }
  }

  const TablePlan& plan_;
  FieldsByCell fields_;
  std::size_t keep_;
  State state_;
};

}  // namespace

const CatalogueEntry* table_of(std::string_view file_name) { return entry_of_file(file_name, kWorkbookSuffix); }

Findings::OfKind* Findings::of(FindingKind kind) {
  for (OfKind& k : kinds_)
    if (k.kind == kind) return &k;
  return nullptr;
}

const Findings::OfKind* Findings::of(FindingKind kind) const {
  for (const OfKind& k : kinds_)
    if (k.kind == kind) return &k;
  return nullptr;
}

std::size_t Findings::found(FindingKind kind) const {
  const OfKind* k = of(kind);
  return k ? k->found : 0;
}

std::span<const Finding> Findings::kept(FindingKind kind) const {
  const OfKind* k = of(kind);
  return k ? std::span<const Finding>(k->kept) : std::span<const Finding>();
}

void Findings::add(FindingKind kind, std::uint32_t row, std::uint32_t column, std::string_view field,
                   std::string_view text, std::string_view result) {
  OfKind* k = of(kind);
  if (!k) k = &kinds_.emplace_back(OfKind{kind, 0, {}});
  ++k->found;
  const bool keep = k->kept.size() < keep_;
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
  if (keep) k->kept.push_back(std::move(finding));
}

void Findings::absorb(Findings&& other) {
  for (OfKind& k : other.kinds_) kinds_.push_back(std::move(k));
  for (FormulaColumn& c : other.formula_columns_) formula_columns_.push_back(std::move(c));
  other = Findings(keep_);
}

void Findings::place(std::uint32_t rows, std::uint32_t columns) {
  auto move = [&](Finding& f) {
    f.row += rows;
    f.column += columns;
  };
  for (OfKind& k : kinds_)
    for (Finding& f : k.kept) move(f);
  for (FormulaColumn& c : formula_columns_) {
    c.column += columns;
    move(c.first);
  }
}

WorkbookReport check_workbook(const std::string& path, bool strict, std::size_t keep) {
  // Not through std::filesystem: on Windows it would take this UTF-8 path
  // for the ANSI code page.
  const CatalogueEntry* entry = table_of(std::string_view(path).substr(platform::file_name_start(path)));
  if (!entry) {
    WorkbookReport report;
    report.path = path;
    report.strict = strict;
    report.status = Status::kNotInCatalogue;
    return report;
  }
  MemoryWriter nowhere("");  // keeps no file
  return check_conversion(*entry, path, nowhere, strict, keep).report;
}

CheckedConversion check_conversion(const CatalogueEntry& entry, const std::string& path, FileWriter& files, bool strict,
                                   std::size_t keep) {
  CheckedConversion checked;
  WorkbookReport& report = checked.report;
  report.path = path;
  report.strict = strict;
  report.table = entry.record;
  const TablePlan plan = plan_table(entry);
  RuleFindings rules(plan, keep);
  SheetLook look(plan, keep);
  checked.result = convert_table(entry, path, std::string(entry.record) + ".dat", files, &rules, &look);
  const ConversionResult& result = checked.result;
  switch (result.ending) {
    case Ending::kOpenError:
      report.status = Status::kOpenError;
      report.error = open_error_line(result.open_error, path);
      return checked;
    case Ending::kNoWorksheet:
      report.status = Status::kNoWorksheet;
      return checked;
    case Ending::kFault:
      // A fault while reading stops before the sheet is read whole: what the
      // sheet holds is not known.
      report.status = Status::kNotConverted;
      report.error = std::string(kFaultLine) + result.fault;
      if (result.sheet.empty()) return checked;
      break;
    case Ending::kNotWritten:
      report.status = Status::kNotConverted;
      report.error = result.not_written.front();
      break;
    case Ending::kConverted:
      break;
  }
  report.sheet = result.sheet;
  report.worksheets = result.worksheets;
  const xlsx::SheetShape& shape = look.shape();
  report.range = shape.range;
  report.has_dimension = shape.has_dimension;
  report.data_rows = look.data_rows().count();
  report.end = look.data_rows().end(shape.positions);
  for (std::size_t i = 0; i < plan.fields.size(); ++i) {
    const FieldPlan& field = plan.fields[i];
    report.columns.push_back({field.number,
                              field.name,
                              field.kind,
                              report.range.first_col + field.column,
                              {look.header(0, i), look.header(1, i)}});
  }
  report.findings = look.take();
  report.findings.absorb(rules.take());
  report.findings.place(report.range.first_row, report.range.first_col);
  return checked;
}

}  // namespace agc::check
