#include "merge/package.h"

#include <zip.h>

#include <memory>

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

}  // namespace

bool replace_parts(const std::string& package, const std::vector<PartBytes>& parts, std::string* out,
                   std::string* error) {
  zip_error_t zerr;
  zip_error_init(&zerr);
  // The package is written into a buffer source of its own, which keeps
  // what zip_close() writes.
  std::unique_ptr<zip_source_t, SourceCloser> source(zip_source_buffer_create(package.data(), package.size(), 0, &zerr));
  if (!source) return *error = "cannot make the merged package: " + zip_message(&zerr), false;
  zip_source_keep(source.get());
  std::unique_ptr<zip_t, ZipCloser> zip(zip_open_from_source(source.get(), 0, &zerr));
  if (!zip) {
    zip_error_fini(&zerr);
    return *error = "cannot open ours' package to write it: " + zip_message(&zerr), false;
  }
  zip_source_keep(source.get());  // zip_discard() would free it once more
  for (const PartBytes& part : parts) {
    const zip_int64_t index = zip_name_locate(zip.get(), part.name.c_str(), ZIP_FL_NOCASE);
    if (index < 0) return *error = "the package has no part " + part.name, false;
    zip_stat_t st;
    zip_stat_init(&st);
    const bool dated = zip_stat_index(zip.get(), static_cast<zip_uint64_t>(index), 0, &st) == 0 &&
                       (st.valid & ZIP_STAT_MTIME);
    zip_source_t* bytes = zip_source_buffer(zip.get(), part.bytes.data(), part.bytes.size(), 0);
    if (!bytes || zip_file_replace(zip.get(), static_cast<zip_uint64_t>(index), bytes, 0) < 0) {
      if (bytes) zip_source_free(bytes);
      return *error = "cannot replace " + part.name + ": " + zip_strerror(zip.get()), false;
    }
    (void)zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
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
