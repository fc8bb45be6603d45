// One table's conversion: workbook -> record file + JSON rendering, each row
// encoded as the reader hands it on, straight into the two files'
// temporaries. Nothing of a table reaches the console or its files before
// the whole workbook has been read: a later worksheet that cannot be read
// still fails the open. Everything after the open runs guarded: a fault ends
// this table only, reported in two console lines.
//
// Errors in the conversion (converter/): a fault inside a table's conversion
// is thrown (Fault, fault.h; any other exception counts as one) and caught
// at one boundary, TableConversion's guarded(); how a table ended, and
// everything it has to say, is its ConversionResult, which print_result()
// renders as the table's console lines.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/console.h"
#include "common/fault.h"
#include "converter/catalogue.h"
#include "converter/cell_rules.h"
#include "output/file_write.h"
#include "xlsx/worksheet.h"

namespace agc {

// How a table's conversion ended.
enum class Ending {
  kConverted,    // both files written
  kOpenError,    // the workbook does not open: nothing written
  kNoWorksheet,  // the workbook has no worksheet: nothing written, nothing said
  kFault,        // the conversion stopped: nothing written
  kNotWritten,   // converted, but a file was not written (the other may have been)
};

// What became of one table's conversion: how it ended and why, and the
// lines it printed on its way. A conversion prints nothing itself; its
// console lines are print_result()'s rendering of this.
struct ConversionResult {
  Ending ending = Ending::kFault;
  std::string fi;              // the workbook, as console lines name it
  std::string sheet;           // the first worksheet's name, the one converted (once read)
  std::size_t worksheets = 0;  // worksheets in the workbook (once read)
  std::string open_error;      // kOpenError: the reader's reason
  std::string fault;           // kFault: the fault's description
  std::string trace;           // kFault: the call stack where it was raised
  // A line for each file not written, the record file's first (the write's
  // error text, or why the file was not attempted). A fault that stops the
  // table while its files are written may follow them.
  std::vector<std::string> not_written;
  xlsx::UsedRange range;        // the first worksheet's, once it was read
  std::uint64_t data_rows = 0;  // records in the outputs
  // The lines printed while the rows were read (the map rule's reports), in
  // order; emptied by print_result().
  LineSpool lines;

  bool converted() const { return ending == Ending::kConverted; }
};

// Prints a table's console lines: its held lines, then the open error, the
// files not written and the fault's two lines, as they apply. Returns
// whether the table converted.
bool print_result(ConversionResult& result, LineSink& console);

// A result for a fault that ended a table outside its conversion: `fault`,
// or an exception of an unknown type when null.
ConversionResult fault_result(const std::string& fi, const std::exception* fault);

// A cell whose text a cell rule did not take as written: an integer cell
// that does not read (0) or is beyond its field's width (the bound), a
// number-list piece likewise or read only once trimmed, a map key or value
// that does not read (its pair left out). The conversion hands each to its
// watcher as it converts the cell, in sheet order: agc-check and agc-diff
// learn from them what the rules did, and apply no rule themselves.
struct RuleVerdict {
  enum class Rule { kInteger, kListPiece, kMapPart };
  Rule rule;
  std::uint32_t row;      // row position
  std::uint32_t cell;     // cell position in its row
  std::size_t field;      // index in the table's plan
  std::string_view text;  // the cell's text, the list piece as cut, or the map part reported
  // kInteger, kListPiece: the value taken and its reading's verdict (kValid
  // for a list piece read only once trimmed of white space).
  cells::IntReading reading;
  bool trimmed = false;  // kListPiece: read with white space around it cut off
};

class RuleWatcher {
 public:
  virtual ~RuleWatcher() = default;
  // The sheet is about to be read again from its first row: forget every
  // verdict so far.
  virtual void restart() = 0;
  virtual void verdict(const RuleVerdict& verdict) = 0;
};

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
  // `watcher`, when given, hears every verdict of the cell rules that did not
  // take a text as written (agc has none).
  TableConversion(const CatalogueEntry& entry, const std::string& fi, const std::string& fo, FileWriter& files,
                  std::uint64_t output_limit = kOutputFloorBytes, RuleWatcher* watcher = nullptr);
  ~TableConversion() override;

  // Everything of the reading so far is dropped: its console lines, its
  // temporaries, its counts.
  void restart() override;
  void row(const xlsx::SheetRow& row) override;
  void finish(const xlsx::SheetShape& shape) override;

  // Once the workbook has been read whole: writes both files, and says how
  // the table ended (kConverted, kNotWritten or kFault), with its lines.
  ConversionResult complete();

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
// on one working for it, ends the table as a fault; running out of memory
// while reading is an open error.
// `watcher`, when given, hears the cell rules' verdicts, and `sheet` the
// rows of the first worksheet as the reader hands them on (before they are
// converted; agc-check looks at what no rule reads).
ConversionResult convert_table(const CatalogueEntry& entry, const std::string& fi, const std::string& fo,
                               FileWriter& files, RuleWatcher* watcher = nullptr, xlsx::SheetSink* sheet = nullptr);

// The console line of a workbook `fi` that does not open for `error`.
std::string open_error_line(std::string_view error, std::string_view fi);

// The JSON rendering's path: `fo` with the ".dat" it ends in replaced by
// ".json" (or ".json" appended when it ends otherwise); a ".dat" inside a
// folder's name stays, so the rendering always lies beside the record file.
std::string json_path(const std::string& fo);

}  // namespace agc
