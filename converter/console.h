// Console lines on standard output.
#pragma once

#include <cstdio>
#include <string_view>

#include "converter/cell_rules.h"

namespace agc {

class StdoutConsole final : public cells::LineSink {
 public:
  void line(std::string_view text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
  }
};

}  // namespace agc
