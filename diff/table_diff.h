// What changed in one table between two sides: rows matched by the table's
// first field when its values are unique on both sides (usually Id), by
// position otherwise; rows added, removed and changed, each changed row with
// its changed fields; and how many rows only moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "diff/records.h"
#include "diff/values.h"

namespace agc::diff {

// A field whose value differs.
struct FieldChange {
  std::size_t field;  // index in the table's plan
  std::string cell;   // its sheet cell ("F57") on the new side, else the old; empty for two record files
  Value before, after;
};

// A row on both sides whose records differ.
struct ChangedRow {
  std::string key;                   // the first field's value_text(), or the record number by position
  std::size_t old_index, new_index;  // record positions, from 0
  std::uint32_t old_row, new_row;    // sheet rows, 0 for a record file
  std::vector<FieldChange> fields;   // in field order
};

// A row on one side only.
struct OneSidedRow {
  std::string key;
  std::size_t index;          // record position on its side, from 0
  std::uint32_t row;          // sheet row, 0 for a record file
  std::vector<Value> values;  // every field's value, in field order
};

// A first-field value held by more than one row of a side.
struct RepeatedKey {
  std::string key;
  std::size_t old_count, new_count;
};

struct TableDiff {
  const TablePlan* plan;  // the table's fields (kinds, names, columns); the sides' plan
  std::size_t old_records = 0, new_records = 0;
  bool by_key = true;                 // rows matched by the first field, else by position
  std::vector<RepeatedKey> repeated;  // why not by key: the first few repeated values
  std::size_t repeated_count = 0;     // repeated values in all
  std::vector<OneSidedRow> added;     // in new order
  std::vector<OneSidedRow> removed;   // in old order
  std::vector<ChangedRow> changed;    // in new order
  // Rows matched by key that must move to put the old order into the new
  // one (the matched rows less the longest run already in order).
  std::size_t moved = 0;

  bool same(bool ignore_order) const {
    return added.empty() && removed.empty() && changed.empty() && (ignore_order || moved == 0);
  }
};

// Repeated first-field values kept for the report; the rest are counted.
inline constexpr std::size_t kRepeatedKeysKept = 5;

// Compares the records of one table on two sides. Both sides hold the same
// table; `before` and `after` must outlive the result (it refers to their plan).
TableDiff compare(const TableRecords& before, const TableRecords& after);

}  // namespace agc::diff
