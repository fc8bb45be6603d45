// Fuzz target: agc-diff's reading of a record file against libprotobuf's
// parser of the list record, which is what the servers read the file with.
// The first input byte picks the table; the rest is the record file.
// Whenever `DB_<Table>Array::ParseFromArray` refuses the bytes,
// decode_records must refuse them too, in one line; where both take them,
// the records must agree: as many, each one's canonical encoding the
// deterministic encoding of the parsed list's record, its key the text of
// that record's first field.
//
// decode_records refuses more than the parser on purpose, in two places
// only: a field of the list record other than `Arr`, and a field of a
// record that its record type does not declare, or declares in another wire
// type. The parser keeps both as unknown fields (the servers ignore them; no
// record file of agc's holds one), so a refusal where the parsed list holds
// no unknown field, in itself or in any of its records, is a fault.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>
#include <google/protobuf/message.h>
#include <google/protobuf/unknown_field_set.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "converter/catalogue.h"
#include "converter/schemas.h"
#include "diff/records.h"
#include "diff/values.h"

namespace {

using google::protobuf::Message;

[[noreturn]] void differ(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s\n%s\n", what, detail.c_str());
  std::abort();
}

std::string deterministic(const Message& record) {
  std::string out;
  (void)record.ByteSizeLong();  // the packed lists' sizes, which the serializer takes as cached
  {
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    record.SerializeWithCachedSizes(&coded);
  }
  return out;
}

// Whether the parsed list, or one of its records, holds an unknown field.
bool holds_unknown(const Message& list) {
  const auto& reflection = *list.GetReflection();
  if (!reflection.GetUnknownFields(list).empty()) return true;
  const auto* arr = list.GetDescriptor()->FindFieldByNumber(1);
  for (int i = 0, n = reflection.FieldSize(list, arr); i < n; ++i) {
    const Message& row = reflection.GetRepeatedMessage(list, arr, i);
    if (!row.GetReflection()->GetUnknownFields(row).empty()) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = (agc::register_schemas(), true);
  (void)registered;
  if (size == 0) return 0;
  const auto tables = agc::catalogue();
  const agc::CatalogueEntry& entry = tables[data[0] % tables.size()];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  const agc::diff::Loaded ours = agc::diff::decode_records(entry, agc::diff::Source::kRecordFile, bytes, "f.dat");
  const auto* list_type = google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName(
      "server." + std::string(entry.record) + "Array");
  const std::unique_ptr<Message> list(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(list_type)->New());
  const bool theirs = list->ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));

  if (!ours.ok()) {
    const std::string prefix = "f.dat: does not decode as server." + std::string(entry.record) + "Array: ";
    if (!ours.error.starts_with(prefix) || ours.error.find('\n') != std::string::npos)
      differ("a refusal that is not one line naming the file", ours.error);
    if (theirs && !holds_unknown(*list)) differ("refused what libprotobuf reads", ours.error);
    return 0;
  }
  if (!theirs) differ("read what libprotobuf refuses", std::to_string(ours.records->size()) + " records");

  const agc::diff::TableRecords& records = *ours.records;
  const auto& reflection = *list->GetReflection();
  const auto* arr = list_type->FindFieldByNumber(1);
  const int count = reflection.FieldSize(*list, arr);
  if (records.size() != static_cast<std::size_t>(count))
    differ("record counts differ", std::to_string(records.size()) + " against " + std::to_string(count));
  const auto& first = *records.row_type().field(0);
  const agc::FieldKind first_kind = records.plan().fields.front().kind;
  for (int i = 0; i < count; ++i) {
    const Message& row = reflection.GetRepeatedMessage(*list, arr, i);
    const auto at = static_cast<std::size_t>(i);
    if (records.record(at) != deterministic(row)) differ("a record differs", std::to_string(i));
    if (records.key(at) != agc::diff::value_text(first_kind, agc::diff::value_of(row, first, first_kind)))
      differ("a key differs", records.key(at));
  }
  return 0;
}
