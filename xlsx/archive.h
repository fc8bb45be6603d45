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

// A piece of a part's inflated bytes. The `headroom` bytes in front of `data`
// belong to the piece too, free for the sink to write into: a parser puts the
// unconsumed end of the previous piece there and reads on without a copy of
// the whole piece.
struct Piece {
  char* data;
  std::size_t size;
  std::size_t headroom;
};

// What a sink makes of a piece.
enum class Take {
  kMore,     // go on
  kStop,     // the part is wrong: stop reading (the caller reports the sink's own error)
  kDecline,  // the fast reader does not handle the part: stop, and let the reading count for nothing
};

// Receives a part's inflated pieces in order.
using PieceSink = std::function<Take(const Piece& piece)>;

// What inflates the deflated parts.
enum class Inflater {
  kLibzip,  // libzip's own reader (zlib): the reference
  kFast,    // ISA-L where the build has it, else as kLibzip; declines instead of
            // reporting a damaged stream, so that kLibzip gives the exact error
};

class Archive {
 public:
  ~Archive();
  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;

  // Opens the package at `path`. Only regular files are opened: a directory,
  // a fifo or a device is refused without blocking. On failure returns null
  // and sets `*error` to a sentence naming what is wrong.
  static std::unique_ptr<Archive> open_file(const std::string& path, std::string* error);
  // Opens a package held in memory; `bytes` must outlive the archive.
  static std::unique_ptr<Archive> open_memory(std::span<const std::byte> bytes, std::string* error);

  // Part names are matched exactly first, then ignoring ASCII case (part
  // names of a package are case-insensitive).
  [[nodiscard]] bool has(std::string_view part) const;

  enum class Read {
    kRead,      // to the end, or until the sink stopped the reading
    kFailed,    // *error names the part and the reason
    kDeclined,  // the fast inflater, or the sink, declined: the reading counts for nothing
  };
  // Streams the inflated bytes of `part` to `sink` through reused buffers
  // (a large part is inflated on a second thread; `sink` runs on this one,
  // and whatever the inflating thread throws is thrown here). Refuses a part
  // that declares or inflates to more than `max_bytes`, or that inflates
  // past `ratio_floor` bytes to more than `max_ratio` times its stored size
  // (this part alone, or with the parts read whole before it); reports a CRC
  // mismatch or a damaged stream. Only a part read whole, to the sink's last
  // kMore, counts among the parts read before the next: a declined reading
  // counts for nothing, so that the reading that follows it finds the
  // counts as they were.
  [[nodiscard]] Read read(std::string_view part, std::uint64_t max_bytes, std::uint64_t ratio_floor,
                          std::uint64_t max_ratio, const PieceSink& sink, Inflater inflater, std::string* error) const;

 private:
  struct Impl;
  explicit Archive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace xlsx
