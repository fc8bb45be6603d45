// floor: the physical floor of reading a workbook. Maps each .xlsx package,
// reads the zip central directory, and inflates every entry with libdeflate in
// one call into a buffer of its declared size. Every inflated part is held
// until the end (all packages of a directory together), as a reader that
// keeps the whole XML would. Prints one summary line.
//
//   floor PATH...        PATH: an .xlsx file or a directory of them
//   floor --per-file ... frees each package's parts before the next package
#include <fcntl.h>
#include <libdeflate.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
  std::uint64_t packages = 0, parts = 0, inflated = 0, checksum = 0;
};

// Inflates every entry of the package at `path` and appends the parts to `held`.
void inflate_package(const std::string& path, libdeflate_decompressor* d, std::vector<Part>& held, Totals& totals) {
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
    // One byte of every page, enough to tell two inflated packages apart.
    for (std::uint64_t i = 0; i < usize; i += 4096) totals.checksum = (totals.checksum ^ out.get()[i]) * 0x100000001b3;
    totals.checksum ^= usize;
    totals.inflated += usize;
    ++totals.parts;
    held.push_back({std::move(out), usize});
  }
  munmap(map, size);
  ++totals.packages;
}

}  // namespace

int main(int argc, char** argv) {
  bool per_file = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--per-file") {
      per_file = true;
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
    std::fprintf(stderr, "usage: floor [--per-file] FILE.xlsx|DIR...\n");
    return 2;
  }

  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::vector<Part> held;
  Totals totals;
  for (const auto& path : paths) {
    inflate_package(path, d, held, totals);
    if (per_file) held.clear();
  }
  libdeflate_free_decompressor(d);
  std::printf("packages %llu parts %llu inflated %llu checksum %llx\n",
              static_cast<unsigned long long>(totals.packages), static_cast<unsigned long long>(totals.parts),
              static_cast<unsigned long long>(totals.inflated), static_cast<unsigned long long>(totals.checksum));
  return 0;
}
