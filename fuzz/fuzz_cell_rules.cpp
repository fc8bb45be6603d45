// Fuzz target: the input is one cell text, read by every cell rule. Beside the
// sanitizers, the rules' documented properties are checked against each other
// and against a plain reading of the text.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "converter/cell_rules.h"

namespace {

using agc::cells::IntReading;
using agc::cells::Verdict;

// Throws the map rule's reports away, checking that each is a part of the
// text it was read from.
class CheckingReport final : public agc::cells::BadNumbers {
 public:
  explicit CheckingReport(std::string_view text) : text_(text) {}
  void bad_int64(std::string_view part) override {
    if (part.empty()) return;  // an empty value need not point anywhere
    if (part.data() < text_.data() || part.data() + part.size() > text_.data() + text_.size()) std::abort();
  }

 private:
  std::string_view text_;
};

void check_integer(std::string_view text, int width) {
  IntReading r = agc::cells::read_integer(text, width);
  const std::int64_t max = width == 32 ? INT32_MAX : INT64_MAX;
  const std::int64_t min = width == 32 ? INT32_MIN : INT64_MIN;
  if (r.value > max || r.value < min) std::abort();
  // Sign and digits only, one sign at most.
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  bool plain = !digits.empty() && digits.find_first_not_of("0123456789") == digits.npos;
  switch (r.verdict) {
    case Verdict::kInvalid:
      if (plain || r.value != 0) std::abort();
      break;
    case Verdict::kOutOfRange: {
      const bool negative = text[0] == '-';
      if (r.value != (negative ? min : max)) std::abort();
      // The digits up to the first other character; a magnitude past
      // 2^width - 1 ends the reading there, whatever follows. A smaller one
      // is out of range only as a whole text beyond the signed bounds.
      std::string_view run = digits.substr(0, digits.find_first_not_of("0123456789"));
      if (run.empty()) std::abort();
      unsigned __int128 m = 0;
      for (char c : run)
        m = std::min<unsigned __int128>(m * 10 + static_cast<unsigned>(c - '0'),
                                        ~std::uint64_t{0} + static_cast<unsigned __int128>(2));
      const unsigned __int128 half = static_cast<unsigned __int128>(1) << (width - 1);
      if (m > 2 * half - 1) break;
      if (!plain || (negative ? m <= half : m < half)) std::abort();
      break;
    }
    case Verdict::kValid: {
      if (!plain) std::abort();
      std::string bare(text[0] == '+' ? text.substr(1) : text);
      std::int64_t expect = 0;
      auto [end, ec] = std::from_chars(bare.data(), bare.data() + bare.size(), expect);
      if (ec != std::errc() || end != bare.data() + bare.size() || expect != r.value || expect > max || expect < min)
        std::abort();
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Its own allocation, so that a read past the text's end is caught.
  std::string owned(reinterpret_cast<const char*>(data), size);
  std::string_view text(owned);

  check_integer(text, 32);
  check_integer(text, 64);
  if (agc::cells::to_int32(text) != agc::cells::read_integer(text, 32).value) std::abort();
  if (agc::cells::to_int64(text) != agc::cells::read_integer(text, 64).value) std::abort();

  std::string_view trimmed = agc::cells::trim_white_space(text);
  if (trimmed.data() < text.data() || trimmed.data() + trimmed.size() > text.data() + text.size()) std::abort();
  if (agc::cells::trim_white_space(trimmed) != trimmed) std::abort();

  std::vector<std::string_view> texts;
  agc::cells::to_string_list(text, texts);
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) (i ? joined += '|' : joined) += texts[i];
  if (joined != text) std::abort();

  std::vector<std::int32_t> ints32;
  std::vector<std::int64_t> ints64;
  agc::cells::to_int32_list(text, ints32);
  agc::cells::to_int64_list(text, ints64);
  if (ints32.size() != texts.size() || ints64.size() != texts.size()) std::abort();

  CheckingReport report(text);
  std::vector<std::pair<std::int64_t, std::int64_t>> map;
  agc::cells::to_int64_map(text, map, report);
  for (std::size_t i = 1; i < map.size(); ++i)
    if (map[i - 1].first >= map[i].first) std::abort();  // sorted, one entry per key
  return 0;
}
