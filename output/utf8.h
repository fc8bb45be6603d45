// UTF-8 validity as both outputs need it: no malformed or overlong sequence,
// no encoded surrogate, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string_view>

namespace agc::utf8 {

// Length (1 to 4) of the valid sequence that begins `s`, or 0 when the first
// byte does not begin one. `s` must not be empty. Inline: both outputs call
// it for every character of a Chinese text.
inline std::size_t sequence_length(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  auto cont = [&](std::size_t i) { return i < s.size() && (b(i) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && b(1) < 0xA0) return 0;  // overlong
    if (c == 0xED && b(1) > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && b(1) < 0x90) return 0;  // overlong
    if (c == 0xF4 && b(1) > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;  // continuation byte, C0, C1 or F5..FF
}

// Offset of the first byte that does not begin a valid sequence, or s.size().
std::size_t first_invalid(std::string_view s);

inline bool is_valid(std::string_view s) { return first_invalid(s) == s.size(); }

}  // namespace agc::utf8
