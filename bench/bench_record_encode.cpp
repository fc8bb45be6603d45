// Record encoding of list records built once: the 71-field game table, the
// task table with its map, and the word table. Argument: rows.
#include <benchmark/benchmark.h>

#include <google/protobuf/arena.h>

#include <string>

#include "bench/bench_data.h"
#include "output/record_file.h"

namespace {

void BM_Encode(benchmark::State& state, const char* table) {
  google::protobuf::Arena arena;
  const google::protobuf::Message* list = agc::bench::make_list(table, static_cast<int>(state.range(0)), arena);
  std::int64_t bytes = 0;
  for (auto _ : state) {
    agc::record::Encoding e = agc::record::encode(*list);
    if (!e.ok) state.SkipWithError("encoding failed");
    bytes = static_cast<std::int64_t>(e.bytes.size());
    benchmark::DoNotOptimize(e.bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK_CAPTURE(BM_Encode, DB_GameFree, "DB_GameFree")->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, DB_Task, "DB_Task")->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode, DB_Sensitive_Words, "DB_Sensitive_Words")->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
