// Where a table's conversion reports and writes.
#pragma once

#include "common/console.h"
#include "output/file_write.h"

namespace agc {

struct Context {
  LineSink& console;
  FileWriter& files;
  // Standard output and the file system.
  static Context& standard();
};

}  // namespace agc
