// The JSON rendering written directly, row by row: members named by the
// declared field names, zero values left out, one tab per level of depth,
// map members sorted by key text, no line break at the end.
//
//   {                     a list without rows is "{}"
//   \t"Arr": [
//   \t\t{                 a row without members is "\t\t{}"
//   \t\t\t"Id": 3,        members at depth 3, in field-number order
//   \t\t\t"List": [       elements at depth 4
//   \t\t\t\t1,
//   \t\t\t\t2
//   \t\t\t]
//   \t\t}
//   \t]
//   }
#pragma once

#include <charconv>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace agc::json {

// Appends `text` as a JSON string, quotes included. Besides the usual escapes
// it writes <, >, &, U+2028 and U+2029 as \u escapes, and each byte that
// does not begin a valid UTF-8 sequence as \ufffd. Returns whether `text` was
// valid UTF-8 (nothing replaced), which the record file needs to know too.
bool append_string(std::string_view text, std::string& out);

template <typename Int>
void append_number(Int value, std::string& out) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<std::size_t>(end - buf));
}

// The start of a member's line: "\t\t\t\"<name>\": ".
std::string member_head(std::string_view name);

// Writes the document around the rows, and the members of each row.
class ListWriter {
 public:
  void begin_row(std::string& out) {
    out += rows_ == 0 ? "{\n\t\"Arr\": [\n\t\t{" : ",\n\t\t{";
    ++rows_;
    members_ = 0;
  }
  // Begins a member; `head` from member_head(). Its value follows.
  void member(std::string_view head, std::string& out) {
    out += members_++ == 0 ? "\n" : ",\n";
    out += head;
  }
  void end_row(std::string& out) { out += members_ == 0 ? "}" : "\n\t\t}"; }
  void end_document(std::string& out) { out += rows_ == 0 ? "{}" : "\n\t]\n}"; }

 private:
  std::uint64_t rows_ = 0;
  int members_ = 0;
};

template <typename Int>
void append_numbers(std::span<const Int> values, std::string& out) {
  out += "[\n";
  for (std::size_t i = 0; i < values.size(); ++i) {
    out += "\t\t\t\t";
    append_number(values[i], out);
    out += i + 1 < values.size() ? ",\n" : "\n";
  }
  out += "\t\t\t]";
}

// Returns whether every one of `values` was valid UTF-8.
bool append_strings(std::span<const std::string_view> values, std::string& out);

// A map's members sorted by key text, bytes compared as unsigned:
// "-1" < "-10" < "-2" < "0" < "10" < "7". `scratch` is reused across calls.
void append_map(std::span<const std::pair<std::int64_t, std::int64_t>> entries, std::string& out,
                std::vector<std::pair<std::string, std::int64_t>>& scratch);

}  // namespace agc::json
