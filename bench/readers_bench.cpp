// Readers of outside data stay linear: a large map decoded, a large genesis text read,
// a long job chain layered.
#include <benchmark/benchmark.h>

#include "vyn_core/data/genesis.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_core/job/graph.hpp"

namespace readers_bench {

namespace {

using namespace vyn_core;

GenesisUserContractState map_of(size_t n) {
  GenesisUserContractState s;
  s.slots.entries.reserve(n);
  for (size_t i = 0; i < n; ++i) s.slots.entries.emplace_back(n - i, VHashOut::from_elements(i + 1, 0, 0, 0));
  return s;
}

// 100,000 map entries from the compact binary form (each a key and a hash text).
void BM_DecodeMapEntries(benchmark::State& state) {
  const auto bytes = encode_record(map_of(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    auto v = decode_record<GenesisUserContractState>(bytes);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_DecodeMapEntries)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same entries from a parsed JSON value.
void BM_ReadMapEntriesJson(benchmark::State& state) {
  const auto json = to_json_value(map_of(static_cast<size_t>(state.range(0))));
  for (auto _ : state) {
    auto v = from_json_value<GenesisUserContractState>(json);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadMapEntriesJson)->Arg(100000)->Unit(benchmark::kMillisecond);

// A genesis text of about 1 MB: contract keys, each with one slot.
void BM_GenesisText(benchmark::State& state) {
  std::string text = R"({"genesis": {"precompiles": [], "contracts": {)";
  for (size_t i = 0; text.size() < size_t{1} << 20; ++i)
    text += (i ? ",\"" : "\"") + std::to_string(i) + R"(": {"7": {"slots": {"1": "0a"}}})";
  text += "}}}";
  for (auto _ : state) {
    auto g = GenesisConfig::from_config_text(text);
    if (!g || !*g) state.SkipWithError("genesis text refused");
    benchmark::DoNotOptimize(g);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.counters["text_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_GenesisText)->Unit(benchmark::kMillisecond);

// Layering a chain of 100,000 jobs (one job per layer).
void BM_LayerJobChain(benchmark::State& state) {
  JobGraph g;
  const auto n = static_cast<uint32_t>(state.range(0));
  auto job = [](uint32_t i) {
    VProvingJobDataID id;
    id.circuit_type = ProvingJobCircuitType::GUTATwoEndCap;
    id.task_index = i;
    return id;
  };
  for (uint32_t i = 1; i < n; ++i) g.add_edge(job(i), job(i - 1));
  for (auto _ : state) {
    auto layers = g.ts_order();
    if (!layers || layers->size() != n) state.SkipWithError("wrong layering");
    benchmark::DoNotOptimize(layers);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LayerJobChain)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace readers_bench
