// The table catalogue: the 60 tables in run order, each with the column that
// feeds each field of its row record, and its conversion routine.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace agc {

class FileWriter;
struct ConversionResult;  // table_conversion.h

using ConvertRoutine = ConversionResult (*)(const std::string& fi, const std::string& fo, FileWriter& files);

struct CatalogueEntry {
  std::string_view record;        // row record, e.g. "DB_Task"; also the workbook's and outputs' base name
  std::uint32_t skipped_after_a;  // columns after A that no field reads (B, or B and C)
  ConvertRoutine routine;

  // Column position (A = 0) of the field at `index` (0 for field number 1).
  std::uint32_t column_of(std::uint32_t index) const { return index == 0 ? 0 : index + skipped_after_a; }
};

std::span<const CatalogueEntry> catalogue();
// The entry of `record`, or null.
const CatalogueEntry* find_entry(std::string_view record);
// The entry whose file `file_name` is: its record's name, then `suffix`
// (".xlsx", ".dat"), compared as the system compares file names (on Windows
// DB_TASK.XLSX is DB_Task's workbook). Null when no entry's is.
const CatalogueEntry* entry_of_file(std::string_view file_name, std::string_view suffix);

// One routine per table, named after its row record. Each converts the
// workbook `fi` into the record file `fo` and its JSON rendering, and says
// how that went (print_result() prints it).
#define AGC_TABLE(name, skipped) \
  ConversionResult AgcConvert##name(const std::string& fi, const std::string& fo, FileWriter& files);
#include "converter/catalogue.def"
#undef AGC_TABLE

}  // namespace agc
