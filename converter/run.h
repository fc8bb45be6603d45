// The batch run: every table of the catalogue, its console lines in
// catalogue order.
#pragma once

#include <string_view>

#include "common/paths.h"  // default_input_dir(), which agc reads

namespace agc {

struct Context;

// Converts the 60 tables, `workers` of them at a time (0: one per processor,
// at most kMaxWorkers, common/in_order.h). Each table's console lines are
// held until the tables before it have printed theirs, so the console reads
// as if the tables had been converted one after another. Whatever a table's conversion throws, on
// any of the threads that work for it, ends that table alone with its two
// fault lines. Once a table's file has found the disk full, the tables left
// are converted one at a time in catalogue order, the tables that found it
// full among them (again, but for their files already written). Returns the
// process status: 0 when every table was converted and both its files
// written, 1 otherwise.
int run_catalogue(std::string_view input_dir, std::string_view output_dir, Context& ctx, unsigned workers = 0);

// What agc's main() does, first thing to last: sets the process up (on
// Windows a crash anywhere prints a fault's two lines and ends the run at
// once with status 1: after an access violation nothing in the process can
// be trusted to go on), registers the schemas and converts the catalogue's
// tables from `input_dir` into the output directory. Returns the process
// status. `workers` as run_catalogue() takes it.
int run_program(std::string_view input_dir, unsigned workers = 0);

}  // namespace agc
