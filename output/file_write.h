// Whole-file writes. A file is replaced atomically: the bytes go to a
// temporary beside it, which is then renamed over it, so a reader (or a run
// killed half-way, or a full disk) never sees a truncated file.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "output/byte_sink.h"

namespace agc {

// Appends a file's bytes to the sink it is given.
using Producer = std::function<void(ByteSink&)>;

class FileWriter {
 public:
  virtual ~FileWriter() = default;
  // Creates or replaces the file at `path` with `bytes`. Returns "" on
  // success, else an error text naming the operation and the path.
  [[nodiscard]] virtual std::string write_whole(const std::string& path, std::string_view bytes) = 0;
  // The same with bytes that `produce` appends piece by piece. This one
  // gathers them and calls write_whole; a writer may stream them instead.
  [[nodiscard]] virtual std::string write_streamed(const std::string& path, const Producer& produce) {
    StringSink sink;
    produce(sink);
    return write_whole(path, sink.bytes());
  }
};

// Writes to the file system. New files get mode 0666 less the umask. The
// temporary is "." + name + ".agc-tmp" in the same directory: hidden, never
// taken for an output, and reused (not piled up) by the next run.
// Bytes are streamed into the temporary through one buffer, so a large
// output is never held in memory whole.
class DiskWriter final : public FileWriter {
 public:
  [[nodiscard]] std::string write_whole(const std::string& path, std::string_view bytes) override;
  [[nodiscard]] std::string write_streamed(const std::string& path, const Producer& produce) override;
};

// Path of the temporary that DiskWriter uses for `path`.
std::string temporary_path(const std::string& path);

}  // namespace agc
