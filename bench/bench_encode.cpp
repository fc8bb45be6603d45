// Encoding data rows into both outputs: the conversion's direct encoding
// (TableConversion fed rows, writing to files that discard their bytes)
// against the reference it replaced (tests/oracle.h: messages built by
// reflection, libprotobuf's serializer, the rendering by reflection).
// Argument: rows. Items are rows; bytes those of the two outputs.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "converter/table_conversion.h"
#include "output/file_write.h"

namespace {

// Counts the bytes written, keeps none.
class CountingFiles final : public agc::FileWriter {
 public:
  // The files add to this object's counter by reference, so the total covers whatever they are
  // given, and this object must outlive them.
  std::unique_ptr<agc::OutputFile> create(const std::string&) override { return std::make_unique<File>(bytes); }
  std::size_t bytes = 0;

 private:
  class File final : public agc::OutputFile {
   public:
    explicit File(std::size_t& bytes) : bytes_(bytes) {}
    void append(std::string_view b) override { bytes_ += b.size(); }
    bool commit(std::string*) override { return true; }

   private:
    std::size_t& bytes_;
  };
};

// Discards console lines, so printing does not enter the timings.
class NullConsole final : public agc::LineSink {
 public:
  void line(std::string_view) override {}
};

void BM_Direct(benchmark::State& state, const char* table) {
  const auto rows = agc::bench::make_rows(table, static_cast<int>(state.range(0)));
  const agc::CatalogueEntry& entry = *agc::find_entry(table);
  CountingFiles files;
  for (auto _ : state) {
    // Zeroed per iteration, so after the loop bytes holds one iteration's output, which the byte
    // rate multiplies by the iteration count.
    files.bytes = 0;
    // A conversion is built anew per iteration, so its setup and teardown are part of the time.
    // The writer ignores the name it is given and touches no disk.
    agc::TableConversion conversion(entry, "in.xlsx", "out.dat", files);
    std::vector<xlsx::CellText> cells;
    for (std::size_t r = 0; r < rows.size(); ++r) {
      // clear keeps the capacity, so later rows reuse the storage.
      cells.clear();
      // Rows store the position before the text, while CellText takes the text first.
      for (const auto& [position, text] : rows[r].cells) cells.push_back({text, position, true});
      // Rows are numbered from 2: r = 0 goes in as 2.
      conversion.row({static_cast<std::uint32_t>(r + 2), rows[r].cell_count, cells});
    }
    conversion.finish({});
    NullConsole console;
    // finish comes before complete, and an outcome other than kConverted marks the benchmark as
    // failed.
    if (conversion.complete(console) != agc::Outcome::kConverted) state.SkipWithError("conversion failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * files.bytes));
}

void BM_Reflection(benchmark::State& state, const char* table) {
  const auto rows = agc::bench::make_rows(table, static_cast<int>(state.range(0)));
  const agc::CatalogueEntry& entry = *agc::find_entry(table);
  std::size_t bytes = 0;
  for (auto _ : state) {
    NullConsole console;
    // Building the messages is timed along with serializing and rendering, so the span matches
    // BM_Direct: from cell texts to the bytes of both outputs.
    auto list = agc::oracle::build_list(entry, rows, console);
    const std::string record = agc::oracle::serialize(*list);
    const std::string rendering = agc::oracle::render(*list);
    bytes = record.size() + rendering.size();
    benchmark::DoNotOptimize(rendering.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The two benchmarks of a pair take the same table and row count, and make_rows uses its default
// seed, so they encode identical rows.
BENCHMARK_CAPTURE(BM_Direct, DB_GameFree, "DB_GameFree")->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reflection, DB_GameFree, "DB_GameFree")->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Direct, DB_Task, "DB_Task")->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reflection, DB_Task, "DB_Task")->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Direct, DB_Sensitive_Words, "DB_Sensitive_Words")->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Reflection, DB_Sensitive_Words, "DB_Sensitive_Words")->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
