// agc: converts the configuration-table workbooks of the catalogue into record
// files and JSON renderings in ../data. Takes no arguments.
#include "converter/run.h"

int main() { return agc::run_program(agc::default_input_dir()); }
