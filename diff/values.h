// A field's value as the servers load it, taken from a decoded record, and
// its forms in agc-diff's reports: one word of text, a JSON value, and what
// a list or map gained and lost.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "converter/record_plan.h"

namespace google::protobuf {
class Message;
class FieldDescriptor;
}  // namespace google::protobuf

namespace agc::diff {

// One field's value. Which member holds it follows from the field's kind;
// the others stay empty.
struct Value {
  std::vector<std::int64_t> numbers;                           // int32, int64 (one element, 0 too), their lists
  std::vector<std::string> texts;                              // string (one element, "" too), string lists
  std::vector<std::pair<std::int64_t, std::int64_t>> entries;  // a map, in rising key order
  bool operator==(const Value&) const = default;
};

// The value of `field` (of kind `kind`) in `record`.
Value value_of(const google::protobuf::Message& record, const google::protobuf::FieldDescriptor& field, FieldKind kind);

// The value without blanks outside its texts, so that a record reads as one
// word per field: 5, "abc", [1,2], ["a","b"], {1:100,2:200}. Texts are
// quoted() (output/quoted.h): one line, every byte shown.
std::string value_text(FieldKind kind, const Value& value);

// The value as JSON: a number, a string, an array, or an object keyed by
// the map keys' decimal texts. An integer beyond ±2^53, which a JavaScript
// number cannot hold exactly, is its decimal text as a string.
void append_value_json(FieldKind kind, const Value& value, std::string& out);

// A first-field value as JSON, given as its value_text() (a row's key): a
// text as the string it is, an integer as append_value_json() writes it,
// anything else as its text.
void append_key_json(FieldKind kind, std::string_view key, std::string& out);

// The two texts of a change as a person reads them: whole where they are
// short, else each cut to the part that differs with kChangeContext
// characters either side, an elided part shown as "…". Cuts fall on UTF-8
// characters' starts; the differing part is never cut.
inline constexpr std::size_t kChangeContext = 12;
std::pair<std::string, std::string> changed_parts(std::string_view before, std::string_view after);

// What a list or map field gained and lost from `before` to `after`, each
// part in value_text form and empty when there is none. Lists compare as
// multisets: elements only reordered are neither gained nor lost.
struct Delta {
  std::string added;    // "[7]", "{3:300}"
  std::string removed;  // "[5]", "{1:100}"
  std::string changed;  // map values of keys on both sides: "{2:200->250}"
};
Delta delta(FieldKind kind, const Value& before, const Value& after);

}  // namespace agc::diff
