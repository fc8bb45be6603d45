#include "output/file_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace agc {
namespace {

// Writes to an open file. The first failed write is kept and every later
// piece dropped; the caller asks for it at the end.
//   (Pieces are written as they come: the conversion hands them on in runs of
//   tens of kilobytes, so a buffer here would only copy them once more.)
class FileSink {
 public:
  explicit FileSink(int fd) : fd_(fd) {}

  void append(std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0 && error_ == 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = errno;
        return;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }
  // The first error (errno), or 0.
  int error() const { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

}  // namespace

std::string temporary_path(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, name_at) + "." + path.substr(name_at) + ".agc-tmp";
}

namespace {

class DiskFile final : public OutputFile {
 public:
  explicit DiskFile(const std::string& path) : path_(path), temp_(temporary_path(path)) {
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd_ < 0) open_error_ = errno;
    else sink_ = std::make_unique<FileSink>(fd_);
  }
  // Whatever happened, the temporary never outlives a file not committed.
  ~DiskFile() override {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(temp_.c_str());
  }

  void append(std::string_view bytes) override {
    if (sink_) sink_->append(bytes);
  }

  std::string commit() override {
    auto failure = [&](const char* operation, int err) {
      return std::string(operation) + " " + path_ + ": " + std::strerror(err);
    };
    if (fd_ < 0) return failure("open", open_error_);
    if (int err = sink_->error(); err != 0) return failure("write", err);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return discard(failure("write", errno));
    if (::rename(temp_.c_str(), path_.c_str()) != 0) return discard(failure("rename", errno));
    return {};
  }

 private:
  std::string discard(std::string error) {
    ::unlink(temp_.c_str());
    return error;
  }

  std::string path_;
  std::string temp_;
  int fd_ = -1;
  int open_error_ = 0;
  std::unique_ptr<FileSink> sink_;
};

}  // namespace

std::unique_ptr<OutputFile> DiskWriter::create(const std::string& path) { return std::make_unique<DiskFile>(path); }

}  // namespace agc
