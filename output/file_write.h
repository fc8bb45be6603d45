// Whole-file writes. A file is replaced atomically: its bytes go to a
// temporary beside it, which is renamed over it only once every byte is
// written, so a reader (or a run killed half-way, or a full disk) never sees
// a truncated file.
//
// Errors in the outputs (output/): a function that can fail returns false
// and sets `*error` to a sentence naming the operation and the path.
#pragma once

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
// "." + name + "." + process id + "-" + n + ".agc-tmp": hidden, never taken
// for an output, and created afresh, never opened where something stands
// already, so two runs writing into one folder at once never share one.
// Temporaries left by a run that was killed are removed the first time a
// run writes into their folder.
// Each piece appended is written to the temporary at once: pieces should be
// tens of kilobytes. A large output is never held in memory whole.
class DiskWriter final : public FileWriter {
 public:
  DiskWriter();
  ~DiskWriter() override;
  [[nodiscard]] std::unique_ptr<OutputFile> create(const std::string& path) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The temporary of the process `pid` for `path`, its `n`th name.
std::string temporary_path(const std::string& path, unsigned long pid, unsigned n);
// The process id in the file name of a temporary, 0 when `name` names none.
unsigned long temporary_owner(std::string_view name);

}  // namespace agc
