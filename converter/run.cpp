#include "converter/run.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "converter/catalogue.h"
#include "converter/context.h"
#include "platform/platform.h"

namespace agc {
namespace {

// The order in which the tables of a run speak. Each table prints its lines
// in one go once its workbook has been read; a table whose turn has not come
// waits for it, holding its own lines, so that the console reads as if the
// tables had been converted one after another.
class Turns {
 public:
  Turns(std::size_t tables, std::size_t window) : done_(tables, false), window_(window) {}

  // The next table to convert, or `tables` when all are taken. A table is
  // taken only within `window` of the first one not yet done: tables waiting
  // for their turn hold their workbook's shared strings.
  std::size_t take() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return next_ < head_ + window_ || next_ >= done_.size(); });
    return next_ < done_.size() ? next_++ : done_.size();
  }
  void wait_for(std::size_t table) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return head_ == table; });
  }
  void done(std::size_t table) {
    {
      std::lock_guard lock(mutex_);
      done_[table] = true;
      while (head_ < done_.size() && done_[head_]) ++head_;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> done_;
  std::size_t window_;
  std::size_t head_ = 0;  // the first table not yet done: the one that may print
  std::size_t next_ = 0;  // the next table to take
};

// A table's console: waits for the table's turn before its first line.
class TurnConsole final : public LineSink {
 public:
  TurnConsole(Turns& turns, std::size_t table, LineSink& console) : turns_(turns), table_(table), console_(console) {}
  void line(std::string_view text) override {
    if (!spoke_) turns_.wait_for(table_), spoke_ = true;
    console_.line(text);
  }
  bool spoke() const { return spoke_; }

 private:
  Turns& turns_;
  std::size_t table_;
  LineSink& console_;
  bool spoke_ = false;
};

}  // namespace

const char* default_input_dir() { return AGC_INPUT_DIR; }

std::string join_path(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (path.empty() || (path.back() != '/' && path.back() != platform::kSeparator)) path += platform::kSeparator;
  path += name;
  return path;
}

int run_catalogue(std::string_view input_dir, std::string_view output_dir, Context& ctx, unsigned workers) {
  const std::span<const CatalogueEntry> entries = catalogue();
  if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers);
  Turns turns(entries.size(), 2 * workers);
  std::vector<Outcome> outcomes(entries.size(), Outcome::kFailed);

  auto work = [&] {
    for (std::size_t i; (i = turns.take()) < entries.size();) {
      const CatalogueEntry& entry = entries[i];
      const std::string fi = join_path(input_dir, std::string(entry.record) + ".xlsx");
      const std::string fo = join_path(output_dir, std::string(entry.record) + ".dat");
      TurnConsole console(turns, i, ctx.console);
      Context table{console, ctx.files};
      outcomes[i] = entry.routine(fi, fo, table);
      if (console.spoke()) std::fflush(stdout);  // before the next table's turn
      turns.done(i);
    }
  };
  {
    std::vector<std::jthread> threads;
    for (unsigned w = 0; w < std::min<std::size_t>(workers, entries.size()); ++w) threads.emplace_back(work);
  }
  return std::all_of(outcomes.begin(), outcomes.end(), [](Outcome o) { return o == Outcome::kConverted; }) ? 0 : 1;
}

}  // namespace agc
