// The record file: a list record in the Protocol Buffers binary wire format,
// nothing around it.
#pragma once

#include <string>

#include "output/byte_sink.h"

namespace google::protobuf {
class FieldDescriptor;
class Message;
}  // namespace google::protobuf

namespace agc::record {

struct Encoding {
  bool ok = false;
  std::string bytes;  // the whole file; empty for a list without rows
  bool too_large = false;  // more than 2 GiB
  // Where the first text that is not valid UTF-8 sits, when !ok.
  int row_index = -1;                                   // index in the list's rows
  const google::protobuf::FieldDescriptor* field = nullptr;  // field of that row
};

// Whether `list` can be encoded: every text valid UTF-8 (otherwise the
// result names the first bad one; `bytes` stays empty) and the whole under
// the format's 2 GiB limit.
[[nodiscard]] Encoding check(const google::protobuf::Message& list);

// Writes the encoding of a `list` that passed check(), unchanged since, to `sink`,
// deterministically: map entries sorted by key, so that the same rows always
// give the same bytes.
void write(const google::protobuf::Message& list, ByteSink& sink);

// check() and write() into memory.
[[nodiscard]] Encoding encode(const google::protobuf::Message& list);

}  // namespace agc::record
