/*
 * Appends pieces of JSON text to a caller's string: escaped strings, member heads, string arrays
 * and integer maps. Nesting is fixed, with members at three tabs and their elements at four, and
 * the caller supplies the enclosing braces and the commas between members. The functions keep no
 * state between calls; append_map() borrows its working storage from the caller.
 */
#include "output/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

#include "output/utf8.h"

namespace agc::json {
namespace {

// What a byte of a text needs when written into a JSON string.
enum ByteClass : std::uint8_t {
  kClean = 0,    // written as it is
  kEscape = 1,   // ", \, control characters, <, >, &
  kNonAscii = 2  // begins (or continues) a multi-byte sequence: checked
};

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
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(buf, 6);
    }
  }
}

}  // namespace

bool append_string(std::string_view text, std::string& out) {
  out += '"';
  bool valid = true;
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
      // The length test guards the two reads after it. These separators are valid UTF-8, so
      // escaping them leaves valid untouched.
      bool separator =
          n == 3 && c == 0xE2 && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
          (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9);
      if (n != 0 && !separator) {
        i += n;
        continue;
      }
      out.append(text.data() + clean_from, i - clean_from);
      if (n == 0) {
        valid = false;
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
  return valid;
}

std::string member_head(std::string_view name) {
  std::string head = "\t\t\t";
  append_string(name, head);
  head += ": ";
  return head;
}

bool append_strings(std::span<const std::string_view> values, std::string& out) {
  bool valid = true;
  out += "[\n";
  for (std::size_t i = 0; i < values.size(); ++i) {
    out += "\t\t\t\t";
    // The &= evaluates its right side even when valid is already false, so the strings after a bad
    // one are still written.
    valid &= append_string(values[i], out);
    out += i + 1 < values.size() ? ",\n" : "\n";
  }
  out += "\t\t\t]";
  return valid;
}

void append_map(std::span<const std::pair<std::int64_t, std::int64_t>> entries, std::string& out,
                std::vector<std::pair<std::string, std::int64_t>>& scratch) {
  // Resizing also drops entries left from a longer map before, which would otherwise be sorted and
  // written again. Strings that remain keep their storage, which saves allocations when one
  // scratch serves many maps; each is cleared because the number is appended to it.
  scratch.resize(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    scratch[i].first.clear();
    append_number(entries[i].first, scratch[i].first);
    scratch[i].second = entries[i].second;
  }
  // std::string compares its chars as unsigned (char_traits<char>::lt).
  std::sort(scratch.begin(), scratch.end());
  out += "{\n";
  for (std::size_t i = 0; i < scratch.size(); ++i) {
    out += "\t\t\t\t\"";
    out += scratch[i].first;
    out += "\": ";
    append_number(scratch[i].second, out);
    out += i + 1 < scratch.size() ? ",\n" : "\n";
  }
  out += "\t\t\t}";
}

}  // namespace agc::json
