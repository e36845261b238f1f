// The LMDB store's batch write and versioned less-or-equal read.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "kvv_store_lmdbx/store.hpp"

namespace kvv_bench {

namespace {

using kvv::Bytes;
using kvv_store_lmdbx::KVVlibmdbxStore;

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/kvv_bench_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

Bytes key32(uint64_t prefix, uint64_t version) {
  Bytes k(32, 0);
  for (int i = 0; i < 8; ++i) k[16 + i] = static_cast<uint8_t>(prefix >> (8 * (7 - i)));
  for (int i = 0; i < 8; ++i) k[24 + i] = static_cast<uint8_t>(version >> (8 * (7 - i)));
  return k;
}

// 100,000 pairs of 32-byte keys and values in one call (one durable commit).
void BM_LmdbxBatchWrite100k(benchmark::State& state) {
  std::vector<kvv::KVVPairBytes> pairs;
  for (uint64_t i = 0; i < 100'000; ++i) pairs.push_back({key32(i * 7919 % 100'000, 0), Bytes(32, uint8_t(i))});
  for (auto _ : state) {
    state.PauseTiming();
    TempDir dir;
    auto store = KVVlibmdbxStore::new_write_with_size(dir.path, 4);
    auto batch = pairs;
    state.ResumeTiming();
    auto r = store->set_many_vec(std::move(batch));
    if (!r) state.SkipWithError(r.error().message.c_str());
    state.PauseTiming();
    store = std::unexpected(kvv::backend_error("closed"));  // close before the directory goes
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_LmdbxBatchWrite100k)->Unit(benchmark::kMillisecond);

// 100,000 reads of a random key's newest version at or below a random checkpoint, over
// 6,250 keys with 16 versions each.
void BM_LmdbxLeqRead100k(benchmark::State& state) {
  TempDir dir;
  auto store = KVVlibmdbxStore::new_write_with_size(dir.path, 4);
  std::vector<kvv::KVVPairBytes> pairs;
  constexpr uint64_t kKeys = 6'250, kVersions = 16;
  for (uint64_t k = 0; k < kKeys; ++k)
    for (uint64_t v = 0; v < kVersions; ++v) pairs.push_back({key32(k, v * 10), Bytes(32, uint8_t(v))});
  (void)store->set_many_vec(std::move(pairs));
  std::mt19937_64 rng(7);
  std::vector<Bytes> queries;
  for (int i = 0; i < 100'000; ++i) queries.push_back(key32(rng() % kKeys, rng() % (kVersions * 10)));
  for (auto _ : state) {
    size_t found = 0;
    for (const auto& q : queries) {
      auto v = store->get_leq(q, 8);
      found += v && *v;
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_LmdbxLeqRead100k)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace kvv_bench
