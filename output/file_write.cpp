#include "output/file_write.h"

#include <atomic>
#include <charconv>
#include <memory>
#include <mutex>
#include <set>

#include "platform/platform.h"

namespace agc {
namespace {

constexpr std::string_view kTemporarySuffix = ".agc-tmp";
// Names tried before creating a temporary fails: one is taken only where
// something stands at the name already.
constexpr unsigned kTemporaryNames = 64;

std::string folder_of(const std::string& path) {
  const std::size_t name_at = platform::file_name_start(path);
  return name_at == 0 ? std::string(".") : path.substr(0, name_at);
}

class DiskFile final : public OutputFile {
 public:
  DiskFile(const std::string& path, std::atomic<unsigned>& names) : path_(path) {
    for (unsigned tries = 0; tries < kTemporaryNames; ++tries) {
      temp_ = temporary_path(path, platform::process_id(), names++);
      bool exists = false;
      open_ = file_.create_new(temp_, &exists, &reason_);
      if (open_ || !exists) break;
    }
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

struct DiskWriter::Impl {
  std::atomic<unsigned> names{0};
  std::mutex mutex;
  std::set<std::string> swept;  // folders cleared of the temporaries of killed runs

  // Removes, once per folder, the temporaries whose process has ended. This
  // process has none there yet: every create() waits for the sweep of its
  // folder, so one with this process's id is an earlier process's.
  void sweep(const std::string& folder) {
    std::lock_guard lock(mutex);
    if (!swept.insert(folder).second) return;
    std::vector<std::string> entries;
    std::string ignored;
    if (!platform::list_folder(folder, &entries, &ignored)) return;
    const unsigned long self = platform::process_id();
    for (const std::string& name : entries) {
      const unsigned long owner = temporary_owner(name);
      if (owner != 0 && (owner == self || !platform::process_runs(owner)))
        platform::remove_file(folder == "." ? name : folder + name);
    }
  }
};

DiskWriter::DiskWriter() : impl_(std::make_unique<Impl>()) {}
DiskWriter::~DiskWriter() = default;

std::unique_ptr<OutputFile> DiskWriter::create(const std::string& path) {
  impl_->sweep(folder_of(path));
  return std::make_unique<DiskFile>(path, impl_->names);
}

std::string temporary_path(const std::string& path, unsigned long pid, unsigned n) {
  const std::size_t name_at = platform::file_name_start(path);
  return path.substr(0, name_at) + "." + path.substr(name_at) + "." + std::to_string(pid) + "-" + std::to_string(n) +
         std::string(kTemporarySuffix);
}

unsigned long temporary_owner(std::string_view name) {
  // "." name "." pid "-" n ".agc-tmp"
  if (name.size() < 2 || name[0] != '.' || !name.ends_with(kTemporarySuffix)) return 0;
  name.remove_suffix(kTemporarySuffix.size());
  const std::size_t dash = name.rfind('-');
  const std::size_t dot = name.rfind('.', dash);
  if (dash == std::string_view::npos || dot == std::string_view::npos || dot == 0) return 0;
  unsigned long pid = 0;
  unsigned n = 0;
  const char* const pid_end = name.data() + dash;
  const char* const n_end = name.data() + name.size();
  auto [p, pe] = std::from_chars(name.data() + dot + 1, pid_end, pid);
  auto [q, qe] = std::from_chars(name.data() + dash + 1, n_end, n);
  if (pe != std::errc() || p != pid_end || qe != std::errc() || q != n_end || dash + 1 == name.size()) return 0;
  return pid;
}

}  // namespace agc
