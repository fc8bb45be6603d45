// Whole-file writes. A file is replaced atomically: the bytes go to a
// temporary beside it, which is then renamed over it, so a reader (or a run
// killed half-way, or a full disk) never sees a truncated file.
#pragma once

#include <string>
#include <string_view>

namespace agc {

class FileWriter {
 public:
  virtual ~FileWriter() = default;
  // Creates or replaces the file at `path` with `bytes`. Returns "" on
  // success, else an error text naming the operation and the path.
  [[nodiscard]] virtual std::string write_whole(const std::string& path, std::string_view bytes) = 0;
};

// Writes to the file system. New files get mode 0666 less the umask. The
// temporary is "." + name + ".agc-tmp" in the same directory: hidden, never
// taken for an output, and reused (not piled up) by the next run.
class DiskWriter final : public FileWriter {
 public:
  [[nodiscard]] std::string write_whole(const std::string& path, std::string_view bytes) override;
};

// Path of the temporary that DiskWriter uses for `path`.
std::string temporary_path(const std::string& path);

}  // namespace agc
