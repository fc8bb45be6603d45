// agc: converts the configuration-table workbooks of the catalogue into record
// files and JSON renderings in ../data. Takes no arguments.
#include "converter/context.h"
#include "converter/run.h"
#include "converter/schemas.h"
#include "platform/platform.h"

int main() {
  platform::init_console();
  agc::register_schemas();
  return agc::run_catalogue(agc::default_input_dir(), platform::kOutputDir, agc::Context::standard());
}
