#include "converter/run.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/fault.h"
#include "common/in_order.h"
#include "common/paths.h"
#include "converter/catalogue.h"
#include "converter/context.h"
#include "converter/schemas.h"
#include "converter/table_conversion.h"
#include "platform/platform.h"

namespace agc {
namespace {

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

// Converts the table `entry`. Whatever the conversion throws ends the table
// as a fault.
ConversionResult convert_one(const CatalogueEntry& entry, std::string_view input_dir, std::string_view output_dir,
                             FileWriter& files) {
  const std::string fi = workbook_path(entry, input_dir);
  try {
    const std::string fo = join_path(output_dir, std::string(entry.record) + ".dat");
    return entry.routine(fi, fo, files);
  } catch (const std::exception& e) {
    return fault_result(fi, &e);
  } catch (...) {
    return fault_result(fi, nullptr);
  }
}

}  // namespace

Context& Context::standard() {
  static StdoutConsole console;
  // The run's files are the catalogue's: only their temporaries are its to
  // sweep.
  static DiskWriter files([](std::string_view name) {
    return entry_of_file(name, ".dat") != nullptr || entry_of_file(name, ".json") != nullptr;
  });
  static Context context{console, files};
  return context;
}

int run_catalogue(std::string_view input_dir, std::string_view output_dir, Context& ctx, unsigned workers) {
  const std::span<const CatalogueEntry> entries = catalogue();
  std::vector<char> converted(entries.size(), 0);  // by table; each written by the worker that took it
  // While the disk has room, tables are converted side by side, each holding
  // `room` shared. Once a table's file has found the disk full, the tables
  // are converted one at a time, holding it alone, as if each file were
  // written after the one before: then each needs room for its own files
  // alone. The table that found it full waits for those beside it to end,
  // and is converted again, but for its files written already, while it
  // writes one more file at a time: each file written frees the room of its
  // earlier version.
  std::shared_mutex room;
  std::atomic<bool> one_at_a_time{false};
  auto convert = [&](std::size_t i) {
    std::vector<std::string> written;  // the table's files written whole already
    std::unique_ptr<ConversionResult> result;
    for (bool alone = one_at_a_time;; alone = true) {
      std::shared_lock beside(room, std::defer_lock);
      std::unique_lock by_itself(room, std::defer_lock);
      alone ? by_itself.lock() : beside.lock();
      const std::size_t written_before = written.size();
      TableFiles files(ctx.files, std::move(written));
      result = std::make_unique<ConversionResult>(convert_one(entries[i], input_dir, output_dir, files));
      written = std::move(files.written());
      if (!files.short_of_room() || (alone && written.size() == written_before)) return result;
      one_at_a_time = true;
    }
  };
  // Tables are taken largest workbook first, as workers come free; each
  // table's lines are printed once every table before it in the catalogue
  // has printed its own, so that the console reads as if the tables had
  // been converted one after another.
  in_order<std::unique_ptr<ConversionResult>>(
      entries.size(), largest_first(entries, input_dir), workers, entries.size(),
      [&](std::size_t i) {
        std::unique_ptr<ConversionResult> result;
        try {
          result = convert(i);
          converted[i] = result->converted();
        } catch (...) {
          // Out of memory for the table's result itself: it fails silently
          // rather than take the run down.
        }
        return result;
      },
      [&](std::size_t, std::unique_ptr<ConversionResult> result) {
        if (!result) return;
        try {
          (void)print_result(*result, ctx.console);
        } catch (const std::bad_alloc&) {
          // The lines not printed are lost; the run goes on.
        }
        ctx.console.flush();  // before the next table's lines
      });
  return std::all_of(converted.begin(), converted.end(), [](char c) { return c != 0; }) ? 0 : 1;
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
