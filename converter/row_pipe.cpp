#include "converter/row_pipe.h"

#include "common/threads.h"
#include "platform/platform.h"

namespace agc {

RowPipe::~RowPipe() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

namespace {

// A shared-string cell that the reader handed on by its index.
bool by_index(const xlsx::CellText& cell) { return cell.shared && cell.text.empty(); }

}  // namespace

void RowPipe::row(const xlsx::SheetRow& row) {
  if (reading_.cells_seen < kPipeAfterCells) {
    reading_.cells_seen += row.cells.size() + 1;
    std::vector<xlsx::CellText>& direct = reading_.direct;
    direct.assign(row.cells.begin(), row.cells.end());
    for (xlsx::CellText& cell : direct)
      if (by_index(cell)) cell.text = table_[cell.index];
    inner_.row({row.position, row.cell_count, direct});
    return;
  }
  std::unique_ptr<Batch>& filling = reading_.filling;
  Batch& b = *filling;
  b.rows.push_back({row.position, row.cell_count, b.cells.size(), row.cells.size()});
  for (const xlsx::CellText& cell : row.cells) {
    b.cells.push_back(cell);
    if (cell.shared) {
      b.text_at.push_back(0);  // shared strings live as long as the workbook's read
    } else {
      b.text_at.push_back(b.texts.size());
      b.texts.append(cell.text);
    }
  }
  if (b.full()) {
    std::unique_ptr<Batch> full = std::move(filling);
    {
      std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        filling = std::move(spare_.back());
        spare_.pop_back();
      }
    }
    if (!filling) filling = std::make_unique<Batch>();
    hand_on(std::move(full));
  }
}

void RowPipe::hand_on(std::unique_ptr<Batch> batch) {
  if (!thread_.joinable() && !in_turn_) {
    // Room for every batch there can be: those queued, the one being
    // delivered, the one waiting for room in the queue, the one filling.
    spare_.reserve(kQueuedBatches + 4);
    in_turn_ = !start_thread(thread_, [this] { run(); });
  }
  if (in_turn_) {
    deliver(*batch);
    batch->clear();
    std::lock_guard lock(mutex_);
    spare_.push_back(std::move(batch));
    return;
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.size() < kQueuedBatches || failure_; });
  if (failure_) std::rethrow_exception(failure_);
  queue_.push_back(std::move(batch));
  changed_.notify_all();
}

void RowPipe::deliver(Batch& batch) {
  //   PERF NOTE: a large shared-string table is read at random, each entry
  //   and each text a cache miss of its own. Entries are fetched kAhead cells
  //   before they are read, and each text as soon as its entry is, so that
  //   the misses of a batch overlap rather than follow one another.
  constexpr std::size_t kAhead = 16;
  std::vector<xlsx::CellText>& cells = batch.cells;
  const std::size_t n = cells.size();
  for (std::size_t i = 0; i < n && i < kAhead; ++i)
    if (by_index(cells[i])) platform::prefetch(&table_[cells[i].index]);
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n && by_index(cells[i + kAhead])) platform::prefetch(&table_[cells[i + kAhead].index]);
    xlsx::CellText& cell = cells[i];
    if (!cell.shared) {
      cell.text = std::string_view(batch.texts).substr(batch.text_at[i], cell.text.size());
    } else if (cell.text.empty()) {
      cell.text = table_[cell.index];
      platform::prefetch(cell.text.data());
    }
  }
  for (const Batch::Row& r : batch.rows)
    inner_.row({r.position, r.cell_count, std::span<const xlsx::CellText>(batch.cells).subspan(r.first_cell, r.cells)});
}

void RowPipe::run() {
  for (;;) {
    std::unique_ptr<Batch> batch;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      // Stopped before finish(): the reading failed, and what is queued is
      // no use to anyone.
      if (stop_ || queue_.empty()) return;
      batch = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    changed_.notify_all();
    // After a failure the rest is dropped: the reader hears of it with its
    // next row, and the sink has gone wrong.
    bool failed;
    {
      std::lock_guard lock(mutex_);
      failed = failure_ != nullptr;
    }
    if (!failed) {
      try {
        deliver(*batch);
      } catch (...) {
        std::lock_guard lock(mutex_);
        failure_ = std::current_exception();
      }
    }
    batch->clear();
    {
      std::lock_guard lock(mutex_);
      spare_.push_back(std::move(batch));
      busy_ = false;
    }
    changed_.notify_all();
  }
}

void RowPipe::drain() {
  std::unique_ptr<Batch>& filling = reading_.filling;
  if (!filling->rows.empty()) {
    std::unique_ptr<Batch> last = std::move(filling);
    filling = std::make_unique<Batch>();
    hand_on(std::move(last));
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return (queue_.empty() && !busy_) || failure_; });
  if (failure_) std::rethrow_exception(failure_);
}

void RowPipe::discard() {
  std::unique_lock lock(mutex_);
  while (!queue_.empty()) {
    queue_.front()->clear();
    spare_.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
  changed_.wait(lock, [&] { return !busy_; });
  if (failure_) std::rethrow_exception(failure_);
}

void RowPipe::restart() {
  discard();
  reading_ = Reading();
  inner_.restart();
}

void RowPipe::finish(const xlsx::SheetShape& shape) {
  drain();
  inner_.finish(shape);
}

}  // namespace agc
