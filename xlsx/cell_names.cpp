/*
 * Converts between cell references and zero-based columns with row numbers, treating column
 * letters as base-26 digits that run from 1 to 26, with no zero.
 */
#include "xlsx/cell_names.h"

#include "xlsx/worksheet.h"

namespace xlsx {

bool parse_cell_ref(std::string_view ref, std::uint32_t& col, std::uint32_t& row, bool& has_col) {
  std::size_t i = 0;
  std::uint32_t letters = 0;
  for (; i < ref.size(); ++i) {
    char c = ref[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    letters = letters * 26 + static_cast<std::uint32_t>(c - 'A' + 1);
    // Checked at each letter, so a long run is refused before the sum can wrap.
    if (letters > kMaxColumns) return false;
  }
  has_col = i > 0;
  // Set even when the row then fails to parse; "7" gives column 0 with has_col false.
  col = has_col ? letters - 1 : 0;
  std::size_t digits_at = i;
  std::uint32_t number = 0;
  for (; i < ref.size(); ++i) {
    char c = ref[i];
    if (c < '0' || c > '9') return false;
    number = number * 10 + static_cast<std::uint32_t>(c - '0');
    if (number > kMaxRows) return false;
  }
  if (i == digits_at) return false;  // no row number
  row = number;
  return true;
}

std::string column_name(std::uint32_t index) {
  std::string name;
  // Index 26 starts with n = 27, giving A, then 26 / 26 = 1 gives A again: "AA".
  for (std::uint32_t n = index + 1; n > 0; n = (n - 1) / 26)
    name.insert(name.begin(), static_cast<char>('A' + (n - 1) % 26));
  return name;
}

std::string cell_name(std::uint32_t column, std::uint32_t row) { return column_name(column) + std::to_string(row); }

}  // namespace xlsx
