// Hands a worksheet's rows to another thread, so that converting and writing
// a large sheet overlaps reading it: the reader's thread scans, the pipe's
// thread converts, and the reader's inflating thread runs beside both.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "xlsx/worksheet.h"

namespace agc {

// A SheetSink in front of another. The first rows go straight through to
// the inner sink; once a sheet proves large (kPipeAfterCells), its further
// rows are copied into batches, which the inner sink receives, in order, on a
// thread of the pipe's own. Small sheets never start the thread; where no
// thread can be started, the batches go to the inner sink on this thread.
// What the inner sink throws on the pipe's thread is thrown on the reader's,
// at a later row or at finish(), and no row reaches the inner sink after it.
// Shared-string cells come in by index and leave with their texts: looking
// them up in a large table is left to the pipe's thread. So a pipe must end
// before the ReadResult of the reading that fed it, which keeps that table;
// rows still queued when it ends without finish() are dropped.
class RowPipe final : public xlsx::SheetSink {
 public:
  explicit RowPipe(xlsx::SheetSink& inner) : inner_(inner) {}
  ~RowPipe() override;
  RowPipe(const RowPipe&) = delete;
  RowPipe& operator=(const RowPipe&) = delete;

  void restart() override;
  void row(const xlsx::SheetRow& row) override;
  void finish(const xlsx::SheetShape& shape) override;
  bool takes_shared_indices(std::span<const std::string_view> table) override {
    table_ = table;
    return true;
  }
  // Waits until the inner sink has received every row handed on so far.
  void drain();

 private:
  struct Batch {
    struct Row {
      std::uint32_t position, cell_count;
      std::size_t first_cell, cells;
    };
    std::vector<Row> rows;
    std::vector<xlsx::CellText> cells;
    std::vector<std::size_t> text_at;  // where a copied text lies in `texts` (shared strings are not copied)
    std::string texts;
    bool full() const { return cells.size() >= kBatchCells || texts.size() >= kBatchTextBytes; }
    void clear() {
      rows.clear();
      cells.clear();
      text_at.clear();
      texts.clear();
    }
  };
  // Batches small enough to stay in reused heap memory.
  static constexpr std::size_t kBatchCells = 4096;
  static constexpr std::size_t kBatchTextBytes = std::size_t{64} << 10;
  static constexpr std::size_t kQueuedBatches = 8;  // at most this many wait
  static constexpr std::size_t kPipeAfterCells = std::size_t{1} << 17;

  void hand_on(std::unique_ptr<Batch> batch);
  void deliver(Batch& batch);
  void run();

  // Drops the batches queued and waits for the one being delivered: what is
  // read afresh after a restart must not follow rows of the reading taken
  // back. Rethrows what the thread threw.
  void discard();

  xlsx::SheetSink& inner_;
  std::span<const std::string_view> table_;  // the shared strings
  // What one reading of the part builds; made afresh at a restart.
  struct Reading {
    std::size_t cells_seen = 0;          // cells (and rows) passed straight through
    std::vector<xlsx::CellText> direct;  // a row passed straight through, its texts looked up
    std::unique_ptr<Batch> filling = std::make_unique<Batch>();
  };
  Reading reading_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Batch>> queue_;
  // Batches delivered, for the reader to fill again. Its room is kept for
  // every batch there can be, so that the pipe's thread never allocates to
  // give one back.
  std::vector<std::unique_ptr<Batch>> spare_;
  bool busy_ = false;  // the thread is delivering a batch
  bool stop_ = false;
  bool in_turn_ = false;  // no thread could be started: batches are delivered here
  std::exception_ptr failure_;
  std::thread thread_;
};

}  // namespace agc
