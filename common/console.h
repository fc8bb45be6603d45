// Console lines: where the conversion reports, standard output, and sinks
// that hold lines to print them later.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace agc {

// Takes whole console lines, without their line break.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void line(std::string_view text) = 0;
  // Hands the lines taken so far on to where they go (standard output's
  // buffer to the system), as a table's last line does.
  virtual void flush() {}
};

class StdoutConsole final : public LineSink {
 public:
  void line(std::string_view text) override { platform::write_line(text); }
  void flush() override { platform::flush_stdout(); }
};

// Keeps the lines it is given, in order: a recording console.
class HeldLines final : public LineSink {
 public:
  void line(std::string_view text) override { lines.emplace_back(text); }
  void print_to(LineSink& sink) const {
    for (const std::string& l : lines) sink.line(l);
  }
  std::vector<std::string> lines;
};

// Holds lines to print them later, in order, in bounded memory: past
// kMemoryBytes they go to a scratch file, so a table that reports millions
// of cells takes no more memory than one that reports a few. Where no
// scratch file can be had, or it takes no more, line() throws Fault once
// kMemoryBytes are held: a table that cannot hold its lines fails, it never
// grows in memory instead. A line is held whole or not at all.
class LineSpool final : public LineSink {
 public:
  static constexpr std::size_t kMemoryBytes = std::size_t{1} << 20;

  LineSpool() = default;
  LineSpool(LineSpool&&) noexcept;
  LineSpool& operator=(LineSpool&&) noexcept;
  ~LineSpool() override;

  void line(std::string_view text) override;
  // Prints every line held, in order, and empties the spool.
  void print_to(LineSink& sink);
  bool empty() const { return held_.empty() && spilled_ == 0; }
  // The bytes of lines held in memory.
  std::size_t memory_bytes() const { return held_.size(); }

 private:
  void spill();

  std::string held_;  // the lines not spilled: each a 4-byte length, then its text
  std::unique_ptr<platform::ScratchFile> file_;
  std::uint64_t spilled_ = 0;  // bytes of whole lines in the file
};

}  // namespace agc
