// Workbook reader: the worksheet model (row positions, cell counts, cell
// texts), how parts are found in real packages, and how bad input fails.
// Every package is read by both paths, the fast one (ISA-L and the scanner)
// and the reference (libzip and expat), which must agree to the byte.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/walk.h"
#include "tests/fixture.h"
#include "xlsx/workbook.h"
#include "xlsx/worksheet_builder.h"

namespace agc::testing {
namespace {

using Texts = std::vector<std::string>;
// What a row position holds: nothing (absent), or its cells' texts, one per cell.
using Position = std::optional<Texts>;
const Position kAbsent = std::nullopt;

// Opens `path` by both paths; they must give the same workbook or error.
xlsx::OpenResult open_path(const std::string& path) {
  xlsx::OpenResult fast = xlsx::open_workbook(path, {}, xlsx::Parsing::kFast);
  xlsx::OpenResult reference = xlsx::open_workbook(path, {}, xlsx::Parsing::kReference);
  EXPECT_EQ(fuzz::dump(fast), fuzz::dump(reference)) << "the fast path and the reference differ";
  return fast;
}

xlsx::OpenResult open(const Package& package) {
  TempDir dir;
  package.write(dir / "book.xlsx");
  return open_path((dir / "book.xlsx").string());
}

Position position(const xlsx::Worksheet& sheet, std::uint32_t p) {
  xlsx::RowView row = sheet.row(p);
  if (row.absent()) return kAbsent;
  Texts texts;
  for (std::uint32_t i = 0; i < row.cell_count(); ++i) texts.emplace_back(row.text(i));
  return texts;
}

// ---------------------------------------------------------------------------
// The worksheet model, one sheetData snippet per case.

struct ModelCase {
  const char* name;
  std::string rows;         // content of <sheetData>
  std::string before = {};  // worksheet content before <sheetData>, e.g. <dimension>
  std::string shared = {};  // <si> elements of the shared-string table
  std::uint32_t positions = 0;
  std::vector<Position> expected = {};  // positions not listed are absent
};

void PrintTo(const ModelCase& c, std::ostream* os) { *os << c.name; }

class WorksheetModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(WorksheetModel, PositionsCellCountsAndTexts) {
  const ModelCase& c = GetParam();
  xlsx::OpenResult r = open(Package::with_sheet(c.rows, c.before, c.shared));
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.workbook->worksheets.size(), 1u);
  const xlsx::Worksheet& sheet = r.workbook->worksheets[0];
  EXPECT_EQ(sheet.position_count(), c.positions);
  for (std::uint32_t p = 0; p <= c.positions; ++p) {
    SCOPED_TRACE("position " + std::to_string(p));
    EXPECT_EQ(position(sheet, p), p < c.expected.size() ? c.expected[p] : kAbsent);
  }
}

const std::vector<ModelCase> kModelCases = {
    {.name = "DimensionGivesThePositionsAndLaterOnesAreAbsent",
     .rows = R"(<row r="1"><c r="A1"><v>a</v></c></row><row r="2"><c r="B2"><v>b</v></c></row>)",
     .before = R"(<dimension ref="A1:C5"/>)",
     .positions = 5,
     .expected = {Texts{"a"}, Texts{"", "b"}}},
    {.name = "WithoutDimensionTheRangeRunsFromA1ToTheLastReferencedCell",
     .rows = R"(<row r="3"><c r="B3"><v>x</v></c></row>)",
     .positions = 3,
     .expected = {Texts{}, Texts{}, Texts{"", "x"}}},
    {.name = "NoStoredRowsGiveNoPositions", .rows = "", .before = R"(<dimension ref="A1:C10"/>)", .positions = 0},
    {.name = "UsedRangeStartingAtB2",
     // Cell counts are column numbers counted from A, also when the range starts later.
     .rows = R"(<row r="2"><c r="B2"><v>h1</v></c><c r="C2"><v>h2</v></c></row>)"
             R"(<row r="3"><c r="B3"><v>t</v></c></row>)"
             R"(<row r="4" spans="2:3"><c r="C4"><v>d</v></c></row>)",
     .before = R"(<dimension ref="B2:C4"/>)",
     .positions = 3,
     .expected = {Texts{"h1", "h2", ""}, Texts{"t", ""}, Texts{"", "d", ""}}},
    {.name = "SingleCellDimension",
     .rows = R"(<row r="3"><c r="C3"><v>x</v></c></row>)",
     .before = R"(<dimension ref="C3"/>)",
     .positions = 1,
     .expected = {Texts{"x", "", ""}}},
    {.name = "GapsBeforeNumberedRowsAreFilledWithRowsWithoutCells",
     .rows = R"(<row r="1"><c r="A1"><v>a</v></c></row><row r="4"><c r="A4"><v>b</v></c></row>)"
             R"(<row r="6"><c r="A6"><v>c</v></c></row>)",
     .before = R"(<dimension ref="A1:A6"/>)",
     .positions = 6,
     .expected = {Texts{"a"}, Texts{}, Texts{}, Texts{"b"}, Texts{}, Texts{"c"}}},
    {.name = "RowsWithoutNumberTakeTheNextPosition",
     .rows = R"(<row><c><v>1</v></c></row><row r="3"><c r="A3"><v>3</v></c></row><row><c><v>4</v></c></row>)",
     .before = R"(<dimension ref="A1:A4"/>)",
     .positions = 4,
     .expected = {Texts{"1"}, Texts{}, Texts{"3"}, Texts{"4"}}},
    {.name = "RowNumberNotAheadOfTheNextPositionTakesIt",
     .rows = R"(<row r="2"><c r="A2"><v>a</v></c></row><row r="2"><c r="A2"><v>b</v></c></row>)"
             R"(<row r="1"><c r="A1"><v>c</v></c></row><row r="5"><c r="A5"><v>d</v></c></row>)",
     .before = R"(<dimension ref="A1:A5"/>)",
     .positions = 5,
     .expected = {Texts{}, Texts{"a"}, Texts{"b"}, Texts{"c"}, Texts{"d"}}},
    {.name = "RowNumberZeroTakesTheNextPosition",
     .rows = R"(<row r="2"><c r="A2"><v>a</v></c></row><row r="0"><c r="A3"><v>b</v></c></row>)",
     .before = R"(<dimension ref="A1:A3"/>)",
     .positions = 3,
     .expected = {Texts{}, Texts{"a"}, Texts{"b"}}},
    {.name = "CellCountFromSpansOrTheRightMostCell",
     .rows = R"(<row r="1" spans="1:4"><c r="A1"><v>x</v></c></row>)"
             R"(<row r="2" spans="2:3"/>)"
             R"(<row r="3" spans="1:2 4:5"><c r="A3"><v>1</v></c><c r="E3"><v>5</v></c></row>)"
             R"(<row r="4" spans="3"><c r="B4"><v>b</v></c></row>)"
             R"(<row r="5"/>)",
     .before = R"(<dimension ref="A1:E5"/>)",
     .positions = 5,
     .expected = {Texts{"x", "", "", ""}, Texts{"", "", ""}, Texts{"1", "", "", "", "5"}, Texts{"", "b"}, Texts{}}},
    {.name = "CellsLandOnTheirReferencedColumn",
     .rows = R"(<row r="1"><c r="A1"><v>a</v></c><c r="D1"><v>d</v></c><c r="F1" s="1"/></row>)",
     .before = R"(<dimension ref="A1:F1"/>)",
     .positions = 1,
     .expected = {Texts{"a", "", "", "d", "", ""}}},
    {.name = "CellsWithoutReferenceTakeTheNextPosition",
     .rows = R"(<row r="1"><c><v>1</v></c><c><v>2</v></c><c r="D1"><v>4</v></c><c><v>5</v></c></row>)",
     .before = R"(<dimension ref="A1:E1"/>)",
     .positions = 1,
     .expected = {Texts{"1", "2", "", "4", "5"}}},
    {.name = "StoredValuesTrimmedSharedStringsNot",
     .rows = "<row r=\"1\"><c r=\"A1\"><v> a </v></c><c r=\"B1\"><v>\tb\t</v></c>"
             "<c r=\"C1\"><v>&#10;c&#13;&#10;</v></c><c r=\"D1\"><v> x y </v></c>"
             "<c r=\"E1\"><v>\xC2\xA0z\xE3\x80\x80</v></c><c r=\"F1\"><v> \t </v></c>"
             "<c r=\"G1\" t=\"s\"><v>0</v></c><c r=\"H1\" t=\"s\"><v> 1 </v></c></row>",
     .shared = "<si><t xml:space=\"preserve\"> s\t</t></si><si><t xml:space=\"preserve\">&#10;n&#13;</t></si>",
     .positions = 1,
     .expected = {Texts{"a", "b", "c", "x y", "\xC2\xA0z\xE3\x80\x80", "", " s\t", "\nn\r"}}},
    {.name = "RichTextRunsJoinedPhoneticRunsLeftOut",
     .rows = R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>2</v></c></row>)",
     .shared = R"(<si><r><t>ab</t></r><r><rPr><b/></rPr><t xml:space="preserve"> cd</t></r></si>)"
               R"(<si><t>漢字</t><rPh sb="0" eb="2"><t>かんじ</t></rPh><phoneticPr fontId="1"/></si>)"
               R"(<si><r><t>x</t></r><rPh sb="0" eb="1"><t>y</t></rPh><r><t>z</t></r></si>)",
     .positions = 1,
     .expected = {Texts{"ab cd", "漢字", "xz"}}},
    {.name = "InlineStringsReadUntrimmedFromTheirIsElement",
     .rows =
         R"(<row r="1"><c r="A1" t="inlineStr"><is><t xml:space="preserve"> in </t></is></c>)"
         R"(<c r="B1" t="inlineStr"><is><r><t>a</t></r><r><rPr><i/></rPr><t xml:space="preserve"> b</t></r></is></c>)"
         R"(<c r="C1" t="inlineStr"><is><t>漢</t><rPh sb="0" eb="1"><t>かん</t></rPh></is></c>)"
         R"(<c r="D1" t="inlineStr"/></row>)",
     .positions = 1,
     .expected = {Texts{" in ", "a b", "漢", ""}}},
    {.name = "TypedValuesAsStored",
     .rows = R"(<row r="1"><c r="A1" t="b"><v>1</v></c><c r="B1" t="b"><v>0</v></c><c r="C1"><v>1E+16</v></c>)"
             R"(<c r="D1" s="2"><v>1.5</v></c><c r="E1" t="str"><f>"x"&amp;"y"</f><v>xy</v></c>)"
             R"(<c r="F1" t="e"><v>#DIV/0!</v></c><c r="G1" t="d"><v>2024-03-01T00:00:00</v></c>)"
             R"(<c r="H1"><f>1+1</f><v>2</v></c><c r="I1"><f>1+1</f></c><c r="J1" s="3"><v>45000</v></c></row>)",
     .positions = 1,
     .expected = {Texts{"1", "0", "1E+16", "1.5", "xy", "#DIV/0!", "2024-03-01T00:00:00", "2", "", "45000"}}},
    {.name = "EscapeSequencesKeptAsStored",
     .rows = R"(<row r="1"><c r="A1" t="str"><v>a_x000D_b</v></c><c r="B1" t="s"><v>0</v></c>)"
             R"(<c r="C1" t="inlineStr"><is><t>_x000A_</t></is></c><c r="D1" t="str"><v>&lt;&amp;&gt;</v></c></row>)",
     .shared = R"(<si><t>c_x0041_</t></si>)",
     .positions = 1,
     .expected = {Texts{"a_x000D_b", "c_x0041_", "_x000A_", "<&>"}}},
    {.name = "OnlySpreadsheetRowsUnderSheetDataAreRows",
     // A row of another vocabulary inside sheetData, and a SpreadsheetML row
     // outside it, are neither rows nor stored cells.
     .rows = R"(<row r="1"><c r="A1"><v>a</v></c></row>)"
             R"(<d:row xmlns:d="urn:example:drawing" r="5"><c r="A5"><v>z</v></c></d:row>)"
             R"(<row r="2"><c r="A2"><v>b</v></c></row>)",
     .before = R"(<extLst><ext uri="urn:example"><row r="9"><c r="A9"><v>q</v></c></row></ext></extLst>)",
     .positions = 2,
     .expected = {Texts{"a"}, Texts{"b"}}},
    {.name = "RowWithoutNamespaceInSpreadsheetSheetDataIsNoRow",
     .rows = R"(<row r="1"><c r="A1"><v>a</v></c></row><row xmlns="" r="2"><c r="A2"><v>z</v></c></row>)",
     .positions = 1,
     .expected = {Texts{"a"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, WorksheetModel, ::testing::ValuesIn(kModelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Packages as real producers write them.

constexpr const char* kPackageRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr const char* kRelTypes = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
constexpr const char* kStrictMainNs = "http://purl.oclc.org/ooxml/spreadsheetml/main";
constexpr const char* kStrictRelNs = "http://purl.oclc.org/ooxml/officeDocument/relationships";

std::string rel(const std::string& id, const std::string& type, const std::string& target,
                const std::string& types = kRelTypes) {
  return "<Relationship Id=\"" + id + "\" Type=\"" + types + type + "\" Target=\"" + target + "\"/>";
}
std::string rels(const std::string& body) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships xmlns=\"") + kPackageRelNs + "\">" +
         body + "</Relationships>";
}
std::string workbook(const std::string& sheets, const std::string& ns = kMainNs, const std::string& rel_ns = kRelNs) {
  return "<workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rel_ns + "\"><sheets>" + sheets + "</sheets></workbook>";
}
// A worksheet whose A1 holds `text` as an inline string.
std::string sheet_a1(const std::string& text) {
  return Package::sheet_xml(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>)" + text + "</t></is></c></row>");
}
const std::string kSharedA1 = R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)";

// Two worksheets "one" and "two" and a chartsheet (whose part is missing),
// listed by `sheets` in workbook.xml under relationships rId1, rId2 and rId3.
Package with_sheets(const std::string& sheets) {
  Package p = Package::with_sheet("");
  p.set("xl/workbook.xml", workbook(sheets));
  p.set("xl/_rels/workbook.xml.rels",
        rels(rel("rId1", "worksheet", "worksheets/sheet1.xml") + rel("rId2", "worksheet", "worksheets/sheet2.xml") +
             rel("rId3", "chartsheet", "chartsheets/sheet1.xml")));
  p.set("xl/worksheets/sheet1.xml", sheet_a1("one"));
  p.set("xl/worksheets/sheet2.xml", sheet_a1("two"));
  return p;
}

struct PackageCase {
  const char* name;
  std::function<Package()> make;
  std::vector<std::pair<std::string, std::string>> sheets;  // name and A1 text of each worksheet
};

void PrintTo(const PackageCase& c, std::ostream* os) { *os << c.name; }

class PackageShapes : public ::testing::TestWithParam<PackageCase> {};

TEST_P(PackageShapes, WorksheetsInListOrderWithTheirTexts) {
  xlsx::OpenResult r = open(GetParam().make());
  ASSERT_TRUE(r.ok()) << r.error;
  std::vector<std::pair<std::string, std::string>> got;
  for (std::size_t i = 0; i < r.workbook->worksheets.size(); ++i)
    got.emplace_back(r.workbook->names.at(i), r.workbook->worksheets[i].row(0).text(0));
  EXPECT_EQ(got, GetParam().sheets);
}

const std::vector<PackageCase> kPackageCases = {
    {"AbsoluteTargets",
     [] {
       // The decoy at the usual place must not be read.
       Package p = Package::with_sheet(R"(<row r="1"><c r="A1"><v>decoy</v></c></row>)", "", "<si><t>abs</t></si>");
       p.set("_rels/.rels", rels(rel("rId1", "officeDocument", "/xl/workbook.xml")));
       p.set("xl/_rels/workbook.xml.rels",
             rels(rel("rId1", "worksheet", "/data/s.xml") + rel("rId2", "sharedStrings", "/xl/sharedStrings.xml")));
       p.set("data/s.xml", Package::sheet_xml(kSharedA1));
       return p;
     },
     {{"Sheet1", "abs"}}},
    {"WorkbookPartElsewhere",
     [] {
       Package p = Package::with_sheet(R"(<row r="1"><c r="A1"><v>decoy</v></c></row>)");
       p.remove("xl/workbook.xml").remove("xl/_rels/workbook.xml.rels");
       p.set("_rels/.rels", rels(rel("rId7", "officeDocument", "book/main.xml")));
       p.set("book/main.xml", workbook(R"(<sheet name="Main" sheetId="1" r:id="rId1"/>)"));
       p.set("book/_rels/main.xml.rels",
             rels(rel("rId1", "worksheet", "sheets/./one.xml") + rel("rId2", "sharedStrings", "../strings/table.xml")));
       p.set("book/sheets/one.xml", Package::sheet_xml(kSharedA1));
       p.set("strings/table.xml", std::string("<sst xmlns=\"") + kMainNs + "\"><si><t>moved</t></si></sst>");
       return p;
     },
     {{"Main", "moved"}}},
    {"NamespacePrefixes",
     [] {
       const std::string x = std::string("xmlns:x=\"") + kMainNs + "\"";
       Package p = Package::with_sheet("", "", "<si/>");
       p.set("_rels/.rels", std::string("<p:Relationships xmlns:p=\"") + kPackageRelNs +
                                "\"><p:Relationship Id=\"rId1\" Type=\"" + kRelTypes +
                                "officeDocument\" Target=\"xl/workbook.xml\"/></p:Relationships>");
       p.set("xl/workbook.xml",
             "<x:workbook " + x + " xmlns:rr=\"" + kRelNs +
                 "\"><x:sheets><x:sheet name=\"P\" sheetId=\"1\" rr:id=\"rId1\"/></x:sheets></x:workbook>");
       p.set("xl/worksheets/sheet1.xml",
             "<x:worksheet " + x +
                 "><x:dimension ref=\"A1:B1\"/><x:sheetData><x:row r=\"1\" spans=\"1:2\">"
                 "<x:c r=\"A1\" t=\"s\"><x:v>0</x:v></x:c></x:row></x:sheetData></x:worksheet>");
       p.set("xl/sharedStrings.xml", "<x:sst " + x +
                                         "><x:si><x:r><x:t>pre</x:t></x:r><x:r><x:t>fixed</x:t></x:r>"
                                         "<x:rPh sb=\"0\" eb=\"1\"><x:t>no</x:t></x:rPh></x:si></x:sst>");
       return p;
     },
     {{"P", "prefixed"}}},
    {"StrictNamespace",
     [] {
       const std::string types = std::string(kStrictRelNs) + "/";
       Package p = Package::with_sheet("");
       p.set("_rels/.rels", rels(rel("rId1", "officeDocument", "xl/workbook.xml", types)));
       p.set("xl/workbook.xml",
             workbook(R"(<sheet name="Strict" sheetId="1" r:id="rId1"/>)", kStrictMainNs, kStrictRelNs));
       p.set("xl/_rels/workbook.xml.rels", rels(rel("rId1", "worksheet", "worksheets/sheet1.xml", types) +
                                                rel("rId2", "sharedStrings", "sharedStrings.xml", types)));
       p.set("xl/worksheets/sheet1.xml", std::string("<worksheet xmlns=\"") + kStrictMainNs + "\"><sheetData>" +
                                             kSharedA1 + "</sheetData></worksheet>");
       p.set("xl/sharedStrings.xml", std::string("<sst xmlns=\"") + kStrictMainNs + "\"><si><t>strict</t></si></sst>");
       return p;
     },
     {{"Strict", "strict"}}},
    {"ChartsheetListedFirstIsNoWorksheet",
     [] {
       return with_sheets(R"(<sheet name="Chart" sheetId="3" r:id="rId3"/><sheet name="A" sheetId="1" r:id="rId1"/>)");
     },
     {{"A", "one"}}},
    {"HiddenFirstSheetStaysFirst",
     [] {
       return with_sheets(R"(<sheet name="Hidden" sheetId="1" state="hidden" r:id="rId1"/>)"
                          R"(<sheet name="Shown" sheetId="2" r:id="rId2"/>)");
     },
     {{"Hidden", "one"}, {"Shown", "two"}}},
    {"ListOrderNotSheetIdOrder",
     [] {
       return with_sheets(R"(<sheet name="B" sheetId="2" r:id="rId2"/><sheet name="A" sheetId="1" r:id="rId1"/>)");
     },
     {{"B", "two"}, {"A", "one"}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, PackageShapes, ::testing::ValuesIn(kPackageCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A sink that takes shared strings by index receives the cells the model
// keeps, no more (a cell whose shared string is empty is not kept), and
// finds the model's texts at their indices.
TEST(SharedStringsByIndex, SameCellsAndTextsAsTheModel) {
  TempDir dir;
  Package::with_sheet(R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>)"
                      R"(<c r="C1" t="s"><v>2</v></c><c r="D1" t="s"><v></v></c><c r="E1" t="s"><v>3</v></c></row>)"
                      R"(<row r="2"><c r="A2"><v>7</v></c><c r="B2" t="s"><v> 3 </v></c><c r="C2" t="s"><v>1</v></c>)"
                      R"(<c r="D2" t="inlineStr"><is><t>x</t></is></c><c r="E2" t="s"><v>0</v></c></row>)"
                      R"(<row r="4"><c r="B4" t="s"><v>2</v></c></row>)",
                      "", "<si><t>名</t></si><si/><si><t></t></si><si><r><t>a</t></r><r><t> b</t></r></si>")
      .write(dir / "book.xlsx");
  const std::string path = (dir / "book.xlsx").string();
  for (xlsx::Parsing parsing : {xlsx::Parsing::kFast, xlsx::Parsing::kReference}) {
    const xlsx::OpenResult model = xlsx::open_workbook(path, {}, parsing);
    ASSERT_TRUE(model.ok()) << model.error;
    fuzz::ByIndexRows sink;
    const xlsx::ReadResult read = xlsx::read_workbook(path, sink, {}, parsing);
    ASSERT_TRUE(read.ok()) << read.error;
    EXPECT_EQ(sink.rows, fuzz::dump_rows(model.workbook->worksheets.at(0)));
    EXPECT_EQ(sink.rows,
              "  row 0 cells 5: 0=3:名 4=3:a b\n  row 1 cells 5: 0=1:7 1=3:a b 3=1:x 4=3:名\n  row 3 cells 2:\n");
  }
}

// ---------------------------------------------------------------------------
// Bad input: every bad input, with the reader's error and the conversion's
// console line, is in hostile_test.cpp. Here only what needs a clock.

#ifndef _WIN32  // no fifos on Windows; devices there: windows_test.cpp
// Formula cells: the value saved beside a formula is the cell's text, as
// ever; the model lists each formula cell with its formula, its shared
// formula's index and whether a value was saved. A formula past the most a
// spreadsheet program writes is cut, never a failure.
TEST(Formulas, ListedBesideTheirSavedValues) {
  const auto listed = [](const xlsx::Worksheet& sheet) {
    std::vector<std::string> out;
    for (const xlsx::FormulaCell& f : sheet.formulas())
      out.push_back(std::to_string(f.row) + "," + std::to_string(f.position) + " [" + std::string(f.text) + "]" +
                    (f.shared == xlsx::kNotShared ? "" : " shared " + std::to_string(f.shared)) +
                    (f.has_value ? " value" : ""));
    return out;
  };
  xlsx::OpenResult r = open(Package::with_sheet(
      // B1 has its value; C1 none (read in one piece by the scanner); D1
      // holds a shared formula that D2 names.
      R"(<row r="1"><c r="A1"><v>2</v></c><c r="B1"><f>A1*2</f><v>4</v></c><c r="C1"><f>A1*3</f></c>)"
      R"(<c r="D1" t="str"><f t="shared" ref="D1:D2" si="0">A1&amp;"x"</f><v>2x</v></c></row>)"
      R"(<row r="2"><c r="D2" t="str"><f t="shared" si="0"/><v>x</v></c>)"
      R"(<c r="E2"><f t="array" ref="E2">SUM(A1:A2)</f><v></v></c></row>)"));
  ASSERT_TRUE(r.ok()) << r.error;
  const xlsx::Worksheet& sheet = r.workbook->worksheets[0];
  EXPECT_EQ(position(sheet, 0), (Texts{"2", "4", "", "2x"}));
  EXPECT_EQ(position(sheet, 1), (Texts{"", "", "", "x", ""}));
  EXPECT_EQ(listed(sheet), (std::vector<std::string>{"0,1 [A1*2] value", "0,2 [A1*3]", "0,3 [A1&\"x\"] shared 0 value",
                                                     "1,3 [] shared 0 value", "1,4 [SUM(A1:A2)] value"}));

  r = open(Package::with_sheet("<row r=\"1\"><c r=\"A1\"><f>" + std::string(20000, '1') + "</f><v>1</v></c></row>"));
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.workbook->worksheets[0].formulas().size(), 1u);
  EXPECT_EQ(r.workbook->worksheets[0].formulas()[0].text.size(), xlsx::kMaxFormulaBytes);
}

TEST(OpenFailures, FifoIsRefusedWithoutBlocking) {
  TempDir dir;
  const std::filesystem::path fifo = dir / "pipe.xlsx";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto opening = std::async(std::launch::async, [&] { return xlsx::open_workbook(fifo.string()); });
  if (opening.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    // Release the blocked reader so that the test ends, then fail.
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    opening.wait();
    FAIL() << "opening a fifo blocked";
  }
  xlsx::OpenResult r = opening.get();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error.find("not a regular file"), std::string::npos) << r.error;
}
#endif

// ---------------------------------------------------------------------------
// What a worksheet keeps is what it stores, not what it claims.

TEST(StoredNotClaimed, RowClaimingEveryColumnKeepsItsTwoCells) {
  xlsx::OpenResult r = open(Package::with_sheet(
      R"(<row r="1" spans="1:16384"><c r="B1"><v>b</v></c><c r="C1"/><c r="XFD1"><v>z</v></c></row>)"));
  ASSERT_TRUE(r.ok()) << r.error;
  const xlsx::Worksheet& sheet = r.workbook->worksheets.at(0);
  ASSERT_EQ(sheet.rows().size(), 1u);
  EXPECT_EQ(sheet.rows()[0].kept_cells, 2u);
  xlsx::RowView row = sheet.row(0);
  EXPECT_EQ(row.cell_count(), 16384u);
  EXPECT_EQ(row.kept_cells().size(), 2u);
  EXPECT_EQ(row.text(1), "b");
  EXPECT_EQ(row.text(2), "");
  EXPECT_EQ(row.text(16383), "z");
}

TEST(StoredNotClaimed, DimensionOfTheWholeSheetOverThreeRows) {
  xlsx::OpenResult r = open(Package::with_sheet(
      R"(<row r="1"><c r="A1"><v>1</v></c></row><row r="2"><c r="A2"><v>2</v></c></row><row r="3"><c r="A3"><v>3</v></c></row>)",
      R"(<dimension ref="A1:XFD1048576"/>)"));
  ASSERT_TRUE(r.ok()) << r.error;
  const xlsx::Worksheet& sheet = r.workbook->worksheets.at(0);
  EXPECT_EQ(sheet.position_count(), 1048576u);
  EXPECT_EQ(sheet.rows().size(), 3u);
  EXPECT_EQ(sheet.row(2).text(0), "3");
  EXPECT_TRUE(sheet.row(3).absent());
  EXPECT_TRUE(sheet.row(1048575).absent());
}

// ---------------------------------------------------------------------------
// Costs that the input alone bounds.

// One shared string that arrives in many small pieces (a reference every few
// bytes, so the parser hands its text on a piece at a time) is built in
// memory of the order of its size, which the model's budget sees: 8 MiB of
// text in 2.8 million pieces fits a budget of 64 MiB.
TEST(Costs, LongSharedStringInManyPiecesTakesLinearMemory) {
  std::string text, pieces;
  for (std::size_t i = 0; i < (std::size_t{8} << 20) / 3; ++i) {
    text += "ab\n";
    pieces += "ab&#10;";
  }
  TempDir dir;
  Package::with_sheet(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)", "", "<si><t>" + pieces + "</t></si>")
      .write(dir / "book.xlsx");
  xlsx::Limits limits;
  limits.max_model_bytes = std::size_t{64} << 20;
  for (xlsx::Parsing parsing : {xlsx::Parsing::kFast, xlsx::Parsing::kReference}) {
    const xlsx::OpenResult r = xlsx::open_workbook((dir / "book.xlsx").string(), limits, parsing);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_TRUE(r.workbook->worksheets.at(0).row(0).text(0) == text);
  }
}

// Prefixes bound again in an inner element, the default namespace included,
// hold in its scope only: after it, the outer bindings are back.
TEST(Namespaces, BindingsEndWithTheirElement) {
  const std::string main = kMainNs;
  xlsx::OpenResult r = open(Package::with_sheet("").set(
      "xl/worksheets/sheet1.xml",
      "<x:worksheet xmlns:x=\"" + main +
          "\" xmlns=\"urn:other\"><x:sheetData>"
          // x means another namespace in the first cell only: not a cell of the sheet.
          R"(<x:row r="1"><x:c r="A1" xmlns:x="urn:other"><x:v>1</x:v></x:c><x:c r="B1"><x:v>2</x:v></x:c></x:row>)"
          // The default namespace is the sheet's in the second row only.
          "<row xmlns=\"" +
          main +
          "\" r=\"2\"><c r=\"A2\"><v>3</v></c></row>"
          R"(<x:row r="3"><c r="A3"><v>4</v></c><x:c r="B3"><x:v>5</x:v></x:c></x:row>)"
          "</x:sheetData></x:worksheet>"));
  ASSERT_TRUE(r.ok()) << r.error;
  const xlsx::Worksheet& sheet = r.workbook->worksheets.at(0);
  EXPECT_EQ(position(sheet, 0), (Texts{"", "2"}));
  EXPECT_EQ(position(sheet, 1), (Texts{"3"}));
  EXPECT_EQ(position(sheet, 2), (Texts{"", "5"}));
}

// ---------------------------------------------------------------------------
// Bundled samples, written by a real writer library.

struct SampleCell {
  std::uint32_t position, column;
  std::string text;
};

TEST(BundledSamples, ReadAsTheWriterStoredThem) {
  struct Sample {
    std::string file;
    std::uint32_t positions, cells;  // row positions, and cells of every row (from spans)
    std::vector<SampleCell> cells_to_check;
  };
  const std::vector<Sample> samples = {
      {"DB_Task.xlsx",
       20,
       10,
       {{0, 0, "Id"},
        {1, 3, "活动类型(1每日 2每周 3成就)"},
        {2, 0, "1001"},
        {2, 7, "10001,2000;10002,5"},
        {2, 9, ""},
        {3, 9, "1|3"},
        {16, 5, "10000000000"},
        {19, 1, "VIP等级达到5"}}},
      {"DB_VIP.xlsx",
       13,
       19,
       {{0, 18, "ParamName"},
        {2, 4, ""},
        {2, 15, "0|0|0"},
        {2, 18, "金币|钻石|经验"},
        {6, 11, "10001,160000;10002,40;50003,1"},
        {12, 17, "10001,100000000000;50003,5"}}},
  };
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.file);
    xlsx::OpenResult r = open_path((samples_dir() / s.file).string());
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_EQ(r.workbook->worksheets.size(), 1u);
    const xlsx::Worksheet& sheet = r.workbook->worksheets[0];
    EXPECT_EQ(sheet.position_count(), s.positions);
    for (std::uint32_t p = 0; p < s.positions; ++p) EXPECT_EQ(sheet.row(p).cell_count(), s.cells) << "position " << p;
    EXPECT_TRUE(sheet.row(s.positions).absent());
    for (const SampleCell& c : s.cells_to_check)
      EXPECT_EQ(sheet.row(c.position).text(c.column), c.text) << "position " << c.position << ", column " << c.column;
  }
}

// The same workbook zipped with data descriptors (entries written without
// their sizes up front), with zip64 records and with stored entries reads
// exactly like the plain deflated one. The packages are among the workbook
// fuzz target's seeds (made by Python's zipfile).
TEST(ZipVariants, ReadLikeThePlainPackage) {
  const std::filesystem::path seeds = std::filesystem::path(AGC_SOURCE_DIR) / "fuzz" / "corpus" / "workbook";
  auto rows_of = [&](const char* file) {
    xlsx::OpenResult r = open_path((seeds / file).string());
    EXPECT_TRUE(r.ok()) << file << ": " << r.error;
    std::vector<std::vector<std::string>> rows;
    if (!r.ok()) return rows;
    const xlsx::Worksheet& sheet = r.workbook->worksheets.at(0);
    for (std::uint32_t p = 0; p < sheet.position_count() && !sheet.row(p).absent(); ++p) {
      std::vector<std::string> texts;
      for (std::uint32_t c = 0; c < sheet.row(p).cell_count(); ++c) texts.emplace_back(sheet.row(p).text(c));
      rows.push_back(texts);
    }
    return rows;
  };
  const auto plain = rows_of("shared_strings.xlsx");
  ASSERT_EQ(plain.size(), 4u);
  // Stored value trimmed; shared strings as stored.
  EXPECT_EQ(plain[2], (std::vector<std::string>{"7", "鱼王", " 1,100;2,200 "}));
  for (const char* variant : {"data_descriptors.xlsx", "zip64.xlsx", "stored_entries.xlsx"})
    EXPECT_EQ(rows_of(variant), plain) << variant;
}

}  // namespace
}  // namespace agc::testing
