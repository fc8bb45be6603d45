// One worksheet as the converter sees it: row positions from 0, each row
// absent or holding a number of cells, each cell an empty or stored text.
// The reader hands the rows on as it reads them (SheetSink); a Worksheet
// keeps them all, for those who look at a whole sheet.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "xlsx/pod_array.h"
#include "xlsx/text_store.h"

namespace xlsx {

// Sheet limits of SpreadsheetML; references beyond them are refused.
inline constexpr std::uint32_t kMaxRows = 1048576;
inline constexpr std::uint32_t kMaxColumns = 16384;

// A stored cell whose text is not empty. Cells with empty text are not kept:
// they only count towards their row's number of cells.
struct Cell {
  const char* data;
  std::uint32_t size;
  std::uint32_t position;  // cell position in its row, from 0
  std::string_view text() const { return {data, size}; }
};

// A stored row, or a row filled in before a stored row with a higher number.
struct Row {
  std::uint32_t position;    // row position, from 0
  std::uint32_t cell_count;  // number of cells, empty ones included
  std::uint32_t first_cell;  // index of its first kept cell in Worksheet::cells
  std::uint32_t kept_cells;  // number of kept (non-empty) cells
};

// What a row position holds.
class RowView {
 public:
  RowView() = default;
  RowView(std::uint32_t cell_count, std::span<const Cell> cells) : present_(true), count_(cell_count), cells_(cells) {}
  // An absent row: a position after the last stored row.
  bool absent() const { return !present_; }
  std::uint32_t cell_count() const { return count_; }
  // Text of the cell at `position`; empty when the cell stores none.
  std::string_view text(std::uint32_t position) const;
  std::span<const Cell> kept_cells() const { return cells_; }

 private:
  bool present_ = false;
  std::uint32_t count_ = 0;
  std::span<const Cell> cells_;
};

struct UsedRange {
  std::uint32_t first_row = 1;  // row number, from 1
  std::uint32_t first_col = 0;  // column index, A = 0
  std::uint32_t last_row = 0;   // row number; 0 when nothing is used
};

// A kept cell as the reader hands it on.
struct CellText {
  std::string_view text;    // not empty; empty for a shared string handed on by its index
  std::uint32_t position;   // cell position in its row, from 0
  bool shared;              // the text is a shared string, kept by the workbook for its whole life
  std::uint32_t index = 0;  // a shared string's index in the table, to a sink that takes indices
};

// A stored row as the reader hands it on: its position, its number of cells
// and its kept cells in rising positions. Views valid during the call only,
// but for shared strings.
struct SheetRow {
  std::uint32_t position;
  std::uint32_t cell_count;
  std::span<const CellText> cells;
};

// A cell that holds a formula (<f>), as the reader hands it on. Its cell
// text is the value saved beside the formula (<v>), which a program that
// writes formulas without computing them leaves out.
struct FormulaCell {
  std::uint32_t row;       // row position
  std::uint32_t position;  // cell position in its row
  std::string_view text;   // the formula as stored (no "="); empty for the other cells of a shared formula
  std::uint32_t shared;    // the shared formula's index (si), or kNotShared
  bool has_value;          // a value is saved beside it
};
inline constexpr std::uint32_t kNotShared = UINT32_MAX;

// What is known of a worksheet once its part has been read whole.
struct SheetShape {
  UsedRange range;              // from `dimension`, else from A1 to the stored cells
  std::uint32_t positions = 0;  // number of row positions; 0 when no row is stored
  bool has_dimension = false;
};

// Receives one worksheet's stored rows in position order (strictly rising),
// then its shape. Rows are placed by the used range in effect when they are
// read: the `dimension` before them, or A1.
class SheetSink {
 public:
  virtual ~SheetSink() = default;
  // The part is about to be read from its first byte again (the fast reader
  // declined it): become as before the part's first row, every row handed
  // on so far forgotten. Rebuild the state rather than reset its members one
  // by one, so that nothing added later is forgotten here.
  virtual void restart() = 0;
  virtual void row(const SheetRow& row) = 0;
  virtual void finish(const SheetShape& shape) = 0;
  // A formula cell of the row being read, before row() hands the row on;
  // views valid during the call only. Returns whether the sink keeps it:
  // what it keeps counts towards the workbook's memory limit. Most sinks
  // have no use for formulas.
  virtual bool formula(const FormulaCell&) { return false; }
  // The used range that the rows after it are placed by: the sheet's
  // dimension, when it states one before its rows (else rows are placed
  // from A1). Most sinks wait for finish().
  virtual void placing(const UsedRange&) {}
  // Asked before each reading of the part, with the workbook's shared-string
  // table. A sink that returns true receives each kept shared-string cell
  // with its `index` into `table` and an empty `text`, and looks the text up
  // itself, where it likes: the row pipe does so on its own thread, so that
  // the reader does not wait on the table's memory. Which cells are kept does
  // not change (one whose shared string is empty is not). The table lives as
  // long as the ReadResult.
  virtual bool takes_shared_indices(std::span<const std::string_view> table) {
    (void)table;
    return false;
  }
};

class Worksheet {
 public:
  // Number of row positions.
  std::uint32_t position_count() const { return positions_; }
  // The row at `position`: absent at or after position_count().
  RowView row(std::uint32_t position) const;
  const UsedRange& used_range() const { return range_; }
  bool has_dimension() const { return has_dimension_; }
  // Stored rows, in position order (gap rows are not listed).
  std::span<const Row> rows() const { return rows_; }
  // Formula cells, in sheet order.
  std::span<const FormulaCell> formulas() const { return formulas_; }

 private:
  friend class WorksheetModel;
  UsedRange range_;
  std::uint32_t positions_ = 0;
  bool has_dimension_ = false;
  PodArray<Row> rows_;
  PodArray<Cell> cells_;
  PodArray<FormulaCell> formulas_;
  TextStore texts_;
};

// Keeps every row handed on into a Worksheet. Shared-string texts are not
// copied: they stay where the workbook keeps them.
class WorksheetModel final : public SheetSink {
 public:
  explicit WorksheetModel(Worksheet& sheet) : sheet_(sheet) {}
  void restart() override { sheet_ = Worksheet(); }
  void row(const SheetRow& row) override;
  void finish(const SheetShape& shape) override;
  bool formula(const FormulaCell& cell) override;

 private:
  Worksheet& sheet_;
};

}  // namespace xlsx
