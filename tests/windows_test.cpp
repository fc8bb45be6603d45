// What only Windows has: device names, files other programs hold open with
// their sharing modes, read-only files, UTF-16 file names, paths past 260
// characters, the console's line ends, crashes, the stack trace. Built and
// run (under Wine here) only for Windows.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "common/fault.h"
#include "converter/catalogue.h"
#include "converter/context.h"
#include "converter/run.h"
#include "converter/schemas.h"
#include "converter/table_conversion.h"
#include "output/file_write.h"
#include "platform/platform.h"
#include "tests/fixture.h"
#include "tests/program.h"
#include "xlsx/workbook.h"

namespace agc::testing {
namespace {

namespace fs = std::filesystem;

// Another program's handle on a file, with its sharing mode.
class HeldOpen {
 public:
  HeldOpen(const fs::path& path, DWORD access, DWORD share)
      : handle_(CreateFileW(path.wstring().c_str(), access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                            nullptr)) {}
  ~HeldOpen() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

std::string name_row() {
  return R"(<row r="1"/><row r="2"/><row r="3"><c r="A3"><v>7</v></c><c r="B3" t="inlineStr"><is><t>鱼</t></is></c></row>)";
}

// A path as the converter takes it: UTF-8 (path::string() gives the ANSI
// code page on Windows).
std::string utf8(const fs::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

struct Converted {
  Ending ending;
  std::vector<std::string> lines;
};

Converted convert(const fs::path& fi, const fs::path& fo) {
  register_schemas();
  HeldLines console;
  DiskWriter files;
  const Ending ending = convert_and_print(*find_entry("DB_Name"), utf8(fi), utf8(fo), files, console);
  return {ending, console.lines};
}

// The running test executable, and its folder.
fs::path own_path() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return fs::path(path);
}
fs::path own_folder() { return own_path().parent_path(); }

// The files of a folder, by name, with their bytes.
std::map<std::string, std::string> files_in(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) files[utf8(e.path().filename())] = read_file(e.path());
  return files;
}

// The 120 files agc writes for the samples, made in this process.
const std::map<std::string, std::string>& sample_outputs() {
  static const std::map<std::string, std::string> files = [] {
    register_schemas();
    TempDir dir;
    HeldLines console;
    DiskWriter writer;
    Context ctx{console, writer};
    EXPECT_EQ(run_catalogue(default_input_dir(), utf8(dir.path()), ctx), 0);
    return files_in(dir.path());
  }();
  return files;
}

// Whether the temporary of the file `name` stands in `dir` within `limit`:
// a run that waits for a held file keeps its temporary meanwhile.
bool temporary_appears(const fs::path& dir, const std::string& name, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  do {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      const std::string found = utf8(e.path().filename());
      if (temporary_target(found) == name) return true;
    }
    Sleep(1);
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

std::size_t temporaries_in(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += !temporary_target(utf8(e.path().filename())).empty();
  return n;
}

TEST(Windows, DeviceNamesAreNoWorkbooks) {
  for (const char* device : {"CON", "NUL", "COM1"}) {
    SCOPED_TRACE(device);
    // Opening must fail, and at once: a device is never read.
    auto opening = std::async(std::launch::async, [&] { return xlsx::open_workbook(device); });
    ASSERT_EQ(opening.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "opening a device blocked";
    xlsx::OpenResult r = opening.get();
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.error.rfind(std::string("cannot open ") + device + ": ", 0), 0u) << r.error;
  }
}

TEST(Windows, WorkbookThatAnotherProgramReadsStillConverts) {
  TempDir dir;
  Package::with_sheet(name_row()).write(dir / "DB_Name.xlsx");
  // A spreadsheet program holding the workbook open shares reading.
  HeldOpen excel(dir / "DB_Name.xlsx", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ);
  ASSERT_TRUE(excel.ok());
  Converted c = convert(dir / "DB_Name.xlsx", dir / "DB_Name.dat");
  EXPECT_EQ(c.ending, Ending::kConverted) << ::testing::PrintToString(c.lines);
  EXPECT_TRUE(c.lines.empty());
}

TEST(Windows, WorkbookLockedAgainstReadingFailsAtOnce) {
  TempDir dir;
  Package::with_sheet(name_row()).write(dir / "DB_Name.xlsx");
  HeldOpen locker(dir / "DB_Name.xlsx", GENERIC_READ, 0);
  ASSERT_TRUE(locker.ok());
  auto converting = std::async(std::launch::async, [&] { return convert(dir / "DB_Name.xlsx", dir / "DB_Name.dat"); });
  ASSERT_EQ(converting.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "waited for the lock";
  Converted c = converting.get();
  EXPECT_EQ(c.ending, Ending::kOpenError);
  ASSERT_EQ(c.lines.size(), 1u);
  EXPECT_EQ(c.lines[0].rfind("excel file open error: cannot open ", 0), 0u) << c.lines[0];
  EXPECT_FALSE(fs::exists(dir / "DB_Name.dat"));
}

TEST(Windows, TargetHeldOpenByAnotherProgramStaysWhole) {
  TempDir dir;
  const fs::path target = dir / "DB_Name.dat";
  write_file(target, "earlier");
  {
    // A server reading the record file, sharing reads only.
    HeldOpen server(target, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(server.ok());
    DiskWriter writer;
    std::string error;
    EXPECT_FALSE(writer.write_whole(utf8(target), "new bytes", &error));
    EXPECT_EQ(error.rfind("rename " + utf8(target) + ": ", 0), 0u) << error;
    EXPECT_GT(error.size(), ("rename " + utf8(target) + ": ").size()) << "the reason is missing";
  }
  EXPECT_EQ(read_file(target), "earlier");
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(temporary_target(utf8(e.path().filename())), "") << "a temporary was left";
  // Released, it is replaced.
  DiskWriter writer;
  std::string error;
  EXPECT_TRUE(writer.write_whole(utf8(target), "new bytes", &error)) << error;
  EXPECT_EQ(read_file(target), "new bytes");
}

TEST(Windows, FoldersNamedInChinese) {
  TempDir dir;
  const fs::path in = dir.path() / fs::path(u8"配置表"), out = dir.path() / fs::path(u8"数据");
  fs::create_directories(in);
  fs::create_directories(out);
  Package::with_sheet(name_row()).write(in / "DB_Name.xlsx");
  Converted c = convert(in / "DB_Name.xlsx", out / "DB_Name.dat");
  EXPECT_EQ(c.ending, Ending::kConverted) << ::testing::PrintToString(c.lines);
  EXPECT_TRUE(fs::exists(out / "DB_Name.dat"));
  EXPECT_NE(read_file(out / "DB_Name.json").find("\"Name\": \"鱼\""), std::string::npos);
}

// The path every platform call hands the system: absolute, with
// backslashes, without "." and "..", prefixed past the 260-character limit.
TEST(Windows, SystemPaths) {
  const fs::path cwd = fs::current_path();
  std::string deep = "C:";
  while (deep.size() < 300) deep += "\\folder-of-a-long-path";
  struct Case {
    std::string path;
    std::wstring system;
  };
  const Case cases[] = {
      {"C:\\tables\\DB_Task.xlsx", L"\\\\?\\C:\\tables\\DB_Task.xlsx"},                       // a drive's path
      {"C:/tables/DB_Task.xlsx", L"\\\\?\\C:\\tables\\DB_Task.xlsx"},                         // forward slashes
      {"C:\\tables\\old\\..\\.\\DB_Task.xlsx", L"\\\\?\\C:\\tables\\DB_Task.xlsx"},           // "." and ".."
      {"\\\\server\\share\\t\\DB_Task.xlsx", L"\\\\?\\UNC\\server\\share\\t\\DB_Task.xlsx"},  // a share's
      {"//server/share/t/DB_Task.xlsx", L"\\\\?\\UNC\\server\\share\\t\\DB_Task.xlsx"},
      {"..\\data\\DB_Task.dat", L"\\\\?\\" + cwd.parent_path().wstring() + L"\\data\\DB_Task.dat"},  // relative
      {"DB_Task.dat", L"\\\\?\\" + cwd.wstring() + L"\\DB_Task.dat"},
      {"D:\\配置表\\DB_Task.xlsx", L"\\\\?\\D:\\\u914d\u7f6e\u8868\\DB_Task.xlsx"},     // UTF-8 to UTF-16
      {deep, L"\\\\?\\" + fs::path(deep).wstring()},                                    // past 260, whole
      {"\\\\?\\C:\\tables\\..\\DB_Task.xlsx", L"\\\\?\\C:\\tables\\..\\DB_Task.xlsx"},  // the system's own, as it is
      {"\\\\.\\COM1", L"\\\\.\\COM1"},
      {"CON", L"\\\\.\\CON"},  // a device
  };
  for (const Case& c : cases) EXPECT_EQ(platform::system_path(c.path), c.system) << c.path;
}

// A workbook deeper than the old 260-character limit converts.
TEST(Windows, WorkbookPastTheOldLimitConverts) {
  TempDir dir;
  Package::with_sheet(name_row()).write(dir / "DB_Name.xlsx");
  const std::string bytes = read_file(dir / "DB_Name.xlsx");
  std::wstring deep = L"\\\\?\\" + dir.path().wstring();
  while (deep.size() < 320) {
    deep += L"\\folder-of-a-long-path";
    CreateDirectoryW(deep.c_str(), nullptr);
  }
  HANDLE h = CreateFileW((deep + L"\\DB_Name.xlsx").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(h);
  const fs::path plain(deep.substr(4));
  Converted c = convert(plain / "DB_Name.xlsx", plain / "DB_Name.dat");
  EXPECT_EQ(c.ending, Ending::kConverted) << ::testing::PrintToString(c.lines);
  EXPECT_TRUE(c.lines.empty());
  EXPECT_TRUE(fs::exists(fs::path(deep) / "DB_Name.json"));
  std::error_code ec;
  fs::remove_all(fs::path(L"\\\\?\\" + dir.path().wstring()), ec);
}

// A run whose data folder's paths all pass 260 characters, its temporaries'
// longer still, from a working folder as deep as one can be (under 259
// characters): the run's paths are relative ("..\data\DB_Task.dat").
TEST(Windows, ConversionIntoADataFolderPastTheOldLimit) {
  TempDir dir;
  std::wstring deep = dir.path().wstring();
  while (deep.size() + 2 <= 248) {
    deep += L"\\" + std::wstring(std::min<std::size_t>(40, 248 - deep.size() - 1), L'd');
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr)) << GetLastError();
  }
  ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep + L"\\work").c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep + L"\\data").c_str(), nullptr));
  const Ran ran = run_in(deep + L"\\work", own_folder().parent_path() / "agc.exe");
  ASSERT_TRUE(ran.ended);
  EXPECT_EQ(ran.status, 0u);
  EXPECT_EQ(ran.output, "");
  EXPECT_GT(deep.size() + std::string("\\data\\DB_Tips.dat").size(), 260u);  // the shortest of them
  EXPECT_TRUE(files_in(fs::path(L"\\\\?\\" + deep + L"\\data")) == sample_outputs());
  std::error_code ec;
  fs::remove_all(fs::path(L"\\\\?\\" + dir.path().wstring()), ec);
}

// Every program carries a manifest that makes it long-path aware, and
// leaves its code page as it is.
TEST(Windows, ProgramsAreLongPathAware) {
  for (const char* program : {"agc.exe", "agc-check.exe", "agc-diff.exe", "agc-merge.exe"}) {
    SCOPED_TRACE(program);
    HMODULE image = LoadLibraryExW((own_folder().parent_path() / program).wstring().c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr);
    HRSRC found = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_NE(found, nullptr);
    const std::string manifest(static_cast<const char*>(LockResource(LoadResource(image, found))),
                               SizeofResource(image, found));
    FreeLibrary(image);
    EXPECT_NE(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos) << manifest;
    EXPECT_EQ(manifest.find("activeCodePage"), std::string::npos) << manifest;
  }
}

// The addresses of a trace are those `addr2line -e` takes: the image's
// preferred base, as its file's PE header states it, plus the offset in the
// image; the functions are named where the symbol handler reads them (Wine's
// reads the DWARF 4 of our build).
std::string trace_here() { return "trace:" + platform::stack_trace(kTraceBytes); }

std::uint64_t preferred_base_of(const fs::path& image) {
  std::ifstream in(image, std::ios::binary);
  char head[4096] = {};
  in.read(head, sizeof head);
  std::uint32_t pe = 0;
  std::memcpy(&pe, head + 0x3C, 4);                   // e_lfanew
  EXPECT_EQ(std::memcmp(head + pe, "PE\0\0", 4), 0);  // then the file header (20 bytes), the optional header
  std::uint16_t magic = 0;
  std::memcpy(&magic, head + pe + 24, 2);
  EXPECT_EQ(magic, 0x20B);  // PE32+
  std::uint64_t base = 0;
  std::memcpy(&base, head + pe + 24 + 24, 8);  // ImageBase
  return base;
}

TEST(Windows, StackTraceFramesResolveWithAddr2line) {
  std::string (*volatile traced)() = trace_here;  // a frame of its own
  const std::string trace = traced();
  const std::size_t at = trace.find("trace_here");
  ASSERT_NE(at, std::string::npos) << trace;
  const std::size_t begin = trace.rfind('\n', at);
  const std::string frame = trace.substr(begin, trace.find('\n', at) - begin);
  EXPECT_EQ(frame.find(" " + utf8(own_path()) + "("), frame.find(' ', 3)) << frame;  // "\n  #1 path(..."
  const std::size_t at_address = frame.rfind(" 0x");
  ASSERT_NE(at_address, std::string::npos) << frame;
  const std::uint64_t address = std::stoull(frame.substr(at_address + 3), nullptr, 16);
  const std::uint64_t function =
      preferred_base_of(own_path()) +
      (reinterpret_cast<std::uintptr_t>(&trace_here) - reinterpret_cast<std::uintptr_t>(GetModuleHandleW(nullptr)));
  EXPECT_GE(address, function);
  EXPECT_LT(address, function + 0x100) << frame;

  EXPECT_LE(stack_trace(40).size(), 40u);
}

// Start-up, as every program makes it: no window ever waits for a click,
// neither for a crash nor for a drive without its disk.
TEST(Windows, StartUpSetsTheErrorMode) {
  SetErrorMode(0);
  platform::start_program({kFaultLine, kTraceLine, kTraceBytes, true, 1});
  const UINT both = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX;
  EXPECT_EQ(GetErrorMode() & both, both);
}

// A crash in a table (agc-crash's access violation) ends the run at once
// with the fault's two lines and status 1: no window, no wait, no register
// dump. When every table crashes, the workers fault together, and the run
// still reports once.
TEST(Windows, ACrashEndsTheRunWithTheFaultsTwoLines) {
  for (const wchar_t* how : {L"one", L"every"}) {
    SCOPED_TRACE(utf8(how));
    TempDir dir;
    fs::create_directory(dir / "work");
    fs::create_directory(dir / "data");
    const Ran ran = run_in(dir / "work", own_folder() / "agc-crash.exe", how);
    ASSERT_TRUE(ran.ended) << "the crash held the run";
    EXPECT_EQ(ran.status, 1u);
    // The samples convert without a line: the fault's two are all.
    const std::string fault = " panic,error=access violation writing 0x0 (exception 0xc0000005) at ";
    EXPECT_EQ(ran.output.rfind(fault, 0), 0u) << ran.output;
    EXPECT_NE(ran.output.find("agc-crash.exe 0x14"), std::string::npos) << ran.output;
    const std::size_t trace = ran.output.find("\nstack--->\n  #0 ");
    ASSERT_NE(trace, std::string::npos) << ran.output;
    EXPECT_EQ(ran.output.find('\n'), trace) << "the fault's line is one";
    EXPECT_EQ(ran.output.find(" panic,error=", 1), std::string::npos) << "reported twice:\n" << ran.output;
    EXPECT_EQ(ran.output.back(), '\n');
    EXPECT_LE(ran.output.size() - trace - std::string("\nstack--->\n").size(), kTraceBytes);
    EXPECT_NE(ran.output.find("xlsx::read_workbook", trace), std::string::npos) << ran.output;
    EXPECT_FALSE(fs::exists(dir / "data" / "DB_Fish.dat"));
  }
}

// A record file that another program holds open while the run writes it:
// held for a moment (a virus scanner, the indexer), it is replaced once let
// go and the run ends well; held for good (a server reading it), its table
// fails on one line, the earlier file stays whole and no temporary is left.
TEST(Windows, RecordFileHeldWhileTheRunWritesIt) {
  for (const int hold_ms : {300, -1}) {
    SCOPED_TRACE(hold_ms);
    TempDir dir;
    fs::create_directory(dir / "work");
    fs::create_directory(dir / "data");
    const fs::path target = dir / "data" / "DB_ActSign.dat";
    write_file(target, "earlier");
    auto server = std::make_unique<HeldOpen>(target, GENERIC_READ, FILE_SHARE_READ);
    ASSERT_TRUE(server->ok());
    auto running =
        std::async(std::launch::async, [&] { return run_in(dir / "work", own_folder().parent_path() / "agc.exe"); });
    if (hold_ms >= 0) {
      // Let go once the run has met the file held, and has waited a while.
      EXPECT_TRUE(temporary_appears(dir / "data", "DB_ActSign.dat", std::chrono::seconds(60)));
      Sleep(static_cast<DWORD>(hold_ms));
      server.reset();
    }
    const Ran ran = running.get();
    server.reset();
    ASSERT_TRUE(ran.ended);
    if (hold_ms >= 0) {
      EXPECT_EQ(ran.status, 0u) << ran.output;
      EXPECT_EQ(ran.output, "");
      EXPECT_TRUE(read_file(target) == sample_outputs().at("DB_ActSign.dat"));
    } else {
      EXPECT_EQ(ran.status, 1u);
      EXPECT_EQ(ran.output.rfind("rename ..\\data\\DB_ActSign.dat: ", 0), 0u) << ran.output;
      EXPECT_EQ(std::count(ran.output.begin(), ran.output.end(), '\n'), 1) << ran.output;
      EXPECT_EQ(read_file(target), "earlier");
    }
    EXPECT_EQ(temporaries_in(dir / "data"), 0u);
    EXPECT_EQ(files_in(dir / "data").size(), sample_outputs().size());
  }
}

// A record file marked read-only (version control's "not checked out") is
// refused with a line that says so, and stays as it was, read-only: the
// attribute is the user's, never cleared behind their back.
TEST(Windows, ReadOnlyTargetIsRefusedAndLeftReadOnly) {
  TempDir dir;
  const fs::path target = dir / "DB_Name.dat";
  write_file(target, "earlier");
  ASSERT_TRUE(SetFileAttributesW(target.wstring().c_str(), FILE_ATTRIBUTE_READONLY));
  DiskWriter writer;
  std::string error;
  EXPECT_FALSE(writer.write_whole(utf8(target), "new bytes", &error));
  EXPECT_EQ(error, "rename " + utf8(target) + ": the file is read-only (not checked out?)");
  EXPECT_EQ(read_file(target), "earlier");
  EXPECT_TRUE(GetFileAttributesW(target.wstring().c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(temporaries_in(dir.path()), 0u);
  SetFileAttributesW(target.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A DB_Name workbook of two rows, Ids 7 and 8, with these names.
void write_names(const fs::path& path, const std::string& seven, const std::string& eight) {
  Package::with_sheet(sheet_row(1, {"Id", "Name"}) + sheet_row(2, {"编号", "名字"}) + sheet_row(3, {"7", seven}) +
                      sheet_row(4, {"8", eight}))
      .write(path);
}

// agc-merge over folders named in Chinese: ours is replaced by the merge.
// Ours open in a spreadsheet program (which shares reading only) is read,
// but not replaced: trouble, ours' bytes as they were, no temporary left.
TEST(Windows, MergeInPlaceOfAWorkbookNamedInChineseAndHeldOpen) {
  TempDir dir;
  const fs::path base = dir.path() / fs::path(u8"基础"), ours = dir.path() / fs::path(u8"配置表"),
                 theirs = dir.path() / fs::path(u8"他们的 表");
  for (const fs::path& side : {base, ours, theirs}) fs::create_directory(side);
  write_names(base / "DB_Name.xlsx", "鱼", "虾");
  write_names(ours / "DB_Name.xlsx", "鲸", "虾");
  write_names(theirs / "DB_Name.xlsx", "鱼", "虾米");
  const fs::path program = own_folder().parent_path() / "agc-merge.exe";
  const std::wstring args = L"\"" + (base / "DB_Name.xlsx").wstring() + L"\" \"" + (ours / "DB_Name.xlsx").wstring() +
                            L"\" \"" + (theirs / "DB_Name.xlsx").wstring() + L"\"";
  Ran ran = run_in(dir.path(), program, args);
  ASSERT_TRUE(ran.ended);
  EXPECT_EQ(ran.status, 0u) << ran.output;
  EXPECT_EQ(ran.output, "DB_Name: merged cleanly, 2 changes merged (1 from theirs, 1 from ours)\n");
  EXPECT_EQ(temporaries_in(ours), 0u);
  Converted c = convert(ours / "DB_Name.xlsx", dir / "DB_Name.dat");
  EXPECT_EQ(c.ending, Ending::kConverted) << ::testing::PrintToString(c.lines);
  const std::string json = read_file(dir / "DB_Name.json");
  EXPECT_NE(json.find("\"Name\": \"鲸\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"Name\": \"虾米\""), std::string::npos) << json;

  write_names(ours / "DB_Name.xlsx", "鲸", "虾");
  const std::string before = read_file(ours / "DB_Name.xlsx");
  {
    HeldOpen excel(ours / "DB_Name.xlsx", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ);
    ASSERT_TRUE(excel.ok());
    ran = run_in(dir.path(), program, args);
  }
  ASSERT_TRUE(ran.ended);
  EXPECT_EQ(ran.status, 2u) << ran.output;
  const std::string says = "agc-merge: DB_Name: rename " + utf8(ours / "DB_Name.xlsx") + ": ";
  EXPECT_EQ(ran.output.rfind(says, 0), 0u) << ran.output;
  EXPECT_EQ(read_file(ours / "DB_Name.xlsx"), before);
  EXPECT_EQ(temporaries_in(ours), 0u);
}

// Redirected to a pipe, agc's console lines are the same bytes as on Linux:
// UTF-8, each ended by "\n" alone. Run where no ../data exists, it prints two
// lines a table.
TEST(Windows, RedirectedConsoleLinesEndInLineFeedsAlone) {
  TempDir dir;
  fs::create_directory(dir / "work");
  const Ran ran = run_in(dir / "work", own_folder().parent_path() / "agc.exe");
  ASSERT_TRUE(ran.ended);
  EXPECT_EQ(ran.status, 1u);
  const std::string& out = ran.output;
  EXPECT_EQ(out.find('\r'), std::string::npos);
  std::size_t lines = 0;
  for (char c : out) lines += c == '\n';
  EXPECT_EQ(lines, 2 * catalogue().size());
  EXPECT_EQ(out.rfind("open ..\\data\\DB_ActSign.dat: ", 0), 0u) << out.substr(0, 200);
}

}  // namespace
}  // namespace agc::testing
