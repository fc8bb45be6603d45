// The platform layer on Windows (platform.h): paths are UTF-8 inside the
// program and UTF-16 at the API, in the form without the 260-character
// limit (system_path); errors are the system's own messages.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h:
#include <bcrypt.h>
#include <dbghelp.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform {
namespace {

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// The system's message for an error code, in UTF-8, without its line break.
std::string reason_of(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n ? std::wstring(buffer, n) : L"error " + std::to_wstring(code);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return narrow(text);
}

bool is_console(HANDLE h) {
  DWORD mode;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

// ---------------------------------------------------------------------------
// The console

// Standard output's console mode before start_program() asked for colours,
// put back at exit (and at a crash): the console outlives the program, and
// the programs run in it later expect it as it was.
struct ConsoleState {
  HANDLE out = nullptr;
  DWORD mode = 0;
  bool changed = false;  // the mode was changed, and is to be put back
  bool colours = false;  // ANSI colours show: the console's colour mode is on
};
ConsoleState console_state;

void restore_console() {
  if (console_state.changed) SetConsoleMode(console_state.out, console_state.mode);
}

// Ctrl+C and a closed window end the process without exit(): the mode is
// put back here, and the default handler then ends the process.
BOOL WINAPI restore_console_on_signal(DWORD) {
  restore_console();
  return FALSE;
}

// Set once a crash is being reported: what other threads would still print
// would come after the report, and is dropped.
std::atomic<bool> crash_reported{false};

// Writes `text` to standard output or standard error: to a console as
// UTF-16, which reads right whatever its code page (a Chinese-locale console
// would garble UTF-8 bytes); redirected, the bytes as they are.
void write_stream(bool to_stderr, std::string_view text) {
  if (crash_reported.load(std::memory_order_relaxed)) return;
  static const bool out_console = is_console(GetStdHandle(STD_OUTPUT_HANDLE));
  static const bool err_console = is_console(GetStdHandle(STD_ERROR_HANDLE));
  // Standard error follows what standard output holds, wherever each goes.
  if (to_stderr || out_console) std::fflush(stdout);
  if (!(to_stderr ? err_console : out_console)) {
    std::fwrite(text.data(), 1, text.size(), to_stderr ? stderr : stdout);
    // Standard error redirected is buffered here: flushed at once, so that
    // what standard output writes next comes after it.
    if (to_stderr) std::fflush(stderr);
    return;
  }
  const std::wstring wide = widen(text);
  DWORD written = 0;
  WriteConsoleW(GetStdHandle(to_stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), wide.data(),
                static_cast<DWORD>(wide.size()), &written, nullptr);
}

// ---------------------------------------------------------------------------
// Held files: a virus scanner, the search indexer or a sync client opens a
// file that was just written for a moment, and creating, replacing or
// removing it meanwhile fails with one of these.

bool held_for_a_moment(DWORD code) {
  return code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
}

// Runs `attempt` (0 on success, else the error) again while it fails with
// an error `held` takes for a file held for a moment, pausing a little
// longer each time (1 ms doubling up to 100 ms) for kHeldFileWaitMs in all.
// Returns the last attempt's result.
template <typename Attempt, typename Held>
DWORD retry_held(Attempt&& attempt, Held&& held) {
  const ULONGLONG start = GetTickCount64();
  DWORD pause = 1;
  for (;;) {
    const DWORD code = attempt();
    if (code == 0 || !held(code)) return code;
    const ULONGLONG waited = GetTickCount64() - start;
    if (waited >= kHeldFileWaitMs) return code;
    Sleep(static_cast<DWORD>(std::min<ULONGLONG>(pause, kHeldFileWaitMs - waited)));
    pause = std::min<DWORD>(pause * 2, 100);
  }
}

template <typename Attempt>
DWORD retry_held(Attempt&& attempt) {
  return retry_held(attempt, held_for_a_moment);
}

// FILE_RENAME_INFO as FileRenameInfoEx takes it, with its flags where
// ReplaceIfExists was (FileRenameInfo reads the first byte as
// ReplaceIfExists); the class and the flags as the Windows 10 SDK has them
// (MinGW-w64's headers number the class wrong, or not at all).
struct RenameInfoEx {
  DWORD flags;
  HANDLE root_directory;
  DWORD name_bytes;
  wchar_t name[1];
};
constexpr auto kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// Set once the system has said it knows no FileRenameInfoEx (before
// Windows 10 1709): the renames go straight to FileRenameInfo.
std::atomic<bool> no_posix_rename{false};

// One try at putting the file open as `h` (with DELETE access) in place of
// `to`: 0, or the error. Renamed through its own handle, the file is held
// until it stands at `to`.
DWORD rename_once(HANDLE h, const std::wstring& to) {
  const std::size_t size = offsetof(RenameInfoEx, name) + (to.size() + 1) * sizeof(wchar_t);
  std::vector<std::uint64_t> buffer((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t));
  auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
  info->root_directory = nullptr;
  info->name_bytes = static_cast<DWORD>(to.size() * sizeof(wchar_t));
  to.copy(info->name, to.size());
  // A rename with POSIX semantics replaces a target that others hold open
  // sharing deletion (as a scanner does), where the classic rename fails.
  if (!no_posix_rename.load(std::memory_order_relaxed)) {
    info->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
    if (SetFileInformationByHandle(h, kFileRenameInfoEx, info, static_cast<DWORD>(size))) return 0;
    const DWORD code = GetLastError();
    if (code != ERROR_INVALID_PARAMETER && code != ERROR_NOT_SUPPORTED && code != ERROR_INVALID_FUNCTION) return code;
    no_posix_rename.store(true, std::memory_order_relaxed);
  }
  // Where that is not had (an older Windows, a file system or share without
  // it, Wine): the rename of every Windows since Vista.
  info->flags = TRUE;  // ReplaceIfExists
  return SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(size)) ? 0 : GetLastError();
}

// Marks the file open as `h` (with DELETE access) to be removed when its
// last handle closes.
bool mark_for_deletion(HANDLE h) {
  struct {
    BOOLEAN delete_file;
  } disposition{TRUE};
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
}

// ---------------------------------------------------------------------------
// Stack traces, for stack_trace() and for the crash report. Written into
// fixed room, without the heap: a crash may have left the heap's lock held.

// Text in room of its own; what does not fit is left out.
class FixedText {
 public:
  static constexpr std::size_t kRoom = 8192;
  void add(std::string_view text) {
    const std::size_t n = std::min(text.size(), kRoom - size_);
    text.copy(bytes_ + size_, n);
    size_ += n;
  }
  void add_hex(std::uint64_t value) {
    char digits[16];
    std::size_t n = 0;
    do {
      digits[n++] = "0123456789abcdef"[value & 0xF];
      value >>= 4;
    } while (value != 0);
    add("0x");
    while (n > 0) add(std::string_view(&digits[--n], 1));
  }
  void add_number(unsigned value) {
    char digits[10];
    std::size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) add(std::string_view(&digits[--n], 1));
  }
  void add_wide(const wchar_t* text) {
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text, -1, bytes_ + size_, static_cast<int>(kRoom - size_), nullptr, nullptr);
    if (n > 0) size_ += static_cast<std::size_t>(n) - 1;  // the terminating zero is not kept
  }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {bytes_, size_}; }

 private:
  char bytes_[kRoom];
  std::size_t size_ = 0;
};

// The module a code address lies in: its path and its preferred base, read
// from the PE header of its file (the loaded image's header may carry the
// address it was moved to). Kept from frame to frame: most lie in one.
struct ModuleOf {
  HMODULE module = nullptr;
  DWORD64 preferred_base = 0;
  wchar_t path[1024] = L"?";

  void find(DWORD64 address) {
    HMODULE found = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(address), &found)) {
      module = nullptr;
      return;
    }
    if (found == module) return;
    module = found;
    preferred_base = reinterpret_cast<DWORD64>(found);
    if (GetModuleFileNameW(found, path, 1024) == 0) path[0] = L'?', path[1] = L'\0';
    read_preferred_base();
  }

 private:
  void read_preferred_base() {
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    alignas(8) unsigned char head[4096];
    DWORD n = 0;
    const bool read = ReadFile(h, head, sizeof head, &n, nullptr);
    CloseHandle(h);
    if (!read || n < sizeof(IMAGE_DOS_HEADER)) return;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(head);
    const auto at = static_cast<std::size_t>(dos->e_lfanew);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew < 0 || at + sizeof(IMAGE_NT_HEADERS64) > n) return;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(head + at);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return;
    if (nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
      preferred_base = nt->OptionalHeader.ImageBase;
    } else if (nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
      preferred_base = reinterpret_cast<const IMAGE_NT_HEADERS32*>(head + at)->OptionalHeader.ImageBase;
    }
  }
};

// The symbol handler (dbghelp) serves one thread at a time. It reads
// exports and, under Wine, DWARF 4; Windows' reads no DWARF at all.
std::timed_mutex symbol_mutex;
bool symbols_tried = false;
bool symbols_ready = false;

// Whether names can be had; the caller holds symbol_mutex.
bool symbols_loaded() {
  if (!symbols_tried) {
    symbols_tried = true;
    symbols_ready = SymInitialize(GetCurrentProcess(), nullptr, TRUE);
  }
  return symbols_ready;
}

// "module(function+0xoffset) 0xaddress" for a code address, or without the
// function where none is known.
void add_code_address(FixedText& out, DWORD64 address, ModuleOf& module, bool names) {
  module.find(address);
  if (!module.module) {
    out.add("? ");
    out.add_hex(address);
    return;
  }
  out.add_wide(module.path);
  alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + 256] = {};
  auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer);
  symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
  symbol->MaxNameLen = 255;
  DWORD64 displacement = 0;
  if (names && SymFromAddr(GetCurrentProcess(), address, &displacement, symbol)) {
    out.add("(");
    out.add(symbol->Name);
    out.add("+");
    out.add_hex(displacement);
    out.add(")");
  }
  out.add(" ");
  out.add_hex(address - reinterpret_cast<DWORD64>(module.module) + module.preferred_base);
}

// The frames at `addresses`, each as stack_trace() writes it (platform.h),
// until `max_bytes` are passed.
void add_frames(FixedText& out, const DWORD64* addresses, std::size_t count, std::size_t max_bytes, bool names) {
  ModuleOf module;
  for (std::size_t i = 0; i < count && out.size() < max_bytes; ++i) {
    out.add("\n  #");
    out.add_number(static_cast<unsigned>(i));
    out.add(" ");
    add_code_address(out, addresses[i], module, names);
  }
}

// ---------------------------------------------------------------------------
// Crashes. The unhandled-exception filter runs on the faulting thread, which
// may have no stack left (a stack overflow) or hold locks: it only wakes a
// thread started for the report at start-up, and ends the process itself
// if that thread does not within kReportWaitMs (stuck on a lock the
// faulting thread held).

constexpr DWORD kReportWaitMs = 30000;
// Frames walked on the faulting thread; CaptureStackBackTrace takes as many.
constexpr std::size_t kMaxFrames = 62;

struct Crash {
  CrashReport report{};
  HANDLE wake = nullptr;      // set by the filter
  HANDLE reporter = nullptr;  // the thread that reports
  LPTOP_LEVEL_EXCEPTION_FILTER before = nullptr;
  std::atomic<bool> taken{false};  // one fault is reported, whatever else faults
  EXCEPTION_POINTERS* fault = nullptr;
  ULONG_PTR stack_low = 0, stack_high = 0;  // the faulting thread's stack
};
Crash crash;

// What a fault is called, with what it did.
void add_description(FixedText& out, const EXCEPTION_RECORD& record) {
  struct Named {
    DWORD code;
    std::string_view name;
  };
  static constexpr Named kNames[] = {
      {EXCEPTION_ACCESS_VIOLATION, "access violation"},
      {EXCEPTION_STACK_OVERFLOW, "stack overflow"},
      {EXCEPTION_IN_PAGE_ERROR, "in-page error (a file mapped into memory could not be read)"},
      {EXCEPTION_ILLEGAL_INSTRUCTION, "illegal instruction"},
      {EXCEPTION_INT_DIVIDE_BY_ZERO, "integer division by zero"},
  };
  const DWORD code = record.ExceptionCode;
  std::string_view name = "unhandled exception";
  for (const Named& n : kNames)
    if (n.code == code) name = n.name;
  out.add(name);
  if (code == EXCEPTION_ACCESS_VIOLATION && record.NumberParameters >= 2) {
    const ULONG_PTR how = record.ExceptionInformation[0];
    out.add(how == 0 ? " reading " : how == 8 ? " executing " : " writing ");
    out.add_hex(record.ExceptionInformation[1]);
  }
  out.add(" (exception ");
  out.add_hex(code);
  out.add(") at ");
}

// Writes the report's bytes straight to the handle: standard output's
// buffer may be locked by a thread that will never run again.
void write_report(std::string_view text) {
  HANDLE h = GetStdHandle(crash.report.to_stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (is_console(h)) {
    static wchar_t wide[FixedText::kRoom];
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide, FixedText::kRoom);
    DWORD written = 0;
    WriteConsoleW(h, wide, static_cast<DWORD>(n), &written, nullptr);
    return;
  }
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

// Walks the faulting thread's stack from the context the fault left, by the
// unwind data every x64 function but a leaf carries.
std::size_t walk_stack(const EXCEPTION_POINTERS& fault, DWORD64* addresses) {
  std::size_t n = 0;
#if defined(_M_X64) || defined(__x86_64__)
  CONTEXT context = *fault.ContextRecord;
  while (n < kMaxFrames && context.Rip != 0) {
    addresses[n++] = context.Rip;
    // The stack is read only where the thread's stack is, and only upward:
    // a stack pointer gone astray ends the walk.
    const DWORD64 rsp = context.Rsp;
    if (rsp < crash.stack_low || rsp + sizeof(DWORD64) > crash.stack_high) break;
    DWORD64 image_base = 0;
    if (PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &image_base, nullptr)) {
      void* handler_data = nullptr;
      DWORD64 establisher = 0;
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context.Rip, function, &context, &handler_data, &establisher,
                       nullptr);
    } else {
      // A leaf function (or a jump to nowhere): the return address is on
      // top of the stack.
      context.Rip = *reinterpret_cast<const DWORD64*>(rsp);
      context.Rsp = rsp + sizeof(DWORD64);
    }
    if (context.Rsp <= rsp) break;
  }
#else
  addresses[n++] = reinterpret_cast<DWORD64>(fault.ExceptionRecord->ExceptionAddress);  // the fault's frame alone
#endif
  return n;
}

// The report: the fault's line, the trace's line, handed to the system in
// that order after everything printed before; then the process ends.
[[noreturn]] void report_crash() {
  const EXCEPTION_RECORD& record = *crash.fault->ExceptionRecord;
  crash_reported.store(true);
  std::fflush(stdout);
  std::fflush(stderr);
  static FixedText line;  // the thread's stack stays free for the symbol handler
  line.add(crash.report.fault_line);
  add_description(line, record);
  ModuleOf module;
  add_code_address(line, reinterpret_cast<DWORD64>(record.ExceptionAddress), module, false);
  line.add("\n");
  write_report(line.view());

  static DWORD64 addresses[kMaxFrames];
  const std::size_t count = walk_stack(*crash.fault, addresses);
  // Names where the symbol handler can be had soon: another thread may be
  // in it, or hold it for good.
  std::unique_lock symbols(symbol_mutex, std::chrono::seconds(1));
  static FixedText trace;
  add_frames(trace, addresses, count, crash.report.trace_bytes, symbols.owns_lock() && symbols_loaded());
  static FixedText out;
  out.add(crash.report.trace_line);
  out.add(trace.view().substr(0, utf8_cut(trace.view(), crash.report.trace_bytes)));
  out.add("\n");
  write_report(out.view());
  restore_console();
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(crash.report.status));
  std::abort();  // not reached: the process has ended
}

DWORD WINAPI crash_reporter(void*) {
  WaitForSingleObject(crash.wake, INFINITE);
  report_crash();
}

LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* fault) {
  // libgcc throws C++ exceptions as exceptions of this code: one that
  // nothing catches is the C runtime's to hand to std::terminate().
  constexpr DWORD kGccMagic = 0x20474343;  // 'GCC' with the customer bit
  if ((fault->ExceptionRecord->ExceptionCode & 0x20FFFFFF) == kGccMagic)
    return crash.before ? crash.before(fault) : EXCEPTION_CONTINUE_SEARCH;
  // A second fault (another thread's, or the reporter's own) waits for the
  // first one's report to end the process.
  if (crash.taken.exchange(true)) {
    Sleep(INFINITE);
  }
  crash.fault = fault;
  GetCurrentThreadStackLimits(&crash.stack_low, &crash.stack_high);
  if (!crash.reporter) report_crash();  // no thread could be had: on this one, as it goes
  SetEvent(crash.wake);
  WaitForSingleObject(crash.reporter, kReportWaitMs);
  restore_console();
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(crash.report.status));
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void start_program(const CrashReport& report) {
  // Never a window that waits for a click: not for a crash (Windows Error
  // Reporting's "has stopped working"), nor for a drive without a disk.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  crash.report = report;
  crash.wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (crash.wake)
    crash.reporter =
        CreateThread(nullptr, 1 << 20, crash_reporter, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  crash.before = SetUnhandledExceptionFilter(on_unhandled_exception);

  // Text mode would write every "\n" as "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // A console takes the colours of terminals once its colour mode is on
  // (Windows 10 1511 and later); where it cannot be turned on, no colours.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (is_console(out) && GetConsoleMode(out, &mode)) {
    console_state.out = out;
    console_state.mode = mode;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) {
      console_state.colours = true;
    } else if (SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
      console_state.colours = console_state.changed = true;
      std::atexit(restore_console);
      SetConsoleCtrlHandler(restore_console_on_signal, TRUE);
    }
  }
}

void keep_freed_memory() {}

void release_free_memory() {}

void size_threads() {}

void write_stdout(std::string_view text) { write_stream(false, text); }

void write_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  write_stream(false, line);
}

void write_stderr(std::string_view text) { write_stream(true, text); }

void flush_stdout() { std::fflush(stdout); }

std::vector<std::string> arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(narrow(wide[i]));
  LocalFree(wide);
  return out;
}

bool stdout_shows_colours() { return is_console(GetStdHandle(STD_OUTPUT_HANDLE)) && console_state.colours; }

std::wstring system_path(std::string_view path) {
  std::wstring wide = widen(path);
  // The system's own namespaces are taken as they are: it does not touch
  // such a path, and neither do we.
  if (wide.starts_with(LR"(\\?\)") || wide.starts_with(LR"(\\.\)")) return wide;
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;  // the system says what is wrong with it when it is used
  std::wstring full(size, L'\0');
  const DWORD n = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (n == 0 || n >= size) return wide;
  full.resize(n);
  if (full.starts_with(LR"(\\.\)")) return full;  // a device: CON, NUL, COM1
  if (full.starts_with(LR"(\\)")) return LR"(\\?\UNC\)" + full.substr(2);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return LR"(\\?\)" + full;
  return full;
}

int open_for_reading(const std::string& path, std::string* error) {
  const std::wstring wide = system_path(path);
  auto fail = [&](const std::string& why) {
    *error = "cannot open " + path + ": " + why;
    return -1;
  };
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return fail("not a regular file");
  // Every sharing allowed: a workbook that a spreadsheet program holds open
  // still reads. One locked against readers fails at once, never waits.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(reason_of(GetLastError()));
  // Device names (CON, NUL, COM1) open a device, not a file.
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    return fail("not a regular file");
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return fail("cannot use the file handle");
  }
  return fd;
}

long read_head(int fd, void* buffer, std::size_t size, std::string* reason) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  OVERLAPPED at = {};  // offset 0
  DWORD n = 0;
  if (!ReadFile(h, buffer, static_cast<DWORD>(size), &n, &at) && GetLastError() != ERROR_HANDLE_EOF) {
    *reason = reason_of(GetLastError());
    return -1;
  }
  _lseeki64(fd, 0, SEEK_SET);
  return static_cast<long>(n);
}

long read_next(int fd, void* buffer, std::size_t size, std::string* reason) {
  DWORD n = 0;
  const DWORD chunk = size < (std::size_t{1} << 30) ? static_cast<DWORD>(size) : DWORD{1} << 30;
  if (!ReadFile(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), buffer, chunk, &n, nullptr)) {
    const DWORD error = GetLastError();
    // A pipe whose writer has closed it (standard input from `git show |`)
    // ends this way, not with a read of 0 bytes.
    if (error == ERROR_BROKEN_PIPE) return 0;
    *reason = reason_of(error);
    return -1;
  }
  return static_cast<long>(n);
}

void close_file(int fd) { _close(fd); }

bool file_size(const std::string& path, std::uint64_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(system_path(path).c_str(), GetFileExInfoStandard, &data)) return false;
  *size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

WriteFile::~WriteFile() {
  if (handle_) discard();
}

bool WriteFile::create_new(const std::string& path, bool* exists, std::string* reason) {
  const std::wstring wide = system_path(path);
  HANDLE h = INVALID_HANDLE_VALUE;
  // CREATE_NEW fails on any name that exists, a link or a device included.
  // Sharing nothing, the handle keeps every other process from opening the
  // file, and so from deleting it, until it is closed: it holds the file
  // from its creation on. DELETE: it is renamed or removed through it.
  const DWORD code = retry_held(
      [&]() -> DWORD {
        h = CreateFileW(wide.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        return h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
      },
      [&](DWORD failed) {
        // Denied where nothing stands is the folder's permissions, which no
        // waiting changes; a name being deleted still stands.
        if (!held_for_a_moment(failed)) return false;
        if (GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        const DWORD why = GetLastError();
        return why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND;
      });
  if (code != 0) {
    *exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
    *reason = reason_of(code);
    return false;
  }
  handle_ = h;
  path_ = path;
  return true;
}

bool WriteFile::write(const char* data, std::size_t size, std::size_t* written, bool* full, std::string* reason) {
  *written = 0;
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD n = 0;
    if (!::WriteFile(static_cast<HANDLE>(handle_), data, chunk, &n, nullptr)) {
      const DWORD code = GetLastError();
      *written += n;
      *full = code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL;
      *reason = reason_of(code);
      return false;
    }
    data += n;
    size -= n;
    *written += n;
  }
  return true;
}

// Windows reports a write's failure when it is made, never at closing.
bool WriteFile::flush(std::string*) { return true; }

bool WriteFile::replace(const std::string& to, std::string* reason) {
  const std::wstring target = system_path(to);
  // The rename would replace a read-only target under Wine and be refused
  // with "Access is denied." on Windows; the attribute is the user's (a
  // file not checked out), never ours to clear.
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
      !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    *reason = "the file is read-only (not checked out?)";
    return false;
  }
  // A target that another program holds open without sharing deletion (a
  // server reading it, an editor) is waited for, then left whole.
  const DWORD code = retry_held([&] { return rename_once(static_cast<HANDLE>(handle_), target); });
  if (code != 0) {
    *reason = reason_of(code);
    return false;
  }
  CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  return true;
}

void WriteFile::discard() {
  HANDLE h = static_cast<HANDLE>(handle_);
  handle_ = nullptr;
  const bool marked = mark_for_deletion(h);
  CloseHandle(h);
  if (!marked) {
    const std::wstring wide = system_path(path_);
    (void)retry_held([&]() -> DWORD { return DeleteFileW(wide.c_str()) ? 0 : GetLastError(); });
  }
}

void let_go_of_replaced_files() {}

bool remove_if_abandoned(const std::string& path) {
  // Opened sharing nothing, which fails while any other handle is open (a
  // writer's, a scanner's); then no other can open it until it is gone.
  // The link itself is opened, never what it points to; a folder does not
  // open without FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE h = CreateFileW(system_path(path).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool removed = GetFileInformationByHandle(h, &info) &&
                       !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                       mark_for_deletion(h);
  CloseHandle(h);
  return removed;
}

bool random_number(std::uint64_t* value) {
  return BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(value), sizeof *value, BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}

namespace {

// Lists the folder `dir`, handing `take` each entry's name and attributes.
template <typename Take>
bool each_entry(const std::string& dir, std::string* reason, Take&& take) {
  WIN32_FIND_DATAW found;
  // No separator twice: a prefixed path is taken letter for letter.
  std::wstring pattern = system_path(dir);
  while (!pattern.empty() && pattern.back() == L'\\') pattern.pop_back();
  pattern += L"\\*";
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return true;  // an empty drive root
    *reason = reason_of(code);
    return false;
  }
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") take(narrow(name), found.dwFileAttributes);
  } while (FindNextFileW(h, &found));
  FindClose(h);
  return true;
}

}  // namespace

bool list_folder(const std::string& dir, std::vector<std::string>* names, std::string* reason) {
  return each_entry(dir, reason, [&](std::string name, DWORD) { names->push_back(std::move(name)); });
}

bool list_files(const std::string& dir, std::vector<std::string>* names, std::string* reason) {
  return each_entry(dir, reason, [&](std::string name, DWORD attributes) {
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) names->push_back(std::move(name));
  });
}

EntryKind entry_kind(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(system_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::kNothing;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::kFolder : EntryKind::kFile;
}

unsigned long process_id() { return GetCurrentProcessId(); }

namespace {

// The command line from which the C runtime's parser (and
// CommandLineToArgvW) takes `argv` apart again. The program's name is only
// put in quotes: that parser reads argv[0] up to the next quote, with no
// backslash escapes (and no file name holds a quote). Every other argument
// is written as it is when it has no space, tab, line break or quote, and
// is not empty; else in quotes, where a quote is preceded by a backslash and
// the backslashes just before a quote, or before the closing one, are
// doubled.
std::wstring command_line(const std::vector<std::string>& argv) {
  std::wstring line = L"\"" + widen(argv[0]) + L"\"";
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::wstring arg = widen(argv[i]);
    line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += arg;
      continue;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
  }
  return line;
}

// The file that runs as the program `name`: a name with a folder (or a
// drive) as it is; else the first match in the folders of PATH, never the
// current folder or the program's own (which CreateProcess would search
// first: a work tree holding a git.exe of its own would run it). ".exe" is
// added to a name without an extension. 0, or the error.
DWORD find_program(const std::string& name, std::wstring* program) {
  std::wstring file = widen(name);
  const std::size_t start = file.find_last_of(L"\\/:");
  const std::size_t base = start == std::wstring::npos ? 0 : start + 1;
  if (file.find(L'.', base) == std::wstring::npos) file += L".exe";
  if (start != std::wstring::npos) {
    *program = file;
    return 0;
  }
  const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(size, L'\0');
  if (size == 0 || GetEnvironmentVariableW(L"PATH", path.data(), size) >= size) return ERROR_FILE_NOT_FOUND;
  path.resize(wcslen(path.c_str()));
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = path.find(L';', at);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(at, end - at);
    at = end + 1;
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (dir.empty()) continue;
    if (dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
    const DWORD attributes = GetFileAttributesW((dir + file).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      *program = dir + file;
      return 0;
    }
  }
  return ERROR_FILE_NOT_FOUND;
}

// What run_program() holds while its program runs; closed (and the process
// ended, if no one waited for it) however it returns.
struct Child {
  HANDLE output = nullptr;  // the read end of its standard output
  HANDLE process = nullptr;
  bool waited = false;
  ~Child() {
    if (output) CloseHandle(output);
    if (process) {
      if (!waited) {
        TerminateProcess(process, 1);
        WaitForSingleObject(process, INFINITE);
      }
      CloseHandle(process);
    }
  }
};

// Starts the program: standard input from NUL, standard output into a pipe,
// standard error this process's. Only those three handles go to it (a handle
// list), so that a pipe of another program started at the same time never
// stays open in this one. 0, or the error.
DWORD spawn(const std::vector<std::string>& argv, Child* child) {
  std::wstring program;
  if (const DWORD code = find_program(argv[0], &program); code != 0) return code;
  std::wstring line = command_line(argv);
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE write_end = nullptr;
  if (!CreatePipe(&child->output, &write_end, &inherited, 0)) return GetLastError();
  SetHandleInformation(child->output, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE error_out = nullptr;
  const HANDLE own_error = GetStdHandle(STD_ERROR_HANDLE);
  if (own_error && own_error != INVALID_HANDLE_VALUE &&
      !DuplicateHandle(GetCurrentProcess(), own_error, GetCurrentProcess(), &error_out, 0, TRUE, DUPLICATE_SAME_ACCESS))
    error_out = nullptr;
  DWORD code = null_in == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  std::vector<HANDLE> handles = {write_end};
  if (code == 0) handles.push_back(null_in);
  if (error_out) handles.push_back(error_out);
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<std::uint64_t> list_room((list_size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t) + 1);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_room.data());
  bool list_made = false;
  if (code == 0) {
    list_made = InitializeProcThreadAttributeList(list, 1, 0, &list_size);
    if (!list_made || !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                                 handles.size() * sizeof(HANDLE), nullptr, nullptr))
      code = GetLastError();
  }
  if (code == 0) {
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = null_in;
    startup.StartupInfo.hStdOutput = write_end;
    startup.StartupInfo.hStdError = error_out;
    startup.lpAttributeList = list;
    PROCESS_INFORMATION process{};
    if (CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, EXTENDED_STARTUPINFO_PRESENT, nullptr,
                       nullptr, &startup.StartupInfo, &process)) {
      CloseHandle(process.hThread);
      child->process = process.hProcess;
    } else {
      code = GetLastError();
    }
  }
  if (list_made) DeleteProcThreadAttributeList(list);
  CloseHandle(write_end);
  if (null_in != INVALID_HANDLE_VALUE) CloseHandle(null_in);
  if (error_out) CloseHandle(error_out);
  return code;
}

}  // namespace

bool run_program(const std::vector<std::string>& argv, std::string* output, int* exit_status, std::string* reason,
                 std::size_t max_output_bytes) {
  output->clear();
  if (argv.empty() || argv[0].empty()) {
    *reason = reason_of(ERROR_FILE_NOT_FOUND);
    return false;
  }
  Child child;
  if (const DWORD code = spawn(argv, &child); code != 0) {
    *reason = reason_of(code);
    return false;
  }
  std::vector<char> buffer(64 << 10);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(child.output, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_BROKEN_PIPE) break;  // every writer has closed it
      *reason = reason_of(code);
      return false;  // the program is ended
    }
    if (n == 0) continue;
    if (n > max_output_bytes - output->size()) {
      *reason = "its output passed " + std::to_string(max_output_bytes) + " bytes";
      return false;
    }
    output->append(buffer.data(), n);
  }
  WaitForSingleObject(child.process, INFINITE);
  child.waited = true;
  DWORD status = 0;
  if (!GetExitCodeProcess(child.process, &status)) {
    *reason = reason_of(GetLastError());
    return false;
  }
  *exit_status = static_cast<int>(status);
  return true;
}

ScratchFile::~ScratchFile() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

bool ScratchFile::open(std::string* reason) {
  wchar_t dir[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, dir);
  if (n == 0 || n > MAX_PATH) {
    *reason = reason_of(GetLastError());
    return false;
  }
  // A fresh name each try; the system removes the file when its last handle
  // closes, the process's end included.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::wstring path = std::wstring(dir) + L"agc-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(attempt) + L".tmp";
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = h;
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  *reason = reason_of(GetLastError());
  return false;
}

bool ScratchFile::is_open() const { return handle_ != nullptr; }

bool ScratchFile::write(const char* data, std::size_t size, std::string* reason) {
  HANDLE h = static_cast<HANDLE>(handle_);
  LARGE_INTEGER end = {};
  if (!SetFilePointerEx(h, end, nullptr, FILE_END)) {
    *reason = reason_of(GetLastError());
    return false;
  }
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(h, data, chunk, &written, nullptr)) {
      *reason = reason_of(GetLastError());
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

long ScratchFile::read(char* buffer, std::size_t size, std::string* reason) {
  DWORD n = 0;
  const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
  if (!ReadFile(static_cast<HANDLE>(handle_), buffer, chunk, &n, nullptr)) {
    *reason = reason_of(GetLastError());
    return -1;
  }
  return static_cast<long>(n);
}

bool ScratchFile::rewind(std::string* reason) {
  LARGE_INTEGER start = {};
  if (SetFilePointerEx(static_cast<HANDLE>(handle_), start, nullptr, FILE_BEGIN)) return true;
  *reason = reason_of(GetLastError());
  return false;
}

std::string stack_trace(std::size_t max_bytes) {
  void* frames[kMaxFrames];
  // Frame 0 is this function.
  const USHORT n = CaptureStackBackTrace(1, kMaxFrames, frames, nullptr);
  DWORD64 addresses[kMaxFrames];
  for (USHORT i = 0; i < n; ++i) addresses[i] = reinterpret_cast<DWORD64>(frames[i]);
  std::lock_guard lock(symbol_mutex);
  FixedText trace;
  add_frames(trace, addresses, n, max_bytes, symbols_loaded());
  return std::string(trace.view().substr(0, utf8_cut(trace.view(), max_bytes)));
}

}  // namespace platform
