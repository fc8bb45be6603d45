#include "output/file_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace agc {
namespace {

// Appends to an open file through a buffer. The first failed write is kept
// and every later piece dropped; the caller asks for it at the end.
class FileSink final : public ByteSink {
 public:
  explicit FileSink(int fd) : fd_(fd), buffer_(new char[kBufferBytes]) {}

  void append(std::string_view bytes) override {
    if (error_ != 0) return;
    if (used_ + bytes.size() > kBufferBytes) {
      flush();
      if (bytes.size() >= kBufferBytes) return put(bytes.data(), bytes.size());
    }
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
  }

  // Writes out what the buffer holds; returns the first error (errno), or 0.
  int flush() {
    if (error_ == 0 && used_ > 0) put(buffer_.get(), used_);
    used_ = 0;
    return error_;
  }

 private:
  static constexpr std::size_t kBufferBytes = std::size_t{1} << 20;

  void put(const char* p, std::size_t left) {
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

  int fd_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  int error_ = 0;
};

}  // namespace

std::string temporary_path(const std::string& path) {
  std::size_t slash = path.rfind('/');
  std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, name_at) + "." + path.substr(name_at) + ".agc-tmp";
}

std::string DiskWriter::write_whole(const std::string& path, std::string_view bytes) {
  return write_streamed(path, [&](ByteSink& sink) { sink.append(bytes); });
}

std::string DiskWriter::write_streamed(const std::string& path, const Producer& produce) {
  const std::string temp = temporary_path(path);
  auto failure = [&](const char* operation, int err) {
    return std::string(operation) + " " + path + ": " + std::strerror(err);
  };
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return failure("open", errno);
  // Whatever happens below, the temporary never outlives a failure.
  struct Cleanup {
    const std::string& temp;
    int fd;
    bool done = false;
    ~Cleanup() {
      if (done) return;
      if (fd >= 0) ::close(fd);
      ::unlink(temp.c_str());
    }
  } cleanup{temp, fd};

  FileSink sink(fd);
  produce(sink);
  if (int err = sink.flush(); err != 0) return failure("write", err);
  cleanup.fd = -1;
  if (::close(fd) != 0) return failure("write", errno);
  if (::rename(temp.c_str(), path.c_str()) != 0) return failure("rename", errno);
  cleanup.done = true;
  return {};
}

}  // namespace agc
