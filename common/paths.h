// Paths every program builds the same way.
#pragma once

#include <string>
#include <string_view>

namespace agc {

// The input directory fixed at build time: where agc reads the workbooks,
// and what agc-check checks when given nothing.
const char* default_input_dir();

// `dir` and `name` joined by exactly one separator of the platform.
std::string join_path(std::string_view dir, std::string_view name);

}  // namespace agc
