// JSON rendering of a list record, driven by the schema's descriptors: the
// declared field names, zero values left out, one tab per level of depth,
// map members sorted by key text, no line break at the end.
#pragma once

#include <string>
#include <string_view>

#include "output/byte_sink.h"

namespace google::protobuf {
class Message;
}

namespace agc::json {

// Renders `list` (a record whose field 1 is the repeated row record) into
// `sink`, a row or so at a time. A list without rows renders as "{}".
void render(const google::protobuf::Message& list, ByteSink& sink);
// The same, appended to `out`.
void render(const google::protobuf::Message& list, std::string& out);

// Appends `text` as a JSON string, quotes included. Besides the usual escapes
// it writes <, >, &, U+2028 and U+2029 as \u escapes, and each byte that
// does not begin a valid UTF-8 sequence as \ufffd.
void append_string(std::string_view text, std::string& out);

}  // namespace agc::json
