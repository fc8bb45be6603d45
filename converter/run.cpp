#include "converter/run.h"

#include <cstdio>

#include "converter/catalogue.h"
#include "converter/table_conversion.h"

namespace agc {

const char* default_input_dir() { return AGC_INPUT_DIR; }

std::string join_path(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

int run_catalogue(std::string_view input_dir, std::string_view output_dir, Context& ctx) {
  int status = 0;
  for (const CatalogueEntry& entry : catalogue()) {
    const std::string fi = join_path(input_dir, std::string(entry.record) + ".xlsx");
    const std::string fo = join_path(output_dir, std::string(entry.record) + ".dat");
    if (entry.routine(fi, fo, ctx) != Outcome::kConverted) status = 1;
    std::fflush(stdout);
  }
  return status;
}

}  // namespace agc
