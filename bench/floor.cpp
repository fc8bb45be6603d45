// floor: the physical floor of reading a workbook, two ways. Both map each
// .xlsx package, read the zip central directory, inflate every entry and look
// at every inflated byte (count its '<'), as a reader must.
//   held (the default): libdeflate inflates each part in one call into a
//     buffer of its declared size, and every part is held until the end (all
//     packages of a directory together), as a reader that keeps the whole XML
//     would. Most of its time is first-touch page faults, whose price differs
//     threefold from machine to machine.
//   --stream: ISA-L inflates each part through one reused 256 KiB window, as
//     a streaming reader does; it touches no fresh page, so its time is the
//     inflating and the looking alone, and holds still from machine to
//     machine. The runner's targets are on this floor.
// Prints one summary line.
//
//   floor [--stream] PATH...   PATH: an .xlsx file or a directory of them
//   floor --per-file ...       frees each package's parts before the next package
//   floor --fault-price        what touching a fresh page costs here, in ns
#include <fcntl.h>
#include <isa-l/igzip_lib.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Free {
  void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<unsigned char, Free>;

struct Part {
  Buffer bytes;
  std::uint64_t size;
};

[[noreturn]] void fail(const std::string& path, const char* what) {
  std::fprintf(stderr, "floor: %s: %s\n", path.c_str(), what);
  std::exit(2);
}

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const unsigned char* p) { return u16(p) | static_cast<std::uint32_t>(u16(p + 2)) << 16; }
std::uint64_t u64(const unsigned char* p) { return u32(p) | static_cast<std::uint64_t>(u32(p + 4)) << 32; }

struct Totals {
  std::uint64_t packages = 0, parts = 0, inflated = 0, checksum = 0, less_than = 0;
  std::uint64_t part_less_than = 0;  // of the part being inflated
  // A part's bytes are all looked at: its '<' count goes into the checksum,
  // which tells two inflated packages apart (the same for both floors).
  void end_part(std::uint64_t size) {
    less_than += part_less_than;
    checksum = (checksum ^ part_less_than ^ (size << 32)) * 0x100000001b3;
    part_less_than = 0;
    inflated += size;
    ++parts;
  }
};

// Every byte looked at: the '<' it holds.
void look_at(const unsigned char* p, std::uint64_t n, Totals& totals) {
  totals.part_less_than += static_cast<std::uint64_t>(std::count(p, p + n, '<'));
}

constexpr std::size_t kWindowBytes = 256 * 1024;

// Inflates a raw deflate stream through one reused window; false when it is damaged.
bool stream_inflate(const unsigned char* in, std::uint64_t in_size, std::uint64_t out_size, unsigned char* window,
                    Totals& totals) {
  static inflate_state state;
  isal_inflate_init(&state);
  state.next_in = const_cast<unsigned char*>(in);
  state.avail_in = static_cast<std::uint32_t>(in_size);
  std::uint64_t total = 0;
  while (state.block_state != ISAL_BLOCK_FINISH) {
    state.next_out = window;
    state.avail_out = kWindowBytes;
    if (isal_inflate(&state) != ISAL_DECOMP_OK) return false;
    const std::uint64_t n = kWindowBytes - state.avail_out;
    if (n == 0 && state.avail_in == 0 && state.block_state != ISAL_BLOCK_FINISH) return false;
    look_at(window, n, totals);
    total += n;
  }
  return total == out_size;
}

// Inflates every entry of the package at `path` and appends the parts to `held`.
void inflate_package(const std::string& path, libdeflate_decompressor* d, unsigned char* window,
                     std::vector<Part>& held, Totals& totals) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) fail(path, "cannot open");
  struct stat st {};
  if (fstat(fd, &st) != 0) fail(path, "cannot stat");
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  if (size < 22) fail(path, "not a zip file");
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) fail(path, "cannot map");
  const auto* base = static_cast<const unsigned char*>(map);
  auto in_file = [&](std::uint64_t offset, std::uint64_t length) {
    if (offset > size || length > size - offset) fail(path, "entry outside the file");
  };

  // End of central directory: the last signature within the comment window.
  std::uint64_t eocd = size - 22;
  const std::uint64_t lowest = size > 22 + 65535 ? size - 22 - 65535 : 0;
  while (u32(base + eocd) != 0x06054b50) {
    if (eocd == lowest) fail(path, "no end of central directory");
    --eocd;
  }
  std::uint64_t entries = u16(base + eocd + 10);
  std::uint64_t cd_offset = u32(base + eocd + 16);
  // Zip64: the locator sits right before the end record and points at the zip64 end record.
  if (eocd >= 20 && u32(base + eocd - 20) == 0x07064b50) {
    const std::uint64_t z64 = u64(base + eocd - 20 + 8);
    in_file(z64, 56);
    if (u32(base + z64) != 0x06064b50) fail(path, "bad zip64 end record");
    entries = u64(base + z64 + 32);
    cd_offset = u64(base + z64 + 48);
  }

  std::uint64_t at = cd_offset;
  for (std::uint64_t e = 0; e < entries; ++e) {
    in_file(at, 46);
    const unsigned char* h = base + at;
    if (u32(h) != 0x02014b50) fail(path, "bad central directory entry");
    const unsigned method = u16(h + 10);
    std::uint64_t csize = u32(h + 20), usize = u32(h + 24), local = u32(h + 42);
    const unsigned name_len = u16(h + 28), extra_len = u16(h + 30), comment_len = u16(h + 32);
    in_file(at + 46, name_len + extra_len + comment_len);
    // Zip64 extended information: present values in the order usize, csize, offset.
    for (const unsigned char *x = h + 46 + name_len, *end = x + extra_len; x + 4 <= end;) {
      const unsigned id = u16(x), len = u16(x + 2);
      const unsigned char* v = x + 4;
      if (id == 0x0001) {
        if (usize == 0xffffffff && v + 8 <= x + 4 + len) usize = u64(v), v += 8;
        if (csize == 0xffffffff && v + 8 <= x + 4 + len) csize = u64(v), v += 8;
        if (local == 0xffffffff && v + 8 <= x + 4 + len) local = u64(v), v += 8;
      }
      x += 4 + len;
    }
    at += 46 + name_len + extra_len + comment_len;

    in_file(local, 30);
    if (u32(base + local) != 0x04034b50) fail(path, "bad local header");
    const std::uint64_t data = local + 30 + u16(base + local + 26) + u16(base + local + 28);
    in_file(data, csize);

    if (window) {  // --stream
      if (method == 8) {
        if (!stream_inflate(base + data, csize, usize, window, totals)) fail(path, "inflate failed");
      } else if (method == 0) {
        look_at(base + data, usize, totals);
      } else {
        fail(path, "unsupported compression method");
      }
      totals.end_part(usize);
      continue;
    }
    Buffer out(static_cast<unsigned char*>(std::malloc(usize ? usize : 1)));
    if (!out) fail(path, "out of memory");
    if (method == 8) {
      if (libdeflate_deflate_decompress(d, base + data, csize, out.get(), usize, nullptr) != LIBDEFLATE_SUCCESS)
        fail(path, "inflate failed");
    } else if (method == 0) {
      if (csize != usize) fail(path, "stored entry with two sizes");
      std::memcpy(out.get(), base + data, usize);
    } else {
      fail(path, "unsupported compression method");
    }
    look_at(out.get(), usize, totals);
    totals.end_part(usize);
    held.push_back({std::move(out), usize});
  }
  munmap(map, size);
  ++totals.packages;
}

// Touches 256 MiB of fresh pages and prints what one page fault cost.
int fault_price() {
  constexpr std::size_t kBytes = std::size_t{256} << 20;
  const long page = sysconf(_SC_PAGESIZE);
  void* map = mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) fail("--fault-price", "cannot map");
  auto* bytes = static_cast<volatile unsigned char*>(map);
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < kBytes; i += static_cast<std::size_t>(page)) bytes[i] = 1;
  const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  munmap(map, kBytes);
  std::printf("page %ld fault_ns %.0f\n", page, ns / static_cast<double>(kBytes / static_cast<std::size_t>(page)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool per_file = false, stream = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--fault-price") return fault_price();
    if (arg == "--per-file") {
      per_file = true;
    } else if (arg == "--stream") {
      stream = true;
    } else if (std::filesystem::is_directory(arg)) {
      std::vector<std::string> found;
      for (const auto& entry : std::filesystem::directory_iterator(arg))
        if (entry.is_regular_file() && entry.path().extension() == ".xlsx") found.push_back(entry.path().string());
      std::sort(found.begin(), found.end());
      paths.insert(paths.end(), found.begin(), found.end());
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: floor [--stream] [--per-file] FILE.xlsx|DIR... | floor --fault-price\n");
    return 2;
  }

  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::unique_ptr<unsigned char[]> window(stream ? new unsigned char[kWindowBytes] : nullptr);
  std::vector<Part> held;
  Totals totals;
  for (const auto& path : paths) {
    inflate_package(path, d, window.get(), held, totals);
    if (per_file) held.clear();
  }
  libdeflate_free_decompressor(d);
  std::printf("packages %llu parts %llu inflated %llu lt %llu checksum %llx\n",
              static_cast<unsigned long long>(totals.packages), static_cast<unsigned long long>(totals.parts),
              static_cast<unsigned long long>(totals.inflated), static_cast<unsigned long long>(totals.less_than),
              static_cast<unsigned long long>(totals.checksum));
  return 0;
}
