#include "merge/sheet_cells.h"

#include <algorithm>

namespace agc::merge {

void SheetCells::row(const xlsx::SheetRow& row) {
  Row stored{placing_.first_row + row.position, cells_.size(), row.cells.size()};
  for (const xlsx::CellText& cell : row.cells) {
    cells_.push_back({placing_.first_col + cell.position, static_cast<std::uint32_t>(cell.text.size()), texts_.size()});
    texts_.append(cell.text);
  }
  rows_.push_back(stored);
}

bool SheetCells::formula(const xlsx::FormulaCell& cell) {
  formulas_.insert(std::uint64_t{placing_.first_row + cell.row} << 32 | (placing_.first_col + cell.position));
  return false;
}

std::span<const SheetCells::Cell> SheetCells::cells(std::uint32_t number) const {
  const auto it =
      std::lower_bound(rows_.begin(), rows_.end(), number, [](const Row& r, std::uint32_t n) { return r.number < n; });
  if (it == rows_.end() || it->number != number) return {};
  return std::span<const Cell>(cells_).subspan(it->first, it->count);
}

std::string_view SheetCells::text(std::uint32_t number, std::uint32_t column) const {
  for (const Cell& cell : cells(number))
    if (cell.column == column) return text(cell);
  return {};
}

bool SheetCells::is_formula(std::uint32_t number, std::uint32_t column) const {
  return formulas_.count(std::uint64_t{number} << 32 | column) != 0;
}

}  // namespace agc::merge
