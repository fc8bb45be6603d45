// The worksheet model: rows and cells kept for those who look at a whole
// sheet (worksheet.h).
#include "xlsx/worksheet.h"

#include <algorithm>

namespace xlsx {

std::string_view RowView::text(std::uint32_t position) const {
  auto it = std::lower_bound(cells_.begin(), cells_.end(), position,
                             [](const Cell& c, std::uint32_t p) { return c.position < p; });
  return it != cells_.end() && it->position == position ? it->text() : std::string_view{};
}

RowView Worksheet::row(std::uint32_t position) const {
  if (position >= positions_ || rows_.empty() || position > rows_.back().position) return {};
  auto it = std::lower_bound(rows_.begin(), rows_.end(), position,
                             [](const Row& r, std::uint32_t p) { return r.position < p; });
  if (it->position != position) return RowView(0, {});  // filled in before a later stored row
  return RowView(it->cell_count, std::span<const Cell>(cells_).subspan(it->first_cell, it->kept_cells));
}

void WorksheetModel::row(const SheetRow& row) {
  const auto first = static_cast<std::uint32_t>(sheet_.cells_.size());
  for (const CellText& cell : row.cells) {
    // Shared strings stay where the workbook keeps them; other texts are copied.
    std::string_view kept = cell.shared ? cell.text : sheet_.texts_.add(cell.text);
    sheet_.cells_.push_back({kept.data(), static_cast<std::uint32_t>(kept.size()), cell.position});
  }
  sheet_.rows_.push_back({row.position, row.cell_count, first, static_cast<std::uint32_t>(row.cells.size())});
}

bool WorksheetModel::formula(const FormulaCell& cell) {
  FormulaCell kept = cell;
  kept.text = sheet_.texts_.add(cell.text);
  sheet_.formulas_.push_back(kept);
  return true;
}

void WorksheetModel::finish(const SheetShape& shape) {
  sheet_.range_ = shape.range;
  sheet_.positions_ = shape.positions;
  sheet_.has_dimension_ = shape.has_dimension;
}

}  // namespace xlsx
