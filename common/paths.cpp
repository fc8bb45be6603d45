/*
 * Supplies the build-time input directory and joins paths.
 */
#include "common/paths.h"

#include "agc_input_dir.h"  // AGC_INPUT_DIR, made by CMakeLists.txt
#include "platform/platform.h"

namespace agc {

const char* default_input_dir() { return AGC_INPUT_DIR; }

std::string join_path(std::string_view dir, std::string_view name) {
  std::string path(dir);
  // A '/' at the end counts even where kSeparator differs, so "in/" gains no second one.
  if (path.empty() || (path.back() != '/' && path.back() != platform::kSeparator)) path += platform::kSeparator;
  path += name;
  return path;
}

}  // namespace agc
