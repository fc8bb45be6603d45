// Seeded inputs for the micro-benchmarks: cell texts of each kind, and list
// records of a table filled row by row through reflection, the way the
// conversion fills them.
#pragma once

#include <google/protobuf/arena.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "converter/schemas.h"

namespace agc::bench {

class Texts {
 public:
  explicit Texts(std::uint64_t seed) : rng_(seed) {}

  std::int64_t between(std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng_); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

  // An integer as the workbooks hold them: mostly small, some wide, some negative.
  std::int64_t integer(bool wide64) {
    switch (between(0, 9)) {
      case 0: case 1: case 2: return between(0, 3);
      case 3: case 4: case 5: return between(0, 1000);
      case 6: case 7: return between(0, 10'000'000);
      case 8: return between(-50'000, 50'000);
      default: return wide64 ? between(INT64_MIN, INT64_MAX) : between(INT32_MIN, INT32_MAX);
    }
  }
  std::string han(int lo, int hi) {
    // Three-byte CJK characters from U+4E00 onwards.
    std::string s;
    for (std::int64_t n = between(lo, hi); n > 0; --n) {
      char32_t c = static_cast<char32_t>(0x4E00 + between(0, 2000));
      s += static_cast<char>(0xE0 | (c >> 12));
      s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
  }
  std::string ascii(int lo, int hi) {
    std::string s;
    for (std::int64_t n = between(lo, hi); n > 0; --n) s += static_cast<char>('a' + between(0, 25));
    return s;
  }
  std::string text() {
    switch (between(0, 3)) {
      case 0: return han(2, 6);
      case 1: return han(2, 4) + std::to_string(between(1, 50000)) + han(1, 3);
      case 2: return "ui/" + ascii(2, 6) + "/" + ascii(3, 8) + ".png";
      default: return ascii(3, 8) + " " + han(1, 4);
    }
  }
  std::string int_list(bool wide64) {
    std::string s;
    for (std::int64_t n = between(1, 5); n > 0; --n) {
      if (!s.empty()) s += '|';
      s += std::to_string(integer(wide64));
    }
    return s;
  }
  std::string map_text() {
    std::string s;
    std::int64_t key = 10000;
    for (std::int64_t n = between(1, 4); n > 0; --n) {
      key += between(1, 20000);
      if (!s.empty()) s += ';';
      s += std::to_string(key);
      s += ',';
      s += std::to_string(between(1, 10'000'000'000));
    }
    return s;
  }

 private:
  std::mt19937_64 rng_;
};

// A list record of `rows` rows of `table`, every field set with a seeded
// value of its type (about one in ten left at zero). Lives in `arena`.
inline google::protobuf::Message* make_list(std::string_view table, int rows, google::protobuf::Arena& arena,
                                            std::uint64_t seed = 7) {
  using google::protobuf::FieldDescriptor;
  agc::register_schemas();
  const google::protobuf::Descriptor* list_type = agc::find_record(std::string(table) + "Array");
  if (!list_type) throw std::runtime_error("no list record for " + std::string(table));
  google::protobuf::Message* list =
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(list_type)->New(&arena);
  const auto& list_refl = *list->GetReflection();
  const FieldDescriptor* arr = list_type->FindFieldByNumber(1);
  Texts t(seed);
  for (int r = 0; r < rows; ++r) {
    google::protobuf::Message* row = list_refl.AddMessage(list, arr);
    const auto& refl = *row->GetReflection();
    const google::protobuf::Descriptor* type = row->GetDescriptor();
    for (int i = 0; i < type->field_count(); ++i) {
      const FieldDescriptor* f = type->field(i);
      if (i == 0) {
        refl.SetInt32(row, f, r + 1);
        continue;
      }
      if (t.chance(0.1)) continue;
      if (f->is_map()) {
        std::int64_t key = 10000;
        for (std::int64_t n = t.between(1, 4); n > 0; --n) {
          google::protobuf::Message* entry = refl.AddMessage(row, f);
          const auto& er = *entry->GetReflection();
          er.SetInt64(entry, f->message_type()->map_key(), key += t.between(1, 20000));
          er.SetInt64(entry, f->message_type()->map_value(), t.between(1, 10'000'000'000));
        }
        continue;
      }
      const int count = f->is_repeated() ? static_cast<int>(t.between(1, 5)) : 1;
      for (int k = 0; k < count; ++k) {
        switch (f->cpp_type()) {
          case FieldDescriptor::CPPTYPE_INT32: {
            auto v = static_cast<std::int32_t>(t.integer(false));
            f->is_repeated() ? refl.AddInt32(row, f, v) : refl.SetInt32(row, f, v);
            break;
          }
          case FieldDescriptor::CPPTYPE_INT64: {
            std::int64_t v = t.integer(true);
            f->is_repeated() ? refl.AddInt64(row, f, v) : refl.SetInt64(row, f, v);
            break;
          }
          case FieldDescriptor::CPPTYPE_STRING: {
            std::string v = t.text();
            f->is_repeated() ? refl.AddString(row, f, std::move(v)) : refl.SetString(row, f, std::move(v));
            break;
          }
          default: throw std::runtime_error("unexpected field type in " + f->full_name());
        }
      }
    }
  }
  return list;
}

}  // namespace agc::bench
