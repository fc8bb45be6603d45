// A fault inside one table's conversion: thrown where it arises, with the
// call stack taken there, and caught once, by the guarded conversion; and
// the two console lines that report a fault (or, on Windows, a crash) in
// every program.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace agc {

// The two lines of a fault begin with these: the description's, and the
// call-stack trace's.
inline constexpr std::string_view kFaultLine = " panic,error=";
inline constexpr std::string_view kTraceLine = "stack--->";

// What a fault's trace is cut to.
inline constexpr std::size_t kTraceBytes = 4096;

// Text trace of the calling thread's stack, one frame a line, cut to
// `max_bytes`.
std::string stack_trace(std::size_t max_bytes = kTraceBytes);

class Fault : public std::exception {
 public:
  explicit Fault(std::string description) : description_(std::move(description)), trace_(stack_trace()) {}
  const char* what() const noexcept override { return description_.c_str(); }
  const std::string& trace() const { return trace_; }

 private:
  std::string description_;
  std::string trace_;
};

}  // namespace agc
