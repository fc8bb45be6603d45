// The platform layer on POSIX systems (platform.h).
#include <cxxabi.h>
#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/platform.h"

extern char** environ;

namespace platform {
namespace {

std::string reason_of(int err) { return std::strerror(err); }

// Writes every byte, however many calls the system takes for them; counts
// in *written what reached the file. On failure returns the system's error.
int write_all(int fd, const char* data, std::size_t size, std::size_t* written) {
  *written = 0;
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    data += n;
    size -= static_cast<std::size_t>(n);
    *written += static_cast<std::size_t>(n);
  }
  return 0;
}

// backtrace_symbols gives "binary(mangled+0x1f) [0xaddr]", or
// "binary(+0x1f) [0xaddr]" with the offset in the binary where no symbol is
// known. The mangled name is made readable where it can be, and the absolute
// address, which changes from run to run, is left out.
std::string readable_frame(const char* raw) {
  std::string frame(raw);
  if (const std::size_t address = frame.rfind(" [0x"); address != std::string::npos && frame.back() == ']')
    frame.resize(address);
  std::size_t open = frame.find('(');
  std::size_t plus = frame.find('+', open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return frame;
  std::string mangled = frame.substr(open + 1, plus - open - 1);
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status),
                                                        &std::free);
  if (status != 0 || !demangled) return frame;
  return frame.substr(0, open + 1) + demangled.get() + frame.substr(plus);
}

}  // namespace

void start_program(const CrashReport&) {
  // glibc loads its unwinder (libgcc_s) on the first backtrace(), and ends
  // the process when it cannot: a fault's trace, first taken when memory
  // has run out, would take the whole run down. Loaded now, it is there.
  void* frame;
  ::backtrace(&frame, 1);
}

void keep_freed_memory() {
#ifdef __GLIBC__
  // glibc maps each block above its threshold (128 KiB at first) on its own
  // and unmaps it when freed, and gives back what is free at the top of a
  // heap past its trim threshold (128 KiB at first). Setting both fixes
  // them: blocks up to 4 MiB come from the heaps and are used again, and up
  // to 16 MiB of each heap's free top stays.
  mallopt(M_MMAP_THRESHOLD, 4 << 20);
  mallopt(M_TRIM_THRESHOLD, 16 << 20);
#endif
}

void release_free_memory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void size_threads() {
#ifdef __GLIBC__
  pthread_attr_t attr;
  if (::pthread_getattr_default_np(&attr) == 0) {
    if (::pthread_attr_setstacksize(&attr, std::size_t{256} << 10) == 0) ::pthread_setattr_default_np(&attr);
    ::pthread_attr_destroy(&attr);
  }
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    mallopt(M_ARENA_MAX, static_cast<int>(std::max<rlim_t>(1, std::min<rlim_t>(limit.rlim_cur >> 28, 64))));
#endif
}

void write_stdout(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void write_line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

void write_stderr(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void flush_stdout() { std::fflush(stdout); }

std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

bool stdout_shows_colours() { return ::isatty(STDOUT_FILENO) == 1; }

int open_for_reading(const std::string& path, std::string* error) {
  // O_NONBLOCK keeps a fifo from blocking the open; only a regular file goes on.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot open " + path + ": " + reason_of(errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = "cannot open " + path + ": not a regular file";
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

long read_head(int fd, void* buffer, std::size_t size, std::string* reason) {
  const ssize_t n = ::pread(fd, buffer, size, 0);
  if (n < 0) *reason = reason_of(errno);
  return static_cast<long>(n);
}

long read_next(int fd, void* buffer, std::size_t size, std::string* reason) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size < (std::size_t{1} << 30) ? size : std::size_t{1} << 30);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) *reason = reason_of(errno);
    return static_cast<long>(n);
  }
}

void close_file(int fd) { ::close(fd); }

bool file_size(const std::string& path, std::uint64_t* size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  *size = static_cast<std::uint64_t>(st.st_size);
  return true;
}

namespace {

// Lets go of the files that WriteFile::replace() replaced, on a thread of its
// own. Whoever drops the last reference to a replaced file frees its blocks;
// on a file system mounted with online discard that waits for the device, a
// few milliseconds a file, which in the middle of each table came to a fifth
// of a catalogue run. Held across the rename (O_PATH: nothing of it is
// opened for reading), the replaced file is freed here, beside the
// conversion. Its room is freed late, then: a writer that runs out of room
// lets go of every file held at once (let_go_all) before it gives up.
// Whatever is still held at exit is let go before the process ends.
class Releaser {
 public:
  static Releaser& instance() {
    static Releaser releaser;
    return releaser;
  }
  ~Releaser() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_one();
    if (started_) ::pthread_join(thread_, nullptr);
  }

  void release(int fd) {
    try {
      std::unique_lock lock(mutex_);
      if (!tried_) {
        tried_ = true;
        held_.reserve(kMostHeld);
        started_ = start();
      }
      // A few at most wait, so that a tight limit on open files never
      // fails the tables that follow.
      if (started_ && held_.size() + closing_ < kMostHeld) {
        held_.push_back(fd);
        lock.unlock();
        wake_.notify_one();
        return;
      }
    } catch (...) {
      // No memory for the list: as without the thread.
    }
    // No thread, or enough waiting: let go here, as the rename would have.
    ::close(fd);
  }

  // Lets go of every file held, here and now, and waits for those the
  // thread is letting go of.
  void let_go_all() {
    std::unique_lock lock(mutex_);
    for (int fd : held_) ::close(fd);
    held_.clear();
    closed_.wait(lock, [this] { return closing_ == 0; });
  }

 private:
  // The thread needs next to no stack: it is given 64 KiB rather than the
  // usual 8 MiB of address space, which a run under a tight limit needs.
  bool start() {
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return false;
    ::pthread_attr_setstacksize(&attr, std::size_t{64} << 10);
    const bool started = ::pthread_create(
                             &thread_, &attr,
                             [](void* self) -> void* {
                               static_cast<Releaser*>(self)->run();
                               return nullptr;
                             },
                             this) == 0;
    ::pthread_attr_destroy(&attr);
    return started;
  }

  void run() {
    std::vector<int> batch;
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !held_.empty(); });
      if (held_.empty()) return;
      batch.swap(held_);
      closing_ = batch.size();
      lock.unlock();
      for (int fd : batch) ::close(fd);
      batch.clear();
      lock.lock();
      closing_ = 0;
      closed_.notify_all();
    }
  }

  static constexpr std::size_t kMostHeld = 16;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable closed_;  // the thread has let go of a batch
  std::vector<int> held_;
  std::size_t closing_ = 0;  // taken from held_, not all closed yet
  pthread_t thread_{};
  bool tried_ = false;
  bool started_ = false;
  bool stop_ = false;
};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Takes the lock that marks a temporary as being written: exclusive, never
// waiting. 0, or the error (EWOULDBLOCK: another process holds it).
int lock_file(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  return errno == 0 ? EIO : errno;
}

}  // namespace

WriteFile::~WriteFile() {
  if (fd_ >= 0) discard();
}

bool WriteFile::create_new(const std::string& path, bool* exists, std::string* reason) {
  // O_EXCL fails on any name that exists, a dangling link included, so a
  // fifo or a device put there is never opened (and never blocks us).
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    *exists = errno == EEXIST;
    *reason = reason_of(errno);
    return false;
  }
  // Held from here on. Another process's sweep that opened the new file
  // before the lock holds it now, or has already removed it (and let go):
  // either way the name is no longer ours. A file system without locks
  // (ENOLCK) leaves the file unheld, and its temporaries unswept.
  const int locked = lock_file(fd);
  struct stat opened {
  }, named{};
  if (locked == EWOULDBLOCK || ::fstat(fd, &opened) != 0 || ::lstat(path.c_str(), &named) != 0 ||
      !same_file(opened, named)) {
    ::close(fd);
    *exists = true;
    *reason = "the new file was taken away";
    return false;
  }
  fd_ = fd;
  path_ = path;
  return true;
}

bool WriteFile::write(const char* data, std::size_t size, std::size_t* written, bool* full, std::string* reason) {
  const int err = write_all(fd_, data, size, written);
  if (err == 0) return true;
  *full = err == ENOSPC || err == EDQUOT;
  *reason = reason_of(err);
  return false;
}

bool WriteFile::flush(std::string* reason) {
  // Closing a second descriptor of the file reports what closing reports
  // (every close flushes), while the first keeps the file open and locked.
  // Where no descriptor is left for it, fsync tells the same, slowly.
  const int probe = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (probe < 0 ? ::fsync(fd_) == 0 : ::close(probe) == 0) return true;
  *reason = reason_of(errno);
  return false;
}

bool WriteFile::replace(const std::string& to, std::string* reason) {
#ifdef O_PATH
  const int replaced = ::open(to.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
#else
  const int replaced = -1;
#endif
  if (::rename(path_.c_str(), to.c_str()) != 0) {
    *reason = reason_of(errno);
    if (replaced >= 0) ::close(replaced);
    return false;
  }
  if (replaced >= 0) Releaser::instance().release(replaced);
  // The file stands at `to`: the lock goes with the descriptor.
  ::close(fd_);
  fd_ = -1;
  return true;
}

void WriteFile::discard() {
  ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
}

void let_go_of_replaced_files() { Releaser::instance().let_go_all(); }

bool remove_if_abandoned(const std::string& path) {
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return false;
  // Opened for writing: over NFS an exclusive lock needs it. A file this
  // user may only read can still be locked where locks stay local.
  // O_NONBLOCK: a fifo put at the name meanwhile never blocks the open.
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::open(path.c_str(), O_WRONLY | flags);
  if (fd < 0 && (errno == EACCES || errno == EPERM)) fd = ::open(path.c_str(), O_RDONLY | flags);
  if (fd < 0) return false;
  bool removed = false;
  struct stat opened {
  }, now{};
  // Locked, the file is no writer's, and no writer can take it while the
  // lock is held; the name must still be the one of the file locked.
  if (::fstat(fd, &opened) == 0 && same_file(opened, named) && lock_file(fd) == 0 && ::lstat(path.c_str(), &now) == 0 &&
      same_file(now, opened))
    removed = ::unlink(path.c_str()) == 0;
  ::close(fd);
  return removed;
}

bool random_number(std::uint64_t* value) {
  // Never waits for the generator to be seeded (only just after boot).
  for (;;) {
    const ssize_t n = ::getrandom(value, sizeof *value, GRND_NONBLOCK);
    if (n == static_cast<ssize_t>(sizeof *value)) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

bool list_folder(const std::string& dir, std::vector<std::string>* names, std::string* reason) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    *reason = reason_of(errno);
    return false;
  }
  while (const dirent* entry = ::readdir(d)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names->emplace_back(name);
  }
  ::closedir(d);
  return true;
}

bool list_files(const std::string& dir, std::vector<std::string>* names, std::string* reason) {
  std::vector<std::string> entries;
  if (!list_folder(dir, &entries, reason)) return false;
  const std::string folder = dir.empty() || dir.back() == '/' ? dir : dir + '/';
  for (std::string& name : entries)
    if (entry_kind(folder + name) == EntryKind::kFile) names->push_back(std::move(name));
  return true;
}

EntryKind entry_kind(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return EntryKind::kNothing;
  return S_ISREG(st.st_mode) ? EntryKind::kFile : S_ISDIR(st.st_mode) ? EntryKind::kFolder : EntryKind::kOther;
}

unsigned long process_id() { return static_cast<unsigned long>(::getpid()); }

namespace {

// A program started by run_program(): the read end of its standard output,
// and the process, which is ended and waited for if no one waits for it
// (its output could not be taken in).
struct Child {
  pid_t pid = -1;
  int output = -1;
  ~Child() {
    if (output >= 0) ::close(output);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
};

// Starts `argv` with standard input from /dev/null and standard output into
// a pipe (the rest of this process's descriptors are all close-on-exec).
// The child has no signal blocked and SIGPIPE as the system has it, whatever
// this process set. 0, or the error.
int spawn(const std::vector<std::string>& argv, Child* child) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return errno;
  child->output = pipe_fds[0];
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  int err = ::posix_spawn_file_actions_init(&actions);
  if (err != 0) {
    ::close(pipe_fds[1]);
    return err;
  }
  err = ::posix_spawnattr_init(&attr);
  if (err == 0) {
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    err = ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (err == 0) err = ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    if (err == 0) err = ::posix_spawnattr_setsigmask(&attr, &none);
    if (err == 0) err = ::posix_spawnattr_setsigdefault(&attr, &defaults);
    if (err == 0) err = ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    if (err == 0) err = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    if (err == 0) child->pid = pid;
    ::posix_spawnattr_destroy(&attr);
  }
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  return err;
}

}  // namespace

bool run_program(const std::vector<std::string>& argv, std::string* output, int* exit_status, std::string* reason,
                 std::size_t max_output_bytes) {
  output->clear();
  if (argv.empty() || argv[0].empty()) {
    *reason = reason_of(ENOENT);
    return false;
  }
  Child child;
  if (const int err = spawn(argv, &child); err != 0) {
    *reason = reason_of(err);
    return false;
  }
  char buffer[64 << 10];
  for (;;) {
    const ssize_t n = ::read(child.output, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *reason = reason_of(errno);
      return false;  // the child is ended
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > max_output_bytes - output->size()) {
      *reason = "its output passed " + std::to_string(max_output_bytes) + " bytes";
      return false;
    }
    output->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(child.output);
  child.output = -1;
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    *reason = reason_of(errno);
    child.pid = -1;
    return false;
  }
  child.pid = -1;
  if (WIFSIGNALED(status)) {
    *reason = "it was ended by signal " + std::to_string(WTERMSIG(status)) + " (" + ::strsignal(WTERMSIG(status)) + ")";
    return false;
  }
  *exit_status = WEXITSTATUS(status);
  return true;
}

ScratchFile::~ScratchFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool ScratchFile::open(std::string* reason) {
  const char* env = std::getenv("TMPDIR");
  const std::string dir = env && *env ? env : "/tmp";
  // A file without a name where the file system has them; else a named one,
  // unlinked at once.
  fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) return true;
  std::string name = dir + "/agc-XXXXXX";
  fd_ = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd_ < 0) {
    *reason = reason_of(errno);
    return false;
  }
  ::unlink(name.c_str());
  return true;
}

bool ScratchFile::is_open() const { return fd_ >= 0; }

bool ScratchFile::write(const char* data, std::size_t size, std::string* reason) {
  std::size_t written = 0;
  const int err = write_all(fd_, data, size, &written);
  if (err != 0) *reason = reason_of(err);
  return err == 0;
}

long ScratchFile::read(char* buffer, std::size_t size, std::string* reason) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) *reason = reason_of(errno);
    return static_cast<long>(n);
  }
}

bool ScratchFile::rewind(std::string* reason) {
  if (::lseek(fd_, 0, SEEK_SET) == 0) return true;
  *reason = reason_of(errno);
  return false;
}

std::string stack_trace(std::size_t max_bytes) {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, n), &std::free);
  std::string out;
  // Frame 0 is this function.
  for (int i = 1; i < n && out.size() < max_bytes; ++i) {
    out += "\n  #" + std::to_string(i - 1) + " ";
    out += symbols ? readable_frame(symbols.get()[i]) : std::string("?");
  }
  out.resize(utf8_cut(out, max_bytes));
  return out;
}

}  // namespace platform
