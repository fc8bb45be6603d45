/*
 * Turns a table's text cells into protobuf messages, then messages into wire bytes or into
 * tab-indented JSON. build_list finds the message types by record name, adds one record per row
 * and hands each kept cell to set_field, which picks the cell rule from the field's descriptor.
 * serialize and render both take the finished list and don't depend on each other. What set_field
 * leaves unset shapes both outputs, because render walks only the fields that reflection lists as
 * set.
 */
#include "tests/oracle.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <algorithm>

#include "converter/cell_rules.h"
#include "converter/schemas.h"
#include "output/json_writer.h"

namespace agc::oracle {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

void set_field(Message& row, const FieldDescriptor& f, std::string_view text, LineSink& console) {
  const Reflection& refl = *row.GetReflection();
  // Tested before the type switch: a map field's C++ type is a message, so it would otherwise
  // reach the default case and be dropped.
  if (f.is_map()) {
    std::vector<std::pair<std::int64_t, std::int64_t>> pairs;
    PrintBadNumbers report(console);
    cells::to_int64_map(text, pairs, report);
    for (auto [k, v] : pairs) {
      Message* entry = refl.AddMessage(&row, &f);
      const Reflection& er = *entry->GetReflection();
      er.SetInt64(entry, f.message_type()->map_key(), k);
      er.SetInt64(entry, f.message_type()->map_value(), v);
    }
    return;
  }
  switch (f.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      if (f.is_repeated()) {
        std::vector<std::int32_t> values;
        cells::to_int32_list(text, values);
        for (std::int32_t v : values) refl.AddInt32(&row, &f, v);
      } else if (std::int32_t v = cells::to_int32(text)) {
        refl.SetInt32(&row, &f, v);
      }
      return;
    case FieldDescriptor::CPPTYPE_INT64:
      if (f.is_repeated()) {
        std::vector<std::int64_t> values;
        cells::to_int64_list(text, values);
        for (std::int64_t v : values) refl.AddInt64(&row, &f, v);
      } else if (std::int64_t v = cells::to_int64(text)) {
        refl.SetInt64(&row, &f, v);
      }
      return;
    case FieldDescriptor::CPPTYPE_STRING:
      if (f.is_repeated()) {
        std::vector<std::string_view> values;
        cells::to_string_list(text, values);
        for (std::string_view v : values) refl.AddString(&row, &f, std::string(v));
      } else {
        refl.SetString(&row, &f, std::string(text));
      }
      return;
    default:
      return;
  }
}

void indent(int depth, std::string& out) { out.append(static_cast<std::size_t>(depth), '\t'); }

// Writes one value, starting right after the "name: " that render has put out. The fixed depths 4
// for elements and 3 for the closing bracket fit render's layout, where field names stand at depth
// 3. Types other than the two integers are read as strings.
void append_value(const Message& row, const FieldDescriptor& field, std::string& out) {
  const Reflection& refl = *row.GetReflection();
  if (field.is_map()) {
    std::vector<std::pair<std::string, std::int64_t>> members;
    for (int i = 0; i < refl.FieldSize(row, &field); ++i) {
      const Message& entry = refl.GetRepeatedMessage(row, &field, i);
      const Reflection& er = *entry.GetReflection();
      members.emplace_back(std::to_string(er.GetInt64(entry, field.message_type()->map_key())),
                           er.GetInt64(entry, field.message_type()->map_value()));
    }
    // Keys are sorted as decimal text, not as numbers: 10 comes before 2. The order can therefore
    // differ from the numeric key order of the serialized bytes.
    std::sort(members.begin(), members.end());
    out += "{\n";
    for (std::size_t i = 0; i < members.size(); ++i) {
      indent(4, out);
      out += "\"" + members[i].first + "\": " + std::to_string(members[i].second);
      out += i + 1 < members.size() ? ",\n" : "\n";
    }
    indent(3, out);
    out += '}';
    return;
  }
  if (field.is_repeated()) {
    const int n = refl.FieldSize(row, &field);
    out += "[\n";
    for (int i = 0; i < n; ++i) {
      indent(4, out);
      switch (field.cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32:
          out += std::to_string(refl.GetRepeatedInt32(row, &field, i));
          break;
        case FieldDescriptor::CPPTYPE_INT64:
          out += std::to_string(refl.GetRepeatedInt64(row, &field, i));
          break;
        default:
          json::append_string(refl.GetRepeatedString(row, &field, i), out);
          break;
      }
      out += i + 1 < n ? ",\n" : "\n";
    }
    indent(3, out);
    out += ']';
    return;
  }
  switch (field.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      out += std::to_string(refl.GetInt32(row, &field));
      break;
    case FieldDescriptor::CPPTYPE_INT64:
      out += std::to_string(refl.GetInt64(row, &field));
      break;
    default:
      json::append_string(refl.GetString(row, &field), out);
      break;
  }
}

}  // namespace

// Both the record type and its "Array" type must be known to find_record, as the results are used
// unchecked. The caller owns the returned list.
std::unique_ptr<Message> build_list(const CatalogueEntry& entry, const std::vector<Row>& rows, LineSink& console) {
  const Descriptor* row_type = find_record(entry.record);
  const Descriptor* list_type = find_record(std::string(entry.record) + "Array");
  std::unique_ptr<Message> list(google::protobuf::MessageFactory::generated_factory()->GetPrototype(list_type)->New());
  const FieldDescriptor* arr = list_type->FindFieldByNumber(1);
  for (const Row& r : rows) {
    // Added before any cell is looked at, so a row without cells still yields an empty record,
    // which render shows as {}.
    Message* record = list->GetReflection()->AddMessage(list.get(), arr);
    for (int i = 0; i < row_type->field_count(); ++i) {
      const std::uint32_t column = entry.column_of(static_cast<std::uint32_t>(i));
      // Ends the row, not just this field: with cell_count 3, the first field mapped to column 3
      // or beyond stops the loop, and the fields after it stay unset too.
      if (column >= r.cell_count) break;
      // A column within the count but without a kept cell matches nothing, leaving its field
      // unset.
      for (const auto& [position, text] : r.cells)
        if (position == column) set_field(*record, *row_type->field(i), text, console);
    }
  }
  return list;
}

std::string serialize(const Message& list) {
  std::string bytes;
  {
    google::protobuf::io::StringOutputStream stream(&bytes);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    list.SerializeToCodedStream(&coded);
  }
  return bytes;
}

std::string render(const Message& list) {
  const Reflection& refl = *list.GetReflection();
  const FieldDescriptor* arr = list.GetDescriptor()->FindFieldByNumber(1);
  const int n = refl.FieldSize(list, arr);
  // A list without rows is a bare {} with no "Arr" member.
  if (n == 0) return "{}";
  std::string out = "{\n\t\"Arr\": [\n";
  for (int i = 0; i < n; ++i) {
    const Message& row = refl.GetRepeatedMessage(list, arr, i);
    std::vector<const FieldDescriptor*> fields;
    row.GetReflection()->ListFields(row, &fields);  // set fields only, by number
    indent(2, out);
    if (fields.empty()) {
      out += "{}";
    } else {
      out += "{\n";
      for (std::size_t k = 0; k < fields.size(); ++k) {
        indent(3, out);
        json::append_string(fields[k]->name(), out);
        out += ": ";
        append_value(row, *fields[k], out);
        out += k + 1 < fields.size() ? ",\n" : "\n";
      }
      indent(2, out);
      out += '}';
    }
    out += i + 1 < n ? ",\n" : "\n";
  }
  return out + "\t]\n}";
}

}  // namespace agc::oracle
