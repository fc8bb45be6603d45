// agc reading its workbooks from a folder of the build tree instead of the
// samples: the scripts that run the converter on large workbooks of their own
// (two runs into one folder) put them there.
#include "converter/context.h"
#include "converter/run.h"
#include "converter/schemas.h"
#include "platform/platform.h"

int main() {
  platform::init_console();
  agc::register_schemas();
  return agc::run_catalogue(AGC_TEST_INPUT_DIR, platform::kOutputDir, agc::Context::standard());
}
