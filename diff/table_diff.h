// What changed in one table between two sides: rows matched by the table's
// first field when its values are unique on both sides (usually Id), by
// position otherwise; rows added, removed and changed, kept as record
// positions and read again field by field while a report prints them; and
// how many rows only moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "diff/records.h"
#include "diff/values.h"

namespace agc::diff {

// A row on both sides whose records differ: its record positions, from 0.
// What changed in it is found again when it is printed (RowReader), so that
// a diff of many rows keeps two numbers a row.
struct ChangedRow {
  std::size_t old_index, new_index;
};

// A first-field value held by more than one row of a side.
struct RepeatedKey {
  std::string key;
  std::size_t old_count, new_count;
};

struct TableDiff {
  const TableRecords* before = nullptr;  // the sides compared
  const TableRecords* after = nullptr;
  const TablePlan* plan = nullptr;  // the table's fields (kinds, names, columns); the sides' plan
  std::size_t old_records = 0, new_records = 0;
  bool by_key = true;                 // rows matched by the first field, else by position
  std::vector<RepeatedKey> repeated;  // why not by key: the first few repeated values
  std::size_t repeated_count = 0;     // repeated values in all
  // Rows on one side only, as record positions on their side (from 0): a
  // row is rendered while it is printed, not kept as values.
  std::vector<std::size_t> added;    // in new order
  std::vector<std::size_t> removed;  // in old order
  std::vector<ChangedRow> changed;   // in new order
  // Rows matched by key that must move to put the old order into the new
  // one (the matched rows less the longest run already in order).
  std::size_t moved = 0;
  // Between two workbooks: what changed in the sheet beyond its records (the
  // sheet converted, the columns read, where the data rows end, the notes
  // columns), a line each (sheet_changes.h). No difference by itself: the
  // servers load the records.
  std::vector<std::string> sheet;

  bool same(bool ignore_order) const {
    return added.empty() && removed.empty() && changed.empty() && (ignore_order || moved == 0);
  }
};

// A field whose value differs.
struct FieldChange {
  std::size_t field;  // index in the table's plan
  std::string cell;   // its sheet cell ("F57") on the new side, else the old; empty for two record files
  Value before, after;
  // Where a side is a workbook: why its cell gives the value it does, where
  // a rule did not take the cell's text as written; else null.
  const check::Finding* why_before = nullptr;
  const check::Finding* why_after = nullptr;
};

// The rows of a diff as a report prints them, one at a time: each record is
// decoded again from its side, into scratch records of the reader's own.
class RowReader {
 public:
  explicit RowReader(const TableDiff& diff);

  // What names record `index` of `side` (one of the diff's two sides): its
  // first field's value_text() where rows are matched by key, else its
  // record number, from 1.
  std::string key(const TableRecords& side, std::size_t index) const;
  // Every field's value of record `index` of `side`, in field order.
  std::vector<Value> values(const TableRecords& side, std::size_t index);
  // The fields of `row` whose values differ, in field order.
  std::vector<FieldChange> changes(const ChangedRow& row);

 private:
  const TableDiff& diff_;
  std::unique_ptr<google::protobuf::Message> old_record_, new_record_;
};

// Repeated first-field values kept for the report; the rest are counted.
inline constexpr std::size_t kRepeatedKeysKept = 5;

// Compares the records of one table on two sides. Both sides hold the same
// table; `before` and `after` must outlive the result (it refers to them).
TableDiff compare(const TableRecords& before, const TableRecords& after);

}  // namespace agc::diff
