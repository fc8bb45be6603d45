#include "converter/run.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <thread>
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
  static DiskWriter files;
  static Context context{console, files};
  return context;
}

int run_catalogue(std::string_view input_dir, std::string_view output_dir, Context& ctx, unsigned workers) {
  const std::span<const CatalogueEntry> entries = catalogue();
  std::vector<char> converted(entries.size(), 0);  // by table; each written by the worker that took it
  // Tables are taken largest workbook first, as workers come free; each
  // table's lines are printed once every table before it in the catalogue
  // has printed its own, so that the console reads as if the tables had
  // been converted one after another.
  in_order<std::unique_ptr<ConversionResult>>(
      entries.size(), largest_first(entries, input_dir), workers, entries.size(),
      [&](std::size_t i) {
        std::unique_ptr<ConversionResult> result;
        try {
          result = std::make_unique<ConversionResult>(convert_one(entries[i], input_dir, output_dir, ctx.files));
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
