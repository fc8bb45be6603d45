#include "common/console.h"

#include <cstring>
#include <memory>

#include "common/fault.h"

namespace agc {
namespace {

void put_length(std::string& out, std::uint32_t n) {
  char bytes[4];
  std::memcpy(bytes, &n, 4);
  out.append(bytes, 4);
}

std::uint32_t get_length(const char* p) {
  std::uint32_t n;
  std::memcpy(&n, p, 4);
  return n;
}

// Prints the lines of `held` (lengths and texts) that are whole; returns
// the bytes used.
std::size_t print_whole(std::string_view held, LineSink& sink) {
  std::size_t at = 0;
  while (held.size() - at >= 4) {
    const std::uint32_t n = get_length(held.data() + at);
    if (held.size() - at - 4 < n) break;
    sink.line(held.substr(at + 4, n));
    at += 4 + n;
  }
  return at;
}

}  // namespace

LineSpool::LineSpool(LineSpool&&) noexcept = default;
LineSpool& LineSpool::operator=(LineSpool&&) noexcept = default;
LineSpool::~LineSpool() = default;

void LineSpool::line(std::string_view text) {
  // A console line longer than 4 GiB does not exist: the texts that make
  // lines are cut far below that.
  text = text.substr(0, UINT32_MAX);
  // Room for the whole line first, so that a line is held whole or not at all.
  held_.reserve(held_.size() + 4 + text.size());
  put_length(held_, static_cast<std::uint32_t>(text.size()));
  held_.append(text);
  if (held_.size() >= kMemoryBytes) spill();
}

void LineSpool::spill() {
  auto cannot_hold = [](const std::string& why) {
    return Fault("the console lines of this table cannot be held: " + std::to_string(kMemoryBytes >> 20) +
                 " MiB in memory, and " + why);
  };
  std::string reason;
  if (!file_) {
    auto file = std::make_unique<platform::ScratchFile>();
    if (!file->open(&reason)) throw cannot_hold("no scratch file in the folder for temporary files: " + reason);
    file_ = std::move(file);
  }
  // What the file took of these bytes is never read back; the lines held
  // stay, and the caller reports why no more are taken.
  if (!file_->write(held_.data(), held_.size(), &reason))
    throw cannot_hold("the scratch file takes no more: " + reason);
  spilled_ += held_.size();
  held_.clear();
}

void LineSpool::print_to(LineSink& sink) {
  if (spilled_ > 0) {
    std::string reason;
    if (file_->rewind(&reason)) {
      const auto buffer = std::make_unique_for_overwrite<char[]>(kMemoryBytes);
      std::string carry;  // a line cut by the end of a read
      for (std::uint64_t left = spilled_; left > 0;) {
        const long n = file_->read(buffer.get(), left < kMemoryBytes ? left : kMemoryBytes, &reason);
        if (n <= 0) break;
        left -= static_cast<std::uint64_t>(n);
        carry.append(buffer.get(), static_cast<std::size_t>(n));
        carry.erase(0, print_whole(carry, sink));
      }
    }
  }
  file_.reset();
  spilled_ = 0;
  print_whole(held_, sink);
  held_.clear();
}

}  // namespace agc
