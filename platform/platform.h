// What the converter asks of the operating system, in one small layer:
// posix.cpp or windows.cpp, chosen when building. Paths are UTF-8 here
// (wide at the Windows API).
//
// Errors: a function that can fail returns false (or -1) and sets `*reason`
// to the system's own sentence ("No such file or directory"), for the caller
// to put after the operation and the path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#if defined(_MSC_VER) && !defined(__clang__) && (defined(_M_X64) || defined(_M_IX86))
#include <xmmintrin.h>
#endif

namespace platform {

#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// The output directory, relative to the working directory: the folder data
// in the parent of the working directory ("../data", "..\\data" on Windows).
inline constexpr char kOutputDir[] = {'.', '.', kSeparator, 'd', 'a', 't', 'a', '\0'};

// Where the file name in `path` begins: after its last separator ("/", and a
// backslash too on Windows), or 0.
inline std::size_t file_name_start(std::string_view path) {
  const std::size_t slash = path.find_last_of(kSeparator == '/' ? "/" : "/\\");
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// An ASCII letter in lower case; any other byte as it is.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `a` and `b` are the same but for the case of ASCII letters.
constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// Whether the file names `a` and `b` name the same file, as the system
// compares names: on Windows regardless of the case of ASCII letters (the
// names compared, the catalogue's and ".xlsx", are ASCII), elsewhere byte
// for byte.
inline bool same_file_name(std::string_view a, std::string_view b) {
#ifdef _WIN32
  return equal_ignoring_ascii_case(a, b);
#else
  return a == b;
#endif
}

// Whether the file name `name` ends in `suffix` (".xlsx"), compared as
// same_file_name() compares names.
inline bool file_name_ends_with(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() && same_file_name(name.substr(name.size() - suffix.size()), suffix);
}

// Asks the processor to bring the memory at `address` into its cache, for a
// read soon after; a hint only (nothing where the compiler has no way to say it).
inline void prefetch(const void* address) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(address);
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
  _mm_prefetch(static_cast<const char*>(address), _MM_HINT_T0);
#else
  (void)address;
#endif
}

// Whether byte `c` of UTF-8 text starts a character: it is no continuation
// byte (10xxxxxx).
inline bool utf8_starts_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// How many bytes of UTF-8 `text` to keep to cut it to at most `max_bytes`
// without splitting a character: the cut moves back over the continuation
// bytes of one cut in two.
inline std::size_t utf8_cut(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text.size();
  std::size_t n = max_bytes;
  while (n > 0 && !utf8_starts_character(text[n])) --n;
  return n;
}

// What a program prints when it crashes: a fault of the processor that no
// code handles (an access violation, a stack overflow), after which nothing
// of the process can be trusted. The texts must outlive the process.
struct CrashReport {
  std::string_view fault_line;  // begins the line with the exception's name, code and address
  std::string_view trace_line;  // begins the line with the faulting thread's stack trace
  std::size_t trace_bytes;      // the trace is cut to this many bytes, as stack_trace() cuts it
  bool to_stderr;               // the two lines go to standard error, else to standard output
  int status;                   // the process's exit status
};

// Called first thing in main(), once. Standard output and standard error
// take bytes as they are, "\n" ends a line on every system. On Windows a
// crash never waits for a click (no error dialog, no Windows Error
// Reporting window): it prints `crash`'s two lines, hands them to the
// system and ends the process with `crash.status` at once, whichever thread
// faulted, once even when several fault together; the console's mode is
// put back as it was, at exit and at a crash. Elsewhere a crash ends the
// process as the system ends it.
void start_program(const CrashReport& crash);

// Keeps the memory a table frees for the tables after it. A run allocates
// and frees the same buffers of some megabytes table after table (the
// reader's, the shared strings, the files' bytes); given back to the system
// each time, each table touches them afresh, and where a fresh page is dear
// (11 us on a virtual machine) those page faults were a quarter of a
// catalogue run's processor time. Up to a few megabytes a buffer, and a few
// more free at the top of each heap, stay with the process. Where the
// allocator offers no such setting, or it was not measured (Windows),
// nothing changes.
void keep_freed_memory();

// Gives the system back the memory that the allocator holds free, in every
// thread's heap: for a tool whose threads have finished a phase that left
// much behind (three workbooks converted at once), before the next phase
// allocates. Where the allocator offers no such call, nothing happens.
void release_free_memory();

// Sizes what each thread that the program starts takes of the address space:
// a stack of 256 KiB (five times the deepest a conversion was measured to
// use, a workbook of any shape, and a fault's report, included) instead of
// the 8 MiB that the system gives by default; and, under a limit on the
// address space, at most one heap of the allocator for each 256 MiB of the
// limit (glibc gives a thread a heap of its own, and reserves 64 MiB for
// each). Under a tight limit the threads of a run then fit where the work
// of one fits. Elsewhere (Windows, whose threads reserve the stack that the
// executable's header names, and whose processes have no such limit)
// nothing changes.
void size_threads();

// Writes UTF-8 text to standard output. On a Windows console it is handed
// over as UTF-16, so that it reads right whatever the console's code page;
// redirected, the bytes are written as they are, as everywhere.
void write_stdout(std::string_view text);

// Writes one console line: `text` (without its line break), then "\n".
void write_line(std::string_view text);

// Writes UTF-8 text to standard error, after what standard output holds, as
// write_stdout() writes to standard output.
void write_stderr(std::string_view text);

// Hands what standard output holds to the system.
void flush_stdout();

// The program's arguments in UTF-8 (Windows hands them over in the ANSI code
// page; the UTF-16 command line has them whole).
std::vector<std::string> arguments(int argc, char** argv);

// Whether standard output is a terminal that shows ANSI colours: on Windows
// a console whose colour mode (virtual terminal processing) is on.
bool stdout_shows_colours();

// Opens a regular file for reading, shared with other readers and writers
// (a spreadsheet program holding it open shares reads), without blocking on
// a fifo or a device. Returns a C library file descriptor, or -1 with
// `*error` set to "cannot open <path>: <reason>".
int open_for_reading(const std::string& path, std::string* error);

// Reads up to `size` bytes from the start of the file `fd`; returns the
// count, or -1 with `*reason` set.
long read_head(int fd, void* buffer, std::size_t size, std::string* reason);

// The size of the file at `path`; false when it cannot be told.
bool file_size(const std::string& path, std::uint64_t* size);

// Reads the next up to `size` bytes of the file `fd` (at most 1 GiB at a
// time; a pipe, such as standard input, too); returns the count, 0 at its
// end, or -1 with `*reason` set.
long read_next(int fd, void* buffer, std::size_t size, std::string* reason);

// Closes a descriptor that open_for_reading() gave and no one took over.
void close_file(int fd);

// A file written whole under a temporary name, then put in place of another.
// While it is open it is held against every other process's sweep
// (remove_if_abandoned): on POSIX by a lock on its open file (flock, which
// belongs to the open file, not to a process id, so that processes of other
// pid namespaces or, where the file system passes locks on, other machines
// see it), on Windows by a handle that shares nothing.
class WriteFile {
 public:
  WriteFile() = default;
  ~WriteFile();  // a file still open is removed
  WriteFile(const WriteFile&) = delete;
  WriteFile& operator=(const WriteFile&) = delete;

  // Creates the file at `path`, which must not exist yet: whatever stands
  // there (a file, a link, a fifo, a device) is never opened, and the
  // creation fails with `*exists` set. New files are ordinary data files
  // (0666 less the umask). `*exists` is also set when the new file was
  // taken away before it could be held (another process's sweep took it
  // for abandoned between its creation and the lock): a fresh name is
  // wanted either way. On Windows a name that another program holds for a
  // moment (a file of that name being deleted while a scanner reads it) is
  // tried again as replace() does.
  [[nodiscard]] bool create_new(const std::string& path, bool* exists, std::string* reason);
  // Appends `size` bytes. On failure `*reason` is set, `*written` says how
  // many went in first, and `*full` whether the file system (or the
  // user's quota) ran out of room, which may come free again: then the rest
  // may be written once more.
  [[nodiscard]] bool write(const char* data, std::size_t size, std::size_t* written, bool* full, std::string* reason);
  // Reports what a file system tells only when a file is closed (a network
  // file system's failed write), keeping the file open and held.
  [[nodiscard]] bool flush(std::string* reason);
  // Puts the file in place of `to`, which lies in the same folder, in one
  // step, and closes it: `to` is replaced whole or left as it was; on
  // failure the file stays open. The file is held until it stands at `to`.
  // On Windows a `to` marked read-only is refused, never cleared (version
  // control keeps files that are not checked out read-only), and a `to`
  // that another program holds open for a moment (a virus scanner, the
  // search indexer, a sync client) is tried again for up to kHeldFileWaitMs
  // before the move fails.
  [[nodiscard]] bool replace(const std::string& to, std::string* reason);
  // Removes the file, then closes it.
  void discard();

 private:
  std::string path_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// Lets go at once of the files that replace() replaced and the releasing
// thread still holds, so that their room comes free, and waits for those it
// is letting go of (POSIX; elsewhere nothing is held).
void let_go_of_replaced_files();

// Removes the file at `path` if no process holds it as WriteFile holds its
// files: a regular file (never a link, a folder, a fifo or a device, none of
// which is opened) that can be locked (POSIX) or opened sharing nothing
// (Windows), whose name still names it when it is removed. A file that
// cannot be told abandoned (held, of another user, on a file system without
// locks) stays. Never waits. Returns whether the file was removed.
bool remove_if_abandoned(const std::string& path);

// Fills `value` from the system's random number generator (getrandom,
// BCryptGenRandom); false when the system gives nothing.
bool random_number(std::uint64_t* value);

// How long a file operation on Windows waits, in all, for a file that
// another program holds open to come free (Go's build tool waits as long for
// the same errors). Elsewhere nothing waits.
inline constexpr unsigned kHeldFileWaitMs = 2000;

// The names of the entries of the folder `dir` (files, links, folders; not
// "." and ".."). False with `*reason` set when it cannot be listed.
bool list_folder(const std::string& dir, std::vector<std::string>* names, std::string* reason);

// The names of the regular files in the folder `dir` (links to them
// included; no folders, fifos or devices), in no order. False with
// `*reason` set when it cannot be listed.
bool list_files(const std::string& dir, std::vector<std::string>* names, std::string* reason);

// What stands at `path`, links followed: nothing (or nothing this process
// may look at), a regular file, a folder, or something else (a fifo, a
// device).
enum class EntryKind { kNothing, kFile, kFolder, kOther };
EntryKind entry_kind(const std::string& path);

// This process's id.
unsigned long process_id();

// Runs the program `argv[0]` with the arguments `argv[1...]`, each handed
// over as it is: no shell comes between, so that no byte of an argument (a
// space, a quote, a ";", a "$") is read as anything but part of it (what the
// program makes of an argument, one that begins with "-", say, is the
// caller's to settle). On Windows the command line is quoted so that the C
// runtime's parser takes it apart into `argv` again. A name without a folder is looked for in the folders of PATH (on
// Windows only there, never in the current folder, and with ".exe" added
// when it has no extension). The program reads nothing (standard input is
// the null device), writes its standard error where this process's goes, and
// its standard output is collected into `*output`, at most
// `max_output_bytes` of it: a program that writes more is ended at once.
// Returns true once the program has ended of itself, its exit status in
// `*exit_status`; false with `*reason` set when it could not be started
// (the system's sentence: "No such file or directory"), wrote too much, or
// was ended by a signal. Callable from several threads.
bool run_program(const std::vector<std::string>& argv, std::string* output, int* exit_status, std::string* reason,
                 std::size_t max_output_bytes);

// A file of scratch bytes for this process alone: no other program opens
// it, and it goes away with the object (or the process), whatever happens.
class ScratchFile {
 public:
  ScratchFile() = default;
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Creates the file in the system's folder for temporary files.
  [[nodiscard]] bool open(std::string* reason);
  bool is_open() const;
  // Appends at the end.
  [[nodiscard]] bool write(const char* data, std::size_t size, std::string* reason);
  // Reads the bytes written, from the first, in pieces of at most `size`:
  // the count, 0 at the end, -1 with `*reason` set. rewind() goes back to
  // the first byte.
  long read(char* buffer, std::size_t size, std::string* reason);
  [[nodiscard]] bool rewind(std::string* reason);

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// Text trace of the calling thread's stack, one frame a line, each line
// beginning with a line break, cut to `max_bytes` (at a character's
// boundary). Frame 0 is the caller. No frame shows where the process was
// loaded, which changes from run to run. A Windows frame is "module
// 0xaddress", with "(function+0xoffset)" after the module where the symbol
// handler reads one; the address is the one `addr2line -e module` takes: the
// module's preferred base (its PE header's) plus the offset.
std::string stack_trace(std::size_t max_bytes);

#ifdef _WIN32
// The path the system is handed for the UTF-8 `path`: made absolute against
// the working directory, with "/" turned into "\" and "." and ".." taken
// out, then given the prefix that lifts the 260-character limit: \\?\C:\...
// for a drive's path, \\?\UNC\server\share\... for a share's. A path in the
// system's own namespaces (\\?\... and \\.\..., a device name such as CON,
// which becomes \\.\CON) is handed over as it is.
std::wstring system_path(std::string_view path);
#endif

}  // namespace platform
