// A FileWriter that keeps files in memory, for tests and fuzz targets. A path
// in `failing` fails its commit with an error text; `fault_on_commit` raises a
// fault there instead, `throw_on_commit` another exception.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/fault.h"
#include "output/file_write.h"

namespace agc::testing {

class MemoryFiles final : public FileWriter {
 public:
  std::unique_ptr<OutputFile> create(const std::string& path) override { return std::make_unique<File>(*this, path); }

  std::map<std::string, std::string> files;  // committed files by path
  std::set<std::string> failing;
  bool fault_on_commit = false;
  bool throw_on_commit = false;

 private:
  // Gathers the bytes; they reach `files` when committed.
  class File final : public OutputFile {
   public:
    File(MemoryFiles& owner, std::string path) : owner_(owner), path_(std::move(path)) {}
    void append(std::string_view bytes) override { bytes_ += bytes; }
    bool commit(std::string* error) override {
      if (owner_.fault_on_commit) throw Fault("disk exploded");
      if (owner_.throw_on_commit) throw std::runtime_error("unexpected failure");
      if (owner_.failing.count(path_)) return *error = "write " + path_ + ": No space left on device", false;
      owner_.files[path_] = bytes_;
      return true;
    }

   private:
    MemoryFiles& owner_;
    std::string path_;
    std::string bytes_;
  };
};

}  // namespace agc::testing
