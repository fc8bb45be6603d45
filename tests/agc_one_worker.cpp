// agc converting one table at a time: the address-space test holds a run of
// several workers to what one worker converts under the same limit.
#include "converter/run.h"

int main() { return agc::run_program(agc::default_input_dir(), 1); }
