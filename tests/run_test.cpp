// The batch run over the whole catalogue, writing to disk: the bundled
// sample workbooks, a folder without workbooks, a missing output folder.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "converter/catalogue.h"
#include "converter/run.h"
#include "converter/schemas.h"
#include "converter/table_conversion.h"
#include "tests/oracle.h"
#include "tests/fixture.h"

namespace agc::testing {
namespace {

namespace fs = std::filesystem;

struct RunResult {
  int status;
  std::vector<std::string> lines;
};

class BatchRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { register_schemas(); }

  RunResult run(const std::string& input_dir, const std::string& output_dir) {
    HeldLines console;
    DiskWriter files;
    Context ctx{console, files};
    int status = run_catalogue(input_dir, output_dir, ctx);
    return {status, std::move(console.lines)};
  }

  static std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
  }

  // The 120 output names of the catalogue.
  static std::set<std::string> all_outputs() {
    std::set<std::string> names;
    for (const CatalogueEntry& e : catalogue()) {
      names.insert(std::string(e.record) + ".dat");
      names.insert(std::string(e.record) + ".json");
    }
    return names;
  }

  TempDir tmp_;
};

TEST(JoinPath, ExactlyOneSeparator) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/in", "DB_A.xlsx", "/in/DB_A.xlsx"},
      {"/in/", "DB_A.xlsx", "/in/DB_A.xlsx"},
      {"../data", "DB_A.dat", "../data/DB_A.dat"},
      {"../data/", "DB_A.dat", "../data/DB_A.dat"},
      {"/", "DB_A.xlsx", "/DB_A.xlsx"},
  };
  for (auto [dir, name, path] : cases) EXPECT_EQ(join_path(dir, name), path) << dir;
}

TEST_F(BatchRun, NoWorkbookAtAllGivesOneOpenErrorPerTable) {
  fs::create_directory(tmp_ / "in");
  fs::create_directory(tmp_ / "data");
  const std::string in = (tmp_ / "in").string();
  for (const std::string& given : {in, in + "/"}) {
    RunResult r = run(given, (tmp_ / "data").string());
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.lines.size(), 60u);
    for (std::size_t i = 0; i < 60; ++i) {
      const std::string& line = r.lines[i];
      const std::string suffix = "filename: " + in + "/" + std::string(catalogue()[i].record) + ".xlsx";
      EXPECT_EQ(line.rfind("excel file open error: ", 0), 0u) << line;
      ASSERT_GE(line.size(), suffix.size());
      EXPECT_EQ(line.substr(line.size() - suffix.size()), suffix) << "entry " << i;
    }
    EXPECT_TRUE(names_in(tmp_ / "data").empty());
  }
}

TEST_F(BatchRun, MissingOutputDirectoryGivesTwoLinesPerTable) {
  const fs::path out = tmp_ / "data";
  RunResult r = run(samples_dir().string(), out.string());
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(r.lines.size(), 120u);
  for (std::size_t i = 0; i < 60; ++i) {
    const std::string base = (out / std::string(catalogue()[i].record)).string();
    EXPECT_NE(r.lines[2 * i].find(base + ".dat"), std::string::npos) << r.lines[2 * i];
    EXPECT_NE(r.lines[2 * i + 1].find(base + ".json"), std::string::npos) << r.lines[2 * i + 1];
  }
  EXPECT_FALSE(fs::exists(out));  // no directory is created
}

TEST_F(BatchRun, SamplesConvertCompletelyAndReproducibly) {
  const fs::path first = tmp_ / "first", second = tmp_ / "second";
  fs::create_directory(first);
  fs::create_directory(second);
  RunResult r = run(samples_dir().string(), first.string());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.lines.empty()) << r.lines.front();
  EXPECT_EQ(names_in(first), all_outputs());  // nothing else: no temporaries

  // A second run gives the same bytes, maps included; so does one that
  // replaces the first run's files.
  EXPECT_EQ(run(samples_dir().string(), second.string()).status, 0);
  std::map<std::string, std::string> before;
  for (const std::string& name : all_outputs()) {
    before[name] = read_file(first / name);
    EXPECT_EQ(read_file(second / name), before[name]) << name;
  }
  EXPECT_EQ(run(samples_dir().string(), first.string()).status, 0);
  EXPECT_EQ(names_in(first), all_outputs());
  for (const std::string& name : all_outputs()) EXPECT_EQ(read_file(first / name), before[name]) << name;

  // Each record file decodes to the rows of its rendering, and every sample
  // table has rows.
  for (const CatalogueEntry& e : catalogue()) {
    const std::string record(e.record);
    SCOPED_TRACE(record);
    const auto* list_type = find_record(record + "Array");
    ASSERT_NE(list_type, nullptr);
    std::unique_ptr<google::protobuf::Message> list(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(list_type)->New());
    ASSERT_TRUE(list->ParseFromString(before[record + ".dat"]));
    EXPECT_GT(list->GetReflection()->FieldSize(*list, list_type->field(0)), 0);
    EXPECT_EQ(oracle::render(*list), before[record + ".json"]);
  }
}

TEST_F(BatchRun, FailedTableKeepsItsEarlierFilesAndTheRunGoesOn) {
  const fs::path in = tmp_ / "in", out = tmp_ / "data";
  fs::create_directory(out);
  fs::copy(samples_dir(), in);
  write_file(in / "DB_GiftBox.xlsx", "not a workbook");
  write_file(out / "DB_GiftBox.dat", "earlier record file");
  write_file(out / "DB_GiftBox.json", "earlier rendering");

  RunResult r = run(in.string(), out.string());
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(r.lines.size(), 1u);
  EXPECT_EQ(r.lines[0].rfind("excel file open error: ", 0), 0u) << r.lines[0];
  EXPECT_EQ(read_file(out / "DB_GiftBox.dat"), "earlier record file");
  EXPECT_EQ(read_file(out / "DB_GiftBox.json"), "earlier rendering");
  EXPECT_EQ(names_in(out), all_outputs());
  EXPECT_FALSE(read_file(out / "DB_VIP.dat").empty());  // the last entry was converted
}

}  // namespace
}  // namespace agc::testing
