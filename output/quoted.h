// Cell texts shown to a person: quoted, on one line, every byte visible.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace agc {

// `text` in double quotes, with \" \\ \n \t and \xNN for other control bytes
// and for bytes that begin no valid UTF-8 sequence; cut after `max_bytes`
// bytes of `text` (at a character's start) with "…" before the closing quote.
std::string quoted(std::string_view text, std::size_t max_bytes = std::string_view::npos);

}  // namespace agc
