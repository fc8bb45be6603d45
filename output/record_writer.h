// The record file written directly: a list record's wire format, row by row,
// with libprotobuf's own low-level writers (tags and varints), no message
// objects and no reflection.
//
// Format notes (proto3 wire format, as protoc's serializer writes these
// records; tests/oracle.h keeps that serializer as the reference):
// - a list record is, per row, the key of field 1 (0A), the row's length as
//   a varint, the row; a row with no field set is 0A 00;
// - fields in ascending number, each left out when it holds its zero value;
// - int32 and int64: key (wire type 0), the value as a varint, an int32
//   sign-extended to 64 bits (a negative value takes ten bytes);
// - string: key (wire type 2), length, bytes;
// - repeated int32 and int64: packed, one key (wire type 2), the length of
//   the elements, each element as a varint; an empty list is left out;
// - repeated string: key, length, bytes per element, an empty one too;
// - map<int64, int64>: per entry, key (wire type 2), the entry's length, then
//   08 key 10 value, both always written; entries in ascending key order, as
//   the deterministic serializer has them.
#pragma once

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace agc::record {

using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedOutputStream;

// A field's key in the wire format: its number and wire type as a varint.
struct Key {
  std::uint8_t bytes[5];
  std::uint8_t size;
};

inline Key key_of(int number, WireFormatLite::WireType type) {
  Key key{};
  std::uint8_t* end = CodedOutputStream::WriteTagToArray(WireFormatLite::MakeTag(number, type), key.bytes);
  key.size = static_cast<std::uint8_t>(end - key.bytes);
  return key;
}

// The key of `Arr`, field 1 of every list record, length-delimited.
inline constexpr char kRowKey = 0x0A;

inline void put_key(const Key& key, std::string& out) {
  out.append(reinterpret_cast<const char*>(key.bytes), key.size);
}

inline void put_varint(std::uint64_t value, std::string& out) {
  std::uint8_t buf[10];
  std::uint8_t* end = CodedOutputStream::WriteVarint64ToArray(value, buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(end - buf));
}

// Sizes as the serializer counts them: an int32 is sign-extended.
inline std::size_t varint_size(std::int32_t v) { return CodedOutputStream::VarintSize32SignExtended(v); }
inline std::size_t varint_size(std::int64_t v) {
  return CodedOutputStream::VarintSize64(static_cast<std::uint64_t>(v));
}

// A singular int32 or int64 field holding `value`, not 0.
template <typename Int>
void put_int(const Key& key, Int value, std::string& out) {
  put_key(key, out);
  put_varint(static_cast<std::uint64_t>(static_cast<std::int64_t>(value)), out);
}

inline void put_text(const Key& key, std::string_view text, std::string& out) {
  put_key(key, out);
  put_varint(text.size(), out);
  out.append(text);
}

// A packed repeated int32 or int64 field, not empty.
template <typename Int>
void put_packed(const Key& key, std::span<const Int> values, std::string& out) {
  std::size_t length = 0;
  for (Int v : values) length += varint_size(v);
  put_key(key, out);
  put_varint(length, out);
  for (Int v : values) put_varint(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)), out);
}

// The entries of a map<int64, int64> field, in ascending key order.
inline void put_map(const Key& key, std::span<const std::pair<std::int64_t, std::int64_t>> entries, std::string& out) {
  for (auto [k, v] : entries) {
    put_key(key, out);
    put_varint(2 + varint_size(k) + varint_size(v), out);
    out += '\x08';
    put_varint(static_cast<std::uint64_t>(k), out);
    out += '\x10';
    put_varint(static_cast<std::uint64_t>(v), out);
  }
}

// One row of a list record, its encoding `row` (possibly empty).
inline void put_row(std::string_view row, std::string& out) {
  out += kRowKey;
  put_varint(row.size(), out);
  out.append(row);
}

}  // namespace agc::record
