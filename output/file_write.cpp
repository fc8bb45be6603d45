#include "output/file_write.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/platform.h"

namespace agc {
namespace {

constexpr std::string_view kTemporarySuffix = ".agc-tmp";
// Names tried before creating a temporary fails: one is taken only where
// something stands at the name already, or a sweep took the new file.
constexpr unsigned kTemporaryNames = 64;

std::string folder_of(const std::string& path) {
  const std::size_t name_at = platform::file_name_start(path);
  return name_at == 0 ? std::string(".") : path.substr(0, name_at);
}

// The number that tells a temporary apart: from the system's generator; where
// it gives nothing, the clock and a count, which the lock still guards.
std::uint64_t fresh_token() {
  std::uint64_t token = 0;
  if (platform::random_number(&token)) return token;
  static std::atomic<std::uint64_t> count{0};
  const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return (now * 0x9E3779B97F4A7C15u) ^ count.fetch_add(1);
}

class DiskFile final : public OutputFile {
 public:
  explicit DiskFile(const std::string& path) : path_(path) {
    for (unsigned tries = 0; tries < kTemporaryNames; ++tries) {
      temp_ = temporary_path(path, platform::process_id(), fresh_token());
      bool exists = false;
      open_ = file_.create_new(temp_, &exists, &reason_);
      if (open_ || !exists) break;
    }
  }
  // Whatever happened, the temporary never outlives a file not committed.
  ~DiskFile() override {
    if (open_) give_up();
  }

  // Pieces are written as they come: the conversion hands them on in runs
  // of tens of kilobytes, so a buffer here would only copy them once more.
  // The first failure is kept, the temporary removed at once (its room may
  // be another table's), and every later piece dropped.
  void append(std::string_view bytes) override {
    if (!open_) return;
    for (bool let_go = false;; let_go = true) {
      std::size_t written = 0;
      bool full = false;
      if (file_.write(bytes.data(), bytes.size(), &written, &full, &reason_)) return;
      bytes.remove_prefix(written);
      if (!full || let_go) {
        short_of_room_ = full;
        break;
      }
      // The files this process replaced and still holds give their room
      // back at once.
      platform::let_go_of_replaced_files();
    }
    failed_ = "write";
    give_up();
  }

  bool short_of_room() const override { return short_of_room_; }

  bool commit(std::string* error) override {
    auto failure = [&](const char* operation) {
      *error = std::string(operation) + " " + path_ + ": " + reason_;
      return false;
    };
    if (failed_) return failure(failed_);
    if (!open_) return failure("open");
    if (!file_.flush(&reason_)) return give_up(), failure("write");
    if (!file_.replace(path_, &reason_)) return give_up(), failure("rename");
    open_ = false;
    return true;
  }

 private:
  void give_up() {
    file_.discard();
    open_ = false;
  }

  std::string path_;
  std::string temp_;
  platform::WriteFile file_;
  bool open_ = false;
  const char* failed_ = nullptr;  // the operation that failed, the temporary removed
  bool short_of_room_ = false;
  std::string reason_;
};

}  // namespace

struct DiskWriter::Impl {
  std::function<bool(std::string_view)> owns;
  std::mutex mutex;
  std::set<std::string> swept;  // folders cleared of the temporaries of killed runs

  // Removes, once per folder, the temporaries of the writer's own file names
  // that no process holds. This writer has none there yet: every create()
  // waits for the sweep of its folder.
  void sweep(const std::string& folder) {
    std::lock_guard lock(mutex);
    if (!swept.insert(folder).second || !owns) return;
    std::vector<std::string> entries;
    std::string ignored;
    if (!platform::list_folder(folder, &entries, &ignored)) return;
    for (const std::string& name : entries) {
      const std::string target = temporary_target(name);
      if (!target.empty() && owns(target)) (void)platform::remove_if_abandoned(folder == "." ? name : folder + name);
    }
  }
};

DiskWriter::DiskWriter(std::function<bool(std::string_view)> owns) : impl_(std::make_unique<Impl>()) {
  impl_->owns = std::move(owns);
}
DiskWriter::~DiskWriter() = default;

std::unique_ptr<OutputFile> DiskWriter::create(const std::string& path) {
  impl_->sweep(folder_of(path));
  return std::make_unique<DiskFile>(path);
}

std::string temporary_path(const std::string& path, unsigned long pid, std::uint64_t token) {
  char hex[17];
  for (int i = 15; i >= 0; --i, token >>= 4) hex[i] = "0123456789abcdef"[token & 0xF];
  hex[16] = '\0';
  const std::size_t name_at = platform::file_name_start(path);
  return path.substr(0, name_at) + "." + path.substr(name_at) + "." + std::to_string(pid) + "-" + hex +
         std::string(kTemporarySuffix);
}

std::string temporary_target(std::string_view name) {
  // "." name "." pid "-" token ".agc-tmp", where the token is 16 hex digits
  // (n, a decimal count, in the naming before); "." name ".agc-tmp" first.
  if (name.size() < 2 + kTemporarySuffix.size() || name[0] != '.' || !name.ends_with(kTemporarySuffix)) return {};
  name.remove_prefix(1);
  name.remove_suffix(kTemporarySuffix.size());
  auto digits = [](std::string_view s, bool hex) {
    return !s.empty() && std::all_of(s.begin(), s.end(),
                                     [&](char c) { return (c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f'); });
  };
  if (const std::size_t dot = name.rfind('.'); dot != std::string_view::npos && dot > 0) {
    const std::string_view tag = name.substr(dot + 1);
    const std::size_t dash = tag.find('-');
    if (dash != std::string_view::npos && digits(tag.substr(0, dash), false) && digits(tag.substr(dash + 1), true))
      return std::string(name.substr(0, dot));
  }
  return std::string(name);
}

}  // namespace agc
