#include "merge/merge.h"

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "check/checker.h"
#include "common/threads.h"
#include "converter/cell_rules.h"
#include "diff/records.h"
#include "diff/values.h"
#include "merge/package.h"
#include "merge/sheet_cells.h"
#include "merge/sheet_xml.h"
#include "platform/platform.h"
#include "xlsx/archive.h"
#include "xlsx/cell_names.h"
#include "xlsx/workbook.h"

namespace agc::merge {
namespace {

using diff::TableRecords;
using diff::Value;

// A merge that cannot be done, with the sentence that says why.
struct Trouble {
  std::string why;
};

// What is read of one side.
struct Input {
  std::string path;
  std::string bytes;  // the file whole
  diff::Loaded loaded;
  SheetCells cells;
  xlsx::PackageParts parts;
  SheetXml sheet;                         // ours and theirs: the first worksheet's XML
  std::string styles;                     // ours and theirs: the styles part
  std::string shared_strings;             // ours: the shared-string part
  std::vector<std::string> other_sheets;  // the other worksheets' parts, in sheet-list order
  const TableRecords& records() const { return *loaded.records; }
};

std::string label_of(const Options& options, Side side) {
  return side == kBase ? options.labels.base : side == kOurs ? options.labels.ours : options.labels.theirs;
}

// Reads side `side` of the merge: the file, its conversion, and the parts
// the merge writes from.
void read_input(const CatalogueEntry& entry, Side side, Input& in) {
  std::string error;
  if (in.bytes.empty() && !read_file(in.path, &in.bytes, &error)) throw Trouble{error};
  in.loaded = diff::load_workbook(entry, in.path, "", &in.cells);
  if (!in.loaded.ok()) throw Trouble{in.loaded.error};
  const auto archive = xlsx::Archive::open_memory(std::as_bytes(std::span(in.bytes)), &error);
  const xlsx::Limits limits;
  if (!archive || !xlsx::locate_parts(*archive, limits, &in.parts, &error) || in.parts.worksheets.empty())
    throw Trouble{in.path + ": " + (error.empty() ? "no worksheet" : error)};
  auto read = [&](const std::string& part, std::string* bytes) {
    if (!xlsx::read_whole_part(*archive, part, limits, bytes, &error)) throw Trouble{in.path + ": " + error};
  };
  for (std::size_t i = 1; i < in.parts.worksheets.size(); ++i) read(in.parts.worksheets[i], &in.other_sheets.emplace_back());
  if (side == kBase) return;
  read(in.parts.worksheets[0], &in.sheet.xml);
  if (!index_sheet(&in.sheet, &error)) throw Trouble{in.path + ": " + error};
  if (!in.parts.styles.empty()) read(in.parts.styles, &in.styles);
  if (side == kOurs && !in.parts.shared_strings.empty()) read(in.parts.shared_strings, &in.shared_strings);
}

// Every field's value of a record, decoded once when first asked for.
class FieldValues {
 public:
  FieldValues(const TableRecords& records) : records_(records), scratch_(records.new_record()) {
    for (const FieldPlan& f : records.plan().fields) fields_.push_back(records.row_type().FindFieldByNumber(f.number));
  }
  std::vector<Value> of(std::size_t record) {
    records_.decode(record, *scratch_);
    std::vector<Value> values;
    const auto& plan = records_.plan().fields;
    for (std::size_t f = 0; f < plan.size(); ++f) values.push_back(diff::value_of(*scratch_, *fields_[f], plan[f].kind));
    return values;
  }

 private:
  const TableRecords& records_;
  std::unique_ptr<google::protobuf::Message> scratch_;
  std::vector<const google::protobuf::FieldDescriptor*> fields_;
};

// What agc's cell rule makes of `text` in a field of `kind`: a marker's
// value, which the merged workbook must load.
Value value_of_text(FieldKind kind, std::string_view text) {
  Value v;
  switch (kind) {
    case FieldKind::kInt32:
      v.numbers.push_back(cells::to_int32(text));
      break;
    case FieldKind::kInt64:
      v.numbers.push_back(cells::to_int64(text));
      break;
    case FieldKind::kString:
      v.texts.emplace_back(text);
      break;
    case FieldKind::kInt32List: {
      std::vector<std::int32_t> list;
      cells::to_int32_list(text, list);
      v.numbers.assign(list.begin(), list.end());
      break;
    }
    case FieldKind::kInt64List: {
      std::vector<std::int64_t> list;
      cells::to_int64_list(text, list);
      v.numbers.assign(list.begin(), list.end());
      break;
    }
    case FieldKind::kStringList: {
      std::vector<std::string_view> list;
      cells::to_string_list(text, list);
      v.texts.assign(list.begin(), list.end());
      break;
    }
    case FieldKind::kInt64Map: {
      struct Ignore final : cells::BadNumbers {
        void bad_int64(std::string_view) override {}
      } ignore;
      cells::to_int64_map(text, v.entries, ignore);
      break;
    }
  }
  return v;
}

std::string kept_text(std::string_view text) {
  if (text.size() <= check::kKeptTextBytes) return std::string(text);
  return std::string(text.substr(0, platform::utf8_cut(text, check::kKeptTextBytes))) + "\u2026";
}

// Where a merged cell comes from, other than the row it is written in.
struct Replace {
  std::uint32_t column;
  bool marker;         // else the other side's cell
  std::string text;    // the marker
};

// A row of the merged table: the row it is written from (a side's row), and
// the cells that come from elsewhere, in rising columns.
struct OutRow {
  Side side;                  // kOurs or kTheirs
  std::size_t record;         // on that side
  std::size_t other = kNone;  // the other side's record of the same key, whose cells replace some
  std::vector<Replace> replace;
};

class Merger {
 public:
  Merger(const CatalogueEntry& entry, Input (&in)[3], const Options& options, TableMerge& result)
      : entry_(entry), in_(in), options_(options), result_(result), plan_(in[kOurs].records().plan()) {}

  void run();

 private:
  // Preconditions.
  void check_sheets();
  void index_keys();
  // The rows.
  void classify();
  void order();
  void merge_cells(std::size_t b, std::size_t o, std::size_t t, OutRow& row, const std::string& key);
  void mark_row(Side kept, std::size_t record, std::size_t base, ConflictKind kind, OutRow& row,
                const std::string& key, std::size_t other_record = kNone);
  bool same_row(Side a, std::size_t i, Side b, std::size_t j);
  // The writing.
  // A cell of a side's row as written: the row's number and XML, the cell
  // in it (or none).
  struct Source {
    Side side;
    std::uint32_t number;
    std::string_view xml;
    const XmlCell* cell;
  };
  std::string write_sheet();
  const XmlRow* xml_row(Side side, std::uint32_t number) const;
  std::string start_tag(std::string_view xml, const XmlRow& row, std::uint32_t number, bool keep_all) const;
  void write_ours_row(const XmlRow& xml_row, std::uint32_t number, const OutRow* row, std::string& out);
  void write_theirs_row(const OutRow& row, std::uint32_t number, std::string& out);
  void write_cell(const Source& from, const Source& ours, std::uint32_t column, std::uint32_t number,
                  std::string_view text, bool marker, std::string& out);
  std::size_t shared_string(std::string_view text);
  void self_check(const std::string& bytes);

  std::uint32_t row_of(Side side, std::size_t record) const {
    return side == kBase || side == kOurs || side == kTheirs ? in_[side].records().sheet_row(record) : 0;
  }
  std::string key_label(const std::string& key) const { return plan_.fields[0].name + " " + key; }
  std::string column_label(std::uint32_t column) const;
  const FieldPlan* field_at(std::uint32_t column) const {
    const std::uint32_t first = in_[kOurs].records().range().first_col;
    if (column < first) return nullptr;
    auto it = fields_by_column_.find(column - first);
    return it == fields_by_column_.end() ? nullptr : &plan_.fields[it->second];
  }
  std::vector<Value>& values(Side side, std::size_t record);
  // The columns a row triple has cells in or fields read, rising.
  std::vector<std::uint32_t> columns_of(std::initializer_list<std::pair<Side, std::size_t>> rows) const;
  std::string_view text_at(Side side, std::size_t record, std::uint32_t column) const {
    return record == kNone ? std::string_view{} : in_[side].cells.text(row_of(side, record), column);
  }
  void conflict(ConflictKind kind, const std::string& key, std::uint32_t column, std::size_t b, std::size_t o,
                std::size_t t, std::string_view removed_or_none[3], const std::string& merged_text, OutRow& row);

  const CatalogueEntry& entry_;
  Input (&in_)[3];
  const Options& options_;
  TableMerge& result_;
  const TablePlan& plan_;
  std::unordered_map<std::uint32_t, std::size_t> fields_by_column_;  // column position -> plan index
  std::unordered_map<std::string, std::size_t> index_[3];            // key -> record, by side
  std::unique_ptr<FieldValues> decoders_[3];
  std::unordered_map<std::size_t, std::vector<Value>> cached_[3];
  std::vector<OutRow> rows_;             // the merged rows, unordered
  std::vector<std::string> row_keys_;    // each one's key
  std::vector<std::size_t> order_;       // indices into rows_, in the merged order
  std::vector<std::uint32_t> conflict_rows_;  // rows_ index of each conflict (kNone for the order)
  // The shared strings the merged cells add.
  std::size_t shared_count_ = 0;
  std::string sst_prefix_;
  std::vector<std::string> new_strings_;
  std::unordered_map<std::string, std::size_t> new_string_index_;
  bool styles_equal_ = false;
  std::size_t restyled_ = 0;  // theirs' cells written in ours' style
  std::uint32_t max_column_ = 0, max_row_ = 0;
  std::unordered_map<std::uint32_t, std::string> ours_column_style_;
};

std::string Merger::column_label(std::uint32_t column) const {
  if (const FieldPlan* f = field_at(column)) return f->name;
  const std::uint32_t header = in_[kOurs].records().range().first_row;
  const std::string_view text = in_[kOurs].cells.text(header, column);
  return text.empty() ? xlsx::column_name(column) : kept_text(text);
}

std::vector<Value>& Merger::values(Side side, std::size_t record) {
  auto it = cached_[side].find(record);
  if (it != cached_[side].end()) return it->second;
  if (!decoders_[side]) decoders_[side] = std::make_unique<FieldValues>(in_[side].records());
  return cached_[side].emplace(record, decoders_[side]->of(record)).first->second;
}

void Merger::check_sheets() {
  const TableRecords& ours = in_[kOurs].records();
  for (Side side : {kBase, kTheirs}) {
    const TableRecords& other = in_[side].records();
    if (other.range().first_row != ours.range().first_row || other.range().first_col != ours.range().first_col)
      throw Trouble{"the table begins at " + xlsx::cell_name(other.range().first_col, other.range().first_row) +
                    " in " + label_of(options_, side) + " but at " +
                    xlsx::cell_name(ours.range().first_col, ours.range().first_row) + " in " +
                    label_of(options_, kOurs) + ": a merge needs the same columns on every side"};
    for (std::uint32_t h = 0; h < 2; ++h) {
      const std::uint32_t number = ours.range().first_row + h;
      const auto a = in_[kOurs].cells.cells(number), b = in_[side].cells.cells(number);
      const std::size_t n = std::max(a.size(), b.size());
      for (std::size_t i = 0; i < n; ++i) {
        if (i < a.size() && i < b.size() && a[i].column == b[i].column &&
            in_[kOurs].cells.text(a[i]) == in_[side].cells.text(b[i]))
          continue;
        const std::uint32_t column = i < a.size() && (i >= b.size() || a[i].column <= b[i].column) ? a[i].column
                                                                                                 : b[i].column;
        throw Trouble{"the header rows differ between " + label_of(options_, kOurs) + " and " +
                      label_of(options_, side) + " (" + xlsx::cell_name(column, number) +
                      "): a merge needs the same header rows on every side"};
      }
    }
  }
  // The other worksheets: kept as ours has them, so a change on theirs
  // would be lost.
  const auto& names = in_[kOurs].parts.names;
  for (Side side : {kBase, kTheirs})
    if (in_[side].parts.names != names)
      throw Trouble{"the sheets of " + label_of(options_, side) + " are not those of " + label_of(options_, kOurs) +
                    ": a merge takes only the first worksheet"};
  for (std::size_t i = 0; i < in_[kOurs].other_sheets.size(); ++i) {
    const std::string& b = in_[kBase].other_sheets[i];
    const std::string& o = in_[kOurs].other_sheets[i];
    const std::string& t = in_[kTheirs].other_sheets[i];
    if (t == b || t == o) continue;
    throw Trouble{"sheet \"" + names[i + 1] + "\" changed in " + label_of(options_, kTheirs) +
                  (o == b ? "" : " and in " + label_of(options_, kOurs)) +
                  ": a merge takes only the first worksheet; merge that sheet by hand"};
  }
  // Theirs' style indices mean the same in ours only where the styles are the same.
  styles_equal_ = in_[kOurs].styles == in_[kTheirs].styles;
}

void Merger::index_keys() {
  for (Side side : {kBase, kOurs, kTheirs}) {
    const TableRecords& records = in_[side].records();
    index_[side].reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i)
      if (!index_[side].emplace(records.key(i), i).second)
        throw Trouble{key_label(records.key(i)) + " repeats in " + label_of(options_, side) +
                      ": a merge needs unique keys"};
  }
  const std::uint32_t first = in_[kOurs].records().range().first_col;
  (void)first;
  for (std::size_t f = 0; f < plan_.fields.size(); ++f) fields_by_column_[plan_.fields[f].column] = f;
}

std::vector<std::uint32_t> Merger::columns_of(std::initializer_list<std::pair<Side, std::size_t>> rows) const {
  std::vector<std::uint32_t> columns;
  const std::uint32_t first = in_[kOurs].records().range().first_col;
  for (const FieldPlan& f : plan_.fields) columns.push_back(first + f.column);
  for (const auto& [side, record] : rows) {
    if (record == kNone) continue;
    for (const SheetCells::Cell& cell : in_[side].cells.cells(row_of(side, record))) columns.push_back(cell.column);
  }
  std::sort(columns.begin(), columns.end());
  columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
  return columns;
}

bool Merger::same_row(Side a, std::size_t i, Side b, std::size_t j) {
  if (in_[a].records().record(i) != in_[b].records().record(j)) return false;
  // The cells no field reads, by their texts.
  auto unread = [&](Side side, std::size_t record) {
    std::vector<std::pair<std::uint32_t, std::string_view>> cells;
    for (const SheetCells::Cell& cell : in_[side].cells.cells(row_of(side, record)))
      if (!field_at(cell.column)) cells.emplace_back(cell.column, in_[side].cells.text(cell));
    return cells;
  };
  return unread(a, i) == unread(b, j);
}

void Merger::conflict(ConflictKind kind, const std::string& key, std::uint32_t column, std::size_t b, std::size_t o,
                      std::size_t t, std::string_view removed_or_none[3], const std::string& merged_text,
                      OutRow& row) {
  Conflict c;
  c.kind = kind;
  c.key = key_label(key);
  c.column = column_label(column);
  const std::size_t records[3] = {b, o, t};
  std::string sides[3];
  for (Side side : {kBase, kOurs, kTheirs}) {
    if (records[side] == kNone) {
      c.text[side] = std::string(removed_or_none[side]);
      sides[side] = c.text[side];
      continue;
    }
    c.cell[side] = xlsx::cell_name(column, row_of(side, records[side]));
    const std::string_view text = text_at(side, records[side], column);
    c.text[side] = kept_text(text);
    sides[side] = marker_side(text);
  }
  (void)merged_text;
  if (options_.markers) {
    std::string marker = conflict_marker(options_.labels, sides[kOurs], sides[kBase], sides[kTheirs]);
    row.replace.push_back({column, true, std::move(marker)});
  }
  result_.conflicts.push_back(std::move(c));
  conflict_rows_.push_back(static_cast<std::uint32_t>(rows_.size()));
}

// Merges the cells of a row on all three sides into `row` (written from
// ours' row).
void Merger::merge_cells(std::size_t b, std::size_t o, std::size_t t, OutRow& row, const std::string& key) {
  const TableRecords &B = in_[kBase].records(), &O = in_[kOurs].records(), &T = in_[kTheirs].records();
  const bool ours_same = same_row(kOurs, o, kBase, b), theirs_same = same_row(kTheirs, t, kBase, b);
  if (theirs_same) {
    if (!ours_same) ++result_.from_ours;  // ours' cells, as they are
    return;
  }
  const bool fields_ours_same = O.record(o) == B.record(b), fields_theirs_same = T.record(t) == B.record(b);
  const bool fields_same_sides = O.record(o) == T.record(t);
  for (std::uint32_t column : columns_of({{kBase, b}, {kOurs, o}, {kTheirs, t}})) {
    bool ob, tb, ot;
    if (const FieldPlan* f = field_at(column)) {
      const std::size_t index = static_cast<std::size_t>(f - plan_.fields.data());
      auto value = [&](Side side, std::size_t record) -> const Value& { return values(side, record)[index]; };
      ob = fields_ours_same || value(kOurs, o) == value(kBase, b);
      tb = fields_theirs_same || value(kTheirs, t) == value(kBase, b);
      ot = fields_same_sides || value(kOurs, o) == value(kTheirs, t);
    } else {
      const std::string_view vb = text_at(kBase, b, column), vo = text_at(kOurs, o, column),
                             vt = text_at(kTheirs, t, column);
      ob = vo == vb, tb = vt == vb, ot = vo == vt;
    }
    if (tb) {
      if (!ob) ++result_.from_ours;
      continue;
    }
    if (ob) {
      row.replace.push_back({column, false, {}});
      row.other = t;
      ++result_.from_theirs;
      continue;
    }
    if (ot) {
      if (text_at(kOurs, o, column) != text_at(kTheirs, t, column))
        result_.notes.push_back(key_label(key) + " " + xlsx::cell_name(column, row_of(kOurs, o)) + " " +
                                column_label(column) + ": both sides wrote values that load the same (" +
                                kept_text(text_at(kOurs, o, column)) + ", " +
                                kept_text(text_at(kTheirs, t, column)) + "); " + label_of(options_, kOurs) +
                                "' kept");
      continue;
    }
    std::string_view none[3] = {};
    conflict(ConflictKind::kCell, key, column, b, o, t, none, {}, row);
    row.other = t;
  }
}

// A row one side removed and the other changed, or both added apart: kept
// as `kept` has it (record `record`), its cells that differ from `base`
// (the base's record, or the other side's added row) marked.
void Merger::mark_row(Side kept, std::size_t record, std::size_t base, ConflictKind kind, OutRow& row,
                      const std::string& key, std::size_t other_record) {
  const Side other = kept == kOurs ? kTheirs : kOurs;
  const Side against = kind == ConflictKind::kAddedBoth ? other : kBase;
  const std::size_t against_record = kind == ConflictKind::kAddedBoth ? other_record : base;
  const std::size_t before = row.replace.size();
  for (std::uint32_t column : columns_of({{kept, record}, {against, against_record}})) {
    bool same;
    if (const FieldPlan* f = field_at(column)) {
      const std::size_t index = static_cast<std::size_t>(f - plan_.fields.data());
      same = values(kept, record)[index] == values(against, against_record)[index];
    } else {
      same = text_at(kept, record, column) == text_at(against, against_record, column);
    }
    if (same) continue;
    std::size_t records[3] = {kNone, kNone, kNone};
    std::string_view none[3] = {};
    records[kept] = record;
    if (kind == ConflictKind::kAddedBoth) {
      records[other] = other_record;
      none[kBase] = kNoRow;
    } else {
      records[kBase] = base;
      none[other] = kRowRemoved;
    }
    conflict(kind, key, column, records[kBase], records[kOurs], records[kTheirs], none, {}, row);
  }
  (void)before;
}

void Merger::classify() {
  const TableRecords &O = in_[kOurs].records(), &T = in_[kTheirs].records();
  auto find = [&](Side side, const std::string& key) {
    auto it = index_[side].find(key);
    return it == index_[side].end() ? kNone : it->second;
  };
  for (std::size_t o = 0; o < O.size(); ++o) {
    const std::string& key = O.key(o);
    const std::size_t b = find(kBase, key), t = find(kTheirs, key);
    OutRow row{kOurs, o, kNone, {}};
    if (b != kNone && t != kNone) {
      merge_cells(b, o, t, row, key);
    } else if (b != kNone) {  // theirs removed it
      if (same_row(kOurs, o, kBase, b)) {
        ++result_.from_theirs;
        continue;
      }
      mark_row(kOurs, o, b, ConflictKind::kRemovedChanged, row, key);
    } else if (t != kNone) {  // added on both sides
      if (!same_row(kOurs, o, kTheirs, t)) mark_row(kOurs, o, kNone, ConflictKind::kAddedBoth, row, key, t);
    } else {
      ++result_.from_ours;  // added by ours
    }
    rows_.push_back(std::move(row));
    row_keys_.push_back(key);
  }
  for (std::size_t t = 0; t < T.size(); ++t) {
    const std::string& key = T.key(t);
    if (find(kOurs, key) != kNone) continue;
    const std::size_t b = find(kBase, key);
    OutRow row{kTheirs, t, kNone, {}};
    if (b != kNone) {  // ours removed it
      if (same_row(kTheirs, t, kBase, b)) {
        ++result_.from_ours;
        continue;
      }
      mark_row(kTheirs, t, b, ConflictKind::kRemovedChanged, row, key);
    } else {
      ++result_.from_theirs;  // added by theirs
    }
    rows_.push_back(std::move(row));
    row_keys_.push_back(key);
  }
  // Rows removed by both sides are neither side's change.
  for (OutRow& row : rows_)
    std::sort(row.replace.begin(), row.replace.end(),
              [](const Replace& a, const Replace& b) { return a.column < b.column; });
}

void Merger::order() {
  // Each surviving key's merged row.
  std::unordered_map<std::string_view, std::size_t> out;
  out.reserve(rows_.size());
  for (std::size_t i = 0; i < rows_.size(); ++i) out.emplace(row_keys_[i], i);
  // The keys on all three sides that survive, in each side's order.
  auto common = [&](Side side) {
    std::vector<std::string_view> keys;
    const TableRecords& records = in_[side].records();
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::string& key = records.key(i);
      if (out.count(key) && index_[kBase].count(key) && index_[kOurs].count(key) && index_[kTheirs].count(key))
        keys.push_back(key);
    }
    return keys;
  };
  const auto base = common(kBase), ours = common(kOurs), theirs = common(kTheirs);
  const bool ours_moved = ours != base, theirs_moved = theirs != base;
  Side primary = kOurs;
  if (theirs_moved && !ours_moved) {
    primary = kTheirs;
    ++result_.from_theirs;
  } else if (theirs_moved && ours_moved && ours != theirs) {
    Conflict c;
    c.kind = ConflictKind::kOrder;
    result_.conflicts.push_back(std::move(c));
    conflict_rows_.push_back(UINT32_MAX);
  }
  const Side secondary = primary == kOurs ? kTheirs : kOurs;
  std::list<std::size_t> merged;
  std::unordered_map<std::size_t, std::list<std::size_t>::iterator> placed;
  const TableRecords& p = in_[primary].records();
  for (std::size_t i = 0; i < p.size(); ++i) {
    auto it = out.find(p.key(i));
    if (it == out.end() || placed.count(it->second)) continue;
    placed.emplace(it->second, merged.insert(merged.end(), it->second));
  }
  // The secondary side's own rows, each after the nearest row before it
  // (on that side) that the merge keeps.
  const TableRecords& s = in_[secondary].records();
  std::optional<std::list<std::size_t>::iterator> last;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto it = out.find(s.key(i));
    if (it == out.end()) continue;
    auto at = placed.find(it->second);
    if (at == placed.end()) {
      auto where = last ? std::next(*last) : merged.begin();
      at = placed.emplace(it->second, merged.insert(where, it->second)).first;
    }
    last = at->second;
  }
  order_.assign(merged.begin(), merged.end());
}

std::size_t Merger::shared_string(std::string_view text) {
  auto it = new_string_index_.find(std::string(text));
  if (it != new_string_index_.end()) return it->second;
  const std::size_t index = shared_count_ + new_strings_.size();
  new_strings_.emplace_back(text);
  new_string_index_.emplace(std::string(text), index);
  return index;
}

// Writes a cell at `column` of row `number`: `text` typed as the cell
// `from_cell` (in `from_xml`, a row of side `from`) is, or as a text for a
// marker; in the style theirs' cell has where the styles parts are the same,
// else in ours' (`ours_cell` in `ours_xml`, or ours' column's).
void Merger::write_cell(const Source& from, const Source& ours, std::uint32_t column, std::uint32_t number,
                        std::string_view text, bool marker, std::string& out) {
  const std::string& p = in_[kOurs].sheet.prefix;
  if (from.cell && from.cell->formula)
    throw Trouble{"the formula cell " + xlsx::cell_name(column, from.number) + " of " + label_of(options_, from.side) +
                  " would change: its saved value would ship stale"};
  if (ours.cell && ours.cell->formula)
    throw Trouble{"the formula cell " + xlsx::cell_name(column, ours.number) + " of " + label_of(options_, kOurs) +
                  " would change: its saved value would ship stale"};
  std::string style;
  if (ours.cell && ours.cell->s.found()) style = std::string(ours.cell->s.of(ours.xml));
  if (from.side == kTheirs && from.cell && !marker) {
    const std::string theirs_style = from.cell->s.found() ? std::string(from.cell->s.of(from.xml)) : "";
    if (styles_equal_) {
      style = theirs_style;
    } else {
      if (!ours.cell) {
        auto it = ours_column_style_.find(column);
        style = it == ours_column_style_.end() ? "" : it->second;
      }
      if (theirs_style != style) ++restyled_;
    }
  }
  out += '<';
  out += p;
  out += "c r=\"";
  out += xlsx::cell_name(column, number);
  out += '"';
  if (!style.empty()) out += " s=\"" + style + "\"";
  max_column_ = std::max(max_column_, column);
  max_row_ = std::max(max_row_, number);
  if (text.empty()) {
    out += "/>";
    return;
  }
  std::string_view type = "n";
  if (!marker && from.cell && from.cell->t.found()) type = from.cell->t.of(from.xml);
  const bool is_text = marker || type == "s" || type == "inlineStr" || type == "str";
  if (is_text && !in_[kOurs].parts.shared_strings.empty()) {
    out += " t=\"s\"><" + p + "v>" + std::to_string(shared_string(text)) + "</" + p + "v></" + p + "c>";
    return;
  }
  if (is_text) {
    out += " t=\"inlineStr\"><" + p + "is><" + p + "t xml:space=\"preserve\">";
    append_escaped(out, text);
    out += "</" + p + "t></" + p + "is></" + p + "c>";
    return;
  }
  if (type != "n") out += " t=\"" + std::string(type) + "\"";
  out += "><" + p + "v>";
  append_escaped(out, text);
  out += "</" + p + "v></" + p + "c>";
}

const XmlRow* Merger::xml_row(Side side, std::uint32_t number) const {
  const std::vector<XmlRow>& rows = in_[side].sheet.rows;
  auto it = std::lower_bound(rows.begin(), rows.end(), number,
                             [](const XmlRow& r, std::uint32_t n) { return r.number < n; });
  return it == rows.end() || it->number != number ? nullptr : &*it;
}

// A row's start tag with its number made `number`.
std::string Merger::start_tag(std::string_view xml, const XmlRow& row, std::uint32_t number, bool keep_all) const {
  const std::string_view tag = row.start_tag.of(xml);
  const std::string n = std::to_string(number);
  if (keep_all) {
    if (row.r.found())
      return std::string(tag.substr(0, row.r.begin - row.start_tag.begin)) + n +
             std::string(tag.substr(row.r.end - row.start_tag.begin));
    const std::size_t name_end = tag.find_first_of(" \t\r\n/>", 1);
    return std::string(tag.substr(0, name_end)) + " r=\"" + n + "\"" + std::string(tag.substr(name_end));
  }
  // Another side's row: its attributes of no namespace but the number.
  std::string out = "<" + in_[kOurs].sheet.prefix + "row r=\"" + n + "\"";
  for (const auto& [name, value] : row_attributes(tag))
    if (name != "r" && name.find(':') == std::string_view::npos)
      out += " " + std::string(name) + "=\"" + std::string(value) + "\"";
  out += tag.substr(tag.size() - 2) == "/>" ? "/>" : ">";
  return out;
}

void Merger::write_ours_row(const XmlRow& row, std::uint32_t number, const OutRow* merged, std::string& out) {
  const std::string_view xml = std::string_view(in_[kOurs].sheet.xml).substr(row.element.begin, row.element.end - row.element.begin);
  const bool renumbered = number != row.number;
  std::vector<XmlCell> cells;
  std::string error;
  if (!cells_of(xml, &cells, &error)) throw Trouble{in_[kOurs].path + ": " + error};
  for (const XmlCell& cell : cells) {
    max_column_ = std::max(max_column_, cell.column);
    max_row_ = std::max(max_row_, number);
  }
  if (!renumbered && (!merged || merged->replace.empty())) {
    out += xml;
    return;
  }
  if (renumbered)
    for (const XmlCell& cell : cells)
      if (cell.formula)
        throw Trouble{"the formula cell " + xlsx::cell_name(cell.column, row.number) + " of " +
                      label_of(options_, kOurs) + " would move to row " + std::to_string(number) +
                      ": its saved value would ship stale"};
  XmlRow shifted = row;
  shifted.start_tag = {0, row.start_tag.end - row.start_tag.begin};
  if (row.r.found()) shifted.r = {row.r.begin - row.element.begin, row.r.end - row.element.begin};
  out += start_tag(xml, shifted, number, true);
  if (row.start_tag.end == row.element.end) return;  // "<row .../>"
  // Ours' cells, the replaced ones written anew, the rest copied with
  // their references renumbered.
  const std::vector<Replace> none;
  const std::vector<Replace>& replace = merged ? merged->replace : none;
  std::vector<XmlCell> theirs_cells;
  std::string_view theirs_xml;
  std::uint32_t theirs_number = 0;
  if (merged && merged->other != kNone) {
    theirs_number = row_of(kTheirs, merged->other);
    if (const XmlRow* t = xml_row(kTheirs, theirs_number)) {
      theirs_xml = t->element.of(in_[kTheirs].sheet.xml);
      if (!cells_of(theirs_xml, &theirs_cells, &error)) throw Trouble{in_[kTheirs].path + ": " + error};
    }
  }
  auto theirs_cell = [&](std::uint32_t column) -> const XmlCell* {
    for (const XmlCell& c : theirs_cells)
      if (c.column == column) return &c;
    return nullptr;
  };
  std::size_t at = shifted.start_tag.end, r = 0;
  auto write_replaced = [&](const Replace& rep, const XmlCell* ours_cell) {
    const Source ours{kOurs, row.number, xml, ours_cell};
    if (rep.marker) {
      write_cell(ours, ours, rep.column, number, rep.text, true, out);
    } else {
      const Source theirs{kTheirs, theirs_number, theirs_xml, theirs_cell(rep.column)};
      write_cell(theirs, ours, rep.column, number, in_[kTheirs].cells.text(theirs_number, rep.column), false, out);
    }
  };
  for (const XmlCell& cell : cells) {
    while (r < replace.size() && replace[r].column < cell.column) write_replaced(replace[r++], nullptr);
    out += xml.substr(at, cell.element.begin - at);
    at = cell.element.end;
    if (r < replace.size() && replace[r].column == cell.column) {
      write_replaced(replace[r++], &cell);
      continue;
    }
    const std::string_view element = xml.substr(cell.element.begin, cell.element.end - cell.element.begin);
    if (renumbered && cell.r.found()) {
      out += element.substr(0, cell.r.begin - cell.element.begin);
      out += xlsx::cell_name(cell.column, number);
      out += element.substr(cell.r.end - cell.element.begin);
    } else {
      out += element;
    }
  }
  // What follows the last cell: the row's end tag.
  const std::size_t end_tag = xml.rfind('<');
  out += xml.substr(at, end_tag - at);
  while (r < replace.size()) write_replaced(replace[r++], nullptr);
  out += xml.substr(end_tag);
}

// Writes a row that only theirs has: its cells anew, in ours' terms.
void Merger::write_theirs_row(const OutRow& merged, std::uint32_t number, std::string& out) {
  const std::uint32_t theirs_number = row_of(kTheirs, merged.record);
  const XmlRow* row = xml_row(kTheirs, theirs_number);
  if (!row) throw Trouble{in_[kTheirs].path + ": row " + std::to_string(theirs_number) + " is not where it was read"};
  const std::string_view xml = row->element.of(in_[kTheirs].sheet.xml);
  std::vector<XmlCell> cells;
  std::string error;
  if (!cells_of(xml, &cells, &error)) throw Trouble{in_[kTheirs].path + ": " + error};
  XmlRow shifted = *row;
  shifted.start_tag = {0, row->start_tag.end - row->start_tag.begin};
  const std::string tag = start_tag(xml, shifted, number, false);
  out += tag;
  if (tag.substr(tag.size() - 2) == "/>") return;
  const Source none{kOurs, 0, {}, nullptr};
  std::size_t r = 0;
  for (const XmlCell& cell : cells) {
    const Source theirs{kTheirs, theirs_number, xml, &cell};
    while (r < merged.replace.size() && merged.replace[r].column < cell.column) {
      write_cell(none, none, merged.replace[r].column, number, merged.replace[r].text, true, out);
      ++r;
    }
    if (r < merged.replace.size() && merged.replace[r].column == cell.column) {
      const Source theirs_style{kOurs, theirs_number, xml, &cell};  // the marker keeps the cell's style
      (void)theirs_style;
      write_cell(none, none, cell.column, number, merged.replace[r].text, true, out);
      ++r;
      continue;
    }
    write_cell(theirs, none, cell.column, number, in_[kTheirs].cells.text(theirs_number, cell.column), false, out);
  }
  for (; r < merged.replace.size(); ++r)
    write_cell(none, none, merged.replace[r].column, number, merged.replace[r].text, true, out);
  out += "</" + in_[kOurs].sheet.prefix + "row>";
}

std::string Merger::write_sheet() {
  Input& ours = in_[kOurs];
  const SheetXml& sheet = ours.sheet;
  const std::string_view xml = sheet.xml;
  const std::uint32_t first_data = ours.records().range().first_row + 2;
  const std::uint32_t ours_end = first_data + static_cast<std::uint32_t>(ours.records().size());
  const std::uint32_t merged_end = first_data + static_cast<std::uint32_t>(order_.size());
  // Rows and cells that would move: objects anchored to them would not.
  bool moves = false;
  for (std::size_t k = 0; k < order_.size() && !moves; ++k) {
    const OutRow& row = rows_[order_[k]];
    moves = row.side != kOurs || row_of(kOurs, row.record) != first_data + k;
  }
  moves = moves || merged_end != ours_end;
  if (moves) {
    if (!sheet.anchored.empty())
      throw Trouble{"the sheet has " + sheet.anchored.front() +
                    " anchored to its cells, and the merge would move rows: a merge cannot move them"};
    const std::uint32_t last_data = std::max(ours_end, merged_end) - 1;
    for (const CellRange& range : sheet.ranges) {
      const bool in_data = range.first_row >= first_data || range.last_row >= first_data;
      const bool ends_inside = range.last_row >= first_data && range.last_row <= last_data;
      if ((range.what == "merged cells" || range.what == "a hyperlink") ? in_data : ends_inside)
        throw Trouble{"the sheet has " + std::string(range.what) + " in rows " + std::to_string(range.first_row) +
                      "-" + std::to_string(range.last_row) + ", and the merge would move rows: a merge cannot move them"};
    }
  }
  // The style of each of ours' columns, from its first data row.
  if (const XmlRow* row = xml_row(kOurs, first_data)) {
    std::vector<XmlCell> cells;
    std::string error;
    const std::string_view row_xml = row->element.of(xml);
    if (cells_of(row_xml, &cells, &error))
      for (const XmlCell& cell : cells)
        if (cell.s.found()) ours_column_style_[cell.column] = std::string(cell.s.of(row_xml));
  }
  std::string error;
  if (!ours.shared_strings.empty() && !count_shared_strings(ours.shared_strings, &shared_count_, &error))
    throw Trouble{ours.path + ": " + error};

  std::string rows;
  rows.reserve(sheet.data.end - sheet.data.begin + 4096);
  const auto& xml_rows = sheet.rows;
  std::size_t i = 0;
  // What comes before the data rows: the header rows, as they are.
  for (; i < xml_rows.size() && xml_rows[i].number < first_data; ++i) write_ours_row(xml_rows[i], xml_rows[i].number, nullptr, rows);
  std::size_t text_at = i < xml_rows.size() ? xml_rows[i].element.begin : sheet.data.end;
  (void)text_at;
  for (std::size_t k = 0; k < order_.size(); ++k) {
    const OutRow& row = rows_[order_[k]];
    const std::uint32_t number = first_data + static_cast<std::uint32_t>(k);
    if (row.side == kOurs) {
      const XmlRow* x = xml_row(kOurs, row_of(kOurs, row.record));
      if (!x) throw Trouble{ours.path + ": a data row is not where it was read"};
      write_ours_row(*x, number, &row, rows);
    } else {
      write_theirs_row(row, number, rows);
    }
  }
  // What comes after them, moved as the data rows grew or shrank.
  for (; i < xml_rows.size(); ++i) {
    if (xml_rows[i].number < ours_end) continue;
    const std::int64_t moved = std::int64_t{xml_rows[i].number} + merged_end - ours_end;
    if (moved < 1 || moved > xlsx::kMaxRows) throw Trouble{"the rows after the table would move off the sheet"};
    write_ours_row(xml_rows[i], static_cast<std::uint32_t>(moved), nullptr, rows);
  }

  std::string out;
  out.reserve(xml.size() + rows.size() - (sheet.data.end - sheet.data.begin));
  std::size_t from = 0;
  if (sheet.dimension_ref.found()) {
    const std::string_view ref = sheet.dimension_ref.of(xml);
    const std::string first = std::string(ref.substr(0, ref.find(':')));
    std::string last = xlsx::cell_name(max_column_, max_row_);
    out.append(xml.substr(0, sheet.dimension_ref.begin));
    out += max_row_ == 0 || last == first ? first : first + ":" + last;
    from = sheet.dimension_ref.end;
  }
  if (sheet.data_empty_element) {
    out.append(xml.substr(from, sheet.data_element.begin - from));
    const std::string& p = sheet.prefix;
    out += rows.empty() ? "<" + p + "sheetData/>" : "<" + p + "sheetData>" + rows + "</" + p + "sheetData>";
    out.append(xml.substr(sheet.data_element.end));
  } else {
    out.append(xml.substr(from, sheet.data.begin - from));
    out += rows;
    out.append(xml.substr(sheet.data.end));
  }
  return out;
}

void Merger::self_check(const std::string& bytes) {
  const diff::Loaded merged = diff::load_bytes(entry_, bytes, "the merged workbook");
  if (!merged.ok()) throw Trouble{"the merged workbook does not convert: " + merged.error};
  const TableRecords& m = *merged.records;
  if (m.size() != order_.size())
    throw Trouble{"the merged workbook loads " + std::to_string(m.size()) + " records, not the " +
                  std::to_string(order_.size()) + " merged: nothing written"};
  FieldValues decoder(m);
  for (std::size_t k = 0; k < order_.size(); ++k) {
    const OutRow& row = rows_[order_[k]];
    const TableRecords& side = in_[row.side].records();
    if (row.replace.empty() && m.record(k) == side.record(row.record)) continue;
    const std::vector<Value> got = decoder.of(k);
    const std::vector<Value>& own = values(row.side, row.record);
    for (std::size_t f = 0; f < plan_.fields.size(); ++f) {
      const std::uint32_t column = m.range().first_col + plan_.fields[f].column;
      Value expected = own[f];
      for (const Replace& rep : row.replace) {
        if (rep.column != column) continue;
        expected = rep.marker ? value_of_text(plan_.fields[f].kind, rep.text)
                              : values(row.side == kOurs ? kTheirs : kOurs, row.other)[f];
      }
      if (got[f] == expected) continue;
      throw Trouble{"self-check: " + key_label(row_keys_[order_[k]]) + " " + plan_.fields[f].name +
                    " would load as " + diff::value_text(plan_.fields[f].kind, got[f]) + ", not " +
                    diff::value_text(plan_.fields[f].kind, expected) + ": nothing written"};
    }
  }
}

void Merger::run() {
  check_sheets();
  index_keys();
  classify();
  order();
  std::string sheet = write_sheet();
  std::vector<PartBytes> parts;
  parts.push_back({in_[kOurs].parts.worksheets[0], std::move(sheet)});
  if (!new_strings_.empty()) {
    std::string sst = in_[kOurs].shared_strings;
    std::string error;
    if (!add_shared_strings(&sst, new_strings_, &error)) throw Trouble{in_[kOurs].path + ": " + error};
    parts.push_back({in_[kOurs].parts.shared_strings, std::move(sst)});
  }
  std::string error;
  if (!replace_parts(in_[kOurs].bytes, parts, &result_.bytes, &error)) throw Trouble{error};
  // The merged conflicts' rows, as the merged workbook has them.
  std::vector<std::uint32_t> merged_row(rows_.size(), 0);
  const std::uint32_t first_data = in_[kOurs].records().range().first_row + 2;
  for (std::size_t k = 0; k < order_.size(); ++k) merged_row[order_[k]] = first_data + static_cast<std::uint32_t>(k);
  for (std::size_t c = 0; c < result_.conflicts.size(); ++c) {
    Conflict& conflict = result_.conflicts[c];
    if (conflict.kind == ConflictKind::kOrder) continue;
    std::uint32_t column = 0, ignored = 0;
    for (Side side : {kOurs, kTheirs, kBase})
      if (!conflict.cell[side].empty() && cell_ref(conflict.cell[side], &column, &ignored)) break;
    conflict.merged = xlsx::cell_name(column, merged_row[conflict_rows_[c]]);
  }
  self_check(result_.bytes);
  if (restyled_ > 0)
    result_.notes.push_back(std::to_string(restyled_) + " cells from " + label_of(options_, kTheirs) + " take " +
                            label_of(options_, kOurs) + "' formatting: the two sides' styles differ");
  result_.outcome = result_.conflicts.empty() ? Outcome::kClean : Outcome::kConflicts;
}

}  // namespace

TableMerge merge_workbooks(const CatalogueEntry& entry, const std::string& base, const std::string& ours,
                           const std::string& theirs, const Options& options) {
  TableMerge result;
  result.table = entry.record;
  Input in[3];
  in[kBase].path = base;
  in[kOurs].path = ours;
  in[kTheirs].path = theirs;
  try {
    // Git's trivial merges, by the bytes: one side unchanged takes the other.
    std::string error;
    for (Input& side : in)
      if (!read_file(side.path, &side.bytes, &error)) throw Trouble{error};
    if (in[kOurs].bytes == in[kBase].bytes || in[kTheirs].bytes == in[kBase].bytes ||
        in[kOurs].bytes == in[kTheirs].bytes) {
      result.taken = in[kOurs].bytes == in[kBase].bytes ? kTheirs : kOurs;
      result.bytes = in[result.taken].bytes;
      result.outcome = Outcome::kClean;
      return result;
    }
    in[kBase].bytes = std::string();  // the base is read for its records only
    // The three sides are read at once, each on a thread of its own.
    std::exception_ptr failed[3];
    std::thread threads[3];
    for (Side side : {kBase, kOurs, kTheirs}) {
      auto work = [&, side] {
        try {
          read_input(entry, side, in[side]);
        } catch (...) {
          failed[side] = std::current_exception();
        }
      };
      if (!start_thread(threads[side], work)) work();
    }
    for (std::thread& t : threads)
      if (t.joinable()) t.join();
    for (Side side : {kBase, kOurs, kTheirs})
      if (failed[side]) std::rethrow_exception(failed[side]);
    Merger(entry, in, options, result).run();
  } catch (const Trouble& trouble) {
    result = TableMerge();
    result.table = entry.record;
    result.outcome = Outcome::kTrouble;
    result.trouble = trouble.why;
  }
  return result;
}

}  // namespace agc::merge
