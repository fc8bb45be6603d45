/*
 * Builds a table's plan from the generated protobuf descriptors. plan_table() looks up the row
 * record, classifies each field with kind_of(), and derives the field's column, key and member
 * head. A schema that does not fit ends in a Fault, not in a partial plan.
 */
#include "converter/record_plan.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include "common/fault.h"
#include "converter/schemas.h"
#include "output/json_writer.h"

namespace agc {
namespace {

using google::protobuf::FieldDescriptor;

// Maps are tested first: to protobuf a map field is a repeated message, which the switch would
// refuse. A map with other than int64 keys and values reaches the throw too.
FieldKind kind_of(const FieldDescriptor& f) {
  if (f.is_map()) {
    const FieldDescriptor* key = f.message_type()->map_key();
    const FieldDescriptor* value = f.message_type()->map_value();
    if (key->cpp_type() == FieldDescriptor::CPPTYPE_INT64 && value->cpp_type() == FieldDescriptor::CPPTYPE_INT64)
      return FieldKind::kInt64Map;
  } else {
    switch (f.cpp_type()) {
      case FieldDescriptor::CPPTYPE_INT32:
        return f.is_repeated() ? FieldKind::kInt32List : FieldKind::kInt32;
      case FieldDescriptor::CPPTYPE_INT64:
        return f.is_repeated() ? FieldKind::kInt64List : FieldKind::kInt64;
      case FieldDescriptor::CPPTYPE_STRING:
        return f.is_repeated() ? FieldKind::kStringList : FieldKind::kString;
      default:
        break;
    }
  }
  throw Fault("field " + f.full_name() + " has a type without a cell rule");
}

}  // namespace

TablePlan plan_table(const CatalogueEntry& entry) {
  const google::protobuf::Descriptor* row_type = find_record(entry.record);
  if (!row_type || !find_record(std::string(entry.record) + "Array"))
    throw Fault("no record type for " + std::string(entry.record));
  TablePlan plan;
  for (int i = 0; i < row_type->field_count(); ++i) {
    const FieldDescriptor& f = *row_type->field(i);
    const FieldKind kind = kind_of(f);
    // The column follows the field's place in the descriptor, not its number: with one skipped
    // column, index 0 is column 0 (A) and index 1 is column 2 (C).
    plan.fields.push_back({kind, f.number(), entry.column_of(static_cast<std::uint32_t>(i)),
                           record::key_of(f.number(), facts_of(kind).wire_type), json::member_head(f.name()),
                           f.name()});
  }
  // Measured on the default instance, so it does not grow with a row's texts or lists.
  plan.row_bytes =
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(row_type)->SpaceUsedLong() + sizeof(void*);
  return plan;
}

}  // namespace agc
