#include "output/file_write.h"

#include <memory>

#include "platform/platform.h"

namespace agc {

std::string temporary_path(const std::string& path) {
  const std::size_t name_at = platform::file_name_start(path);
  return path.substr(0, name_at) + "." + path.substr(name_at) + ".agc-tmp";
}

namespace {

class DiskFile final : public OutputFile {
 public:
  explicit DiskFile(const std::string& path) : path_(path), temp_(temporary_path(path)) {
    open_ = file_.create(temp_, &reason_);
  }
  // Whatever happened, the temporary never outlives a file not committed.
  ~DiskFile() override {
    if (!open_) return;
    std::string ignored;
    (void)file_.close(&ignored);
    platform::remove_file(temp_);
  }

  // Pieces are written as they come: the conversion hands them on in runs
  // of tens of kilobytes, so a buffer here would only copy them once more.
  // The first failure is kept, and every later piece dropped.
  void append(std::string_view bytes) override {
    if (open_ && failed_.empty() && !file_.write(bytes.data(), bytes.size(), &reason_)) failed_ = "write";
  }

  bool commit(std::string* error) override {
    auto failure = [&](const char* operation) {
      *error = std::string(operation) + " " + path_ + ": " + reason_;
      return false;
    };
    if (!open_) return failure("open");
    if (!failed_.empty()) return failure("write");
    open_ = false;
    if (!file_.close(&reason_)) return discard(), failure("write");
    if (!platform::replace_file(temp_, path_, &reason_)) return discard(), failure("rename");
    return true;
  }

 private:
  void discard() { platform::remove_file(temp_); }

  std::string path_;
  std::string temp_;
  platform::WriteFile file_;
  bool open_ = false;
  std::string failed_;  // the operation that failed, while the file stays open
  std::string reason_;
};

}  // namespace

std::unique_ptr<OutputFile> DiskWriter::create(const std::string& path) { return std::make_unique<DiskFile>(path); }

}  // namespace agc
