// One side's first worksheet as the merge compares it: every stored row's
// kept cells (column and text), copied as the reader hands them on, and
// where its formula cells are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "xlsx/worksheet.h"

namespace agc::merge {

class SheetCells final : public xlsx::SheetSink {
 public:
  struct Cell {
    std::uint32_t column;  // sheet column, A = 0
    std::uint32_t size;
    std::size_t offset;  // of its text in the sheet's texts
  };

  void restart() override { *this = SheetCells(); }
  void placing(const xlsx::UsedRange& range) override { placing_ = range; }
  void row(const xlsx::SheetRow& row) override;
  void finish(const xlsx::SheetShape& shape) override { shape_ = shape; }
  bool formula(const xlsx::FormulaCell& cell) override;

  // The kept cells of sheet row `number` (from 1), in rising columns; none
  // for a row not stored.
  std::span<const Cell> cells(std::uint32_t number) const;
  // The text of the cell at `column` in row `number`; empty when none.
  std::string_view text(std::uint32_t number, std::uint32_t column) const;
  std::string_view text(const Cell& cell) const { return std::string_view(texts_).substr(cell.offset, cell.size); }
  // Whether the cell holds a formula.
  bool is_formula(std::uint32_t number, std::uint32_t column) const;
  const xlsx::SheetShape& shape() const { return shape_; }

 private:
  struct Row {
    std::uint32_t number;
    std::size_t first, count;
  };
  xlsx::UsedRange placing_;
  xlsx::SheetShape shape_;
  std::vector<Row> rows_;
  std::vector<Cell> cells_;
  std::string texts_;
  std::unordered_set<std::uint64_t> formulas_;  // sheet row << 32 | column
};

}  // namespace agc::merge
