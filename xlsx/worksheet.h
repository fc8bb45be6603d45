// One worksheet as the converter sees it: row positions from 0, each row
// absent or holding a number of cells, each cell an empty or stored text.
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

class Worksheet {
 public:
  // Number of row positions.
  std::uint32_t position_count() const { return positions_; }
  // The row at `position`: absent at or after position_count().
  RowView row(std::uint32_t position) const;
  const UsedRange& used_range() const { return range_; }
  // Stored rows, in position order (gap rows are not listed).
  std::span<const Row> rows() const { return rows_; }

 private:
  friend class WorksheetBuilder;
  UsedRange range_;
  std::uint32_t positions_ = 0;
  PodArray<Row> rows_;
  PodArray<Cell> cells_;
  TextStore texts_;
};

}  // namespace xlsx
