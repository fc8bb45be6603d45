/*
 * Renders the calling thread's stack as text, one line per frame, with C++ names demangled where
 * that works.
 */
#include "converter/fault.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace agc {
namespace {

// backtrace_symbols gives "binary(mangled+0x1f) [0xaddr]"; the mangled name is
// made readable where it can be.
std::string readable_frame(const char* raw) {
  std::string frame(raw);
  std::size_t open = frame.find('(');
  std::size_t plus = frame.find('+', open);
  // A frame without a name, such as "binary(+0x1f)", is returned as it stands.
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return frame;
  std::string mangled = frame.substr(open + 1, plus - open - 1);
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free.
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
  if (status != 0 || !demangled) return frame;
  return frame.substr(0, open + 1) + demangled.get() + frame.substr(plus);
}

}  // namespace

std::string stack_trace(std::size_t max_bytes) {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  // One block holds the array and its strings, so a single free releases it all. If it is null,
  // frames print as "?".
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, n), &std::free);
  std::string out;
  // Frame 0 is this function.
  for (int i = 1; i < n; ++i) {
    out += '\n';
    out += "  #" + std::to_string(i - 1) + " ";
    out += symbols ? readable_frame(symbols.get()[i]) : std::string("?");
    if (out.size() >= max_bytes) break;
  }
  // The loop stops only after passing the limit, so the last line may be cut short.
  if (out.size() > max_bytes) out.resize(max_bytes);
  return out;
}

}  // namespace agc
