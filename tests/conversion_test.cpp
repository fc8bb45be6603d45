// Table conversion end to end: a workbook built from hand-written XML goes
// through convert_table with a recording console and an in-memory file
// writer, and the bytes of both outputs and every console line are compared.
// Also the catalogue's column layout, the JSON string escapes, the record
// encoder's UTF-8 check and the disk writer.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/fault.h"
#include "common/threads.h"
#include "converter/catalogue.h"
#include "converter/row_pipe.h"
#include "converter/schemas.h"
#include "converter/table_conversion.h"
#include "output/file_write.h"
#include "output/json_writer.h"
#include "pbdata.pb.h"
#include "platform/platform.h"
#include "tests/fixture.h"
#include "tests/memory_files.h"
#include "tests/oracle.h"
#include "xlsx/workbook.h"

namespace agc::testing {
namespace {

namespace fs = std::filesystem;
using google::protobuf::FieldDescriptor;

// ---------------------------------------------------------------------------
// Fakes and helpers

std::string column_letters(std::size_t index) {
  std::string name;
  for (std::size_t n = index + 1; n > 0; n = (n - 1) / 26)
    name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

std::string xml_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

bool plain_integer(const std::string& text) {
  std::size_t i = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
  return i < text.size() && text.find_first_not_of("0123456789", i) == std::string::npos;
}

// One stored row numbered `r`, its cells from column A on. An empty text
// stores no cell; plain integers are stored as numbers, everything else as
// an inline string (kept as stored, untrimmed).
std::string row(int r, const std::vector<std::string>& texts, const std::string& attributes = "") {
  std::string xml = "<row r=\"" + std::to_string(r) + "\"" + attributes + ">";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i].empty()) continue;
    std::string ref = column_letters(i) + std::to_string(r);
    if (plain_integer(texts[i]))
      xml += "<c r=\"" + ref + "\"><v>" + texts[i] + "</v></c>";
    else
      xml += "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + xml_escape(texts[i]) +
             "</t></is></c>";
  }
  return xml + "</row>";
}

// Two header rows of texts, as a designer writes them.
const std::string kHeader = row(1, {"编号", "类型", "名称"}) + row(2, {"Id", "Type", "Name"});

// A row whose only cell is the one at `column` (A = 0), after blank cells.
std::vector<std::string> cell_at(std::size_t column, const std::string& text, const std::string& id = "1") {
  std::vector<std::string> cells(column + 1);
  cells[0] = id;
  cells[column] = text;
  return cells;
}

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    i += 2;
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char b : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

// A list record of the given row encodings (each shorter than 128 bytes).
std::string list_of(const std::vector<std::string>& rows) {
  std::string out;
  for (const std::string& r : rows) {
    out += '\x0A';
    out += static_cast<char>(r.size());
    out += r;
  }
  return out;
}

// The JSON document of a list whose rows render as `rows` (each at depth 2).
std::string document_of(const std::vector<std::string>& rows) {
  std::string out = "{\n\t\"Arr\": [\n";
  for (std::size_t i = 0; i < rows.size(); ++i) out += rows[i] + (i + 1 < rows.size() ? ",\n" : "\n");
  return out + "\t]\n}";
}

struct Result {
  Ending ending;
  std::vector<std::string> lines;
  std::map<std::string, std::string> files;
  std::string fi, fo, json;  // paths
  bool has(const std::string& path) const { return files.count(path) != 0; }
};

class Conversion : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { register_schemas(); }

  // Converts `package` as the workbook of `record`.
  Result convert(std::string_view record, const Package& package) {
    std::string fi = (dir_ / (std::string(record) + ".xlsx")).string();
    package.write(fi);
    return convert_path(record, fi);
  }
  Result convert(std::string_view record, const std::string& rows, const std::string& before_data = "") {
    return convert(record, Package::with_sheet(rows, before_data));
  }
  Result convert_path(std::string_view record, const std::string& fi) {
    const CatalogueEntry* entry = find_entry(record);
    EXPECT_NE(entry, nullptr) << record;
    Result r;
    r.fi = fi;
    r.fo = "../data/" + std::string(record) + ".dat";
    r.json = "../data/" + std::string(record) + ".json";
    console_.lines.clear();
    files_.files.clear();
    r.ending = convert_and_print(*entry, fi, r.fo, files_, console_);
    r.lines = console_.lines;
    r.files = files_.files;
    return r;
  }

  TempDir dir_;
  HeldLines console_;
  MemoryFiles files_;
};

// Decodes a record file into a one-line text per row, " | " between rows.
template <typename List>
std::string rows_of(const std::string& bytes) {
  List list;
  EXPECT_TRUE(list.ParseFromString(bytes));
  std::string out;
  for (int i = 0; i < list.arr_size(); ++i) out += (i ? " | " : "") + list.arr(i).ShortDebugString();
  return out;
}

// ---------------------------------------------------------------------------
// Golden bytes

// DB_ActSign: a row with Id 1, Type 2, Name 0, Item_Id 5, Grade -1, then a
// row whose cells are all empty.
const unsigned char kActSignRecordFile[] = {
    0x0A, 0x11,  // Arr (field 1, length-delimited), 17 bytes follow
    0x08, 0x01,  // Id (field 1) = 1
    0x10, 0x02,  // Type (field 2) = 2
                 // Name (field 3) = 0: left out
    0x20, 0x05,  // Item_Id (field 4) = 5
    0x28, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,  // Grade (field 5) = -1, ten-byte varint
    0x0A, 0x00,                                                        // Arr: the second row, empty
};

const char kActSignRendering[] =
    "{\n"
    "\t\"Arr\": [\n"
    "\t\t{\n"
    "\t\t\t\"Id\": 1,\n"
    "\t\t\t\"Type\": 2,\n"
    "\t\t\t\"Item_Id\": 5,\n"
    "\t\t\t\"Grade\": -1\n"
    "\t\t},\n"
    "\t\t{}\n"
    "\t]\n"
    "}";

TEST_F(Conversion, ActSignWorkedExample) {
  Result r = convert("DB_ActSign", kHeader + row(3, {"1", "2", "0", "5", "-1"}) + row(4, {}, " spans=\"1:5\""));
  EXPECT_EQ(r.ending, Ending::kConverted);
  EXPECT_TRUE(r.lines.empty());
  ASSERT_TRUE(r.has(r.fo));
  EXPECT_EQ(to_hex(r.files[r.fo]),
            to_hex({reinterpret_cast<const char*>(kActSignRecordFile), sizeof kActSignRecordFile}));
  EXPECT_EQ(r.files[r.json], kActSignRendering);
}

struct GoldenRow {
  const char* record;
  std::vector<std::string> cells;
  const char* row_bytes;  // the row's encoding, in hex
  const char* rendering;  // the row object within Arr
};
void PrintTo(const GoldenRow& g, std::ostream* os) { *os << g.record << " " << g.row_bytes; }

class GoldenRows : public Conversion, public ::testing::WithParamInterface<GoldenRow> {};

TEST_P(GoldenRows, EncodeAndRender) {
  const GoldenRow& g = GetParam();
  Result r = convert(g.record, kHeader + row(3, g.cells));
  EXPECT_EQ(r.ending, Ending::kConverted);
  EXPECT_TRUE(r.lines.empty());
  EXPECT_EQ(to_hex(r.files[r.fo]), to_hex(list_of({from_hex(g.row_bytes)})));
  EXPECT_EQ(r.files[r.json], document_of({g.rendering}));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, GoldenRows,
    ::testing::Values(
        // Empty text left out; the list is one packed item of 4 bytes.
        GoldenRow{
            "DB_AnimalColor",
            {"3", "", "1|2|300"},
            "08 03 1A 04 01 02 AC 02",
            "\t\t{\n\t\t\t\"Id\": 3,\n\t\t\t\"ColorChance\": [\n\t\t\t\t1,\n\t\t\t\t2,\n\t\t\t\t300\n\t\t\t]\n\t\t}"},
        // A single element 0 is still written.
        GoldenRow{"DB_AnimalColor",
                  {"3", "", "0"},
                  "08 03 1A 01 00",
                  "\t\t{\n\t\t\t\"Id\": 3,\n\t\t\t\"ColorChance\": [\n\t\t\t\t0\n\t\t\t]\n\t\t}"},
        // A negative element takes ten bytes.
        GoldenRow{"DB_AnimalColor",
                  {"3", "", "-1"},
                  "08 03 1A 0A FF FF FF FF FF FF FF FF FF 01",
                  "\t\t{\n\t\t\t\"Id\": 3,\n\t\t\t\"ColorChance\": [\n\t\t\t\t-1\n\t\t\t]\n\t\t}"},
        // A map entry keeps its value 0, key and value both written.
        GoldenRow{"DB_GiftBox",
                  {"3", "0", "7,0"},
                  "08 03 1A 04 08 07 10 00",
                  "\t\t{\n\t\t\t\"Id\": 3,\n\t\t\t\"ItemID\": {\n\t\t\t\t\"7\": 0\n\t\t\t}\n\t\t}"},
        // Field 19 has a two-byte key; an empty element is its key and 00.
        GoldenRow{"DB_VIP", cell_at(18, "a|"), "08 01 9A 01 01 61 9A 01 00",
                  "\t\t{\n\t\t\t\"Id\": 1,\n\t\t\t\"ParamName\": [\n\t\t\t\t\"a\",\n\t\t\t\t\"\"\n\t\t\t]\n\t\t}"},
        // 2^53 + 1 as a bare number, without loss.
        GoldenRow{"DB_RankLevel",
                  {"1", "", "", "", "9007199254740993"},
                  "08 01 28 81 80 80 80 80 80 80 10",
                  "\t\t{\n\t\t\t\"Id\": 1,\n\t\t\t\"Score\": 9007199254740993\n\t\t}"}));

TEST_F(Conversion, MapMembersSortedByKeyText) {
  // The worked example: keys 7, 10, -2 render as "-2", "10", "7".
  Result r = convert("DB_GiftBox", kHeader + row(3, {"3", "0", "7,0;10,5;-2,1"}));
  EXPECT_EQ(r.files[r.json], document_of({"\t\t{\n\t\t\t\"Id\": 3,\n\t\t\t\"ItemID\": {\n\t\t\t\t\"-2\": 1,\n"
                                          "\t\t\t\t\"10\": 5,\n\t\t\t\t\"7\": 0\n\t\t\t}\n\t\t}"}));

  r = convert("DB_GiftBox", kHeader + row(3, {"", "", "7,1;10,2;0,3;-2,4;-10,5;-1,6"}));
  EXPECT_EQ(r.files[r.json], document_of({"\t\t{\n\t\t\t\"ItemID\": {\n\t\t\t\t\"-1\": 6,\n\t\t\t\t\"-10\": 5,\n"
                                          "\t\t\t\t\"-2\": 4,\n\t\t\t\t\"0\": 3,\n\t\t\t\t\"10\": 2,\n"
                                          "\t\t\t\t\"7\": 1\n\t\t\t}\n\t\t}"}));
  // The record file is the same from run to run and decodes to the same map.
  Result again = convert("DB_GiftBox", kHeader + row(3, {"", "", "7,1;10,2;0,3;-2,4;-10,5;-1,6"}));
  EXPECT_EQ(again.files[again.fo], r.files[r.fo]);
  server::DB_GiftBoxArray list;
  ASSERT_TRUE(list.ParseFromString(r.files[r.fo]));
  ASSERT_EQ(list.arr_size(), 1);
  std::map<std::int64_t, std::int64_t> items(list.arr(0).itemid().begin(), list.arr(0).itemid().end());
  EXPECT_EQ(items, (std::map<std::int64_t, std::int64_t>{{7, 1}, {10, 2}, {0, 3}, {-2, 4}, {-10, 5}, {-1, 6}}));
}

// ---------------------------------------------------------------------------
// JSON strings

TEST(JsonString, Escapes) {
  struct Case {
    std::string text, written;
  };
  const Case cases[] = {
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x01", R"("\u0001")"},
      {"\x08", R"("\u0008")"},
      {"\x0c", R"("\u000c")"},
      {"\x1b", R"("\u001b")"},
      {"\x1f", R"("\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"a/b", R"("a/b")"},
      {"<b>&", R"("\u003cb\u003e\u0026")"},
      {"\u2028|\u2029", R"("\u2028|\u2029")"},
      {"\u2027\u202a", "\"\u2027\u202a\""},  // neighbours of the separators stay
      {"\xff\xfe", R"("\ufffd\ufffd")"},
      {"\xe4\xb8", R"("\ufffd\ufffd")"},  // truncated three-byte sequence
      {"\xe4\xb8x", R"("\ufffd\ufffdx")"},
      {"\xc0\x80", R"("\ufffd\ufffd")"},                      // overlong NUL
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},            // encoded surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"a\x80"
       "b",
       R"("a\ufffdb")"},
      {"中文 名称", "\"中文 名称\""},
      {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},  // U+FFFD itself
      {"\xf0\x9f\x8e\xae", "\"\xf0\x9f\x8e\xae\""},
      {"", R"("")"},
  };
  for (const Case& c : cases) {
    std::string out;
    json::append_string(c.text, out);
    EXPECT_EQ(out, c.written) << to_hex(c.text);
  }
}

// ---------------------------------------------------------------------------
// Column layout: one row per catalogue entry, in run order.
// Types: i int32, I int64, s string, r repeated int32, R repeated int64,
// S repeated string, m map<int64, int64>. Columns are given for the tables
// that leave columns out; every other table reads field n from column n - 1.

struct Layout {
  const char* record;
  const char* types;
  const char* columns;  // nullptr: A, B, C, ... without gaps
};

constexpr Layout kLayouts[] = {
    {"DB_ActSign", "iiiii", nullptr},
    {"DB_Activity1", "iiisiiiiiii", nullptr},
    {"DB_AnimalColor", "isr", nullptr},
    {"DB_ArtilleryRate", "iiis", nullptr},
    {"DB_ArtillerySkin", "isiiiiisssssriiiiiis", nullptr},
    {"DB_BlackWhite", "irr", "A C D"},
    {"DB_CardsJD", "isiissiissiissiis", nullptr},
    {"DB_CardsYuLe", "isiissiissiissiis", nullptr},
    {"DB_ChessBilledRules", "iiiiiii", nullptr},
    {"DB_ChessMatchRules", "iiiiirr", nullptr},
    {"DB_ChessRank", "iis", nullptr},
    {"DB_ClientVer", "isss", nullptr},
    {"DB_CrashSearch", "iii", nullptr},
    {"DB_Createroom", "iiirr", nullptr},
    {"DB_Fish", "issrsiiiiiiiirsiiiiisiisirissssiiis", nullptr},
    {"DB_FishOut", "iisirrriii", nullptr},
    {"DB_FishPath", "iii", nullptr},
    {"DB_FishRoom", "iissssssiiss", nullptr},
    {"DB_FishSkill", "isiirriiiiisssiiiii", nullptr},
    {"DB_Quillon_Odds", "isiii", nullptr},
    {"DB_Quillon_TurnRate", "iiir", nullptr},
    {"DB_Quillon_Weight", "isr", nullptr},
    {"DB_Quillon_WeightCondition", "iirri", nullptr},
    {"DB_GamMatchLV", "irsiiiiiiiiii", nullptr},
    {"DB_GameCoinPool", "iIIIIiiiii", "A D E F G H I J K L"},
    {"DB_GameFree", "issiiiiiiiisiiiiiIIiIiisiriiRRRrrRRiiiisisriiiiiiiisriiriiiiiiIsiIIiiii", nullptr},
    {"DB_GameItem", "isrrirriiiiissIs", nullptr},
    {"DB_GameMatchLevel", "iiiirrrr", nullptr},
    {"DB_GameRule", "isiirss", nullptr},
    {"DB_GameSubsidy", "iiii", nullptr},
    {"DB_Game_Drop", "iiiiiir", nullptr},
    {"DB_Game_Introduction", "iisssi", nullptr},
    {"DB_Game_Pet", "iisiiiiiii", nullptr},
    {"DB_Game_Role", "iisiiiiiii", nullptr},
    {"DB_GiftBox", "iim", nullptr},
    {"DB_TembrinElementRate", "isir", nullptr},
    {"DB_Varsk_Odds", "isiii", nullptr},
    {"DB_Varsk_TurnRate", "iiir", nullptr},
    {"DB_Varsk_Weight", "isr", nullptr},
    {"DB_Varsk_WeightCondition", "iirri", nullptr},
    {"DB_MatchRank", "ir", nullptr},
    {"DB_Name", "is", nullptr},
    {"DB_NameBoy", "is", nullptr},
    {"DB_NameGirl", "is", nullptr},
    {"DB_NewPlayer", "iiIiIiiIIi", "A C D E F G H I J K"},
    {"DB_PhoneLottery", "iiiiiiiiiiii", nullptr},
    {"DB_PlayerExp", "ii", nullptr},
    {"DB_PlayerInfo", "sisii", nullptr},
    {"DB_PlayerType", "isiiiiiiiiiiirrrir", nullptr},
    {"DB_PotOdd", "issr", nullptr},
    {"DB_RankCycle", "iss", nullptr},
    {"DB_RankLevel", "iiisI", nullptr},
    {"DB_RankReward", "iiiiiiiii", nullptr},
    {"DB_Sensitive_Words", "is", nullptr},
    {"DB_SlotRateWeight", "iiirrrrrrrrrrrrr", nullptr},
    {"DB_SystemChance", "isiii", nullptr},
    {"DB_Task", "iiiIImir", "A D E F G H I J"},
    {"DB_ThirdPlatformGameMapping", "iisssii", nullptr},
    {"DB_Tips", "irs", nullptr},
    {"DB_VIP", "isiirririiimiiirrmS", nullptr},
};

char type_letter(const FieldDescriptor& f) {
  if (f.is_map()) return 'm';
  switch (f.cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return f.is_repeated() ? 'r' : 'i';
    case FieldDescriptor::CPPTYPE_INT64:
      return f.is_repeated() ? 'R' : 'I';
    case FieldDescriptor::CPPTYPE_STRING:
      return f.is_repeated() ? 'S' : 's';
    default:
      return '?';
  }
}

TEST(Catalogue, LayoutOfEveryTable) {
  register_schemas();
  auto entries = catalogue();
  ASSERT_EQ(entries.size(), std::size(kLayouts));
  for (std::size_t t = 0; t < entries.size(); ++t) {
    const Layout& want = kLayouts[t];
    const CatalogueEntry& entry = entries[t];
    SCOPED_TRACE(want.record);
    EXPECT_EQ(entry.record, want.record);
    EXPECT_EQ(find_entry(want.record), &entry);
    const auto* row_type = find_record(want.record);
    const auto* list_type = find_record(std::string(want.record) + "Array");
    ASSERT_NE(row_type, nullptr);
    ASSERT_NE(list_type, nullptr);
    ASSERT_EQ(list_type->field_count(), 1);
    EXPECT_EQ(list_type->field(0)->name(), "Arr");
    EXPECT_EQ(list_type->field(0)->number(), 1);
    EXPECT_EQ(list_type->field(0)->message_type(), row_type);

    std::string types, columns;
    for (int i = 0; i < row_type->field_count(); ++i) {
      const FieldDescriptor& f = *row_type->field(i);
      EXPECT_EQ(f.number(), i + 1) << f.name();
      types += type_letter(f);
      if (i) columns += ' ';
      columns += column_letters(entry.column_of(static_cast<std::uint32_t>(i)));
    }
    EXPECT_EQ(types, want.types);
    std::string plain;
    for (std::size_t i = 0; i < types.size(); ++i) plain += (i ? " " : "") + column_letters(i);
    EXPECT_EQ(columns, want.columns ? want.columns : plain);
  }
}

TEST(Catalogue, SelectedFields) {
  register_schemas();
  struct Case {
    const char* record;
    int number;
    const char* name;
    char type;
  };
  const Case cases[] = {
      {"DB_GameFree", 18, "LimitCoin", 'I'},
      {"DB_GameFree", 19, "MaxCoinLimit", 'I'},
      {"DB_GameFree", 21, "LowerThanKick", 'I'},
      {"DB_GameFree", 63, "Fluctuate", 'I'},
      {"DB_GameFree", 66, "MinValue", 'I'},
      {"DB_GameFree", 67, "MaxValue", 'I'},
      {"DB_GameFree", 29, "OtherIntParams", 'R'},
      {"DB_GameFree", 30, "ChessScoreParams", 'R'},
      {"DB_GameFree", 31, "RankScoreParams", 'R'},
      {"DB_GameFree", 34, "RobotTakeCoin", 'R'},
      {"DB_GameFree", 35, "RobotLimitCoin", 'R'},
      {"DB_GameFree", 71, "RatioMax", 'i'},
      {"DB_VIP", 12, "Privilege7", 'm'},
      {"DB_VIP", 18, "Award", 'm'},
      {"DB_VIP", 19, "ParamName", 'S'},
      {"DB_PlayerInfo", 1, "City", 's'},
      {"DB_PlayerInfo", 5, "Id", 'i'},
      {"DB_ActSign", 4, "Item_Id", 'i'},
      {"DB_PhoneLottery", 4, "Item_Id", 'i'},
      {"DB_Sensitive_Words", 2, "Sensitive_Words", 's'},
      {"DB_GiftBox", 3, "ItemID", 'm'},
      {"DB_Task", 6, "Award", 'm'},
      {"DB_Activity1", 8, "Typee", 'i'},
  };
  for (const Case& c : cases) {
    const auto* type = find_record(c.record);
    ASSERT_NE(type, nullptr) << c.record;
    const FieldDescriptor* f = type->FindFieldByNumber(c.number);
    ASSERT_NE(f, nullptr) << c.record << " " << c.number;
    EXPECT_EQ(f->name(), c.name) << c.record << " " << c.number;
    EXPECT_EQ(type_letter(*f), c.type) << c.record << " " << c.name;
  }
  for (const char* entry : {"DB_GiftBox", "DB_Task", "DB_VIP"}) {
    const auto* row_type = find_record(entry);
    for (int i = 0; i < row_type->field_count(); ++i) {
      const FieldDescriptor& f = *row_type->field(i);
      if (!f.is_map()) continue;
      EXPECT_EQ(f.message_type()->name(), f.name() + "Entry");
      EXPECT_EQ(f.message_type()->map_key()->type(), FieldDescriptor::TYPE_INT64);
      EXPECT_EQ(f.message_type()->map_value()->type(), FieldDescriptor::TYPE_INT64);
    }
  }
}

TEST(Catalogue, ColumnNames) {
  const std::pair<std::uint32_t, const char*> cases[] = {{0, "A"},   {18, "S"},  {25, "Z"},
                                                         {26, "AA"}, {70, "BS"}, {16383, "XFD"}};
  for (auto [index, name] : cases) EXPECT_EQ(xlsx::column_name(index), name) << index;
}

TEST_F(Conversion, TaskReadsPastTheSkippedColumns) {
  const std::vector<std::string> full = {"1", "junk", "more junk", "2", "3", "4", "5", "1,100;2,200", "6", "3|5"};
  std::vector<std::string> without_b_c = full;
  without_b_c[1] = without_b_c[2] = "";

  Result with_junk = convert("DB_Task", kHeader + row(3, full) + row(4, {"7", "x", "y"}));
  EXPECT_EQ(with_junk.ending, Ending::kConverted);
  EXPECT_TRUE(with_junk.lines.empty());
  EXPECT_EQ(rows_of<server::DB_TaskArray>(with_junk.files[with_junk.fo]),
            "Id: 1 ActivityType: 2 TaskType: 3 TargetTimes: 4 FinishTimes: 5 Award { key: 1 value: 100 } "
            "Award { key: 2 value: 200 } GameType: 6 Position: 3 Position: 5 | Id: 7");

  Result blank = convert("DB_Task", kHeader + row(3, without_b_c) + row(4, {"7", "x", "y"}));
  EXPECT_EQ(to_hex(blank.files[blank.fo]), to_hex(with_junk.files[with_junk.fo]));
  EXPECT_EQ(blank.files[blank.json], with_junk.files[with_junk.json]);
}

TEST_F(Conversion, SkippedColumnsOfTheOtherTables) {
  // Column B (and C) would read as valid values of the next field; they are
  // passed over all the same.
  Result r = convert("DB_BlackWhite", kHeader + row(3, {"1", "9", "2|3", "4"}));
  EXPECT_EQ(rows_of<server::DB_BlackWhiteArray>(r.files[r.fo]), "Id: 1 BlackOdds: 2 BlackOdds: 3 WhiteOdds: 4");
  r = convert("DB_NewPlayer", kHeader + row(3, {"1", "9", "2", "3"}));
  EXPECT_EQ(rows_of<server::DB_NewPlayerArray>(r.files[r.fo]), "Id: 1 Condition1: 2 ConditionValue1: 3");
  r = convert("DB_GameCoinPool", kHeader + row(3, {"1", "8", "9", "5000000000"}));
  EXPECT_EQ(rows_of<server::DB_GameCoinPoolArray>(r.files[r.fo]), "Id: 1 InitValue: 5000000000");
}

// ---------------------------------------------------------------------------
// Data rows

struct RowsCase {
  const char* name;
  std::string before_data;
  std::string rows;
  const char* decoded;  // the DB_ActSign rows of the record file
};
void PrintTo(const RowsCase& c, std::ostream* os) { *os << c.name; }

class DataRows : public Conversion, public ::testing::WithParamInterface<RowsCase> {};

TEST_P(DataRows, ActSign) {
  const RowsCase& c = GetParam();
  Result r = convert("DB_ActSign", c.rows, c.before_data);
  EXPECT_EQ(r.ending, Ending::kConverted);
  EXPECT_TRUE(r.lines.empty());
  ASSERT_TRUE(r.has(r.fo) && r.has(r.json));
  EXPECT_EQ(rows_of<server::DB_ActSignArray>(r.files[r.fo]), c.decoded);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, DataRows,
    ::testing::Values(
        RowsCase{"NumericHeadersAreSkipped", "", row(1, {"9", "9"}) + row(2, {"8", "8"}) + row(3, {"1"}), "Id: 1"},
        RowsCase{"AbsentHeaderRows", "", row(3, {"1"}), "Id: 1"},
        RowsCase{"SpansWithoutCellsGiveAZeroRow", "",
                 kHeader + row(3, {"1"}) + row(4, {}, " spans=\"1:5\"") + row(5, {"3"}), "Id: 1 |  | Id: 3"},
        RowsCase{"EmptyStoredCellsGiveAZeroRow", "",
                 kHeader + "<row r=\"3\"><c r=\"A3\"/><c r=\"B3\"/></row>" + row(4, {"2"}), " | Id: 2"},
        RowsCase{"GapEndsTheData", "", kHeader + row(3, {"1"}) + row(5, {"2"}), "Id: 1"},
        RowsCase{"RowWithoutCellsEndsTheData", "", kHeader + row(3, {"1"}) + row(4, {}) + row(5, {"2"}), "Id: 1"},
        RowsCase{"ShortAndLongRows", "", kHeader + row(3, {"1", "2"}) + row(4, {"1", "2", "3", "4", "5", "6", "7"}),
                 "Id: 1 Type: 2 | Id: 1 Type: 2 Name: 3 Item_Id: 4 Grade: 5"},
        // Sheet rows 2 and 3 are the headers, sheet column B feeds field 1.
        RowsCase{"UsedRangeFromB2", "<dimension ref=\"B2:C5\"/>",
                 "<row r=\"2\"><c r=\"B2\"><v>9</v></c></row><row r=\"3\"><c r=\"B3\"><v>9</v></c></row>"
                 "<row r=\"4\"><c r=\"B4\"><v>4</v></c><c r=\"C4\"><v>5</v></c></row>",
                 "Id: 4 Type: 5"},
        // A dimension claiming more rows than stored: the stored ones convert.
        RowsCase{"DimensionBeyondTheStoredRows", "<dimension ref=\"A1:E10\"/>", kHeader + row(3, {"1"}) + row(4, {"2"}),
                 "Id: 1 | Id: 2"},
        RowsCase{"DimensionBeyondOneStoredHeaderRow", "<dimension ref=\"A1:E10\"/>", row(1, {"9"}), ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Failures: console lines and files

TEST_F(Conversion, OpenFailureIsOneLineAndNoFiles) {
  const std::string missing = (dir_ / "DB_ActSign.xlsx").string();
  const std::string not_a_zip = (dir_ / "garbage.xlsx").string();
  write_file(not_a_zip, "PK\x03\x04 this is not a zip archive");
  const std::string no_sheet_part = (dir_ / "nosheet.xlsx").string();
  Package::with_sheet(row(1, {"1"})).remove("xl/worksheets/sheet1.xml").write(no_sheet_part);

  for (const std::string& fi : {missing, not_a_zip, no_sheet_part, dir_.path().string()}) {
    Result r = convert_path("DB_ActSign", fi);
    EXPECT_EQ(r.ending, Ending::kOpenError);
    ASSERT_EQ(r.lines.size(), 1u) << fi;
    const std::string& line = r.lines[0];
    const std::string prefix = "excel file open error: ", suffix = " filename: " + fi;
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    ASSERT_GT(line.size(), prefix.size() + suffix.size()) << "the reader's error text is missing: " << line;
    EXPECT_EQ(line.substr(line.size() - suffix.size()), suffix) << line;
    EXPECT_TRUE(r.files.empty());
  }
}

TEST_F(Conversion, NoWorksheetsIsSilentAndWritesNothing) {
  Package p = Package::with_sheet(kHeader + row(3, {"1"}));
  p.set("xl/workbook.xml", std::string(R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns=")") + kMainNs +
                               R"(" xmlns:r=")" + kRelNs + R"("><sheets/></workbook>)");
  Result r = convert("DB_ActSign", p);
  EXPECT_EQ(r.ending, Ending::kNoWorksheet);
  EXPECT_TRUE(r.lines.empty());
  EXPECT_TRUE(r.files.empty());
}

TEST_F(Conversion, NoDataRowsWritesEmptyOutputs) {
  const std::string cases[] = {
      "",                                    // no rows at all
      row(1, {"Id"}),                        // one header row
      kHeader,                               // the two header rows
      kHeader + row(3, {}) + row(4, {"1"}),  // a row without cells at position 2
  };
  for (const std::string& rows : cases) {
    Result r = convert("DB_ActSign", rows);
    EXPECT_EQ(r.ending, Ending::kConverted) << rows;
    EXPECT_TRUE(r.lines.empty()) << rows;
    ASSERT_TRUE(r.has(r.fo)) << rows;
    EXPECT_EQ(r.files[r.fo], "") << rows;
    EXPECT_EQ(r.files[r.json], "{}") << rows;
  }
}

TEST_F(Conversion, MapMessagesInColumnThenRowOrder) {
  // DB_VIP has maps in columns L (Privilege7) and R (Award).
  auto vip = [](const std::string& l, const std::string& r) {
    std::vector<std::string> cells(18);
    cells[0] = "1";
    cells[11] = l;
    cells[17] = r;
    return cells;
  };
  Result r = convert("DB_VIP", kHeader + row(3, vip("x,1;2,2", "3,y")) +
                                   row(4, vip("9223372036854775808,1", "1,100;5")) + row(5, vip("", "4,4")));
  EXPECT_EQ(r.ending, Ending::kConverted);
  EXPECT_EQ(r.lines, (std::vector<std::string>{
                         "无法转换为int64: x", "无法转换为int64: y", "无法转换为int64: 9223372036854775808",
                         "无法转换为int64: ",  // "5": a valid key without "," has an empty value
                     }));
  EXPECT_EQ(
      rows_of<server::DB_VIPArray>(r.files[r.fo]),
      "Id: 1 Privilege7 { key: 2 value: 2 } | Id: 1 Award { key: 1 value: 100 } | Id: 1 Award { key: 4 value: 4 }");
  EXPECT_TRUE(r.has(r.json));
}

TEST_F(Conversion, MapReportsFromSharedStringsAndInlineTexts) {
  // The same bad map text, once a shared string named by two cells, once
  // stored in the cell: the lines read alike, in row order.
  Package p = Package::with_sheet(
      kHeader + R"(<row r="3"><c r="A3"><v>1</v></c><c r="C3" t="s"><v>0</v></c></row>)" +
          R"(<row r="4"><c r="A4"><v>2</v></c><c r="C4" t="inlineStr"><is><t>x,1;3</t></is></c></row>)" +
          R"(<row r="5"><c r="A5"><v>3</v></c><c r="C5" t="s"><v>0</v></c></row>)",
      "", "<si><t>x,1;3</t></si>");
  Result r = convert("DB_GiftBox", p);
  EXPECT_EQ(r.ending, Ending::kConverted);
  const std::string x = "无法转换为int64: x", empty = "无法转换为int64: ";
  EXPECT_EQ(r.lines, (std::vector<std::string>{x, empty, x, empty, x, empty}));
}

// The rows are converted as the reader reads them, but a workbook that then
// fails to open prints nothing else and writes nothing: not the map
// reports of its first worksheet, not a fault.
TEST_F(Conversion, NothingOfATableWhoseLaterWorksheetFailsIsPrintedOrWritten) {
  Package p = Package::with_sheet(kHeader + row(3, {"1", "2", "x,1"}));
  p.set(
      "xl/workbook.xml",
      std::string(R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns=")") + kMainNs + R"(" xmlns:r=")" + kRelNs +
          R"("><sheets><sheet name="A" sheetId="1" r:id="rId1"/><sheet name="B" sheetId="2" r:id="rId9"/></sheets></workbook>)");
  std::string rels = p.get("xl/_rels/workbook.xml.rels");
  rels.insert(
      rels.find("</Relationships>"),
      R"(<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.xml"/>)");
  p.set("xl/_rels/workbook.xml.rels", rels);
  p.set("xl/worksheets/sheet2.xml", Package::sheet_xml(R"(<row r="1"><c r="A1"><v>1</v></row>)"));
  files_.fault_on_commit = true;  // a fault, were the files ever committed
  Result r = convert("DB_GiftBox", p);
  EXPECT_EQ(r.ending, Ending::kOpenError);
  ASSERT_EQ(r.lines.size(), 1u) << ::testing::PrintToString(r.lines);
  EXPECT_EQ(r.lines[0].rfind("excel file open error: xl/worksheets/sheet2.xml: ", 0), 0u) << r.lines[0];
  EXPECT_TRUE(r.files.empty());
}

// A sheet long enough to be converted on the row pipe's thread gives the
// reference's bytes, row for row. Its shared strings are looked up on that
// thread; a cell whose shared string is empty stores no text.
TEST_F(Conversion, LargeSheetMatchesTheReference) {
  std::string rows = kHeader;
  std::vector<oracle::Row> expected;
  std::string shared;
  auto text_of = [](int i) { return i % 50 == 7 ? std::string() : "名" + std::to_string(i); };
  for (int i = 0; i < 300; ++i) shared += i % 100 == 7 ? "<si/>" : "<si><t>" + text_of(i) + "</t></si>";
  for (int r = 3; r < 3 + 70000; ++r) {
    const std::string n = std::to_string(r);
    const int s = (r * 7919) % 300;
    rows += R"(<row r=")" + n + R"("><c r="A)" + n + R"("><v>)" + n + R"(</v></c><c r="B)" + n + R"(" t="s"><v>)" +
            std::to_string(s) + "</v></c></row>";
    if (text_of(s).empty())
      expected.push_back({2, {{0, n}}});
    else
      expected.push_back({2, {{0, n}, {1, text_of(s)}}});
  }
  Result r = convert("DB_Name", Package::with_sheet(rows, "", shared));
  EXPECT_EQ(r.ending, Ending::kConverted);
  HeldLines console;
  const auto list = oracle::build_list(*find_entry("DB_Name"), expected, console);
  EXPECT_TRUE(r.files[r.fo] == oracle::serialize(*list)) << "the record file differs";
  EXPECT_TRUE(r.files[r.json] == oracle::render(*list)) << "the rendering differs";
}

// Counts the restarts a reader asks of the sink behind it.
class CountRestarts final : public xlsx::SheetSink {
 public:
  explicit CountRestarts(xlsx::SheetSink& inner) : inner_(inner) {}
  void restart() override {
    ++restarts;
    inner_.restart();
  }
  void row(const xlsx::SheetRow& row) override { inner_.row(row); }
  void finish(const xlsx::SheetShape& shape) override { inner_.finish(shape); }
  int restarts = 0;

 private:
  xlsx::SheetSink& inner_;
};

struct Converted {
  Ending ending;
  std::vector<std::string> lines;
  std::map<std::string, std::string> files;
  int restarts;
};

// Converts the workbook `fi` as table `record` through the row pipe, read
// the fast way or the reference way, with the given output limit.
Converted convert_read(std::string_view record, const std::string& fi, xlsx::Parsing parsing,
                       std::uint64_t output_limit = TableConversion::kOutputFloorBytes) {
  MemoryFiles files;
  TableConversion conversion(*find_entry(record), fi, "out.dat", files, output_limit);
  CountRestarts counted(conversion);
  xlsx::ReadResult read;  // keeps the shared strings until the pipe has ended
  {
    RowPipe pipe(counted);
    read = xlsx::read_workbook(fi, pipe, {}, parsing);
    EXPECT_TRUE(read.ok());
  }
  HeldLines console;
  ConversionResult result = conversion.complete();
  (void)print_result(result, console);
  return {result.ending, console.lines, files.files, counted.restarts};
}

// The fast reader declines a large sheet near its end (a row with more
// attributes than it takes), long after the row pipe's thread has converted
// and written most of the rows: the reference reads it again from the start,
// and the outputs hold the rows once, as the reference alone makes them.
TEST_F(Conversion, ADeclineAfterThePipeStartedLeavesNoTrace) {
  std::string attributes;
  for (int i = 0; i < 40; ++i) attributes += " a" + std::to_string(i) + "=\"1\"";
  const std::string fi = (dir_ / "DB_ActSign.xlsx").string();
  Package::with_sheet(large_sheet_rows(60000, 5, "<row" + attributes + "/>")).write(fi);
  const Converted fast = convert_read("DB_ActSign", fi, xlsx::Parsing::kFast);
  const Converted reference = convert_read("DB_ActSign", fi, xlsx::Parsing::kReference);
  EXPECT_EQ(fast.restarts, 1);
  EXPECT_EQ(fast.ending, Ending::kConverted);
  EXPECT_EQ(fast.lines, reference.lines);
  ASSERT_EQ(fast.files.size(), 2u);
  EXPECT_TRUE(fast.files == reference.files) << "the outputs differ from the reference's";
  server::DB_ActSignArray list;
  ASSERT_TRUE(list.ParseFromString(fast.files.at("out.dat")));
  EXPECT_EQ(list.arr_size(), 60000);
}

// A fault raised while the row pipe's thread converts a row is the table's
// fault as if the reader's thread had raised it: the same line, no file.
TEST_F(Conversion, AFaultOnThePipesThreadIsTheTablesFault) {
  const std::string fi = (dir_ / "DB_ActSign.xlsx").string();
  Package::with_sheet(large_sheet_rows()).write(fi);
  // An output limit met in the middle of the sheet, long after the pipe started.
  const std::uint64_t limit = std::uint64_t{4} << 20;
  Converted results[2];
  for (int in_turn = 0; in_turn < 2; ++in_turn) {
    const bool old = agc::seams::refuse_thread_starts.exchange(in_turn == 1);
    results[in_turn] = convert_read("DB_ActSign", fi, xlsx::Parsing::kFast, limit);
    agc::seams::refuse_thread_starts = old;
  }
  for (const Converted& r : results) {
    EXPECT_EQ(r.ending, Ending::kFault);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0],
              " panic,error=the record file, rendering and console lines of this table would pass 4 MiB, the limit "
              "for its workbook");
    EXPECT_EQ(r.lines[1].rfind("stack--->", 0), 0u);
    EXPECT_TRUE(r.files.empty());
  }
}

// The map rule's reports count toward the output limit as they come: one
// cell of a hundred thousand bad keys prints no more than the limit allows,
// then the table's fault.
TEST_F(Conversion, MapReportsCountTowardTheOutputLimit) {
  std::string bad_keys;
  for (int i = 0; i < 100000; ++i) bad_keys += "x,1;";
  const std::string fi = (dir_ / "DB_Task.xlsx").string();
  Package::with_sheet(kHeader + R"(<row r="3"><c r="A3"><v>1</v></c><c r="H3" t="s"><v>0</v></c></row>)", "",
                      "<si><t>" + bad_keys + "</t></si>")
      .write(fi);
  const std::uint64_t limit = std::uint64_t{1} << 20;
  const Converted r = convert_read("DB_Task", fi, xlsx::Parsing::kFast, limit);
  EXPECT_EQ(r.ending, Ending::kFault);
  ASSERT_GE(r.lines.size(), 2u);
  std::uint64_t printed = 0;
  for (std::size_t i = 0; i + 2 < r.lines.size(); ++i) {
    EXPECT_EQ(r.lines[i], "无法转换为int64: x") << i;
    printed += r.lines[i].size() + 1;
  }
  EXPECT_LE(printed, limit);
  EXPECT_GT(printed, limit - 64);
  EXPECT_EQ(r.lines[r.lines.size() - 2].rfind(" panic,error=the record file, rendering and console lines", 0), 0u);
  EXPECT_TRUE(r.files.empty());
}

// Rows of every table with texts drawn from what the cell rules tell apart
// (no cell, the bounds of both widths, integers that do not read, lists,
// maps with keys out of text order, escapes, Chinese, a character outside
// the first plane, white space that is not ASCII) give the reference's bytes
// and console lines.
TEST_F(Conversion, EveryTableMatchesTheReferenceOnRandomRows) {
  // clang-format off
  static const char* const kTexts[] = {
      "", "", "0", "1", "-1", "+5", "007",
      "2147483647", "2147483648", "-2147483649", "4294967296",
      "9223372036854775807", "9223372036854775808", "-9223372036854775809",
      "99999999999999999999", "1.5", "1e3", " 7", "7 ", "abc",
      "1|2|3", "1| 2 |x||4", "|", "a|b|",
      "1,2;3,4", "1,2;;x,3;4", "5,", ",5", "1,2,3;2,1", "3,1;1,2;3,9", "10,1;9,2;-1,5",
      "名称|道具", "\"quoted\" \\ back/slash", "tab\there", "line\nbreak", "&<>",
      "\U0001D11E", "\x7F", "3\u2003", "12\u3000", "\u00A0|7"};
  // clang-format on
  std::mt19937 rng(20261215);
  auto pick = [&] { return std::string(kTexts[rng() % std::size(kTexts)]); };
  for (const CatalogueEntry& entry : catalogue()) {
    SCOPED_TRACE(entry.record);
    const auto fields = static_cast<std::uint32_t>(find_record(entry.record)->field_count());
    const std::uint32_t width = entry.column_of(fields - 1) + 2;  // one column past the last that is read
    std::string rows = kHeader;
    std::vector<oracle::Row> expected;
    for (int r = 3; r < 3 + 200; ++r) {
      // Most rows reach past the last column read; some end sooner.
      std::vector<std::string> texts(rng() % 4 ? width : rng() % width + 1);
      for (std::string& text : texts) text = pick();
      if (texts[0].empty()) texts[0] = "1";  // a row with cells: the data rows go on
      oracle::Row row_read{static_cast<std::uint32_t>(texts.size()), {}};
      for (std::uint32_t i = 0; i < texts.size(); ++i)
        if (!texts[i].empty()) row_read.cells.emplace_back(i, texts[i]);
      rows += row(r, texts);
      expected.push_back(std::move(row_read));
    }
    Result r = convert(entry.record, rows);
    HeldLines console;
    const auto list = oracle::build_list(entry, expected, console);
    EXPECT_EQ(r.lines, console.lines);
    EXPECT_EQ(r.ending, Ending::kConverted);
    EXPECT_TRUE(r.files[r.fo] == oracle::serialize(*list)) << "the record file differs";
    EXPECT_TRUE(r.files[r.json] == oracle::render(*list)) << "the rendering differs";
  }
}

TEST_F(Conversion, FaultIsReportedInTwoLinesAndNothingIsWritten) {
  for (bool as_fault : {true, false}) {
    files_.fault_on_commit = as_fault;
    files_.throw_on_commit = !as_fault;
    Result r = convert("DB_GiftBox", kHeader + row(3, {"1", "2", "x,1"}));
    EXPECT_EQ(r.ending, Ending::kFault);
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(r.lines[0], "无法转换为int64: x");  // printed before the fault, stays printed
    EXPECT_EQ(r.lines[1], as_fault ? " panic,error=disk exploded" : " panic,error=unexpected failure");
    EXPECT_EQ(r.lines[2].rfind("stack--->", 0), 0u);
    EXPECT_GT(r.lines[2].size(), std::string("stack--->").size());
    EXPECT_LE(r.lines[2].size(), std::string("stack--->").size() + 4096);
    EXPECT_TRUE(r.files.empty());
  }
}

TEST_F(Conversion, WriteFailuresPrintTheErrorTextAlone) {
  struct Case {
    bool dat_fails, json_fails;
  };
  for (Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
    files_.failing.clear();
    const std::string fo = "../data/DB_ActSign.dat", json = "../data/DB_ActSign.json";
    if (c.dat_fails) files_.failing.insert(fo);
    if (c.json_fails) files_.failing.insert(json);
    Result r = convert("DB_ActSign", kHeader + row(3, {"1"}));
    EXPECT_EQ(r.ending, Ending::kNotWritten);
    std::vector<std::string> want;
    if (c.dat_fails) want.push_back("write " + fo + ": No space left on device");
    if (c.json_fails) want.push_back("write " + json + ": No space left on device");
    EXPECT_EQ(r.lines, want);
    EXPECT_EQ(r.has(fo), !c.dat_fails);  // the rendering is attempted whatever became of the record file
    EXPECT_EQ(r.has(json), !c.json_fails);
  }
}

// ---------------------------------------------------------------------------
// Texts that are not valid UTF-8 (the workbook reader never yields one: the
// XML parsers refuse such bytes, so the conversion is fed rows directly).

// Converts `rows` (cells from column A, "" for none) as table `record`,
// with the sheet's used range starting at `range`.
struct Fed {
  Ending ending;
  std::vector<std::string> lines;
  std::map<std::string, std::string> files;
};
Fed feed_rows(std::string_view record, const std::vector<std::vector<std::string>>& rows, xlsx::UsedRange range = {}) {
  MemoryFiles files;
  TableConversion conversion(*find_entry(record), "book.xlsx", "out.dat", files);
  std::uint32_t position = 2;
  for (const auto& texts : rows) {
    std::vector<xlsx::CellText> cells;
    for (std::uint32_t i = 0; i < texts.size(); ++i)
      if (!texts[i].empty()) cells.push_back({texts[i], i, false});
    conversion.row({position++, static_cast<std::uint32_t>(texts.size()), cells});
  }
  conversion.finish({range, position, false});
  HeldLines console;
  ConversionResult result = conversion.complete();
  (void)print_result(result, console);
  return {result.ending, console.lines, files.files};
}

TEST(RecordEncoding, InvalidUtf8KeepsTheRecordFileAndNamesTheFirstBadText) {
  register_schemas();
  // DB_VIP: Name in column B, ParamName (a text list) in column S.
  std::vector<std::string> good(2), bad(19);
  good = {"1", "好"};
  bad[0] = "2";
  bad[1] = "ok";
  bad[18] = "fine|\xff";
  Fed f = feed_rows("DB_VIP", {good, bad}, {5, 2, 0});
  EXPECT_EQ(f.ending, Ending::kNotWritten);
  // Sheet row 5 + 2 headers + the second data row; column C + 18.
  EXPECT_EQ(f.lines, std::vector<std::string>{"record file not written: a text is not valid UTF-8 in row 8 column U "
                                              "filename: book.xlsx"});
  EXPECT_EQ(f.files.count("out.dat"), 0u);
  // The rendering stays possible: each bad byte becomes an escape.
  ASSERT_EQ(f.files.count("out.json"), 1u);
  EXPECT_NE(f.files["out.json"].find("\t\t\t\t\"\\ufffd\"\n"), std::string::npos) << f.files["out.json"];

  const std::string bad_texts[] = {"\xff", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "ab\xe4\xb8"};
  for (const std::string& text : bad_texts) {
    // DB_Activity1: Title is field 4, column D.
    f = feed_rows("DB_Activity1", {{"1", "", "", text}});
    EXPECT_EQ(f.lines, std::vector<std::string>{"record file not written: a text is not valid UTF-8 in row 3 column D "
                                                "filename: book.xlsx"})
        << to_hex(text);
  }

  // Valid texts of every kind encode.
  f = feed_rows("DB_Activity1", {{"1", "", "", "中文\xf0\x9f\x8e\xae\xef\xbf\xbd"}});
  EXPECT_EQ(f.ending, Ending::kConverted);
  EXPECT_TRUE(f.lines.empty());
}

// A fault's trace cut to its byte limit never ends inside a character (a
// module or function name may hold Chinese): the cut backs off to the
// character's first byte.
TEST(FaultTrace, CutAtACharactersBoundary) {
  struct Case {
    std::string_view text;
    std::size_t max_bytes, kept;
  };
  const Case cases[] = {
      {"abc", 5, 3},    // shorter: whole
      {"abc", 2, 2},    // ASCII: at the limit
      {"a配置", 4, 4},  // the limit falls between two characters
      {"a配置", 3, 1},  // inside 配 (three bytes)
      {"a配置", 2, 1},
      {"配", 1, 0},                 // nothing of a character that does not fit
      {"a\xf0\x9f\x8e\xae", 4, 1},  // inside a four-byte character
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::utf8_cut(c.text, c.max_bytes), c.kept) << c.text << " " << c.max_bytes;
  EXPECT_LE(stack_trace(40).size(), 40u);
}

// ---------------------------------------------------------------------------
// Paths and files on disk

TEST(JsonPath, ReplacesOnlyTheFinalDat) {
  const std::pair<const char*, const char*> cases[] = {
      {"../data/DB_Task.dat", "../data/DB_Task.json"},
      {"../x.dat/DB_A.dat", "../x.dat/DB_A.json"},
      {"a.dat.dat", "a.dat.json"},
      {"../x.dat/DB_A", "../x.dat/DB_A.json"},  // no final ".dat": nothing replaced in the folder
      {"DB_A.data", "DB_A.data.json"},
  };
  for (auto [fo, json] : cases) EXPECT_EQ(json_path(fo), json) << fo;
}

class Disk : public ::testing::Test {
 protected:
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Writes `bytes` to `path`; false with the error reported when it fails.
  std::set<std::string> names_set() const {
    const std::vector<std::string> all = names();
    return {all.begin(), all.end()};
  }
  bool write(const std::string& path, std::string_view bytes) {
    std::string error;
    const bool written = writer_.write_whole(path, bytes, &error);
    EXPECT_TRUE(written) << error;
    return written;
  }
  TempDir dir_;
  DiskWriter writer_;
  std::string error_;
};

#ifndef _WIN32  // Windows keeps no permission bits
TEST_F(Disk, NewFilesAreOrdinaryDataFiles) {
  // 0666 less the umask.
  const mode_t old_umask = ::umask(022);
  const std::pair<mode_t, mode_t> modes[] = {{022, 0644}, {0, 0666}, {077, 0600}, {027, 0640}};
  for (auto [mask, mode] : modes) {
    ::umask(mask);
    const std::string path = (dir_ / ("mode" + std::to_string(mask))).string();
    ASSERT_TRUE(write(path, "x"));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << "umask " << mask;
  }
  ::umask(old_umask);
}
#endif

TEST_F(Disk, CreatesAndReplacesWithoutLeavingATemporary) {
  const std::string path = (dir_ / "DB_A.dat").string();
  ASSERT_TRUE(write(path, "first"));
  EXPECT_EQ(read_file(path), "first");
  ASSERT_TRUE(write(path, std::string("sec\0nd", 6)));
  EXPECT_EQ(read_file(path), std::string("sec\0nd", 6));
  ASSERT_TRUE(write(path, ""));
  EXPECT_EQ(fs::file_size(path), 0u);
  EXPECT_EQ(names(), std::vector<std::string>{"DB_A.dat"});

  // The temporary lies in the same directory and is not taken for an output.
  const fs::path temp = temporary_path(path, 42, 0x0123456789abcdefu);
  EXPECT_EQ(temp.parent_path(), fs::path(path).parent_path());
  EXPECT_EQ(temp.filename().string(), ".DB_A.dat.42-0123456789abcdef.agc-tmp");
}

TEST(TemporaryTarget, NamesTheFileOfEveryNamingAndNoOther) {
  const std::pair<const char*, const char*> cases[] = {
      {".DB_A.dat.42-0123456789abcdef.agc-tmp", "DB_A.dat"},  // this naming
      {".DB_A.json.7-3.agc-tmp", "DB_A.json"},                // the one before: a count
      {".DB_A.dat.agc-tmp", "DB_A.dat"},                      // the first
      {".notes.txt.999999-0.agc-tmp", "notes.txt"},
      {".DB_A.dat.x-1.agc-tmp", "DB_A.dat.x-1"},  // no process id: the first naming's
      {".DB_A.dat.12-.agc-tmp", "DB_A.dat.12-"},
      {".DB_A.dat.12-ABC.agc-tmp", "DB_A.dat.12-ABC"},
      {"DB_A.dat.1-2.agc-tmp", ""},  // not hidden
      {".DB_A.dat.1-2.agc-tmp~", ""},
      {".agc-tmp", ""},
      {"..agc-tmp", ""},
      {"DB_A.dat", ""},
  };
  for (auto [name, target] : cases) EXPECT_EQ(temporary_target(name), target) << name;
}

#ifndef _WIN32
TEST_F(Disk, ReplacedFilesAreLetGoUnderATightLimitOnOpenFiles) {
  // Each replaced file is held until a thread lets it go; none may be kept
  // for good, nor so many at once that the next files cannot be created.
  std::size_t open_now = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++open_now;
  rlimit old_limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old_limit), 0);
  rlimit tight = old_limit;
  tight.rlim_cur = open_now + 24;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const std::string path = (dir_ / "DB_A.dat").string();
  bool all_written = true;
  for (int i = 0; i < 300 && all_written; ++i) all_written = write(path, std::to_string(i));
  ::setrlimit(RLIMIT_NOFILE, &old_limit);
  EXPECT_TRUE(all_written);
  EXPECT_EQ(read_file(path), "299");
  EXPECT_EQ(names(), std::vector<std::string>{"DB_A.dat"});
}
#endif

// The sweep removes the temporaries of the writer's own files that no
// process holds, in every naming, and nothing else: not another writer's
// temporaries being written (its rename must still find them), not a user's
// file that merely looks like a temporary, not another program's.
TEST_F(Disk, SweepRemovesOnlyAbandonedTemporariesOfItsOwnFiles) {
  const auto owns = [](std::string_view name) { return name == "DB_A.dat" || name == "DB_A.json"; };
  const std::string path = (dir_ / "DB_A.dat").string();
  // Two runs writing the file now, each under a name of its own.
  DiskWriter first(owns), second(owns);
  std::unique_ptr<OutputFile> live[] = {first.create(path), second.create(path)};
  for (auto& file : live) file->append("a live run's bytes");
  std::set<std::string> kept = names_set();
  ASSERT_EQ(kept.size(), 2u) << "two runs writing one file share a temporary";

  const std::string pid = std::to_string(platform::process_id());
  for (const std::string& stale : {fs::path(temporary_path(path, platform::process_id(), 7)).filename().string(),
                                   ".DB_A.json." + pid + "-3.agc-tmp", std::string(".DB_A.dat.agc-tmp")})
    write_file(dir_ / stale, "a killed run's bytes");
  for (const char* other : {".notes.txt.999999-0.agc-tmp", ".DB_B.dat.1-0.agc-tmp", ".DB_A.dat.x-1.agc-tmp"}) {
    write_file(dir_ / other, "not the writer's");
    kept.insert(other);
  }
  DiskWriter fresh(owns);
  ASSERT_TRUE(fresh.write_whole(path, "the fresh run's bytes", &error_));
  kept.insert("DB_A.dat");
  EXPECT_EQ(names_set(), kept);

  // The live runs go on as if nothing had happened.
  for (auto& file : live) EXPECT_TRUE(file->commit(&error_)) << error_;
  EXPECT_EQ(read_file(path), "a live run's bytes");
  // Without a say on what is its own, a writer sweeps nothing.
  write_file(dir_ / ".DB_A.dat.agc-tmp", "a killed run's bytes");
  DiskWriter unowned;
  ASSERT_TRUE(unowned.write_whole(path, "x", &error_));
  EXPECT_TRUE(fs::exists(dir_ / ".DB_A.dat.agc-tmp"));
}

#ifndef _WIN32  // fifos, and links without privileges
TEST_F(Disk, TheSweepOpensNothingButRegularFiles) {
  // A fifo (opening it would block), a link to a file outside (locking and
  // removing through it would be wrong) and a folder, each at a name of
  // the writer's own temporaries.
  const std::string path = (dir_ / "DB_A.dat").string();
  write_file(dir_ / "outside", "not ours");
  ASSERT_EQ(::mkfifo((dir_ / ".DB_A.dat.1-0.agc-tmp").c_str(), 0600), 0);
  fs::create_symlink(dir_ / "outside", dir_ / ".DB_A.dat.1-1.agc-tmp");
  fs::create_directory(dir_ / ".DB_A.dat.1-2.agc-tmp");
  DiskWriter writer([](std::string_view name) { return name == "DB_A.dat"; });
  ASSERT_TRUE(writer.write_whole(path, "new", &error_));
  EXPECT_EQ(read_file(path), "new");
  EXPECT_EQ(read_file(dir_ / "outside"), "not ours");
  EXPECT_EQ(names_set(), (std::set<std::string>{".DB_A.dat.1-0.agc-tmp", ".DB_A.dat.1-1.agc-tmp",
                                                ".DB_A.dat.1-2.agc-tmp", "DB_A.dat", "outside"}));
}
#endif

TEST_F(Disk, FailedWriteNamesThePathAndKeepsTheEarlierFile) {
  struct Case {
    const char* name;
    std::string path;
    std::function<void(const std::string&)> prepare;
  };
  const std::string kept = (dir_ / "kept.dat").string();
  const Case cases[] = {
      {"missing directory", (dir_ / "missing" / "DB_A.dat").string(), [](const std::string&) {}},
      {"target is a directory", (dir_ / "adir.dat").string(),
       [](const std::string& p) {
         fs::create_directory(p);
         write_file(fs::path(p) / "inside", "x");
       }},
  };
  write_file(kept, "earlier");
  for (const Case& c : cases) {
    c.prepare(c.path);
    std::string error;
    EXPECT_FALSE(writer_.write_whole(c.path, "new bytes", &error));
    EXPECT_NE(error, "") << c.name;
    EXPECT_NE(error.find(c.path), std::string::npos) << c.name << ": " << error;
    EXPECT_TRUE(error.find("open") != std::string::npos || error.find("write") != std::string::npos ||
                error.find("rename") != std::string::npos)
        << c.name << ": " << error;
  }
  EXPECT_EQ(read_file(kept), "earlier");
  EXPECT_TRUE(fs::is_directory(dir_ / "adir.dat"));
  EXPECT_EQ(names(), (std::vector<std::string>{"adir.dat", "kept.dat"})) << "a temporary was left";

  if (permission_bits_apply()) {  // not for the superuser, nor on Windows
    fs::path ro = dir_ / "ro";
    fs::create_directory(ro);
    write_file(ro / "DB_A.dat", "earlier");
    fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
    std::string error;
    EXPECT_FALSE(writer_.write_whole((ro / "DB_A.dat").string(), "new", &error));
    fs::permissions(ro, fs::perms::owner_all);
    EXPECT_NE(error.find((ro / "DB_A.dat").string()), std::string::npos) << error;
    EXPECT_EQ(read_file(ro / "DB_A.dat"), "earlier");
  }
}

}  // namespace
}  // namespace agc::testing
