// Console lines: where the conversion reports, standard output, and a sink
// that holds lines to print them later.
#pragma once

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
};

class StdoutConsole final : public LineSink {
 public:
  void line(std::string_view text) override { platform::write_line(text); }
};

// Keeps the lines it is given, in order.
class HeldLines final : public LineSink {
 public:
  void line(std::string_view text) override { lines.emplace_back(text); }
  void print_to(LineSink& sink) const {
    for (const std::string& l : lines) sink.line(l);
  }
  std::vector<std::string> lines;
};

}  // namespace agc
