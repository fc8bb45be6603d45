// What the conversion knows of a table's row record, built once per table
// from the schema's descriptors: for every field, in field-number order, its
// kind, the column of its cell, its key in the record file and the start of
// its member in the rendering.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "converter/catalogue.h"
#include "output/record_writer.h"

namespace agc {

// The field types of the schema, each with its cell rule (cell_rules.h).
// Code that dispatches on it lists every kind, with no default, so that the
// compiler names each place a new kind must be handled.
enum class FieldKind { kInt32, kInt64, kString, kInt32List, kInt64List, kStringList, kInt64Map };

// What each kind is in the schema and in the record file, in one place.
struct FieldKindFacts {
  enum class Shape { kScalar, kList, kMap };
  record::WireFormatLite::WireType wire_type;  // of the field's key in the record file
  std::string_view schema_type;                // as the schema file writes the type
  Shape shape;                                 // one value, a list of them, or a map (of int64 to int64)
  bool texts;                                  // its values (a scalar's, a list's elements) are texts, else integers
  // A list or a map: many values, shown by what they gain and lose.
  constexpr bool collection() const { return shape != Shape::kScalar; }
};
constexpr FieldKindFacts facts_of(FieldKind kind) {
  using W = record::WireFormatLite;
  using Shape = FieldKindFacts::Shape;
  switch (kind) {
    case FieldKind::kInt32:
      return {W::WIRETYPE_VARINT, "int32", Shape::kScalar, false};
    case FieldKind::kInt64:
      return {W::WIRETYPE_VARINT, "int64", Shape::kScalar, false};
    case FieldKind::kString:
      return {W::WIRETYPE_LENGTH_DELIMITED, "string", Shape::kScalar, true};
    case FieldKind::kInt32List:  // packed
      return {W::WIRETYPE_LENGTH_DELIMITED, "repeated int32", Shape::kList, false};
    case FieldKind::kInt64List:  // packed
      return {W::WIRETYPE_LENGTH_DELIMITED, "repeated int64", Shape::kList, false};
    case FieldKind::kStringList:
      return {W::WIRETYPE_LENGTH_DELIMITED, "repeated string", Shape::kList, true};
    case FieldKind::kInt64Map:  // entries, each a record of its own
      return {W::WIRETYPE_LENGTH_DELIMITED, "map<int64, int64>", Shape::kMap, false};
  }
  return {W::WIRETYPE_LENGTH_DELIMITED, "", Shape::kScalar, false};  // not reached: every kind is listed above
}

struct FieldPlan {
  FieldKind kind;
  int number;               // field number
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
