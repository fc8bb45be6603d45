// agc-diff: what it finds between small hand-written workbooks, one kind of
// change each; a workbook against a record file; the text, JSON and Markdown
// forms; the program's exit statuses and its one line of trouble; record
// files cut short or corrupt; and git showing record-level changes through
// the textconv driver.
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#ifndef _WIN32
#include <sys/wait.h>
#endif
#include <string>
#include <string_view>
#include <vector>

#include "converter/catalogue.h"
#include "converter/run.h"
#include "converter/schemas.h"
#include "converter/table_conversion.h"
#include "diff/records.h"
#include "diff/report.h"
#include "diff/table_diff.h"
#include "output/json_writer.h"
#include "output/record_writer.h"
#include "tests/fixture.h"
#include "tests/memory_files.h"
#include "tests/program.h"
#include "version/version.h"

namespace agc::testing {
namespace {

using namespace agc::diff;

// ---------------------------------------------------------------------------
// Fixtures

std::string headers(const std::vector<std::string>& names) { return sheet_row(1, names) + sheet_row(2, {"说明"}); }
const std::string kActSign = headers({"Id", "Type", "Name", "Item_Id", "Grade"});
const std::string kAnimalColor = headers({"Id", "Desc", "ColorChance"});
const std::string kGiftBox = headers({"Id", "Rate", "ItemID"});
const std::string kChessRank = headers({"Id", "Score", "Name"});
// Merge conflicts' markers as agc-merge leaves them in a cell.
const std::string kScoreMarker = "<<<< ours: 8 | base: 5 | theirs: 6 >>>>";
const std::string kNameMarker = "<<<< ours: 白银 | base: 青铜 | theirs: 黄金 >>>>";

// A DB_ActSign worksheet: `rows` from sheet row 3 on, each its Id and Type.
std::string act_sign(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::string sheet = kActSign;
  int r = 3;
  for (const auto& [id, type] : rows) sheet += sheet_row(r++, {id, type});
  return sheet;
}

class Diff : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { register_schemas(); }

  // Writes the workbook of `record` with `rows` into the folder `side`
  // ("old", "new"), made when missing; returns its path.
  std::string workbook(const std::string& side, const std::string& record, const std::string& rows) {
    std::filesystem::create_directories(dir_ / side);
    const std::string path = (dir_ / side / (record + ".xlsx")).string();
    Package::with_sheet(rows).write(path);
    return path;
  }

  // The record file agc writes for the workbook at `path`, beside it.
  std::string record_file(const std::string& path, const std::string& record) {
    HeldLines console;
    MemoryFiles files;
    EXPECT_EQ(convert_and_print(*find_entry(record), path, "out.dat", files, console), Ending::kConverted);
    const std::string out = std::filesystem::path(path).replace_extension(".dat").string();
    write_file(out, files.files.at("out.dat"));
    return out;
  }

  static std::unique_ptr<TableRecords> load(const std::string& path) {
    Loaded loaded = load_file(path);
    EXPECT_TRUE(loaded.ok()) << loaded.error;
    return std::move(loaded.records);
  }

  // The text block of comparing the files at `before` and `after`.
  static std::string text_of(const std::string& before, const std::string& after, const ReportOptions& options = {}) {
    const auto a = load(before), b = load(after);
    if (!a || !b) return "not loaded";
    const TableDiff diff = compare(*a, *b);
    TableResult result{std::string(a->entry().record), before, after, status_of(diff, options), "", 0, &diff};
    StringOutput out;
    text_table(result, options, out);
    return out.text;
  }

  TempDir dir_;
};

// ---------------------------------------------------------------------------
// Changes, kind by kind

struct ChangeCase {
  const char* name;
  const char* record;
  std::string before, after;  // the worksheets' rows
  std::string report;         // text_table()
};
void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class Changes : public Diff, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(Changes, BetweenTwoWorkbooks) {
  const ChangeCase& c = GetParam();
  EXPECT_EQ(text_of(workbook("old", c.record, c.before), workbook("new", c.record, c.after)), c.report);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Changes,
    ::testing::Values(
        ChangeCase{"FieldChanged", "DB_ActSign",
                   kActSign + sheet_row(3, {"1", "1"}) + sheet_row(4, {"2", "2", "", "5"}),
                   kActSign + sheet_row(3, {"1", "1"}) + sheet_row(4, {"2", "9", "", "5"}),
                   "DB_ActSign: 0 added, 0 removed, 1 changed (rows matched by Id)\n"
                   "  changed Id 2 (row 4):\n"
                   "    B4 Type: 2 -> 9\n"},
        // Id 2 removed, Id 4 added: the rows after them are not changes.
        ChangeCase{"RowsAddedAndRemoved", "DB_ActSign",
                   kActSign + sheet_row(3, {"1", "1"}) + sheet_row(4, {"2", "2"}) + sheet_row(5, {"3", "3"}),
                   kActSign + sheet_row(3, {"1", "1"}) + sheet_row(4, {"3", "3"}) + sheet_row(5, {"4", "4"}),
                   "DB_ActSign: 1 added, 1 removed, 0 changed (rows matched by Id)\n"
                   "  added Id 4 (row 5): Id=4 Type=4 Name=0 Item_Id=0 Grade=0\n"
                   "  removed Id 2 (row 4): Id=2 Type=2 Name=0 Item_Id=0 Grade=0\n"},
        // Id 3 moved to the front: one row moved, no field changes.
        ChangeCase{"RowsReordered", "DB_ActSign",
                   kActSign + sheet_row(3, {"1", "1"}) + sheet_row(4, {"2", "2"}) + sheet_row(5, {"3", "3"}),
                   kActSign + sheet_row(3, {"3", "3"}) + sheet_row(4, {"1", "1"}) + sheet_row(5, {"2", "2"}),
                   "DB_ActSign: 0 added, 0 removed, 0 changed (rows matched by Id)\n"
                   "  order changed: 1 row moved: Id 3 to row 3\n"},
        // Rows whose Id repeats are aligned by content within the Id's rows;
        // the rows of unique Ids are matched by Id around them.
        // A row copy-pasted above itself: one row added, nothing changed.
        ChangeCase{"RepeatedKeyCopyPasted", "DB_ActSign", act_sign({{"1", "1"}, {"2", "2"}, {"3", "3"}}),
                   act_sign({{"1", "1"}, {"2", "2"}, {"2", "2"}, {"3", "4"}}),
                   "DB_ActSign: 1 added, 0 removed, 1 changed (rows matched by Id; 1 value repeats, aligned by "
                   "content: 2 ×1 old ×2 new)\n"
                   "  changed Id 3 (row 6, was row 5):\n"
                   "    B6 Type: 3 -> 4\n"
                   "  added Id 2 (row 5): Id=2 Type=2 Name=0 Item_Id=0 Grade=0\n"},
        // A row copied above itself and the copy edited; another copied to the end.
        ChangeCase{"RepeatedKeyCopiedAndEdited", "DB_ActSign", act_sign({{"1", "1"}, {"2", "2"}, {"3", "3"}}),
                   act_sign({{"1", "1"}, {"2", "7"}, {"2", "2"}, {"3", "3"}, {"1", "1"}}),
                   "DB_ActSign: 2 added, 0 removed, 0 changed (rows matched by Id; 2 values repeat, aligned by "
                   "content: 1 ×1 old ×2 new, 2 ×1 old ×2 new)\n"
                   "  added Id 2 (row 4): Id=2 Type=7 Name=0 Item_Id=0 Grade=0\n"
                   "  added Id 1 (row 7): Id=1 Type=1 Name=0 Item_Id=0 Grade=0\n"},
        // One of two rows of Id 2 deleted: that one removed, whichever it was.
        ChangeCase{"RepeatedKeyDeleted", "DB_ActSign", act_sign({{"1", "1"}, {"2", "2"}, {"2", "5"}, {"3", "3"}}),
                   act_sign({{"1", "1"}, {"2", "5"}, {"3", "3"}}),
                   "DB_ActSign: 0 added, 1 removed, 0 changed (rows matched by Id; 1 value repeats, aligned by "
                   "content: 2 ×2 old ×1 new)\n"
                   "  removed Id 2 (row 4): Id=2 Type=2 Name=0 Item_Id=0 Grade=0\n"},
        // A first field that is never unique: a row inserted and one edited
        // among rows of Id 1, a row of Id 2 edited, an Id 3 added.
        ChangeCase{
            "FirstFieldNeverUnique", "DB_ActSign",
            act_sign({{"1", "1"}, {"1", "2"}, {"1", "3"}, {"1", "4"}, {"2", "1"}, {"2", "2"}}),
            act_sign({{"1", "1"}, {"1", "9"}, {"1", "2"}, {"1", "7"}, {"1", "4"}, {"2", "1"}, {"2", "5"}, {"3", "1"}}),
            "DB_ActSign: 2 added, 0 removed, 2 changed (rows matched by Id; 2 values repeat, aligned by "
            "content: 1 ×4 old ×5 new, 2 ×2 old ×2 new)\n"
            "  changed Id 1 (row 6, was row 5):\n"
            "    B6 Type: 3 -> 7\n"
            "  changed Id 2 (row 9, was row 8):\n"
            "    B9 Type: 2 -> 5\n"
            "  added Id 1 (row 4): Id=1 Type=9 Name=0 Item_Id=0 Grade=0\n"
            "  added Id 3 (row 10): Id=3 Type=1 Name=0 Item_Id=0 Grade=0\n"},
        // Rows only reordered in a group of a repeated value: moved, not changed.
        ChangeCase{"RepeatedKeyReordered", "DB_ActSign", act_sign({{"1", "1"}, {"1", "2"}, {"1", "3"}}),
                   act_sign({{"1", "3"}, {"1", "1"}, {"1", "2"}}),
                   "DB_ActSign: 0 added, 0 removed, 0 changed (rows matched by Id; 1 value repeats, aligned by "
                   "content: 1 ×3 old ×3 new)\n"
                   "  order changed: 1 row moved: Id 1 to row 3\n"},
        // Lists compare as multisets; a list only reordered shows both values.
        ChangeCase{"ListEntries", "DB_AnimalColor",
                   kAnimalColor + sheet_row(3, {"1", "a", "1|2|3"}) + sheet_row(4, {"2", "b", "5|6"}),
                   kAnimalColor + sheet_row(3, {"1", "a", "1|3|4"}) + sheet_row(4, {"2", "b c", "6|5"}),
                   "DB_AnimalColor: 0 added, 0 removed, 2 changed (rows matched by Id)\n"
                   "  changed Id 1 (row 3):\n"
                   "    C3 ColorChance: added [4], removed [2]\n"
                   "  changed Id 2 (row 4):\n"
                   "    B4 Desc: \"b\" -> \"b c\"\n"
                   "    C4 ColorChance: order [5,6] -> [6,5]\n"},
        // Map entries in any order of the text; key 1 removed, 3 added, 2's value changed.
        ChangeCase{"MapEntries", "DB_GiftBox",
                   kGiftBox + sheet_row(3, {"1", "5", "1,10;2,20"}) + sheet_row(4, {"2", "5", "7,1;8,2"}),
                   kGiftBox + sheet_row(3, {"1", "5", "3,30;2,25"}) + sheet_row(4, {"2", "5", "8,2;7,1"}),
                   "DB_GiftBox: 0 added, 0 removed, 1 changed (rows matched by Id)\n"
                   "  changed Id 1 (row 3):\n"
                   "    C3 ItemID: added {3:30}, removed {1:10}, changed {2:20->25}\n"},
        // What the cell rules make of them is the same: 007 and 7, 1.5 and
        // abc (0 both), " 7" and 0.
        ChangeCase{"SameAfterTheCellRules", "DB_ActSign", kActSign + sheet_row(3, {"1", "007", "1.5", " 7"}),
                   kActSign + sheet_row(3, {"1", "7", "abc", "0"}), "DB_ActSign: same, 1 record\n"},
        // Why a value changed, where a rule did not take the cell's text as
        // written: on the new side, on the old one, a formula with no value.
        ChangeCase{"WhyATextReadsAsZero", "DB_ActSign",
                   kActSign + sheet_row(3, {"1", "302", "x"}) + sheet_row(4, {"2", "3000000000"}),
                   kActSign + sheet_row(3, {"1", "302（暂定）", "5"}) + sheet_row(4, {"2", " 7"}),
                   "DB_ActSign: 0 added, 0 removed, 2 changed (rows matched by Id)\n"
                   "  changed Id 1 (row 3):\n"
                   "    B3 Type: 302 -> 0 (text \"302（暂定）\" is no integer)\n"
                   "    C3 Name: 0 -> 5 (before: text \"x\" is no integer)\n"
                   "  changed Id 2 (row 4):\n"
                   "    B4 Type: 2147483647 -> 0 (text \" 7\" has white space around it) (before: text "
                   "\"3000000000\" is beyond the field's width)\n"},
        ChangeCase{"WhyAFormulaReadsAsZero", "DB_ActSign", kActSign + sheet_row(3, {"1", "2"}),
                   kActSign + R"(<row r="3"><c r="A3"><v>1</v></c><c r="B3"><f>A3*2</f></c></row>)",
                   "DB_ActSign: 0 added, 0 removed, 1 changed (rows matched by Id)\n"
                   "  changed Id 1 (row 3):\n"
                   "    B3 Type: 2 -> 0 (formula \"=A3*2\" has no saved value)\n"},
        ChangeCase{"WhyAListPieceOrMapPartIsLost", "DB_GiftBox", kGiftBox + sheet_row(3, {"1", "5", "1,10;2,20"}),
                   kGiftBox + sheet_row(3, {"1", "5", "1,10;2,2O"}),
                   "DB_GiftBox: 0 added, 0 removed, 1 changed (rows matched by Id)\n"
                   "  changed Id 1 (row 3):\n"
                   "    C3 ItemID: removed {2:20} (map part \"2O\" is no integer: its pair is left out)\n"},
        // A merge conflict's marker is the reason first, before what a rule
        // made of it (an integer cell's: no integer), on either side: a
        // conflict written by a merge, and one resolved. A string field's
        // value shows the marker: the reason does not repeat it.
        ChangeCase{"WhyAConflictMarker", "DB_ChessRank",
                   kChessRank + sheet_row(3, {"1", "5", "青铜"}) +
                       sheet_row(4, {"2", xml_text(kScoreMarker), xml_text(kNameMarker)}),
                   kChessRank + sheet_row(3, {"1", xml_text(kScoreMarker), xml_text(kNameMarker)}) +
                       sheet_row(4, {"2", "8", "白银"}),
                   "DB_ChessRank: 0 added, 0 removed, 2 changed (rows matched by Id)\n"
                   "  changed Id 1 (row 3):\n"
                   "    B3 Score: 5 -> 0 (text \"<<<< ours: 8 | base: 5 | theirs: 6 >>>>\" is a merge conflict's "
                   "marker, not resolved)\n"
                   "    C3 Name: \"青铜\" -> \"<<<< ours: 白银 | base: 青铜 | theirs: 黄金 >>>>\" (a merge conflict's "
                   "marker, not resolved)\n"
                   "  changed Id 2 (row 4):\n"
                   "    B4 Score: 0 -> 8 (before: text \"<<<< ours: 8 | base: 5 | theirs: 6 >>>>\" is a merge "
                   "conflict's marker, not resolved)\n"
                   "    C4 Name: \"<<<< ours: 白银 | base: 青铜 | theirs: 黄金 >>>>\" -> \"白银\" (before: a merge "
                   "conflict's marker, not resolved)\n"},
        // The sheet beyond its records: a column inserted among those read,
        // a blank row that ends the data rows, a header renamed and nothing
        // else, a notes column added.
        ChangeCase{"ColumnInserted", "DB_ActSign", kActSign + sheet_row(3, {"1", "1", "2", "3", "4"}),
                   headers({"Id", "Weight", "Type", "Name", "Item_Id", "Grade"}) +
                       sheet_row(3, {"1", "9", "1", "2", "3", "4"}),
                   "DB_ActSign: 0 added, 0 removed, 1 changed (rows matched by Id)\n"
                   "  column B inserted: Type now reads \"Weight\", and each field after it the column the field "
                   "before it read\n"
                   "  changed Id 1 (row 3):\n"
                   "    B3 Type: 1 -> 9\n"
                   "    C3 Name: 2 -> 1\n"
                   "    D3 Item_Id: 3 -> 2\n"
                   "    E3 Grade: 4 -> 3\n"},
        ChangeCase{"BlankRowEndsTheData", "DB_ActSign",
                   kActSign + sheet_row(3, {"1", "1"}) + sheet_row(4, {"2", "2"}) + sheet_row(5, {"3", "3"}),
                   kActSign + sheet_row(3, {"1", "1"}) + sheet_row(5, {"3", "3"}),
                   "DB_ActSign: 0 added, 2 removed, 0 changed (rows matched by Id)\n"
                   "  data rows now end at row 4: row 4 has no cells (before: at row 6, the sheet ends there)\n"
                   "  removed Id 2 (row 4): Id=2 Type=2 Name=0 Item_Id=0 Grade=0\n"
                   "  removed Id 3 (row 5): Id=3 Type=3 Name=0 Item_Id=0 Grade=0\n"},
        ChangeCase{"HeaderRenamedOnly", "DB_ActSign", kActSign + sheet_row(3, {"1", "1"}),
                   headers({"Id", "类型", "Name", "Item_Id", "Grade"}) + sheet_row(3, {"1", "1"}),
                   "DB_ActSign: same, 1 record; the sheet changed:\n"
                   "  column B Type: header \"Type\" -> \"类型\"\n"},
        ChangeCase{"NotesColumnAdded", "DB_ActSign", kActSign + sheet_row(3, {"1", "1"}),
                   headers({"Id", "Type", "Name", "Item_Id", "Grade", "备注"}) +
                       sheet_row(3, {"1", "1", "", "", "", "见策划案"}),
                   "DB_ActSign: same, 1 record; the sheet changed:\n"
                   "  notes column F \"备注\" added\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file name names its table as the system finds files: on Windows letter
// case aside, as agc and agc-check take DB_TASK.XLSX for DB_Task there.
TEST(DiffNames, TablesOfFileNames) {
#ifdef _WIN32
  const bool ignoring_case = true;
#else
  const bool ignoring_case = false;
#endif
  const struct {
    const char* name;
    const char* table;  // null: no table of the catalogue
    Source source;
  } cases[] = {
      {"DB_Task.xlsx", "DB_Task", Source::kWorkbook},
      {"DB_Task.dat", "DB_Task", Source::kRecordFile},
      {"DB_TASK.XLSX", ignoring_case ? "DB_Task" : nullptr, Source::kWorkbook},
      {"db_task.DAT", ignoring_case ? "DB_Task" : nullptr, Source::kRecordFile},
      {"DB_Task.json", nullptr, Source::kWorkbook},
      {"DB_Tasks.dat", nullptr, Source::kRecordFile},
      {".xlsx", nullptr, Source::kWorkbook},
  };
  for (const auto& c : cases) {
    const std::optional<TableFile> file = table_file(c.name);
    EXPECT_EQ(file ? std::string(file->entry->record) : "none", c.table ? c.table : "none") << c.name;
    if (file && c.table) {
      EXPECT_EQ(file->source, c.source) << c.name;
    }
  }
}

// A file that nearly names a table gets a note naming what it was likely
// meant to be; on Windows letter case aside names the table itself.
TEST(DiffNames, NearMisses) {
#ifdef _WIN32
  const bool ignoring_case = true;
#else
  const bool ignoring_case = false;
#endif
  const struct {
    const char* name;
    std::string meant;  // empty: no note
  } cases[] = {
      {"DB_TASK.xlsx", ignoring_case ? "" : "DB_Task.xlsx"},
      {"DB_Task.XLSX", ignoring_case ? "" : "DB_Task.xlsx"},
      {"db_task.Dat", ignoring_case ? "" : "DB_Task.dat"},
      {"Task.xlsx", "DB_Task.xlsx"},
      {"task.dat", "DB_Task.dat"},
      {"DB_Task.xlsx", ""},
      {"DB_Tasks.xlsx", ""},
      {"Task.json", ""},
      {"说明.xlsx", ""},
      {".xlsx", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(near_miss(c.name), c.meant) << c.name;
}

// A workbook against a record file, either way round: the cells are the
// workbook's; a workbook against the record file converted from it is the
// same (the shipped file is up to date).
TEST_F(Diff, WorkbookAgainstRecordFile) {
  const std::string before = workbook("old", "DB_ActSign", kActSign + sheet_row(3, {"1", "1"}));
  const std::string shipped = record_file(before, "DB_ActSign");
  const std::string after = workbook("new", "DB_ActSign", kActSign + sheet_row(3, {"1", "4"}));
  const std::string changed =
      "DB_ActSign: 0 added, 0 removed, 1 changed (rows matched by Id)\n"
      "  changed Id 1 (row 3):\n"
      "    B3 Type: 1 -> 4\n";
  EXPECT_EQ(text_of(shipped, after), changed);
  EXPECT_EQ(text_of(record_file(after, "DB_ActSign"), before),
            "DB_ActSign: 0 added, 0 removed, 1 changed (rows matched by Id)\n"
            "  changed Id 1 (row 3):\n"
            "    B3 Type: 4 -> 1\n");
  EXPECT_EQ(text_of(before, shipped), "DB_ActSign: same, 1 record\n");
  EXPECT_EQ(text_of(before, shipped, {false, true, false}), "");  // --quiet

  // Two record files: no sheet cells.
  EXPECT_EQ(text_of(shipped, record_file(after, "DB_ActSign")),
            "DB_ActSign: 0 added, 0 removed, 1 changed (rows matched by Id)\n"
            "  changed Id 1:\n"
            "    Type: 1 -> 4\n");
}

// Rows are placed by the used range: a sheet from B3 has its records from
// row 5 and its first field in column B.
// A sheet put in front of the table's: agc converts the first worksheet, and
// the comparison says so ahead of the rows that went with it; the JSON
// document carries the same lines, and why a changed value reads as it does.
TEST_F(Diff, TheSheetConvertedAndWhyInEveryForm) {
  const std::string before = workbook("old", "DB_ActSign", kActSign + sheet_row(3, {"1", "5"}));
  Package p = Package::with_sheet(kActSign + sheet_row(3, {"1", "5（暂定）"}));
  p.set("xl/workbook.xml", std::string(R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns=")") + kMainNs +
                               R"(" xmlns:r=")" + kRelNs +
                               R"("><sheets><sheet name="说明" sheetId="2" r:id="rId9"/>)"
                               R"(<sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)");
  std::string rels = p.get("xl/_rels/workbook.xml.rels");
  rels.insert(rels.rfind("</Relationships>"),
              R"(<Relationship Id="rId9" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/)"
              R"(worksheet" Target="worksheets/sheet2.xml"/>)");
  p.set("xl/_rels/workbook.xml.rels", rels);
  p.set("xl/worksheets/sheet2.xml", Package::sheet_xml(sheet_row(1, {"填表说明"})));
  std::filesystem::create_directories(dir_ / "new");
  const std::string moved = (dir_ / "new" / "DB_ActSign.xlsx").string();
  p.write(moved);
  const std::string text = text_of(before, moved);
  EXPECT_EQ(text.rfind("DB_ActSign: 0 added, 1 removed, 0 changed (rows matched by Id)\n"
                       "  the converted sheet is now \"说明\" (was \"Sheet1\"): agc converts the first worksheet\n",
                       0),
            0u)
      << text;

  const std::string fixed = workbook("fixed", "DB_ActSign", kActSign + sheet_row(3, {"1", "5（暂定）"}));
  const auto a = load(before), b = load(fixed);
  const TableDiff diff = compare(*a, *b);
  const TableResult result{"DB_ActSign", before, fixed, status_of(diff, {}), "", 0, &diff};
  StringOutput out;
  JsonReport json(out);
  json.table(result, {});
  EXPECT_NE(out.text.find(R"("old": 5, "new": 0, "why_new": "text \"5（暂定）\" is no integer"})"), std::string::npos)
      << out.text;
}

TEST_F(Diff, CellsFollowTheUsedRange) {
  const std::string rows = "<row r=\"5\"><c r=\"B5\"><v>1</v></c><c r=\"C5\"><v>%</v></c></row>";
  auto sheet = [&](const char* type) {
    std::string r = rows;
    r.replace(r.find('%'), 1, type);
    return "<row r=\"3\"><c r=\"B3\"><v>9</v></c></row><row r=\"4\"><c r=\"B4\"><v>9</v></c></row>" + r;
  };
  std::filesystem::create_directories(dir_ / "old");
  std::filesystem::create_directories(dir_ / "new");
  Package::with_sheet(sheet("1"), "<dimension ref=\"B3:C5\"/>").write(dir_ / "old" / "DB_ActSign.xlsx");
  Package::with_sheet(sheet("2"), "<dimension ref=\"B3:C5\"/>").write(dir_ / "new" / "DB_ActSign.xlsx");
  EXPECT_EQ(text_of((dir_ / "old" / "DB_ActSign.xlsx").string(), (dir_ / "new" / "DB_ActSign.xlsx").string()),
            "DB_ActSign: 0 added, 0 removed, 1 changed (rows matched by Id)\n"
            "  changed Id 1 (row 5):\n"
            "    C5 Type: 1 -> 2\n");
}

// ---------------------------------------------------------------------------
// The forms for tools and for a review comment, and the textconv text

class Forms : public Diff {
 protected:
  void SetUp() override {
    before_ = load(
        workbook("old", "DB_GiftBox",
                 kGiftBox + sheet_row(3, {"1", "5", "1,10"}) + sheet_row(4, {"2", "6"}) + sheet_row(5, {"3", "7"})));
    after_ = load(workbook(
        "new", "DB_GiftBox",
        kGiftBox + sheet_row(3, {"1", "8", "1,10;2,20"}) + sheet_row(4, {"3", "7"}) + sheet_row(5, {"4", "9"})));
    diff_ = compare(*before_, *after_);
    result_ = {"DB_GiftBox", "old/DB_GiftBox.xlsx", "new/DB_GiftBox.xlsx", TableStatus::kDiffer, "", 0, &diff_};
  }
  // The JSON document of `results`, as the program writes it.
  static std::string json_of(const std::vector<const TableResult*>& results, const Totals& totals,
                             const ReportOptions& options = {}) {
    StringOutput out;
    JsonReport json(out);
    for (const TableResult* result : results) json.table(*result, options);
    json.end(totals);
    return out.text;
  }

  std::unique_ptr<TableRecords> before_, after_;
  TableDiff diff_;
  TableResult result_;
};

TEST_F(Forms, Json) {
  Totals totals;
  totals.count(result_.status);
  totals.count(TableStatus::kAdded);
  const TableResult added{"DB_Task", "", "new/DB_Task.dat", TableStatus::kAdded, "", 12, nullptr};
  EXPECT_EQ(json_of({&result_, &added}, totals),
            "{\n"
            "  \"tables\": [\n"
            "    {\"table\": \"DB_GiftBox\", \"status\": \"differ\",\n"
            "      \"old\": {\"path\": \"old/DB_GiftBox.xlsx\", \"records\": 3}, \"new\": {\"path\": "
            "\"new/DB_GiftBox.xlsx\", \"records\": 3},\n"
            "      \"matched_by\": \"Id\", \"repeated_keys\": [], \"moved\": 0,\n"
            "      \"added\": [\n"
            "        {\"key\": 4, \"row\": 5, \"record\": {\"Id\": 4, \"Rate\": 9, \"ItemID\": {}}}\n"
            "      ],\n"
            "      \"removed\": [\n"
            "        {\"key\": 2, \"row\": 4, \"record\": {\"Id\": 2, \"Rate\": 6, \"ItemID\": {}}}\n"
            "      ],\n"
            "      \"changed\": [\n"
            "        {\"key\": 1, \"old_row\": 3, \"new_row\": 3, \"fields\": [{\"field\": \"Rate\", \"cell\": "
            "\"B3\", \"old\": 5, \"new\": 8}, {\"field\": \"ItemID\", \"cell\": \"C3\", \"old\": {\"1\": 10}, "
            "\"new\": {\"1\": 10, \"2\": 20}}]}\n"
            "      ],\n"
            "      \"moved_rows\": []},\n"
            "    {\"table\": \"DB_Task\", \"status\": \"added\",\n"
            "      \"old\": null, \"new\": {\"path\": \"new/DB_Task.dat\", \"records\": 12}}\n"
            "  ],\n"
            "  \"compared\": 2, \"same\": 0, \"differ\": 1, \"added\": 1, \"removed\": 0, \"trouble\": 0\n"
            "}\n");
  EXPECT_EQ(json_of({}, Totals{}),
            "{\n  \"tables\": [],\n  \"compared\": 0, \"same\": 0, \"differ\": 0, \"added\": 0, \"removed\": 0, "
            "\"trouble\": 0\n}\n");
}

TEST_F(Forms, Markdown) {
  MarkdownReport markdown({}, {"main...feature", "old", "new", "", 0});
  Totals totals;
  markdown.add(result_);
  totals.count(result_.status);
  const TableResult same{"DB_ActSign", "a", "b", TableStatus::kSame, "", 0, &diff_};
  markdown.add(same);  // not listed
  totals.count(same.status);
  EXPECT_EQ(markdown.finish(totals),
            "### agc-diff: main...feature\n"
            "\n"
            "1 of 2 tables differs.\n"
            "\n"
            "| Table | Added | Removed | Changed | |\n"
            "|---|--:|--:|--:|---|\n"
            "| `DB_GiftBox` | 1 | 1 | 1 |  |\n"
            "\n"
            "<details><summary>DB_GiftBox: 1 added, 1 removed, 1 changed</summary>\n"
            "\n"
            "- changed `Id 1` (row 3): Rate (B3) `5` → `8`; ItemID (C3) added `{2:20}`\n"
            "\n"
            "Added:\n"
            "\n"
            "| Row | Id | Rate | ItemID |\n"
            "|--:|---|---|---|\n"
            "| 5 | `4` | `9` | `{}` |\n"
            "\n"
            "Removed:\n"
            "\n"
            "| Row | Id | Rate | ItemID |\n"
            "|--:|---|---|---|\n"
            "| 4 | `2` | `6` | `{}` |\n"
            "\n"
            "</details>\n");

  // Without a title the heading names the two sides; no value is cut; a
  // table shows its first rows only.
  std::string rows;
  for (int r = 3; r < 3 + 25; ++r) rows += sheet_row(r, {std::to_string(r + 2), "1"});
  std::string map = "1,1";
  for (int k = 2; k <= 40; ++k) map += ";" + std::to_string(k) + "," + std::to_string(k);
  const auto many = load(
      workbook("many", "DB_GiftBox", kGiftBox + sheet_row(3, {"5", "1", map}) + rows.substr(rows.find("</row>") + 6)));
  const auto none = load(workbook("none", "DB_GiftBox", kGiftBox));
  const TableDiff many_diff = compare(*none, *many);
  MarkdownReport cut({}, {"", "none/DB_GiftBox.xlsx", "many/DB_GiftBox.xlsx", "", 0});
  cut.add({"DB_GiftBox", "a", "b", TableStatus::kDiffer, "", 0, &many_diff});
  const std::string comment = cut.finish(totals);
  EXPECT_EQ(comment.rfind("### agc-diff: `none/DB_GiftBox.xlsx` → `many/DB_GiftBox.xlsx`\n", 0), 0u) << comment;
  std::string whole_map = "{1:1";
  for (int k = 2; k <= 40; ++k) whole_map += "," + std::to_string(k) + ":" + std::to_string(k);
  EXPECT_NE(comment.find("| 3 | `5` | `1` | `" + whole_map + "}` |\n"), std::string::npos) << comment;
  EXPECT_NE(comment.find("| 22 | `24` |"), std::string::npos) << comment;
  EXPECT_EQ(comment.find("| `25` |"), std::string::npos) << comment;
  EXPECT_NE(comment.find("\n… and 5 more rows\n\n</details>\n"), std::string::npos) << comment;
  EXPECT_EQ(comment.find("This comment is cut"), std::string::npos) << comment;  // within its budget
}

// A long text shows the part that changed with some context either side,
// cut at characters' starts, in the text form and in Markdown alike; the
// part that changed is never cut.
TEST_F(Forms, LongTextsShowTheirChangedPart) {
  const std::string base =
      "活动期间每日签到可领取奖励，连续签到七天额外赠送礼包一份，奖励不可与其他优惠叠加使用";  // 126 bytes
  const std::string middle = base.substr(0, base.find("七")) + "三" + base.substr(base.find("七") + 3);
  const struct {
    std::string before, after;
    std::string old_part, new_part;  // as the text form and Markdown show them
  } cases[] = {
      {base, base + "（限时）。", "\"…励不可与其他优惠叠加使用\"", "\"…励不可与其他优惠叠加使用（限时）。\""},
      {base + base + base, base + middle + base, "\"…签到可领取奖励，连续签到七天额外赠送礼包一份，奖励…\"",
       "\"…签到可领取奖励，连续签到三天额外赠送礼包一份，奖励…\""},
      {base, "新" + base, "\"活动期间每日签到可领取奖…\"", "\"新活动期间每日签到可领取奖…\""},
      // é and ê share their first byte: the cut comes before it.
      {base + "é" + base, base + "ê" + base, "\"…励不可与其他优惠叠加使用é活动期间每日签到可领取奖…\"",
       "\"…励不可与其他优惠叠加使用ê活动期间每日签到可领取奖…\""},
      {base, middle, "\"" + base + "\"", "\"" + middle + "\""},  // too little to leave out either side
      {"短", "短文", "\"短\"", "\"短文\""},
  };
  for (const auto& c : cases) {
    const std::string before = workbook("old", "DB_AnimalColor", kAnimalColor + sheet_row(3, {"1", c.before}));
    const std::string after = workbook("new", "DB_AnimalColor", kAnimalColor + sheet_row(3, {"1", c.after}));
    EXPECT_EQ(text_of(before, after),
              "DB_AnimalColor: 0 added, 0 removed, 1 changed (rows matched by Id)\n  changed Id 1 (row 3):\n"
              "    B3 Desc: " +
                  c.old_part + " -> " + c.new_part + "\n");
    const auto a = load(before), b = load(after);
    const TableDiff diff = compare(*a, *b);
    MarkdownReport markdown({}, {"", before, after, "", 0});
    markdown.add({"DB_AnimalColor", before, after, TableStatus::kDiffer, "", 0, &diff});
    Totals totals;
    totals.count(TableStatus::kDiffer);
    const std::string comment = markdown.finish(totals);
    EXPECT_NE(comment.find("- changed `Id 1` (row 3): Desc (B3) `" + c.old_part + "` → `" + c.new_part + "`\n"),
              std::string::npos)
        << comment;
  }
}

// The characters (code points) of UTF-8 `text`.
std::size_t characters(const std::string& text) {
  std::size_t n = 0;
  for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// A `|` in a table's cell is escaped, also within a code span; a trouble
// reason is whole, however long.
TEST_F(Forms, MarkdownCellsKeepTheirTable) {
  const auto none = load(workbook("none", "DB_AnimalColor", kAnimalColor));
  const auto piped = load(workbook("piped", "DB_AnimalColor", kAnimalColor + sheet_row(3, {"1", "a|b`c", "1|2"})));
  const TableDiff diff = compare(*none, *piped);
  const std::string reason = std::string(300, 'x') + "/a|b/DB_Task.dat: does not decode as server.DB_TaskArray";
  MarkdownReport markdown({}, {"a|b", "", "", "", 0});
  markdown.add({"DB_AnimalColor", "a", "b", TableStatus::kDiffer, "", 0, &diff});
  markdown.add({"DB_Task", "a", "b", TableStatus::kTrouble, reason, 0, nullptr});
  Totals totals;
  totals.count(TableStatus::kDiffer);
  totals.count(TableStatus::kTrouble);
  const std::string comment = markdown.finish(totals);
  EXPECT_NE(comment.find("\n| 3 | `1` | ``\"a\\|b`c\"`` | `[1,2]` |\n"), std::string::npos) << comment;
  std::string escaped = reason;
  escaped.replace(escaped.find('|'), 1, "\\|");
  EXPECT_NE(comment.find("\n| `DB_Task` | | | | not read: `" + escaped + "` |\n"), std::string::npos) << comment;
  EXPECT_EQ(comment.rfind("### agc-diff: a|b\n", 0), 0u) << comment;
}

// Past the budget further tables are summarised only, and a line says where
// the full report is; the comment never passes 60,000 characters.
TEST_F(Forms, MarkdownWithinItsBudget) {
  std::string rows;
  for (int r = 3; r < 3 + static_cast<int>(kMarkdownRows); ++r) {
    std::string text;
    for (int k = 0; k < 1000; ++k) text += "签";  // 1,000 characters, 3,000 bytes
    rows += sheet_row(r, {std::to_string(r), text});
  }
  const auto none = load(workbook("none", "DB_AnimalColor", kAnimalColor));
  const auto full = load(workbook("full", "DB_AnimalColor", kAnimalColor + rows));
  const TableDiff diff = compare(*none, *full);
  for (const std::string where : {"https://ci.example/run/7/artifacts/agc-diff.txt", ""}) {
    constexpr int kTables = 8;  // each about 20,000 characters in full
    MarkdownReport markdown({}, {"main...feature", "", "", where, 0, kTables});
    Totals totals;
    for (int t = 0; t < kTables; ++t) {
      const TableResult result{"DB_T" + std::to_string(t), "a", "b", TableStatus::kDiffer, "", 0, &diff};
      markdown.add(result);
      totals.count(result.status);
    }
    const std::string comment = markdown.finish(totals);
    EXPECT_LE(characters(comment), kMarkdownBudget);
    EXPECT_GT(characters(comment), kMarkdownBudget - 4000);  // the budget is used, not left empty
    for (int t = 0; t < kTables; ++t)
      EXPECT_NE(comment.find("| `DB_T" + std::to_string(t) + "` | " + std::to_string(kMarkdownRows) + " | 0 | 0 |"),
                std::string::npos);
    EXPECT_NE(comment.find("<summary>DB_T0:"), std::string::npos);
    EXPECT_EQ(comment.find("<summary>DB_T7:"), std::string::npos);
    const std::string last_line = comment.substr(comment.rfind('\n', comment.size() - 2) + 1);
    EXPECT_EQ(last_line.rfind("This comment is cut to stay within 60000 characters: ", 0), 0u) << last_line;
    EXPECT_NE(last_line.find(where.empty() ? "Run agc-diff on the two sides for the full report.\n"
                                           : "The full report: " + where + "\n"),
              std::string::npos)
        << last_line;
  }

  // Trouble reasons are whole: past half the budget, further tables are
  // counted in the summary.
  MarkdownReport troubled({}, {"main...feature", "", "", "", 0});
  Totals totals;
  for (int t = 0; t < 100; ++t) {
    const TableResult result{"DB_T" + std::to_string(t), "a", "b",    TableStatus::kTrouble,
                             std::string(1000, 'x'),     0,   nullptr};
    troubled.add(result);
    totals.count(result.status);
  }
  const std::string comment = troubled.finish(totals);
  EXPECT_LE(characters(comment), kMarkdownBudget);
  EXPECT_NE(comment.find("| `DB_T0` | | | | not read: `" + std::string(1000, 'x') + "` |\n"), std::string::npos);
  EXPECT_NE(comment.find("\n| … | | | | 71 more tables, in the full report |\n"), std::string::npos) << comment;
  EXPECT_TRUE(comment.ends_with(". Run agc-diff on the two sides for the full report.\n"));
}

// JSON keys are the first field's values, a text as the string it is; an
// integer beyond ±2^53 is a string; --quiet leaves out tables that are the
// same, counted all the same.
TEST_F(Forms, JsonValuesAsTheyAre) {
  const std::string player = headers({"City", "Head", "Name"});
  const auto cities =
      load(workbook("old", "DB_PlayerInfo", player + sheet_row(3, {"杭州", "1"}) + sheet_row(4, {"a\"b\\c", "1"})));
  const auto cities_after =
      load(workbook("new", "DB_PlayerInfo", player + sheet_row(3, {"杭州", "2"}) + sheet_row(4, {"a\"b\\c", "3"})));
  const TableDiff city_diff = compare(*cities, *cities_after);
  const TableResult city{"DB_PlayerInfo", "a", "b", TableStatus::kDiffer, "", 0, &city_diff};
  const std::string city_json = json_of({&city}, {});
  EXPECT_NE(city_json.find("{\"key\": \"杭州\", \"old_row\": 3,"), std::string::npos) << city_json;
  EXPECT_NE(city_json.find("{\"key\": \"a\\\"b\\\\c\", \"old_row\": 4,"), std::string::npos) << city_json;

  const std::string pool = headers({"Id", "", "", "InitValue", "LowerLimit", "UpperLimit", "QuDu"});
  const auto none = load(workbook("none", "DB_GameCoinPool", pool));
  const auto big = load(workbook("big", "DB_GameCoinPool",
                                 pool + sheet_row(3, {"1", "", "", "1152921504606846976", "-1152921504606846976",
                                                      "9007199254740992", "9007199254740994"})));
  const TableDiff pool_diff = compare(*none, *big);
  const TableResult added{"DB_GameCoinPool", "a", "b", TableStatus::kDiffer, "", 0, &pool_diff};
  const std::string pool_json = json_of({&added}, {});
  EXPECT_NE(pool_json.find("\"record\": {\"Id\": 1, \"InitValue\": \"1152921504606846976\", \"LowerLimit\": "
                           "\"-1152921504606846976\", \"UpperLimit\": 9007199254740992, \"QuDu\": "
                           "\"9007199254740994\", "),
            std::string::npos)
      << pool_json;

  const TableDiff same_diff = compare(*cities, *cities);
  const TableResult same{"DB_PlayerInfo", "a", "a", TableStatus::kSame, "", 0, &same_diff};
  Totals totals;
  totals.count(same.status);
  ReportOptions quiet;
  quiet.quiet = true;
  EXPECT_EQ(json_of({&same}, totals, quiet),
            "{\n  \"tables\": [],\n  \"compared\": 1, \"same\": 1, \"differ\": 0, \"added\": 0, \"removed\": 0, "
            "\"trouble\": 0\n}\n");
  EXPECT_NE(json_of({&same}, totals).find("\"status\": \"same\""), std::string::npos);
}

// Between two record files (no sheet rows) of a table whose key values
// repeat, rows carry their record numbers, which tell the rows of a value
// apart.
TEST_F(Diff, RepeatedKeysBetweenRecordFiles) {
  const std::string before = record_file(
      workbook("old", "DB_ActSign", act_sign({{"1", "1"}, {"2", "2"}, {"2", "5"}, {"3", "3"}})), "DB_ActSign");
  const std::string after =
      record_file(workbook("new", "DB_ActSign", act_sign({{"1", "4"}, {"2", "6"}, {"2", "5"}})), "DB_ActSign");
  EXPECT_EQ(text_of(before, after),
            "DB_ActSign: 0 added, 1 removed, 2 changed (rows matched by Id; 1 value repeats, aligned by content: 2 "
            "×2 old ×2 new)\n"
            "  changed Id 1 (record 1):\n"
            "    Type: 1 -> 4\n"
            "  changed Id 2 (record 2):\n"
            "    Type: 2 -> 6\n"
            "  removed Id 3 (record 4): Id=3 Type=3 Name=0 Item_Id=0 Grade=0\n");
}

// Moved rows are named by key and new row, the first few in the text, all
// of them in the JSON; the longest run already in order stays put.
TEST_F(Diff, MovedRowsNamed) {
  const auto before = load(workbook(
      "old", "DB_ActSign",
      act_sign({{"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}, {"5", "5"}, {"6", "6"}, {"7", "7"}, {"8", "8"}})));
  // 1 and 2 stay in order; the other six rows are reversed above them.
  const auto after = load(workbook(
      "new", "DB_ActSign",
      act_sign({{"8", "8"}, {"7", "7"}, {"6", "6"}, {"5", "5"}, {"4", "4"}, {"3", "3"}, {"1", "1"}, {"2", "2"}})));
  const TableDiff diff = compare(*before, *after);
  const TableResult result{"DB_ActSign", "old", "new", TableStatus::kDiffer, "", 0, &diff};
  StringOutput text;
  text_table(result, {}, text);
  EXPECT_EQ(text.text,
            "DB_ActSign: 0 added, 0 removed, 0 changed (rows matched by Id)\n"
            "  order changed: 6 rows moved: Id 8 to row 3, Id 7 to row 4, Id 6 to row 5, Id 5 to row 6, Id 4 to "
            "row 7, … and 1 more\n");
  StringOutput json;
  JsonReport(json).table(result, {});
  EXPECT_NE(json.text.find("\"moved\": 6,"), std::string::npos) << json.text;
  EXPECT_NE(json.text.find("      \"moved_rows\": [\n"
                           "        {\"key\": 8, \"old_row\": 10, \"new_row\": 3},\n"
                           "        {\"key\": 7, \"old_row\": 9, \"new_row\": 4},\n"
                           "        {\"key\": 6, \"old_row\": 8, \"new_row\": 5},\n"
                           "        {\"key\": 5, \"old_row\": 7, \"new_row\": 6},\n"
                           "        {\"key\": 4, \"old_row\": 6, \"new_row\": 7},\n"
                           "        {\"key\": 3, \"old_row\": 5, \"new_row\": 8}\n"
                           "      ]}"),
            std::string::npos)
      << json.text;
  // With --ignore-order: nothing moved, nothing differs.
  EXPECT_EQ(status_of(diff, {.ignore_order = true}), TableStatus::kSame);
}

// Keys that repeat cost what the rows cost, however many share a value: a
// record file whose every row has Id 0, one of its rows changed, gives one
// change, whether the records are all alike, all different or alternate
// (no record unique to anchor on, only the rows around the change).
TEST_F(Diff, RepeatedKeysAtScale) {
  constexpr std::uint32_t kRows = 200'000, kChanged = 123'457;
  const CatalogueEntry& entry = *find_entry("DB_ActSign");
  const struct {
    const char* name;
    std::uint32_t (*type)(std::uint32_t row);  // each row's Type
  } shapes[] = {
      {"alike", [](std::uint32_t) { return std::uint32_t{7}; }},
      {"different", [](std::uint32_t row) { return row + 1; }},
      {"alternating", [](std::uint32_t row) { return row % 2 + 1; }},
  };
  for (const auto& shape : shapes) {
    std::string old_file, new_file;
    for (std::uint32_t row = 0; row < kRows; ++row) {
      std::string record = "\x10";  // Type (field 2); Id 0 is left out
      record::put_varint(shape.type(row), record);
      record::put_row(record, old_file);
      if (row == kChanged) {
        record = "\x10";
        record::put_varint(1'000'000, record);
      }
      record::put_row(record, new_file);
    }
    const Loaded before = decode_records(entry, Source::kRecordFile, old_file, "old");
    const Loaded after = decode_records(entry, Source::kRecordFile, new_file, "new");
    ASSERT_TRUE(before.ok() && after.ok()) << shape.name;
    const TableDiff diff = compare(*before.records, *after.records);
    EXPECT_EQ(diff.repeated_count, 1u) << shape.name;
    EXPECT_TRUE(diff.added.empty() && diff.removed.empty() && diff.moved.empty()) << shape.name;
    ASSERT_EQ(diff.changed.size(), 1u) << shape.name;
    EXPECT_EQ(diff.changed[0].old_index, kChanged) << shape.name;
    EXPECT_EQ(diff.changed[0].new_index, kChanged) << shape.name;
  }
}

// The textconv text, whole within its limit; past it, a line says where it
// stops, after the last record that fits whole.
TEST_F(Forms, TextconvText) {
  const std::string path =
      workbook("old", "DB_AnimalColor", kAnimalColor + sheet_row(3, {"2", "a \"b\"\tc", "1|2"}) + sheet_row(4, {"1"}));
  // A workbook's sheet first, where a commit that only changes its header
  // rows shows.
  const std::string whole =
      "DB_AnimalColor: 2 records\n"
      "sheet \"Sheet1\" (1 worksheet): header rows 1-2, data rows 3-4 (2 rows): the sheet ends there\n"
      "column A Id: \"Id\" / \"说明\"\n"
      "column B Desc: \"Desc\"\n"
      "column C ColorChance: \"ColorChance\"\n"
      "Id=2 Desc=\"a \\\"b\\\"\\tc\" ColorChance=[1,2]\n"
      "Id=1 Desc=\"\" ColorChance=[]\n";
  const auto records = load(path);
  const struct {
    std::uint64_t limit;
    std::size_t shown;
    std::string text;
  } cases[] = {
      {std::uint64_t{128} << 20, 2, whole},
      {whole.size(), 2, whole},
      {whole.size() - 1, 1,
       whole.substr(0, whole.rfind("Id=1")) + "agc-diff: the text stops here, after 1 of 2 records: it would pass " +
           std::to_string(whole.size() - 1) + " bytes, the output limit for its file\n"},
      {10, 0,
       "agc-diff: the text stops here, after 0 of 2 records: it would pass 10 bytes, the output limit for its "
       "file\n"},
  };
  for (const auto& c : cases) {
    StringOutput out;
    EXPECT_EQ(records_text(*records, c.limit, out), c.shown) << c.limit;
    EXPECT_EQ(out.text, c.text) << c.limit;
  }
}

// ---------------------------------------------------------------------------
// Record files that do not decode

// Every prefix of a record file, and every byte of it changed: each decodes
// or says why in one line, never crashes; a prefix that ends between two
// records decodes to the records before.
TEST_F(Diff, RecordFilesCutShortOrCorrupt) {
  const CatalogueEntry& task = *find_entry("DB_Task");
  const std::string bytes = read_file(record_file(
      workbook("old", "DB_Task",
               headers({"Id"}) + sheet_row(3, {"1", "", "", "2", "3", "4", "5", "1,100;2,-200", "6", "7|8"}) +
                   sheet_row(4, {"2"}) + sheet_row(5, {"3", "", "", "-1"})),
      "DB_Task"));
  ASSERT_GT(bytes.size(), 40u);
  const std::string prefix = "f.dat: does not decode as server.DB_TaskArray: ";
  std::vector<std::size_t> ends;  // where a record ends
  for (std::size_t at = 0; at < bytes.size(); at += 2 + static_cast<unsigned char>(bytes[at + 1]))
    ends.push_back(at + 2 + static_cast<unsigned char>(bytes[at + 1]));
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    const Loaded loaded = decode_records(task, Source::kRecordFile, std::string_view(bytes).substr(0, n), "f.dat");
    const auto whole = std::find(ends.begin(), ends.end(), n);
    if (n == 0 || whole != ends.end()) {
      ASSERT_TRUE(loaded.ok()) << n << ": " << loaded.error;
      EXPECT_EQ(loaded.records->size(), n == 0 ? 0u : static_cast<std::size_t>(whole - ends.begin()) + 1);
    } else {
      EXPECT_FALSE(loaded.ok()) << n;
      EXPECT_EQ(loaded.error.rfind(prefix, 0), 0u) << loaded.error;
      EXPECT_EQ(loaded.error.find('\n'), std::string::npos) << loaded.error;
    }
  }
  std::mt19937 random(16);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    for (int round = 0; round < 8; ++round) {
      std::string corrupt = bytes;
      corrupt[i] = static_cast<char>(random());
      const Loaded loaded = decode_records(task, Source::kRecordFile, corrupt, "f.dat");
      if (!loaded.ok()) {
        EXPECT_EQ(loaded.error.rfind(prefix, 0), 0u) << loaded.error;
      }
    }
  }
}

// A record file is read a piece at a time: records across the pieces, and
// one larger than several pieces, load as they do from memory; a file cut
// short anywhere says the same line.
TEST_F(Diff, RecordFileReadInPieces) {
  const CatalogueEntry& name = *find_entry("DB_Name");
  std::string bytes, row;
  for (std::uint32_t id = 1; id <= 40'000; ++id) {
    const std::string text = id == 20'000 ? std::string(600'000, 'x') : "name " + std::to_string(id);
    row = "\x08";
    record::put_varint(id, row);
    record::put_text(record::key_of(2, record::WireFormatLite::WIRETYPE_LENGTH_DELIMITED), text, row);
    record::put_row(row, bytes);
  }
  const std::string path = (dir_ / "DB_Name.dat").string();
  const std::size_t big = bytes.find(std::string(1000, 'x'));
  for (const std::size_t size :
       {bytes.size(), std::size_t{256} << 10, (std::size_t{256} << 10) + 1, big + 300'000, bytes.size() - 1}) {
    const std::string_view cut = std::string_view(bytes).substr(0, size);
    write_file(path, std::string(cut));
    const Loaded read = load_file(path);
    const Loaded decoded = decode_records(name, Source::kRecordFile, cut, path);
    ASSERT_EQ(read.ok(), decoded.ok()) << size << ": " << read.error << " / " << decoded.error;
    if (!read.ok()) {
      EXPECT_EQ(read.error, decoded.error) << size;
      continue;
    }
    ASSERT_EQ(read.records->size(), decoded.records->size()) << size;
    for (std::size_t i = 0; i < read.records->size(); ++i)
      ASSERT_EQ(read.records->record(i), decoded.records->record(i)) << size << ", record " << i;
  }
}

// The framing of a record file is read as libprotobuf's parser reads it,
// which the servers load it with: a length of more than 5 bytes, or of
// 2 GiB or more, is refused however its low bits read (the ones a lenient
// reader keeps); an overlong key or length of 5 bytes at most is read. Each
// case is held against libprotobuf itself.
TEST_F(Diff, RecordFileFramingAsTheServersReadIt) {
  const CatalogueEntry& act_sign = *find_entry("DB_ActSign");
  const struct {
    const char* name;
    std::string bytes;
    bool loads;         // what libprotobuf makes of it
    std::string error;  // after "f.dat: does not decode as server.DB_ActSignArray: "; empty: one record, Id 1
  } cases[] = {
      {"plain", std::string("\x0a\x02\x08\x01", 4), true, ""},
      {"length of 5 bytes", std::string("\x0a\x82\x80\x80\x80\x00\x08\x01", 8), true, ""},
      {"key of 5 bytes", std::string("\x8a\x80\x80\x80\x00\x02\x08\x01", 8), true, ""},
      {"key past 32 bits", std::string("\x8a\x80\x80\x80\x70\x02\x08\x01", 8), true, ""},
      {"length of 6 bytes", std::string("\x0a\x82\x80\x80\x80\x80\x00\x08\x01", 9), false,
       "the length of record 1 (at byte 1) takes more than 5 bytes"},
      {"length of 10 bytes, 2 in its low bits", std::string("\x0a\x82\x80\x80\x80\x80\x80\x80\x80\x80\x01\x08\x01", 13),
       false, "the length of record 1 (at byte 1) takes more than 5 bytes"},
      {"length 2^32 + 2", std::string("\x0a\x82\x80\x80\x80\x10\x08\x01", 8), false,
       "the length of record 1 (at byte 1) is 2 GiB or more"},
      {"length 2^31 + 2", std::string("\x0a\x82\x80\x80\x80\x08\x08\x01", 8), false,
       "the length of record 1 (at byte 1) is 2 GiB or more"},
      {"length INT_MAX - 15", std::string("\x0a\x02\x08\x01\x0a\xf0\xff\xff\xff\x07", 10), false,
       "the length of record 2 (at byte 5) is 2 GiB or more"},
      {"length INT_MAX - 16, past the end", std::string("\x0a\xef\xff\xff\xff\x07\x08\x01", 8), false,
       "record 1 is cut short"},
      {"key of 6 bytes", std::string("\x8a\x80\x80\x80\x80\x00\x02\x08\x01", 9), false,
       "a field key of more than 5 bytes at byte 0"},
      {"key 0", std::string("\x0a\x02\x08\x01\x00", 5), false, "a field key of 0 at byte 4"},
      {"a group's end", std::string("\x0a\x02\x08\x01\x0c", 5), false,
       "Arr (field 1) at byte 4 has wire type 4, not 2 (a record)"},
      // Refused on purpose: libprotobuf keeps it as an unknown field.
      {"Arr as a number", std::string("\x0a\x02\x08\x01\x08\x01", 6), true,
       "Arr (field 1) at byte 4 has wire type 0, not 2 (a record)"},
  };
  const std::unique_ptr<google::protobuf::Message> list(
      google::protobuf::MessageFactory::generated_factory()
          ->GetPrototype(
              google::protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName("server.DB_ActSignArray"))
          ->New());
  for (const auto& c : cases) {
    EXPECT_EQ(list->ParseFromArray(c.bytes.data(), static_cast<int>(c.bytes.size())), c.loads) << c.name;
    const Loaded loaded = decode_records(act_sign, Source::kRecordFile, c.bytes, "f.dat");
    if (c.error.empty()) {
      ASSERT_TRUE(loaded.ok()) << c.name << ": " << loaded.error;
      ASSERT_EQ(loaded.records->size(), 1u) << c.name;
      EXPECT_EQ(loaded.records->key(0), "1") << c.name;
    } else {
      EXPECT_EQ(loaded.error, "f.dat: does not decode as server.DB_ActSignArray: " + c.error) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------
// The program

// `text` as it stands within a JSON string.
std::string json_escaped(const std::string& text) {
  std::string out;
  json::append_string(text, out);
  return out.substr(1, out.size() - 2);
}

ProgramRun run_diff(const std::vector<std::string>& args) {
  return run_program(program_path("agc-diff", AGC_DIFF_PATH), args);
}

// FNV-1a 64 of `bytes`, as 16 hex digits.
std::string fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 14695981039346656037u;
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

TEST_F(Diff, ExitStatusesAndTrouble) {
  const std::string old_dir = (dir_ / "old").string(), new_dir = (dir_ / "new").string();
  const std::string before = workbook("old", "DB_ActSign", kActSign + sheet_row(3, {"1", "1"}) + sheet_row(4, {"2"}));
  const std::string after = workbook("new", "DB_ActSign", kActSign + sheet_row(3, {"1", "3"}) + sheet_row(4, {"2"}));
  workbook("old", "DB_GiftBox", kGiftBox + sheet_row(3, {"1"}));
  workbook("new", "DB_AnimalColor", kAnimalColor + sheet_row(3, {"1"}) + sheet_row(4, {"2"}));
  const std::string shipped = record_file(before, "DB_ActSign");
  const std::string bad = (dir_ / "bad").string();
  std::filesystem::create_directories(bad);
  const std::string task = record_file(
      workbook("bad", "DB_Task", headers({"Id"}) + sheet_row(3, {"1", "", "", "2", "", "", "", "1,100"})), "DB_Task");
  write_file(dir_ / "bad" / "DB_ActSign.dat", read_file(task));  // another table's records
  write_file(dir_ / "bad" / "DB_GiftBox.dat", read_file(task).substr(0, 3));
  write_file(dir_ / "bad" / "DB_VIP.dat",
             "\x12\x03"
             "abc");  // a field other than Arr
  write_file(dir_ / "bad" / "Book1.dat", read_file(task));
  write_file(dir_ / "bad" / "DB_PlayerExp.dat", std::string("\x0a\x82\x80\x80\x80\x10\x08\x01", 8));
  // Declared fields in another wire type: a text in an int32, a number in a map.
  std::filesystem::create_directories(dir_ / "wire");
  write_file(dir_ / "wire" / "DB_ActSign.dat", "\x0a\x03\x12\x01z");
  write_file(dir_ / "wire" / "DB_GiftBox.dat", "\x0a\x02\x18\x01");
  const std::string wire = join_path((dir_ / "wire").string(), "");
  const std::string bad_path = join_path(bad, "");

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;  // the whole output
  };
  const Case cases[] = {
      {{before, shipped}, 0, "DB_ActSign: same, 2 records\n"},
      {{"--quiet", before, shipped}, 0, ""},
      {{before, after},
       1,
       "DB_ActSign: 0 added, 0 removed, 1 changed (rows matched by Id)\n  changed Id 1 (row 3):\n    B3 Type: 1 "
       "-> 3\n"},
      // Folders: tables matched by name, each one only on one side reported.
      {{"--quiet", old_dir, new_dir},
       1,
       "DB_ActSign: 0 added, 0 removed, 1 changed (rows matched by Id)\n  changed Id 1 (row 3):\n    B3 Type: 1 "
       "-> 3\n"
       "DB_AnimalColor: table added, 2 records (only in " +
           join_path(new_dir, "DB_AnimalColor.xlsx") + ")\n" + "DB_GiftBox: table removed, 1 record (only in " +
           join_path(old_dir, "DB_GiftBox.xlsx") + ")\n" +
           "3 tables compared: 1 differ, 1 added, 1 removed, 0 the same\n"},
      // A file against a folder: the folder's file of the same table.
      {{shipped, new_dir},
       1,
       "DB_ActSign: 0 added, 0 removed, 1 changed (rows matched by Id)\n  changed Id 1 (row 3):\n"
       "    B3 Type: 1 -> 3\n1 table compared: 1 differ, 0 the same\n"},
      // Trouble: one line each.
      {{before, bad_path + "DB_ActSign.dat"},
       2,
       "agc-diff: " + bad_path +
           "DB_ActSign.dat: does not decode as server.DB_ActSignArray: record 1 holds field 6, which DB_ActSign "
           "does not declare (a record file of another table?)\n"},
      {{bad_path + "DB_GiftBox.dat", join_path(old_dir, "DB_GiftBox.xlsx")},
       2,
       "agc-diff: " + bad_path + "DB_GiftBox.dat: does not decode as server.DB_GiftBoxArray: record 1 is cut short\n"},
      {{bad_path + "DB_VIP.dat", bad_path + "DB_VIP.dat"},
       2,
       "agc-diff: " + bad_path +
           "DB_VIP.dat: does not decode as server.DB_VIPArray: field 2 at byte 0 is not Arr (field 1)\n"},
      // A length whose low 32 bits read 2, which the servers refuse.
      {{bad_path + "DB_PlayerExp.dat", bad_path + "DB_PlayerExp.dat"},
       2,
       "agc-diff: " + bad_path +
           "DB_PlayerExp.dat: does not decode as server.DB_PlayerExpArray: the length of record 1 (at byte 1) is 2 "
           "GiB or more\n"},
      {{before, wire + "DB_ActSign.dat"},
       2,
       "agc-diff: " + wire +
           "DB_ActSign.dat: does not decode as server.DB_ActSignArray: record 1 holds field 2 (Type) as a length and "
           "bytes (wire type 2), where DB_ActSign declares it int32 (wire type 0)\n"},
      {{wire + "DB_GiftBox.dat", wire + "DB_GiftBox.dat"},
       2,
       "agc-diff: " + wire +
           "DB_GiftBox.dat: does not decode as server.DB_GiftBoxArray: record 1 holds field 3 (ItemID) as a varint "
           "(wire type 0), where DB_GiftBox declares it a map (wire type 2)\n"},
      {{before, bad_path + "DB_Missing.dat"},
       2,
       "agc-diff: no such file or directory: " + bad_path + "DB_Missing.dat\n"},
      {{before, bad_path + "Book1.dat"},
       2,
       "agc-diff: " + bad_path + "Book1.dat: not a table of the catalogue (DB_<Table>.xlsx or DB_<Table>.dat)\n"},
      {{before, task}, 2, "agc-diff: two different tables: DB_ActSign (" + before + ") and DB_Task (" + task + ")\n"},
      // As a textconv driver: always something, always 0.
      {{"--text", bad_path + "DB_GiftBox.dat"},
       0,
       "agc-diff: DB_GiftBox.dat: does not decode as server.DB_GiftBoxArray: record 1 is cut short (3 bytes, "
       "FNV-1a 64 " +
           fnv1a64(read_file(dir_ / "bad" / "DB_GiftBox.dat")) + ")\n"},
      {{"--text", shipped},
       0,
       "DB_ActSign: 2 records\nId=1 Type=1 Name=0 Item_Id=0 Grade=0\nId=2 Type=0 Name=0 Item_Id=0 Grade=0\n"},
      // Under --json, trouble before the report is a document too.
      {{"--json", before, bad_path + "DB_Missing.dat"},
       2,
       "agc-diff: no such file or directory: " + bad_path +
           "DB_Missing.dat\n{\"error\": \"no such file or directory: " + json_escaped(bad_path) +
           "DB_Missing.dat\", \"status\": 2}\n"},
      {{"--version", before, after}, 0, "agc-diff " + std::string(version()) + "\n"},  // before any comparison
      // --key: DB_ActSign's rows matched by Type; a --key of a table not compared does nothing.
      {{"--key", "DB_GiftBox=Rate", "--key=DB_ActSign=Type", before, after},
       1,
       "DB_ActSign: 1 added, 1 removed, 0 changed (rows matched by Type)\n"
       "  added Type 3 (row 3): Id=1 Type=3 Name=0 Item_Id=0 Grade=0\n"
       "  removed Type 1 (row 3): Id=1 Type=1 Name=0 Item_Id=0 Grade=0\n"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = run_diff(c.args);
    EXPECT_EQ(run.status, c.status) << c.args.back() << "\n" << run.output;
    EXPECT_EQ(run.output, c.output) << c.args.back();
  }
  const ProgramRun usage = run_diff({"--colour", before, after});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.output.rfind("agc-diff: unknown option --colour\nusage: agc-diff", 0), 0u) << usage.output;
  for (const auto& [key, line] : {
           std::pair{"DB_Nothing=Id", "agc-diff: --key DB_Nothing=Id: DB_Nothing is not a table of the catalogue\n"},
           std::pair{"DB_ActSign=Nothing", "agc-diff: --key DB_ActSign=Nothing: DB_ActSign has no field Nothing\n"},
           std::pair{"DB_ActSign", "agc-diff: --key DB_ActSign: not TABLE=FIELD\n"},
       }) {
    const ProgramRun run = run_diff({"--key", key, before, after});
    EXPECT_EQ(run.status, 2) << key;
    EXPECT_EQ(run.output.rfind(std::string(line) + "usage: agc-diff", 0), 0u) << run.output;
  }
  // A usage error under --json, whenever it is found, ends in its document.
  for (const auto& [args, message] :
       {std::pair{std::vector<std::string>{"--colour", "--json", before, after}, "unknown option --colour"},
        std::pair{std::vector<std::string>{"--json", "--markdown", before, after},
                  "--json and --markdown do not go together"},
        std::pair{std::vector<std::string>{"--json", "--title", "x", before, after}, "--title goes with --markdown"}}) {
    const ProgramRun run = run_diff(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output.rfind("agc-diff: " + std::string(message) + "\nusage: agc-diff", 0), 0u) << run.output;
    const std::string document = "\n{\"error\": \"" + std::string(message) + "\", \"status\": 2}\n";
    EXPECT_TRUE(run.output.ends_with(document)) << run.output;
  }
}

// Folders with nothing to compare, folders laid out as `git difftool -d`
// lays them out, --table and --stat, and the notes and usage errors of the
// front.
TEST_F(Diff, FoldersAndFrontOptions) {
  const std::string old_dir = (dir_ / "old").string(), new_dir = (dir_ / "new").string();
  const std::string before = workbook("old", "DB_ActSign", kActSign + sheet_row(3, {"1", "1"}) + sheet_row(4, {"2"}));
  const std::string after = workbook("new", "DB_ActSign", kActSign + sheet_row(3, {"1", "3"}) + sheet_row(4, {"2"}));
  workbook("old", "DB_GiftBox", kGiftBox + sheet_row(3, {"1"}));
  workbook("new", "DB_AnimalColor", kAnimalColor + sheet_row(3, {"1"}) + sheet_row(4, {"2"}));
  const std::string shipped = record_file(before, "DB_ActSign");
  // Under other names: a workbook's bytes and a record file's.
  std::filesystem::create_directories(dir_ / "renamed");
  const std::string renamed_workbook = (dir_ / "renamed" / "old.bin").string();
  const std::string renamed_records = (dir_ / "renamed" / "shipped").string();
  std::filesystem::copy_file(before, renamed_workbook);
  std::filesystem::copy_file(shipped, renamed_records);
  // No tables, in the folder or one down (a folder of other files).
  for (const char* empty : {"empty1", "empty2/sub"}) std::filesystem::create_directories(dir_ / empty);
  write_file(dir_ / "empty2" / "sub" / "notes.txt", "x");
  const std::string empty1 = (dir_ / "empty1").string(), empty2 = (dir_ / "empty2").string();
  // As git difftool -d gives them: the repository's paths under each side.
  workbook("left/samples", "DB_ActSign", kActSign + sheet_row(3, {"1", "1"}));
  workbook("right/samples", "DB_ActSign", kActSign + sheet_row(3, {"1", "2"}));
  workbook("right/data", "DB_GiftBox", kGiftBox + sheet_row(3, {"1"}));
  const std::string left = (dir_ / "left").string(), right = (dir_ / "right").string();
  // A name that nearly names a table.
  workbook("nearly", "DB_GiftBox", kGiftBox + sheet_row(3, {"1"}));
  std::filesystem::copy_file(before, dir_ / "nearly" / "ActSign.xlsx");
  const std::string nearly = (dir_ / "nearly").string();

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;  // the whole output
  };
  const Case cases[] = {
      // Nothing compared is trouble.
      {{empty1, empty2},
       2,
       "agc-diff: no tables to compare in " + empty1 + " or " + empty2 +
           " (DB_<Table>.xlsx or DB_<Table>.dat, in the folder or one folder down)\n"},
      {{"--table", "DB_VIP", old_dir, new_dir},
       2,
       "agc-diff: none of the tables named by --table is in " + old_dir + " or " + new_dir + "\n"},
      // One folder down, subfolders matched by name.
      {{left, right},
       1,
       "data/DB_GiftBox: table added, 1 record (only in " + join_path(join_path(right, "data"), "DB_GiftBox.xlsx") +
           ")\n"
           "samples/DB_ActSign: 0 added, 0 removed, 1 changed (rows matched by Id)\n  changed Id 1 (row 3):\n"
           "    B3 Type: 1 -> 2\n"
           "2 tables compared: 1 differ, 1 added, 0 the same\n"},
      {{join_path(join_path(left, "samples"), "DB_ActSign.xlsx"), right},
       1,
       "DB_ActSign: 0 added, 0 removed, 1 changed (rows matched by Id)\n  changed Id 1 (row 3):\n"
       "    B3 Type: 1 -> 2\n1 table compared: 1 differ, 0 the same\n"},
      // --table: files read as the table whatever their names; folders
      // limited to the tables named.
      {{"--table", "DB_ActSign", renamed_workbook, renamed_records}, 0, "DB_ActSign: same, 2 records\n"},
      {{"--table", "DB_ActSign", renamed_records, after},
       1,
       "DB_ActSign: 0 added, 0 removed, 1 changed (rows matched by Id)\n  changed Id 1 (row 3):\n"
       "    B3 Type: 1 -> 3\n"},
      {{"--table", "DB_AnimalColor", "--table", "DB_GiftBox", old_dir, new_dir},
       1,
       "DB_AnimalColor: table added, 2 records (only in " + join_path(new_dir, "DB_AnimalColor.xlsx") +
           ")\nDB_GiftBox: table removed, 1 record (only in " + join_path(old_dir, "DB_GiftBox.xlsx") +
           ")\n2 tables compared: 1 added, 1 removed, 0 the same\n"},
      // --stat: one line a table.
      {{"--stat", old_dir, new_dir},
       1,
       "DB_ActSign: 1 changed\nDB_AnimalColor: table added, 2 records\nDB_GiftBox: table removed, 1 record\n"
       "3 tables compared: 1 differ, 1 added, 1 removed, 0 the same\n"},
      {{"--stat", "--quiet", before, shipped}, 0, ""},
      {{"--stat", before, shipped}, 0, "DB_ActSign: same\n"},
  };
  for (const Case& c : cases) {
    const ProgramRun run = run_diff(c.args);
    EXPECT_EQ(run.status, c.status) << c.args.back() << "\n" << run.output;
    EXPECT_EQ(run.output, c.output) << c.args.back();
  }

  // A near miss: a note on standard error (one for each side listed), not
  // trouble, and the file is not read.
  const ProgramRun near_miss = run_diff({nearly, nearly});
  EXPECT_EQ(near_miss.status, 0) << near_miss.output;
  const std::string note = "agc-diff: note: " + join_path(nearly, "ActSign.xlsx") +
                           " is not read: a table's file is named DB_ActSign.xlsx\n";
  std::string rest = near_miss.output;
  for (int side = 0; side < 2; ++side) {
    const std::size_t at = rest.find(note);
    ASSERT_NE(at, std::string::npos) << near_miss.output;
    rest.erase(at, note.size());
  }
  EXPECT_EQ(rest, "DB_GiftBox: same, 1 record\n1 table compared: no differences\n");

  // A near miss named as a side: trouble, with the name meant.
  const ProgramRun named_nearly = run_diff({join_path(nearly, "ActSign.xlsx"), before});
  EXPECT_EQ(named_nearly.status, 2);
  EXPECT_EQ(named_nearly.output, "agc-diff: " + join_path(nearly, "ActSign.xlsx") +
                                     ": not a table of the catalogue (DB_<Table>.xlsx or DB_<Table>.dat); a table's "
                                     "file is named DB_ActSign.xlsx, and --table DB_ActSign reads any file as that "
                                     "table\n");

  // A file against a folder that holds its table in two subfolders.
  workbook("left/data", "DB_ActSign", kActSign + sheet_row(3, {"1", "1"}));
  const ProgramRun two = run_diff({after, left});
  EXPECT_EQ(two.status, 2);
  EXPECT_EQ(two.output.rfind("agc-diff: " + left + " holds DB_ActSign in 2 folders (", 0), 0u) << two.output;

  // Usage errors: the first line, then the usage.
  const struct {
    std::vector<std::string> args;
    std::string first_line;
  } usage_errors[] = {
      {{"--text", "--json", before}, "--json and --text do not go together"},
      {{"--stat", "--markdown", before, after}, "--markdown and --stat do not go together"},
      {{"--text", "--stat", before}, "--stat and --text do not go together"},
      {{"--quiet", "--text", before}, "--text and --quiet do not go together"},
      {{"--text", "--ignore-order", before}, "--text and --ignore-order do not go together"},
      {{"--table", "DB_Nope", before, after}, "--table DB_Nope: not a table of the catalogue"},
      {{"--table", "DB_ActSign", "--table", "DB_GiftBox", before, new_dir}, "a file is read as one --table, not 2"},
      {{"-", after}, "standard input (-) is read as the table --table names"},
      {{"--table", "DB_ActSign", "-", "-"}, "only one side can be standard input (-)"},
  };
  for (const auto& c : usage_errors) {
    const ProgramRun run = run_diff(c.args);
    EXPECT_EQ(run.status, 2) << c.first_line;
    EXPECT_EQ(run.output.rfind("agc-diff: " + c.first_line + "\nusage: agc-diff", 0), 0u) << run.output;
  }

#ifndef _WIN32
  // Standard input, as `git show REV:path |` gives it: a workbook or a
  // record file, by its bytes.
  const std::string diff = "\"" + std::string(AGC_DIFF_PATH) + "\"";
  for (const std::string& piped : {before, shipped}) {
    const ProgramRun run = run_command("cat \"" + piped + "\" | " + diff + " --table DB_ActSign - \"" + after + "\"");
    EXPECT_EQ(run.status, 1) << piped;
    EXPECT_EQ(run.output,
              "DB_ActSign: 0 added, 0 removed, 1 changed (rows matched by Id)\n  changed Id 1 (row 3):\n"
              "    B3 Type: 1 -> 3\n")
        << piped;
  }
  EXPECT_EQ(run_command("cat \"" + shipped + "\" | " + diff + " --text --table DB_ActSign -").output,
            "DB_ActSign: 2 records\nId=1 Type=1 Name=0 Item_Id=0 Grade=0\nId=2 Type=0 Name=0 Item_Id=0 Grade=0\n");
  const ProgramRun broken =
      run_command("printf 'PK\\003\\004xx' | " + diff + " --table DB_ActSign - \"" + after + "\"");
  EXPECT_EQ(broken.status, 2);
  EXPECT_EQ(broken.output.rfind("agc-diff: excel file open error: ", 0), 0u) << broken.output;
  EXPECT_NE(broken.output.find(" filename: standard input\n"), std::string::npos) << broken.output;
#endif
}

// The JSON document of a comparison of folders, parsed back by another JSON
// reader (Python's): text keys, quotes, backslashes and tabs in values,
// integers past 2^53, why a value changed, the sheet lines, a table only on
// one side.
TEST_F(Diff, JsonDocumentParsesBack) {
#ifdef _WIN32
  GTEST_SKIP() << "python3 is not run from the Windows build";
#else
  if (run_command("python3 -c pass").status != 0) GTEST_SKIP() << "python3 is missing: no second JSON reader";
  const std::string player = headers({"City", "Head", "Name"});
  workbook("old", "DB_PlayerInfo", player + sheet_row(3, {"杭州", "1"}) + sheet_row(4, {"a\"b\\c\td", "1"}));
  workbook("new", "DB_PlayerInfo", player + sheet_row(3, {"杭州", "2"}) + sheet_row(4, {"a\"b\\c\td", "x"}));
  const std::string task = headers({"Id", "", "", "ActivityType", "TaskType", "TargetTimes"});
  workbook("old", "DB_Task", task + sheet_row(3, {"1", "", "", "1", "1", "5"}));
  workbook("new", "DB_Task",
           headers({"Id", "", "", "ActivityType", "类型", "TargetTimes"}) +
               sheet_row(3, {"1", "", "", "1", "1", "1152921504606846976"}));
  workbook("new", "DB_ActSign", kActSign + sheet_row(3, {"1", "1"}));
  const ProgramRun run = run_diff({"--json", (dir_ / "old").string(), (dir_ / "new").string()});
  EXPECT_EQ(run.status, 1);
  write_file(dir_ / "report.json", run.output);
  const std::string check = R"(
import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8"))
t = {x["table"]: x for x in d["tables"]}
assert d["compared"] == 3 and d["differ"] == 2 and d["added"] == 1, d
assert t["DB_ActSign"]["status"] == "added" and t["DB_ActSign"]["old"] is None
p = t["DB_PlayerInfo"]["changed"]
assert [c["key"] for c in p] == ["杭州", 'a"b\c	d'], p
assert p[1]["fields"][0]["why_new"] == 'text "x" is no integer', p
k = t["DB_Task"]["changed"][0]
assert k["key"] == 1 and k["fields"][0]["new"] == "1152921504606846976" and k["fields"][0]["old"] == 5, k
assert t["DB_Task"]["sheet"] == ['column E TaskType: header "TaskType" -> "类型"'], t["DB_Task"]
)";
  write_file(dir_ / "check.py", check);
  const ProgramRun parsed =
      run_command("python3 \"" + (dir_ / "check.py").string() + "\" \"" + (dir_ / "report.json").string() + "\" 2>&1");
  EXPECT_EQ(parsed.status, 0) << parsed.output << "\n" << run.output;
#endif
}

// `agc-diff data/ samples/`: what is shipped against what converting gives
// now, renderings included: a rendering that is not byte for byte what agc
// renders from the workbook, or is missing, is a difference of its own.
TEST_F(Diff, UpToDateCoversTheRenderings) {
  const std::string rows = kActSign + sheet_row(3, {"1", "1"}) + sheet_row(4, {"2", "2"});
  const std::string workbook_path = workbook("samples", "DB_ActSign", rows);
  std::filesystem::create_directories(dir_ / "data");
  auto ship = [&](const std::string& from) {
    HeldLines console;
    MemoryFiles files;
    EXPECT_EQ(convert_and_print(*find_entry("DB_ActSign"), from, "out.dat", files, console), Ending::kConverted);
    write_file(dir_ / "data" / "DB_ActSign.dat", files.files.at("out.dat"));
    write_file(dir_ / "data" / "DB_ActSign.json", files.files.at("out.json"));
    return files.files.at("out.json");
  };
  const std::string rendering = ship(workbook_path);
  const std::string data = (dir_ / "data").string(), samples = (dir_ / "samples").string();
  const std::string json = join_path(data, "DB_ActSign.json");
  const std::string same = "DB_ActSign: same, 2 records\n";
  const std::string stale = "DB_ActSign: " + json + " is not the rendering of its records\n";
  const std::string one_differs = "1 table compared: 1 differ, 0 the same\n";
  const struct {
    const char* name;
    std::string json;  // the shipped rendering; "-": none
    int status;
    std::string output;
  } cases[] = {
      {"UpToDate", rendering, 0, same + "1 table compared: no differences\n"},
      {"OneByteMore", rendering + " ", 1, same + stale + one_differs},
      {"OneByteLess", rendering.substr(0, rendering.size() - 1), 1, same + stale + one_differs},
      {"OneByteChanged", std::string(rendering).replace(rendering.size() / 2, 1, "#"), 1, same + stale + one_differs},
      {"Empty", "", 1, same + stale + one_differs},
      {"Missing", "-", 1,
       same + "DB_ActSign: " + json + " is missing: agc writes the rendering beside its records\n" + one_differs},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(dir_ / "data" / "DB_ActSign.json");
    if (c.json != "-") write_file(dir_ / "data" / "DB_ActSign.json", c.json);
    for (const bool reversed : {false, true}) {
      const ProgramRun run = reversed ? run_diff({samples, data}) : run_diff({data, samples});
      EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.output;
      EXPECT_EQ(run.output, c.output) << c.name << (reversed ? " (samples/ data/)" : "");
    }
    // Only folders' record files carry a rendering: a file named alone has
    // none checked.
    EXPECT_EQ(run_diff({join_path(data, "DB_ActSign.dat"), workbook_path}).output, same) << c.name;
  }

  // A row added to the workbook and never converted reads as added; the
  // rendering is stale too.
  ship(workbook_path);
  workbook("samples", "DB_ActSign", rows + sheet_row(5, {"3", "8"}));
  const ProgramRun run = run_diff({"--quiet", data, samples});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output,
            "DB_ActSign: 1 added, 0 removed, 0 changed (rows matched by Id)\n"
            "  added Id 3 (row 5): Id=3 Type=8 Name=0 Item_Id=0 Grade=0\n" +
                stale + one_differs)
      << run.output;
  // The other forms say it too.
  const std::string json_form = run_diff({"--json", data, samples}).output;
  EXPECT_NE(json_form.find("\"status\": \"differ\", \"rendering\": \""), std::string::npos) << json_form;
  EXPECT_NE(json_form.find("DB_ActSign.json is not the rendering of its records\""), std::string::npos) << json_form;
  EXPECT_NE(run_diff({"--markdown", data, samples}).output.find("`" + json + " is not the rendering of its records`"),
            std::string::npos);
}

// ---------------------------------------------------------------------------
// Memory: fixed, whatever the size of what is printed

#ifndef _WIN32
// Whether this build runs under a sanitizer, which reserves terabytes of
// address space and so cannot run under a cap.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The encoding of a DB_GameFree record with every field set (Id aside).
std::string full_game_free() {
  const auto* type = find_record("DB_GameFree");
  std::unique_ptr<google::protobuf::Message> row(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(type)->New());
  const auto& r = *row->GetReflection();
  for (int i = 1; i < type->field_count(); ++i) {
    const auto* f = type->field(i);
    using Field = google::protobuf::FieldDescriptor;
    for (int n = 0; n < (f->is_repeated() ? 3 : 1); ++n) {
      const int v = 100000 * f->number() + n;
      switch (f->cpp_type()) {
        case Field::CPPTYPE_INT32:
          f->is_repeated() ? r.AddInt32(row.get(), f, v) : r.SetInt32(row.get(), f, v);
          break;
        case Field::CPPTYPE_INT64:
          f->is_repeated() ? r.AddInt64(row.get(), f, std::int64_t{v} << 20)
                           : r.SetInt64(row.get(), f, std::int64_t{v} << 20);
          break;
        default:
          r.SetString(row.get(), f, "text of field " + f->name());
          break;
      }
    }
  }
  return row->SerializeAsString();
}

// A record file of DB_GameFree records, Ids `first` to `first + count - 1`,
// each with every field set.
std::string game_free_file(std::uint32_t first, std::uint32_t count) {
  const std::string rest = full_game_free();
  std::string file, row;
  for (std::uint32_t id = first; id < first + count; ++id) {
    row = "\x08";
    record::put_varint(id, row);
    record::put_row(row + rest, file);
  }
  return file;
}

// What a program printed, without holding it: its status, its first and
// last lines and how many bytes it wrote to standard output, and what it
// wrote to standard error.
struct Printed {
  int status = -1;
  std::uint64_t bytes = 0;
  std::string first_line, last_line, errors;
};

Printed run_counting(const std::string& command, const std::filesystem::path& errors) {
  Printed printed;
  FILE* pipe = ::popen((command + " 2>\"" + errors.string() + "\"").c_str(), "r");
  if (!pipe) return printed;
  std::string tail;
  char buf[1 << 16];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) {
    if (printed.bytes == 0) printed.first_line.assign(buf, n);
    printed.bytes += n;
    tail.append(buf, n);
    if (tail.size() > (std::size_t{1} << 17)) tail.erase(0, tail.size() - (std::size_t{1} << 16));
  }
  const int status = ::pclose(pipe);
  printed.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  printed.first_line = printed.first_line.substr(0, printed.first_line.find('\n'));
  if (!tail.empty() && tail.back() == '\n') tail.pop_back();
  printed.last_line = tail.substr(tail.rfind('\n') + 1);
  printed.errors = read_file(errors);
  return printed;
}
#endif

// agc-diff under a fixed address space, on shapes whose reports and texts
// run to hundreds of megabytes: two record files of 100,000 rows whose every
// Id was renumbered (all rows added and removed), 2 MB of empty records (a
// million rows of 71 fields each when printed), and a sparse file of 3 GB,
// refused unread. Under a cap too small for the records, --text still ends
// with its one line and status 0.
TEST_F(Diff, FixedMemoryWhateverItPrints) {
#ifdef _WIN32
  GTEST_SKIP() << "prlimit is Linux's";
#else
  if (kSanitized) GTEST_SKIP() << "a sanitizer build cannot run under an address-space cap";
  if (run_command("prlimit --version").status != 0) GTEST_SKIP() << "prlimit is missing: no address-space cap";
  const std::filesystem::path old_file = dir_ / "old" / "DB_GameFree.dat", new_file = dir_ / "new" / "DB_GameFree.dat",
                              empty = dir_ / "empty" / "DB_GameFree.dat", none = dir_ / "none" / "DB_GameFree.dat",
                              sparse = dir_ / "sparse" / "DB_GameFree.dat";
  for (const auto& file : {old_file, new_file, empty, none, sparse})
    std::filesystem::create_directories(file.parent_path());
  write_file(old_file, game_free_file(1, 100'000));
  write_file(new_file, game_free_file(100'001, 100'000));
  ASSERT_GT(std::filesystem::file_size(old_file), std::uint64_t{50} << 20);
  std::string empty_records(std::size_t{2} << 20, '\0');
  for (std::size_t i = 0; i < empty_records.size(); i += 2) empty_records[i] = record::kRowKey;
  write_file(empty, empty_records);
  write_file(none, "");
  write_file(sparse, "");
  std::filesystem::resize_file(sparse, std::uint64_t{3} << 30);  // no block of it written

  // Nearly twice the address space the largest shape needs: its two sides'
  // records, 69 MB each, loaded side by side. Its report runs to 357 MB,
  // its JSON to 424 MB.
  constexpr std::uint64_t kCap = std::uint64_t{512} << 20;
  // Enough to start and read small files, not to hold 69 MB of records.
  constexpr std::uint64_t kSmallCap = std::uint64_t{64} << 20;
  auto q = [](const std::filesystem::path& path) { return "\"" + path.string() + "\""; };
  const std::uint64_t text_limit = output_limit_for(empty_records.size());
  const std::string too_large =
      ": does not decode as server.DB_GameFreeArray: larger than 2 GiB, which no record file is";
  // Its first 256 MiB are hashed, all zeros.
  const std::string sparse_hash =
      " (3221225472 bytes, FNV-1a 64 of the first 256 MiB " + fnv1a64(std::string(std::size_t{256} << 20, '\0')) + ")";
  const struct {
    std::string args;
    std::uint64_t cap;
    int status;
    std::string first_line, last_line;  // the last line's start
    std::string errors;
  } cases[] = {
      {q(old_file) + " " + q(new_file), kCap, 1,
       "DB_GameFree: 100000 added, 100000 removed, 0 changed (rows matched by Id)",
       "  removed Id 100000: Id=100000 Name=\"text of field Name\" Title=", ""},
      {"--json " + q(old_file) + " " + q(new_file), kCap, 1, "{", "}", ""},
      // All Ids 0: one value repeating a million times, every row added.
      {"--markdown " + q(none) + " " + q(empty), kCap, 1,
       "### agc-diff: `" + none.string() + "` → `" + empty.string() + "`", "</details>", ""},
      {"--text " + q(empty), kCap, 0, "DB_GameFree: 1048576 records", "agc-diff: the text stops here, after ", ""},
      {q(sparse) + " " + q(none), kSmallCap, 2, "", "", "agc-diff: " + sparse.string() + too_large + "\n"},
      {"--text " + q(sparse), kSmallCap, 0, "agc-diff: DB_GameFree.dat" + too_large + sparse_hash,
       "agc-diff: DB_GameFree.dat" + too_large + sparse_hash, ""},
      {"--text " + q(old_file), kSmallCap, 0, "agc-diff: DB_GameFree.dat: out of memory, so the text ends here",
       "agc-diff: DB_GameFree.dat: out of memory, so the text ends here", ""},
  };
  for (const auto& c : cases) {
    const Printed printed =
        run_counting("prlimit --as=" + std::to_string(c.cap) + " \"" + std::string(AGC_DIFF_PATH) + "\" " + c.args,
                     dir_ / "errors.txt");
    EXPECT_EQ(printed.status, c.status) << c.args << "\n" << printed.errors;
    EXPECT_EQ(printed.errors, c.errors) << c.args;
    EXPECT_EQ(printed.first_line, c.first_line) << c.args;
    EXPECT_EQ(printed.last_line.substr(0, c.last_line.size()), c.last_line) << c.args;
    if (c.args.starts_with("--text " + q(empty))) {
      // Up to the limit, and the line that says so.
      EXPECT_LE(printed.bytes, text_limit + printed.last_line.size() + 1);
      EXPECT_GT(printed.bytes, text_limit - 1000);
    }
  }
#endif
}

// git shows the changed record through the textconv driver, between two
// commits of a workbook; and a commit that only renames a header shows as
// that column's line.
TEST_F(Diff, GitShowsTheChangedRecord) {
#ifdef _WIN32
  GTEST_SKIP() << "git is not run from the Windows build";
#else
  if (run_command("git --version").status != 0) GTEST_SKIP() << "git is not installed: no textconv test";
  const std::string repo = (dir_ / "repo").string();
  std::filesystem::create_directories(repo);
  const std::string git = "cd \"" + repo + "\" && git -c user.name=t -c user.email=t@t ";
  ASSERT_EQ(run_command(git + "init -q").status, 0);
  write_file(dir_ / "repo" / ".gitattributes", "*.xlsx diff=agc\n");
  ASSERT_EQ(run_command(git + "config diff.agc.textconv '\"" + std::string(AGC_DIFF_PATH) + "\" --text'").status, 0);
  Package::with_sheet(kActSign + sheet_row(3, {"1", "1"}) + sheet_row(4, {"2", "2"}))
      .write(dir_ / "repo" / "DB_ActSign.xlsx");
  ASSERT_EQ(run_command(git + "add . && " + git + "commit -q -m one").status, 0);
  Package::with_sheet(kActSign + sheet_row(3, {"1", "1"}) + sheet_row(4, {"2", "7"}))
      .write(dir_ / "repo" / "DB_ActSign.xlsx");
  ASSERT_EQ(run_command(git + "commit -q -a -m two").status, 0);

  const ProgramRun diff = run_command(git + "diff --no-color HEAD~1 HEAD");
  EXPECT_EQ(diff.status, 0);
  EXPECT_NE(diff.output.find("\n column E Grade: \"Grade\"\n Id=1 Type=1 Name=0 Item_Id=0 Grade=0\n"
                             "-Id=2 Type=2 Name=0 Item_Id=0 Grade=0\n"
                             "+Id=2 Type=7 Name=0 Item_Id=0 Grade=0\n"),
            std::string::npos)
      << diff.output;
  EXPECT_EQ(diff.output.find("Binary files"), std::string::npos) << diff.output;

  Package::with_sheet(headers({"Id", "类型", "Name", "Item_Id", "Grade"}) + sheet_row(3, {"1", "1"}) +
                      sheet_row(4, {"2", "7"}))
      .write(dir_ / "repo" / "DB_ActSign.xlsx");
  ASSERT_EQ(run_command(git + "commit -q -a -m three").status, 0);
  const ProgramRun header = run_command(git + "log -p -1 --no-color --format=");
  EXPECT_NE(header.output.find("\n-column B Type: \"Type\"\n+column B Type: \"类型\"\n"), std::string::npos)
      << header.output;
#endif
}

// Git as a team sets it up, through the README's lines: the tables'
// patterns marked binary with the textconv driver, so that two branches'
// record files conflict rather than merge line by line; the textconv line of
// an unreadable workbook, the same for the same bytes wherever git copies
// them; and git difftool -d, whose folders hold the tables one level down.
TEST_F(Diff, GitAsATeamSetsItUp) {
#ifdef _WIN32
  GTEST_SKIP() << "git is not run from the Windows build";
#else
  if (run_command("git --version").status != 0) GTEST_SKIP() << "git is not installed: no git test";
  const std::filesystem::path repo = dir_ / "repo";
  for (const char* dir : {"samples", "data"}) std::filesystem::create_directories(repo / dir);
  const std::string git = "cd \"" + repo.string() + "\" && git -c user.name=t -c user.email=t@t ";
  const std::string diff = "\"" + std::string(AGC_DIFF_PATH) + "\"";
  ASSERT_EQ(run_command(git + "init -q -b main").status, 0);
  // The README's lines.
  write_file(repo / ".gitattributes", "samples/DB_*.xlsx binary diff=agc\ndata/DB_*.dat binary diff=agc\n");
  ASSERT_EQ(run_command(git + "config diff.agc.textconv '" + diff + " --text'").status, 0);
  ASSERT_EQ(run_command(git + "config diff.agc.cachetextconv true").status, 0);

  // Rows of ten records, and the record file agc writes for them.
  auto rows = [](int changed_row, const char* value) {
    std::string sheet = kActSign;
    for (int i = 1; i <= 10; ++i)
      sheet += sheet_row(static_cast<std::uint32_t>(i + 2),
                         {std::to_string(i), i == changed_row ? value : std::to_string(i), "x", "7"});
    return sheet;
  };
  auto commit = [&](int changed_row, const char* value, const std::string& message) {
    Package::with_sheet(rows(changed_row, value)).write(repo / "samples" / "DB_ActSign.xlsx");
    HeldLines console;
    MemoryFiles files;
    EXPECT_EQ(convert_and_print(*find_entry("DB_ActSign"), (repo / "samples" / "DB_ActSign.xlsx").string(), "out.dat",
                                files, console),
              Ending::kConverted);
    write_file(repo / "data" / "DB_ActSign.dat", files.files.at("out.dat"));
    write_file(repo / "data" / "DB_ActSign.json", files.files.at("out.json"));
    return run_command(git + "add -A && " + git + "commit -q -m " + message).status;
  };
  ASSERT_EQ(commit(0, "", "base"), 0);

  // Two branches change different records: the merge conflicts on both
  // files; git never writes a record file of its own making.
  ASSERT_EQ(run_command(git + "checkout -q -b one").status, 0);
  ASSERT_EQ(commit(2, "20", "one"), 0);
  ASSERT_EQ(run_command(git + "checkout -q -b two main").status, 0);
  ASSERT_EQ(commit(9, "90", "two"), 0);
  const ProgramRun merge = run_command(git + "merge -q one");
  EXPECT_NE(merge.status, 0) << merge.output;
  EXPECT_NE(merge.output.find("CONFLICT (content): Merge conflict in data/DB_ActSign.dat"), std::string::npos)
      << merge.output;
  EXPECT_NE(merge.output.find("CONFLICT (content): Merge conflict in samples/DB_ActSign.xlsx"), std::string::npos)
      << merge.output;
  ASSERT_EQ(run_command(git + "merge --abort").status, 0);
  // Without `binary` git would merge the record files line by line (a
  // record starts with byte 0x0A): the fault the lines above prevent.
  write_file(repo / ".gitattributes", "samples/DB_*.xlsx binary diff=agc\ndata/DB_*.dat diff=agc\n");
  ASSERT_EQ(run_command(git + "commit -q -a -m attributes").status, 0);
  const ProgramRun text_merge = run_command(git + "merge -q one");
  EXPECT_EQ(text_merge.output.find("Merge conflict in data/DB_ActSign.dat"), std::string::npos) << text_merge.output;
  (void)run_command(git + "merge --abort");
  ASSERT_EQ(run_command(git + "checkout -q main").status, 0);
  write_file(repo / ".gitattributes", "samples/DB_*.xlsx binary diff=agc\ndata/DB_*.dat binary diff=agc\n");

  // git difftool -d, with the pathspec that leaves the renderings out: both
  // tables, each under its folder.
  ASSERT_EQ(commit(3, "33", "three"), 0);
  const ProgramRun difftool =
      run_command(git + "difftool -d -x " + diff + " HEAD~1 HEAD -- 'samples/DB_*.xlsx' 'data/DB_*.dat'");
  // (git adds a line of its own for the status 1.)
  EXPECT_EQ(difftool.output.rfind(
                "data/DB_ActSign: 0 added, 0 removed, 1 changed (rows matched by Id)\n  changed Id 3:\n    Type: 3 -> "
                "33\nsamples/DB_ActSign: 0 added, 0 removed, 1 changed (rows matched by Id)\n  changed Id 3 (row 5):\n"
                "    B5 Type: 3 -> 33\n2 tables compared: 2 differ, 0 the same\n",
                0),
            0u)
      << difftool.output;
  // The up-to-date check on the checkout.
  EXPECT_EQ(run_command("cd \"" + repo.string() + "\" && " + diff + " --quiet data/ samples/").output,
            "1 table compared: no differences\n");

  // An unreadable workbook: its line names it by base name and hash, the
  // same whether git hands over a temporary copy or the file itself, and
  // across commits that leave it alone; new bytes give a new line.
  write_file(repo / "samples" / "DB_GiftBox.xlsx", "not a workbook");
  ASSERT_EQ(run_command(git + "add -A && " + git + "commit -q -m unreadable").status, 0);
  ASSERT_EQ(commit(4, "44", "four"), 0);
  const std::string no_cache = git + "-c diff.agc.cachetextconv=false cat-file --textconv ";
  const std::string line = run_command(no_cache + "HEAD~1:samples/DB_GiftBox.xlsx").output;
  EXPECT_EQ(line.rfind("agc-diff: DB_GiftBox.xlsx: excel file open error: ", 0), 0u) << line;
  EXPECT_NE(line.find("(14 bytes, FNV-1a 64 " + fnv1a64("not a workbook") + ")\n"), std::string::npos) << line;
  EXPECT_EQ(run_command(no_cache + "HEAD:samples/DB_GiftBox.xlsx").output, line);
  EXPECT_EQ(run_command("cd \"" + repo.string() + "\" && " + diff + " --text samples/DB_GiftBox.xlsx").output, line);
  const ProgramRun log = run_command(git + "log -p --no-color -- samples/DB_GiftBox.xlsx");
  EXPECT_EQ(log.output.find("+agc-diff: DB_GiftBox.xlsx"), log.output.rfind("+agc-diff: DB_GiftBox.xlsx"))
      << log.output;
  write_file(repo / "samples" / "DB_GiftBox.xlsx", "not a workbook either");
  const ProgramRun changed = run_command(git + "diff --no-color");
  EXPECT_NE(changed.output.find("\n-" + line.substr(0, line.size() - 1)), std::string::npos) << changed.output;
  EXPECT_NE(changed.output.find("\n+agc-diff: DB_GiftBox.xlsx: "), std::string::npos) << changed.output;
#endif
}

}  // namespace
}  // namespace agc::testing
