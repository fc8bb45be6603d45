#include "merge/merge.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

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

// The most conflicts a merge reports and marks, and the most bytes their
// markers may take: a workbook of a few kilobytes can name a long text in a
// million cells, each of which would be a conflict.
constexpr std::size_t kMaxConflicts = 100000;
constexpr std::size_t kMaxMarkerBytes = std::size_t{64} << 20;

// A merge that cannot be done, with the sentence that says why.
struct Trouble {
  std::string why;
};

// What is read of one side.
struct Input {
  std::string path;
  diff::Loaded loaded;
  std::unique_ptr<SheetDigest> digest;
  std::size_t data_base = 0;  // the digest's row of the first record
  xlsx::PackageParts parts;
  std::string styles;  // ours and theirs: the styles part
  // The other worksheets' parts, each by its size and a digest of its bytes.
  std::vector<std::pair<std::size_t, std::uint64_t>> other_sheets;
  std::vector<std::uint64_t> key_hashes;  // each record's key's, taken while the sides are read at once
  const TableRecords& records() const { return *loaded.records; }
  const SheetDigest::Row& row(std::size_t record) const { return digest->rows()[data_base + record]; }
};

std::string label_of(const Options& options, Side side) {
  return side == kBase ? options.labels.base : side == kOurs ? options.labels.ours : options.labels.theirs;
}

// Reads side `side` of the merge: its conversion, with the digest of its
// sheet taken as it is read, and the parts the merge compares.
void read_input(const CatalogueEntry& entry, Side side, Input& in) {
  std::vector<std::uint32_t> fields;
  for (const FieldPlan& f : plan_table(entry).fields) fields.push_back(f.column);
  in.digest = std::make_unique<SheetDigest>(std::move(fields));
  in.loaded = diff::load_converted(entry, in.path, in.digest.get());
  if (!in.loaded.ok()) throw Trouble{in.loaded.error};
  in.key_hashes.reserve(in.records().size());
  for (std::size_t i = 0; i < in.records().size(); ++i)
    in.key_hashes.push_back(std::hash<std::string_view>{}(in.records().key(i)));
  const SheetDigest::Row* first = in.digest->find(in.records().sheet_row(0));
  if (in.records().size() > 0) {
    if (!first) throw Trouble{in.path + ": its first data row is not where it was read"};
    in.data_base = static_cast<std::size_t>(first - in.digest->rows().data());
    if (in.data_base + in.records().size() > in.digest->rows().size())
      throw Trouble{in.path + ": its data rows are not where they were read"};
  }
  std::string error;
  const auto archive = xlsx::Archive::open_file(in.path, &error);
  const xlsx::Limits limits;
  if (!archive || !xlsx::locate_parts(*archive, limits, &in.parts, &error) || in.parts.worksheets.empty())
    throw Trouble{in.path + ": " + (error.empty() ? "no worksheet" : error)};
  std::string bytes;
  for (std::size_t i = 1; i < in.parts.worksheets.size(); ++i) {
    if (!xlsx::read_whole_part(*archive, in.parts.worksheets[i], limits, &bytes, &error))
      throw Trouble{in.path + ": " + error};
    in.other_sheets.emplace_back(bytes.size(), SheetDigest::digest(bytes));
  }
  if (side != kBase && !in.parts.styles.empty() &&
      !xlsx::read_whole_part(*archive, in.parts.styles, limits, &in.styles, &error))
    throw Trouble{in.path + ": " + error};
}

// Every field's value of a record, decoded.
class FieldValues {
 public:
  explicit FieldValues(const TableRecords& records) : records_(records), scratch_(records.new_record()) {
    for (const FieldPlan& f : records.plan().fields) fields_.push_back(records.row_type().FindFieldByNumber(f.number));
  }
  std::vector<Value> of(std::size_t record) {
    records_.decode(record, *scratch_);
    std::vector<Value> values;
    const auto& plan = records_.plan().fields;
    for (std::size_t f = 0; f < plan.size(); ++f)
      values.push_back(diff::value_of(*scratch_, *fields_[f], plan[f].kind));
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

std::optional<std::uint32_t> shared_index(std::string_view inner);

// Where a merged cell comes from, other than the row it is written in.
struct Replace {
  std::uint32_t column;
  bool marker;           // else the other side's cell
  std::size_t conflict;  // the marker's conflict
};

// A row of the merged table: the row it is written from (a side's row), and
// the cells that come from elsewhere, in rising columns.
struct OutRow {
  Side side;                  // kOurs or kTheirs
  std::size_t record;         // on that side
  std::size_t other = kNone;  // theirs' record of the same key, whose cells replace some of ours'
  std::vector<Replace> replace;
};

// A conflict's cell as planned: the records of its row on each side.
struct ConflictCell {
  std::size_t record[3];
  std::uint32_t column;
};

// A cell both sides changed to values that load the same: noted where
// their texts differ.
struct SameChange {
  std::size_t ours, theirs;
  std::uint32_t column;
  std::string key;
};

// Each key's records on the three sides, and its merged row.
struct Slots {
  std::size_t at[3] = {kNone, kNone, kNone};
  std::size_t out = kNone;
};

class Merger final : public SheetEvents {
 public:
  Merger(const CatalogueEntry& entry, Input (&in)[3], const Options& options, TableMerge& result)
      : entry_(entry), in_(in), options_(options), result_(result), plan_(in[kOurs].records().plan()) {}

  ~Merger() override {
    if (counting_.joinable()) counting_.join();
    if (gathering_.joinable()) gathering_.join();
  }

  void run();

  // Ours' sheet, streamed into the merged one.
  void restart() override;
  void head(std::string_view xml, const SheetHead& head) override;
  void row(const XmlRow& row, std::string_view element, std::string_view before) override;
  void tail(std::string_view xml, const SheetTail& tail) override;

 private:
  // Preconditions.
  void check_sheets();
  void index_keys();
  // The rows.
  void classify();
  void order();
  void merge_cells(std::size_t b, std::size_t o, std::size_t t, OutRow& row, const std::string& key);
  void mark_row(Side kept, std::size_t record, std::size_t against, Side against_side, ConflictKind kind, OutRow& row,
                const std::string& key);
  bool same_row(Side a, std::size_t i, Side b, std::size_t j) const;
  bool same_cell(Side a, std::size_t i, Side b, std::size_t j, std::uint32_t column);
  std::string too_many_conflicts() const;
  void add_conflict(ConflictKind kind, const std::string& key, std::uint32_t column, const std::size_t records[3],
                    OutRow& row);
  // The texts the report and the markers show.
  void read_texts();
  // The writing.
  void start_gathering();
  const std::string& theirs_row(std::uint32_t number);
  void finish_gathering();
  void start_counting();
  void join_counting();
  std::size_t item_for_theirs(std::uint32_t index);
  std::size_t item_for_marker(std::size_t conflict);
  void read_theirs_strings();
  void strings_for_inline_cells();
  void write();
  void write_data_rows_before(std::size_t position);
  void write_ours_row(const XmlRow& row, std::string_view element, std::uint32_t number, const OutRow* merged);
  void write_theirs_row(const OutRow& merged, std::uint32_t number);
  void write_theirs_cell(std::string_view row_xml, std::uint32_t theirs_number, const XmlCell& cell,
                         std::uint32_t number, const std::string& ours_style);
  void write_marker(const Replace& rep, std::uint32_t number, const std::string& style);
  void emit(std::string_view bytes) {
    out_.append(bytes);
    if (out_.size() >= (std::size_t{1} << 18)) flush();
  }
  void flush() {
    sheet_->append(out_);
    out_.clear();
  }
  std::string string_cell(std::uint32_t column, std::uint32_t number, const std::string& style, std::size_t item);
  void self_check();

  std::uint32_t row_of(Side side, std::size_t record) const { return in_[side].records().sheet_row(record); }
  std::uint32_t first_data() const { return in_[kOurs].records().range().first_row + 2; }
  std::string key_label(std::string_view key) const { return plan_.fields[0].name + " " + std::string(key); }
  std::string column_label(std::uint32_t column) const;
  const FieldPlan* field_at(std::uint32_t column) const {
    const std::uint32_t first = in_[kOurs].records().range().first_col;
    if (column < first) return nullptr;
    auto it = fields_by_column_.find(column - first);
    return it == fields_by_column_.end() ? nullptr : &plan_.fields[it->second];
  }
  const std::vector<Value>& values(Side side, std::size_t record);
  // The columns of a row on some sides that a field reads or an entry names, rising.
  std::vector<std::uint32_t> columns_of(std::initializer_list<std::pair<Side, std::size_t>> rows) const;
  // An entry of a row for `column` (a text, or a formula), or null.
  const SheetDigest::Entry* entry_at(Side side, std::size_t record, std::uint32_t column, bool formula) const;
  std::string_view text_at(Side side, std::size_t record, std::uint32_t column) const {
    if (record == kNone || !texts_[side]) return {};
    return texts_[side]->text(row_of(side, record), column);
  }

  const CatalogueEntry& entry_;
  Input (&in_)[3];
  const Options& options_;
  TableMerge& result_;
  const TablePlan& plan_;
  std::unordered_map<std::uint32_t, std::size_t> fields_by_column_;  // column position -> plan index
  // Each key's slots, and each record's key's slot, by side.
  std::vector<Slots> slots_;
  std::vector<std::uint32_t> slot_of_[3];
  Slots& slots(Side side, std::size_t record) { return slots_[slot_of_[side][record]]; }
  std::unique_ptr<FieldValues> decoders_[3];
  std::unordered_map<std::size_t, std::vector<Value>> cached_[3];
  std::vector<OutRow> rows_;                  // the merged rows, in no order
  std::vector<std::string_view> row_keys_;    // each one's key
  std::vector<std::size_t> order_;            // indices into rows_, in the merged order
  std::vector<std::size_t> position_of_;      // rows_ index -> merged position
  bool theirs_first_ = false;                 // the merged order is theirs'
  std::vector<ConflictCell> conflict_cells_;  // by conflict (the order's has none)
  std::vector<std::size_t> conflict_rows_;    // rows_ index of each conflict (kNone for the order)
  std::vector<SameChange> same_changes_;
  std::unique_ptr<RowTexts> texts_[3];
  std::vector<std::string> markers_;  // by conflict: its cell's text

  // Writing: theirs' rows the merge takes, by number, and what they need.
  std::string theirs_prefix_;
  std::map<std::uint32_t, std::string> theirs_rows_;
  std::set<std::uint32_t> theirs_wanted_;
  std::thread gathering_;
  std::mutex gather_mutex_;  // guards theirs_rows_, theirs_prefix_ and the two below while gathering
  std::condition_variable gathered_;
  bool gather_done_ = false;
  std::exception_ptr gather_failed_;
  bool styles_equal_ = false;
  std::size_t restyled_ = 0;
  // Shared strings the merged cells add: theirs' items and markers, as
  // `si` elements in ours' terms, and where they go.
  bool ours_has_strings_ = false;
  std::string ours_sst_prefix_;
  std::size_t ours_string_count_ = 0;
  std::thread counting_;  // counts ours' strings
  std::exception_ptr counting_failed_;
  // A string the merge adds: a marker's text, or theirs' `si` element.
  struct NewItem {
    bool marker;
    std::string text;
  };
  std::string theirs_sst_prefix_;
  std::vector<NewItem> new_items_;
  std::unordered_map<std::uint32_t, std::size_t> theirs_item_;  // theirs' index -> new item
  std::vector<std::size_t> marker_item_;                        // by conflict
  // The sheet being written.
  SheetHead head_;
  std::unique_ptr<NewPart> sheet_;
  std::string out_;
  std::size_t next_position_ = 0;                 // the next merged row to write
  std::map<std::size_t, std::string> held_rows_;  // ours' rows held for theirs' order, by merged position
  std::uint32_t ours_end_ = 0, merged_end_ = 0;
  bool moves_ = false;
  bool tail_seen_ = false;
  std::string dimension_;
  std::vector<XmlCell> cells_;  // scratch
  TemporaryFile merged_;        // the merged workbook, until it is handed back
};

std::string Merger::column_label(std::uint32_t column) const {
  if (const FieldPlan* f = field_at(column)) return f->name;
  const auto& header = in_[kOurs].digest->header(0);
  auto it = header.find(column);
  return it == header.end() || it->second.empty() ? xlsx::column_name(column) : kept_text(it->second);
}

const std::vector<Value>& Merger::values(Side side, std::size_t record) {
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
    for (int h = 0; h < 2; ++h) {
      const auto& a = in_[kOurs].digest->header(h);
      const auto& b = in_[side].digest->header(h);
      if (a == b) continue;
      auto ia = a.begin(), ib = b.begin();
      while (ia != a.end() && ib != b.end() && *ia == *ib) ++ia, ++ib;
      const std::uint32_t column = ia == a.end()   ? ib->first
                                   : ib == b.end() ? ia->first
                                                   : std::min(ia->first, ib->first);
      throw Trouble{"the header rows differ between " + label_of(options_, kOurs) + " and " + label_of(options_, side) +
                    " (" + xlsx::cell_name(column, ours.range().first_row + static_cast<std::uint32_t>(h)) +
                    "): a merge needs the same header rows on every side"};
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
    const auto& b = in_[kBase].other_sheets[i];
    const auto& o = in_[kOurs].other_sheets[i];
    const auto& t = in_[kTheirs].other_sheets[i];
    if (t == b || t == o) continue;
    throw Trouble{"sheet \"" + names[i + 1] + "\" changed in " + label_of(options_, kTheirs) +
                  (o == b ? "" : " and in " + label_of(options_, kOurs)) +
                  ": a merge takes only the first worksheet; merge that sheet by hand"};
  }
  // Theirs' style indices mean the same in ours only where the styles are the same.
  styles_equal_ = in_[kOurs].styles == in_[kTheirs].styles;
}

void Merger::index_keys() {
  // An open-addressing table of the keys, by their hashes; each record
  // then finds its key's slots by its own index, without hashing again.
  std::size_t total = 0;
  for (Side side : {kBase, kOurs, kTheirs}) total += in_[side].records().size();
  std::size_t capacity = 16;
  while (capacity < total + total / 2) capacity *= 2;
  struct Cell {
    std::uint64_t hash = 0;
    std::uint32_t slot = UINT32_MAX;
  };
  std::vector<Cell> table(capacity);
  struct Owner {
    Side side;
    std::size_t record;
  };
  std::vector<Owner> owners;
  for (Side side : {kOurs, kBase, kTheirs}) {
    const TableRecords& records = in_[side].records();
    slot_of_[side].resize(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::string_view key = records.key(i);
      const std::uint64_t hash = in_[side].key_hashes[i];
      std::size_t at = static_cast<std::size_t>(hash) & (capacity - 1);
      for (;; at = (at + 1) & (capacity - 1)) {
        Cell& cell = table[at];
        if (cell.slot == UINT32_MAX) {
          cell = {hash, static_cast<std::uint32_t>(slots_.size())};
          slots_.emplace_back();
          owners.push_back({side, i});
          break;
        }
        if (cell.hash == hash && in_[owners[cell.slot].side].records().key(owners[cell.slot].record) == key) break;
      }
      const std::uint32_t slot = table[at].slot;
      if (slots_[slot].at[side] != kNone)
        throw Trouble{key_label(key) + " repeats in " + label_of(options_, side) + ": a merge needs unique keys"};
      slots_[slot].at[side] = i;
      slot_of_[side][i] = slot;
    }
    in_[side].key_hashes = std::vector<std::uint64_t>();
  }
  for (std::size_t f = 0; f < plan_.fields.size(); ++f) fields_by_column_[plan_.fields[f].column] = f;
}

std::vector<std::uint32_t> Merger::columns_of(std::initializer_list<std::pair<Side, std::size_t>> rows) const {
  std::vector<std::uint32_t> columns;
  const std::uint32_t first = in_[kOurs].records().range().first_col;
  for (const FieldPlan& f : plan_.fields) columns.push_back(first + f.column);
  for (const auto& [side, record] : rows) {
    if (record == kNone) continue;
    for (const SheetDigest::Entry& e : in_[side].digest->entries(in_[side].row(record))) columns.push_back(e.column);
  }
  std::sort(columns.begin(), columns.end());
  columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
  return columns;
}

const SheetDigest::Entry* Merger::entry_at(Side side, std::size_t record, std::uint32_t column, bool formula) const {
  // A row's entries rise by column, a formula before its cell's text.
  const auto entries = in_[side].digest->entries(in_[side].row(record));
  auto it = std::lower_bound(entries.begin(), entries.end(), column,
                             [](const SheetDigest::Entry& e, std::uint32_t c) { return e.column < c; });
  for (; it != entries.end() && it->column == column; ++it)
    if ((it->formula != 0) == formula) return &*it;
  return nullptr;
}

bool Merger::same_row(Side a, std::size_t i, Side b, std::size_t j) const {
  if (in_[a].records().record(i) != in_[b].records().record(j)) return false;
  const auto ea = in_[a].digest->entries(in_[a].row(i)), eb = in_[b].digest->entries(in_[b].row(j));
  return std::equal(ea.begin(), ea.end(), eb.begin(), eb.end());
}

// Whether a cell is the same on two sides: a field's by its value, any
// other by its text; and its formula, where it has one, the same.
bool Merger::same_cell(Side a, std::size_t i, Side b, std::size_t j, std::uint32_t column) {
  auto same_entry = [&](bool formula) {
    const SheetDigest::Entry *x = entry_at(a, i, column, formula), *y = entry_at(b, j, column, formula);
    return x && y ? *x == *y : x == y;
  };
  if (!same_entry(true)) return false;
  if (const FieldPlan* f = field_at(column)) {
    if (in_[a].records().record(i) == in_[b].records().record(j)) return true;
    const std::size_t index = static_cast<std::size_t>(f - plan_.fields.data());
    return values(a, i)[index] == values(b, j)[index];
  }
  return same_entry(false);
}

std::string Merger::too_many_conflicts() const {
  return "more conflicts than a merge marks (" + std::to_string(kMaxConflicts) + " cells, or " +
         std::to_string(kMaxMarkerBytes >> 20) + " MiB of their texts): merge by hand, or take one side whole";
}

void Merger::add_conflict(ConflictKind kind, const std::string& key, std::uint32_t column, const std::size_t records[3],
                          OutRow& row) {
  if (result_.conflicts.size() >= kMaxConflicts) throw Trouble{too_many_conflicts()};
  Conflict c;
  c.kind = kind;
  c.key = key_label(key);
  c.column = column_label(column);
  for (Side side : {kBase, kOurs, kTheirs}) {
    if (records[side] != kNone) {
      c.cell[side] = xlsx::cell_name(column, row_of(side, records[side]));
    } else if (side == kBase) {
      c.text[side] = std::string(kNoRow);
    } else {
      c.text[side] = std::string(kRowRemoved);
    }
  }
  if (options_.markers) row.replace.push_back({column, true, result_.conflicts.size()});
  result_.conflicts.push_back(std::move(c));
  conflict_cells_.push_back({{records[0], records[1], records[2]}, column});
  conflict_rows_.push_back(rows_.size());
}

// Merges the cells of a row on all three sides into `row` (written from
// ours' row).
void Merger::merge_cells(std::size_t b, std::size_t o, std::size_t t, OutRow& row, const std::string& key) {
  const bool ours_same = same_row(kOurs, o, kBase, b), theirs_same = same_row(kTheirs, t, kBase, b);
  if (theirs_same) {
    // Ours' cells, as they are: each one ours changed is a change of ours.
    if (!ours_same)
      for (std::uint32_t column : columns_of({{kBase, b}, {kOurs, o}}))
        result_.from_ours += !same_cell(kOurs, o, kBase, b, column);
    return;
  }
  for (std::uint32_t column : columns_of({{kBase, b}, {kOurs, o}, {kTheirs, t}})) {
    const bool tb = same_cell(kTheirs, t, kBase, b, column);
    const bool ob = ours_same || same_cell(kOurs, o, kBase, b, column);
    if (tb) {
      if (!ob) ++result_.from_ours;
      continue;
    }
    if (ob) {
      row.replace.push_back({column, false, 0});
      row.other = t;
      ++result_.from_theirs;
      continue;
    }
    if (same_cell(kOurs, o, kTheirs, t, column)) {
      ++result_.from_ours;  // both changed it alike: ours' cell kept
      // Noted, as far as a report lists conflicts.
      if (field_at(column) && same_changes_.size() < kMaxConflicts) same_changes_.push_back({o, t, column, key});
      continue;
    }
    const std::size_t records[3] = {b, o, t};
    add_conflict(ConflictKind::kCell, key, column, records, row);
    row.other = t;
  }
}

// A row one side removed and the other changed, or both added apart: kept
// as `kept` has it (record `record`), its cells that differ from
// `against_side`'s record `against` marked.
void Merger::mark_row(Side kept, std::size_t record, std::size_t against, Side against_side, ConflictKind kind,
                      OutRow& row, const std::string& key) {
  for (std::uint32_t column : columns_of({{kept, record}, {against_side, against}})) {
    if (same_cell(kept, record, against_side, against, column)) continue;
    std::size_t records[3] = {kNone, kNone, kNone};
    records[kept] = record;
    records[against_side] = against;
    add_conflict(kind, key, column, records, row);
  }
}

void Merger::classify() {
  const TableRecords &O = in_[kOurs].records(), &T = in_[kTheirs].records();
  auto add = [&](OutRow row, std::string_view key) {
    slots(row.side, row.record).out = rows_.size();
    rows_.push_back(std::move(row));
    row_keys_.push_back(key);
  };
  for (std::size_t o = 0; o < O.size(); ++o) {
    const std::string& key = O.key(o);
    const Slots& slot = slots(kOurs, o);
    const std::size_t b = slot.at[kBase], t = slot.at[kTheirs];
    OutRow row{kOurs, o, kNone, {}};
    if (b != kNone && t != kNone) {
      merge_cells(b, o, t, row, key);
    } else if (b != kNone) {  // theirs removed it
      if (same_row(kOurs, o, kBase, b)) {
        ++result_.from_theirs;
        continue;
      }
      mark_row(kOurs, o, b, kBase, ConflictKind::kRemovedChanged, row, key);
    } else if (t != kNone) {  // added on both sides
      if (!same_row(kOurs, o, kTheirs, t)) {
        mark_row(kOurs, o, t, kTheirs, ConflictKind::kAddedBoth, row, key);
        row.other = t;
      }
    } else {
      ++result_.from_ours;  // added by ours
    }
    add(std::move(row), key);
  }
  for (std::size_t t = 0; t < T.size(); ++t) {
    const std::string& key = T.key(t);
    const Slots& slot = slots(kTheirs, t);
    if (slot.at[kOurs] != kNone) continue;
    const std::size_t b = slot.at[kBase];
    OutRow row{kTheirs, t, kNone, {}};
    if (b != kNone) {  // ours removed it
      if (same_row(kTheirs, t, kBase, b)) {
        ++result_.from_ours;
        continue;
      }
      mark_row(kTheirs, t, b, kBase, ConflictKind::kRemovedChanged, row, key);
    } else {
      ++result_.from_theirs;  // added by theirs
    }
    add(std::move(row), key);
  }
  for (OutRow& row : rows_)
    std::sort(row.replace.begin(), row.replace.end(),
              [](const Replace& a, const Replace& b) { return a.column < b.column; });
}

void Merger::order() {
  // The keys on all three sides that the merge keeps, in each side's order.
  auto common = [&](Side side) {
    std::vector<std::size_t> rows;
    const TableRecords& records = in_[side].records();
    rows.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      const Slots& s = slots(side, i);
      if (s.out != kNone && s.at[kBase] != kNone && s.at[kOurs] != kNone && s.at[kTheirs] != kNone)
        rows.push_back(s.out);
    }
    return rows;
  };
  const auto base = common(kBase), ours = common(kOurs), theirs = common(kTheirs);
  const bool ours_moved = ours != base, theirs_moved = theirs != base;
  Side primary = kOurs;
  if (theirs_moved && !ours_moved) {
    primary = kTheirs;
    theirs_first_ = true;
    ++result_.from_theirs;
  } else if (theirs_moved && ours_moved && ours != theirs) {
    Conflict c;
    c.kind = ConflictKind::kOrder;
    result_.conflicts.push_back(std::move(c));
    conflict_cells_.push_back({{kNone, kNone, kNone}, 0});
    conflict_rows_.push_back(kNone);
  }
  const Side secondary = primary == kOurs ? kTheirs : kOurs;
  std::list<std::size_t> merged;
  std::vector<std::list<std::size_t>::iterator> placed(rows_.size(), merged.end());
  std::vector<bool> is_placed(rows_.size(), false);
  const TableRecords& p = in_[primary].records();
  for (std::size_t i = 0; i < p.size(); ++i) {
    const std::size_t out = slots(primary, i).out;
    if (out == kNone || is_placed[out]) continue;
    placed[out] = merged.insert(merged.end(), out);
    is_placed[out] = true;
  }
  // The secondary side's own rows, each after the nearest row before it
  // (on that side) that the merge keeps.
  const TableRecords& s = in_[secondary].records();
  std::optional<std::list<std::size_t>::iterator> last;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const std::size_t out = slots(secondary, i).out;
    if (out == kNone) continue;
    if (!is_placed[out]) {
      placed[out] = merged.insert(last ? std::next(*last) : merged.begin(), out);
      is_placed[out] = true;
    }
    last = placed[out];
  }
  order_.assign(merged.begin(), merged.end());
  position_of_.assign(rows_.size(), kNone);
  for (std::size_t k = 0; k < order_.size(); ++k) position_of_[order_[k]] = k;
}

// The texts of the cells a report shows: the conflicts' and those both
// sides changed alike, read again from the sides' sheets.
void Merger::read_texts() {
  RowTexts::Cells wanted[3];
  for (const ConflictCell& c : conflict_cells_)
    for (Side side : {kBase, kOurs, kTheirs})
      if (c.record[side] != kNone) wanted[side].insert({row_of(side, c.record[side]), c.column});
  for (const SameChange& s : same_changes_) {
    wanted[kOurs].insert({row_of(kOurs, s.ours), s.column});
    wanted[kTheirs].insert({row_of(kTheirs, s.theirs), s.column});
  }
  std::exception_ptr failed[3];
  std::thread threads[3];
  for (Side side : {kBase, kOurs, kTheirs}) {
    if (wanted[side].empty()) continue;
    texts_[side] = std::make_unique<RowTexts>(std::move(wanted[side]));
    auto work = [&, side] {
      try {
        const xlsx::ReadResult read = xlsx::read_workbook(in_[side].path, *texts_[side]);
        if (!read.ok()) throw Trouble{in_[side].path + ": " + read.error};
      } catch (const RowTexts::TooMany&) {
        failed[side] = std::make_exception_ptr(Trouble{too_many_conflicts()});
      } catch (...) {
        failed[side] = std::current_exception();
      }
    };
    if (!start_thread(threads[side], work)) work();
  }
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
  for (const std::exception_ptr& f : failed)
    if (f) std::rethrow_exception(f);

  markers_.assign(result_.conflicts.size(), {});
  std::size_t marker_bytes = 0;
  for (std::size_t i = 0; i < result_.conflicts.size(); ++i) {
    Conflict& c = result_.conflicts[i];
    if (c.kind == ConflictKind::kOrder) continue;
    const ConflictCell& cell = conflict_cells_[i];
    std::string sides[3];
    for (Side side : {kBase, kOurs, kTheirs}) {
      if (cell.record[side] == kNone) {
        sides[side] = c.text[side];
        continue;
      }
      const std::string_view text = text_at(side, cell.record[side], cell.column);
      c.text[side] = kept_text(text);
      sides[side] = marker_side(text);
    }
    markers_[i] = conflict_marker(options_.labels, sides[kOurs], sides[kBase], sides[kTheirs]);
    marker_bytes += markers_[i].size();
    if (marker_bytes > kMaxMarkerBytes) throw Trouble{too_many_conflicts()};
  }
  for (const SameChange& s : same_changes_) {
    const std::string_view o = text_at(kOurs, s.ours, s.column), t = text_at(kTheirs, s.theirs, s.column);
    if (o == t) continue;
    result_.notes.push_back(key_label(s.key) + " " + xlsx::cell_name(s.column, row_of(kOurs, s.ours)) + " " +
                            column_label(s.column) + ": both sides wrote values that load the same (" + kept_text(o) +
                            ", " + kept_text(t) + "); " + label_of(options_, kOurs) + "' kept");
  }
}

// Theirs' rows that the merge takes cells from, as their XML has them,
// gathered on a thread of their own while ours' sheet is written: the
// writing waits for a row of theirs until it is gathered.
void Merger::start_gathering() {
  for (const OutRow& row : rows_) {
    if (row.side == kTheirs) theirs_wanted_.insert(row_of(kTheirs, row.record));
    if (row.side == kOurs && row.other != kNone &&
        std::any_of(row.replace.begin(), row.replace.end(), [](const Replace& r) { return !r.marker; }))
      theirs_wanted_.insert(row_of(kTheirs, row.other));
  }
  if (theirs_wanted_.empty()) {
    gather_done_ = true;
    return;
  }
  auto gather = [this] {
    class Gather final : public SheetEvents {
     public:
      explicit Gather(Merger& merger) : m_(merger) {}
      // A reading again from the first byte (the fast inflater declined)
      // gives the same rows: those gathered stay, being read by now.
      void restart() override {}
      void head(std::string_view, const SheetHead& head) override {
        const std::lock_guard lock(m_.gather_mutex_);
        m_.theirs_prefix_ = head.prefix;
      }
      void row(const XmlRow& row, std::string_view element, std::string_view) override {
        if (!m_.theirs_wanted_.count(row.number)) return;
        {
          const std::lock_guard lock(m_.gather_mutex_);
          m_.theirs_rows_.try_emplace(row.number, element);
        }
        m_.gathered_.notify_all();
      }
      void tail(std::string_view, const SheetTail&) override {}

     private:
      Merger& m_;
    } events(*this);
    std::exception_ptr failed;
    try {
      std::string error;
      const auto archive = xlsx::Archive::open_file(in_[kTheirs].path, &error);
      if (!archive || !stream_sheet(*archive, in_[kTheirs].parts.worksheets[0], xlsx::Limits(), events, &error))
        throw Trouble{in_[kTheirs].path + ": " + error};
    } catch (...) {
      failed = std::current_exception();
    }
    {
      const std::lock_guard lock(gather_mutex_);
      gather_failed_ = failed;
      gather_done_ = true;
    }
    gathered_.notify_all();
  };
  if (!start_thread(gathering_, gather)) gather();
}

const std::string& Merger::theirs_row(std::uint32_t number) {
  std::unique_lock lock(gather_mutex_);
  gathered_.wait(lock, [&] { return gather_done_ || theirs_rows_.count(number); });
  auto it = theirs_rows_.find(number);
  if (it != theirs_rows_.end()) return it->second;
  if (gather_failed_) std::rethrow_exception(gather_failed_);
  throw Trouble{in_[kTheirs].path + ": row " + std::to_string(number) + " is not where it was read"};
}

void Merger::finish_gathering() {
  if (gathering_.joinable()) gathering_.join();
  if (gather_failed_) std::rethrow_exception(gather_failed_);
  if (theirs_rows_.size() != theirs_wanted_.size())
    throw Trouble{in_[kTheirs].path + ": a row is not where it was read"};
}

std::size_t Merger::item_for_theirs(std::uint32_t index) {
  auto [it, fresh] = theirs_item_.try_emplace(index, new_items_.size());
  if (fresh) new_items_.push_back({false, {}});  // its element once theirs' strings are read
  return it->second;
}

std::size_t Merger::item_for_marker(std::size_t conflict) {
  if (marker_item_[conflict] == kNone) {
    marker_item_[conflict] = new_items_.size();
    new_items_.push_back({true, markers_[conflict]});
  }
  return marker_item_[conflict];
}

// The elements of theirs' shared strings that the cells taken from theirs
// name, read once every cell is written.
void Merger::read_theirs_strings() {
  std::set<std::uint32_t> indices;
  for (const auto& [index, item] : theirs_item_)
    if (new_items_[item].text.empty()) indices.insert(index);
  if (indices.empty()) return;
  if (in_[kTheirs].parts.shared_strings.empty())
    throw Trouble{in_[kTheirs].path + ": a cell names a shared string, and there are none"};
  std::string error;
  const auto archive = xlsx::Archive::open_file(in_[kTheirs].path, &error);
  std::map<std::uint32_t, std::string> items;
  std::size_t count = 0;
  if (!archive || !pick_shared_strings(*archive, in_[kTheirs].parts.shared_strings, xlsx::Limits(), indices, &items,
                                       &count, &theirs_sst_prefix_, &error))
    throw Trouble{in_[kTheirs].path + ": " + error};
  // Theirs' items are copied as they are, into ours' table (or ours'
  // cells, whose prefix head() holds them to), which must write them with
  // the same prefix.
  if (ours_has_strings_ && theirs_sst_prefix_ != ours_sst_prefix_)
    throw Trouble{in_[kTheirs].path + ": its shared strings are written with another namespace prefix than " +
                  label_of(options_, kOurs) + "'s: merge it by hand"};
  for (std::uint32_t index : indices) {
    auto it = items.find(index);
    if (it == items.end()) throw Trouble{in_[kTheirs].path + ": a cell names a shared string there is not"};
    new_items_[theirs_item_.at(index)].text = std::move(it->second);
  }
}

// The shared strings the merged cells need: theirs' that they name, and the
// markers'; added to ours' table, or, where ours has none, written in the
// cells themselves.
// Ours' shared strings are counted (the new ones' indices follow them) on a
// thread of their own while theirs' rows are gathered.
void Merger::start_counting() {
  if (in_[kOurs].parts.shared_strings.empty()) return;
  auto count = [this] {
    try {
      std::string why;
      const auto archive = xlsx::Archive::open_file(in_[kOurs].path, &why);
      std::map<std::uint32_t, std::string> none;
      if (!archive || !pick_shared_strings(*archive, in_[kOurs].parts.shared_strings, xlsx::Limits(), {}, &none,
                                           &ours_string_count_, &ours_sst_prefix_, &why))
        throw Trouble{in_[kOurs].path + ": " + why};
    } catch (...) {
      counting_failed_ = std::current_exception();
    }
  };
  if (!start_thread(counting_, count)) count();
}

void Merger::join_counting() {
  if (counting_.joinable()) counting_.join();
  if (counting_failed_) std::rethrow_exception(counting_failed_);
}

// Where ours keeps no shared strings, a text taken from theirs goes in its
// cell as it is written: theirs' rows are gathered and their strings read
// before ours' sheet is.
void Merger::strings_for_inline_cells() {
  std::string error;
  finish_gathering();
  for (const OutRow& row : rows_) {
    const bool whole = row.side == kTheirs;
    if (!whole && (row.other == kNone ||
                   std::all_of(row.replace.begin(), row.replace.end(), [](const Replace& r) { return r.marker; })))
      continue;
    const std::string& xml = theirs_rows_.at(row_of(kTheirs, whole ? row.record : row.other));
    if (!cells_of(xml, &cells_, &error)) throw Trouble{in_[kTheirs].path + ": " + error};
    for (const XmlCell& cell : cells_) {
      if (!cell.t.found() || cell.t.of(xml) != "s" || cell.empty_element) continue;
      if (!whole) {
        // The replaced columns rise.
        auto it = std::lower_bound(row.replace.begin(), row.replace.end(), cell.column,
                                   [](const Replace& r, std::uint32_t c) { return r.column < c; });
        if (it == row.replace.end() || it->column != cell.column || it->marker) continue;
      }
      const auto index = shared_index(cell.inner.of(xml));
      if (!index) throw Trouble{in_[kTheirs].path + ": a shared-string cell names no string this merge reads"};
      item_for_theirs(*index);
    }
  }
  read_theirs_strings();
}

// The index a shared-string cell's value names, from what the cell holds
// ("<v>12</v>").
std::optional<std::uint32_t> shared_index(std::string_view inner) {
  const std::size_t open = inner.find('>');
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = inner.find('<', open);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view digits = inner.substr(open + 1, close - open - 1);
  if (digits.empty() || digits.size() > 9) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return n;
}

std::string Merger::string_cell(std::uint32_t column, std::uint32_t number, const std::string& style,
                                std::size_t item) {
  const std::string& p = head_.prefix;
  std::string out = "<" + p + "c r=\"" + xlsx::cell_name(column, number) + "\"";
  if (!style.empty()) out += " s=\"" + style + "\"";
  if (ours_has_strings_) {
    join_counting();
    out += " t=\"s\"><" + p + "v>" + std::to_string(ours_string_count_ + item) + "</" + p + "v></" + p + "c>";
    return out;
  }
  // Ours keeps no shared strings: the text goes in the cell.
  out += " t=\"inlineStr\"><" + p + "is>";
  const NewItem& it = new_items_[item];
  if (it.marker) {
    out += "<" + p + "t xml:space=\"preserve\">";
    append_escaped(out, it.text);
    out += "</" + p + "t>";
  } else if (it.text.size() < 2 || it.text.substr(it.text.size() - 2) != "/>") {
    const std::size_t open = it.text.find('>'), close = it.text.rfind('<');
    out += it.text.substr(open + 1, close - open - 1);  // the item's runs, as an inline string holds them
  }
  out += "</" + p + "is></" + p + "c>";
  return out;
}

void Merger::write_marker(const Replace& rep, std::uint32_t number, const std::string& style) {
  emit(string_cell(rep.column, number, style, item_for_marker(rep.conflict)));
}

// Writes theirs' cell `cell` (of the row `row_xml`) into row `number`, in
// ours' terms: its shared string added to ours', its style kept where the
// two styles parts are the same, else `ours_style`.
void Merger::write_theirs_cell(std::string_view row_xml, std::uint32_t theirs_number, const XmlCell& cell,
                               std::uint32_t number, const std::string& ours_style) {
  const std::string& p = head_.prefix;
  if (cell.formula)
    throw Trouble{"the formula cell " + xlsx::cell_name(cell.column, theirs_number) + " of " +
                  label_of(options_, kTheirs) + " would be taken into the merge: its saved value would ship stale"};
  const std::string theirs_style = cell.s.found() ? std::string(cell.s.of(row_xml)) : "";
  std::string style = ours_style;
  if (styles_equal_) {
    style = theirs_style;
  } else if (theirs_style != ours_style) {
    ++restyled_;
  }
  const std::string_view type = cell.t.found() ? cell.t.of(row_xml) : std::string_view{};
  const std::string_view inner = cell.inner.of(row_xml);
  if (type == "s" && !cell.empty_element) {
    const auto index = shared_index(inner);
    if (!index) throw Trouble{in_[kTheirs].path + ": a shared-string cell names no string this merge reads"};
    emit(string_cell(cell.column, number, style, item_for_theirs(*index)));
    return;
  }
  std::string out = "<" + p + "c r=\"" + xlsx::cell_name(cell.column, number) + "\"";
  if (!style.empty()) out += " s=\"" + style + "\"";
  if (!type.empty()) out += " t=\"" + std::string(type) + "\"";
  if (cell.empty_element || inner.empty()) {
    emit(out + "/>");
    return;
  }
  if (theirs_prefix_ != p)
    throw Trouble{in_[kTheirs].path + ": its sheet is written with another namespace prefix than " +
                  label_of(options_, kOurs) + "'s: merge it by hand"};
  emit(out + ">");
  emit(inner);
  emit("</" + p + "c>");
}

// A row's start tag, its number made `number`.
std::string renumbered_start(std::string_view element, const XmlRow& row, std::uint32_t number) {
  const std::string n = std::to_string(number);
  const std::string_view tag = row.start_tag.of(element);
  if (row.r.found()) return std::string(tag.substr(0, row.r.begin)) + n + std::string(tag.substr(row.r.end));
  const std::size_t name_end = tag.find_first_of(" \t\r\n/>", 1);
  return std::string(tag.substr(0, name_end)) + " r=\"" + n + "\"" + std::string(tag.substr(name_end));
}

void Merger::write_ours_row(const XmlRow& row, std::string_view element, std::uint32_t number, const OutRow* merged) {
  const bool renumbered = number != row.number;
  const bool replaced = merged && !merged->replace.empty();
  if (!renumbered && !replaced) {
    emit(element);
    return;
  }
  const std::string& p = head_.prefix;
  const std::string row_number = std::to_string(number);
  emit(renumbered_start(element, row, number));
  if (row.empty_element) return;
  std::string_view body = element.substr(row.start_tag.end);
  if (!replaced && body.find("<!") == std::string_view::npos && body.find("<?") == std::string_view::npos) {
    // Only renumbered: each cell's reference rewritten, found by the cell's
    // tag alone (markup never appears in texts, nor "<" in attribute values).
    const std::string open = "<" + p + "c";
    std::size_t at = 0;
    for (;;) {
      const std::size_t lt = body.find(open, at);
      if (lt == std::string_view::npos) break;
      const std::size_t after = lt + open.size();
      if (after >= body.size() || !(body[after] == ' ' || body[after] == '\t' || body[after] == '\n' ||
                                    body[after] == '\r' || body[after] == '>' || body[after] == '/')) {
        emit(body.substr(at, after - at));
        at = after;
        continue;
      }
      std::size_t end = after;
      char quote = 0;
      for (; end < body.size(); ++end) {
        if (quote) {
          if (body[end] == quote) quote = 0;
        } else if (body[end] == '"' || body[end] == '\'') {
          quote = body[end];
        } else if (body[end] == '>') {
          break;
        }
      }
      if (end >= body.size())
        throw Trouble{in_[kOurs].path + ": a cell of row " + std::to_string(row.number) + " has no end"};
      const std::string_view tag = body.substr(lt, end + 1 - lt);
      std::size_t r = std::string_view::npos;
      for (std::size_t k = tag.find("r="); k != std::string_view::npos; k = tag.find("r=", k + 1)) {
        const char before = tag[k - 1];
        if ((before == ' ' || before == '\t' || before == '\n' || before == '\r') && k + 2 < tag.size() &&
            (tag[k + 2] == '"' || tag[k + 2] == '\'')) {
          r = k;
          break;
        }
      }
      emit(body.substr(at, lt - at));
      if (r == std::string_view::npos) {
        emit(tag);  // a cell without a reference: its row places it
      } else {
        const char q = tag[r + 2];
        const std::size_t value_end = tag.find(q, r + 3);
        const std::string_view value = tag.substr(r + 3, value_end - r - 3);
        std::size_t letters = 0;
        while (letters < value.size() &&
               ((value[letters] >= 'A' && value[letters] <= 'Z') || (value[letters] >= 'a' && value[letters] <= 'z')))
          ++letters;
        emit(tag.substr(0, r + 3));
        emit(value.substr(0, letters));
        emit(row_number);
        emit(tag.substr(value_end));
      }
      at = end + 1;
    }
    emit(body.substr(at));
    return;
  }
  // Cells replaced: ours' cells read one by one.
  std::string error;
  std::vector<XmlCell> cells;
  if (!cells_of(element, &cells, &error)) throw Trouble{in_[kOurs].path + ": " + error};
  static const std::vector<Replace> none;
  const std::vector<Replace>& replace = merged ? merged->replace : none;
  std::string_view theirs_xml;
  std::vector<XmlCell> theirs_cells;
  std::uint32_t theirs_number = 0;
  if (merged && merged->other != kNone &&
      std::any_of(replace.begin(), replace.end(), [](const Replace& r) { return !r.marker; })) {
    theirs_number = row_of(kTheirs, merged->other);
    {
      theirs_xml = theirs_row(theirs_number);
      if (!cells_of(theirs_xml, &theirs_cells, &error)) throw Trouble{in_[kTheirs].path + ": " + error};
    }
  }
  std::vector<const XmlCell*> theirs_by_column;
  for (const XmlCell& c : theirs_cells) theirs_by_column.push_back(&c);
  std::stable_sort(theirs_by_column.begin(), theirs_by_column.end(),
                   [](const XmlCell* a, const XmlCell* b) { return a->column < b->column; });
  auto write_replaced = [&](const Replace& rep, const XmlCell* ours_cell) {
    std::string style = ours_cell && ours_cell->s.found() ? std::string(ours_cell->s.of(element)) : "";
    if (!ours_cell) {
      auto it = head_.column_styles.find(rep.column);
      if (it != head_.column_styles.end()) style = it->second;
    }
    if (ours_cell && ours_cell->formula && !rep.marker)
      throw Trouble{"the formula cell " + xlsx::cell_name(rep.column, row.number) + " of " + label_of(options_, kOurs) +
                    " would change: its saved value would ship stale"};
    if (rep.marker) return write_marker(rep, number, style);
    auto it = std::lower_bound(theirs_by_column.begin(), theirs_by_column.end(), rep.column,
                               [](const XmlCell* c, std::uint32_t column) { return c->column < column; });
    if (it != theirs_by_column.end() && (*it)->column == rep.column)
      return write_theirs_cell(theirs_xml, theirs_number, **it, number, style);
    // Theirs emptied the cell: ours' style stays, on an empty cell.
    if (ours_cell && !style.empty())
      emit("<" + p + "c r=\"" + xlsx::cell_name(rep.column, number) + "\" s=\"" + style + "\"/>");
  };
  std::size_t at = row.start_tag.end, r = 0;
  for (const XmlCell& cell : cells) {
    while (r < replace.size() && replace[r].column < cell.column) write_replaced(replace[r++], nullptr);
    emit(element.substr(at, cell.element.begin - at));
    at = cell.element.end;
    if (r < replace.size() && replace[r].column == cell.column) {
      write_replaced(replace[r++], &cell);
      continue;
    }
    const std::string_view whole = element.substr(cell.element.begin, cell.element.end - cell.element.begin);
    if (renumbered && cell.r.found()) {
      emit(whole.substr(0, cell.r.begin - cell.element.begin));
      emit(xlsx::cell_name(cell.column, number));
      emit(whole.substr(cell.r.end - cell.element.begin));
    } else {
      emit(whole);
    }
  }
  const std::size_t end_tag = element.rfind('<');
  emit(element.substr(at, end_tag - at));
  while (r < replace.size()) write_replaced(replace[r++], nullptr);
  emit(element.substr(end_tag));
}

// Writes a row that only theirs has: its cells in ours' terms.
void Merger::write_theirs_row(const OutRow& merged, std::uint32_t number) {
  const std::string& p = head_.prefix;
  const std::string& xml = theirs_row(row_of(kTheirs, merged.record));
  XmlRow row;
  std::string error;
  std::vector<XmlCell> cells;
  if (!read_row_tag(xml, 1, &row, &error) || !cells_of(xml, &cells, &error))
    throw Trouble{in_[kTheirs].path + ": " + error};
  std::string start = "<" + p + "row r=\"" + std::to_string(number) + "\"";
  for (const auto& [name, value] : tag_attributes(row.start_tag.of(xml)))
    if (name != "r" && name.find(':') == std::string_view::npos)
      start += " " + std::string(name) + "=\"" + std::string(value) + "\"";
  emit(start + ">");
  auto column_style = [&](std::uint32_t column) {
    auto it = head_.column_styles.find(column);
    return it == head_.column_styles.end() ? std::string() : it->second;
  };
  std::size_t r = 0;
  const std::vector<Replace>& replace = merged.replace;
  for (const XmlCell& cell : cells) {
    while (r < replace.size() && replace[r].column < cell.column) {
      write_marker(replace[r], number, column_style(replace[r].column));
      ++r;
    }
    if (r < replace.size() && replace[r].column == cell.column) {
      const std::string theirs_style = cell.s.found() ? std::string(cell.s.of(xml)) : "";
      write_marker(replace[r++], number, styles_equal_ ? theirs_style : column_style(cell.column));
      continue;
    }
    write_theirs_cell(xml, row_of(kTheirs, merged.record), cell, number, column_style(cell.column));
  }
  for (; r < replace.size(); ++r) write_marker(replace[r], number, column_style(replace[r].column));
  emit("</" + p + "row>");
}

void Merger::write_data_rows_before(std::size_t position) {
  for (; next_position_ < position; ++next_position_) {
    const OutRow& row = rows_[order_[next_position_]];
    const std::uint32_t number = first_data() + static_cast<std::uint32_t>(next_position_);
    if (row.side == kTheirs) {
      write_theirs_row(row, number);
      continue;
    }
    auto held = held_rows_.find(next_position_);
    if (held == held_rows_.end()) throw Trouble{in_[kOurs].path + ": its rows are not where they were read"};
    XmlRow xml_row;
    std::string error;
    if (!read_row_tag(held->second, row_of(kOurs, row.record), &xml_row, &error))
      throw Trouble{in_[kOurs].path + ": " + error};
    write_ours_row(xml_row, held->second, number, &row);
    held_rows_.erase(held);
  }
}

void Merger::restart() {
  out_.clear();
  sheet_ = std::make_unique<NewPart>(in_[kOurs].parts.worksheets[0]);
  next_position_ = 0;
  held_rows_.clear();
  tail_seen_ = false;
}

void Merger::head(std::string_view xml, const SheetHead& head) {
  head_ = head;
  if (!ours_has_strings_ && !theirs_item_.empty() && theirs_sst_prefix_ != head_.prefix)
    throw Trouble{in_[kTheirs].path + ": its shared strings are written with another namespace prefix than " +
                  label_of(options_, kOurs) + "'s sheet: merge it by hand"};
  if (!head.dimension_ref.found()) return emit(xml);
  const std::string_view ref = head.dimension_ref.of(xml);
  const std::string first(ref.substr(0, ref.find(':')));
  emit(xml.substr(0, head.dimension_ref.begin));
  emit(dimension_.empty() || dimension_ == first ? first : first + ":" + dimension_);
  emit(xml.substr(head.dimension_ref.end));
}

void Merger::row(const XmlRow& row, std::string_view element, std::string_view before) {
  // What stood between ours' rows stays, row for row.
  emit(before);
  const std::uint32_t first = first_data();
  if (row.number < first) return emit(element);
  if (row.number < ours_end_) {
    const std::size_t out = slots(kOurs, row.number - first).out;
    if (out == kNone) return;  // removed
    const std::size_t position = position_of_[out];
    if (theirs_first_) {
      held_rows_.emplace(position, std::string(element));
      return;
    }
    write_data_rows_before(position);
    write_ours_row(row, element, first + static_cast<std::uint32_t>(position), &rows_[out]);
    next_position_ = position + 1;
    return;
  }
  write_data_rows_before(order_.size());
  const std::int64_t moved = std::int64_t{row.number} + merged_end_ - ours_end_;
  if (moved < 1 || moved > xlsx::kMaxRows) throw Trouble{"the rows after the table would move off the sheet"};
  write_ours_row(row, element, static_cast<std::uint32_t>(moved), nullptr);
}

void Merger::tail(std::string_view xml, const SheetTail& tail) {
  write_data_rows_before(order_.size());
  if (moves_) {
    if (!tail.anchored.empty())
      throw Trouble{"the sheet has " + tail.anchored.front() +
                    " anchored to its cells, and the merge would move rows: a merge cannot move them"};
    const std::uint32_t first = first_data(), last = std::max(ours_end_, merged_end_) - 1;
    for (const RowRange& range : tail.ranges) {
      const bool in_data = range.last_row >= first;
      const bool ends_inside = range.last_row >= first && range.last_row <= last;
      if ((range.what == "merged cells" || range.what == "a hyperlink") ? in_data : ends_inside)
        throw Trouble{"the sheet has " + std::string(range.what) + " in rows " + std::to_string(range.first_row) + "-" +
                      std::to_string(range.last_row) + ", and the merge would move rows: a merge cannot move them"};
    }
  }
  emit(xml);
  tail_seen_ = true;
}

void Merger::write() {
  const Input& ours = in_[kOurs];
  const std::uint32_t first = first_data(), first_col = ours.records().range().first_col;
  ours_end_ = first + static_cast<std::uint32_t>(ours.records().size());
  merged_end_ = first + static_cast<std::uint32_t>(order_.size());
  for (std::size_t k = 0; k < order_.size() && !moves_; ++k) {
    const OutRow& row = rows_[order_[k]];
    moves_ = row.side != kOurs || row_of(kOurs, row.record) != first + k;
  }
  moves_ = moves_ || merged_end_ != ours_end_;
  // Where each of ours' rows goes; a formula cell must not move, nor may
  // the dimension be wrong: the last row and column with cells.
  std::uint32_t last_row = 0, last_column = 0;
  auto extent = [&](std::uint32_t number, std::uint32_t cell_count) {
    if (cell_count == 0) return;
    last_row = std::max(last_row, number);
    last_column = std::max(last_column, first_col + cell_count - 1);
  };
  for (const SheetDigest::Row& r : ours.digest->rows()) {
    std::uint32_t number = r.number;
    if (r.number >= first && r.number < ours_end_) {
      const std::size_t out = slots(kOurs, r.number - first).out;
      if (out == kNone) continue;
      number = first + static_cast<std::uint32_t>(position_of_[out]);
    } else if (r.number >= ours_end_) {
      number = r.number + merged_end_ - ours_end_;
    }
    extent(number, r.cell_count);
    if (number == r.number) continue;
    for (const SheetDigest::Entry& e : ours.digest->entries(r))
      if (e.formula)
        throw Trouble{"the formula cell " + xlsx::cell_name(e.column, r.number) + " of " + label_of(options_, kOurs) +
                      " would move to row " + std::to_string(number) + ": its saved value would ship stale"};
  }
  for (std::size_t k = 0; k < order_.size(); ++k) {
    const OutRow& row = rows_[order_[k]];
    const std::uint32_t number = first + static_cast<std::uint32_t>(k);
    if (row.side == kTheirs) extent(number, in_[kTheirs].row(row.record).cell_count);
    for (const Replace& rep : row.replace) extent(number, rep.column - first_col + 1);
  }
  if (last_row > 0) dimension_ = xlsx::cell_name(last_column, last_row);

  std::string error;
  const auto archive = xlsx::Archive::open_file(ours.path, &error);
  if (!archive || !stream_sheet(*archive, ours.parts.worksheets[0], xlsx::Limits(), *this, &error))
    throw Trouble{ours.path + ": " + error};
  if (!tail_seen_) throw Trouble{ours.path + ": its sheet has no end"};
  flush();
  if (!sheet_->finish()) throw Trouble{"cannot deflate the merged sheet"};
  finish_gathering();
  if (ours_has_strings_) {
    join_counting();
    read_theirs_strings();
  }
  std::vector<NewPart> parts;
  parts.push_back(std::move(*sheet_));
  sheet_.reset();
  if (ours_has_strings_ && !new_items_.empty()) {
    // Ours' shared strings with the new ones after them, counted anew.
    const std::string& p = ours_sst_prefix_;
    std::vector<std::string> added;
    for (NewItem& item : new_items_) {
      if (!item.marker) {
        added.push_back(std::move(item.text));
        continue;
      }
      std::string si = "<" + p + "si><" + p + "t xml:space=\"preserve\">";
      append_escaped(si, item.text);
      si += "</" + p + "t></" + p + "si>";
      added.push_back(std::move(si));
    }
    std::optional<NewPart> sst;
    if (!add_shared_strings(
            *archive, ours.parts.shared_strings, xlsx::Limits(), added, ours_string_count_ + added.size(),
            [&](std::string_view bytes) { sst->append(bytes); }, [&] { sst.emplace(ours.parts.shared_strings); },
            &error))
      throw Trouble{ours.path + ": " + error};
    if (!sst->finish()) throw Trouble{"cannot deflate the merged shared strings"};
    parts.push_back(std::move(*sst));
  }
  if (!replace_parts(ours.path, parts, merged_, &error)) throw Trouble{error};
}

void Merger::self_check() {
  diff::Loaded merged = diff::load_converted(entry_, merged_.path());
  if (!merged.ok()) {
    // Said of the merged workbook, not of the file it is in.
    for (std::size_t at = merged.error.find(merged_.path()); at != std::string::npos;
         at = merged.error.find(merged_.path(), at + 1))
      merged.error.replace(at, merged_.path().size(), "the merged workbook");
  }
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
        expected =
            rep.marker ? value_of_text(plan_.fields[f].kind, markers_[rep.conflict]) : values(kTheirs, row.other)[f];
      }
      if (got[f] == expected) continue;
      throw Trouble{"self-check: " + key_label(row_keys_[order_[k]]) + " " + plan_.fields[f].name + " would load as " +
                    diff::value_text(plan_.fields[f].kind, got[f]) + ", not " +
                    diff::value_text(plan_.fields[f].kind, expected) + ": nothing written"};
    }
  }
}

void Merger::run() {
  // The three conversions, done, left their buffers free in their threads' heaps.
  platform::release_free_memory();
  check_sheets();
  index_keys();
  classify();
  order();
  if (!conflict_cells_.empty() || !same_changes_.empty()) read_texts();
  // The base has said what it had to: its records, its digest and the
  // texts read again go before the writing.
  in_[kBase].loaded = diff::Loaded();
  in_[kBase].digest.reset();
  decoders_[kBase].reset();
  cached_[kBase].clear();
  for (auto& texts : texts_) texts.reset();
  platform::release_free_memory();
  ours_has_strings_ = !in_[kOurs].parts.shared_strings.empty();
  marker_item_.assign(result_.conflicts.size(), kNone);
  start_counting();
  start_gathering();
  if (!ours_has_strings_) strings_for_inline_cells();
  write();
  // Each conflict's cell in the merged workbook.
  const std::uint32_t first = first_data();
  for (std::size_t c = 0; c < result_.conflicts.size(); ++c) {
    if (conflict_rows_[c] == kNone) continue;
    result_.conflicts[c].merged =
        xlsx::cell_name(conflict_cells_[c].column, first + static_cast<std::uint32_t>(position_of_[conflict_rows_[c]]));
  }
  // What the self-check needs no longer: the sides' digests.
  for (Input& side : in_) side.digest.reset();
  platform::release_free_memory();
  self_check();
  std::string error;
  if (!read_file(merged_.path(), &result_.bytes, &error)) throw Trouble{error};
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
    bool same = false;
    auto same_as = [&](Side a, Side b) {
      if (!same_files(in[a].path, in[b].path, &same, &error)) throw Trouble{error};
      return same;
    };
    const bool theirs_unchanged = same_as(kTheirs, kBase);
    const bool ours_unchanged = !theirs_unchanged && same_as(kOurs, kBase);
    if (theirs_unchanged || ours_unchanged || same_as(kOurs, kTheirs)) {
      result.taken = ours_unchanged ? kTheirs : kOurs;
      if (!read_file(in[result.taken].path, &result.bytes, &error)) throw Trouble{error};
      result.outcome = Outcome::kClean;
      return result;
    }
    // The three sides are read at once, each on a thread of its own.
    std::exception_ptr failed[3];
    std::thread threads[3];
    for (Side side : {kBase, kOurs, kTheirs}) {
      auto work = [&, side] {
        try {
          read_input(entry, side, in[side]);
        } catch (const Trouble& trouble) {
          // Said of the side too: git names the files it hands over after
          // nothing the user knows.
          failed[side] = std::make_exception_ptr(Trouble{label_of(options, side) + ": " + trouble.why});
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
