// The batch run: every table of the catalogue, in order, one after another.
#pragma once

#include <string>
#include <string_view>

namespace agc {

struct Context;

// The input directory fixed at build time.
const char* default_input_dir();
// The output directory, relative to the working directory.
inline constexpr std::string_view kOutputDir = "../data";

// `dir` and `name` joined by exactly one "/".
std::string join_path(std::string_view dir, std::string_view name);

// Converts the 60 tables. Returns the process status: 0 when every table was
// converted and both its files written, 1 otherwise.
int run_catalogue(std::string_view input_dir, std::string_view output_dir, Context& ctx);

}  // namespace agc
