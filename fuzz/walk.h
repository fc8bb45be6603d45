// What the fuzz targets do with an opened workbook: check that a failure says
// why, and touch every row and kept cell of the first worksheet, so that a
// view into freed or foreign memory shows up under the sanitizers.
#pragma once

#include <cstdlib>
#include <string>

#include "xlsx/workbook.h"

namespace agc::fuzz {

inline void walk(const xlsx::OpenResult& opened) {
  if (!opened.ok()) {
    if (opened.error.empty()) std::abort();  // a refusal always says why
    return;
  }
  const xlsx::Workbook& book = *opened.workbook;
  if (book.names.size() != book.worksheets.size()) std::abort();
  if (book.worksheets.empty()) return;
  const xlsx::Worksheet& sheet = book.worksheets.front();
  volatile unsigned sink = 0;
  std::uint32_t last_position = 0;
  bool first = true;
  for (const xlsx::Row& row : sheet.rows()) {
    // Stored rows come in strictly rising positions, all within the sheet.
    if ((!first && row.position <= last_position) || row.position >= sheet.position_count()) std::abort();
    first = false;
    last_position = row.position;
  }
  // Every position up to the first absent one, as the conversion reads them,
  // and one past the end.
  for (std::uint32_t p = 0; p <= sheet.position_count(); ++p) {
    xlsx::RowView row = sheet.row(p);
    if (row.absent()) break;
    std::uint32_t previous = 0;
    bool first_cell = true;
    for (const xlsx::Cell& cell : row.kept_cells()) {
      // Kept cells: strictly rising positions inside the row, never empty.
      if ((!first_cell && cell.position <= previous) || cell.position >= row.cell_count() || cell.size == 0)
        std::abort();
      first_cell = false;
      previous = cell.position;
      std::string_view text = row.text(cell.position);
      if (text.data() != cell.data || text.size() != cell.size) std::abort();
      sink = sink + static_cast<unsigned char>(text.front()) + static_cast<unsigned char>(text.back());
    }
  }
  (void)sink;
}

// A long text as its size and a hash (FNV-1a), a short one as it is: one
// shared string can be named by many thousand cells.
inline std::string digest(std::string_view text) {
  if (text.size() <= 64) return std::string(text);
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return "#" + std::to_string(h);
}

// The whole of what the reader gives, as text: the error, or every worksheet
// with its shape and every stored row with its kept cells.
inline std::string dump(const xlsx::OpenResult& opened) {
  if (!opened.ok()) return "error: " + opened.error + "\n";
  std::string out;
  const xlsx::Workbook& book = *opened.workbook;
  for (std::size_t i = 0; i < book.worksheets.size(); ++i) {
    const xlsx::Worksheet& sheet = book.worksheets[i];
    const xlsx::UsedRange& range = sheet.used_range();
    out += "sheet " + book.names[i] + " range " + std::to_string(range.first_row) + "," +
           std::to_string(range.first_col) + "," + std::to_string(range.last_row) + " positions " +
           std::to_string(sheet.position_count()) + (sheet.has_dimension() ? " dimension\n" : "\n");
    for (const xlsx::Row& row : sheet.rows()) {
      out += "  row " + std::to_string(row.position) + " cells " + std::to_string(row.cell_count) + ":";
      for (const xlsx::Cell& cell : sheet.row(row.position).kept_cells())
        out += " " + std::to_string(cell.position) + "=" + std::to_string(cell.size) + ":" + digest(cell.text());
      out += "\n";
    }
    for (const xlsx::FormulaCell& f : sheet.formulas())
      out += "  formula " + std::to_string(f.row) + "," + std::to_string(f.position) + " " + digest(f.text) +
             (f.shared == xlsx::kNotShared ? "" : " shared " + std::to_string(f.shared)) +
             (f.has_value ? " value\n" : "\n");
  }
  return out;
}

}  // namespace agc::fuzz
