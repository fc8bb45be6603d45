// The batch run over the whole catalogue, writing to disk: the bundled
// sample workbooks, a folder without workbooks, a missing output folder.
#include "converter/run.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/fault.h"
#include "common/in_order.h"
#include "common/threads.h"
#include "converter/catalogue.h"
#include "converter/context.h"
#include "converter/schemas.h"
#include "converter/table_conversion.h"
#include "platform/platform.h"
#include "tests/fixture.h"
#include "tests/memory_files.h"
#include "tests/oracle.h"
#include "xlsx/seams.h"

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

  RunResult run(const std::string& input_dir, const std::string& output_dir, unsigned workers = 0) {
    HeldLines console;
    DiskWriter files;
    Context ctx{console, files};
    int status = run_catalogue(input_dir, output_dir, ctx, workers);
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
  // The platform's separator joins; a "/" already there (as Windows takes
  // one too) is not doubled.
  const std::string sep(1, platform::kSeparator);
  const std::tuple<std::string, const char*, std::string> cases[] = {
      {"/in", "DB_A.xlsx", "/in" + sep + "DB_A.xlsx"},
      {"/in/", "DB_A.xlsx", "/in/DB_A.xlsx"},
      {"/in" + sep, "DB_A.xlsx", "/in" + sep + "DB_A.xlsx"},
      {"../data", "DB_A.dat", "../data" + sep + "DB_A.dat"},
      {"/", "DB_A.xlsx", "/DB_A.xlsx"},
  };
  for (const auto& [dir, name, path] : cases) EXPECT_EQ(join_path(dir, name), path) << dir;
}

TEST_F(BatchRun, NoWorkbookAtAllGivesOneOpenErrorPerTable) {
  fs::create_directory(tmp_ / "in");
  fs::create_directory(tmp_ / "data");
  const std::string in = (tmp_ / "in").string();
  for (const std::string& given : {in, in + platform::kSeparator}) {
    RunResult r = run(given, (tmp_ / "data").string());
    EXPECT_EQ(r.status, 1);
    ASSERT_EQ(r.lines.size(), 60u);
    for (std::size_t i = 0; i < 60; ++i) {
      const std::string& line = r.lines[i];
      const std::string suffix =
          "filename: " + in + platform::kSeparator + std::string(catalogue()[i].record) + ".xlsx";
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

// Tables are converted several at a time, yet the console reads as if they
// had been converted one after another, and the files are the same.
TEST_F(BatchRun, TablesConvertedTogetherPrintInCatalogueOrder) {
  const fs::path in = tmp_ / "in";
  fs::copy(samples_dir(), in);
  // Lines from tables all over the catalogue: open errors and map reports.
  write_file(in / "DB_ActSign.xlsx", "not a workbook");
  fs::remove(in / "DB_Fish.xlsx");
  auto map_table = [&](const char* table, std::uint32_t column) {
    std::string cells;
    for (std::uint32_t c = 0; c <= column; ++c)
      cells += "<c t=\"inlineStr\"><is><t>" + std::string(c == column ? "x,1;y,2" : "1") + "</t></is></c>";
    std::string rows = "<row/><row/>";
    for (int r = 0; r < 3; ++r) rows += "<row>" + cells + "</row>";
    Package::with_sheet(rows).write(in / (std::string(table) + ".xlsx"));
  };
  map_table("DB_GiftBox", 2);
  map_table("DB_Task", 7);
  map_table("DB_VIP", 11);
  fs::remove(in / "DB_Tips.xlsx");

  RunResult one_by_one, together;
  std::map<std::string, std::string> files[2];
  for (unsigned workers : {1u, 4u}) {
    const fs::path out = tmp_ / ("data" + std::to_string(workers));
    fs::create_directory(out);
    (workers == 1 ? one_by_one : together) = run(in.string(), out.string(), workers);
    for (const auto& e : fs::directory_iterator(out))
      files[workers == 1 ? 0 : 1][e.path().filename().string()] = read_file(e.path());
  }
  EXPECT_EQ(together.status, 1);
  EXPECT_EQ(together.status, one_by_one.status);
  EXPECT_EQ(together.lines, one_by_one.lines);
  // DB_ActSign (1st), DB_Fish (15th), DB_GiftBox (35th), DB_Task (57th),
  // DB_Tips (59th), DB_VIP (60th).
  ASSERT_EQ(together.lines.size(), 1u + 1 + 6 + 6 + 1 + 6);
  EXPECT_NE(together.lines[0].find("DB_ActSign.xlsx"), std::string::npos);
  EXPECT_NE(together.lines[1].find("DB_Fish.xlsx"), std::string::npos);
  for (std::size_t i : {2, 7, 8, 13, 15, 20}) EXPECT_EQ(together.lines[i].rfind("无法转换为int64: ", 0), 0u) << i;
  EXPECT_NE(together.lines[14].find("DB_Tips.xlsx"), std::string::npos);
  EXPECT_TRUE(files[0] == files[1]);
  EXPECT_EQ(files[1].size(), 2 * catalogue().size() - 2 * 3);
}

// A fault's trace names modules, functions and offsets in them, never an
// address the process was loaded at: a failing run prints the same bytes
// every time.
TEST(StackTrace, NamesNoLoadedAddress) {
  const std::string trace = platform::stack_trace(4096);
  EXPECT_NE(trace.find("run_test"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("[0x"), std::string::npos) << trace;
}

// agc-test-echo, beside this test on Windows (the build's path is the host's
// under an emulator).
std::string echo_program() {
#ifdef _WIN32
  wchar_t own[MAX_PATH];
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  const std::u8string path = (fs::path(own).parent_path() / "agc-test-echo.exe").u8string();
  return std::string(path.begin(), path.end());
#else
  return AGC_TEST_ECHO_PATH;
#endif
}

// Every argument reaches the program byte for byte, whatever it holds: no
// shell reads it, and on Windows the quoting of the command line survives
// the C runtime's parser (backslashes before quotes, at the end, alone).
TEST(RunProgram, ArgumentsArriveAsTheyWere) {
  const std::vector<std::string> args = {
      "plain",        "two words",           "",          "\"",          "a\"b",          "trailing\\", "two words\\",
      "a\\\\\"b\\\\", "\\\\server\\share\\", "tab\there", "line\nbreak", "$HOME;echo no", "*",          "-x",
      "中文 目录",
  };
  std::vector<std::string> argv = {echo_program(), "3", "0"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string output, reason;
  int status = -1;
  ASSERT_TRUE(platform::run_program(argv, &output, &status, &reason, 1 << 20)) << reason;
  EXPECT_EQ(status, 3);
  std::vector<std::string> arrived;
  for (std::size_t at = 0, end; (end = output.find('\0', at)) != std::string::npos; at = end + 1)
    arrived.push_back(output.substr(at, end - at));
  EXPECT_EQ(arrived, args);
}

// Standard output is taken whole up to the bound (more than a pipe holds at
// once), and a program that writes past it is an error; so is a program
// that is not there.
TEST(RunProgram, OutputIsBoundedAndAMissingProgramFails) {
  constexpr std::size_t kBound = 3 << 20;
  std::string output, reason;
  int status = -1;
  ASSERT_TRUE(platform::run_program({echo_program(), "0", std::to_string(kBound)}, &output, &status, &reason, kBound))
      << reason;
  EXPECT_EQ(status, 0);
  EXPECT_EQ(output, std::string(kBound, 'x'));
  EXPECT_FALSE(
      platform::run_program({echo_program(), "0", std::to_string(kBound + 1)}, &output, &status, &reason, kBound));
  EXPECT_NE(reason.find("passed"), std::string::npos) << reason;
  TempDir dir;
  for (const std::string& missing : {std::string("agc-no-such-program"), (dir.path() / "no-such-program").string()}) {
    reason.clear();
    EXPECT_FALSE(platform::run_program({missing}, &output, &status, &reason, kBound)) << missing;
    EXPECT_FALSE(reason.empty()) << missing;
  }
}

#ifdef _WIN32
// A bare name is looked for in PATH only: a program of that name in the
// current folder (a work tree's own git.exe) never runs; in a folder of
// PATH, it does.
TEST(RunProgram, BareNameIsNeverTakenFromTheCurrentFolder) {
  TempDir dir;
  fs::copy_file(echo_program(), dir.path() / "agc-steer-test.exe");
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  std::string output, reason;
  int status = -1;
  const bool from_current = platform::run_program({"agc-steer-test", "0", "0"}, &output, &status, &reason, 1024);
  fs::current_path(before);
  EXPECT_FALSE(from_current);
  wchar_t path[32767];
  const DWORD n = GetEnvironmentVariableW(L"PATH", path, 32767);
  ASSERT_GT(n, 0u);
  const std::wstring old_path(path, n);
  SetEnvironmentVariableW(L"PATH", (old_path + L";" + dir.path().wstring()).c_str());
  const bool from_path = platform::run_program({"agc-steer-test", "4", "0"}, &output, &status, &reason, 1024);
  SetEnvironmentVariableW(L"PATH", old_path.c_str());
  ASSERT_TRUE(from_path) << reason;
  EXPECT_EQ(status, 4);
}
#endif

// A table's held lines take bounded memory however many there are, and come
// back whole and in order: empty ones, long ones, ones with line breaks.
TEST(LineSpool, HoldsAnyNumberOfLinesInBoundedMemory) {
  std::vector<std::string> lines = {"", "first", std::string(3 << 20, 'x'), "a\nb", std::string(1, '\0')};
  for (int i = 0; i < 200000; ++i) lines.push_back("无法转换为int64: " + std::to_string(i));
  lines.emplace_back("last");
  LineSpool spool;
  for (int round = 0; round < 2; ++round) {  // the spool is empty again once printed
    for (const std::string& line : lines) spool.line(line);
    EXPECT_LT(spool.memory_bytes(), LineSpool::kMemoryBytes) << "round " << round;
    HeldLines printed;
    spool.print_to(printed);
    EXPECT_TRUE(printed.lines == lines) << "round " << round;
    EXPECT_TRUE(spool.empty());
  }
}

// Sets an environment variable for the life of a test.
class Environment {
 public:
  Environment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value.c_str());
  }
  ~Environment() { set(old_ ? old_->c_str() : nullptr); }

 private:
  void set(const char* value) {
#ifdef _WIN32
    _putenv_s(name_, value ? value : "");
#else
    value ? ::setenv(name_, value, 1) : ::unsetenv(name_);
#endif
  }
  const char* name_;
  std::optional<std::string> old_;
};

// Where no scratch file can be had, a spool holds no more than its memory
// and then refuses, as the table's fault; and a table with more map reports
// than that fails with that fault, its files not written, in flat memory.
TEST(LineSpool, WithoutAScratchFileFailsAtItsMemory) {
  register_schemas();
  TempDir dir;
  const std::string missing = (dir.path() / "no-such-folder").string();
  Environment tmpdir("TMPDIR", missing), tmp("TMP", missing), temp("TEMP", missing);
  LineSpool spool;
  const std::string line(1000, 'x');
  std::size_t held = 0;
  try {
    for (; held < 10 * LineSpool::kMemoryBytes / line.size(); ++held) spool.line(line);
    ADD_FAILURE() << "the spool took every line";
  } catch (const Fault& fault) {
    EXPECT_NE(std::string(fault.what()).find("cannot be held"), std::string::npos) << fault.what();
  }
  EXPECT_LE(spool.memory_bytes(), LineSpool::kMemoryBytes + 4 + line.size());
  HeldLines printed;
  spool.print_to(printed);
  EXPECT_EQ(printed.lines.size(), held + 1);  // every line taken, the one that passed the memory included

  std::string bad_keys;
  for (int i = 0; i < 200000; ++i) bad_keys += "x,1;";  // 200,000 lines of 22 bytes
  const std::string fi = (dir.path() / "DB_Task.xlsx").string();
  Package::with_sheet(sheet_row(1, {"Id"}) + sheet_row(2, {"int"}) +
                          R"(<row r="3"><c r="A3"><v>1</v></c><c r="H3" t="s"><v>0</v></c></row>)",
                      "", "<si><t>" + bad_keys + "</t></si>")
      .write(fi);
  MemoryFiles files;
  ConversionResult result = convert_table(*find_entry("DB_Task"), fi, "out.dat", files);
  EXPECT_EQ(result.ending, Ending::kFault);
  EXPECT_EQ(result.fault.rfind("the console lines of this table cannot be held: ", 0), 0u) << result.fault;
  EXPECT_LE(result.lines.memory_bytes(), LineSpool::kMemoryBytes + 64);
  EXPECT_TRUE(files.files.empty());
}

// A FileWriter in front of the disk whose first table waits, when it begins
// its record file, until every other table has begun its own: a slow first
// table. (It gives up after a minute, and says so.)
class SlowFirstTable final : public FileWriter {
 public:
  explicit SlowFirstTable(std::size_t others) : others_(others) {}
  std::unique_ptr<OutputFile> create(const std::string& path) override {
    std::unique_lock lock(mutex_);
    if (path.ends_with("DB_ActSign.dat")) {
      waited_out_ = !changed_.wait_for(lock, std::chrono::seconds(60), [&] { return begun_ >= others_; });
    } else if (path.ends_with(".dat")) {
      ++begun_;
      changed_.notify_all();
    }
    return disk_.create(path);
  }
  bool waited_out() const { return waited_out_; }

 private:
  DiskWriter disk_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t others_;
  std::size_t begun_ = 0;
  bool waited_out_ = false;
};

// No table waits for another's turn: while the first is slow, the workers
// convert every other one, and the console still reads in catalogue order.
TEST_F(BatchRun, ASlowFirstTableHoldsUpNoOther) {
  const fs::path in = tmp_ / "in", out = tmp_ / "data";
  fs::create_directory(out);
  fs::copy(samples_dir(), in);
  write_file(in / "DB_GiftBox.xlsx", "not a workbook");  // a line after the first table's
  SlowFirstTable files(catalogue().size() - 2);
  HeldLines console;
  Context ctx{console, files};
  EXPECT_EQ(run_catalogue(in.string(), out.string(), ctx, 2), 1);
  EXPECT_FALSE(files.waited_out()) << "the other tables were not converted while the first one waited";
  ASSERT_EQ(console.lines.size(), 1u);
  EXPECT_NE(console.lines[0].find("DB_GiftBox.xlsx"), std::string::npos);
  EXPECT_EQ(names_in(out).size(), all_outputs().size() - 2);
}

// A disk of `capacity` bytes in memory: a file being written takes room
// beside its earlier version, which is freed once the new one is in place.
// A write past the capacity gives its file up, as DiskWriter gives up a file
// on a full disk.
class SmallDisk final : public FileWriter {
 public:
  SmallDisk(std::map<std::string, std::string> files, std::size_t capacity)
      : files_(std::move(files)), capacity_(capacity) {
    for (const auto& file : files_) used_ += file.second.size();
  }
  std::unique_ptr<OutputFile> create(const std::string& path) override { return std::make_unique<File>(*this, path); }
  std::map<std::string, std::string> files() {
    std::lock_guard lock(mutex_);
    return files_;
  }

 private:
  class File final : public OutputFile {
   public:
    File(SmallDisk& disk, std::string path) : disk_(disk), path_(std::move(path)) {}
    ~File() override {
      std::lock_guard lock(disk_.mutex_);
      disk_.used_ -= bytes_.size();
    }
    void append(std::string_view bytes) override {
      std::lock_guard lock(disk_.mutex_);
      if (full_) return;
      if (disk_.used_ + bytes.size() > disk_.capacity_) {
        disk_.used_ -= bytes_.size();
        bytes_.clear();
        full_ = true;
        return;
      }
      disk_.used_ += bytes.size();
      bytes_ += bytes;
    }
    bool commit(std::string* error) override {
      std::lock_guard lock(disk_.mutex_);
      if (full_) return *error = "write " + path_ + ": No space left on device", false;
      std::string& file = disk_.files_[path_];
      disk_.used_ -= file.size();
      file = std::move(bytes_);
      bytes_.clear();
      return true;
    }
    bool short_of_room() const override { return full_; }

   private:
    SmallDisk& disk_;
    std::string path_;
    std::string bytes_;
    bool full_ = false;
  };

  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::size_t used_ = 0;
  const std::size_t capacity_;
};

// With little room left, a table whose file finds the disk full while other
// tables are written beside it is converted again once they have ended,
// alone, and the tables after it one at a time; a table that writes one of
// its files, and finds the disk full for the other, is converted again for
// that file alone. So the run needs room for its largest file beside that
// file's earlier version, no more. Lines are printed once.
TEST_F(BatchRun, TablesThatFindTheDiskFullAreConvertedAgainAlone) {
  const fs::path in = tmp_ / "in";
  fs::copy(samples_dir(), in);
  // Lines from a table: map pieces that do not read.
  std::string cells;
  for (int c = 0; c < 8; ++c)
    cells += "<c t=\"inlineStr\"><is><t>" + std::string(c == 7 ? "x,1" : "1") + "</t></is></c>";
  std::string rows = "<row/><row/>";
  for (int r = 0; r < 3; ++r) rows += "<row>" + cells + "</row>";
  Package::with_sheet(rows).write(in / "DB_Task.xlsx");

  SmallDisk roomy({}, SIZE_MAX);
  HeldLines lines;
  Context roomy_ctx{lines, roomy};
  ASSERT_EQ(run_catalogue(in.string(), "data", roomy_ctx, 1), 0);
  ASSERT_EQ(lines.lines.size(), 3u);
  const std::map<std::string, std::string> written = roomy.files();
  // The earlier files: as large as the new ones, other bytes.
  std::map<std::string, std::string> earlier;
  std::size_t total = 0;
  std::vector<std::size_t> sizes;
  for (const auto& [path, bytes] : written) {
    earlier[path] = std::string(bytes.size(), '*');
    total += bytes.size();
    sizes.push_back(bytes.size());
  }
  std::sort(sizes.rbegin(), sizes.rend());

  // Room for the largest file; for every file but the largest (whose table
  // writes its record file, then its rendering alone); for the second
  // largest alone (tables write one file, then the other).
  for (const std::size_t room : {sizes[0], sizes[0] - 1, sizes[1]}) {
    SCOPED_TRACE(room);
    SmallDisk disk(earlier, total + room);
    HeldLines console;
    Context ctx{console, disk};
    const int status = run_catalogue(in.string(), "data", ctx, 4);
    // What does not fit beside its earlier version stays as it was.
    std::map<std::string, std::string> expected = written;
    std::vector<std::string> expected_lines;
    for (const CatalogueEntry& e : catalogue()) {
      if (e.record == "DB_Task") expected_lines.insert(expected_lines.end(), lines.lines.begin(), lines.lines.end());
      for (const char* suffix : {".dat", ".json"}) {
        const std::string path = join_path("data", std::string(e.record) + suffix);
        if (written.at(path).size() <= room) continue;
        expected[path] = earlier[path];
        expected_lines.push_back("write " + path + ": No space left on device");
      }
    }
    EXPECT_EQ(status, room < sizes[0] ? 1 : 0);
    EXPECT_EQ(console.lines, expected_lines);
    const std::map<std::string, std::string> files = disk.files();
    for (const auto& [path, bytes] : expected) EXPECT_TRUE(files.at(path) == bytes) << path;
  }
}

// Sets a seam for the life of a test.
template <typename T>
class Seam {
 public:
  Seam(std::atomic<T>& seam, T value) : seam_(seam), old_(seam.exchange(value)) {}
  ~Seam() { seam_.store(old_); }

 private:
  std::atomic<T>& seam_;
  T old_;
};

// Items worked on a few threads and handed on in order, whatever fails
// where: what is handed on is always the first items, in order, never one
// past a failure; the failure comes out on the calling thread; and no more
// results live at once than may wait, plus those being worked on.
TEST(InOrder, HandsOnInOrderAndStopsAtTheFirstFailure) {
  constexpr std::size_t kItems = 40;
  constexpr std::size_t kNone = kItems;
  static std::atomic<int> live{0}, most_live{0};
  struct Counted {  // a result that counts how many of its kind live
    explicit Counted(std::size_t i) : item(i) { note(++live); }
    Counted(Counted&& other) noexcept : item(other.item) { note(++live); }
    Counted& operator=(Counted&&) = delete;
    ~Counted() { --live; }
    static void note(int n) {
      for (int most = most_live; n > most && !most_live.compare_exchange_weak(most, n);) {
      }
    }
    std::size_t item;
  };
  std::vector<std::size_t> largest_first(kItems);
  for (std::size_t i = 0; i < kItems; ++i) largest_first[i] = kItems - 1 - i;

  for (unsigned threads : {0u, 1u, 4u}) {
    for (std::size_t failing : {kNone, std::size_t{0}, std::size_t{20}, kItems - 1}) {
      for (bool ready_throws : {false, true}) {
        for (bool reversed : {false, true}) {
          SCOPED_TRACE(::testing::Message() << threads << " threads, item " << failing << " throws, ready "
                                            << (ready_throws ? "throws at item 3" : "does not throw")
                                            << (reversed ? ", last item first" : ""));
          Seam<bool> no_threads(agc::seams::refuse_thread_starts, threads == 0);
          constexpr std::size_t kMaxWaiting = 2;
          live = 0;
          most_live = 0;
          std::vector<std::size_t> handed;
          std::string thrown;
          try {
            in_order<Counted>(
                kItems, reversed ? std::span<const std::size_t>(largest_first) : std::span<const std::size_t>(),
                std::max(threads, 1u), kMaxWaiting,
                [&](std::size_t i) {
                  if (i == failing) throw std::runtime_error("item " + std::to_string(i));
                  return Counted(i);
                },
                [&](std::size_t i, Counted result) {
                  EXPECT_EQ(result.item, i);
                  if (ready_throws && i == 3) throw std::runtime_error("ready");
                  handed.push_back(i);
                });
          } catch (const std::runtime_error& e) {
            thrown = e.what();
          }
          for (std::size_t k = 0; k < handed.size(); ++k) EXPECT_EQ(handed[k], k);
          const std::size_t stop = std::min(failing, ready_throws ? std::size_t{3} : kNone);
          EXPECT_LE(handed.size(), stop);
          if (threads <= 1 && !reversed) {
            EXPECT_EQ(handed.size(), stop);  // one at a time, in order
          }
          const bool ready_first = ready_throws && handed.size() == 3;
          EXPECT_EQ(thrown, ready_first ? "ready" : failing != kNone ? "item " + std::to_string(failing) : "");
          EXPECT_EQ(live, 0);
          // Each worker holds at most three copies while it hands a result over.
          EXPECT_LE(most_live, static_cast<int>(kMaxWaiting + 3 * std::max(threads, 1u)));
        }
      }
    }
  }
}

// A fault on a thread that works for a table (here the one that inflates its
// large sheet) ends that table with its two fault lines, or with the open
// error when memory ran out; the earlier files stay, every other table is
// converted, and the run ends with status 1.
TEST_F(BatchRun, AFaultOnAWorkerThreadEndsOnlyItsTable) {
  const fs::path in = tmp_ / "in", out = tmp_ / "data";
  fs::create_directory(out);
  fs::copy(samples_dir(), in);
  Package::with_sheet(large_sheet_rows()).write(in / "DB_ActSign.xlsx");
  write_file(out / "DB_ActSign.dat", "earlier record file");
  write_file(out / "DB_ActSign.json", "earlier rendering");
  struct Case {
    void (*fault)();
    std::string first_line;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("a fault on the inflating thread"); },
       " panic,error=a fault on the inflating thread"},
      {[] { throw std::bad_alloc(); }, "excel file open error: out of memory while reading the workbook filename: " +
                                           (in / "DB_ActSign.xlsx").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    RunResult r;
    {
      Seam<void (*)()> fault(xlsx::seams::on_inflater_thread, c.fault);
      r = run(in.string(), out.string());
    }
    EXPECT_EQ(r.status, 1);
    ASSERT_FALSE(r.lines.empty());
    EXPECT_EQ(r.lines[0], c.first_line);
    if (c.first_line.starts_with(" panic")) {
      ASSERT_EQ(r.lines.size(), 2u);
      EXPECT_EQ(r.lines[1].rfind("stack--->", 0), 0u);
    } else {
      EXPECT_EQ(r.lines.size(), 1u);
    }
    EXPECT_EQ(read_file(out / "DB_ActSign.dat"), "earlier record file");
    EXPECT_EQ(read_file(out / "DB_ActSign.json"), "earlier rendering");
    EXPECT_EQ(names_in(out), all_outputs());  // every other table, and no temporary
  }
}

// Where no thread can be started at all, the run does everything on its own
// thread, with the same files and lines.
TEST_F(BatchRun, WithoutThreadsTheRunIsTheSame) {
  const fs::path in = tmp_ / "in";
  fs::copy(samples_dir(), in);
  // A sheet large enough for the inflating thread and the row pipe's.
  Package::with_sheet(large_sheet_rows()).write(in / "DB_ActSign.xlsx");
  write_file(in / "DB_GiftBox.xlsx", "not a workbook");
  std::map<std::string, std::string> files[2];
  RunResult results[2];
  for (int refused = 0; refused < 2; ++refused) {
    const fs::path out = tmp_ / ("data" + std::to_string(refused));
    fs::create_directory(out);
    Seam<bool> no_threads(agc::seams::refuse_thread_starts, refused == 1);
    results[refused] = run(in.string(), out.string());
    for (const auto& e : fs::directory_iterator(out))
      files[refused][e.path().filename().string()] = read_file(e.path());
  }
  EXPECT_EQ(results[1].status, results[0].status);
  EXPECT_EQ(results[1].lines, results[0].lines);
  EXPECT_EQ(files[1].size(), all_outputs().size() - 2);
  EXPECT_TRUE(files[0] == files[1]);
}

}  // namespace
}  // namespace agc::testing
