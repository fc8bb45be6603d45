/*
 * Reads cell text as integers, lists or an int64 map, and trims Unicode white space. A number list
 * keeps an element for each piece, 0 for an unreadable one, so positions hold; the map drops such
 * pieces and reports them. The list and map rules clear their output first. The string list holds
 * views, so the cell text must outlive it.
 */
#include "converter/cell_rules.h"

#include <algorithm>
#include <limits>
#include <string>

namespace agc::cells {
namespace {

// Length of a White_Space character at the start of `s`, or 0.
//   U+0009..U+000D, U+0020        one byte
//   U+0085, U+00A0                C2 85, C2 A0
//   U+1680                        E1 9A 80
//   U+2000..U+200A, U+2028,
//   U+2029, U+202F                E2 80 80..8A, E2 80 A8, E2 80 A9, E2 80 AF
//   U+205F                        E2 81 9F
//   U+3000                        E3 80 80
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  // Plain char may be signed; without the cast a byte such as 0xC2 could be negative and match
  // nothing.
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c == 0x20 || (c >= 0x09 && c <= 0x0D)) return 1;
  if (c == 0xC2 && s.size() >= 2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
  if (s.size() < 3) return 0;
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
  if (c == 0xE2 && b(1) == 0x80 && (b(2) <= 0x8A && b(2) >= 0x80)) return 3;
  if (c == 0xE2 && b(1) == 0x80 && (b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF)) return 3;
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
  return 0;
}

// Length of a White_Space character at the end of `s`, or 0.
std::size_t trailing_space(std::string_view s) {
  for (std::size_t len : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    if (s.size() < len) break;
    // The space must fill the whole suffix: for " x" the two-byte suffix starts with a space of
    // length 1, which is no match.
    if (leading_space(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

// `width` must be the width of T: the reading is clamped to it, so the cast loses nothing. "1|x|3"
// gives 1, 0, 3.
template <typename T>
void to_int_list(std::string_view text, std::vector<T>& out, int width) {
  out.clear();
  for_each_number_piece(text, width,
                        [&](const NumberPiece& piece) { out.push_back(static_cast<T>(piece.reading.value)); });
}

}  // namespace

IntReading read_integer(std::string_view text, int width) {
  if (text.empty()) return {0, Verdict::kInvalid};
  bool negative = false;
  std::size_t i = 0;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return {0, Verdict::kInvalid};

  const std::uint64_t max_magnitude = width == 32 ? 0xFFFFFFFFull : std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t half = std::uint64_t{1} << (width - 1);  // 2^(W-1)
  std::uint64_t m = 0;
  bool too_big = false;
  for (; i < text.size(); ++i) {
    // A character below '0' wraps to a huge unsigned value, so the one test d > 9 rejects both
    // sides.
    unsigned d = static_cast<unsigned char>(text[i]) - '0';
    if (d > 9) return {0, Verdict::kInvalid};
    // m * 10 + d > max_magnitude, computed without overflow.
    if (m > (max_magnitude - d) / 10) {
      // At 32 bits "4294967296" stops at its last digit: m is 429496729 and the limit (4294967295
      // - 6) / 10 is 429496728.
      too_big = true;
      break;
    }
    m = m * 10 + d;
  }
  const auto max = static_cast<std::int64_t>(half - 1);
  const std::int64_t min = -max - 1;
  // The bounds differ by one: at 32 bits "2147483648" is clamped to 2147483647, while
  // "-2147483648" has m equal to half and is valid. "3000000000x" does not get here: it stays
  // under 2^32, so the "x" is read and makes it invalid.
  if (!negative && (too_big || m >= half)) return {max, Verdict::kOutOfRange};
  if (negative && (too_big || m > half)) return {min, Verdict::kOutOfRange};
  // Negated in unsigned arithmetic so that -2^63 is reached without overflow.
  return {negative ? static_cast<std::int64_t>(0 - m) : static_cast<std::int64_t>(m), Verdict::kValid};
}

// The verdict is dropped: a caller cannot tell "abc" from "0".
std::int32_t to_int32(std::string_view text) { return static_cast<std::int32_t>(read_integer(text, 32).value); }
std::int64_t to_int64(std::string_view text) { return read_integer(text, 64).value; }

std::string_view trim_white_space(std::string_view text) {
  while (std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (std::size_t n = trailing_space(text)) text.remove_suffix(n);
  return text;
}

void to_int32_list(std::string_view text, std::vector<std::int32_t>& out) { to_int_list(text, out, 32); }
void to_int64_list(std::string_view text, std::vector<std::int64_t>& out) { to_int_list(text, out, 64); }

void to_string_list(std::string_view text, std::vector<std::string_view>& out) {
  out.clear();
  for_each_piece(text, [&](std::string_view piece) { out.push_back(piece); });
}

std::string bad_int64_line(std::string_view part) {
  std::string line(kBadInt64);
  line += ' ';
  line += part;
  return line;
}

// Parts are read untrimmed, so " 1,2" has a bad key, and a ";" at the end leaves an empty piece
// that is reported as well.
void to_int64_map(std::string_view text, std::vector<std::pair<std::int64_t, std::int64_t>>& out, BadNumbers& bad) {
  out.clear();
  for_each_map_piece(text, [&](const MapPiece& piece) {
    if (piece.verdict == MapVerdict::kEntry)
      out.emplace_back(piece.key.value, piece.value.value);
    else
      bad.bad_int64(piece.bad_part());
  });
  // Sorted by key; of equal keys the last pair read wins.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Keeps the last of each run of equal keys, which is the last read because the sort is stable.
  // "2,5;1,7;2,9" sorts to 1:7, 2:5, 2:9 and ends as 1:7, 2:9. `last` never passes `it`, so no
  // unread entry is overwritten.
  auto last = out.begin();
  for (auto it = out.begin(); it != out.end();) {
    auto next = it + 1;
    while (next != out.end() && next->first == it->first) ++next;
    *last++ = *(next - 1);
    it = next;
  }
  out.erase(last, out.end());
}

}  // namespace agc::cells
