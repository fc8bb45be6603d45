// Zip container of an .xlsx package: open from a path or from memory, stream
// one part's inflated bytes in pieces, with caps on what a part may inflate to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace xlsx {

// Receives a part's inflated bytes, piece by piece, in order. Returning false
// stops the reading early (the reader then reports the sink's own error).
using ChunkSink = std::function<bool(const char* data, std::size_t size)>;

class Archive {
 public:
  ~Archive();
  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;

  // Opens the package at `path`. Only regular files are opened: a directory,
  // a fifo or a device is refused without blocking. On failure returns null
  // and sets `error` to a sentence naming what is wrong.
  static std::unique_ptr<Archive> open_file(const std::string& path, std::string& error);
  // Opens a package held in memory; `bytes` must outlive the archive.
  static std::unique_ptr<Archive> open_memory(std::span<const std::byte> bytes, std::string& error);

  // Part names are matched exactly first, then ignoring ASCII case (part
  // names of a package are case-insensitive).
  [[nodiscard]] bool has(std::string_view part) const;

  // Streams the inflated bytes of `part` to `sink` through reused buffers
  // (a large part is inflated on a second thread; `sink` runs on this one).
  // Refuses a part that declares or inflates to more than `max_bytes`, or
  // that inflates past `ratio_floor` bytes to more than `max_ratio` times its
  // stored size; reports a CRC mismatch or a damaged stream. Returns "" on
  // success or when the sink stopped the reading, else an error text naming
  // the part and the reason.
  [[nodiscard]] std::string read(std::string_view part, std::uint64_t max_bytes, std::uint64_t ratio_floor,
                                 std::uint64_t max_ratio, const ChunkSink& sink) const;

 private:
  struct Impl;
  explicit Archive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace xlsx
