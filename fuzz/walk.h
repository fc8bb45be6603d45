// What the fuzz targets do with an opened workbook: check that a failure says
// why, and touch every row and kept cell of the first worksheet, so that a
// view into freed or foreign memory shows up under the sanitizers.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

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

// A stored row's line in a dump: its position, its number of cells, then
// each kept cell added by add_cell.
inline std::string row_head(std::uint32_t position, std::uint32_t cell_count) {
  return "  row " + std::to_string(position) + " cells " + std::to_string(cell_count) + ":";
}
inline void add_cell(std::string& line, std::uint32_t position, std::string_view text) {
  line += " " + std::to_string(position) + "=" + std::to_string(text.size()) + ":" + digest(text);
}

// The stored rows of a worksheet with their kept cells, a line each.
inline std::string dump_rows(const xlsx::Worksheet& sheet) {
  std::string out;
  for (const xlsx::Row& row : sheet.rows()) {
    out += row_head(row.position, row.cell_count);
    for (const xlsx::Cell& cell : sheet.row(row.position).kept_cells()) add_cell(out, cell.position, cell.text());
    out += "\n";
  }
  return out;
}

// A sink that takes shared strings by index, as the row pipe does, and looks
// their texts up in the table: the rows it receives, as dump_rows() shows a
// worksheet's.
class ByIndexRows final : public xlsx::SheetSink {
 public:
  void restart() override { rows.clear(); }
  void row(const xlsx::SheetRow& row) override {
    rows += row_head(row.position, row.cell_count);
    for (const xlsx::CellText& cell : row.cells) {
      const bool by_index = cell.shared && cell.text.empty();
      if (by_index && cell.index >= table_.size()) std::abort();
      add_cell(rows, cell.position, by_index ? table_[cell.index] : cell.text);
    }
    rows += "\n";
  }
  void finish(const xlsx::SheetShape&) override {}
  bool takes_shared_indices(std::span<const std::string_view> table) override {
    table_ = table;
    return true;
  }
  std::string rows;

 private:
  std::span<const std::string_view> table_;
};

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
    out += dump_rows(sheet);
    for (const xlsx::FormulaCell& f : sheet.formulas())
      out += "  formula " + std::to_string(f.row) + "," + std::to_string(f.position) + " " + digest(f.text) +
             (f.shared == xlsx::kNotShared ? "" : " shared " + std::to_string(f.shared)) +
             (f.has_value ? " value\n" : "\n");
  }
  return out;
}

}  // namespace agc::fuzz
