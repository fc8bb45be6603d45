// Whole-file writes. A file is replaced atomically: its bytes go to a
// temporary beside it, which is renamed over it only once every byte is
// written, so a reader (or a run killed half-way, or a full disk) never sees
// a truncated file.
//
// Errors in the outputs (output/): a function that can fail returns false
// and sets `*error` to a sentence naming the operation and the path.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace agc {

// One file being written: bytes appended in pieces, then committed.
class OutputFile {
 public:
  // A file not committed leaves the file at its path as it was, and no
  // temporary behind.
  virtual ~OutputFile() = default;
  virtual void append(std::string_view bytes) = 0;
  // Puts the bytes appended in place of the file at the path, creating it or
  // replacing it.
  [[nodiscard]] virtual bool commit(std::string* error) = 0;
  // Whether the file was given up because the disk (or the quota) was
  // full: written again once room has come free, it may well fit.
  virtual bool short_of_room() const { return false; }
};

class FileWriter {
 public:
  virtual ~FileWriter() = default;
  // Begins the file at `path`; nothing changes there before commit(). A
  // failure to begin is reported by commit(). Callable from several threads.
  [[nodiscard]] virtual std::unique_ptr<OutputFile> create(const std::string& path) = 0;
  // Creates or replaces the file at `path` with `bytes`.
  [[nodiscard]] bool write_whole(const std::string& path, std::string_view bytes, std::string* error) {
    std::unique_ptr<OutputFile> file = create(path);
    file->append(bytes);
    return file->commit(error);
  }
};

// Writes to the file system. New files get mode 0666 less the umask. A file
// is written under a temporary name of its own in the same directory,
// "." + name + "." + process id + "-" + 16 hex digits + ".agc-tmp": hidden,
// never taken for an output, created afresh (never opened where something
// stands already), and named apart from every other by a random number from
// the system's generator, so that no other run, in another pid namespace or
// on another machine, ever takes it for its own. While it is written the
// temporary is held (platform::WriteFile), so that no other run's sweep
// removes it.
//
// The sweep: the first time the writer writes into a folder, it removes the
// temporaries there that no process holds, left by runs that were killed or
// crashed: only those of the file names the writer owns (`owns`), in this
// naming and in the two before it ("." + name + "." + process id + "-" + n
// + ".agc-tmp", "." + name + ".agc-tmp"); a user's file that merely looks
// like one stays.
//
// A write that finds the disk (or the quota) full lets go at once of the
// files this process replaced and still holds
// (platform::let_go_of_replaced_files), and tries once more; failing again,
// the file is given up and its temporary removed at once, and
// short_of_room() says so.
//
// Each piece appended is written to the temporary at once: pieces should be
// tens of kilobytes. A large output is never held in memory whole.
class DiskWriter final : public FileWriter {
 public:
  // `owns`: whether a file name (without its folder) is one this writer
  // writes, whose temporaries the sweep may remove; without it, none are.
  explicit DiskWriter(std::function<bool(std::string_view name)> owns = nullptr);
  ~DiskWriter() override;
  [[nodiscard]] std::unique_ptr<OutputFile> create(const std::string& path) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The temporary for `path` of the process `pid`, told apart by `token`.
std::string temporary_path(const std::string& path, unsigned long pid, std::uint64_t token);
// The name (without folder) of the file that the temporary `name` was to
// become, in this naming or in the two before it; empty when `name` is no
// temporary's.
std::string temporary_target(std::string_view name);

}  // namespace agc
