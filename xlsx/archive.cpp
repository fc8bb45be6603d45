#include "xlsx/archive.h"

#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/threads.h"
#include "platform/platform.h"
#include "xlsx/fast_inflate.h"
#include "xlsx/seams.h"

namespace xlsx {
namespace {

// A package with more entries than this is not a workbook anyone wrote by hand
// or by a spreadsheet program; refusing it bounds the name index.
constexpr zip_int64_t kMaxEntries = 200000;
constexpr std::size_t kChunkBytes = 256 * 1024;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Some writers on Windows store entry names with backslashes
// ("xl\worksheets\sheet1.xml"); part names always use "/".
std::string part_name_of(const char* entry) {
  std::string name(entry);
  for (char& c : name)
    if (c == '\\') c = '/';
  return name;
}

// libzip says it ran out of memory, or that zlib did, as one more error; it
// is thrown as what it is, so that the table gets its out-of-memory line.
// Some of libzip's own allocation failures it reports as something else (an
// entry of the central directory that it could not allocate makes the
// package "not a zip archive"): the C library's errno tells them apart.
// Cleared before each libzip call whose failure becomes an error text,
// ENOMEM after it means that an allocation failed there.
void throw_if_out_of_memory(int code, int system_code, int saved_errno) {
  constexpr int kZlibOutOfMemory = -4;  // Z_MEM_ERROR
  if (code == ZIP_ER_MEMORY || (code == ZIP_ER_ZLIB && system_code == kZlibOutOfMemory) || saved_errno == ENOMEM)
    throw std::bad_alloc();
}
void throw_if_out_of_memory(zip_error_t* err) {
  throw_if_out_of_memory(zip_error_code_zip(err), zip_error_code_system(err), errno);
}

std::string zip_error_text(int code) {
  zip_error_t err;
  zip_error_init_with_code(&err, code);
  std::string text = zip_error_strerror(&err);
  zip_error_fini(&err);
  return text;
}

// Says what a file that is not a zip archive looks like, from its first bytes.
std::string describe_non_zip(std::span<const unsigned char> head) {
  static const unsigned char kOle[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (head.size() >= sizeof kOle && std::equal(std::begin(kOle), std::end(kOle), head.begin()))
    return "not a zip package but an OLE compound file (an encrypted workbook or a legacy .xls)";
  if (head.empty()) return "not a zip package: the file is empty";
  static const unsigned char kLocalHeader[] = {'P', 'K', 3, 4};
  if (head.size() >= 4 && std::equal(std::begin(kLocalHeader), std::end(kLocalHeader), head.begin()))
    return "a damaged or truncated zip package: its directory cannot be found";
  return "not a zip package";
}

// Parts at least this large are inflated on a second thread.
constexpr std::uint64_t kPipelineBytes = std::uint64_t{4} << 20;
// Room in front of every piece for the end of the previous one (Piece).
constexpr std::size_t kHeadroomBytes = 16 * 1024;

// A piece buffer: headroom, then room for one piece.
std::unique_ptr<char[]> piece_buffer() { return std::make_unique_for_overwrite<char[]>(kHeadroomBytes + kChunkBytes); }

// Inflates piece after piece into one reused buffer and hands each to the
// sink, all on this thread. Returns what the sink made of the last piece.
template <typename Inflate>
Take in_turn(Inflate& inflate, const PieceSink& sink) {
  auto buffer = piece_buffer();
  while (std::size_t n = inflate(buffer.get() + kHeadroomBytes)) {
    const Take take = sink(Piece{buffer.get() + kHeadroomBytes, n, kHeadroomBytes});
    if (take != Take::kMore) return take;
  }
  return Take::kMore;
}

// Inflates on a second thread while this one hands the previous pieces to
// the sink, so that inflating overlaps parsing. Pieces travel through a ring
// of buffers; `inflate` runs only on the worker, `sink` only here. What the
// worker throws is thrown here, after the pieces it inflated before; without
// a worker, everything is done in turn on this thread.
template <typename Inflate>
Take pipeline(Inflate& inflate, const PieceSink& sink) {
  constexpr std::size_t kSlots = 4;
  std::unique_ptr<char[]> slots[kSlots];
  std::size_t sizes[kSlots] = {};
  for (auto& slot : slots) slot = piece_buffer();
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t produced = 0, consumed = 0;  // pieces so far
  bool done = false;                       // the worker has inflated its last piece, or failed
  bool stop = false;                       // the sink wants no more
  std::exception_ptr failure;              // what the worker threw

  auto work = [&] {
    try {
      for (;;) {
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return stop || produced - consumed < kSlots; });
          if (stop) return;
        }
        if (auto fault = seams::on_inflater_thread.load()) fault();
        std::size_t slot = produced % kSlots;
        std::size_t n = inflate(slots[slot].get() + kHeadroomBytes);
        {
          std::lock_guard lock(mutex);
          if (n == 0)
            done = true;
          else
            sizes[slot] = n, ++produced;
        }
        changed.notify_all();
        if (n == 0) return;
      }
    } catch (...) {
      {
        std::lock_guard lock(mutex);
        failure = std::current_exception();
        done = true;
      }
      changed.notify_all();
    }
  };
  std::thread worker;
  if (!agc::start_thread(worker, work)) return in_turn(inflate, sink);
  // The worker is stopped and joined however this thread leaves, a throwing
  // sink included.
  struct Join {
    std::thread& worker;
    std::mutex& mutex;
    std::condition_variable& changed;
    bool& stop;
    ~Join() {
      {
        std::lock_guard lock(mutex);
        stop = true;
      }
      changed.notify_all();
      worker.join();
    }
  } join{worker, mutex, changed, stop};

  for (;;) {
    std::size_t slot;
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return produced > consumed || done; });
      if (produced == consumed) {
        if (failure) std::rethrow_exception(failure);
        return Take::kMore;
      }
      slot = consumed % kSlots;
    }
    const Take take = sink(Piece{slots[slot].get() + kHeadroomBytes, sizes[slot], kHeadroomBytes});
    {
      std::lock_guard lock(mutex);
      ++consumed;
    }
    changed.notify_all();
    if (take != Take::kMore) return take;
  }
}

// Where a part's inflated bytes come from. next() fills `out` with up to
// kChunkBytes: the count, 0 at the end of the part or on trouble, which
// `failure` or `declined` then tell.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::size_t next(char* out) = 0;
  std::string failure;
  bool declined = false;
};

// libzip's own reader: inflates with zlib and checks the CRC.
class LibzipSource final : public Source {
 public:
  LibzipSource(zip_file_t* file, const std::string& name) : file_(file), name_(name) {}
  ~LibzipSource() override { zip_fclose(file_); }
  std::size_t next(char* out) override {
    errno = 0;
    zip_int64_t n = zip_fread(file_, out, kChunkBytes);
    if (n < 0) {
      throw_if_out_of_memory(zip_file_get_error(file_));
      failure = name_ + ": " + zip_file_strerror(file_);
      return 0;
    }
    return static_cast<std::size_t>(n);
  }

 private:
  zip_file_t* file_;
  const std::string& name_;
};

// The fast inflater (fast_inflate.h) over the stored (compressed) bytes that
// libzip hands out, with the CRC and the size checked against the zip
// headers. It declines on anything wrong with the stream, so that the
// reference reader, run again from the start, reports it in its own words.
//   PERF NOTE: ISA-L inflates about three times as fast as zlib on sheet XML,
//   streaming into the reused piece buffers; libdeflate inflates a whole part
//   into one buffer of its declared size, whose first-touch page faults cost
//   more than it saves (bench/bench_inflate.cpp).
class FastSource final : public Source {
 public:
  FastSource(zip_file_t* raw, std::uint32_t crc, std::uint64_t size)
      : raw_(raw),
        crc_(crc),
        size_(size),
        inflater_(FastInflater::make([this](char* into, std::size_t capacity) -> long {
          const zip_int64_t n = zip_fread(raw_, into, capacity);
          return n < 0 ? -1 : static_cast<long>(n);
        })) {}
  ~FastSource() override { zip_fclose(raw_); }

  std::size_t next(char* out) override {
    const std::size_t n = inflater_->next(out, kChunkBytes);
    if (inflater_->declined()) return decline();
    total_ += n;
    // The whole part is known good before its last piece is handed on, as
    // libzip checks it before returning that piece.
    if (inflater_->finished() && (inflater_->crc() != crc_ || total_ != size_)) return decline();
    return n;
  }

 private:
  std::size_t decline() {
    declined = true;
    return 0;
  }
  zip_file_t* raw_;
  std::uint32_t crc_;
  std::uint64_t size_;
  std::unique_ptr<FastInflater> inflater_;
  std::uint64_t total_ = 0;
};

}  // namespace

struct Archive::Impl {
  zip_t* zip = nullptr;
  // Bytes of the parts read so far, stored and inflated: many parts that
  // each stay under the bomb check's floor must not add up to a bomb.
  std::uint64_t stored_read = 0;
  std::uint64_t inflated_read = 0;
  std::unordered_map<std::string, zip_uint64_t> exact;
  std::unordered_map<std::string, zip_uint64_t> folded;

  ~Impl() {
    if (zip) zip_discard(zip);
  }

  // Indexes the entry names once; two entries with the same name (or names
  // equal but for case) make the package ambiguous, so it is refused.
  bool index(std::string* error) {
    zip_int64_t n = zip_get_num_entries(zip, 0);
    if (n < 0) return *error = "cannot list the zip entries", false;
    if (n > kMaxEntries) return *error = "too many zip entries (" + std::to_string(n) + ")", false;
    exact.reserve(static_cast<std::size_t>(n));
    folded.reserve(static_cast<std::size_t>(n));
    for (zip_int64_t i = 0; i < n; ++i) {
      errno = 0;
      const char* name = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
      if (!name) {
        throw_if_out_of_memory(zip_get_error(zip));
        return *error = "cannot read the name of zip entry " + std::to_string(i), false;
      }
      std::string key = part_name_of(name);
      if (!key.empty() && key.back() == '/') continue;  // directory entry
      if (!folded.emplace(lower_ascii(key), i).second) return *error = "duplicate part name in the zip: " + key, false;
      exact.emplace(std::move(key), i);
    }
    return true;
  }

  bool find(std::string_view part, zip_uint64_t& index) const {
    std::string key(part);
    if (auto it = exact.find(key); it != exact.end()) {
      index = it->second;
      return true;
    }
    if (auto it = folded.find(lower_ascii(key)); it != folded.end()) {
      index = it->second;
      return true;
    }
    return false;
  }
};

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Archive::~Archive() = default;
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;

std::unique_ptr<Archive> Archive::open_file(const std::string& path, std::string* error) {
  int fd = platform::open_for_reading(path, error);
  if (fd < 0) return nullptr;
  unsigned char head[8] = {};
  std::string reason;
  long got = platform::read_head(fd, head, sizeof head, &reason);
  if (got < 0) {
    *error = "cannot read " + path + ": " + reason;
    platform::close_file(fd);
    return nullptr;
  }

  int code = 0;
  errno = 0;
  zip_t* zip = zip_fdopen(fd, ZIP_RDONLY, &code);  // takes the descriptor on success
  if (!zip) {
    const int saved_errno = errno;
    platform::close_file(fd);
    throw_if_out_of_memory(code, 0, saved_errno);
    *error = code == ZIP_ER_NOZIP ? describe_non_zip({head, static_cast<std::size_t>(got)})
                                  : "cannot open the zip package: " + zip_error_text(code);
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->zip = zip;
  if (!impl->index(error)) return nullptr;
  return std::unique_ptr<Archive>(new Archive(std::move(impl)));
}

std::unique_ptr<Archive> Archive::open_memory(std::span<const std::byte> bytes, std::string* error) {
  if (bytes.empty()) {
    *error = describe_non_zip({});
    return nullptr;
  }
  zip_error_t zerr;
  zip_error_init(&zerr);
  errno = 0;
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zerr);
  if (!src) {
    throw_if_out_of_memory(&zerr);
    *error = std::string("cannot read the package: ") + zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    return nullptr;
  }
  zip_t* zip = zip_open_from_source(src, ZIP_RDONLY, &zerr);
  if (!zip) {
    const int saved_errno = errno;
    zip_source_free(src);
    throw_if_out_of_memory(zip_error_code_zip(&zerr), zip_error_code_system(&zerr), saved_errno);
    int code = zip_error_code_zip(&zerr);
    auto head = std::span(reinterpret_cast<const unsigned char*>(bytes.data()), std::min<std::size_t>(bytes.size(), 8));
    *error = code == ZIP_ER_NOZIP ? describe_non_zip(head)
                                  : std::string("cannot open the zip package: ") + zip_error_strerror(&zerr);
    zip_error_fini(&zerr);
    return nullptr;
  }
  zip_error_fini(&zerr);
  auto impl = std::make_unique<Impl>();
  impl->zip = zip;
  if (!impl->index(error)) return nullptr;
  return std::unique_ptr<Archive>(new Archive(std::move(impl)));
}

bool Archive::has(std::string_view part) const {
  zip_uint64_t index;
  return impl_->find(part, index);
}

Archive::Read Archive::read(std::string_view part, std::uint64_t max_bytes, std::uint64_t ratio_floor,
                            std::uint64_t max_ratio, const PieceSink& sink, Inflater inflater,
                            std::string* error) const {
  const std::string name(part);
  auto failed = [&](std::string text) {
    *error = std::move(text);
    return Read::kFailed;
  };
  zip_uint64_t index;
  if (!impl_->find(part, index)) return failed(name + ": part is missing");

  zip_stat_t st;
  zip_stat_init(&st);
  errno = 0;
  if (zip_stat_index(impl_->zip, index, 0, &st) != 0) {
    throw_if_out_of_memory(zip_get_error(impl_->zip));
    return failed(name + ": " + zip_strerror(impl_->zip));
  }
  if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
    return failed(name + ": part is encrypted");
  // The declared size is checked first, but the inflated bytes are counted as
  // well: a damaged or hostile header may understate them.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > max_bytes)
    return failed(name + ": part declares " + std::to_string(st.size) + " bytes, more than the limit of " +
                  std::to_string(max_bytes));
  const std::uint64_t stored = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
  auto dense = [&](std::uint64_t inflated, std::uint64_t from) {
    return inflated > ratio_floor && inflated / max_ratio > from;
  };
  auto too_dense = [&](std::uint64_t inflated) {
    return dense(inflated, stored) || dense(impl_->inflated_read + inflated, impl_->stored_read + stored);
  };
  if ((st.valid & ZIP_STAT_SIZE) && too_dense(st.size))
    return failed(name + ": part declares " + std::to_string(st.size) + " bytes from " + std::to_string(stored) +
                  " stored bytes, a decompression bomb");

  std::unique_ptr<Source> source;
  const zip_uint64_t wanted = ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC | ZIP_STAT_SIZE;
  if (inflater == Inflater::kFast && FastInflater::available() && (st.valid & wanted) == wanted &&
      st.comp_method == ZIP_CM_DEFLATE) {
    zip_file_t* raw = zip_fopen_index(impl_->zip, index, ZIP_FL_COMPRESSED);
    if (!raw) return Read::kDeclined;
    source = std::make_unique<FastSource>(raw, st.crc, st.size);
  }
  if (!source) {
    errno = 0;
    zip_file_t* file = zip_fopen_index(impl_->zip, index, 0);
    if (!file) {
      throw_if_out_of_memory(zip_get_error(impl_->zip));
      return failed(name + ": " + zip_strerror(impl_->zip));
    }
    source = std::make_unique<LibzipSource>(file, name);
  }

  std::string trouble;  // why the reading ended early
  std::uint64_t total = 0;
  // Inflates the next piece into `out`: its size, or 0 at the end or on an
  // error (then set in `trouble`) or a decline (then set in the source).
  const bool declared = st.valid & ZIP_STAT_SIZE;
  auto inflate_piece = [&](char* out) -> std::size_t {
    std::size_t n = source->next(out);
    if (n == 0) {
      trouble = source->failure;
      return 0;
    }
    total += n;
    // The stream would fail its size check only at its end; a header that
    // understates a bomb is caught at the first byte past what it declares.
    if (declared && total > st.size) {
      trouble = name + ": part inflates to more than the " + std::to_string(st.size) + " bytes it declares";
      return 0;
    }
    if (total > max_bytes) {
      trouble = name + ": part inflates to more than the limit of " + std::to_string(max_bytes) + " bytes";
      return 0;
    }
    if (too_dense(total)) {
      trouble = name + ": the parts read inflate to more than " + std::to_string(max_ratio) +
                " times their stored size, a decompression bomb";
      return 0;
    }
    return n;
  };

  const Take take = (st.valid & ZIP_STAT_SIZE) && st.size >= kPipelineBytes ? pipeline(inflate_piece, sink)
                                                                            : in_turn(inflate_piece, sink);
  // The sink's verdict first: the inflating thread may have read ahead into
  // trouble that the sink, stopping earlier, never reached.
  if (take == Take::kDecline) return Read::kDeclined;
  if (take == Take::kStop) return Read::kRead;
  if (source->declined) return Read::kDeclined;
  if (!trouble.empty()) return failed(std::move(trouble));
  impl_->stored_read += stored;
  impl_->inflated_read += total;
  return Read::kRead;
}

}  // namespace xlsx
