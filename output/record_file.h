// The record file: a list record in the Protocol Buffers binary wire format,
// nothing around it.
#pragma once

#include <string>

namespace google::protobuf {
class FieldDescriptor;
class Message;
}  // namespace google::protobuf

namespace agc::record {

struct Encoding {
  bool ok = false;
  std::string bytes;  // the whole file; empty for a list without rows
  // Where the first text that is not valid UTF-8 sits, when !ok.
  int row_index = -1;                                   // index in the list's rows
  const google::protobuf::FieldDescriptor* field = nullptr;  // field of that row
};

// Encodes `list` deterministically: map entries sorted by key, so that the
// same rows always give the same bytes. Every text must be valid UTF-8;
// otherwise nothing is encoded and the result names the first bad text.
[[nodiscard]] Encoding encode(const google::protobuf::Message& list);

}  // namespace agc::record
