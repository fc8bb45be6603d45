// Cell rules: the text of one cell to the value of one field, by field type.
// The rules keep no state; only the map rule reports, through a sink the
// caller gives it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace agc::cells {

enum class Verdict { kValid, kInvalid, kOutOfRange };

struct IntReading {
  std::int64_t value;
  Verdict verdict;
};

// Signed base-10 reading at `width` bits (32 or 64): an optional single sign,
// then ASCII digits only. Invalid text gives 0; a magnitude beyond the width
// gives the nearest bound. The reading stops at the first digit that takes
// the magnitude past 2^width - 1, before looking at what follows.
IntReading read_integer(std::string_view text, int width);

std::int32_t to_int32(std::string_view text);
std::int64_t to_int64(std::string_view text);

// Removes characters with the Unicode White_Space property from both ends.
std::string_view trim_white_space(std::string_view text);

// The list rules cut a text at "|", every piece kept, empty ones included;
// an empty text has no pieces. Calls `each(piece)` for each piece in order.
template <typename Each>
void for_each_piece(std::string_view text, Each&& each) {
  if (text.empty()) return;
  for (;;) {
    const std::size_t bar = text.find('|');
    each(text.substr(0, bar));
    if (bar == std::string_view::npos) return;
    text.remove_prefix(bar + 1);
  }
}

// A piece of a number list as the rule reads it: trimmed of white space,
// then read at the list's width; its element is `reading.value` whatever
// the verdict (0 when invalid, the nearest bound when out of range).
struct NumberPiece {
  std::string_view text;     // the piece as cut, untrimmed
  std::string_view trimmed;  // what is read
  IntReading reading;
};

// Calls `each(NumberPiece)` for each piece of a number list, in order.
template <typename Each>
void for_each_number_piece(std::string_view text, int width, Each&& each) {
  for_each_piece(text, [&](std::string_view piece) {
    const std::string_view trimmed = trim_white_space(piece);
    each(NumberPiece{piece, trimmed, read_integer(trimmed, width)});
  });
}

// Lists: one element per piece. `out` is replaced.
void to_int32_list(std::string_view text, std::vector<std::int32_t>& out);
void to_int64_list(std::string_view text, std::vector<std::int64_t>& out);
void to_string_list(std::string_view text, std::vector<std::string_view>& out);

// A piece of a map text, between ";" separators, as the map rule reads it:
// the key before the first ",", the value up to the next. A piece is an
// entry only when both read as valid 64-bit integers; otherwise the first
// part that does not is reported, and the piece adds nothing. A piece
// without "," has an empty value.
enum class MapVerdict { kEntry, kBadKey, kBadValue };
struct MapPiece {
  std::string_view key_text, value_text;
  IntReading key, value;  // value: read only when the key is valid
  MapVerdict verdict;
  // The part reported: the key or the value that does not read.
  std::string_view bad_part() const { return verdict == MapVerdict::kBadKey ? key_text : value_text; }
};

// Calls `each(MapPiece)` for each piece of a map text, in order; an empty
// text has none.
template <typename Each>
void for_each_map_piece(std::string_view text, Each&& each) {
  if (text.empty()) return;
  for (;;) {
    const std::size_t semicolon = text.find(';');
    const std::string_view piece = text.substr(0, semicolon);
    const std::size_t comma = piece.find(',');
    MapPiece p{piece.substr(0, comma),
               {},
               read_integer(piece.substr(0, comma), 64),
               {0, Verdict::kInvalid},
               MapVerdict::kBadKey};
    if (p.key.verdict == Verdict::kValid) {
      if (comma != std::string_view::npos) {
        p.value_text = piece.substr(comma + 1);
        p.value_text = p.value_text.substr(0, p.value_text.find(','));  // parts after the second are ignored
      }
      p.value = read_integer(p.value_text, 64);
      p.verdict = p.value.verdict == Verdict::kValid ? MapVerdict::kEntry : MapVerdict::kBadValue;
    }
    each(p);
    if (semicolon == std::string_view::npos) return;
    text.remove_prefix(semicolon + 1);
  }
}

// The report line for a map key or value that is not a valid 64-bit integer.
inline constexpr std::string_view kBadInt64 = "无法转换为int64:";

// Where the map rule reports each key or value it cannot read: that part of
// the cell text, as it stands (a view into the text).
class BadNumbers {
 public:
  virtual ~BadNumbers() = default;
  virtual void bad_int64(std::string_view part) = 0;
};

// The console line of a reported part: kBadInt64, a blank, the part.
std::string bad_int64_line(std::string_view part);

// Map rule: the entries of the pieces that are entries, and each bad part
// reported, in the order of the text. A later pair with the same key wins.
// `out` is replaced by the entries, sorted by key.
void to_int64_map(std::string_view text, std::vector<std::pair<std::int64_t, std::int64_t>>& out, BadNumbers& report);

}  // namespace agc::cells
