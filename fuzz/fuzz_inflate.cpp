// Fuzz target: raw deflate streams, inflated by the fast path's inflater and
// by zlib. The first byte of the input says how the stream reaches the fast
// inflater (in pieces of 1 byte to 256 KiB) and how much it is asked for at a
// time; the rest is the stream. Where zlib inflates the stream to the end of
// its last block, the fast inflater must give the same bytes, and their
// CRC-32; where zlib refuses it, the fast inflater must decline.
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "xlsx/fast_inflate.h"

namespace {

// Streams that inflate to more than this are left alone: a few bytes of
// input can stand for a thousand times as many, and the fuzzer's time is
// better spent on more streams.
constexpr std::size_t kMaxOutput = std::size_t{1} << 20;
// Every call of ISA-L moves its 32 KiB window: pieces in and out of a few
// bytes are kept to short streams.
constexpr std::size_t kShort = 512;

// zlib's verdict: true with the whole output where the stream's last block
// ends; false where zlib refuses the stream, or it ends early.
bool zlib_inflate(const unsigned char* data, std::size_t size, std::string& out, bool& too_large) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) std::abort();
  z.next_in = const_cast<unsigned char*>(data);
  z.avail_in = static_cast<uInt>(size);
  char buffer[16384];
  int ret;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    ret = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
    if (out.size() > kMaxOutput) {
      too_large = true;
      break;
    }
  } while (ret == Z_OK);
  inflateEnd(&z);
  return ret == Z_STREAM_END;
}

[[noreturn]] void fail(const char* what, std::size_t zlib_size, std::size_t fast_size) {
  std::fprintf(stderr, "%s (zlib %zu bytes, fast inflater %zu bytes)\n", what, zlib_size, fast_size);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Freed blocks kept for the next run as agc keeps them.
  static const bool kept = (platform::keep_freed_memory(), true);
  (void)kept;
  if (size < 1 || !xlsx::FastInflater::available()) return 0;
  static constexpr std::size_t kPieces[8] = {1, 3, 61, 509, 4096, 65536, 262144, 262144};
  static constexpr std::size_t kAsks[8] = {1, 300, 4096, 32767, 32768, 40000, 65536, 262144};
  const unsigned char* stream = data + 1;
  const std::size_t stream_size = size - 1;
  std::string expected;
  bool too_large = false;
  const bool zlib_ok = zlib_inflate(stream, stream_size, expected, too_large);
  if (too_large) return 0;
  std::size_t piece = kPieces[data[0] & 7], ask = kAsks[(data[0] >> 3) & 7];
  if (stream_size > kShort) piece = std::max<std::size_t>(piece, 509);
  if (expected.size() > kShort) ask = std::max<std::size_t>(ask, 4096);

  std::size_t offered = 0;
  auto inflater = xlsx::FastInflater::make([&](char* into, std::size_t capacity) -> long {
    const std::size_t n = std::min({piece, capacity, stream_size - offered});
    std::copy_n(stream + offered, n, into);
    offered += n;
    return static_cast<long>(n);
  });
  static char* const buffer = new char[kAsks[7]];  // kept from run to run: fresh pages are slow
  std::string got;
  for (;;) {
    const std::size_t n = inflater->next(buffer, ask);
    if (n == 0) break;
    got.append(buffer, n);
    if (got.size() > expected.size()) fail("the fast inflater gives more bytes than zlib", expected.size(), got.size());
  }
  const std::size_t have = got.size();
  if (inflater->finished() == inflater->declined()) fail("the fast inflater neither finished nor declined", 0, have);
  if (!zlib_ok) {
    if (inflater->finished()) fail("zlib refuses the stream, the fast inflater inflates it", expected.size(), have);
    return 0;
  }
  if (!inflater->finished()) fail("zlib inflates the stream, the fast inflater declines it", expected.size(), have);
  if (got != expected) fail("the bytes differ", expected.size(), have);
  const auto crc = static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(expected.data()), static_cast<uInt>(expected.size())));
  if (inflater->crc() != crc) fail("the CRC-32 differs", expected.size(), have);
  return 0;
}
