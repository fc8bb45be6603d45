// agc: converts the configuration-table workbooks of the catalogue into record
// files and JSON renderings in ../data. Takes no arguments.
#include <exception>
#include <string>

#include "converter/context.h"
#include "converter/run.h"
#include "converter/schemas.h"
#include "platform/platform.h"

int main() {
  platform::init_console();
  try {
    agc::register_schemas();
    return agc::run_catalogue(agc::default_input_dir(), platform::kOutputDir, agc::Context::standard());
  } catch (const std::exception& e) {
    // Before any table (the schemas did not fit in memory): every table
    // fails, and the run says why in one line.
    platform::write_line(std::string("cannot start the conversion: ") + e.what());
    platform::flush_stdout();
    return 1;
  }
}
