/*
 * Walks a text character by character, copying valid multi-byte sequences whole and stepping over
 * all other bytes singly.
 */
#include "output/quoted.h"

#include "output/utf8.h"

namespace agc {

std::string quoted(std::string_view text, std::size_t max_bytes) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    // Tested only between characters, so one that begins before the limit is kept whole: with
    // max_bytes 4, two three-byte characters both go out, without an ellipsis.
    if (i >= max_bytes) {
      out += "…";
      break;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t n = utf8::sequence_length(text.substr(i));
      if (n != 0) {
        out.append(text.substr(i, n));
        i += n;
        continue;
      }
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (c == '"' || c == '\\')
      out += {'\\', static_cast<char>(c)};
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c < 0x20 || c == 0x7F || c >= 0x80)
      out += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
    else
      out += static_cast<char>(c);
    ++i;
  }
  return out + "\"";
}

}  // namespace agc
