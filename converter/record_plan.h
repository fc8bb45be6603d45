// What the conversion knows of a table's row record, built once per table
// from the schema's descriptors: for every field, in field-number order, its
// kind, the column of its cell, its key in the record file and the start of
// its member in the rendering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "converter/catalogue.h"
#include "output/record_writer.h"

namespace agc {

// The field types of the schema, each with its cell rule (cell_rules.h).
// Code that dispatches on it lists every kind, with no default, so that the
// compiler names each place a new kind must be handled.
enum class FieldKind { kInt32, kInt64, kString, kInt32List, kInt64List, kStringList, kInt64Map };

struct FieldPlan {
  FieldKind kind;
  std::uint32_t column;     // column position (A = 0) of its cell
  record::Key key;          // its key in the record file
  std::string member_head;  // its member's line start in the rendering, json::member_head()
  std::string name;         // declared name
};

struct TablePlan {
  std::vector<FieldPlan> fields;
  // What one row record of this table took in memory when records were
  // messages; the records' memory limit still counts rows by it.
  std::size_t row_bytes = 0;
};

// The plan of `entry`'s row record. Throws Fault when the schema has no such
// record or a field of a type without a cell rule.
TablePlan plan_table(const CatalogueEntry& entry);

}  // namespace agc
