// The characters of XML as the scanner of xml_scan.h reads them, byte by
// byte: what each byte of character data, of an attribute value and of a
// name needs; UTF-8 sequences of allowed characters; the references of a
// document without a DTD.
//
// Format notes (XML 1.0 fifth edition): allowed characters are TAB, LF, CR,
// U+0020 to U+D7FF, U+E000 to U+FFFD and U+10000 to U+10FFFF (2.2); the
// predefined entities are lt, gt, amp, quot and apos (4.6); a character
// reference names an allowed character in decimal or hexadecimal (4.1).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace xlsx::xml::scan {

// What a byte of character data needs.
enum TextClass : std::uint8_t {
  kPlain = 0,  // TAB, LF and printable ASCII but for the four below
  kLess,       // "<": markup begins
  kAmp,        // "&": a reference
  kCr,         // CR: line ends are normalised
  kBracket,    // "]": may begin "]]>"
  kHigh,       // 0x80 to 0xFF: a UTF-8 sequence
  kBad,        // other control characters: not allowed in XML
};

constexpr std::array<std::uint8_t, 256> make_text_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kBad;
  t['\t'] = t['\n'] = kPlain;
  t['\r'] = kCr;
  t['<'] = kLess;
  t['&'] = kAmp;
  t[']'] = kBracket;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kHigh;
  return t;
}
inline constexpr auto kTextClasses = make_text_classes();

// What a byte of an attribute value needs. Both quotes are marked (kBracket):
// one of them ends the value. TAB, LF and CR (kCr) become blanks.
constexpr std::array<std::uint8_t, 256> make_value_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kBad;
  t['\t'] = t['\n'] = t['\r'] = kCr;
  t['<'] = kLess;
  t['&'] = kAmp;
  t['"'] = t['\''] = kBracket;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kHigh;
  return t;
}
inline constexpr auto kValueClasses = make_value_classes();

// Name characters, ASCII only (a name with other characters is declined).
enum NameClass : std::uint8_t { kNotName = 0, kNameStart = 1, kNameChar = 2, kColon = 3 };

constexpr std::array<std::uint8_t, 256> make_name_classes() {
  std::array<std::uint8_t, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kNameStart;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kNameStart;
  t['_'] = kNameStart;
  for (int c = '0'; c <= '9'; ++c) t[c] = kNameChar;
  t['.'] = t['-'] = kNameChar;
  t[':'] = kColon;
  return t;
}
inline constexpr auto kNameClasses = make_name_classes();

// A line end, as CR LF and CR become.
inline constexpr char kLf[] = "\n";

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Equality of two names, most of them a letter or two long, without a call.
inline bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Length of the UTF-8 sequence of an allowed XML character at `p` (its first
// byte at least 0x80), 0 when it is not one, -1 when it is cut by `end`.
inline int xml_utf8_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  auto cont = [&](int i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
  auto cut = [&](int n) { return end - p < n; };
  if (c >= 0xC2 && c <= 0xDF) {
    if (cut(2)) return -1;
    return cont(1) ? 2 : 0;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (cut(3)) return p + 1 < end && (p[1] & 0xC0) != 0x80 ? 0 : -1;
    if (!cont(1) || !cont(2)) return 0;
    if (c == 0xE0 && p[1] < 0xA0) return 0;                                     // overlong
    if (c == 0xED && p[1] > 0x9F) return 0;                                     // surrogate
    if (c == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF)) return 0;  // U+FFFE, U+FFFF
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (cut(4)) return p + 1 < end && (p[1] & 0xC0) != 0x80 ? 0 : -1;
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (c == 0xF0 && p[1] < 0x90) return 0;  // overlong
    if (c == 0xF4 && p[1] > 0x8F) return 0;  // past U+10FFFF
    return 4;
  }
  return 0;
}

inline bool allowed_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

inline std::size_t put_utf8(std::uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

enum class Ref { kOk, kCut, kBad };

// Reads the reference at `p` ("&" ...) up to `end`: its replacement text goes
// to `out` (at most 4 bytes) and `next` past its ";". Only the five
// predefined entities and character references: there is no DTD to define
// others.
inline Ref read_reference(const char* p, const char* end, char* out, std::size_t& out_size, const char*& next) {
  // The longest accepted reference, "&#x10FFFF;" or with leading zeros, is
  // short; one that runs on is declined.
  constexpr std::size_t kMaxRef = 16;
  const char* limit = end - p > static_cast<std::ptrdiff_t>(kMaxRef) ? p + kMaxRef : end;
  const char* semi = static_cast<const char*>(std::memchr(p + 1, ';', static_cast<std::size_t>(limit - p - 1)));
  if (!semi) return limit == end ? Ref::kCut : Ref::kBad;
  std::string_view body(p + 1, static_cast<std::size_t>(semi - p - 1));
  next = semi + 1;
  out_size = 1;
  if (body == "lt")
    out[0] = '<';
  else if (body == "gt")
    out[0] = '>';
  else if (body == "amp")
    out[0] = '&';
  else if (body == "quot")
    out[0] = '"';
  else if (body == "apos")
    out[0] = '\'';
  else if (body.size() >= 2 && body[0] == '#') {
    std::uint32_t value = 0;
    const bool hex = body[1] == 'x';
    std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return Ref::kBad;
    for (char c : digits) {
      unsigned d;
      if (c >= '0' && c <= '9')
        d = static_cast<unsigned>(c - '0');
      else if (hex && c >= 'a' && c <= 'f')
        d = static_cast<unsigned>(c - 'a' + 10);
      else if (hex && c >= 'A' && c <= 'F')
        d = static_cast<unsigned>(c - 'A' + 10);
      else
        return Ref::kBad;
      value = value * (hex ? 16 : 10) + d;
      if (value > 0x10FFFF) return Ref::kBad;
    }
    if (!allowed_char(value)) return Ref::kBad;
    out_size = put_utf8(value, out);
  } else {
    return Ref::kBad;
  }
  return Ref::kOk;
}

}  // namespace xlsx::xml::scan
