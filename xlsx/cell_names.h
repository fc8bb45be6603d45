// Cell names both ways: "B7" to a column index and a row number, as the
// worksheet part writes references, and back, as reports name cells.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace xlsx {

// Parses a cell reference such as "B7" (letters may be lower case). Sets the
// column index (A = 0) and, when digits follow, the row number. Returns false
// when the text is no reference or names a cell beyond the sheet limits.
bool parse_cell_ref(std::string_view ref, std::uint32_t& col, std::uint32_t& row, bool& has_col);

// Column letters of a column index (0 -> "A", 26 -> "AA").
std::string column_name(std::uint32_t index);

// A cell's name: its column's letters, then its row number ("F57").
std::string cell_name(std::uint32_t column, std::uint32_t row);

}  // namespace xlsx
