// The scanner's character helpers (xlsx/xml_chars.h): UTF-8 sequences of
// allowed characters, references, and the byte classes, each a table of the
// cases XML 1.0 tells apart.
#include "xlsx/xml_chars.h"

#include <gtest/gtest.h>

#include <string>

namespace agc::testing {
namespace {

using namespace xlsx::xml::scan;

int utf8_length(const std::string& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  return xml_utf8_length(p, p + bytes.size());
}

TEST(XmlChars, Utf8SequencesOfAllowedCharacters) {
  const struct {
    const char* bytes;
    int length;  // 0: not an allowed character; -1: cut by the end
  } cases[] = {
      {"\xC2\xA0", 2},  // U+00A0, the smallest two-byte one
      {"\xC1\xBF", 0},  // overlong two-byte form
      {"\xC2", -1},     // cut
      {"\xC2"
       "A",
       0},                  // not a continuation byte
      {"\xE0\xA0\x80", 3},  // U+0800, the smallest three-byte one
      {"\xE0\x9F\xBF", 0},  // overlong
      {"\xED\x9F\xBF", 3},  // U+D7FF
      {"\xED\xA0\x80", 0},  // U+D800, a surrogate
      {"\xEF\xBF\xBD", 3},  // U+FFFD
      {"\xEF\xBF\xBE", 0},  // U+FFFE, not a character
      {"\xEF\xBF\xBF", 0},  // U+FFFF
      {"\xE4\xB8", -1},     // cut after two bytes
      {"\xE4"
       "A",
       0},                      // cut, but already wrong
      {"\xF0\x90\x80\x80", 4},  // U+10000
      {"\xF0\x8F\xBF\xBF", 0},  // overlong
      {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF
      {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
      {"\xF5\x80\x80\x80", 0},  // never a lead byte
      {"\x80", 0},              // a continuation byte alone
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_length(c.bytes), c.length) << ::testing::PrintToString(c.bytes);
}

TEST(XmlChars, References) {
  const struct {
    const char* text;
    Ref result;
    const char* replacement;  // for kOk
  } cases[] = {
      {"&lt;", Ref::kOk, "<"},
      {"&gt;", Ref::kOk, ">"},
      {"&amp;", Ref::kOk, "&"},
      {"&quot;", Ref::kOk, "\""},
      {"&apos;", Ref::kOk, "'"},
      {"&#65;", Ref::kOk, "A"},
      {"&#x4e2d;", Ref::kOk, "中"},
      {"&#X41;", Ref::kBad, ""},  // the x is lower case only
      {"&#x10FFFF;", Ref::kOk, "\xF4\x8F\xBF\xBF"},
      {"&#x110000;", Ref::kBad, ""},
      {"&#0;", Ref::kBad, ""},      // not an allowed character
      {"&#xD800;", Ref::kBad, ""},  // a surrogate
      {"&#9;", Ref::kOk, "\t"},
      {"&#;", Ref::kBad, ""},
      {"&nbsp;", Ref::kBad, ""},               // no DTD defines it
      {"&#0000000000000065;", Ref::kBad, ""},  // runs on past any reference
      {"&am", Ref::kCut, ""},
  };
  for (const auto& c : cases) {
    const std::string text = c.text;
    char out[4];
    std::size_t n = 0;
    const char* next = nullptr;
    EXPECT_EQ(read_reference(text.data(), text.data() + text.size(), out, n, next), c.result) << c.text;
    if (c.result != Ref::kOk) continue;
    EXPECT_EQ(std::string(out, n), c.replacement) << c.text;
    EXPECT_EQ(next, text.data() + text.size()) << c.text;
  }
}

TEST(XmlChars, ByteClasses) {
  const struct {
    unsigned char byte;
    std::uint8_t text, value;
  } cases[] = {
      {'a', kPlain, kPlain},    {'\t', kPlain, kCr}, {'\n', kPlain, kCr},     {'\r', kCr, kCr},
      {'<', kLess, kLess},      {'&', kAmp, kAmp},   {']', kBracket, kPlain}, {'"', kPlain, kBracket},
      {'\'', kPlain, kBracket}, {0x01, kBad, kBad},  {0x7F, kPlain, kPlain},  {0x80, kHigh, kHigh},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kTextClasses[c.byte], c.text) << int(c.byte);
    EXPECT_EQ(kValueClasses[c.byte], c.value) << int(c.byte);
  }
}

}  // namespace
}  // namespace agc::testing
