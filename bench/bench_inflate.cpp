// Inflating one part of a package four ways, to choose the inflater by
// measurement: libzip's own reader and zlib streaming into a reused 256 KiB
// buffer, ISA-L streaming the same way, and libdeflate inflating the whole
// part into one buffer of its declared size (as the floor does). Every way
// checks the CRC. Prints the median and the fastest of 5 rounds each.
//
//   bench_inflate FILE.xlsx [PART]     (default: the package's largest part)
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Picks one deflated entry of a package, loads its compressed bytes into memory and times four
// inflaters on it. main fills a Part and runs the functions of a table that share one signature,
// handing them the same output buffer. Three of them decode the bytes held in Part, while the
// libzip one goes back to the open archive, so its time includes libzip's own reading. The first
// way to return false ends the program with status 1.
constexpr std::size_t kChunk = 256 * 1024;

struct Part {
  // Stays open through the rounds, because with_libzip opens the entry afresh each time.
  zip_t* zip;
  zip_int64_t index;
  zip_stat_t st;
  std::string stored;  // the deflated bytes
};

// Each way returns whether the CRC matched.
bool with_libzip(const Part& p, char* out) {
  zip_file_t* f = zip_fopen_index(p.zip, static_cast<zip_uint64_t>(p.index), 0);
  zip_int64_t n;
  while ((n = zip_fread(f, out, kChunk)) > 0) {
  }
  zip_fclose(f);
  // zip_fread gives 0 at the end and a negative value on error. libzip compares the CRC itself on
  // reaching the end, so 0 also means it matched.
  return n == 0;
}

bool with_zlib(const Part& p, char* out) {
  z_stream z{};
  // Negative window bits select raw deflate: a zip entry has no zlib header or trailer.
  inflateInit2(&z, -15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(p.stored.data()));
  z.avail_in = static_cast<uInt>(p.stored.size());
  uLong crc = crc32(0, nullptr, 0);
  int rc;
  do {
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = kChunk;
    rc = inflate(&z, Z_NO_FLUSH);
    crc = crc32(crc, reinterpret_cast<Bytef*>(out), static_cast<uInt>(kChunk - z.avail_out));
  } while (rc == Z_OK);
  inflateEnd(&z);
  return rc == Z_STREAM_END && crc == p.st.crc;
}

bool with_isal(const Part& p, char* out) {
  auto state = std::make_unique<inflate_state>();
  isal_inflate_init(state.get());
  // Set after the init call, which resets the state. With this flag ISA-L expects no gzip header
  // but still accumulates the CRC.
  state->crc_flag = ISAL_GZIP_NO_HDR;
  state->next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(p.stored.data()));
  state->avail_in = static_cast<std::uint32_t>(p.stored.size());
  while (state->block_state != ISAL_BLOCK_FINISH) {
    state->next_out = reinterpret_cast<std::uint8_t*>(out);
    state->avail_out = kChunk;
    // A call that leaves avail_out untouched made no output; giving up there keeps cut-off input
    // from looping for ever.
    if (isal_inflate(state.get()) != ISAL_DECOMP_OK || state->avail_out == kChunk) return false;
  }
  return state->crc == p.st.crc;
}

bool with_libdeflate(const Part& p, char*) {
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  // Allocated and freed inside the timed call, so the cost of fresh memory counts.
  char* whole = static_cast<char*>(std::malloc(p.st.size));
  std::size_t got = 0;
  bool ok = libdeflate_deflate_decompress(d, p.stored.data(), p.stored.size(), whole, p.st.size, &got) ==
                LIBDEFLATE_SUCCESS &&
            libdeflate_crc32(0, whole, got) == p.st.crc;
  std::free(whole);
  libdeflate_free_decompressor(d);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.xlsx [PART]\n", argv[0]);
    return 2;
  }
  int err = 0;
  Part p{zip_open(argv[1], ZIP_RDONLY, &err), -1, {}, {}};
  if (!p.zip) return std::fprintf(stderr, "cannot open %s\n", argv[1]), 1;
  zip_uint64_t largest = 0;
  for (zip_int64_t i = 0; i < zip_get_num_entries(p.zip, 0); ++i) {
    zip_stat_t st;
    if (zip_stat_index(p.zip, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
    // A given PART must equal the entry name exactly. Otherwise a strictly larger size wins, so
    // the first of two equal entries stays chosen.
    if (argc > 2 ? std::string(st.name) == argv[2] : st.size > largest) p.index = i, largest = st.size;
  }
  if (p.index < 0 || zip_stat_index(p.zip, static_cast<zip_uint64_t>(p.index), 0, &p.st) != 0 ||
      p.st.comp_method != ZIP_CM_DEFLATE)
    return std::fprintf(stderr, "no such deflated part\n"), 1;
  p.stored.resize(p.st.comp_size);
  // ZIP_FL_COMPRESSED returns the bytes as stored instead of inflating them.
  zip_file_t* f = zip_fopen_index(p.zip, static_cast<zip_uint64_t>(p.index), ZIP_FL_COMPRESSED);
  zip_fread(f, p.stored.data(), p.stored.size());
  zip_fclose(f);
  std::printf("%s: %.1f MB stored, %.1f MB inflated\n", p.st.name, p.st.comp_size / 1e6, p.st.size / 1e6);

  auto out = std::make_unique<char[]>(kChunk);
  const std::pair<const char*, bool (*)(const Part&, char*)> ways[] = {
      {"libzip reader, 256 KiB", with_libzip},
      {"zlib inflate, 256 KiB", with_zlib},
      {"ISA-L isal_inflate, 256 KiB", with_isal},
      {"libdeflate, whole part", with_libdeflate},
  };
  for (auto [name, way] : ways) {
    std::vector<double> seconds;
    for (int round = 0; round < 5; ++round) {
      auto start = std::chrono::steady_clock::now();
      if (!way(p, out.get())) return std::fprintf(stderr, "%s: CRC mismatch\n", name), 1;
      seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    // Of five sorted times, index 2 is the median. The rate counts inflated bytes: 50 MB at a
    // median of 0.1 s prints 500 MB/s.
    std::printf("%-30s median %.3f s  fastest %.3f s  %5.0f MB/s\n", name, seconds[2], seconds[0],
                p.st.size / seconds[2] / 1e6);
  }
  return 0;
}
