// What agc-check finds in a workbook: every place where the conversion's
// silent rules drop or change what the author wrote, and every cell where a
// merge left a conflict unresolved, each with its sheet row and column. The
// checker runs agc's own table conversion (its files written nowhere): the
// cell rules' verdicts come from the conversion as it converts each cell,
// the data rows' end from the one rule the conversion follows, and the
// checker adds what no rule reads (header rows, notes columns, cells right
// of the schema, rows after the data rows, formula cells, conflict markers).
// report.h writes the findings out.
//
// Errors in the checker (check/): a workbook that cannot be checked is a
// Status of its report, with agc's own line; the only exceptions are the
// conversion's (a table without a plan), which the program reports and
// ends on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "converter/catalogue.h"
#include "converter/data_rows.h"
#include "converter/record_plan.h"
#include "converter/table_conversion.h"
#include "output/file_write.h"
#include "xlsx/worksheet.h"

namespace agc::check {

// What became of a workbook file.
enum class Status {
  kChecked,         // opened; its first worksheet checked
  kNotInCatalogue,  // the file name is no DB_<Table>.xlsx of the catalogue: agc never reads the file
  kOpenError,       // the workbook does not open: agc prints `error` and converts nothing
  kNoWorksheet,     // the workbook has no worksheet: agc converts nothing and prints nothing
  kNotConverted,    // read, but agc's conversion stops (a fault) or writes no record file: `error` says why
};

// The kinds of findings, in the order reports list them.
enum class FindingKind {
  kConflictMarker,         // a cell holding a merge conflict's marker (common/conflict_marker.h), wherever it stands
  kLostRow,                // a stored row with cells after the data rows have ended: never converted
  kHeaderNamesOtherField,  // a header text in a field's column names another field of the table
  kNotesColumn,            // a column right of the schema with header texts: the author's notes, never read
  kCellBeyondSchema,       // a cell right of the last column the schema reads, under no header text: ignored
  kInvalidInteger,         // an integer cell whose text does not read: 0
  kBlankAroundInteger,     // an integer cell that would read but for white space around it: 0
  kIntegerOutOfRange,      // an integer, or number-list piece, beyond the field's width: the nearest bound
  kBadListPiece,           // a number-list piece that does not read, an empty one included: 0
  kTrimmedListPiece,       // a number-list piece read only once white space around it is cut off
  kBadMapPart,             // a map key or value that does not read: its pair is left out
  kFormulaWithoutValue,    // a formula cell a field reads, no value (or an empty one) saved: an empty cell
  kFormula,                // a formula cell a field reads: converted from the value saved beside it; no problem
};
// Every kind, in that order.
inline constexpr FindingKind kFindingKinds[] = {
    FindingKind::kConflictMarker,
    FindingKind::kLostRow,
    FindingKind::kHeaderNamesOtherField,
    FindingKind::kNotesColumn,
    FindingKind::kCellBeyondSchema,
    FindingKind::kInvalidInteger,
    FindingKind::kBlankAroundInteger,
    FindingKind::kIntegerOutOfRange,
    FindingKind::kBadListPiece,
    FindingKind::kTrimmedListPiece,
    FindingKind::kBadMapPart,
    FindingKind::kFormulaWithoutValue,
    FindingKind::kFormula,
};

// What each kind of finding is called, in one place: its name in the JSON
// document and its heading in the text report.
struct FindingFacts {
  std::string_view id;
  std::string_view heading;
};
constexpr FindingFacts facts_of(FindingKind kind) {
  switch (kind) {
    case FindingKind::kConflictMarker:
      return {"conflict_marker", "cells holding a merge conflict's marker, not yet resolved"};
    case FindingKind::kLostRow:
      return {"lost_row", "rows after the end of the data rows, never converted"};
    case FindingKind::kHeaderNamesOtherField:
      return {"header_names_other_field", "header texts that name another field"};
    case FindingKind::kNotesColumn:
      return {"notes_column", "notes columns right of the schema"};
    case FindingKind::kCellBeyondSchema:
      return {"cell_beyond_schema", "cells right of the last column the schema reads, ignored"};
    case FindingKind::kInvalidInteger:
      return {"invalid_integer", "integers that do not read, converted to 0"};
    case FindingKind::kBlankAroundInteger:
      return {"blank_around_integer", "integers with white space around them, converted to 0"};
    case FindingKind::kIntegerOutOfRange:
      return {"integer_out_of_range", "numbers beyond the field's width, converted to the bound"};
    case FindingKind::kBadListPiece:
      return {"bad_list_piece", "number-list pieces that do not read, converted to 0"};
    case FindingKind::kTrimmedListPiece:
      return {"trimmed_list_piece", "number-list pieces read only once trimmed of white space"};
    case FindingKind::kBadMapPart:
      return {"bad_map_part", "map keys or values that do not read (无法转换为int64), pair left out"};
    case FindingKind::kFormulaWithoutValue:
      return {"formula_without_value", "formula cells without a saved value, converted as empty cells"};
    case FindingKind::kFormula:
      return {"formula", "formula cells, converted from the value saved beside them"};
  }
  return {"", ""};  // not reached: every kind is listed above
}

// Bytes of a text a finding or a column keeps: a longer one is cut at a
// character's start, and ends in "…".
inline constexpr std::size_t kKeptTextBytes = 256;

struct Finding {
  FindingKind kind;
  std::uint32_t row;     // sheet row number, from 1
  std::uint32_t column;  // sheet column index, A = 0
  std::string field;     // the field read from that column; empty for lost rows and cells right of the schema;
                         // for a conflict's marker, the field of its column, in whichever row
  std::string text;      // the cell text, or the piece or part of it at fault; for a lost row, its first cell's;
                         // for a notes column, its header texts joined by " / "; for a formula cell, its
                         // formula ("=B3*2", a shared formula's as its first cell has it); cut to kKeptTextBytes
  std::string result;    // what the conversion makes of it: a number, or a few words; a formula cell's saved
                         // value, cut to kKeptTextBytes; for a conflict's marker, where it stands: "in the
                         // records" (a data row's cell that a field reads), "not read", "header row, not read",
                         // "not converted" (a row after the data rows)
};

// Findings of each kind a report keeps by default (what the JSON document
// lists); the rest are only counted.
inline constexpr std::size_t kKeptPerKind = 1000;

// A column's formula cells (kFormula): how many, and the first.
struct FormulaColumn {
  std::uint32_t column;  // sheet column index, A = 0
  std::size_t cells;
  Finding first;
};

// A workbook's findings, in memory that does not grow with their number:
// every finding is counted by kind, the first `keep` of each kind are kept
// (in the order added: sheet order), and formula cells are also counted by
// column, each column keeping its first. A finding not kept is never made:
// add() takes views and copies, cut, only what it keeps.
class Findings {
 public:
  explicit Findings(std::size_t keep = kKeptPerKind) : keep_(keep) {}

  void add(FindingKind kind, std::uint32_t row, std::uint32_t column, std::string_view field, std::string_view text,
           std::string_view result);
  // Takes in `other`'s findings, of kinds this one has none of.
  void absorb(Findings&& other);
  // Moves every finding by `rows` and `columns`: findings made in sheet
  // positions become sheet rows and columns.
  void place(std::uint32_t rows, std::uint32_t columns);

  std::size_t found(FindingKind kind) const;
  std::span<const Finding> kept(FindingKind kind) const;
  std::size_t omitted(FindingKind kind) const { return found(kind) - kept(kind).size(); }
  // By column; formula cells are only found in the columns fields read, so
  // there are at most as many as the table has fields.
  const std::vector<FormulaColumn>& formula_columns() const { return formula_columns_; }

 private:
  struct OfKind {
    FindingKind kind;
    std::size_t found = 0;
    std::vector<Finding> kept;
  };
  OfKind* of(FindingKind kind);
  const OfKind* of(FindingKind kind) const;

  std::size_t keep_;
  std::vector<OfKind> kinds_;  // the kinds found, in the order first found
  std::vector<FormulaColumn> formula_columns_;
};

// Why the data rows end where they do: the conversion's own rule says.
using DataEnd = DataRows::End;

// A field of the row record and the column it is read from.
struct FieldColumn {
  int number;              // field number
  std::string name;        // declared name
  FieldKind kind;          // its type, hence its cell rule
  std::uint32_t column;    // sheet column index, A = 0
  std::string headers[2];  // texts of the two header rows in that column, cut to kKeptTextBytes
};

// Everything found in one workbook file.
struct WorkbookReport {
  std::string path;   // as given
  std::string table;  // the table its file name names; empty when not in the catalogue
  Status status = Status::kChecked;
  std::string error;    // kOpenError, kNotConverted: agc's console line that says why
  bool strict = false;  // notes columns count as problems

  // The rest for kChecked and kNotConverted only.
  std::string sheet;           // name of the first worksheet, the one converted
  std::size_t worksheets = 0;  // worksheets in the workbook
  xlsx::UsedRange range;       // the sheet's used range; rows and columns are placed by it
  bool has_dimension = false;  // the range comes from <dimension>, else from A1 to the stored cells
  std::uint32_t data_rows = 0;
  DataEnd end = DataEnd::kLastRow;
  std::vector<FieldColumn> columns;  // every field of the row record, in field-number order
  Findings findings;

  // Sheet row numbers of the first header row, the first data row, and the
  // row after the data rows.
  std::uint32_t header_row() const { return range.first_row; }
  std::uint32_t first_data_row() const { return range.first_row + 2; }
  std::uint32_t end_row() const { return range.first_row + 2 + data_rows; }
  // Whether findings of a kind count as problems: every kind but formula
  // cells with a saved value, and notes columns, which count only when strict.
  bool is_problem(FindingKind kind) const {
    return kind != FindingKind::kFormula && (kind != FindingKind::kNotesColumn || strict);
  }
  // Findings that are problems, kept or not, plus one for a workbook that
  // was not checked or does not convert: 0 means clean.
  std::size_t problems() const {
    std::size_t n = status == Status::kChecked ? 0 : 1;
    for (FindingKind kind : kFindingKinds)
      if (is_problem(kind)) n += findings.found(kind);
    return n;
  }
};

// The catalogue table a workbook file name ("DB_Task.xlsx") names, or null;
// on Windows letter case aside ("DB_TASK.XLSX"), as the system finds files.
const CatalogueEntry* table_of(std::string_view file_name);

// Checks the workbook at `path` as agc converts the table its file name
// names; `strict` counts notes columns as problems; `keep` findings of each
// kind are kept, the rest counted. register_schemas() must have run. Throws
// Fault when the schema has no plan for the table (plan_table).
WorkbookReport check_workbook(const std::string& path, bool strict = false, std::size_t keep = kKeptPerKind);

// A workbook checked while it converts: the report, and the conversion's own
// result (how it ended and why, as agc would print it).
struct CheckedConversion {
  WorkbookReport report;
  ConversionResult result;
};
// Checks the workbook at `path` as `entry`'s table, as check_workbook()
// does, its files written into `files` (the record file at the table's own
// name, "DB_<Table>.dat", and the rendering beside it), so that a tool can
// take the records and what the checker found of the same conversion.
CheckedConversion check_conversion(const CatalogueEntry& entry, const std::string& path, FileWriter& files,
                                   bool strict = false, std::size_t keep = kKeptPerKind);

}  // namespace agc::check
