/*
 * Reduces a worksheet's rows, as the sheet reader hands them on, to numbers, cell counts and
 * digests, and on another reading keeps the texts of chosen cells. In SheetDigest, formulas come
 * in ahead of their row and wait until row() weaves them in among its cells by column. Rows refer
 * to one common list of entries by first index and count.
 */
#include "merge/sheet_cells.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace agc::merge {

SheetDigest::SheetDigest(std::vector<std::uint32_t> field_positions) : field_positions_(std::move(field_positions)) {
  for (std::uint32_t p : field_positions_) {
    if (p >= is_field_.size()) is_field_.resize(p + 1, false);
    is_field_[p] = true;
  }
}

// The field positions go out through the temporary and come back. The rest starts empty, the
// shared digests included, as their keys are addresses from the abandoned reading.
void SheetDigest::restart() { *this = SheetDigest(std::move(field_positions_)); }

std::uint64_t SheetDigest::digest(std::string_view text) {
  // Two hashes of the text folded with its size: equal digests of unequal
  // texts are not to be met with in a table.
  const std::uint64_t h = std::hash<std::string_view>{}(text);
  return h ^ (std::uint64_t{text.size()} * 0x9E3779B97F4A7C15ull);
}

bool SheetDigest::formula(const xlsx::FormulaCell& cell) {
  std::string text(cell.text);
  // The shared index joins the text, so equal texts with different indexes differ in digest.
  if (cell.shared != xlsx::kNotShared) text += "\x1f" + std::to_string(cell.shared);
  formulas_.push_back({placing_.first_col + cell.position, 1, digest(text)});
  return false;
}

void SheetDigest::row(const xlsx::SheetRow& row) {
  const std::uint32_t number = placing_.first_row + row.position;
  if (row.position < 2) {
    for (const xlsx::CellText& cell : row.cells)
      headers_[row.position][placing_.first_col + cell.position] = std::string(cell.text);
  }
  Row stored{number, row.cell_count, static_cast<std::uint32_t>(entries_.size()), 0};
  std::size_t f = 0;
  for (const xlsx::CellText& cell : row.cells) {
    const std::uint32_t column = placing_.first_col + cell.position;
    while (f < formulas_.size() && formulas_[f].column < column) entries_.push_back(formulas_[f++]);
    // With formulas at columns 2 and 5 and cells at 0, 2 and 3, the entries run 0, 2 (formula), 2
    // (text), 3, 5 (formula). This needs both lists in column order.
    if (f < formulas_.size() && formulas_[f].column == column) entries_.push_back(formulas_[f++]);
    // Comes after the formula's entry, so a field's formula is kept though its text is left out.
    if (cell.position < is_field_.size() && is_field_[cell.position]) continue;
    std::uint64_t d;
    if (cell.shared && cell.text.size() > kMemoBytes) {
      // The address stands for the string, so shared texts must stay in place for the whole
      // reading.
      auto [at, fresh] = shared_digests_.try_emplace(cell.text.data(), 0);
      if (fresh) at->second = digest(cell.text);
      d = at->second;
    } else {
      d = digest(cell.text);
    }
    entries_.push_back({column, 0, d});
  }
  while (f < formulas_.size()) entries_.push_back(formulas_[f++]);
  formulas_.clear();
  stored.count = static_cast<std::uint32_t>(entries_.size() - stored.first);
  rows_.push_back(stored);
}

const SheetDigest::Row* SheetDigest::find(std::uint32_t number) const {
  const auto it =
      std::lower_bound(rows_.begin(), rows_.end(), number, [](const Row& r, std::uint32_t n) { return r.number < n; });
  return it == rows_.end() || it->number != number ? nullptr : &*it;
}

void RowTexts::row(const xlsx::SheetRow& row) {
  const std::uint32_t number = placing_.first_row + row.position;
  auto wanted = cells_.lower_bound({number, 0});
  if (wanted == cells_.end() || wanted->first != number) return;
  for (const xlsx::CellText& cell : row.cells) {
    const std::pair<std::uint32_t, std::uint32_t> at{number, placing_.first_col + cell.position};
    if (!cells_.count(at)) continue;
    const std::string_view kept = cell.text.substr(0, kKeptBytes);
    // The 64 makes empty texts count too: 1,048,576 of them reach the limit, and one more throws.
    bytes_ += kept.size() + 64;
    if (bytes_ > kMaxBytes) throw TooMany{};
    texts_[at] = std::string(kept);
  }
}

std::string_view RowTexts::text(std::uint32_t number, std::uint32_t column) const {
  auto it = texts_.find({number, column});
  return it == texts_.end() ? std::string_view{} : std::string_view(it->second);
}

}  // namespace agc::merge
