// The fast path's inflater: raw deflate streams inflated by ISA-L, block by
// block, each block header first checked as zlib checks it. ISA-L builds its
// decoding tables without asking whether a Huffman code is complete, and so
// inflates streams that zlib calls damaged ("invalid code lengths set",
// "invalid literal/lengths set", "invalid distances set"); checked first, such
// a stream is declined here, and the reference reader gives zlib's error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace xlsx {

// Copies up to `capacity` more bytes of the deflate stream into `into`: the
// count, 0 at the end of the stream, -1 when it cannot be read.
using DeflateInput = std::function<long(char* into, std::size_t capacity)>;

class FastInflater {
 public:
  // Whether this build has ISA-L; without it make() gives null.
  static bool available();
  static std::unique_ptr<FastInflater> make(DeflateInput input);

  ~FastInflater();
  FastInflater(const FastInflater&) = delete;
  FastInflater& operator=(const FastInflater&) = delete;

  // Inflates the next bytes into `out`, up to `capacity`: their count; 0 once
  // the stream's last block has ended (finished()), or where the inflater
  // declines (declined()): a stream that zlib would refuse, that ends before
  // its last block, or whose input cannot be read. Bytes handed out before a
  // decline count for nothing.
  std::size_t next(char* out, std::size_t capacity);
  [[nodiscard]] bool finished() const;
  [[nodiscard]] bool declined() const;
  // The CRC-32 of every byte handed out so far.
  [[nodiscard]] std::uint32_t crc() const;

 private:
  struct Impl;
  explicit FastInflater(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace xlsx
