// A workbook package as bytes: read from a file, and made anew from another
// package with some of its parts replaced, every other entry copied as it is
// stored.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace agc::merge {

// The largest workbook file a merge reads.
inline constexpr std::uint64_t kMaxWorkbookBytes = std::uint64_t{1} << 30;

// The bytes of the file at `path`, at most kMaxWorkbookBytes of them.
bool read_file(const std::string& path, std::string* bytes, std::string* error);

// Whether the files at `a` and `b` hold the same bytes, read a piece at a
// time; false with `*error` where one does not read.
bool same_files(const std::string& a, const std::string& b, bool* same, std::string* error);

// A file of this process's own in the system's temporary folder, removed
// when this goes.
class TemporaryFile {
 public:
  TemporaryFile();
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }  // UTF-8
  const std::string& error() const { return error_; }

 private:
  std::string path_, error_;
};

// A part's new bytes, deflated as they are appended where the build has a
// fast deflater (ISA-L), else kept for libzip to deflate: a sheet written a
// row at a time is never held whole.
class NewPart {
 public:
  explicit NewPart(std::string name);
  ~NewPart();
  NewPart(NewPart&&) noexcept;
  const std::string& name() const { return name_; }
  void append(std::string_view bytes);
  // Once every byte is appended; false when the deflater fails.
  bool finish();
  std::uint64_t size() const { return size_; }

 private:
  friend bool replace_parts(const std::string&, std::vector<NewPart>&, const TemporaryFile&, std::string*);
  struct Deflater;
  std::string name_;
  std::string pending_;  // appended, not yet deflated
  std::string data_;     // deflated (or, without a deflater, the bytes themselves)
  std::uint64_t size_ = 0;
  std::uint32_t crc_ = 0;
  bool deflated_ = false;
  std::unique_ptr<Deflater> deflater_;
  // For libzip's reading of data_.
  std::size_t offset_ = 0;
  std::int64_t mtime_ = 0;
  friend struct NewPartSource;
  void deflate(bool last);
};

// Writes into `out` the package in the file `package` with each of `parts`
// (finished) in place of the entry of its name, dated as that entry was;
// every other entry is copied as stored. Nothing of either is held in
// memory but the parts.
bool replace_parts(const std::string& package, std::vector<NewPart>& parts, const TemporaryFile& out,
                   std::string* error);

}  // namespace agc::merge
