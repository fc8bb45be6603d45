// Inflate / parse throughput probe for one worksheet entry of an .xlsx file.
//
//   bench MODE FILE.xlsx [ENTRY]      (ENTRY defaults to xl/worksheets/sheet1.xml)
//
// Prints one line: "MODE seconds=S bytes=N cells=C check=K".
// Only the work named by MODE is timed; for parse-only modes the entry is
// inflated first (untimed) with libdeflate. Run each mode in its own process
// so that peak RSS (from /usr/bin/time -v) belongs to that mode alone.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <expat.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <pugixml.hpp>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <minizip/unzip.h>  // not <unzip.h>: minizip also ships a zip.h that would shadow libzip's
#include <zip.h>
#include <zlib.h>

namespace {

// Runs one way of inflating or parsing a worksheet entry per process, chosen by the mode string in
// main. Bytes come from a mapped archive, libzip or minizip, either as one whole buffer or in
// pieces of up to 256 KiB. The parsing modes pass them to expat, whose callbacks gather a cell in
// ExpatState, or to pugixml, whose tree pugi_walk visits; both hand finished cells to Sink, so
// their checksums can be compared. Failures inside the helpers end the process through die, so
// callers get complete results or nothing. report prints the line of figures once the work is
// done.
constexpr std::size_t kChunk = 256 * 1024;

// noreturn lets map_entry end in a die call without a return value. std::exit does not unwind the
// stack, so destructors of local objects such as LibzipEntry do not run.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "error: %s\n", what);
  std::exit(1);
}

// A steady clock does not jump when the system time is set. Its epoch is arbitrary, so just the
// difference of two calls means anything.
double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---------------------------------------------------------------- results
// Everything a reader would hand on per cell is folded into a checksum so the
// parsers can be compared and nothing is optimised away.
struct Sink {
  std::uint64_t cells = 0;
  std::uint64_t check = 0;
  void cell(std::uint32_t row, std::uint32_t col, char type, std::string_view value) {
    ++cells;
    // The products wrap at 32 bits before they widen to 64. Row 1, column 1, type 'n' (110) and an
    // empty value give 1315423911 + 2654435761 + 110 = 3969859782.
    std::uint64_t h = row * 1315423911u + col * 2654435761u + static_cast<unsigned char>(type);
    // Multiplying by 31 makes the order of characters count, so "12" and "21" differ.
    for (unsigned char ch : value) h = h * 31 + ch;
    // Adding makes the total independent of the order in which cells arrive.
    check += h;
  }
};

// "AB123" -> col 28 (1-based), row 123. Returns false on malformed refs.
bool parse_ref(const char* s, std::uint32_t& row, std::uint32_t& col) {
  // Letters count from 1, not 0: in "AB", A gives 1 and B gives 1 * 26 + 2 = 28.
  std::uint32_t c = 0, r = 0;
  while (*s >= 'A' && *s <= 'Z') c = c * 26 + static_cast<std::uint32_t>(*s++ - 'A' + 1);
  while (*s >= '0' && *s <= '9') r = r * 10 + static_cast<std::uint32_t>(*s++ - '0');
  row = r;
  col = c;
  // The whole text must be used up and both parts present: "A1:B2" stops at the colon, "12" has no
  // column and "A0" has row 0, so these fail. row and col are written even then.
  return *s == 0 && c != 0 && r != 0;
}

// ---------------------------------------------------------------- zip: raw
// Memory-mapped archive with a minimal central-directory lookup, used for the
// libdeflate floor and the raw-zlib streaming reference.
struct MappedEntry {
  // Nothing here unmaps the file on destruction, and data points into this mapping, so neither may
  // be used after munmap.
  const unsigned char* map = nullptr;
  std::size_t map_size = 0;
  const unsigned char* data = nullptr;  // start of the deflate stream
  std::uint64_t csize = 0, usize = 0;
  unsigned method = 0;
};

// Zip fields are little-endian and may sit at odd addresses, so they are put together byte by
// byte. The top byte is cast first because shifting an int of 0x80 or more by 24 would reach the
// sign bit.
std::uint32_t rd32(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24; }
std::uint16_t rd16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Finds the end record, follows it to the central directory, walks that list to the named entry
// and computes where its compressed bytes begin.
MappedEntry map_entry(const char* path, const char* name) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) die("open");
  struct stat st{};
  fstat(fd, &st);
  MappedEntry e;
  e.map_size = static_cast<std::size_t>(st.st_size);
  void* m = mmap(nullptr, e.map_size, PROT_READ, MAP_PRIVATE, fd, 0);
  // The mapping stays valid after its descriptor is closed.
  close(fd);
  if (m == MAP_FAILED) die("mmap");
  e.map = static_cast<const unsigned char*>(m);
  // End of central directory: scan back over a possible comment (no zip64 here).
  if (e.map_size < 22) die("file too short");
  // The end record takes 22 bytes when it has no comment, so the search starts there and moves
  // back. In a 1000-byte file it starts at 978 and finds a record with a 10-byte comment at 968.
  std::size_t eocd = e.map_size - 22;
  for (;; --eocd) {
    if (rd32(e.map + eocd) == 0x06054b50) break;
    // A comment holds at most 65535 bytes, which bounds the search; the test for 0 keeps eocd from
    // wrapping below the start.
    if (eocd == 0 || e.map_size - eocd > 22 + 65535) die("no end of central directory");
  }
  std::uint16_t entries = rd16(e.map + eocd + 10);
  const unsigned char* cd = e.map + rd32(e.map + eocd + 16);
  std::size_t name_len = std::strlen(name);
  for (unsigned i = 0; i < entries; ++i) {
    if (rd32(cd) != 0x02014b50) die("bad central directory");
    std::uint16_t n = rd16(cd + 28), x = rd16(cd + 30), k = rd16(cd + 32);
    // Names in the archive are not null-terminated, so the lengths are compared first; that also
    // rules out a match on a mere prefix.
    if (n == name_len && std::memcmp(cd + 46, name, n) == 0) {
      e.method = rd16(cd + 10);
      // Sizes are taken from the central directory, since a local header may hold zeros when its
      // writer put them in a data descriptor after the data.
      e.csize = rd32(cd + 20);
      e.usize = rd32(cd + 24);
      const unsigned char* lh = e.map + rd32(cd + 42);
      if (rd32(lh) != 0x04034b50) die("bad local header");
      // The local header has its own name and extra lengths, and its extra field can differ from
      // the central one, so the start of the data must be computed from here.
      e.data = lh + 30 + rd16(lh + 26) + rd16(lh + 28);
      return e;
    }
    // A central record is 46 fixed bytes plus three variable fields: a 24-character name without
    // extra field or comment moves cd on by 70.
    cd += 46 + n + x + k;
  }
  die("entry not found");
}

std::unique_ptr<char[]> inflate_libdeflate(const MappedEntry& e, std::unique_ptr<char[]> out = nullptr) {
  if (e.method != 8) die("not deflated");
  // A caller may pass its own buffer of at least usize bytes, as the warm mode does. A new one is
  // left uninitialised, so no time goes into clearing it.
  if (!out) out = std::make_unique_for_overwrite<char[]>(e.usize + 1);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  std::size_t got = 0;
  // Output shorter than the declared size is also rejected, so a caller may rely on usize valid
  // bytes.
  if (libdeflate_deflate_decompress(d, e.data, e.csize, out.get(), e.usize, &got) != LIBDEFLATE_SUCCESS ||
      got != e.usize)
    die("libdeflate");
  libdeflate_free_decompressor(d);
  return out;
}

// Streams the entry in kChunk pieces through raw zlib (what libzip and
// minizip both sit on), calling f(ptr, len) for each piece.
template <class F>
void stream_zlib(const MappedEntry& e, F&& f) {
  z_stream zs{};
  // Negative window bits mean raw deflate, which is how zip stores an entry.
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) die("inflateInit2");
  auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
  zs.next_in = const_cast<Bytef*>(e.data);
  zs.avail_in = static_cast<uInt>(e.csize);
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buf.get());
    zs.avail_out = kChunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Input that runs out before the end of the stream gives Z_BUF_ERROR, so it stops here rather
    // than looping.
    if (rc != Z_OK && rc != Z_STREAM_END) die("inflate");
    // The buffer is reused for the next piece, so f has to finish with the bytes before it
    // returns.
    f(buf.get(), kChunk - zs.avail_out);
  }
  inflateEnd(&zs);
}

// ---------------------------------------------------------------- libzip
struct LibzipEntry {
  // The open archive and the entry being read from it. The constructor either opens both or ends
  // the process, so the destructor has two valid handles to close.
  zip_t* za = nullptr;
  zip_file_t* zf = nullptr;
  std::uint64_t usize = 0;
  LibzipEntry(const char* path, const char* name) {
    int err = 0;
    za = zip_open(path, ZIP_RDONLY, &err);
    if (!za) die("zip_open");
    zip_stat_t st;
    zip_stat_init(&st);
    // libzip marks which fields it filled in valid; the size is needed because libzip_whole
    // allocates by it.
    if (zip_stat(za, name, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) die("zip_stat");
    usize = st.size;
    zf = zip_fopen(za, name, 0);
    if (!zf) die("zip_fopen");
  }
  ~LibzipEntry() {
    // The entry is closed before the archive it belongs to.
    zip_fclose(zf);
    zip_close(za);
  }
  std::int64_t read(char* p, std::uint64_t n) { return zip_fread(zf, p, n); }
};

std::unique_ptr<char[]> libzip_whole(const char* path, const char* name, std::uint64_t& size) {
  LibzipEntry z(path, name);
  size = z.usize;
  auto buf = std::make_unique_for_overwrite<char[]>(size + 1);
  std::uint64_t off = 0;
  // zip_fread may return less than was asked for, so it is repeated until the declared size is
  // reached. An early end of data counts as an error.
  while (off < size) {
    auto n = z.read(buf.get() + off, size - off);
    if (n <= 0) die("zip_fread");
    off += static_cast<std::uint64_t>(n);
  }
  return buf;
}

// Reads until zip_fread returns 0, and that empty read is not passed on, so f gets at least one
// byte per call. The count lambda in main relies on this when it reads p[n - 1].
template <class F>
void libzip_chunks(const char* path, const char* name, F&& f) {
  LibzipEntry z(path, name);
  auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
  for (;;) {
    auto n = z.read(buf.get(), kChunk);
    if (n < 0) die("zip_fread");
    if (n == 0) break;
    f(buf.get(), static_cast<std::size_t>(n));
  }
}

// ---------------------------------------------------------------- minizip
struct MinizipEntry {
  unzFile uf = nullptr;
  std::uint64_t usize = 0;
  MinizipEntry(const char* path, const char* name) {
    uf = unzOpen64(path);
    if (!uf) die("unzOpen64");
    // The 1 asks for a case-sensitive match of the name.
    if (unzLocateFile(uf, name, 1) != UNZ_OK) die("unzLocateFile");
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(uf, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) die("info");
    usize = info.uncompressed_size;
    if (unzOpenCurrentFile(uf) != UNZ_OK) die("unzOpenCurrentFile");
  }
  ~MinizipEntry() {
    // The current entry is closed first, since it depends on the archive handle.
    unzCloseCurrentFile(uf);
    unzClose(uf);
  }
  int read(char* p, unsigned n) { return unzReadCurrentFile(uf, p, n); }
};

std::unique_ptr<char[]> minizip_whole(const char* path, const char* name, std::uint64_t& size) {
  MinizipEntry z(path, name);
  size = z.usize;
  auto buf = std::make_unique_for_overwrite<char[]>(size + 1);
  std::uint64_t off = 0;
  while (off < size) {
    std::uint64_t want = size - off;
    // The length parameter is unsigned and the result an int, so a request is capped at 1 GiB to
    // let its count fit. A 3 GiB entry takes at least three reads.
    int n = z.read(buf.get() + off, static_cast<unsigned>(want > (1u << 30) ? (1u << 30) : want));
    if (n <= 0) die("unzReadCurrentFile");
    off += static_cast<std::uint64_t>(n);
  }
  return buf;
}

// The minizip counterpart of libzip_chunks: same piece size, and again no empty piece reaches f.
template <class F>
void minizip_chunks(const char* path, const char* name, F&& f) {
  MinizipEntry z(path, name);
  auto buf = std::make_unique_for_overwrite<char[]>(kChunk);
  for (;;) {
    int n = z.read(buf.get(), kChunk);
    if (n < 0) die("unzReadCurrentFile");
    if (n == 0) break;
    f(buf.get(), static_cast<std::size_t>(n));
  }
}

// ---------------------------------------------------------------- expat
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Strict Open XML workbooks use this namespace, so both are accepted.
constexpr std::string_view kStrictNs = "http://purl.oclc.org/ooxml/spreadsheetml/main";

// Returns the local name if `name` ("ns|local" from XML_ParserCreateNS) is
// in one of the worksheet namespaces, else nullptr.
const char* sheet_local(const char* name) {
  // The separator check rejects a longer namespace that merely starts with this one. An equal
  // prefix proves that name is at least this long, so the index stays inside the string.
  if (std::strncmp(name, kMainNs.data(), kMainNs.size()) == 0 && name[kMainNs.size()] == '|')
    return name + kMainNs.size() + 1;
  if (std::strncmp(name, kStrictNs.data(), kStrictNs.size()) == 0 && name[kStrictNs.size()] == '|')
    return name + kStrictNs.size() + 1;
  // Elements of other namespaces, or of none, end up here and the handlers ignore them.
  return nullptr;
}

// What the expat callbacks remember between events. on_start resets the cell's type and value,
// on_text adds to value while in_text is set, and on_end passes the finished cell to sink.
struct ExpatState {
  Sink sink;
  std::string value;  // reused across cells
  bool in_text = false;
  bool in_cell = false;
  std::uint32_t row = 0, col = 0, spans_hint = 0;
  char type = 'n';
};

void XMLCALL on_start(void* ud, const XML_Char* name, const XML_Char** atts) {
  auto* s = static_cast<ExpatState*>(ud);
  const char* local = sheet_local(name);
  if (!local) return;
  if (local[0] == 'c' && local[1] == 0) {
    s->in_cell = true;
    // The t attribute is optional, and a cell without it is a number. Without this reset a cell
    // would inherit the type of the one before.
    s->type = 'n';
    s->value.clear();
    // expat passes attributes as alternating names and values, ended by a null pointer, hence the
    // step of 2.
    for (const XML_Char** a = atts; *a; a += 2) {
      if (a[0][0] == 'r' && a[0][1] == 0) {
        std::uint32_t r, c;
        // A cell whose r is present must parse, or the run ends; its row then replaces the one
        // taken from the row element.
        if (!parse_ref(a[1], r, c)) die("bad cell ref");
        s->row = r;
        s->col = c;
      } else if (a[0][0] == 't' && a[0][1] == 0) {
        s->type = a[1][0];  // s, str, inlineStr, b, e, n: first letter is enough here
      }
    }
  } else if (s->in_cell && ((local[0] == 'v' && local[1] == 0) || (local[0] == 't' && local[1] == 0))) {
    // Text is collected inside v or t, and just within a cell, so a v or t elsewhere in the sheet
    // does not get into a value.
    s->in_text = true;
  } else if (std::strcmp(local, "row") == 0) {
    for (const XML_Char** a = atts; *a; a += 2) {
      if (a[0][0] == 'r' && a[0][1] == 0) {
        s->row = static_cast<std::uint32_t>(std::strtoul(a[1], nullptr, 10));
      } else if (std::strcmp(a[0], "spans") == 0) {
        const char* colon = std::strchr(a[1], ':');
        s->spans_hint = colon ? static_cast<std::uint32_t>(std::strtoul(colon + 1, nullptr, 10)) : 0;
      }
    }
  }
}

void XMLCALL on_end(void* ud, const XML_Char* name) {
  auto* s = static_cast<ExpatState*>(ud);
  const char* local = sheet_local(name);
  if (!local) return;
  if (local[0] == 'c' && local[1] == 0) {
    // Sent at the closing tag, when the value is complete. expat reports an end for a self-closed
    // cell too, so an empty cell is counted with an empty value.
    s->sink.cell(s->row, s->col, s->type, s->value);
    s->in_cell = false;
  } else if ((local[0] == 'v' || local[0] == 't') && local[1] == 0) {
    s->in_text = false;
  }
}

void XMLCALL on_text(void* ud, const XML_Char* text, int len) {
  auto* s = static_cast<ExpatState*>(ud);
  // expat may deliver one text in several calls, for instance around an entity or at a buffer
  // edge, so the pieces are appended. They are not null-terminated, which is why len is used.
  if (s->in_text) s->value.append(text, static_cast<std::size_t>(len));
}

// Couples a parser with its state. The parser keeps the address of st, so the object must not be
// copied or moved after construction.
struct ExpatParser {
  XML_Parser p;
  ExpatState st;
  ExpatParser() {
    // expat joins namespace and local name with this character, and sheet_local looks for the same
    // one.
    p = XML_ParserCreateNS(nullptr, '|');
    XML_SetUserData(p, &st);
    XML_SetElementHandler(p, on_start, on_end);
    XML_SetCharacterDataHandler(p, on_text);
  }
  ~ExpatParser() { XML_ParserFree(p); }
  // final tells expat that the document is complete; elements left open are reported as an error
  // just then. Callers that feed pieces therefore end with an empty final call.
  void feed(const char* data, std::size_t n, bool final) {
    if (XML_Parse(p, data, static_cast<int>(n), final) != XML_STATUS_OK) die(XML_ErrorString(XML_GetErrorCode(p)));
  }
  // Zero-copy feeding: the inflater writes straight into expat's own buffer.
  template <class Read>
  void feed_from(Read&& read) {
    for (;;) {
      void* b = XML_GetBuffer(p, kChunk);
      if (!b) die("XML_GetBuffer");
      std::size_t n = read(static_cast<char*>(b), kChunk);
      // A read of 0 bytes marks the end of the input and is still parsed, as the final call,
      // before the loop stops.
      if (XML_ParseBuffer(p, static_cast<int>(n), n == 0) != XML_STATUS_OK)
        die(XML_ErrorString(XML_GetErrorCode(p)));
      if (n == 0) break;
    }
  }
};

// ---------------------------------------------------------------- pugixml
void pugi_walk(const pugi::xml_document& doc, Sink& sink, std::string& value) {
  // pugixml returns an empty node for a missing child, so the chain needs no checks and a document
  // without sheetData gives zero cells. It matches names as written, without resolving namespaces.
  pugi::xml_node sd = doc.child("worksheet").child("sheetData");
  for (pugi::xml_node row = sd.child("row"); row; row = row.next_sibling("row")) {
    (void)row.attribute("r").as_uint();
    (void)row.attribute("spans").value();
    for (pugi::xml_node c = row.child("c"); c; c = c.next_sibling("c")) {
      std::uint32_t r = 0, col = 0;
      if (!parse_ref(c.attribute("r").value(), r, col)) die("bad cell ref");
      // Same default and first-letter rule as in on_start, which the checksums need in order to
      // agree.
      char type = 'n';
      if (auto t = c.attribute("t")) type = t.value()[0];
      value.clear();
      // A v child takes precedence; otherwise the text comes from the first t directly under is.
      // With neither, value stays empty and the cell still counts.
      if (auto v = c.child("v")) {
        value.assign(v.child_value());
      } else if (auto is = c.child("is")) {
        value.assign(is.child("t").child_value());
      }
      sink.cell(r, col, type, value);
    }
  }
}

// Modes that parse nothing pass a null Sink, and cells and check are printed as 0.
void report(const char* mode, double secs, std::uint64_t bytes, const Sink* s) {
  std::printf("%s seconds=%.4f bytes=%llu cells=%llu check=%016llx\n", mode, secs,
              static_cast<unsigned long long>(bytes), s ? static_cast<unsigned long long>(s->cells) : 0ULL,
              s ? static_cast<unsigned long long>(s->check) : 0ULL);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s MODE FILE.xlsx [ENTRY]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const char* path = argv[2];
  const char* entry = argc > 3 ? argv[3] : "xl/worksheets/sheet1.xml";
  std::uint64_t size = 0, total = 0;
  unsigned char sum = 0;  // keeps chunk loops honest
  auto count = [&](const char* p, std::size_t n) {
    total += n;
    // Reads a single byte per piece, so the inflated data is used at next to no cost.
    sum ^= static_cast<unsigned char>(p[n - 1]);
  };

  if (mode == "noop") {
    // Does no work, so what is measured from outside is the cost of the process itself.
    report("noop", 0, 0, nullptr);
  } else if (mode == "libzip-whole") {
    double t = now();
    auto buf = libzip_whole(path, entry, size);
    // The time is taken before the buffer's last byte is looked at, so that read is not part of
    // it.
    t = now() - t;
    sum = static_cast<unsigned char>(buf[size - 1]);
    report(mode.c_str(), t, size, nullptr);
  } else if (mode == "libzip-chunk") {
    double t = now();
    libzip_chunks(path, entry, count);
    report(mode.c_str(), now() - t, total, nullptr);
  } else if (mode == "minizip-whole") {
    double t = now();
    auto buf = minizip_whole(path, entry, size);
    t = now() - t;
    sum = static_cast<unsigned char>(buf[size - 1]);
    report(mode.c_str(), t, size, nullptr);
  } else if (mode == "minizip-chunk") {
    double t = now();
    minizip_chunks(path, entry, count);
    report(mode.c_str(), now() - t, total, nullptr);
  } else if (mode == "libdeflate-whole") {
    // The clock starts before the file is mapped, so page faults on the archive and on the new
    // output buffer are included.
    double t = now();
    MappedEntry e = map_entry(path, entry);
    auto buf = inflate_libdeflate(e);
    t = now() - t;
    sum = static_cast<unsigned char>(buf[e.usize - 1]);
    report(mode.c_str(), t, e.usize, nullptr);
  } else if (mode == "libdeflate-whole-warm") {
    // As above with the output pages already faulted in and the archive
    // pages already read: the pure decompression cost.
    MappedEntry e = map_entry(path, entry);
    auto out = std::make_unique_for_overwrite<char[]>(e.usize + 1);
    // Writing the buffer makes the system supply its pages now, before the clock starts.
    std::memset(out.get(), 0, e.usize + 1);
    // One byte per 4096 is enough to bring in a page: a 10000-byte archive is read at 0, 4096 and
    // 8192.
    for (std::size_t i = 0; i < e.map_size; i += 4096) sum ^= e.map[i];
    double t = now();
    auto buf = inflate_libdeflate(e, std::move(out));
    t = now() - t;
    sum = static_cast<unsigned char>(buf[e.usize - 1]);
    report(mode.c_str(), t, e.usize, nullptr);
  } else if (mode == "zlib-chunk") {
    double t = now();
    MappedEntry e = map_entry(path, entry);
    stream_zlib(e, count);
    report(mode.c_str(), now() - t, total, nullptr);
  } else if (mode == "expat-whole" || mode == "pugixml-whole") {
    // Parse only: inflate first, untimed.
    MappedEntry e = map_entry(path, entry);
    auto buf = inflate_libdeflate(e);
    // buf holds its own copy of the inflated bytes, and just usize is used from e after this.
    munmap(const_cast<unsigned char*>(e.map), e.map_size);
    size = e.usize;
    if (mode == "expat-whole") {
      // Creating the parser is part of the measured time; inflating is not.
      double t = now();
      ExpatParser xp;
      xp.feed(buf.get(), size, true);
      report(mode.c_str(), now() - t, size, &xp.st.sink);
    } else {
      double t = now();
      pugi::xml_document doc;
      // Parsing in place rewrites buf, and the tree's strings point into it, so buf must outlive
      // doc. Declaring it first ensures that.
      pugi::xml_parse_result r = doc.load_buffer_inplace(buf.get(), size);
      if (!r) die(r.description());
      double tp = now() - t;
      Sink sink;
      std::string value;
      pugi_walk(doc, sink, value);
      double tt = now() - t;
      // Splits the total: a load of 0.8 s and a total of 1.0 s print a walk of 0.2 s. The line
      // goes to stderr, so stdout keeps its one-line form.
      std::fprintf(stderr, "pugixml load=%.4f walk=%.4f\n", tp, tt - tp);
      report(mode.c_str(), tt, size, &sink);
    }
  } else if (mode == "libzip-chunk+expat") {
    double t = now();
    ExpatParser xp;
    LibzipEntry z(path, entry);
    xp.feed_from([&](char* p, std::size_t n) {
      auto got = z.read(p, n);
      if (got < 0) die("zip_fread");
      total += static_cast<std::uint64_t>(got);
      // Returning 0 at the end of the entry is what makes feed_from close the document.
      return static_cast<std::size_t>(got);
    });
    report(mode.c_str(), now() - t, total, &xp.st.sink);
  } else if (mode == "libzip-chunk+expat-copy") {
    // Same, but through our own reused 256 KiB buffer and XML_Parse (copying).
    double t = now();
    ExpatParser xp;
    libzip_chunks(path, entry, [&](const char* p, std::size_t n) {
      total += n;
      // More pieces may follow, so none is marked final; the empty call after the loop does that.
      xp.feed(p, n, false);
    });
    xp.feed("", 0, true);
    report(mode.c_str(), now() - t, total, &xp.st.sink);
  } else if (mode == "minizip-chunk+expat") {
    double t = now();
    ExpatParser xp;
    MinizipEntry z(path, entry);
    xp.feed_from([&](char* p, std::size_t n) {
      // feed_from asks for kChunk bytes at a time, so the cast to unsigned loses nothing.
      int got = z.read(p, static_cast<unsigned>(n));
      if (got < 0) die("unzReadCurrentFile");
      total += static_cast<std::uint64_t>(got);
      return static_cast<std::size_t>(got);
    });
    report(mode.c_str(), now() - t, total, &xp.st.sink);
  } else if (mode == "zlib-chunk+expat") {
    double t = now();
    ExpatParser xp;
    MappedEntry e = map_entry(path, entry);
    stream_zlib(e, [&](const char* p, std::size_t n) {
      total += n;
      xp.feed(p, n, false);
    });
    xp.feed("", 0, true);
    report(mode.c_str(), now() - t, total, &xp.st.sink);
  } else if (mode == "libzip-whole+pugixml") {
    double t = now();
    // The clock is already running, so unlike pugixml-whole this covers inflating, loading and
    // walking together.
    auto buf = libzip_whole(path, entry, size);
    pugi::xml_document doc;
    pugi::xml_parse_result r = doc.load_buffer_inplace(buf.get(), size);
    if (!r) die(r.description());
    Sink sink;
    std::string value;
    pugi_walk(doc, sink, value);
    report(mode.c_str(), now() - t, size, &sink);
  } else if (mode == "libzip-whole+expat") {
    double t = now();
    auto buf = libzip_whole(path, entry, size);
    ExpatParser xp;
    // The whole entry goes in as one final piece, so no closing call is needed.
    xp.feed(buf.get(), size, true);
    report(mode.c_str(), now() - t, size, &xp.st.sink);
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
  }
  // Gives sum a visible effect, so the compiler cannot drop the reads that feed it. The space goes
  // to stderr and leaves the result line alone.
  if (sum == 0xFF) std::fputc(' ', stderr);
  return 0;
}
