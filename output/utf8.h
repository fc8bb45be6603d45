// UTF-8 validity as both outputs need it: no malformed or overlong sequence,
// no encoded surrogate, nothing above U+10FFFF.
#pragma once

#include <cstddef>
#include <string_view>

namespace agc::utf8 {

// Length (1 to 4) of the valid sequence that begins `s`, or 0 when the first
// byte does not begin one. `s` must not be empty.
std::size_t sequence_length(std::string_view s);

// Offset of the first byte that does not begin a valid sequence, or s.size().
std::size_t first_invalid(std::string_view s);

inline bool is_valid(std::string_view s) { return first_invalid(s) == s.size(); }

}  // namespace agc::utf8
