// A three-way merge of one table's workbook: the base both sides started
// from, ours and theirs. Rows are matched by the first field's value (unique
// on every side); cells are compared by the values the servers load (agc's
// own conversion), and a cell changed on one side only takes that side's
// cell. What is written is ours' package with only its first worksheet and,
// where a taken cell needs a new text, its shared strings replaced; before
// anything is handed back, the merged workbook is converted again and must
// load as the three-way merge of the records (merge.cpp).
//
// Errors in the merge (merge/): a merge that cannot be done is a
// TableMerge with Outcome::kTrouble and one sentence; nothing is thrown but
// std::bad_alloc and the conversion's Fault for a table without a plan.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/conflict_marker.h"
#include "converter/catalogue.h"

namespace agc::merge {

struct Options {
  SideLabels labels;
  bool markers = true;  // a conflicting cell holds a marker; else ours' value, the report listing it
};

// How a table's merge ended.
enum class Outcome {
  kClean,      // merged without a conflict (the bytes may be ours' or theirs' unchanged)
  kConflicts,  // merged, with conflicts marked (or, without markers, ours' values kept)
  kTrouble,    // not merged: nothing is to be written
};

// The sides, in the order reports name them.
enum Side { kBase = 0, kOurs = 1, kTheirs = 2 };

enum class ConflictKind {
  kCell,            // a cell changed on both sides to values that load differently
  kRemovedChanged,  // a row removed on one side and changed on the other: kept, its changed cells marked
  kAddedBoth,       // a row added on both sides with one key and different cells
  kOrder,           // both sides reordered the rows differently: ours' order kept
};

struct Conflict {
  ConflictKind kind;
  std::string key;      // the row's key field and value as a report shows them ("Id 1003"); empty for kOrder
  std::string column;   // the field's name, or a notes column's header; empty for a row or the order
  std::string cell[3];  // the cell on each side ("F5"), by Side; empty where the side has no such row
  std::string text[3];  // the cell's text on each side, by Side, cut to kKeptTextBytes; kRowRemoved, kNoRow
  std::string merged;   // the sheet cell in the merged workbook ("F5"); empty for kOrder
};

struct TableMerge {
  std::string table;  // "DB_Task"
  Outcome outcome = Outcome::kTrouble;
  std::string trouble;  // kTrouble: why, one sentence
  std::vector<Conflict> conflicts;
  std::size_t from_ours = 0, from_theirs = 0;  // changes merged from each side (cells, rows added or removed)
  // Things a designer should know that are no conflict: both sides wrote
  // values that load the same (ours kept), styles only theirs changed (ours'
  // formatting kept), one line each.
  std::vector<std::string> notes;
  // Where the result is a side's bytes unchanged: which (kOurs: nothing to
  // write; kTheirs: theirs' file copied); kBase when a new package was made.
  Side taken = kBase;
  std::string bytes;  // the merged workbook (kClean, kConflicts), whatever `taken` says
};

// Merges the three workbook files of `entry`'s table. register_schemas()
// must have run.
TableMerge merge_workbooks(const CatalogueEntry& entry, const std::string& base, const std::string& ours,
                           const std::string& theirs, const Options& options);

}  // namespace agc::merge
