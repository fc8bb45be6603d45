#include "xlsx/fast_inflate.h"

#ifdef AGC_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <cstring>

namespace xlsx {

#ifdef AGC_HAVE_ISAL
namespace {

constexpr std::size_t kInputBytes = 256 * 1024;
// Deflate's window: how far back a block may copy from.
constexpr std::size_t kWindowBytes = 32 * 1024;
// Input at hand when a block begins, where the stream has that much: more
// than the longest header (about 570 bytes), so that a header is always read
// whole; and more than 4 KiB after it, below which ISA-L builds slower
// tables for a last block (which every block is made to look like, below).
constexpr std::size_t kInputAtHeader = 8 * 1024;

// The bits of a block header: first the `held` bits that ISA-L has taken
// from its input but not used, then `bytes`. Deflate packs bits from the
// least significant bit of each byte up.
class HeaderBits {
 public:
  HeaderBits(std::uint64_t held, int held_bits, const std::uint8_t* bytes, std::size_t size)
      : held_(held), held_bits_(static_cast<std::uint64_t>(held_bits)), bytes_(bytes), size_(size) {}

  // The next `n` bits (up to 16), the first in the lowest; false where the
  // bits at hand end first.
  bool take(unsigned n, unsigned& value) {
    value = 0;
    for (unsigned i = 0; i < n; ++i) {
      unsigned bit;
      if (used_ < held_bits_) {
        bit = static_cast<unsigned>(held_ >> used_) & 1;
      } else {
        const std::uint64_t at = used_ - held_bits_;
        if (at / 8 >= size_) return false;
        bit = (bytes_[at / 8] >> (at % 8)) & 1;
      }
      value |= bit << i;
      ++used_;
    }
    return true;
  }

  // Passes over the bits up to the next byte boundary of the stream (the
  // held bits end at one).
  void to_byte_boundary() {
    if (used_ < held_bits_)
      used_ += (held_bits_ - used_) % 8;
    else
      used_ += (8 - (used_ - held_bits_) % 8) % 8;
  }

 private:
  std::uint64_t held_;
  std::uint64_t held_bits_;
  const std::uint8_t* bytes_;
  std::size_t size_;
  std::uint64_t used_ = 0;
};

enum class Verdict { kGood, kBad, kShort };

enum class Code { kCodeLengths, kLiteralLengths, kDistances };

// Whether zlib builds a decoding table for a Huffman code of these lengths:
// never for an over-subscribed code; for an incomplete one only where it is
// a literal/length or distance code whose one code is a single bit long, or a
// distance code of no codes at all (a block without matches). A code-length
// code of no codes decodes every length as 0, and the block then lacks its
// end-of-block code: refused here at once.
bool zlib_takes(const std::uint8_t* lengths, unsigned n, Code code) {
  unsigned count[16] = {};
  for (unsigned i = 0; i < n; ++i) ++count[lengths[i]];
  unsigned longest = 15;
  while (longest > 0 && count[longest] == 0) --longest;
  if (longest == 0) return code == Code::kDistances;
  int left = 1;
  for (unsigned len = 1; len <= 15; ++len) {
    left = left * 2 - static_cast<int>(count[len]);
    if (left < 0) return false;
  }
  return left == 0 || (code != Code::kCodeLengths && longest == 1);
}

// Decodes the symbols of a complete code-length code (at most 7 bits), the
// canonical way: codes of each length in symbol order.
class CodeLengthDecoder {
 public:
  explicit CodeLengthDecoder(const std::uint8_t (&lengths)[19]) {
    unsigned offset[9] = {};
    for (unsigned s = 0; s < 19; ++s) ++count_[lengths[s]];
    for (unsigned len = 1; len < 8; ++len) offset[len + 1] = offset[len] + count_[len];
    for (unsigned s = 0; s < 19; ++s)
      if (lengths[s] != 0) symbol_[offset[lengths[s]]++] = static_cast<std::uint8_t>(s);
  }

  // The next symbol, or -1 where the bits end first.
  int decode(HeaderBits& bits) const {
    unsigned code = 0, first = 0, index = 0;
    for (unsigned len = 1; len < 8; ++len) {
      unsigned bit;
      if (!bits.take(1, bit)) return -1;
      code |= bit;
      if (code - first < count_[len]) return symbol_[index + code - first];
      index += count_[len];
      first = (first + count_[len]) << 1;
      code <<= 1;
    }
    return -1;  // not reached: the code is complete
  }

 private:
  unsigned count_[8] = {};
  std::uint8_t symbol_[19] = {};
};

// Reads a block header as zlib's inflate does and says whether zlib takes it,
// with the block's BFINAL bit in `*last`.
Verdict check_header(HeaderBits& bits, bool* last) {
  unsigned v;
  if (!bits.take(1, v)) return Verdict::kShort;
  *last = v != 0;
  unsigned type;
  if (!bits.take(2, type)) return Verdict::kShort;
  if (type == 1) return Verdict::kGood;  // fixed codes
  if (type == 3) return Verdict::kBad;   // "invalid block type"
  if (type == 0) {
    bits.to_byte_boundary();
    unsigned len, nlen;
    if (!bits.take(16, len) || !bits.take(16, nlen)) return Verdict::kShort;
    return len == (~nlen & 0xFFFF) ? Verdict::kGood : Verdict::kBad;  // "invalid stored block lengths"
  }
  unsigned hlit, hdist, hclen;
  if (!bits.take(5, hlit) || !bits.take(5, hdist) || !bits.take(4, hclen)) return Verdict::kShort;
  const unsigned nlen = hlit + 257, ndist = hdist + 1, ncode = hclen + 4;
  if (nlen > 286 || ndist > 30) return Verdict::kBad;  // "too many length or distance symbols"
  static constexpr std::uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  std::uint8_t code_lengths[19] = {};
  for (unsigned i = 0; i < ncode; ++i) {
    if (!bits.take(3, v)) return Verdict::kShort;
    code_lengths[kOrder[i]] = static_cast<std::uint8_t>(v);
  }
  if (!zlib_takes(code_lengths, 19, Code::kCodeLengths)) return Verdict::kBad;  // "invalid code lengths set"
  const CodeLengthDecoder decoder(code_lengths);
  std::uint8_t lengths[286 + 30];
  unsigned have = 0;
  while (have < nlen + ndist) {
    const int symbol = decoder.decode(bits);
    if (symbol < 0) return Verdict::kShort;
    if (symbol < 16) {
      lengths[have++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t length = 0;
    unsigned copy;
    if (symbol == 16) {
      if (!bits.take(2, copy)) return Verdict::kShort;
      if (have == 0) return Verdict::kBad;  // "invalid bit length repeat"
      length = lengths[have - 1];
      copy += 3;
    } else if (symbol == 17) {
      if (!bits.take(3, copy)) return Verdict::kShort;
      copy += 3;
    } else {
      if (!bits.take(7, copy)) return Verdict::kShort;
      copy += 11;
    }
    if (have + copy > nlen + ndist) return Verdict::kBad;  // "invalid bit length repeat"
    std::fill_n(lengths + have, copy, length);
    have += copy;
  }
  if (lengths[256] == 0) return Verdict::kBad;  // "invalid code -- missing end-of-block"
  if (!zlib_takes(lengths, nlen, Code::kLiteralLengths)) return Verdict::kBad;
  if (!zlib_takes(lengths + nlen, ndist, Code::kDistances)) return Verdict::kBad;
  return Verdict::kGood;
}

}  // namespace

// ISA-L inflates one block at a time. Every block is handed to it as the
// stream's last (its header's BFINAL bit set in the input at hand, once the
// header is checked), so that it stops where the block ends instead of going
// on to read the next header unchecked; it then starts afresh on the next
// block, with the last 32 KiB inflated as its dictionary and the bits it had
// taken past the block's end.
//   PERF NOTE: a start costs ISA-L about 64 KiB of copying (the dictionary,
//   and its window for the first bytes of the block); the blocks of sheet
//   parts inflate to 30 KiB to 2 MiB each, mostly more than 170 KiB.
struct FastInflater::Impl {
  explicit Impl(DeflateInput in)
      : input(std::move(in)),
        in_bytes(std::make_unique_for_overwrite<std::uint8_t[]>(kInputBytes)),
        window(std::make_unique_for_overwrite<std::uint8_t[]>(kWindowBytes)),
        dictionary(std::make_unique_for_overwrite<std::uint8_t[]>(kWindowBytes)) {
    isal_inflate_init(&s);
    s.crc_flag = ISAL_GZIP_NO_HDR;  // raw deflate; CRC-32 of the output kept in s.crc
    s.next_in = in_bytes.get();
  }

  std::size_t next(char* out, std::size_t capacity) {
    if (finished || declined) return 0;
    auto* const to = reinterpret_cast<std::uint8_t*>(out);
    std::size_t filled = 0;
    while (filled < capacity) {
      if (at_header && !start_block(to, filled)) return decline();
      if (s.avail_in == 0 && !input_done && !refill(1)) return decline();
      const std::uint32_t avail_in = s.avail_in;
      const std::int32_t held_bits = s.read_in_length;
      const isal_block_state block_state = s.block_state;
      s.next_out = to + filled;
      s.avail_out = static_cast<std::uint32_t>(std::min<std::size_t>(capacity - filled, UINT32_MAX));
      const std::uint32_t avail_out = s.avail_out;
      if (isal_inflate(&s) != ISAL_DECOMP_OK) return decline();
      filled += avail_out - s.avail_out;
      if (s.block_state == ISAL_BLOCK_FINISH) {
        if (last_block) {
          finished = true;
          break;
        }
        at_header = true;
        continue;
      }
      // Nothing read and nothing written: the stream ends inside a block.
      if (avail_out == s.avail_out && avail_in == s.avail_in && held_bits == s.read_in_length &&
          block_state == s.block_state)
        return decline();
    }
    keep_window(to, filled);
    return filled;
  }

  // Checks the header of the next block and hands the block to ISA-L as the
  // last; `out` holds the `filled` bytes inflated since the last piece.
  bool start_block(const std::uint8_t* out, std::size_t filled) {
    if (s.block_state == ISAL_BLOCK_FINISH) {
      const std::uint64_t held = s.read_in;
      const std::int32_t held_bits = s.read_in_length;
      std::uint8_t* const next_in = s.next_in;
      const std::uint32_t avail_in = s.avail_in;
      const std::uint32_t crc = s.crc;
      isal_inflate_reset(&s);
      s.read_in = held;
      s.read_in_length = held_bits;
      s.next_in = next_in;
      s.avail_in = avail_in;
      s.crc = crc;
      const std::uint8_t* dict = out + filled - std::min(filled, kWindowBytes);
      std::size_t dict_size = std::min(filled, kWindowBytes);
      if (filled < kWindowBytes && window_size > 0) {
        const std::size_t earlier = std::min(window_size, kWindowBytes - filled);
        std::memcpy(dictionary.get(), window.get() + window_size - earlier, earlier);
        if (filled > 0) std::memcpy(dictionary.get() + earlier, out, filled);
        dict = dictionary.get();
        dict_size = earlier + filled;
      }
      if (dict_size > 0 &&
          isal_inflate_set_dict(&s, const_cast<std::uint8_t*>(dict), static_cast<std::uint32_t>(dict_size)) != COMP_OK)
        return false;
    }
    if (s.avail_in < kInputAtHeader && !input_done && !refill(kInputAtHeader)) return false;
    // With kInputAtHeader bytes at hand the header is whole; a header cut
    // short is one at the end of the stream.
    HeaderBits bits(s.read_in, s.read_in_length, s.next_in, s.avail_in);
    bool last = false;
    if (check_header(bits, &last) != Verdict::kGood) return false;
    if (!last) {
      if (s.read_in_length > 0)
        s.read_in |= 1;
      else
        s.next_in[0] |= 1;
    }
    last_block = last;
    at_header = false;
    return true;
  }

  // Moves the input not yet read to the front and reads more after it, until
  // `wanted` bytes are at hand or the stream ends. False where the input
  // cannot be read.
  bool refill(std::size_t wanted) {
    if (s.avail_in > 0 && s.next_in != in_bytes.get()) std::memmove(in_bytes.get(), s.next_in, s.avail_in);
    s.next_in = in_bytes.get();
    while (!input_done && s.avail_in < wanted) {
      const long n = input(reinterpret_cast<char*>(in_bytes.get()) + s.avail_in, kInputBytes - s.avail_in);
      if (n < 0 || static_cast<std::size_t>(n) > kInputBytes - s.avail_in) return false;
      input_done = n == 0;
      s.avail_in += static_cast<std::uint32_t>(n);
    }
    return true;
  }

  // Keeps the last 32 KiB handed out, the next block's dictionary where it
  // begins early in the next piece.
  void keep_window(const std::uint8_t* out, std::size_t n) {
    if (n >= kWindowBytes) {
      std::memcpy(window.get(), out + n - kWindowBytes, kWindowBytes);
      window_size = kWindowBytes;
      return;
    }
    const std::size_t keep = std::min(window_size, kWindowBytes - n);
    std::memmove(window.get(), window.get() + window_size - keep, keep);
    if (n > 0) std::memcpy(window.get() + keep, out, n);
    window_size = keep + n;
  }

  std::size_t decline() {
    declined = true;
    return 0;
  }

  DeflateInput input;
  inflate_state s;
  std::unique_ptr<std::uint8_t[]> in_bytes;
  std::unique_ptr<std::uint8_t[]> window;
  std::size_t window_size = 0;
  std::unique_ptr<std::uint8_t[]> dictionary;  // the window and the piece's first bytes, end to end
  bool input_done = false;
  bool at_header = true;    // the next bits are a block header, not yet checked
  bool last_block = false;  // the block ISA-L inflates is the stream's last
  bool finished = false;
  bool declined = false;
};

bool FastInflater::available() { return true; }

std::unique_ptr<FastInflater> FastInflater::make(DeflateInput input) {
  return std::unique_ptr<FastInflater>(new FastInflater(std::make_unique<Impl>(std::move(input))));
}

std::size_t FastInflater::next(char* out, std::size_t capacity) { return impl_->next(out, capacity); }
bool FastInflater::finished() const { return impl_->finished; }
bool FastInflater::declined() const { return impl_->declined; }
std::uint32_t FastInflater::crc() const { return impl_->s.crc; }

#else

struct FastInflater::Impl {};
bool FastInflater::available() { return false; }
std::unique_ptr<FastInflater> FastInflater::make(DeflateInput) { return nullptr; }
std::size_t FastInflater::next(char*, std::size_t) { return 0; }
bool FastInflater::finished() const { return false; }
bool FastInflater::declined() const { return true; }
std::uint32_t FastInflater::crc() const { return 0; }

#endif

FastInflater::FastInflater(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FastInflater::~FastInflater() = default;

}  // namespace xlsx
