/*
 * Takes the stack trace from the platform layer, passing max_bytes through.
 */
#include "common/fault.h"

#include "platform/platform.h"

namespace agc {

std::string stack_trace(std::size_t max_bytes) { return platform::stack_trace(max_bytes); }

}  // namespace agc
