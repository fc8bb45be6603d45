/*
 * Serializes a list message in two steps whose order matters. check() walks the rows by reflection
 * for invalid text, then computes the total size, which leaves each message's size cached. write()
 * relies on those cached sizes while it streams the bytes to a ByteSink, and encode() chains the
 * two, stopping at a failed check.
 */
#include "output/record_file.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

#include <climits>
#include <google/protobuf/message.h>

#include <vector>

#include "output/utf8.h"

namespace agc::record {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;

// The first string field of `row` holding a text that is not valid UTF-8.
const FieldDescriptor* first_bad_text(const Message& row) {
  const auto& refl = *row.GetReflection();
  std::vector<const FieldDescriptor*> fields;
  // Lists only the fields that are set, in field-number order, so the one returned is the
  // lowest-numbered with a bad text.
  refl.ListFields(row, &fields);
  std::string scratch;
  for (const FieldDescriptor* f : fields) {
    if (f->cpp_type() != FieldDescriptor::CPPTYPE_STRING) continue;
    if (f->is_repeated()) {
      for (int i = 0, n = refl.FieldSize(row, f); i < n; ++i)
        if (!utf8::is_valid(refl.GetRepeatedStringReference(row, f, i, &scratch))) return f;
    } else if (!utf8::is_valid(refl.GetStringReference(row, f, &scratch))) {
      return f;
    }
  }
  return nullptr;
}

// Hands the serializer's buffers to a ByteSink.
class SinkStream final : public google::protobuf::io::CopyingOutputStream {
 public:
  explicit SinkStream(ByteSink& sink) : sink_(sink) {}
  bool Write(const void* buffer, int size) override {
    sink_.append({static_cast<const char*>(buffer), static_cast<std::size_t>(size)});
    return true;
  }

 private:
  ByteSink& sink_;
};

}  // namespace

Encoding check(const Message& list) {
  Encoding result;
  const auto& refl = *list.GetReflection();
  // A type without field 1 counts as having no rows and goes straight to the size test.
  const FieldDescriptor* arr = list.GetDescriptor()->FindFieldByNumber(1);
  for (int i = 0, n = arr ? refl.FieldSize(list, arr) : 0; i < n; ++i) {
    if (const FieldDescriptor* bad = first_bad_text(refl.GetRepeatedMessage(list, arr, i))) {
      result.row_index = i;
      result.field = bad;
      return result;
    }
  }
  // Reached only when every row passed, so a list refused for its text has no fresh sizes for
  // write(). Exactly INT_MAX bytes still passes.
  if (list.ByteSizeLong() > INT_MAX) {
    result.too_large = true;
    return result;
  }
  result.ok = true;
  return result;
}

void write(const Message& list, ByteSink& sink) {
  SinkStream stream(sink);
  google::protobuf::io::CopyingOutputStreamAdaptor adaptor(&stream, 1 << 16);
  {
    // The inner scope must end before Flush(): the destructor of `coded` gives the unused rest of
    // its buffer back to the adaptor, which then passes on just the bytes written.
    google::protobuf::io::CodedOutputStream coded(&adaptor);
    coded.SetSerializationDeterministic(true);
    // check() has just walked the records and cached every size; walking
    // them again here would double the encoder's work on large tables.
    list.SerializeWithCachedSizes(&coded);
  }
  adaptor.Flush();
}

Encoding encode(const Message& list) {
  Encoding result = check(list);
  if (!result.ok) return result;
  StringSink sink;
  write(list, sink);
  result.bytes = std::move(sink.bytes());
  return result;
}

}  // namespace agc::record
