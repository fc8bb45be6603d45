#include "converter/run.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "agc_input_dir.h"  // AGC_INPUT_DIR, made by CMakeLists.txt
#include "converter/catalogue.h"
#include "converter/context.h"
#include "converter/fault.h"
#include "converter/schemas.h"
#include "converter/table_conversion.h"
#include "platform/platform.h"
#include "xlsx/threads.h"

namespace agc {
namespace {

// The order in which the tables of a run speak. Tables are taken in the
// order given (largest workbook first), as workers come free; a table that
// is done hands in its console lines, which are printed once every table
// before it in the catalogue has printed its own, so that the console reads
// as if the tables had been converted one after another. Whoever hands in
// the first table's lines prints them, and then every later table's that is
// waiting; no worker waits for another.
class Turns {
 public:
  // `order`: the tables in the order they are to be taken.
  Turns(std::vector<std::size_t> order, LineSink& console)
      : order_(std::move(order)), waiting_(order_.size()), console_(console) {}

  // The next table to convert, or `tables` when all are taken.
  std::size_t take() {
    std::lock_guard lock(mutex_);
    return next_ < order_.size() ? order_[next_++] : order_.size();
  }

  // Takes every table not taken yet.
  std::vector<std::size_t> take_the_rest() {
    std::lock_guard lock(mutex_);
    std::vector<std::size_t> rest(order_.begin() + static_cast<std::ptrdiff_t>(next_), order_.end());
    next_ = order_.size();
    return rest;
  }

  // Table `table` is done, with `lines` to print (null: none).
  void done(std::size_t table, std::unique_ptr<LineSpool> lines) {
    std::unique_lock lock(mutex_);
    waiting_[table] = Waiting{true, std::move(lines)};
    if (printing_) return;  // the one printing will come to it
    printing_ = true;
    while (head_ < waiting_.size() && waiting_[head_].done) {
      std::unique_ptr<LineSpool> head = std::move(waiting_[head_++].lines);
      lock.unlock();
      if (head && !head->empty()) {
        try {
          head->print_to(console_);
        } catch (const std::bad_alloc&) {
          // The lines not printed are lost; the run goes on.
        }
        console_.flush();  // before the next table's lines
      }
      lock.lock();
    }
    printing_ = false;
  }

 private:
  struct Waiting {
    bool done = false;
    std::unique_ptr<LineSpool> lines;
  };
  std::mutex mutex_;
  const std::vector<std::size_t> order_;
  std::vector<Waiting> waiting_;
  LineSink& console_;
  std::size_t head_ = 0;  // the first table whose lines are not printed
  std::size_t next_ = 0;  // the next table to take, in order_
  bool printing_ = false;
};

std::string workbook_path(const CatalogueEntry& entry, std::string_view input_dir) {
  return join_path(input_dir, std::string(entry.record) + ".xlsx");
}

// The tables largest workbook first (a missing one counts as empty), so that
// no large table is left to one worker at the end while the others idle.
std::vector<std::size_t> largest_first(std::span<const CatalogueEntry> entries, std::string_view input_dir) {
  std::vector<std::pair<std::uint64_t, std::size_t>> sized(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::uint64_t size = 0;
    if (!platform::file_size(workbook_path(entries[i], input_dir), &size)) size = 0;
    sized[i] = {size, i};
  }
  std::stable_sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < sized.size(); ++i) order[i] = sized[i].second;
  return order;
}

// The files of one table, as the run hands them to its conversion. A file
// that found the disk full is noted, so that the table can be converted
// again once the tables beside it have ended; a file that an earlier
// conversion of the table wrote is not written again.
class TableFiles final : public FileWriter {
 public:
  // Room is made for both files' paths at once: noting a file written never
  // fails once the file is.
  TableFiles(FileWriter& files, std::vector<std::string> written) : files_(files), written_(std::move(written)) {
    written_.reserve(2);
  }

  std::unique_ptr<OutputFile> create(const std::string& path) override {
    const bool written = std::find(written_.begin(), written_.end(), path) != written_.end();
    return std::make_unique<File>(written ? nullptr : files_.create(path), path, *this);
  }
  bool short_of_room() const { return short_of_room_; }
  // The files written whole so far.
  std::vector<std::string>& written() { return written_; }

 private:
  class File final : public OutputFile {
   public:
    // `file`: null when the file is written already.
    File(std::unique_ptr<OutputFile> file, std::string path, TableFiles& table)
        : file_(std::move(file)), path_(std::move(path)), table_(table) {}
    void append(std::string_view bytes) override {
      if (file_) file_->append(bytes);
    }
    bool commit(std::string* error) override {
      if (!file_) return true;
      if (file_->commit(error)) {
        table_.written_.push_back(path_);
        return true;
      }
      if (file_->short_of_room()) table_.short_of_room_ = true;
      return false;
    }

   private:
    std::unique_ptr<OutputFile> file_;
    std::string path_;
    TableFiles& table_;
  };

  FileWriter& files_;
  std::vector<std::string> written_;
  bool short_of_room_ = false;
};

// Converts the table `entry` with its lines held in `lines`. Whatever the
// conversion throws ends the table with its two fault lines.
Outcome convert_held(const CatalogueEntry& entry, std::string_view input_dir, std::string_view output_dir,
                     FileWriter& files, LineSpool& lines) {
  try {
    const std::string fi = workbook_path(entry, input_dir);
    const std::string fo = join_path(output_dir, std::string(entry.record) + ".dat");
    Context table{lines, files};
    return entry.routine(fi, fo, table);
  } catch (const std::exception& e) {
    print_fault(&e, lines);
  } catch (...) {
    print_fault(nullptr, lines);
  }
  return Outcome::kFailed;
}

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
  Turns turns(largest_first(entries, input_dir), ctx.console);
  std::vector<Outcome> outcomes(entries.size(), Outcome::kFailed);

  // Once a table's file has found the disk full, the tables are converted
  // one at a time, in catalogue order, as if each file were written after
  // the one before: then each needs room for its own files alone. The
  // tables being converted beside it end first, and those of them that
  // found the disk full too are converted again among the others.
  struct Later {
    std::size_t table;
    std::vector<std::string> written;  // its files written whole already
  };
  std::vector<Later> later;
  later.reserve(entries.size());
  std::mutex later_mutex;
  std::atomic<bool> short_of_room{false};

  // Converts table `i`, but for its files in `written`, and hands its lines
  // in. A table whose files found the disk full is put aside instead (its
  // lines dropped) while others are converted beside it (`alone` false), and
  // converted again at once while it writes one of its files at a time:
  // each file written frees the room of its earlier version.
  auto convert = [&](std::size_t i, std::vector<std::string> written, bool alone) {
    std::unique_ptr<LineSpool> lines;
    try {
      for (;;) {
        lines = std::make_unique<LineSpool>();
        const std::size_t written_before = written.size();
        TableFiles files(ctx.files, std::move(written));
        outcomes[i] = convert_held(entries[i], input_dir, output_dir, files, *lines);
        written = std::move(files.written());
        if (!files.short_of_room() || (alone && written.size() == written_before)) break;
        if (!alone) {
          short_of_room = true;
          std::lock_guard lock(later_mutex);
          later.push_back({i, std::move(written)});
          return;
        }
      }
    } catch (...) {
      // Out of memory for the table's lines themselves: it fails silently
      // rather than take the run down.
      outcomes[i] = Outcome::kFailed;
    }
    turns.done(i, std::move(lines));
  };
  auto work = [&] {
    for (std::size_t i; !short_of_room && (i = turns.take()) < entries.size();) convert(i, {}, false);
  };
  // Workers that cannot be started leave their tables to the others; with
  // none at all, this thread converts them.
  std::vector<std::thread> threads(std::min<std::size_t>(workers, entries.size()));
  std::size_t started = 0;
  for (std::thread& t : threads) started += xlsx::start_thread(t, work) ? 1 : 0;
  if (started == 0) work();
  for (std::thread& t : threads)
    if (t.joinable()) t.join();
  for (std::size_t i : turns.take_the_rest()) later.push_back({i, {}});
  std::sort(later.begin(), later.end(), [](const Later& a, const Later& b) { return a.table < b.table; });
  for (Later& table : later) convert(table.table, std::move(table.written), true);
  return std::all_of(outcomes.begin(), outcomes.end(), [](Outcome o) { return o == Outcome::kConverted; }) ? 0 : 1;
}

int run_program(std::string_view input_dir, unsigned workers) {
  platform::start_program({kFaultLine, kTraceLine, kTraceBytes, false, 1});
  platform::keep_freed_memory();
  platform::size_threads();
  try {
    register_schemas();
    return run_catalogue(input_dir, platform::kOutputDir, Context::standard(), workers);
  } catch (const std::exception& e) {
    // Before any table (the schemas did not fit in memory): every table
    // fails, and the run says why in one line.
    platform::write_line(std::string("cannot start the conversion: ") + e.what());
    platform::flush_stdout();
    return 1;
  }
}

}  // namespace agc
