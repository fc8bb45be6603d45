// Cell rules: the text of one cell to the value of one field, by field type.
// The rules keep no state; only the map rule reports, through a sink the
// caller gives it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "converter/console.h"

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

// Lists: an empty text gives the empty list; otherwise one element per piece
// between "|" separators, empty pieces included. Number pieces are trimmed of
// white space first; text pieces are kept as they are. `out` is replaced.
void to_int32_list(std::string_view text, std::vector<std::int32_t>& out);
void to_int64_list(std::string_view text, std::vector<std::int64_t>& out);
void to_string_list(std::string_view text, std::vector<std::string_view>& out);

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

// Prints each reported part's line on a console at once.
class PrintBadNumbers final : public BadNumbers {
 public:
  explicit PrintBadNumbers(LineSink& console) : console_(console) {}
  void bad_int64(std::string_view part) override { console_.line(bad_int64_line(part)); }

 private:
  LineSink& console_;
};

// Map rule: pairs between ";" separators, key and value between ",". A key or
// value that does not read as a valid 64-bit integer is reported, in the
// order of the text, and its pair left out; a piece without "," has an empty
// value. A later pair with the same key wins. `out` is replaced by the
// entries, sorted by key.
void to_int64_map(std::string_view text, std::vector<std::pair<std::int64_t, std::int64_t>>& out, BadNumbers& report);

}  // namespace agc::cells
