// Where a worksheet's data rows are. Row positions 0 and 1 are the header
// rows; the data rows run from position 2 up to the first row without cells
// (one the sheet stores so, or one it passes over before a later stored
// row), or to the last stored row. The conversion converts exactly these
// rows; agc-check explains where they end.
#pragma once

#include <cstdint>

namespace agc {

class DataRows {
 public:
  // Why the data rows end where they do.
  enum class End {
    kRowWithoutCells,  // the row after them has no cells: stored so, or passed over before a later stored row
    kAbsentRow,        // no row is stored after them, though the used range goes on
    kLastRow,          // they run to the sheet's last row position
  };

  // The stored row at `position` (positions rising from call to call) with
  // `cell_count` cells, empty ones included: whether it is a data row.
  bool take(std::uint32_t position, std::uint32_t cell_count) {
    if (ended_ || position < kFirst) return false;
    if (position != kFirst + count_ || cell_count == 0) {
      ended_ = true;
      return false;
    }
    ++count_;
    return true;
  }

  // Data rows taken so far.
  std::uint32_t count() const { return count_; }
  // The row position after the data rows.
  std::uint32_t end_position() const { return kFirst + count_; }
  // Why they end, once every stored row of a sheet of `positions` row
  // positions has been taken.
  End end(std::uint32_t positions) const {
    if (ended_) return End::kRowWithoutCells;
    return end_position() < positions ? End::kAbsentRow : End::kLastRow;
  }

  // The first data row's position: after the two header rows.
  static constexpr std::uint32_t kFirst = 2;

 private:
  std::uint32_t count_ = 0;
  bool ended_ = false;
};

}  // namespace agc
