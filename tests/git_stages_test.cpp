// The unmerged paths that agc-merge --git-unmerged takes from git's listing
// of the index (the rest, git itself, is tests/git_merge_test.sh's).
#include "merge/git_stages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace agc::merge {
namespace {

const std::string kA(40, 'a'), kB(40, 'b'), kC(40, 'c'), kD(64, 'd');

std::string record(const std::string& mode, const std::string& blob, int stage, const std::string& path) {
  return mode + " " + blob + " " + std::to_string(stage) + "\t" + path + std::string(1, '\0');
}

// Only the table workbooks come out, in git's order, with their stages
// (missing ones empty) and their tables; any byte but NUL belongs to a path.
TEST(ParseUnmerged, TakesTheTableWorkbooksWithTheirStages) {
  const std::string odd = "odd\tfolder/line\nbreak/DB_Fish.xlsx";
  const std::string listing =
      record("100644", kA, 1, "README.md") + record("100644", kB, 2, "README.md") +
      record("100644", kA, 1, "samples/DB_Task.xlsx") + record("100644", kB, 2, "samples/DB_Task.xlsx") +
      record("100755", kC, 3, "samples/DB_Task.xlsx") +
      // Added on both sides: no base.
      record("100644", kD, 2, odd) + record("100644", kA, 3, odd) +
      // Removed by theirs.
      record("100644", kA, 1, "DB_VIP.xlsx") + record("100644", kB, 2, "DB_VIP.xlsx") +
      // Names of no table, and a link.
      record("100644", kA, 1, "DB_Nothing.xlsx") + record("100644", kB, 2, "DB_Nothing.xlsx") +
      record("100644", kA, 2, "DB_Task.xlsx.orig") + record("100644", kB, 3, "DB_Task.xlsx.orig") +
      record("100644", kA, 2, "samples/DB_Tips.xlsx") + record("120000", kB, 3, "samples/DB_Tips.xlsx");
  std::vector<Unmerged> paths;
  std::string error;
  ASSERT_TRUE(parse_unmerged(listing, &paths, &error)) << error;
  ASSERT_EQ(paths.size(), 3u);
  EXPECT_EQ(paths[0].path, "samples/DB_Task.xlsx");
  EXPECT_EQ(paths[0].entry, find_entry("DB_Task"));
  EXPECT_EQ(paths[0].stage[kStageBase], kA);
  EXPECT_EQ(paths[0].stage[kStageOurs], kB);
  EXPECT_EQ(paths[0].stage[kStageTheirs], kC);
  EXPECT_EQ(paths[1].path, odd);
  EXPECT_EQ(paths[1].entry, find_entry("DB_Fish"));
  EXPECT_EQ(paths[1].stage[kStageBase], "");
  EXPECT_EQ(paths[1].stage[kStageOurs], kD);
  EXPECT_EQ(paths[2].path, "DB_VIP.xlsx");
  EXPECT_EQ(paths[2].stage[kStageTheirs], "");

  paths.clear();
  EXPECT_TRUE(parse_unmerged("", &paths, &error));
  EXPECT_TRUE(paths.empty());
}

TEST(ParseUnmerged, RefusesARecordOfAnotherForm) {
  for (const std::string& listing : {
           std::string("garbage"),
           "100644 " + kA + " 1 DB_Task.xlsx",  // no tab
           "100644 " + kA + " 4\tDB_Task.xlsx",
           "100644 " + kA + " 12\tDB_Task.xlsx",
           "100644 " + kA.substr(1) + " 1\tDB_Task.xlsx",
           "100644 " + std::string(40, 'G') + " 1\tDB_Task.xlsx",
           "100644 " + kA + " 1\t",
       }) {
    std::vector<Unmerged> paths;
    std::string error;
    EXPECT_FALSE(parse_unmerged(record("100644", kA, 1, "DB_Task.xlsx") + listing, &paths, &error)) << listing;
    EXPECT_NE(error.find("git ls-files -u"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace agc::merge
