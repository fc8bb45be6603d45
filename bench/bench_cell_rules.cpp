// Cell rules over seeded sets of cell texts: integers, "|" lists and
// "k,v;k,v" maps. Items are texts read.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/bench_data.h"
#include "converter/cell_rules.h"

namespace {

// Times the cell text conversions of agc::cells, one benchmark per conversion. make_texts builds a
// seeded set of texts with the maker it is handed, the benchmark converts the whole set once per
// iteration, and finish turns the iteration count into item and byte rates. The set is built
// before the timed loop, so generating texts is not measured. The list and map conversions write
// into one vector that is declared outside the loop and passed again for the next text.
constexpr int kTexts = 4096;

std::vector<std::string> make_texts(std::string (*make)(agc::bench::Texts&)) {
  // The fixed seed makes a maker yield the same texts run after run, so timings stay comparable.
  agc::bench::Texts t(11);
  std::vector<std::string> texts;
  for (int i = 0; i < kTexts; ++i) texts.push_back(make(t));
  return texts;
}

std::int64_t total_bytes(const std::vector<std::string>& texts) {
  std::int64_t n = 0;
  for (const auto& s : texts) n += static_cast<std::int64_t>(s.size());
  return n;
}

void finish(benchmark::State& state, const std::vector<std::string>& texts) {
  // Must run after the timed loop, when iterations() is final: 10 iterations over 4096 texts count
  // as 40960 items.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(texts.size()));
  state.SetBytesProcessed(state.iterations() * total_bytes(texts));
}

// Integer cells as the sheets hold them, with a few that are not valid or
// beyond 32 bits.
std::string int_text(agc::bench::Texts& t) {
  // Twenty equally likely draws: 0, 1 and 2 take one in twenty each, and the other 17 give a plain
  // integer.
  switch (t.between(0, 19)) {
    case 0:
      return "abc";
    case 1:
      // 1LL << 31 is 2147483648, one above the largest int32, so even the lowest draw overflows 32
      // bits.
      return std::to_string(t.between(1LL << 31, 1LL << 40));
    case 2:
      return std::string(" ").append(std::to_string(t.integer(false)));
    default:
      return std::to_string(t.integer(false));
  }
}

void BM_ToInt32(benchmark::State& state) {
  const auto texts = make_texts(int_text);
  for (auto _ : state)
    for (const auto& s : texts) benchmark::DoNotOptimize(agc::cells::to_int32(s));
  finish(state, texts);
}
BENCHMARK(BM_ToInt32);

void BM_ToInt64(benchmark::State& state) {
  const auto texts = make_texts([](agc::bench::Texts& t) { return std::to_string(t.integer(true)); });
  for (auto _ : state)
    for (const auto& s : texts) benchmark::DoNotOptimize(agc::cells::to_int64(s));
  finish(state, texts);
}
BENCHMARK(BM_ToInt64);

void BM_ToInt32List(benchmark::State& state) {
  const auto texts = make_texts([](agc::bench::Texts& t) { return t.int_list(false); });
  std::vector<std::int32_t> out;
  for (auto _ : state)
    for (const auto& s : texts) {
      agc::cells::to_int32_list(s, out);
      benchmark::DoNotOptimize(out.data());
    }
  finish(state, texts);
}
BENCHMARK(BM_ToInt32List);

void BM_ToInt64List(benchmark::State& state) {
  const auto texts = make_texts([](agc::bench::Texts& t) { return t.int_list(true); });
  std::vector<std::int64_t> out;
  for (auto _ : state)
    for (const auto& s : texts) {
      agc::cells::to_int64_list(s, out);
      benchmark::DoNotOptimize(out.data());
    }
  finish(state, texts);
}
BENCHMARK(BM_ToInt64List);

void BM_ToStringList(benchmark::State& state) {
  const auto texts =
      make_texts([](agc::bench::Texts& t) { return t.han(2, 4) + "|" + t.ascii(3, 6) + "|" + t.han(1, 3); });
  // The views own no bytes; texts outlives them and is not changed while they are in use.
  std::vector<std::string_view> out;
  for (auto _ : state)
    for (const auto& s : texts) {
      agc::cells::to_string_list(s, out);
      benchmark::DoNotOptimize(out.data());
    }
  finish(state, texts);
}
BENCHMARK(BM_ToStringList);

// map_text writes numbers that fit 64 bits, so this sink just satisfies the interface and drops
// whatever is reported.
struct NullSink : agc::cells::BadNumbers {
  void bad_int64(std::string_view) override {}
};

void BM_ToInt64Map(benchmark::State& state) {
  const auto texts = make_texts([](agc::bench::Texts& t) { return t.map_text(); });
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  NullSink sink;
  for (auto _ : state)
    for (const auto& s : texts) {
      agc::cells::to_int64_map(s, out, sink);
      benchmark::DoNotOptimize(out.data());
    }
  finish(state, texts);
}
BENCHMARK(BM_ToInt64Map);

}  // namespace

BENCHMARK_MAIN();
