// The platform layer on Windows (platform.h): paths are UTF-8 inside the
// program and UTF-16 at the API, in the form without the 260-character
// limit (system_path); errors are the system's own messages.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h:
#include <dbghelp.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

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

HANDLE stdout_handle() { return GetStdHandle(STD_OUTPUT_HANDLE); }

bool is_console(HANDLE h) {
  DWORD mode;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode);
}

// Writes `text` to standard output or standard error: to a console as
// UTF-16, which reads right whatever its code page (a Chinese-locale console
// would garble UTF-8 bytes); redirected, the bytes as they are.
void write_stream(bool to_stderr, std::string_view text) {
  static const bool out_console = is_console(GetStdHandle(STD_OUTPUT_HANDLE));
  static const bool err_console = is_console(GetStdHandle(STD_ERROR_HANDLE));
  // Standard error follows what standard output holds, wherever each goes.
  if (to_stderr || out_console) std::fflush(stdout);
  if (!(to_stderr ? err_console : out_console)) {
    std::fwrite(text.data(), 1, text.size(), to_stderr ? stderr : stdout);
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
// ReplaceIfExists was; the class and the flags as the Windows 10 SDK has
// them (MinGW-w64's headers number the class wrong, or not at all).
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
// Windows 10 1709): the renames go straight to MoveFileExW.
std::atomic<bool> no_posix_rename{false};

// One try at putting `from` in place of `to`: 0, or the error.
DWORD rename_once(const std::wstring& from, const std::wstring& to) {
  // A rename with POSIX semantics replaces a target that others hold open
  // sharing deletion (as a scanner does), where MoveFileExW fails.
  if (!no_posix_rename.load(std::memory_order_relaxed)) {
    HANDLE h = CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      const std::size_t size = offsetof(RenameInfoEx, name) + (to.size() + 1) * sizeof(wchar_t);
      std::string buffer(size, '\0');
      auto* info = reinterpret_cast<RenameInfoEx*>(buffer.data());
      info->flags = kRenameReplaceIfExists | kRenamePosixSemantics;
      info->root_directory = nullptr;
      info->name_bytes = static_cast<DWORD>(to.size() * sizeof(wchar_t));
      to.copy(info->name, to.size());
      const bool renamed = SetFileInformationByHandle(h, kFileRenameInfoEx, info, static_cast<DWORD>(size));
      const DWORD code = renamed ? 0 : GetLastError();
      CloseHandle(h);
      if (renamed) return 0;
      if (code == ERROR_INVALID_PARAMETER) no_posix_rename.store(true, std::memory_order_relaxed);
    }
  }
  // Where that is not had (an older Windows, a file system or share without
  // it, Wine): the move of every Windows.
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : GetLastError();
}

}  // namespace

void init_console() {
  // Text mode would write every "\n" as "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // A console takes the colours of terminals when asked to.
  HANDLE out = stdout_handle();
  DWORD mode;
  if (is_console(out) && GetConsoleMode(out, &mode)) SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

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

bool stdout_is_terminal() { return is_console(stdout_handle()); }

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

void close_file(int fd) { _close(fd); }

bool file_size(const std::string& path, std::uint64_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(system_path(path).c_str(), GetFileExInfoStandard, &data)) return false;
  *size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

WriteFile::~WriteFile() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

bool WriteFile::create_new(const std::string& path, bool* exists, std::string* reason) {
  const std::wstring wide = system_path(path);
  HANDLE h = INVALID_HANDLE_VALUE;
  // CREATE_NEW fails on any name that exists, a link or a device included.
  const DWORD code = retry_held(
      [&]() -> DWORD {
        h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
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
  return true;
}

bool WriteFile::write(const char* data, std::size_t size, std::string* reason) {
  while (size > 0) {
    const DWORD chunk = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(static_cast<HANDLE>(handle_), data, chunk, &written, nullptr)) {
      *reason = reason_of(GetLastError());
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

bool WriteFile::close(std::string* reason) {
  HANDLE h = static_cast<HANDLE>(handle_);
  handle_ = nullptr;
  if (CloseHandle(h)) return true;
  *reason = reason_of(GetLastError());
  return false;
}

bool replace_file(const std::string& from, const std::string& to, std::string* reason) {
  const std::wstring source = system_path(from), target = system_path(to);
  // The move would replace a read-only target under Wine and be refused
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
  const DWORD code = retry_held([&] { return rename_once(source, target); });
  if (code == 0) return true;
  *reason = reason_of(code);
  return false;
}

void remove_file(const std::string& path) {
  const std::wstring wide = system_path(path);
  (void)retry_held([&]() -> DWORD { return DeleteFileW(wide.c_str()) ? 0 : GetLastError(); });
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

bool process_runs(unsigned long pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return GetLastError() == ERROR_ACCESS_DENIED;  // one of another user
  DWORD code = 0;
  const bool runs = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return runs;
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
  void* frames[62];
  // Frame 0 is this function.
  const USHORT n = CaptureStackBackTrace(1, 62, frames, nullptr);
  // The symbol handler serves one thread at a time.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  HANDLE process = GetCurrentProcess();
  static const bool symbols = SymInitialize(process, nullptr, TRUE);
  std::string out;
  for (USHORT i = 0; i < n && out.size() < max_bytes; ++i) {
    const auto address = reinterpret_cast<DWORD64>(frames[i]);
    std::string frame;
    // The module and the offset in it, as addr2line wants them; the symbol
    // where the binary has one that the symbol handler reads.
    HMODULE module = nullptr;
    wchar_t module_path[MAX_PATH] = L"?";
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCWSTR>(frames[i]), &module))
      GetModuleFileNameW(module, module_path, MAX_PATH);
    frame = narrow(module_path);
    char buffer[sizeof(SYMBOL_INFO) + 256] = {};
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(buffer);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = 255;
    DWORD64 displacement = 0;
    char offset[64];
    if (symbols && SymFromAddr(process, address, &displacement, symbol)) {
      std::snprintf(offset, sizeof offset, "+0x%llx", static_cast<unsigned long long>(displacement));
      frame += "(" + std::string(symbol->Name) + offset + ")";
    } else if (module) {
      std::snprintf(offset, sizeof offset, "(+0x%llx)",
                    static_cast<unsigned long long>(address - reinterpret_cast<DWORD64>(module)));
      frame += offset;
    }
    // The loaded address is left out: it changes from run to run.
    out += "\n  #" + std::to_string(i) + " " + frame;
  }
  if (out.size() > max_bytes) out.resize(max_bytes);
  return out;
}

}  // namespace platform
