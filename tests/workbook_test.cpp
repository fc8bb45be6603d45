#include <gtest/gtest.h>

#include "tests/fixture.h"
#include "xlsx/workbook.h"

namespace agc::testing {

TEST(Workbook, ReadsAMinimalPackage) {
  TempDir dir;
  Package::with_sheet(R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v> 42 </v></c></row>)", "",
                      "<si><t> hi </t></si>")
      .write(dir / "a.xlsx");
  xlsx::OpenResult r = xlsx::open_workbook((dir / "a.xlsx").string());
  ASSERT_TRUE(r.ok()) << r.error;
  const xlsx::Worksheet& s = r.workbook->worksheets.at(0);
  EXPECT_EQ(s.position_count(), 1u);
  EXPECT_EQ(s.row(0).cell_count(), 2u);
  EXPECT_EQ(s.row(0).text(0), " hi ");
  EXPECT_EQ(s.row(0).text(1), "42");
}

}  // namespace agc::testing
