// One table's conversion: workbook -> record file + JSON rendering, each row
// encoded as the reader hands it on, straight into the two files'
// temporaries. Nothing of a table reaches the console or its files before
// the whole workbook has been read: a later worksheet that cannot be read
// still fails the open. Everything after the open runs guarded: a fault ends
// this table only, reported in two console lines.
//
// Errors in the conversion (converter/): a fault inside a table's conversion
// is thrown (Fault, fault.h; any other exception counts as one) and caught
// at one boundary, TableConversion's guarded(); everything else a table has
// to say goes to its console lines and its Outcome.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "converter/catalogue.h"
#include "converter/context.h"
#include "xlsx/worksheet.h"

namespace agc {

// Converts the rows of a table's first worksheet as the reader hands them on,
// each row encoded straight into the temporaries of the record file and the
// rendering. Row positions 0 and 1 are the header rows; the data rows run
// from position 2 to the first row without cells.
//
// What a table may write: its record file, its rendering and its console
// lines together may come to `output_limit` bytes (output_limit_for()). A
// table that would write more is refused, as a fault, before the row that
// would pass the limit reaches a file: one long text named by every cell
// of a column is refused having written the limit, not gigabytes.
class TableConversion final : public xlsx::SheetSink {
 public:
  // `fi` names the workbook in console lines; `fo` is the record file's path.
  TableConversion(const CatalogueEntry& entry, const std::string& fi, const std::string& fo, FileWriter& files,
                  std::uint64_t output_limit = kOutputFloorBytes);
  ~TableConversion() override;

  // Everything of the reading so far is dropped: its console lines, its
  // temporaries, its counts.
  void restart() override;
  void row(const xlsx::SheetRow& row) override;
  void finish(const xlsx::SheetShape& shape) override;

  // Once the workbook has been read whole: writes both files, then prints the
  // table's console lines in order, the fault's two lines last.
  Outcome complete(LineSink& console);
  // The first worksheet's used range, once read: record i came from sheet
  // row first_row + 2 + i.
  const xlsx::UsedRange& used_range() const;

  // What every table may write, whatever its workbook's size.
  static constexpr std::uint64_t kOutputFloorBytes = std::uint64_t{128} << 20;
  // How many times its workbook's size a larger table may write: as much as
  // a workbook may inflate to before the reader takes it for a bomb.
  static constexpr std::uint64_t kOutputPerWorkbookByte = 250;

 private:
  struct Setup;
  class Impl;
  std::unique_ptr<Setup> setup_;  // what every reading of the sheet shares
  std::unique_ptr<Impl> impl_;    // what one reading builds
};

// The output limit of a table whose workbook file has `workbook_bytes`.
std::uint64_t output_limit_for(std::uint64_t workbook_bytes);

// Opens the workbook `fi` and converts its first worksheet into the record
// file `fo` and its rendering. Whatever the reading throws, on this thread or
// on one working for it, ends the table with its two fault lines; running
// out of memory while reading is an open error. `range`, when given,
// receives the first worksheet's used range once the workbook has been read.
Outcome convert_table(const CatalogueEntry& entry, const std::string& fi, const std::string& fo, Context& ctx,
                      xlsx::UsedRange* range = nullptr);

// The two lines of a fault begin with these: the description's, and the
// call-stack trace's.
inline constexpr std::string_view kFaultLine = " panic,error=";
inline constexpr std::string_view kTraceLine = "stack--->";

// Prints the two lines of a fault that ended a table's conversion: the
// description and the call-stack trace (the fault's own, or this thread's).
void print_fault(const std::exception* fault, LineSink& console);

// The console line of a workbook `fi` that does not open for `error`.
std::string open_error_line(std::string_view error, std::string_view fi);

// The JSON rendering's path: `fo` with its final ".dat" replaced by ".json"
// (or ".json" appended when it has none).
std::string json_path(const std::string& fo);

// Column letters of a column index (0 -> "A", 26 -> "AA").
std::string column_name(std::uint32_t index);

}  // namespace agc
