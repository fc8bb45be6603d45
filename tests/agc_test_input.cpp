// agc reading its workbooks from a folder of the build tree instead of the
// samples: the scripts that run the converter on large workbooks of their own
// (two runs into one folder) put them there.
#include "converter/run.h"

int main() { return agc::run_program(AGC_TEST_INPUT_DIR); }
