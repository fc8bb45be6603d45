// Seeded inputs for the micro-benchmarks: cell texts of each kind, and the
// data rows of a table as cell texts.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "converter/catalogue.h"
#include "converter/schemas.h"
#include "tests/oracle.h"

namespace agc::bench {

// Produces repeatable random cell texts from a seed, and builds table rows out of them. The text
// makers draw from the engine rng_, the sole state, so one extra draw anywhere changes what
// follows. make_rows looks up a table's record type, walks its fields in order and picks the maker
// that suits the field's type; a field left empty adds no cell to the row.
class Texts {
 public:
  explicit Texts(std::uint64_t seed) : rng_(seed) {}

  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    // Both ends are included, and lo must not exceed hi.
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng_);
  }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }

  // An integer as the workbooks hold them: mostly small, some wide, some negative.
  std::int64_t integer(bool wide64) {
    // Out of ten draws, three give 0 to 3, three up to 1000, two up to ten million, one lies
    // around zero and one spans the full width; wide64 affects that last one alone.
    switch (between(0, 9)) {
      case 0:
      case 1:
      case 2:
        return between(0, 3);
      case 3:
      case 4:
      case 5:
        return between(0, 1000);
      case 6:
      case 7:
        return between(0, 10'000'000);
      case 8:
        return between(-50'000, 50'000);
      default:
        return wide64 ? between(INT64_MIN, INT64_MAX) : between(INT32_MIN, INT32_MAX);
    }
  }
  std::string han(int lo, int hi) {
    // Three-byte CJK characters from U+4E00 onwards.
    std::string s;
    for (std::int64_t n = between(lo, hi); n > 0; --n) {
      // The range ends at U+55D0, inside the three-byte span of UTF-8. U+4E00 becomes E4 B8 80.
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
      case 0:
        return han(2, 6);
      case 1:
        return han(2, 4) + std::to_string(between(1, 50000)) + han(1, 3);
      case 2:
        return "ui/" + ascii(2, 6) + "/" + ascii(3, 8) + ".png";
      default:
        return ascii(3, 8) + " " + han(1, 4);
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
    // The key grows by at least 1 per pair, so keys within a text are distinct and ascending:
    // steps 5 and 7 give 10005 and 10012.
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

// `rows` data rows of `table` as cell texts, every field's cell holding a
// seeded text of its type (about one in ten left empty), field 1 the row's
// number.
inline std::vector<oracle::Row> make_rows(std::string_view table, int rows, std::uint64_t seed = 7) {
  using google::protobuf::FieldDescriptor;
  agc::register_schemas();
  const CatalogueEntry* entry = find_entry(table);
  // An unknown table and a table without a record type both end in the throw below.
  const google::protobuf::Descriptor* type = entry ? agc::find_record(table) : nullptr;
  if (!type) throw std::runtime_error("no table " + std::string(table));
  Texts t(seed);
  std::vector<oracle::Row> out;
  for (int r = 0; r < rows; ++r) {
    oracle::Row row;
    for (int i = 0; i < type->field_count(); ++i) {
      const FieldDescriptor* f = type->field(i);
      const std::uint32_t column = entry->column_of(static_cast<std::uint32_t>(i));
      // Set before the skip, so an empty last cell still counts: column 9 left empty gives a
      // cell_count of 10.
      row.cell_count = column + 1;
      if (i > 0 && t.chance(0.1)) continue;
      std::string text;
      // A map field also reports itself as repeated, so it has to be tested first. A repeated
      // string field stops at the string branch and gets a single text.
      if (i == 0)
        text = std::to_string(r + 1);
      else if (f->is_map())
        text = t.map_text();
      else if (f->cpp_type() == FieldDescriptor::CPPTYPE_STRING)
        text = t.text();
      else if (f->is_repeated())
        text = t.int_list(f->cpp_type() == FieldDescriptor::CPPTYPE_INT64);
      else
        text = std::to_string(t.integer(f->cpp_type() == FieldDescriptor::CPPTYPE_INT64));
      row.cells.emplace_back(column, std::move(text));
    }
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace agc::bench
