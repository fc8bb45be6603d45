// The reader over the shared corpus of real workbooks from many producers:
// every file opens or is refused with an error text, as its manifest row
// expects, and an opened file has the data rows the manifest counts.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "fuzz/walk.h"
#include "tests/fixture.h"
#include "xlsx/workbook.h"

namespace agc::testing {
namespace {

// Files whose first sheet in the sheet list is a chartsheet: the manifest
// counts that chartsheet's (absent) rows, while the reader skips it, since a
// chartsheet is not a worksheet, and counts the first worksheet's.
const std::map<std::string, unsigned> kFirstWorksheetDataRows = {
    {"corpus/real-xlsx/closedxml/TryToLoad__DialogSheet.xlsx", 1},
    {"corpus/real-xlsx/exceljs/chart-sheet.xlsx", 5},
    {"corpus/real-xlsx/roo/chart_sheet.xlsx", 11},
};

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> out;
  std::stringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) out.push_back(field);
  return out;
}

// Data rows of the first worksheet: from position 2 up to the first row
// without cells or the first absent row.
unsigned data_rows(const xlsx::Worksheet& sheet) {
  unsigned n = 0;
  for (std::uint32_t p = 2; p < sheet.position_count(); ++p, ++n) {
    xlsx::RowView row = sheet.row(p);
    if (row.absent() || row.cell_count() == 0) break;
  }
  return n;
}

TEST(Corpus, EveryFileOpensOrIsRefusedAsTheManifestExpects) {
  const std::filesystem::path corpus = corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "no ../shared/corpus beside this clone";
  std::ifstream manifest(corpus / "MANIFEST.tsv");
  std::string line;
  std::getline(manifest, line);
  const std::vector<std::string> head = split_tabs(line);
  auto column = [&](const char* name) {
    return static_cast<std::size_t>(std::find(head.begin(), head.end(), name) - head.begin());
  };
  const std::size_t file_col = column("file"), expect_col = column("expect"), rows_col = column("model_rows");
  ASSERT_LT(rows_col, head.size());

  int files = 0;
  while (std::getline(manifest, line)) {
    const std::vector<std::string> row = split_tabs(line);
    const std::string& file = row.at(file_col);
    SCOPED_TRACE(file);
    ++files;
    // Manifest paths begin with "corpus/". Both paths must read the file
    // alike, to the byte.
    const std::string path = (corpus / file.substr(7)).string();
    xlsx::OpenResult opened = xlsx::open_workbook(path, {}, xlsx::Parsing::kFast);
    EXPECT_EQ(fuzz::dump(opened), fuzz::dump(xlsx::open_workbook(path, {}, xlsx::Parsing::kReference)));
    if (row.at(expect_col) == "reject") {
      EXPECT_FALSE(opened.ok());
      EXPECT_FALSE(opened.error.empty());
      continue;
    }
    ASSERT_TRUE(opened.ok()) << opened.error;
    const auto& sheets = opened.workbook->worksheets;
    if (auto it = kFirstWorksheetDataRows.find(file); it != kFirstWorksheetDataRows.end()) {
      ASSERT_FALSE(sheets.empty());
      EXPECT_EQ(data_rows(sheets.front()), it->second);
      continue;
    }
    // model_rows is "positions/data rows/how they end"; "-" or "?" when the
    // manifest's own reading has no figure.
    const std::string& model = row.at(rows_col);
    std::size_t slash = model.find('/');
    if (slash == std::string::npos || model[0] == '?') continue;
    std::size_t slash2 = model.find('/', slash + 1);
    unsigned expected = static_cast<unsigned>(std::stoul(model.substr(slash + 1, slash2 - slash - 1)));
    unsigned got = sheets.empty() ? 0 : data_rows(sheets.front());
    EXPECT_EQ(got, expected);
  }
  EXPECT_GT(files, 300);
}

}  // namespace
}  // namespace agc::testing
