// One side's first worksheet as the merge compares it, taken while agc's
// conversion reads it (SheetDigest): for every stored row, its number, its
// number of cells, and a digest of each cell that no field reads and of
// each formula, so that rows compare without their texts held; the header
// rows whole. Where a merge needs the texts of some cells (a conflict's
// and the like), RowTexts takes them from a second reading of the sheet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xlsx/worksheet.h"

namespace agc::merge {

class SheetDigest final : public xlsx::SheetSink {
 public:
  // What a row holds beside the fields' values: a cell no field reads, or a
  // formula (of any cell), by a digest of its text.
  struct Entry {
    std::uint32_t column;   // sheet column, A = 0
    std::uint32_t formula;  // 1 for a formula, 0 for a cell's text
    std::uint64_t digest;   // of the text, and its size
    bool operator==(const Entry&) const = default;
  };
  struct Row {
    std::uint32_t number;        // sheet row, from 1
    std::uint32_t cell_count;    // cells, empty ones included
    std::uint32_t first, count;  // its entries
  };

  // `field_positions`: the cell positions (from the used range's first
  // column) that fields read.
  explicit SheetDigest(std::vector<std::uint32_t> field_positions);

  void restart() override;
  void placing(const xlsx::UsedRange& range) override { placing_ = range; }
  void row(const xlsx::SheetRow& row) override;
  void finish(const xlsx::SheetShape&) override {}
  bool formula(const xlsx::FormulaCell& cell) override;

  std::span<const Row> rows() const { return rows_; }
  // The stored row `number`, or null.
  const Row* find(std::uint32_t number) const;
  std::span<const Entry> entries(const Row& row) const {
    return std::span<const Entry>(entries_).subspan(row.first, row.count);
  }
  // The digest of a text, as entries keep it.
  static std::uint64_t digest(std::string_view text);
  // The texts of header row `h` (0 or 1), by column.
  const std::map<std::uint32_t, std::string>& header(int h) const { return headers_[h]; }

 private:
  std::vector<bool> is_field_;  // by cell position
  std::vector<std::uint32_t> field_positions_;
  xlsx::UsedRange placing_;
  std::vector<Row> rows_;
  std::vector<Entry> entries_;
  std::vector<Entry> formulas_;  // of the row being read, handed on before it
  std::map<std::uint32_t, std::string> headers_[2];
  // Each long shared string's digest, taken once however many cells name
  // it; a short one costs no more to digest again than to look up.
  static constexpr std::size_t kMemoBytes = 256;
  std::unordered_map<const char*, std::uint64_t> shared_digests_;
};

// The texts of chosen cells of a side's first worksheet, each cut to what
// a marker shows of it (and a little more, so that a longer one is known to
// be longer), and no more than kMaxBytes of them in all: more is trouble
// (thrown as RowTexts::TooMany), not memory without end.
class RowTexts final : public xlsx::SheetSink {
 public:
  static constexpr std::size_t kKeptBytes = 8192;
  static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;
  struct TooMany {};
  // Cells by sheet row (from 1) and column (A = 0).
  using Cells = std::set<std::pair<std::uint32_t, std::uint32_t>>;
  explicit RowTexts(Cells cells) : cells_(std::move(cells)) {}
  void restart() override {
    texts_.clear();
    bytes_ = 0;
  }
  void placing(const xlsx::UsedRange& range) override { placing_ = range; }
  void row(const xlsx::SheetRow& row) override;
  void finish(const xlsx::SheetShape&) override {}
  // The text of the cell at `column` in row `number`; empty when none.
  std::string_view text(std::uint32_t number, std::uint32_t column) const;

 private:
  Cells cells_;
  xlsx::UsedRange placing_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> texts_;
  std::size_t bytes_ = 0;
};

}  // namespace agc::merge
