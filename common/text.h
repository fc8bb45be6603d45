// Small things the tools' reports share: colours on a terminal, counted
// nouns.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace agc {

// Whether a report to standard output should be coloured: a terminal that
// shows colours, and no NO_COLOR in the environment (no-color.org).
inline bool colours_wanted() {
  const char* no_color = std::getenv("NO_COLOR");
  return platform::stdout_shows_colours() && !(no_color && *no_color);
}

// ANSI colours of a text report, each empty when colour is off.
struct Colours {
  explicit Colours(bool on)
      : bold(on ? "\x1b[1m" : ""),
        red(on ? "\x1b[31m" : ""),
        green(on ? "\x1b[32m" : ""),
        yellow(on ? "\x1b[33m" : ""),
        dim(on ? "\x1b[2m" : ""),
        reset(on ? "\x1b[0m" : "") {}
  std::string bold, red, green, yellow, dim, reset;
};

// "1 row", "3 rows".
inline std::string plural(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace agc
