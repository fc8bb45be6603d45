// A FileWriter that keeps one file in memory and writes nowhere: a
// conversion whose record file is read back at once (agc-diff) gets its bytes
// without a disk, and without holding the rendering, which it does not want.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "output/file_write.h"

namespace agc {

class MemoryWriter final : public FileWriter {
 public:
  // Keeps the file at `path`; the files at other paths are dropped as they
  // are written, and commit as if written.
  explicit MemoryWriter(std::string path) : path_(std::move(path)) {}

  // Only one file at a time is written at the kept path.
  std::unique_ptr<OutputFile> create(const std::string& path) override {
    return std::make_unique<File>(path == path_ ? this : nullptr);
  }

  // The bytes committed at the kept path; empty before (or without) a commit.
  std::optional<std::string>& kept() { return kept_; }

 private:
  class File final : public OutputFile {
   public:
    explicit File(MemoryWriter* owner) : owner_(owner) {}
    void append(std::string_view bytes) override {
      if (owner_) bytes_ += bytes;
    }
    bool commit(std::string*) override {
      if (owner_) owner_->kept_ = std::move(bytes_);
      return true;
    }

   private:
    MemoryWriter* owner_;  // null: a file that is dropped
    std::string bytes_;
  };

  const std::string path_;
  std::optional<std::string> kept_;
};

}  // namespace agc
