// agc-check: the findings in small hand-written workbooks, one kind of
// silent change each; the column layout; the data rows' end; the checker
// against the conversion itself; the text and JSON reports; and the
// program's exit statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "check/checker.h"
#include "check/report.h"
#include "converter/catalogue.h"
#include "converter/cell_rules.h"
#include "converter/run.h"
#include "converter/schemas.h"
#include "converter/table_conversion.h"
#include "pbdata.pb.h"
#include "tests/fixture.h"
#include "tests/memory_files.h"
#include "tests/program.h"
#include "version/version.h"
#include "xlsx/cell_names.h"

namespace agc::testing {
namespace {

using check::check_workbook;
using check::DataEnd;
using check::Finding;
using check::FindingKind;
using check::Status;
using check::WorkbookReport;

// ---------------------------------------------------------------------------
// Fixtures

// Header rows as the samples have them: field names, then descriptions.
std::string headers(const std::vector<std::string>& names) { return sheet_row(1, names) + sheet_row(2, {"说明"}); }
const std::string kActSignHeaders = headers({"Id", "Type", "Name", "Item_Id", "Grade"});
const std::string kAnimalColorHeaders = headers({"Id", "Desc", "ColorChance"});
const std::string kGiftBoxHeaders = headers({"Id", "Rate", "ItemID"});
// DB_ChessRank reads Id and Score (int32) and Name (string) from A to C.
const std::string kChessRankHeaders = sheet_row(1, {"Id", "Score", "Name", "备注"}) + sheet_row(2, {"编号"});

// Merge conflicts' markers as agc-merge leaves them in a cell, whatever the
// sides' labels.
const std::string kScoreMarker = "<<<< ours: 8 | base: 5 | theirs: 6 >>>>";
const std::string kNameMarker = "<<<< ours: 白银 | base: 青铜 | theirs: (empty) >>>>";
const std::string kNoteMarker = "<<<< mine: x | base: (empty) | yours: y >>>>";

// A finding in one line: kind, cell, field, [text], result.
std::string line_of(const Finding& f) {
  return std::string(check::facts_of(f.kind).id) + " " + xlsx::column_name(f.column) + std::to_string(f.row) + " " +
         f.field + " [" + f.text + "] " + f.result;
}

// The findings a report kept, in report order: by kind, then in sheet order.
std::vector<Finding> kept_findings(const WorkbookReport& r) {
  std::vector<Finding> all;
  for (FindingKind kind : check::kFindingKinds)
    for (const Finding& f : r.findings.kept(kind)) all.push_back(f);
  return all;
}

std::vector<std::string> lines_of(const WorkbookReport& r) {
  std::vector<std::string> lines;
  for (const Finding& f : kept_findings(r)) lines.push_back(line_of(f));
  return lines;
}

class Check : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { register_schemas(); }

  WorkbookReport check(const std::string& record, const Package& package) {
    const std::string path = (dir_ / (record + ".xlsx")).string();
    package.write(path);
    return check_workbook(path);
  }
  WorkbookReport check(const std::string& record, const std::string& rows, const std::string& before_data = "") {
    return check(record, Package::with_sheet(rows, before_data));
  }

  TempDir dir_;
};

// ---------------------------------------------------------------------------
// Findings, kind by kind

struct FindingsCase {
  const char* name;
  const char* record;
  std::string rows;
  std::vector<std::string> findings;  // line_of() each, in report order
};
void PrintTo(const FindingsCase& c, std::ostream* os) { *os << c.name; }

class Findings : public Check, public ::testing::WithParamInterface<FindingsCase> {};

TEST_P(Findings, InSmallWorkbooks) {
  const FindingsCase& c = GetParam();
  const WorkbookReport r = check(c.record, c.rows);
  ASSERT_EQ(r.status, Status::kChecked) << r.error;
  EXPECT_EQ(lines_of(r), c.findings);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Findings,
    ::testing::Values(
        // A number cell 1.5, texts with a blank around a number, a word, a
        // blank around a non-number (not valid either way: no blank finding).
        FindingsCase{"IntegersThatDoNotRead",
                     "DB_ActSign",
                     kActSignHeaders + sheet_row(3, {"1", "1.5", " 7", "abc", " 8x"}),
                     {"invalid_integer B3 Type [1.5] 0", "invalid_integer D3 Item_Id [abc] 0",
                      "invalid_integer E3 Grade [ 8x] 0", "blank_around_integer C3 Name [ 7] 0"}},
        // A sign, minus zero, the bounds themselves, white space alone (0, as
        // an empty cell) and an empty cell change nothing.
        FindingsCase{
            "ValidOrBlankIntegers",
            "DB_ActSign",
            kActSignHeaders + sheet_row(3, {"+2", "-0", "2147483647", "-2147483648", "  "}) + sheet_row(4, {"1"}),
            {}},
        FindingsCase{"Int32BeyondTheWidth",
                     "DB_ActSign",
                     kActSignHeaders + sheet_row(3, {"1", "2147483648", "-2147483649", "99999999999999999999999"}),
                     {"integer_out_of_range B3 Type [2147483648] 2147483647",
                      "integer_out_of_range C3 Name [-2147483649] -2147483648",
                      "integer_out_of_range D3 Item_Id [99999999999999999999999] 2147483647"}},
        // DB_Task: TargetTimes (F) and FinishTimes (G) are int64.
        FindingsCase{
            "Int64BeyondTheWidth",
            "DB_Task",
            headers({"Id"}) + sheet_row(3, {"1", "", "", "", "", "9223372036854775808", "-9223372036854775808"}),
            {"integer_out_of_range F3 TargetTimes [9223372036854775808] 9223372036854775807"}},
        // Pieces: "1" reads; "" (between two bars, and after the last one)
        // and "x" become 0; " 3" reads once trimmed; a piece beyond int32
        // becomes the bound. The string column B is taken as it is.
        FindingsCase{
            "NumberListPieces",
            "DB_AnimalColor",
            kAnimalColorHeaders + sheet_row(3, {"1", "1.5", "1|| 3|x|"}) + sheet_row(4, {"2", "", "4294967296"}),
            {"integer_out_of_range C4 ColorChance [4294967296] 2147483647", "bad_list_piece C3 ColorChance [] 0",
             "bad_list_piece C3 ColorChance [x] 0", "bad_list_piece C3 ColorChance [] 0",
             "trimmed_list_piece C3 ColorChance [ 3] 3"}},
        // The map rule's reports, in text order: a bad value, a bad key, the
        // empty value of "5", the empty key after the last ";".
        FindingsCase{"MapParts",
                     "DB_GiftBox",
                     kGiftBoxHeaders + sheet_row(3, {"1", "5", "1,2;3,x;y,4;5;"}),
                     {"bad_map_part C3 ItemID [x] pair left out", "bad_map_part C3 ItemID [y] pair left out",
                      "bad_map_part C3 ItemID [] pair left out", "bad_map_part C3 ItemID [] pair left out"}},
        // Row 4 is passed over: rows 5 and 6 are lost, each shown by its
        // first cell; the bad integer in B5 is not looked at.
        FindingsCase{"RowsAfterAGap",
                     "DB_ActSign",
                     kActSignHeaders + sheet_row(3, {"1"}) + sheet_row(5, {"2", "1.5"}) + sheet_row(6, {"", "3"}),
                     {"lost_row A5  [2] not converted", "lost_row B6  [3] not converted"}},
        // Row 6 stores only a cell without text: nothing of it is lost.
        FindingsCase{"RowsAfterARowStoredWithoutCells",
                     "DB_ActSign",
                     kActSignHeaders + sheet_row(3, {"1"}) + sheet_row(4, {}) + sheet_row(5, {"2"}) +
                         "<row r=\"6\"><c r=\"A6\"/></row>",
                     {"lost_row A5  [2] not converted"}},
        // F is a notes column (its header rows hold text): listed once, its
        // cells no findings; G has no header: its cell is one. H's header
        // text is white space only.
        FindingsCase{"CellsRightOfTheSchema",
                     "DB_ActSign",
                     sheet_row(1, {"Id", "Type", "Name", "Item_Id", "Grade", "备注"}) +
                         sheet_row(2, {"说明", "", "", "", "", "策划备注", "", " "}) +
                         sheet_row(3, {"1", "2", "3", "4", "5", "x", "y"}),
                     {"notes_column F1  [备注 / 策划备注] not read", "cell_beyond_schema H2  [ ] ignored",
                      "cell_beyond_schema G3  [y] ignored"}},
        // DB_Task reads no field from B and C: nothing there is looked at.
        FindingsCase{"SkippedColumnsAreNotRead", "DB_Task", headers({"Id"}) + sheet_row(3, {"1", "x", "1.5", "2"}), {}},
        FindingsCase{"FirstHeaderRowSwapsTwoFields",
                     "DB_GiftBox",
                     headers({"Id", "ItemID", "Rate"}) + sheet_row(3, {"1", "5"}),
                     {"header_names_other_field B1 Rate [ItemID] read as Rate",
                      "header_names_other_field C1 ItemID [Rate] read as ItemID"}},
        // Names compare without case; a field's own name in another case
        // (A2 "id") is no finding.
        FindingsCase{
            "SecondHeaderRowNamesFieldsInAnyCase",
            "DB_GiftBox",
            sheet_row(1, {"编号", "概率", "物品"}) + sheet_row(2, {"id", " itemid", "RATE"}) + sheet_row(3, {"1"}),
            {"header_names_other_field B2 Rate [ itemid] read as Rate",
             "header_names_other_field C2 ItemID [RATE] read as ItemID"}},
        // Formula cells a field reads: listed with the value saved beside
        // them (C3's saved value is empty, as is none: a problem); D4 names
        // D3's shared formula. Those in header rows or right of the schema
        // are not looked at.
        FindingsCase{"FormulaCells",
                     "DB_ActSign",
                     R"(<row r="1"><c r="A1"><f>"Id"</f><v>Id</v></c></row><row r="2"/>)"
                     R"(<row r="3"><c r="A3"><v>1</v></c><c r="B3"><f>A3*2</f><v>2</v></c><c r="C3"><f>A3*3</f></c>)"
                     R"(<c r="D3"><f t="shared" ref="D3:D4" si="0">A3+1</f><v>2</v></c>)"
                     R"(<c r="E3"><f>A3</f><v></v></c></row>)"
                     R"(<row r="4"><c r="A4"><v>2</v></c><c r="D4"><f t="shared" si="0"/><v>3</v></c>)"
                     R"(<c r="F4"><f>A4</f><v>2</v></c></row>)",
                     {"cell_beyond_schema F4  [2] ignored", "formula_without_value C3 Name [=A3*3] empty cell",
                      "formula_without_value E3 Grade [=A3] empty cell", "formula B3 Type [=A3*2] 2",
                      "formula D3 Item_Id [=A3+1] 2", "formula D4 Item_Id [=A3+1 (the shared formula of D3)] 3"}},
        // A cell holding a merge conflict's marker, wherever it stands: a
        // header row (C2), a data row's integer cell (also no integer),
        // string cell and notes column (row 4), a row after the data rows
        // (row 7). A text only beginning as a marker does (D3), or a marker
        // after a blank (C5), is none.
        FindingsCase{
            "ConflictMarkers",
            "DB_ChessRank",
            sheet_row(1, {"Id", "Score", "Name", "备注"}) +
                sheet_row(2, {"编号", "所需积分", xml_text("<<<< ours: 段位名称 | base: 段位 | theirs: 名称 >>>>")}) +
                sheet_row(3, {"1", "5", "青铜", xml_text("<<<< ours: a | base: b")}) +
                sheet_row(4, {"2", xml_text(kScoreMarker), xml_text(kNameMarker), xml_text(kNoteMarker)}) +
                sheet_row(5, {"3", "9", xml_text(" " + kNameMarker)}) + sheet_row(7, {"4", xml_text(kScoreMarker)}),
            {"conflict_marker C2 Name [<<<< ours: 段位名称 | base: 段位 | theirs: 名称 >>>>] header row, not read",
             "conflict_marker B4 Score [" + kScoreMarker + "] in the records",
             "conflict_marker C4 Name [" + kNameMarker + "] in the records",
             "conflict_marker D4  [" + kNoteMarker + "] not read",
             "conflict_marker B7 Score [" + kScoreMarker + "] not converted", "lost_row A7  [4] not converted",
             "notes_column D1  [备注] not read", "invalid_integer B4 Score [" + kScoreMarker + "] 0"}},
        // A column inserted at B: Rate's column header sits under ItemID's
        // column, ItemID's column is right of the schema, and the map reads
        // the rate "5".
        FindingsCase{
            "ColumnInsertedInTheMiddle",
            "DB_GiftBox",
            headers({"Id", "New", "Rate", "ItemID"}) + sheet_row(3, {"1", "7", "5", "1,2"}),
            {"header_names_other_field C1 ItemID [Rate] read as ItemID", "cell_beyond_schema D1  [ItemID] ignored",
             "cell_beyond_schema D3  [1,2] ignored", "bad_map_part C3 ItemID [] pair left out"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Rows and columns

struct EndCase {
  const char* name;
  std::string before_data;
  std::string rows;
  std::uint32_t first_data_row;
  std::uint32_t data_rows;
  DataEnd end;
  std::uint32_t end_row;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class DataRowsEnd : public Check, public ::testing::WithParamInterface<EndCase> {};

TEST_P(DataRowsEnd, AsTheConversionDecides) {
  const EndCase& c = GetParam();
  const WorkbookReport r = check("DB_ActSign", c.rows, c.before_data);
  ASSERT_EQ(r.status, Status::kChecked) << r.error;
  EXPECT_EQ(r.first_data_row(), c.first_data_row);
  EXPECT_EQ(r.data_rows, c.data_rows);
  EXPECT_EQ(r.end, c.end);
  EXPECT_EQ(r.end_row(), c.end_row);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, DataRowsEnd,
    ::testing::Values(
        EndCase{"RowStoredWithoutCells", "", kActSignHeaders + sheet_row(3, {"1"}) + sheet_row(4, {}), 3, 1,
                DataEnd::kRowWithoutCells, 4},
        EndCase{"RowPassedOver", "", kActSignHeaders + sheet_row(3, {"1"}) + sheet_row(5, {"2"}), 3, 1,
                DataEnd::kRowWithoutCells, 4},
        // The dimension names rows 5 to 10, none stored.
        EndCase{"AbsentRow", "<dimension ref=\"A1:E10\"/>", kActSignHeaders + sheet_row(3, {"1"}) + sheet_row(4, {"2"}),
                3, 2, DataEnd::kAbsentRow, 5},
        EndCase{"LastRow", "", kActSignHeaders + sheet_row(3, {"1"}) + sheet_row(4, {"2"}), 3, 2, DataEnd::kLastRow, 5},
        EndCase{"HeadersOnly", "", kActSignHeaders, 3, 0, DataEnd::kLastRow, 3},
        // Rows are placed by the used range: headers at 3 and 4.
        EndCase{"UsedRangeFromB3", "<dimension ref=\"B3:C6\"/>",
                "<row r=\"3\"><c r=\"B3\"><v>9</v></c></row><row r=\"4\"><c r=\"B4\"><v>9</v></c></row>"
                "<row r=\"5\"><c r=\"B5\"><v>1</v></c></row>",
                5, 1, DataEnd::kAbsentRow, 6}),
    [](const auto& info) { return std::string(info.param.name); });

// DB_Task skips B and C: its fields 2.. come from D on, shifted further by
// the used range's first column. Findings are named by sheet cells.
TEST_F(Check, ColumnLayoutOfTask) {
  const auto layout = [](const WorkbookReport& r) {
    std::string out;
    for (const check::FieldColumn& c : r.columns)
      out += std::to_string(c.number) + " " + c.name + " " + std::string(facts_of(c.kind).schema_type) + " " +
             xlsx::column_name(c.column) + " " + c.headers[0] + "/" + c.headers[1] + "\n";
    return out;
  };
  WorkbookReport r = check("DB_Task", sheet_row(1, {"Id", "备注", "", "ActivityType", "TaskType"}) +
                                          sheet_row(2, {"编号", "", "", "活动类型"}));
  EXPECT_EQ(layout(r),
            "1 Id int32 A Id/编号\n"
            "2 ActivityType int32 D ActivityType/活动类型\n"
            "3 TaskType int32 E TaskType/\n"
            "4 TargetTimes int64 F /\n"
            "5 FinishTimes int64 G /\n"
            "6 Award map<int64, int64> H /\n"
            "7 GameType int32 I /\n"
            "8 Position repeated int32 J /\n");

  r = check("DB_Task",
            "<row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>Id</t></is></c>"
            "<c r=\"E2\" t=\"inlineStr\"><is><t>ActivityType</t></is></c></row>"
            "<row r=\"4\"><c r=\"B4\"><v>1</v></c><c r=\"F4\"><v>1.5</v></c><c r=\"L4\"><v>2</v></c></row>",
            "<dimension ref=\"B2:L4\"/>");
  EXPECT_EQ(r.columns.front().column, 1u);  // B
  EXPECT_EQ(r.columns[1].headers[0], "ActivityType");
  EXPECT_EQ(xlsx::column_name(r.columns.back().column), "K");
  EXPECT_EQ(lines_of(r),
            (std::vector<std::string>{"cell_beyond_schema L4  [2] ignored", "invalid_integer F4 TaskType [1.5] 0"}));
}

// ---------------------------------------------------------------------------
// Workbooks the conversion does not take

// A workbook's file name names its table as the system finds files: on
// Windows letter case aside, as agc opens DB_TASK.XLSX for DB_Task there.
TEST(CheckNames, TablesOfFileNames) {
  struct Case {
    const char* name;
    const char* table;  // null: no table of the catalogue
  };
#ifdef _WIN32
  const char* const ignoring_case = "DB_Task";
#else
  const char* const ignoring_case = nullptr;
#endif
  const Case cases[] = {
      {"DB_Task.xlsx", "DB_Task"},     {"DB_Game_Drop.xlsx", "DB_Game_Drop"},
      {"DB_TASK.XLSX", ignoring_case},                              // another case, name and extension
      {"db_task.Xlsx", ignoring_case}, {"DB_Task.xls", nullptr},    // not a workbook's extension
      {"DB_Task.xlsx.bak", nullptr},   {"DB_Tasks.xlsx", nullptr},  // no table of the catalogue
      {"Book1.xlsx", nullptr},         {".xlsx", nullptr},
  };
  for (const Case& c : cases) {
    const CatalogueEntry* entry = check::table_of(c.name);
    EXPECT_EQ(entry ? std::string(entry->record) : "none", c.table ? c.table : "none") << c.name;
  }
}

TEST_F(Check, WorkbooksNotChecked) {
  for (const char* name : {"Book1.xlsx", "DB_Tasks.xlsx", "DB_Task.xls", "DB_Task.xlsx.bak"}) {
    const std::string path = (dir_ / name).string();
    write_file(path, "whatever");
    const WorkbookReport r = check_workbook(path);
    EXPECT_EQ(r.status, Status::kNotInCatalogue) << name;
    EXPECT_EQ(r.problems(), 1u) << name;
  }

  // What agc prints for the same file: one line for a workbook that does
  // not open, nothing for one without worksheets.
  const auto agc_lines = [](const std::string& path) {
    HeldLines console;
    MemoryFiles files;
    EXPECT_NE(convert_and_print(*find_entry("DB_ActSign"), path, "../data/DB_ActSign.dat", files, console),
              Ending::kConverted);
    return console.lines;
  };
  const std::string path = (dir_ / "DB_ActSign.xlsx").string();
  write_file(path, "PK\x03\x04 not a zip archive");
  WorkbookReport r = check_workbook(path);
  EXPECT_EQ(r.status, Status::kOpenError);
  EXPECT_EQ(std::vector<std::string>{r.error}, agc_lines(path));

  Package p = Package::with_sheet(kActSignHeaders + sheet_row(3, {"1"}));
  p.set("xl/workbook.xml", std::string(R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns=")") + kMainNs +
                               R"(" xmlns:r=")" + kRelNs + R"("><sheets/></workbook>)");
  r = check("DB_ActSign", p);
  EXPECT_EQ(r.status, Status::kNoWorksheet);
  EXPECT_EQ(r.problems(), 1u);
  EXPECT_TRUE(agc_lines(path).empty());
}

// ---------------------------------------------------------------------------
// The checker against the conversion

// The bundled workbook with problems, converted: the rows the checker calls
// data rows are the rows of the record file, each integer finding's result is
// the value converted, and each map part found is one line agc prints.
TEST_F(Check, AgreesWithTheConversion) {
  const std::string path = (samples_dir() / "problems" / "DB_Task.xlsx").string();
  const WorkbookReport r = check_workbook(path);
  ASSERT_EQ(r.status, Status::kChecked);

  HeldLines console;
  MemoryFiles files;
  ASSERT_EQ(convert_and_print(*find_entry("DB_Task"), path, "out/DB_Task.dat", files, console), Ending::kConverted);
  server::DB_TaskArray list;
  ASSERT_TRUE(list.ParseFromString(files.files.at("out/DB_Task.dat")));
  EXPECT_EQ(static_cast<std::uint32_t>(list.arr_size()), r.data_rows);

  std::vector<std::string> map_lines;
  std::set<FindingKind> kinds;
  for (const Finding& f : kept_findings(r)) {
    kinds.insert(f.kind);
    if (f.kind == FindingKind::kBadMapPart) map_lines.push_back(cells::bad_int64_line(f.text));
    if (f.kind != FindingKind::kInvalidInteger && f.kind != FindingKind::kBlankAroundInteger &&
        f.kind != FindingKind::kIntegerOutOfRange)
      continue;
    const server::DB_Task& row = list.arr(static_cast<int>(f.row - r.first_data_row()));
    const auto* field = row.GetDescriptor()->FindFieldByName(f.field);
    const auto* reflection = row.GetReflection();
    const std::int64_t value = field->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_INT32
                                   ? reflection->GetInt32(row, field)
                                   : reflection->GetInt64(row, field);
    EXPECT_EQ(std::to_string(value), f.result) << line_of(f);
  }
  EXPECT_EQ(console.lines, map_lines);
  EXPECT_EQ(kinds.size(), static_cast<std::size_t>(FindingKind::kFormula) + 1)
      << "the bundled workbook shows every kind of finding";
}

// The checker and the conversion, cell text by cell text: what each text
// converts to (the record agc writes) and what the checker says of it are
// both pinned here, so that neither can change alone. Each text goes into
// its own data row of DB_Task, in the column of its rule: TaskType (E,
// int32), TargetTimes (F, int64), Award (H, map), Position (J, int32 list).
TEST_F(Check, AgreesWithTheConversionCellByCell) {
  struct Case {
    char column;                        // E, F, H or J
    std::string text;                   // the cell text
    std::string converted;              // the field as the record holds it (ShortDebugString of its row)
    std::vector<std::string> findings;  // line_of() each: what the checker says of the cell
  };
  const Case cases[] = {
      {'E', "7", "TaskType: 7", {}},
      {'E', "+5", "TaskType: 5", {}},
      {'E', "007", "TaskType: 7", {}},
      {'E', " 7", "", {"blank_around_integer E@ TaskType [ 7] 0"}},
      {'E', "1.5", "", {"invalid_integer E@ TaskType [1.5] 0"}},
      {'E', "1e3", "", {"invalid_integer E@ TaskType [1e3] 0"}},
      {'E', "  ", "", {}},  // white space alone converts as an empty cell does
      {'E', "3000000000", "TaskType: 2147483647", {"integer_out_of_range E@ TaskType [3000000000] 2147483647"}},
      {'E', "-3000000000", "TaskType: -2147483648", {"integer_out_of_range E@ TaskType [-3000000000] -2147483648"}},
      {'F', "3000000000", "TargetTimes: 3000000000", {}},
      {'F',
       "9223372036854775808",
       "TargetTimes: 9223372036854775807",
       {"integer_out_of_range F@ TargetTimes [9223372036854775808] 9223372036854775807"}},
      {'J', "1|x|3", "Position: 1 Position: 0 Position: 3", {"bad_list_piece J@ Position [x] 0"}},
      {'J',
       " 7 | 8 ",
       "Position: 7 Position: 8",
       {"trimmed_list_piece J@ Position [ 7 ] 7", "trimmed_list_piece J@ Position [ 8 ] 8"}},
      {'J', "|", "Position: 0 Position: 0", {"bad_list_piece J@ Position [] 0", "bad_list_piece J@ Position [] 0"}},
      {'J', "1,2", "Position: 0", {"bad_list_piece J@ Position [1,2] 0"}},
      {'J', "99999999999", "Position: 2147483647", {"integer_out_of_range J@ Position [99999999999] 2147483647"}},
      {'H', "1,100;2,200", "Award { key: 1 value: 100 } Award { key: 2 value: 200 }", {}},
      {'H', "x,5;1,2", "Award { key: 1 value: 2 }", {"bad_map_part H@ Award [x] pair left out"}},
      {'H', "1, 100", "", {"bad_map_part H@ Award [ 100] pair left out"}},
      {'H', "1,100;", "Award { key: 1 value: 100 }", {"bad_map_part H@ Award [] pair left out"}},
      {'H', "5", "", {"bad_map_part H@ Award [] pair left out"}},
      // A merge conflict's marker converts as any other text, and says first what it is.
      {'E',
       kScoreMarker,
       "",
       {"conflict_marker E@ TaskType [" + kScoreMarker + "] in the records",
        "invalid_integer E@ TaskType [" + kScoreMarker + "] 0"}},
  };
  std::string rows = headers(
      {"Id", "", "", "ActivityType", "TaskType", "TargetTimes", "FinishTimes", "Award", "GameType", "Position"});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string n = std::to_string(3 + i);
    rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + std::to_string(i + 1) + "</v></c><c r=\"" +
            cases[i].column + n + "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">" + xml_text(cases[i].text) +
            "</t></is></c></row>";
  }
  const std::string path = (dir_ / "DB_Task.xlsx").string();
  Package::with_sheet(rows).write(path);
  const WorkbookReport r = check_workbook(path);
  ASSERT_EQ(r.status, Status::kChecked) << r.error;
  HeldLines console;
  MemoryFiles files;
  ASSERT_EQ(convert_and_print(*find_entry("DB_Task"), path, "DB_Task.dat", files, console), Ending::kConverted);
  server::DB_TaskArray list;
  ASSERT_TRUE(list.ParseFromString(files.files.at("DB_Task.dat")));
  ASSERT_EQ(static_cast<std::size_t>(list.arr_size()), std::size(cases));
  ASSERT_EQ(r.data_rows, std::size(cases));

  std::vector<std::string> map_lines;  // what the map findings say agc prints
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE("cell text \"" + c.text + "\"");
    server::DB_Task row = list.arr(static_cast<int>(i));
    row.clear_id();
    EXPECT_EQ(row.ShortDebugString(), c.converted);
    std::vector<std::string> found;
    for (const Finding& f : kept_findings(r)) {
      if (f.row != 3 + i) continue;
      std::string line = line_of(f);
      line.replace(line.find(std::to_string(f.row) + " "), std::to_string(f.row).size(), "@");
      found.push_back(line);
      if (f.kind == FindingKind::kBadMapPart) map_lines.push_back(cells::bad_int64_line(f.text));
    }
    EXPECT_EQ(found, c.findings);
  }
  EXPECT_EQ(console.lines, map_lines);
}

// Where the data rows end, by the checker and by the conversion, sheet by
// sheet: the checker's count is the records agc writes, and its reason is
// pinned, so that neither side can change alone.
TEST_F(Check, AgreesWithTheConversionOnTheDataEnd) {
  struct Case {
    const char* name;
    std::string before_data;  // what stands before <sheetData>
    std::string rows;         // after the two header rows
    std::uint32_t data_rows;
    DataEnd end;
  };
  const Case cases[] = {
      {"to the last row", "", sheet_row(3, {"1"}) + sheet_row(4, {"2"}), 2, DataEnd::kLastRow},
      {"a row passed over", "", sheet_row(3, {"1"}) + sheet_row(5, {"3"}), 1, DataEnd::kRowWithoutCells},
      {"a row stored without cells", "", sheet_row(3, {"1"}) + "<row r=\"4\"/>" + sheet_row(5, {"3"}), 1,
       DataEnd::kRowWithoutCells},
      {"a row of empty cells goes on", "", sheet_row(3, {"1"}) + "<row r=\"4\" spans=\"1:3\"/>" + sheet_row(5, {"3"}),
       3, DataEnd::kLastRow},
      {"the used range goes on", "<dimension ref=\"A1:C9\"/>", sheet_row(3, {"1"}) + sheet_row(4, {"2"}), 2,
       DataEnd::kAbsentRow},
      {"no data rows", "", "", 0, DataEnd::kLastRow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_ / "DB_ActSign.xlsx").string();
    Package::with_sheet(kActSignHeaders + c.rows, c.before_data).write(path);
    const WorkbookReport r = check_workbook(path);
    ASSERT_EQ(r.status, Status::kChecked) << r.error;
    HeldLines console;
    MemoryFiles files;
    ASSERT_EQ(convert_and_print(*find_entry("DB_ActSign"), path, "DB_ActSign.dat", files, console), Ending::kConverted);
    server::DB_ActSignArray list;
    ASSERT_TRUE(list.ParseFromString(files.files.at("DB_ActSign.dat")));
    EXPECT_EQ(static_cast<std::uint32_t>(list.arr_size()), c.data_rows);
    EXPECT_EQ(r.data_rows, c.data_rows);
    EXPECT_EQ(r.end, c.end);
  }
}

// ---------------------------------------------------------------------------
// What a report keeps

// A long text is copied no further than a finding or a column keeps of it:
// header texts, notes columns' joined header texts, formulas and their saved
// values are cut at a character's start, as a finding's cell text is.
TEST_F(Check, LongTextsAreKeptCut) {
  std::string long_text = "a";  // then two-byte characters: byte 256 is inside one
  for (int i = 0; i < 300; ++i) long_text += "é";
  std::string cut = "a";
  for (int i = 0; i < 127; ++i) cut += "é";
  const std::string formula_cut = "=" + cut + "…";  // "=" moves byte 256 to a character's start
  cut += "…";
  const WorkbookReport r =
      check("DB_GiftBox", sheet_row(1, {"Id", long_text, "", long_text}) + sheet_row(2, {"", "", "", "x"}) +
                              "<row r=\"3\"><c r=\"A3\"><v>1</v></c><c r=\"B3\" t=\"str\"><f>" + long_text + "</f><v>" +
                              long_text + "</v></c></row>");
  ASSERT_EQ(r.status, Status::kChecked) << r.error;
  EXPECT_EQ(r.columns[1].headers[0], cut);
  EXPECT_EQ(lines_of(r), (std::vector<std::string>{"notes_column D1  [" + cut + "] not read",
                                                   "invalid_integer B3 Rate [" + cut + "] 0",
                                                   "formula B3 Rate [" + formula_cut + "] " + cut}));
}

// However many findings there are, a report keeps a fixed number of each
// kind and counts them all: the problems stay exact, and a report that keeps
// only what the text block shows gives the same block as one that keeps
// more. Formula cells are also counted by column, each column with its
// first, kept or not (column D's first comes after five of column B's).
TEST_F(Check, FindingsPastTheKeptAreCounted) {
  std::string rows = kActSignHeaders;
  for (int n = 3; n <= 9; ++n) {
    const std::string row = std::to_string(n);
    rows += "<row r=\"" + row + "\"><c r=\"A" + row + "\"><v>" + row + "</v></c><c r=\"B" + row + "\"><f>A" + row +
            "</f><v>" + row + "</v></c><c r=\"C" + row + "\" t=\"inlineStr\"><is><t>x</t></is></c></row>";
  }
  rows +=
      "<row r=\"10\"><c r=\"A10\"><v>10</v></c><c r=\"D10\"><f>A10</f><v>10</v></c></row>"
      "<row r=\"11\"><c r=\"A11\"><v>11</v></c><c r=\"D11\"><f>A11</f><v>11</v></c></row>";
  const std::string path = (dir_ / "DB_ActSign.xlsx").string();
  Package::with_sheet(rows).write(path);
  const WorkbookReport all = check_workbook(path);
  const WorkbookReport shown = check_workbook(path, false, check::kShownPerKind);
  const WorkbookReport two = check_workbook(path, false, 2);

  for (const WorkbookReport* r : {&all, &shown, &two}) {
    EXPECT_EQ(r->problems(), 7u);
    EXPECT_EQ(r->findings.found(FindingKind::kInvalidInteger), 7u);
    EXPECT_EQ(r->findings.found(FindingKind::kFormula), 9u);
    std::vector<std::string> columns;
    for (const check::FormulaColumn& c : r->findings.formula_columns())
      columns.push_back(std::to_string(c.cells) + " from " + line_of(c.first));
    EXPECT_EQ(columns,
              (std::vector<std::string>{"7 from formula B3 Type [=A3] 3", "2 from formula D10 Item_Id [=A10] 10"}));
  }
  EXPECT_EQ(all.findings.kept(FindingKind::kFormula).size(), 9u);
  EXPECT_EQ(two.findings.kept(FindingKind::kFormula).size(), 2u);
  EXPECT_EQ(two.findings.omitted(FindingKind::kInvalidInteger), 5u);
  EXPECT_EQ(line_of(two.findings.kept(FindingKind::kInvalidInteger)[1]), "invalid_integer C4 Name [x] 0");

  for (const check::TextStyle& style : {check::TextStyle{false, false}, check::TextStyle{true, true}})
    EXPECT_EQ(check::text_report(shown, style), check::text_report(all, style));
  EXPECT_NE(check::text_report(shown, {}).find("    column D Item_Id: 2 formula cells, the first D10 Item_Id =A10"),
            std::string::npos)
      << check::text_report(shown, {});
}

// ---------------------------------------------------------------------------
// Reports

WorkbookReport hand_made(std::size_t invalid_integers) {
  WorkbookReport r;
  r.path = "in/DB_ActSign.xlsx";
  r.table = "DB_ActSign";
  r.sheet = "表\"1";
  r.worksheets = 2;
  r.range = {1, 0, 9};
  r.has_dimension = true;
  r.data_rows = 5;
  r.end = DataEnd::kRowWithoutCells;
  r.columns = {{1, "Id", FieldKind::kInt32, 0, {"Id", "编号"}}};
  for (std::uint32_t i = 0; i < invalid_integers; ++i)
    r.findings.add(FindingKind::kInvalidInteger, 3 + i, 1, "Type", "a\"b\n中", "0");
  r.findings.add(FindingKind::kBadMapPart, 4, 2, "ItemID", "x", "pair left out");
  return r;
}

TEST(Report, TextBlock) {
  const check::TextStyle plain{false, false};
  EXPECT_EQ(check::text_report(hand_made(7), plain),
            "in/DB_ActSign.xlsx: 8 problems\n"
            "  sheet \"表\\\"1\" (first of 2 worksheets), used range from A1 to row 9 (its dimension)\n"
            "  header rows 1-2, data rows 3-7 (5 rows): row 8 has no cells\n"
            "  integers that do not read, converted to 0 (7):\n"
            "    B3 Type \"a\\\"b\\n中\" -> 0\n"
            "    B4 Type \"a\\\"b\\n中\" -> 0\n"
            "    B5 Type \"a\\\"b\\n中\" -> 0\n"
            "    B6 Type \"a\\\"b\\n中\" -> 0\n"
            "    B7 Type \"a\\\"b\\n中\" -> 0\n"
            "    … and 2 more\n"
            "  map keys or values that do not read (无法转换为int64), pair left out (1):\n"
            "    C4 ItemID \"x\"\n");

  WorkbookReport clean = hand_made(0);
  clean.findings = check::Findings();
  EXPECT_EQ(check::text_report(clean, plain), "in/DB_ActSign.xlsx: ok, 5 data rows\n");
  const std::string colored = check::text_report(hand_made(1), {true, false});
  EXPECT_NE(colored.find("\x1b[31m2 problems\x1b[0m"), std::string::npos) << colored;
  const std::string verbose = check::text_report(clean, {false, true});
  EXPECT_NE(verbose.find("    1 Id  int32              A: \"Id\" | \"编号\"\n"), std::string::npos) << verbose;

  // Formula cells with their values are no problem; past five, one line a column.
  WorkbookReport formulas = clean;
  for (std::uint32_t r = 3; r < 7; ++r)
    for (std::uint32_t column : {1u, 3u})
      formulas.findings.add(FindingKind::kFormula, r, column, column == 1 ? "Type" : "Item_Id",
                            "=A" + std::to_string(r), "7");
  EXPECT_EQ(check::text_report(formulas, plain),
            "in/DB_ActSign.xlsx: ok, 5 data rows\n"
            "  formula cells, converted from the value saved beside them (8, not counted):\n"
            "    column B Type: 4 formula cells, the first B3 Type =A3 -> \"7\"\n"
            "    column D Item_Id: 4 formula cells, the first D3 Item_Id =A3 -> \"7\"\n");
}

// The JSON document of `reports`, written as the program writes it.
std::string json_of(const std::vector<WorkbookReport>& reports) {
  check::JsonDocument document;
  std::string out = document.start();
  for (const WorkbookReport& r : reports) out += document.workbook(r);
  return out + document.end();
}

TEST(Report, JsonDocument) {
  WorkbookReport other;
  other.path = "in/Book1.xlsx";
  other.status = Status::kNotInCatalogue;
  const std::vector<WorkbookReport> reports = {other, hand_made(1)};
  EXPECT_EQ(
      json_of(reports),
      "{\n"
      "  \"workbooks\": [\n"
      "    {\n"
      "      \"path\": \"in/Book1.xlsx\",\n"
      "      \"table\": null,\n"
      "      \"status\": \"not_in_catalogue\",\n"
      "      \"problems\": 1\n"
      "    },\n"
      "    {\n"
      "      \"path\": \"in/DB_ActSign.xlsx\",\n"
      "      \"table\": \"DB_ActSign\",\n"
      "      \"status\": \"checked\",\n"
      "      \"problems\": 2,\n"
      "      \"sheet\": \"表\\\"1\",\n"
      "      \"worksheets\": 2,\n"
      "      \"used_range\": {\"first_row\": 1, \"first_column\": \"A\", \"last_row\": 9, \"from\": \"dimension\"},\n"
      "      \"header_rows\": [1, 2],\n"
      "      \"data_rows\": {\"first\": 3, \"last\": 7, \"count\": 5, \"end\": \"row_without_cells\", "
      "\"end_row\": 8},\n"
      "      \"columns\": [\n"
      "        {\"field\": 1, \"name\": \"Id\", \"type\": \"int32\", \"column\": \"A\", \"headers\": [\"Id\", "
      "\"编号\"]}\n"
      "      ],\n"
      "      \"findings\": [\n"
      "        {\"kind\": \"invalid_integer\", \"cell\": \"B3\", \"row\": 3, \"column\": \"B\", \"field\": "
      "\"Type\", \"text\": \"a\\\"b\\n中\", \"result\": \"0\"},\n"
      "        {\"kind\": \"bad_map_part\", \"cell\": \"C4\", \"row\": 4, \"column\": \"C\", \"field\": "
      "\"ItemID\", \"text\": \"x\", \"result\": \"pair left out\"}\n"
      "      ]\n"
      "    }\n"
      "  ],\n"
      "  \"problems\": 3\n"
      "}\n");
  EXPECT_EQ(json_of({}), "{\n  \"workbooks\": [],\n  \"problems\": 0\n}\n");
}

// ---------------------------------------------------------------------------
// The program

ProgramRun run_check(const std::vector<std::string>& args) {
  return run_program(program_path("agc-check", AGC_CHECK_PATH), args);
}

TEST(Program, ExitStatuses) {
  TempDir dir;
  // A workbook of another name, and the owner file a spreadsheet program
  // keeps beside an open workbook (no workbook, left out of a folder's list).
  write_file(dir / "Book1.xlsx", "x");
  write_file(dir / "~$DB_Task.xlsx", "x");
  // A clean table with a notes column: no problem, unless --strict.
  std::filesystem::create_directory(dir / "notes");
  Package::with_sheet(headers({"Id", "Type", "Name", "Item_Id", "Grade", "备注"}) +
                      sheet_row(3, {"1", "", "", "", "", "x"}))
      .write(dir / "notes" / "DB_ActSign.xlsx");
  const std::string notes = (dir / "notes").string();
  // Conflicts left by a merge: problems, in a notes column too.
  std::filesystem::create_directory(dir / "conflict");
  Package::with_sheet(kChessRankHeaders + sheet_row(3, {"1", xml_text(kScoreMarker), "青铜", xml_text(kNoteMarker)}))
      .write(dir / "conflict" / "DB_ChessRank.xlsx");
  const std::string conflict = (dir / "conflict").string();
  std::filesystem::create_directory(dir / "empty");
  write_file(dir / "empty" / "~$DB_Task.xlsx", "x");  // only an owner file
  const std::string problems = (samples_dir() / "problems").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string says;  // a part of the output
  };
  const Case cases[] = {
      {{samples_dir().string()}, 0, "60 workbooks checked: no problems\n"},  // the bundled samples are clean
      {{problems}, 1, "    F6 TargetTimes \" 7\" -> 0\n"},                   // colourless through a pipe
      {{"--json", problems}, 1, "\"kind\": \"blank_around_integer\", \"cell\": \"F6\""},
      {{dir.path().string()}, 1, "1 workbook checked: 1 problem in 1 workbook\n"},  // Book1.xlsx only
      {{notes},
       0,
       ": ok, 1 data row\n  notes columns right of the schema (1, not counted):\n    column F, not read: 备注\n"
       "1 workbook checked: no problems\n"},
      {{"--strict", notes}, 1, ": 1 problem\n"},
      {{"--json", notes}, 0, "\"kind\": \"notes_column\", \"cell\": \"F1\""},
      {{conflict},
       1,
       "  cells holding a merge conflict's marker, not yet resolved (2):\n"
       "    B3 Score \"<<<< ours: 8 | base: 5 | theirs: 6 >>>>\": in the records\n"
       "    D3 \"<<<< mine: x | base: (empty) | yours: y >>>>\": not read\n"},
      {{"--json", conflict},
       1,
       "{\"kind\": \"conflict_marker\", \"cell\": \"D3\", \"row\": 3, \"column\": \"D\", \"field\": \"\""},
      {{"--help"}, 0, "usage: agc-check"},
      {{"--version", problems}, 0, "agc-check " + std::string(version()) + "\n"},  // before any check
      {{"--colour", problems}, 2, "agc-check: unknown option --colour\n"},
      {{(dir / "missing").string()}, 2, "agc-check: no such file or directory: "},
  };
  for (const Case& c : cases) {
    const ProgramRun run = run_check(c.args);
    EXPECT_EQ(run.status, c.status) << c.args.back() << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.args.back() << "\n" << run.output;
    EXPECT_EQ(run.output.find('\x1b'), std::string::npos) << c.args.back();
    EXPECT_EQ(run.output.find("~$"), std::string::npos) << c.args.back();
  }

  // The wrong folder is no clean pass: one line, status 2, before any check.
  const ProgramRun empty = run_check({notes, (dir / "empty").string()});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.output, "agc-check: no workbook (*.xlsx) to check in " + (dir / "empty").string() + "\n");
}

// A folder's workbooks are found as the system finds files: on Windows
// DB_TASK.XLSX is the workbook of DB_Task, checked as agc converts it;
// elsewhere it is no workbook at all, and the folder holds none.
TEST(Program, WorkbookNamesInAnyCaseWhereTheSystemIgnoresIt) {
  TempDir dir;
  write_file(dir / "DB_TASK.XLSX", read_file(samples_dir() / "problems" / "DB_Task.xlsx"));
  const ProgramRun run = run_check({"--json", dir.path().string()});
#ifdef _WIN32
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("DB_TASK.XLSX\",\n      \"table\": \"DB_Task\""), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("\"problems\": 14\n"), std::string::npos) << run.output;
#else
  EXPECT_EQ(run.status, 2) << run.output;
  EXPECT_EQ(run.output, "agc-check: no workbook (*.xlsx) to check in " + dir.path().string() + "\n");
#endif
}

// Workbooks are checked several at a time; the reports come out in the
// order of the files, the same as checked one after another.
TEST(Program, ReportsInTheOrderOfTheFiles) {
  register_schemas();
  const std::string samples = samples_dir().string();
  const std::string problems = (samples_dir() / "problems").string();
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(samples_dir()))
    if (e.path().extension() == ".xlsx") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> files;
  for (const std::string& name : names) files.push_back(join_path(samples, name));
  files.push_back(join_path(problems, "DB_Task.xlsx"));

  const check::TextStyle style{false, true};
  check::Tally tally;
  std::string expected;
  for (const std::string& file : files) {
    const WorkbookReport report = check::check_workbook(file);
    tally.add(report);
    expected += check::text_report(report, style);
  }
  expected += check::text_summary(tally, style);

  const ProgramRun run = run_check({"--verbose", samples, problems});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, expected);
}

// More findings of a kind than the JSON document lists: it keeps the first
// thousand and says how many it left out; the problems and the text block
// count them all.
TEST(Program, JsonListsAThousandFindingsOfAKindAndCountsTheRest) {
  TempDir dir;
  std::string parts;
  for (int i = 0; i < 1002; ++i) parts += "x;";  // and the empty key after the last ";"
  Package::with_sheet(headers({"Id", "Rate", "ItemID"}) + sheet_row(3, {"1", "", parts}))
      .write(dir / "DB_GiftBox.xlsx");
  const ProgramRun json = run_check({"--json", dir.path().string()});
  EXPECT_EQ(json.status, 1);
  std::size_t listed = 0;
  for (std::size_t at = 0; (at = json.output.find("\"kind\": \"bad_map_part\"", at)) != std::string::npos; ++at)
    ++listed;
  EXPECT_EQ(listed, check::kKeptPerKind);
  EXPECT_NE(
      json.output.find("\n      ],\n      \"omitted\": {\"bad_map_part\": 3}\n    }\n  ],\n  \"problems\": 1003\n}\n"),
      std::string::npos)
      << json.output.substr(json.output.size() - std::min<std::size_t>(json.output.size(), 400));

  const ProgramRun text = run_check({dir.path().string()});
  EXPECT_EQ(text.status, 1);
  EXPECT_NE(text.output.find("pair left out (1003):\n"), std::string::npos) << text.output;
  EXPECT_NE(text.output.find("    … and 998 more\n1 workbook checked: 1003 problems in 1 workbook\n"),
            std::string::npos)
      << text.output;
}

// Small workbooks that make a great deal of what the checker finds or
// copies: a shared string of a million map parts named by 40 cells (more
// reports than agc prints for a table: agc stops converting it), and one of
// 16 MiB named by every header cell of 300 columns. Within a fixed address
// space, agc-check gives its normal report and status, in either form, for
// each alone and for both checked at once.
TEST(Program, CraftedWorkbooksAreCheckedWithinAFixedMemory) {
#ifdef _WIN32
  GTEST_SKIP() << "no address-space limit to run a program under on Windows";
#else
  if (kSanitizerBuild) GTEST_SKIP() << "a sanitizer build cannot run under an address-space limit";
  if (!has_prlimit()) GTEST_SKIP() << "no prlimit (util-linux) to limit the address space";
  constexpr std::size_t kAddressSpace = std::size_t{256} << 20;
  TempDir dir;
  std::filesystem::create_directory(dir / "map");
  std::filesystem::create_directory(dir / "headers");

  std::string parts;
  for (int i = 0; i < 1000000; ++i) parts += "x;";
  std::string rows = headers({"Id", "Rate", "ItemID"});
  for (int r = 3; r < 43; ++r) {
    const std::string n = std::to_string(r);
    rows +=
        "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"C" + n + "\" t=\"s\"><v>0</v></c></row>";
  }
  Package::with_sheet(rows, "", "<si><t>" + parts + "</t></si>").write(dir / "map" / "DB_GiftBox.xlsx");

  rows.clear();
  for (int h = 1; h <= 2; ++h) {
    rows += "<row r=\"" + std::to_string(h) + "\">";
    for (std::uint32_t c = 0; c < 300; ++c)
      rows += "<c r=\"" + xlsx::column_name(c) + std::to_string(h) + "\" t=\"s\"><v>0</v></c>";
    rows += "</row>";
  }
  rows += sheet_row(3, {"1"});
  Package::with_sheet(rows, "", "<si><t>" + std::string(std::size_t{16} << 20, 'a') + "</t></si>")
      .write(dir / "headers" / "DB_ActSign.xlsx");

  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> says;  // parts of the output
  };
  const std::string map = (dir / "map").string(), header = (dir / "headers").string();
  const Case cases[] = {
      // So many reports pass what agc lets a table print: agc stops there,
      // and so does the count.
      {{map},
       1,
       {"agc converts nothing of it: panic,error=the record file, rendering and console lines of this table would "
        "pass 128 MiB",
        "map keys or values that do not read (无法转换为int64), pair left out ("}},
      {{"--json", map}, 1, {"\"status\": \"not_converted\"", "\"omitted\": {\"bad_map_part\": "}},
      {{header}, 0, {"notes columns right of the schema (295, not counted):\n", "1 workbook checked: no problems\n"}},
      {{"--json", header}, 0, {"\"kind\": \"notes_column\", \"cell\": \"KN1\"", "\"problems\": 0\n}\n"}},
      {{"--json", header, map}, 1, {"\"cell\": \"KN1\"", "\"status\": \"not_converted\""}},
  };
  for (const Case& c : cases) {
    const ProgramRun run = run_program_within(kAddressSpace, program_path("agc-check", AGC_CHECK_PATH), c.args);
    const std::string tail = run.output.substr(run.output.size() - std::min<std::size_t>(run.output.size(), 300));
    EXPECT_EQ(run.status, c.status) << c.args.front() << "\n" << tail;
    for (const std::string& part : c.says) EXPECT_NE(run.output.find(part), std::string::npos) << part << "\n" << tail;
  }
#endif
}

}  // namespace
}  // namespace agc::testing
