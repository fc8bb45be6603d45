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
  const std::uint32_t number = placing_.first_row + cell.row;
  if (formula_rows_.empty() || formula_rows_.back().number != number)
    formula_rows_.push_back({number, formulas_.size(), 0});
  std::string text(cell.text);
  if (cell.shared != xlsx::kNotShared) text += "\x1fshared " + std::to_string(cell.shared);
  formulas_.push_back({placing_.first_col + cell.position, std::move(text)});
  ++formula_rows_.back().count;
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

std::span<const SheetCells::Formula> SheetCells::formulas(std::uint32_t number) const {
  const auto it = std::lower_bound(formula_rows_.begin(), formula_rows_.end(), number,
                                   [](const RowFormulas& r, std::uint32_t n) { return r.number < n; });
  if (it == formula_rows_.end() || it->number != number) return {};
  return std::span<const Formula>(formulas_).subspan(it->first, it->count);
}

std::string_view SheetCells::formula(std::uint32_t number, std::uint32_t column) const {
  for (const Formula& f : formulas(number))
    if (f.column == column) return f.text;
  return {};
}

}  // namespace agc::merge
