// Sheet reading: xlsx::read_workbook on packages held in memory (no file
// reads in the loop), its rows handed to a sink that only counts them, by
// the fast path (ISA-L and the scanner) and by the reference (libzip and
// expat); one pair of benchmarks per workbook of the micro workload
// (bench/gen_workloads.py ... --only micro). Bytes are the package's size.
// Timed by the wall clock, since the reader may work on a second thread.
//
//   bench_sheet_parse [--workbooks=DIR] [benchmark flags]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "xlsx/workbook.h"

#ifndef AGC_BENCH_MICRO_DIR
#define AGC_BENCH_MICRO_DIR "/tmp/agc-bench/workloads/micro"
#endif

namespace {

std::vector<std::byte> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::byte> bytes(chars.size());
  std::transform(chars.begin(), chars.end(), bytes.begin(), [](char c) { return static_cast<std::byte>(c); });
  return bytes;
}

class CountRows final : public xlsx::SheetSink {
 public:
  void restart() override { rows = cells = 0; }
  void row(const xlsx::SheetRow& row) override {
    ++rows;
    cells += row.cells.size();
  }
  void finish(const xlsx::SheetShape&) override {}
  std::size_t rows = 0, cells = 0;
};

void BM_ReadWorkbook(benchmark::State& state, const std::vector<std::byte>* package, xlsx::Parsing parsing) {
  CountRows count;
  for (auto _ : state) {
    count.restart();
    xlsx::ReadResult read = xlsx::read_workbook(std::span<const std::byte>(*package), count, {}, parsing);
    if (!read.ok()) {
      state.SkipWithError(read.error.c_str());
      break;
    }
  }
  state.counters["rows"] = static_cast<double>(count.rows);
  state.counters["cells"] = static_cast<double>(count.cells);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(package->size()));
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir = AGC_BENCH_MICRO_DIR;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--workbooks=", 0) == 0)
      dir = arg.substr(12);
    else
      args.push_back(argv[i]);
  }
  std::vector<std::filesystem::path> paths;
  if (std::filesystem::is_directory(dir))
    for (const auto& e : std::filesystem::directory_iterator(dir))
      if (e.path().extension() == ".xlsx") paths.push_back(e.path());
  std::sort(paths.begin(), paths.end());
  if (paths.empty()) {
    std::fprintf(stderr, "no .xlsx in %s: run bench/gen_workloads.py --only micro, or pass --workbooks=DIR\n",
                 dir.c_str());
    return 2;
  }
  static std::vector<std::vector<std::byte>> packages;  // outlive the benchmarks
  packages.reserve(paths.size());
  for (const auto& p : paths) {
    packages.push_back(read_file(p));
    for (auto [name, parsing] :
         {std::pair{"Fast", xlsx::Parsing::kFast}, std::pair{"Reference", xlsx::Parsing::kReference}})
      benchmark::RegisterBenchmark(("BM_ReadWorkbook/" + p.stem().string() + "/" + name).c_str(), BM_ReadWorkbook,
                                   &packages.back(), parsing)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
