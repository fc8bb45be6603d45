/*
 * Reads and compares files in 64 KiB pieces, gathers a part's new bytes, and rebuilds a package
 * around such parts. A part is appended to, then finished, then handed to replace_parts(), which
 * copies the package into a temporary file and has libzip swap the entries there. With ISA-L the
 * bytes are deflated while they arrive, and NewPartSource later feeds them to libzip with their
 * sizes and CRC; without it libzip deflates the plain bytes itself. libzip reads the parts only
 * inside zip_close(), so they must stay alive and in place until replace_parts() returns.
 */
#include "merge/package.h"

#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#ifdef AGC_HAVE_ISAL
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#endif

#include "platform/platform.h"

namespace agc::merge {

bool read_file(const std::string& path, std::string* bytes, std::string* error) {
  const int fd = platform::open_for_reading(path, error);
  if (fd < 0) return false;
  std::uint64_t size = 0;
  // Refuses an oversized file before any of it is read. The comma expression sets the message and
  // returns false; 1 << 30 shifted right by 20 reads as 1024 MiB.
  if (platform::file_size(path, &size) && size > kMaxWorkbookBytes) {
    platform::close_file(fd);
    return *error = path + ": more than " + std::to_string(kMaxWorkbookBytes >> 20) + " MiB, not a table workbook",
           false;
  }
  bytes->clear();
  bytes->reserve(static_cast<std::size_t>(size));
  char buffer[1 << 16];
  for (;;) {
    std::string reason;
    const long got = platform::read_next(fd, buffer, sizeof buffer, &reason);
    if (got < 0) {
      platform::close_file(fd);
      return *error = "cannot read " + path + ": " + reason, false;
    }
    if (got == 0) break;
    bytes->append(buffer, static_cast<std::size_t>(got));
    // Checked again while reading, since the size may be unknown or the file may grow; the excess
    // held is at most one buffer.
    if (bytes->size() > kMaxWorkbookBytes) {
      platform::close_file(fd);
      return *error = path + ": more than " + std::to_string(kMaxWorkbookBytes >> 20) + " MiB, not a table workbook",
             false;
    }
  }
  platform::close_file(fd);
  return true;
}

bool same_files(const std::string& a, const std::string& b, bool* same, std::string* error) {
  std::uint64_t size_a = 0, size_b = 0;
  // Two known sizes that differ settle the answer without opening either file; otherwise the bytes
  // decide.
  if (platform::file_size(a, &size_a) && platform::file_size(b, &size_b) && size_a != size_b) {
    *same = false;
    return true;
  }
  const int fa = platform::open_for_reading(a, error);
  if (fa < 0) return false;
  const int fb = platform::open_for_reading(b, error);
  if (fb < 0) {
    platform::close_file(fa);
    return false;
  }
  static constexpr std::size_t kPiece = std::size_t{1} << 16;
  std::string pa(kPiece, '\0'), pb(kPiece, '\0');
  bool ok = true;
  *same = true;
  // Whole pieces of each, as far as each file reads.
  auto fill = [&](int fd, std::string& piece, const std::string& path, std::size_t* got) {
    *got = 0;
    // One read may return less than was asked for. Filling the whole piece keeps both files in
    // step, so that a short read on one side is not taken for a difference.
    while (*got < kPiece) {
      std::string reason;
      const long n = platform::read_next(fd, piece.data() + *got, kPiece - *got, &reason);
      if (n < 0) return *error = "cannot read " + path + ": " + reason, false;
      if (n == 0) break;
      *got += static_cast<std::size_t>(n);
    }
    return true;
  };
  for (;;) {
    std::size_t got_a = 0, got_b = 0;
    if (!fill(fa, pa, a, &got_a) || !fill(fb, pb, b, &got_b)) {
      ok = false;
      break;
    }
    // The lengths are compared first, so got_a bounds both buffers in memcmp.
    if (got_a != got_b || std::memcmp(pa.data(), pb.data(), got_a) != 0) {
      *same = false;
      break;
    }
    // A short piece is the end of both files. Two equal files of exactly 65536 bytes go round once
    // more, read 0 bytes each, and stop here.
    if (got_a < kPiece) break;
  }
  platform::close_file(fa);
  platform::close_file(fb);
  return ok;
}

namespace {

struct ZipCloser {
  // Drops pending changes without writing them, which is what every early return of
  // replace_parts() wants.
  void operator()(zip_t* zip) const { zip_discard(zip); }
};

// Bytes gathered before each deflating: large enough that the deflater's
// calls cost nothing, small enough to take no memory to speak of.
constexpr std::size_t kDeflateChunk = std::size_t{1} << 18;

}  // namespace

#ifdef AGC_HAVE_ISAL
// ISA-L's deflater at its fastest level, many times faster than zlib's
// (which libzip would deflate the part with), with its CRC kept as it goes.
struct NewPart::Deflater {
  isal_zstream stream;
  // Working memory that ISA-L needs at level 1. The stream keeps a pointer into it, so a Deflater
  // must stay where it was built; NewPart holds it by unique_ptr, and moving a part leaves it in
  // place.
  std::string level_buffer = std::string(ISAL_DEF_LVL1_DEFAULT, '\0');
  bool failed = false;
  Deflater() {
    isal_deflate_init(&stream);
    stream.level = 1;
    stream.level_buf = reinterpret_cast<std::uint8_t*>(level_buffer.data());
    stream.level_buf_size = static_cast<std::uint32_t>(level_buffer.size());
  }
};
#else
struct NewPart::Deflater {};
#endif

NewPart::NewPart(std::string name) : name_(std::move(name)) {
#ifdef AGC_HAVE_ISAL
  deflater_ = std::make_unique<Deflater>();
#endif
}
// Defined here, where Deflater is a complete type, as unique_ptr needs to destroy it.
NewPart::~NewPart() = default;
NewPart::NewPart(NewPart&&) noexcept = default;

void NewPart::append(std::string_view bytes) {
  size_ += bytes.size();
#ifdef AGC_HAVE_ISAL
  pending_.append(bytes);
  if (pending_.size() >= kDeflateChunk) deflate(false);
#else
  data_.append(bytes);
#endif
}

void NewPart::deflate(bool last) {
#ifdef AGC_HAVE_ISAL
  Deflater& d = *deflater_;
  // The CRC covers the bytes before deflating and runs on from chunk to chunk; the stream is raw
  // deflate and carries none itself.
  crc_ = crc32_gzip_refl(crc_, reinterpret_cast<const std::uint8_t*>(pending_.data()), pending_.size());
  isal_zstream& s = d.stream;
  s.next_in = reinterpret_cast<std::uint8_t*>(pending_.data());
  s.avail_in = static_cast<std::uint32_t>(pending_.size());
  s.end_of_stream = last;
  s.flush = NO_FLUSH;
  for (;;) {
    // Room for half the input, at least 64 KiB: 300000 pending bytes get 150000. If that is too
    // little, the loop adds more.
    const std::size_t room = std::max<std::size_t>(pending_.size() / 2, 65536);
    const std::size_t written = data_.size();
    data_.resize(written + room);
    s.next_out = reinterpret_cast<std::uint8_t*>(data_.data() + written);
    s.avail_out = static_cast<std::uint32_t>(room);
    if (isal_deflate(&s) != COMP_OK) d.failed = true;
    data_.resize(written + room - s.avail_out);
    if (d.failed) break;
    // In mid-stream, input used up with room left over means nothing waits for output. The last
    // call must go on until the stream's end is written, even when no input is left.
    if (last ? s.internal_state.state == ZSTATE_END : s.avail_in == 0 && s.avail_out != 0) break;
  }
  pending_.clear();
#else
  (void)last;
#endif
}

// Must run before replace_parts(): it flushes what is still pending and sets deflated_, which
// chooses the libzip source there. The deflater is gone afterwards, so nothing may be appended.
bool NewPart::finish() {
#ifdef AGC_HAVE_ISAL
  deflate(true);
  deflated_ = !deflater_->failed;
  const bool ok = deflated_;
  deflater_.reset();
  return ok;
#else
  return true;
#endif
}

// libzip reads a deflated part through this source: its stat says the
// method, sizes and CRC, so that zip_close() copies its bytes as they are
// and neither inflates nor deflates them.
struct NewPartSource {
  static zip_int64_t call(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    NewPart& part = *static_cast<NewPart*>(state);
    switch (command) {
      case ZIP_SOURCE_OPEN:
        // Each open starts again from the first byte, so the part can be read more than once.
        part.offset_ = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        // At the end n is 0, which libzip takes as the end of the data.
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), part.data_.size() - part.offset_);
        std::memcpy(data, part.data_.data() + part.offset_, n);
        part.offset_ += n;
        return static_cast<zip_int64_t>(n);
      }
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        zip_stat_t* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = part.size_;
        st->comp_size = part.data_.size();
        st->comp_method = ZIP_CM_DEFLATE;
        st->crc = part.crc_;
        st->mtime = static_cast<std::time_t>(part.mtime_);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_MTIME;
        return sizeof(*st);
      }
      case ZIP_SOURCE_ERROR: {
        zip_error_t none;
        zip_error_init(&none);
        const zip_int64_t n = zip_error_to_data(&none, data, length);
        zip_error_fini(&none);
        return n;
      }
      case ZIP_SOURCE_FREE:
        // Nothing to free: the part belongs to the caller's vector.
        return 0;
      case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
      default:
        return -1;
    }
  }
};

// Only chooses a name; the file itself is created when replace_parts() writes the copy. On failure
// path_ stays empty, which is what ok() tests.
TemporaryFile::TemporaryFile() {
  std::error_code code;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(code);
  if (code) {
    error_ = "no temporary folder: " + code.message();
    return;
  }
  std::uint64_t unique = 0;
  (void)platform::random_number(&unique);
  const std::filesystem::path file = folder / ("agc-merge-" + std::to_string(platform::process_id()) + "-" +
                                               std::to_string(unique % 1000000007u) + ".xlsx");
  const std::u8string utf8 = file.u8string();
  path_.assign(utf8.begin(), utf8.end());
}

TemporaryFile::~TemporaryFile() {
  if (path_.empty()) return;
  std::error_code ignored;
  // The error code overload keeps the destructor from throwing, also when the file was never made.
  std::filesystem::remove(std::filesystem::path(std::u8string(path_.begin(), path_.end())), ignored);
}

bool replace_parts(const std::string& package, std::vector<NewPart>& parts, const TemporaryFile& out,
                   std::string* error) {
  if (!out.ok()) return *error = out.error(), false;
  // Ours' package copied, then changed where it lies: libzip writes the
  // changed package beside it, copying each entry not replaced as it is
  // stored, and puts it in its place.
  {
    const int fd = platform::open_for_reading(package, error);
    if (fd < 0) return false;
    std::ofstream copy(std::filesystem::path(std::u8string(out.path().begin(), out.path().end())),
                       std::ios::binary | std::ios::trunc);
    char buffer[1 << 16];
    bool ok = static_cast<bool>(copy);
    for (;;) {
      std::string reason;
      const long got = ok ? platform::read_next(fd, buffer, sizeof buffer, &reason) : 0;
      if (got < 0) *error = "cannot read " + package + ": " + reason, ok = false;
      if (got <= 0) break;
      ok = static_cast<bool>(copy.write(buffer, got));
    }
    platform::close_file(fd);
    // Flushing here brings out a failed write of buffered bytes, which the stream's destructor
    // would swallow. The block then closes the copy before libzip opens it.
    if (!ok || !copy.flush()) return error->empty() ? (*error = "cannot write " + out.path(), false) : false;
  }
  int zerr = 0;
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open(out.path().c_str(), 0, &zerr));
  if (!zip) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    *error = "cannot open the merged package " + out.path() + ": " + zip_error_strerror(&e);
    zip_error_fini(&e);
    return false;
  }
  for (NewPart& part : parts) {
    const zip_int64_t index = zip_name_locate(zip.get(), part.name().c_str(), ZIP_FL_NOCASE);
    if (index < 0) return *error = "the package has no part " + part.name(), false;
    zip_stat_t st;
    zip_stat_init(&st);
    const bool dated =
        zip_stat_index(zip.get(), static_cast<zip_uint64_t>(index), 0, &st) == 0 && (st.valid & ZIP_STAT_MTIME);
    // An entry without a date gets the present time, for the source's stat.
    part.mtime_ = dated ? static_cast<std::int64_t>(st.mtime) : static_cast<std::int64_t>(std::time(nullptr));
    // The final 0 leaves data_ owned by the part; libzip only borrows it.
    zip_source_t* bytes = part.deflated_ ? zip_source_function(zip.get(), NewPartSource::call, &part)
                                         : zip_source_buffer(zip.get(), part.data_.data(), part.data_.size(), 0);
    if (!bytes || zip_file_replace(zip.get(), static_cast<zip_uint64_t>(index), bytes, 0) < 0) {
      // libzip takes over the source only when the replacement succeeds; until then it must be
      // freed here.
      if (bytes) zip_source_free(bytes);
      return *error = "cannot replace " + part.name() + ": " + zip_strerror(zip.get()), false;
    }
    if (!part.deflated_) (void)zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
    if (dated) (void)zip_file_set_mtime(zip.get(), static_cast<zip_uint64_t>(index), st.mtime, 0);
  }
  // Everything is written here. On failure the archive stays open and ZipCloser discards it; on
  // success zip_close() has freed it, so the pointer must be released or it would be freed twice.
  if (zip_close(zip.get()) < 0)
    return *error = std::string("cannot write the merged package: ") + zip_strerror(zip.get()), false;
  (void)zip.release();  // closed: nothing left to discard
  return true;
}

}  // namespace agc::merge
