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

// Writes to the file system. New files get mode 0666 less the umask. The
// temporary is "." + name + ".agc-tmp" in the same directory: hidden, never
// taken for an output, and reused (not piled up) by the next run.
// Each piece appended is written to the temporary at once: pieces should be
// tens of kilobytes. A large output is never held in memory whole.
class DiskWriter final : public FileWriter {
 public:
  [[nodiscard]] std::unique_ptr<OutputFile> create(const std::string& path) override;
};

// Path of the temporary that DiskWriter uses for `path`.
std::string temporary_path(const std::string& path);

}  // namespace agc
