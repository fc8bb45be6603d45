#include "merge/package.h"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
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
    if (bytes->size() > kMaxWorkbookBytes) {
      platform::close_file(fd);
      return *error = path + ": more than " + std::to_string(kMaxWorkbookBytes >> 20) + " MiB, not a table workbook",
             false;
    }
  }
  platform::close_file(fd);
  return true;
}

namespace {

struct ZipCloser {
  void operator()(zip_t* zip) const { zip_discard(zip); }
};
struct SourceCloser {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};

std::string zip_message(zip_error_t* e) { return zip_error_strerror(e); }

#ifdef AGC_HAVE_ISAL
// A part deflated ahead, which libzip stores as it is: a source whose stat
// says its method, sizes and CRC, so that zip_close() copies its bytes and
// neither inflates nor deflates them. ISA-L deflates a sheet many times
// faster than zlib, which libzip would deflate it with.
struct Deflated {
  std::string data;
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  std::time_t mtime = 0;
  std::size_t offset = 0;
  zip_error_t error;
};

bool deflate_fast(std::string_view bytes, Deflated* out) {
  isal_zstream stream;
  isal_deflate_init(&stream);
  std::string level_buffer(ISAL_DEF_LVL1_DEFAULT, '\0');
  stream.level = 1;
  stream.level_buf = reinterpret_cast<std::uint8_t*>(level_buffer.data());
  stream.level_buf_size = static_cast<std::uint32_t>(level_buffer.size());
  out->data.assign(bytes.size() / 4 + 4096, '\0');
  std::size_t in = 0, written = 0;
  for (;;) {
    if (stream.avail_in == 0 && in < bytes.size()) {
      const std::size_t n = std::min<std::size_t>(bytes.size() - in, std::size_t{1} << 30);
      stream.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(bytes.data() + in));
      stream.avail_in = static_cast<std::uint32_t>(n);
      in += n;
      stream.end_of_stream = in == bytes.size();
    }
    if (out->data.size() - written < 65536) out->data.resize(out->data.size() * 2);
    stream.next_out = reinterpret_cast<std::uint8_t*>(out->data.data() + written);
    const std::size_t room = std::min<std::size_t>(out->data.size() - written, std::size_t{1} << 30);
    stream.avail_out = static_cast<std::uint32_t>(room);
    if (isal_deflate(&stream) != COMP_OK) return false;
    written += room - stream.avail_out;
    if (stream.internal_state.state == ZSTATE_END) break;
  }
  out->data.resize(written);
  out->size = bytes.size();
  out->crc = crc32_gzip_refl(0, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  return true;
}

zip_int64_t deflated_source(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  Deflated& d = *static_cast<Deflated*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      d.offset = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), d.data.size() - d.offset);
      std::memcpy(data, d.data.data() + d.offset, n);
      d.offset += n;
      return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      zip_stat_t* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = d.size;
      st->comp_size = d.data.size();
      st->comp_method = ZIP_CM_DEFLATE;
      st->crc = d.crc;
      st->mtime = d.mtime;
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_MTIME;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&d.error, data, length);
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&d.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}
#endif

}  // namespace

bool replace_parts(const std::string& package, const std::vector<PartBytes>& parts, std::string* out,
                   std::string* error) {
  zip_error_t zerr;
  zip_error_init(&zerr);
  // The package is written into a buffer source of its own, which keeps
  // what zip_close() writes.
  std::unique_ptr<zip_source_t, SourceCloser> source(zip_source_buffer_create(package.data(), package.size(), 0, &zerr));
  if (!source) return *error = "cannot make the merged package: " + zip_message(&zerr), false;
  // One reference for the archive, which it gives up when closed or
  // discarded, and the one held here, for reading what it wrote.
  zip_source_keep(source.get());
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(source.get(), 0, &zerr));
  if (!zip) {
    zip_source_free(source.get());  // the archive's reference, not taken
    *error = "cannot open ours' package to write it: " + zip_message(&zerr);
    zip_error_fini(&zerr);
    return false;
  }
#ifdef AGC_HAVE_ISAL
  std::vector<std::unique_ptr<Deflated>> deflated;  // outlive zip_close()
#endif
  for (const PartBytes& part : parts) {
    const zip_int64_t index = zip_name_locate(zip.get(), part.name.c_str(), ZIP_FL_NOCASE);
    if (index < 0) return *error = "the package has no part " + part.name, false;
    zip_stat_t st;
    zip_stat_init(&st);
    const bool dated = zip_stat_index(zip.get(), static_cast<zip_uint64_t>(index), 0, &st) == 0 &&
                       (st.valid & ZIP_STAT_MTIME);
#ifdef AGC_HAVE_ISAL
    auto& d = *deflated.emplace_back(std::make_unique<Deflated>());
    zip_error_init(&d.error);
    d.mtime = dated ? st.mtime : std::time(nullptr);
    if (!deflate_fast(part.bytes, &d)) return *error = "cannot deflate " + part.name, false;
    zip_source_t* bytes = zip_source_function(zip.get(), deflated_source, &d);
#else
    zip_source_t* bytes = zip_source_buffer(zip.get(), part.bytes.data(), part.bytes.size(), 0);
#endif
    if (!bytes || zip_file_replace(zip.get(), static_cast<zip_uint64_t>(index), bytes, 0) < 0) {
      if (bytes) zip_source_free(bytes);
      return *error = "cannot replace " + part.name + ": " + zip_strerror(zip.get()), false;
    }
#ifndef AGC_HAVE_ISAL
    (void)zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
#endif
    if (dated) (void)zip_file_set_mtime(zip.get(), static_cast<zip_uint64_t>(index), st.mtime, 0);
  }
  if (zip_close(zip.get()) < 0) return *error = std::string("cannot write the merged package: ") + zip_strerror(zip.get()), false;
  (void)zip.release();  // closed: nothing left to discard
  if (zip_source_open(source.get()) < 0) return *error = "cannot read the merged package back", false;
  out->clear();
  char buffer[1 << 16];
  for (;;) {
    const zip_int64_t got = zip_source_read(source.get(), buffer, sizeof buffer);
    if (got < 0) {
      zip_source_close(source.get());
      return *error = "cannot read the merged package back", false;
    }
    if (got == 0) break;
    out->append(buffer, static_cast<std::size_t>(got));
  }
  zip_source_close(source.get());
  return true;
}

}  // namespace agc::merge
