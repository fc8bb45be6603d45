// Cell rules: each table row is a cell text in and the value (and, for maps,
// the reported lines) out.
#include "converter/cell_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tests/oracle.h"

namespace agc::cells {
namespace {

constexpr std::int64_t kMax32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kMin32 = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();

constexpr Verdict kOk = Verdict::kValid;
constexpr Verdict kBad = Verdict::kInvalid;
constexpr Verdict kOut = Verdict::kOutOfRange;

const char* verdict_name(Verdict v) { return v == kOk ? "valid" : v == kBad ? "invalid" : "out of range"; }

struct IntCase {
  std::string text;
  int width;
  std::int64_t value;
  Verdict verdict;
};

TEST(IntegerReading, ValueAndVerdictAtBothWidths) {
  const std::vector<IntCase> cases = {
      // Signs, zeros and what makes a text invalid.
      {"+5", 32, 5, kOk},
      {"-0", 32, 0, kOk},
      {"007", 32, 7, kOk},
      {"0000000000000000000000000007", 32, 7, kOk},
      {"1_000", 32, 0, kBad},
      {"1.5", 32, 0, kBad},
      {"1e3", 32, 0, kBad},
      {"0x10", 32, 0, kBad},
      {" 7", 32, 0, kBad},
      {"7 ", 32, 0, kBad},
      {"+", 32, 0, kBad},
      {"-", 32, 0, kBad},
      {"", 32, 0, kBad},
      {"+-5", 32, 0, kBad},
      {"--5", 32, 0, kBad},
      {"\xEF\xBC\x95", 32, 0, kBad},   // full-width 5
      {"\xD9\xA3", 32, 0, kBad},       // Arabic-Indic 3
      {"1\xE3\x80\x80", 32, 0, kBad},  // trailing ideographic space
      // The 32-bit bounds.
      {"2147483647", 32, kMax32, kOk},
      {"+2147483648", 32, kMax32, kOut},
      {"2147483648", 32, kMax32, kOut},
      {"-2147483648", 32, kMin32, kOk},
      {"-2147483649", 32, kMin32, kOut},
      {"4294967295", 32, kMax32, kOut},
      {"-4294967295", 32, kMin32, kOut},
      {"99999999999", 32, kMax32, kOut},
      // The early stop: once the magnitude passes 2^32 - 1 nothing after it
      // is looked at; a bad character reached before that makes the text invalid.
      {"99999999999x", 32, kMax32, kOut},
      {"-99999999999x", 32, kMin32, kOut},
      {"4294967296x", 32, kMax32, kOut},
      {"4294967295x", 32, 0, kBad},
      {"2147483648x", 32, 0, kBad},
      // The 64-bit bounds.
      {"5000000000", 64, 5000000000, kOk},
      {"9223372036854775807", 64, kMax64, kOk},
      {"9223372036854775808", 64, kMax64, kOut},
      {"-9223372036854775808", 64, kMin64, kOk},
      {"-9223372036854775809", 64, kMin64, kOut},
      {"18446744073709551615", 64, kMax64, kOut},
      {"99999999999999999999", 64, kMax64, kOut},
      {"18446744073709551616x", 64, kMax64, kOut},
      {"-18446744073709551616x", 64, kMin64, kOut},
      {"18446744073709551615x", 64, 0, kBad},
      {"1E+16", 64, 0, kBad},
  };
  for (const IntCase& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\" at " + std::to_string(c.width) + " bits");
    IntReading r = read_integer(c.text, c.width);
    EXPECT_EQ(r.value, c.value);
    EXPECT_EQ(verdict_name(r.verdict), std::string(verdict_name(c.verdict)));
    if (c.width == 32)
      EXPECT_EQ(to_int32(c.text), c.value);
    else
      EXPECT_EQ(to_int64(c.text), c.value);
  }
}

// Every character with the White_Space property, and some that only look blank.
const std::vector<std::string> kWhiteSpace = {
    "\t",           "\n",           "\v",           "\f",           "\r", " ",
    "\xC2\x85",                                                      // U+0085
    "\xC2\xA0",                                                      // U+00A0
    "\xE1\x9A\x80",                                                  // U+1680
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",  // U+2000..U+2003
    "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",  // U+2004..U+2007
    "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",                  // U+2008..U+200A
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",                  // U+2028, U+2029, U+202F
    "\xE2\x81\x9F",                                                  // U+205F
    "\xE3\x80\x80",                                                  // U+3000
};
const std::vector<std::string> kNotWhiteSpace = {
    "\xE2\x80\x8B",  // U+200B zero width space
    "\xEF\xBB\xBF",  // U+FEFF byte order mark
    "\xE1\xA0\x8E",  // U+180E Mongolian vowel separator
    "\xE2\x81\xA0",  // U+2060 word joiner
    "\xE3\x80\x81",  // U+3001 ideographic comma
    "\xC2\xA1",      // U+00A1, one above U+00A0
    "\xA0",          // a stray continuation byte, not U+00A0
    "\xE2\x80",      // a cut-off sequence
};

TEST(WhiteSpaceTrimming, RemovesEveryWhiteSpaceCharacterAtBothEndsOnly) {
  for (const std::string& ws : kWhiteSpace) {
    SCOPED_TRACE(::testing::PrintToString(ws));
    EXPECT_EQ(trim_white_space(ws + ws + "7" + ws + "8" + ws), "7" + ws + "8");
    EXPECT_EQ(trim_white_space(ws + ws), "");
    std::vector<std::int32_t> list;
    to_int32_list(ws + "7" + ws + "|" + ws + "-8", list);
    EXPECT_EQ(list, (std::vector<std::int32_t>{7, -8}));
  }
  for (const std::string& other : kNotWhiteSpace) {
    SCOPED_TRACE(::testing::PrintToString(other));
    EXPECT_EQ(trim_white_space(other + "7" + other), other + "7" + other);
    std::vector<std::int32_t> list;
    to_int32_list(other + "7", list);
    EXPECT_EQ(list, std::vector<std::int32_t>{0});
  }
}

template <typename T>
struct ListCase {
  std::string text;
  std::vector<T> expected;
};

TEST(ListRules, Int32ListsCutAtBarsTrimmedAndReadAt32Bits) {
  const std::vector<ListCase<std::int32_t>> cases = {
      {"", {}},
      {"5", {5}},
      {"1||2", {1, 0, 2}},
      {"|", {0, 0}},
      {" 7 | 8 ", {7, 8}},
      {"1|x|3", {1, 0, 3}},
      {"1,2", {0}},
      {"   ", {0}},  // the emptiness test comes before the trimming
      {"1 2", {0}},  // inner blanks are kept, and make the piece invalid
      {"\xE3\x80\x80"
       "12\xE3\x80\x80|\xC2\xA0"
       "3",
       {12, 3}},
      {"+5|-0|007", {5, 0, 7}},
      {"2147483648|-2147483649|99999999999x|4294967295x", {2147483647, -2147483648, 2147483647, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    std::vector<std::int32_t> out = {99, 98};  // replaced, not appended to
    to_int32_list(c.text, out);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(ListRules, Int64ListsReadAt64Bits) {
  const std::vector<ListCase<std::int64_t>> cases = {
      {"", {}},
      {"5000000000| 9223372036854775808 |-9223372036854775809", {5000000000, kMax64, kMin64}},
      {"\xE2\x80\xA8 1 \xE2\x80\xA9|", {1, 0}},
      {"2147483648", {2147483648}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    std::vector<std::int64_t> out = {99};
    to_int64_list(c.text, out);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(ListRules, StringListsKeepPiecesAsTheyAre) {
  const std::vector<ListCase<std::string>> cases = {
      {"", {}},
      {"x", {"x"}},
      {"a|", {"a", ""}},
      {" a | b ", {" a ", " b "}},
      {"|", {"", ""}},
      {"a||b", {"a", "", "b"}},
      {"\xE3\x80\x80"
       "a",
       {"\xE3\x80\x80"
        "a"}},
      {"a\nb|c", {"a\nb", "c"}},
      {"金币|钻石|经验", {"金币", "钻石", "经验"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    std::vector<std::string_view> out = {"stale"};
    to_string_list(c.text, out);
    EXPECT_EQ(std::vector<std::string>(out.begin(), out.end()), c.expected);
  }
}

// The line reported for a bad key or value.
std::string bad(const std::string& part) { return "无法转换为int64: " + part; }

struct MapCase {
  std::string text;
  std::vector<std::pair<std::int64_t, std::int64_t>> entries;  // sorted by key
  std::vector<std::string> lines;
};

TEST(MapRule, EntriesAndReportedLines) {
  const std::vector<MapCase> cases = {
      {"", {}, {}},
      {"1,100;2,200", {{1, 100}, {2, 200}}, {}},
      {"2,1;1,2", {{1, 2}, {2, 1}}, {}},
      {"1,100;1,300", {{1, 300}}, {}},
      {"1,100;1,x", {{1, 100}}, {bad("x")}},  // a left-out pair replaces nothing
      {"1,2,3", {{1, 2}}, {}},
      {"+1,-2", {{1, -2}}, {}},
      {"-9223372036854775808,9223372036854775807", {{kMin64, kMax64}}, {}},
      {"1,100;", {{1, 100}}, {bad("")}},
      {";", {}, {bad(""), bad("")}},
      {",5", {}, {bad("")}},
      {"1, 100", {}, {bad(" 100")}},
      {" 1,2", {}, {bad(" 1")}},
      {"1,2 ", {}, {bad("2 ")}},
      {"x,5", {}, {bad("x")}},
      {"abc", {}, {bad("abc")}},
      {"9223372036854775808,1", {}, {bad("9223372036854775808")}},
      {"1,-9223372036854775809", {}, {bad("-9223372036854775809")}},
      {"1,x;2,3", {{2, 3}}, {bad("x")}},
      // A valid key without "," is a pair with an empty value: reported and
      // left out, and the rest of the cell still counts.
      {"5", {}, {bad("")}},
      {"1,100;5", {{1, 100}}, {bad("")}},
      {"1,100;5;2,200", {{1, 100}, {2, 200}}, {bad("")}},
      {"1;2", {}, {bad(""), bad("")}},
      {"1,2;3,4,5;6", {{1, 2}, {3, 4}}, {bad("")}},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    HeldLines console;
    oracle::PrintBadNumbers report(console);
    std::vector<std::pair<std::int64_t, std::int64_t>> out = {{7, 7}};  // replaced
    to_int64_map(c.text, out, report);
    EXPECT_EQ(out, c.entries);
    EXPECT_EQ(console.lines, c.lines);
  }
}

}  // namespace
}  // namespace agc::cells
