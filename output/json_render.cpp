/*
 * Renders a protobuf list message as indented JSON by walking its descriptors and reflection. The
 * sink overload of render() takes field 1 as the array of rows and passes each to append_row(),
 * which writes the set fields through append_value(); names and strings both go through
 * append_string(). The helpers only append to a shared string, and render() alone hands that
 * string to the sink. Depth is counted in tabs: rows stand at 2, their members at 3, and the
 * elements of arrays and maps at 4.
 */
#include "output/json_render.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

#include "output/utf8.h"

namespace agc::json {
namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// What a byte of a text needs when written into a JSON string.
enum ByteClass : std::uint8_t {
  kClean = 0,    // written as it is
  kEscape = 1,   // ", \, control characters, <, >, &
  kNonAscii = 2  // begins (or continues) a multi-byte sequence: checked
};

// Filled at compile time, so that classifying a byte is one table lookup. Bytes not set here stay
// 0, which is kClean; that includes 0x7F, which JSON lets stand unescaped.
constexpr std::array<std::uint8_t, 256> make_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kEscape;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = kEscape;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kNonAscii;
  return t;
}
constexpr auto kClasses = make_classes();

void append_escape(unsigned char c, std::string& out) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(buf, 6);
    }
  }
}

template <typename T>
void append_number(T value, std::string& out) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion cannot
  // run out of room and ec needs no check. to_chars writes no terminating zero; the length comes
  // from end.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<std::size_t>(end - buf));
}

void indent(int depth, std::string& out) { out.append(static_cast<std::size_t>(depth), '\t'); }

// Writes one member's value at member depth `depth` (its elements go one deeper).
void append_value(const Message& row, const Reflection& refl, const FieldDescriptor& field, int depth,
                  std::string& out) {
  using CppType = FieldDescriptor::CppType;
  // Must be tested before is_repeated(), which is true for map fields as well; the other way
  // round, a map would be taken for an array.
  if (field.is_map()) {
    const FieldDescriptor* key = field.message_type()->map_key();
    const FieldDescriptor* value = field.message_type()->map_value();
    int n = refl.FieldSize(row, &field);
    std::vector<std::pair<std::string, std::int64_t>> members;
    members.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const Message& entry = refl.GetRepeatedMessage(row, &field, i);
      const Reflection& er = *entry.GetReflection();
      // Keys become text before the sort, since the order wanted is that of the text and not of
      // the numbers. Both key and value must be int64 in the schema: reflection getters abort on a
      // field of another type.
      std::string name;
      append_number(er.GetInt64(entry, key), name);
      members.emplace_back(std::move(name), er.GetInt64(entry, value));
    }
    // By key text, bytes compared as unsigned: "-1" < "-10" < "-2" < "0" < "10" < "7".
    std::sort(members.begin(), members.end());
    out += "{\n";
    for (std::size_t i = 0; i < members.size(); ++i) {
      indent(depth + 1, out);
      out += '"';
      out += members[i].first;
      out += "\": ";
      append_number(members[i].second, out);
      out += i + 1 < members.size() ? ",\n" : "\n";
    }
    indent(depth, out);
    out += '}';
    return;
  }
  if (field.is_repeated()) {
    int n = refl.FieldSize(row, &field);
    // ListFields() leaves out empty repeated fields and maps, so at least one element follows the
    // opening line.
    out += "[\n";
    for (int i = 0; i < n; ++i) {
      indent(depth + 1, out);
      switch (field.cpp_type()) {
        case CppType::CPPTYPE_INT32: append_number(refl.GetRepeatedInt32(row, &field, i), out); break;
        case CppType::CPPTYPE_INT64: append_number(refl.GetRepeatedInt64(row, &field, i), out); break;
        case CppType::CPPTYPE_STRING: {
          // The getter returns a reference to the stored string or, where there is none to refer
          // to, to scratch. So scratch has to live until append_string() has copied the bytes.
          std::string scratch;
          append_string(refl.GetRepeatedStringReference(row, &field, i, &scratch), out);
          break;
        }
        default: break;
      }
      out += i + 1 < n ? ",\n" : "\n";
    }
    indent(depth, out);
    out += ']';
    return;
  }
  switch (field.cpp_type()) {
    case CppType::CPPTYPE_INT32: append_number(refl.GetInt32(row, &field), out); break;
    case CppType::CPPTYPE_INT64: append_number(refl.GetInt64(row, &field), out); break;
    case CppType::CPPTYPE_STRING: {
      std::string scratch;
      append_string(refl.GetStringReference(row, &field, &scratch), out);
      break;
    }
    default: break;
  }
}

void append_row(const Message& row, std::string& out) {
  const Reflection& refl = *row.GetReflection();
  // Set fields only, in field-number order: proto3 fields holding their zero
  // value (0, "", no elements, no entries) are not listed.
  std::vector<const FieldDescriptor*> fields;
  refl.ListFields(row, &fields);
  indent(2, out);
  // A row with nothing set still takes its place in the array, so row positions match the message.
  if (fields.empty()) {
    out += "{}";
    return;
  }
  out += "{\n";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    indent(3, out);
    append_string(fields[i]->name(), out);
    out += ": ";
    append_value(row, refl, *fields[i], 3, out);
    out += i + 1 < fields.size() ? ",\n" : "\n";
  }
  indent(2, out);
  out += '}';
}

}  // namespace

void append_string(std::string_view text, std::string& out) {
  out += '"';
  std::size_t clean_from = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::uint8_t cls = kClasses[c];
    if (cls == kClean) {
      ++i;
      continue;
    }
    if (cls == kNonAscii) {
      std::size_t n = utf8::sequence_length(text.substr(i));
      // The test n == 3 comes first because it guarantees that text[i + 1] and text[i + 2] exist.
      // U+2028 and U+2029 are the bytes E2 80 A8 and E2 80 A9.
      bool separator = n == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                       (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9);
      if (n != 0 && !separator) {
        i += n;
        continue;
      }
      out.append(text.data() + clean_from, i - clean_from);
      if (n == 0) {
        out += "\\ufffd";  // and go on with the next byte
        ++i;
      } else {
        out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        i += 3;
      }
      clean_from = i;
      continue;
    }
    out.append(text.data() + clean_from, i - clean_from);
    append_escape(c, out);
    clean_from = ++i;
  }
  out.append(text.data() + clean_from, text.size() - clean_from);
  out += '"';
}

void render(const Message& list, ByteSink& sink) {
  // Rows are rendered into one buffer, handed on whenever it fills.
  constexpr std::size_t kFlushBytes = 1 << 16;
  std::string out;
  // Twice the flush size: the buffer is below kFlushBytes when a row begins, so a row of up to
  // about that size fits without reallocation.
  out.reserve(2 * kFlushBytes);
  const Reflection& refl = *list.GetReflection();
  const FieldDescriptor* arr = list.GetDescriptor()->FindFieldByNumber(1);
  // A message type without a field 1 is treated like a list without rows.
  int n = arr ? refl.FieldSize(list, arr) : 0;
  if (n == 0) {
    sink.append("{}");
    return;
  }
  out += "{\n\t";
  append_string(arr->name(), out);
  out += ": [\n";
  for (int i = 0; i < n; ++i) {
    append_row(refl.GetRepeatedMessage(list, arr, i), out);
    out += i + 1 < n ? ",\n" : "\n";
    // Checked between rows only, so a row is never split over two pieces, and one larger than
    // kFlushBytes goes out whole. The separator is already in the buffer at this point.
    if (out.size() >= kFlushBytes) {
      sink.append(out);
      out.clear();
    }
  }
  out += "\t]\n}";
  // Never empty: it holds at least the closing brackets, even when the last row has just been
  // flushed.
  sink.append(out);
}

// Gathers the whole text in memory first, then adds it after whatever out already holds.
void render(const Message& list, std::string& out) {
  StringSink sink;
  render(list, sink);
  out += sink.bytes();
}

}  // namespace agc::json
