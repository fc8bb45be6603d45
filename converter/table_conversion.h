// One table's conversion: workbook -> list record -> record file + JSON
// rendering. Everything after a successful open runs guarded: a fault ends
// this table only, reported in two console lines.
#pragma once

#include <string>

#include "converter/catalogue.h"
#include "converter/cell_rules.h"
#include "output/file_write.h"

namespace agc {

// Where a conversion reports and writes.
struct Context {
  cells::LineSink& console;
  FileWriter& files;
  // Standard output and the file system.
  static Context& standard();
};

Outcome convert_table(const CatalogueEntry& entry, const std::string& fi, const std::string& fo, Context& ctx);

// The JSON rendering's path: `fo` with its final ".dat" replaced by ".json"
// (or ".json" appended when it has none).
std::string json_path(const std::string& fo);

// Column letters of a column index (0 -> "A", 26 -> "AA").
std::string column_name(std::uint32_t index);

}  // namespace agc
