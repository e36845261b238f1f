// Versioned Merkle trees over the stores: proof reads, single-leaf writes, batched
// nearest-common-ancestor ingestion and sub-tree appends.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "kvv/cache/sync_cache.hpp"
#include "kvv/shared_store.hpp"
#include "kvv_store_lmdbx/store.hpp"
#include "vyn_data/models/kvv_merkle/model.hpp"

namespace merkle_model_bench {

namespace {

using namespace vyn_data::kvv_merkle;

// Times versioned tree operations over an in-memory store and over LMDB, using the same model code
// for both. The read benchmarks share one filled store per backend, while ingestion and append
// prepare a new store in each iteration with the clock paused. Where a folder and an LMDB store
// live together, the folder is declared first, so that the store is closed before its files are
// removed. The random generators have fixed seeds, so the inputs repeat from run to run.
struct BenchDir {
  std::string path;
  BenchDir() {
    char tmpl[] = "/tmp/merkle_bench_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~BenchDir() { std::filesystem::remove_all(path); }
};

VHashOut rand_hash(std::mt19937_64& rng) {
  return VHashOut::rand_from([&] { return rng(); });
}

constexpr uint64_t kLeaves = 2000;
constexpr uint64_t kVersions = 16;

// Level 32 is the leaf level, followed by the index and the checkpoint. Filling and reading both
// build their keys here and so address the same tree.
KVVMerkleNodeKey leaf(uint64_t index, uint64_t cp) { return {1, 1, 0, 0, 32, index, cp}; }

// About 10^6 node records: the paths of 2,000 random leaves of a height-32 tree, each
// node written at 16 checkpoints.
std::vector<uint64_t> fill_versions(kvv::KVVBinaryStore& store) {
  std::mt19937_64 rng(1);
  std::vector<uint64_t> leaves(kLeaves);
  for (auto& l : leaves) l = rng() & 0xFFFFFFFFull;
  for (uint64_t cp = 1; cp <= kVersions; ++cp) {
    UpdateList updates;
    for (uint64_t l : leaves) {
      KVVMerkleNodeKey k = leaf(l, cp * 10);
      // Levels 32 to 0 make 33 nodes per path, so 2,000 * 33 * 16 = 1,056,000 updates in all.
      // Paths meet near the root, so a batch holds some keys more than once.
      for (int level = 32; level >= 0; --level) {
        // The values are random, not hashes of the children, so the stored paths serve for timing
        // reads and would not verify.
        updates.emplace_back(k, rand_hash(rng));
        k = k.parent();
      }
    }
    (void)store.set_many_vec(to_store_pairs(updates));
  }
  return leaves;
}

struct VersionedLmdb {
  BenchDir dir;
  std::unique_ptr<kvv_store_lmdbx::KVVlibmdbxStore> store;
  std::vector<uint64_t> leaves;
  VersionedLmdb() {
    store = std::make_unique<kvv_store_lmdbx::KVVlibmdbxStore>(
        *kvv_store_lmdbx::KVVlibmdbxStore::new_write_with_size(dir.path, 8));
    leaves = fill_versions(*store);
  }
};

struct VersionedMemory {
  kvv::KVVSimpleMemoryBackingStore store;
  // Filled by a member initializer that uses the store, so it has to stay declared after it.
  std::vector<uint64_t> leaves = fill_versions(store);
};

// Each fixture type gets its own static instance. A fixture must offer store_ref() and the list of
// leaves that were written.
template <class Fixture>
void proof_reads(benchmark::State& state) {
  static Fixture* fixture = new Fixture();  // built once, shared by every thread
  // Seeded by thread, so that threads do not all read the same sequence of leaves.
  std::mt19937_64 rng(state.thread_index() + 5);
  for (auto _ : state) {
    const uint64_t l = fixture->leaves[rng() % kLeaves];
    // Versions were written at checkpoints 10, 20 and so on to 160, while the reads ask for 0 to
    // 199. Most therefore fall between two versions, and some come before the first or after the
    // last.
    auto proof = KVVMerkleTreeModelReaderCore::get_leaf(fixture->store_ref(), leaf(l, rng() % 200));
    benchmark::DoNotOptimize(proof);
  }
  state.SetItemsProcessed(state.iterations());
}

struct LmdbReads : VersionedLmdb {
  kvv::KVVBinaryStore& store_ref() { return *store; }
};
struct MemoryReads : VersionedMemory {
  kvv::KVVBinaryStore& store_ref() { return store; }
};

void BM_MerkleProofReadLmdb(benchmark::State& state) { proof_reads<LmdbReads>(state); }
BENCHMARK(BM_MerkleProofReadLmdb)->Threads(1)->Threads(int(std::thread::hardware_concurrency()))->UseRealTime();
void BM_MerkleProofReadMemory(benchmark::State& state) { proof_reads<MemoryReads>(state); }
BENCHMARK(BM_MerkleProofReadMemory)->Threads(1)->UseRealTime();

void BM_MerkleSetLeafMemory(benchmark::State& state) {
  kvv::KVVSimpleMemoryBackingStore store;
  std::mt19937_64 rng(2);
  uint64_t cp = 1;
  for (auto _ : state) {
    // The checkpoint moves on every 64 writes; as cp starts at 1, checkpoint 0 gets 63 of them.
    // The store is never cleared inside the loop, so later writes meet a fuller tree.
    auto d = KVVMerkleTreeModelCore::set_leaf(store, leaf(rng() & 0xFFFFFFFFull, cp++ / 64), rand_hash(rng));
    benchmark::DoNotOptimize(d);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MerkleSetLeafMemory);

// A tree of `existing` leaves at checkpoint 1, in the store given.
void seed_tree(kvv::KVVBinaryStore& store, const FixedTreeConfig& cfg, uint64_t existing, std::mt19937_64& rng) {
  std::vector<NodeChange> changes;
  // Keeps indices within the tree: height 32 gives 0xFFFFFFFF. The height must be below 64 for the
  // shift to be valid.
  const uint64_t mask = (uint64_t{1} << cfg.height) - 1;
  for (uint64_t i = 0; i < existing; ++i) changes.push_back({rand_hash(rng), rng() & mask, cfg.height});
  (void)smart_injest_nca(store, cfg, 0, 1, changes);
}

// 10,000 distinct random leaves into a tree holding 100,000, one flush at the end.
void nca_ingest(benchmark::State& state, const FixedTreeConfig& cfg, bool lmdb) {
  for (auto _ : state) {
    state.PauseTiming();
    // Created inside the loop, so every iteration seeds the same tree and ingests the same
    // changes.
    std::mt19937_64 rng(3);
    BenchDir dir;
    std::shared_ptr<kvv::KVVBinaryStore> base;
    if (lmdb)
      base = std::make_shared<kvv_store_lmdbx::KVVlibmdbxStore>(
          *kvv_store_lmdbx::KVVlibmdbxStore::new_write_with_size(dir.path, 8));
    else
      base = std::make_shared<kvv::KVVMemoryStore>();
    {
      // The inner block ends this cache before the timed part, so the journal below starts empty
      // and has to read the existing nodes from the base store.
      kvv::KVVBinaryStoreCached seed(base);
      seed_tree(seed, cfg, 100'000, rng);
      (void)seed.flush_simple();
    }
    std::vector<NodeChange> changes;
    const uint64_t mask = (uint64_t{1} << cfg.height) - 1;
    for (int i = 0; i < 10'000; ++i) changes.push_back({rand_hash(rng), rng() & mask, cfg.height});
    state.ResumeTiming();
    kvv::KVVBinaryStoreCached journal(base);
    auto r = smart_injest_nca(journal, cfg, 0, 2, changes);
    benchmark::DoNotOptimize(r);
    // The flush belongs to the timed part, because the journal's writes reach the base store here.
    auto flushed = journal.flush_simple();
    benchmark::DoNotOptimize(flushed);
  }
}
constexpr FixedTreeConfig kHeight32{kvv::tables::CHECKPOINT_TREES, 1, 0, 0, 32};
void BM_MerkleNcaIngestUserTreeLmdb(benchmark::State& s) { nca_ingest(s, USER_TREE_CONFIG, true); }
void BM_MerkleNcaIngestUserTreeMemory(benchmark::State& s) { nca_ingest(s, USER_TREE_CONFIG, false); }
void BM_MerkleNcaIngestHeight32Lmdb(benchmark::State& s) { nca_ingest(s, kHeight32, true); }
// A fixed count bounds the run: the seeding of 100,000 leaves is not timed but is repeated in
// every iteration.
BENCHMARK(BM_MerkleNcaIngestUserTreeLmdb)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_MerkleNcaIngestUserTreeMemory)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_MerkleNcaIngestHeight32Lmdb)->Unit(benchmark::kMillisecond)->Iterations(2);

void append(benchmark::State& state, bool lmdb) {
  // The leaves are made once and reused; only the store is new in each iteration, so every append
  // meets an empty tree.
  std::mt19937_64 rng(4);
  std::vector<VHashOut> leaves;
  for (int i = 0; i < 10'000; ++i) leaves.push_back(rand_hash(rng));
  for (auto _ : state) {
    state.PauseTiming();
    BenchDir dir;
    std::unique_ptr<kvv::KVVBinaryStore> store;
    if (lmdb)
      store = std::make_unique<kvv_store_lmdbx::KVVlibmdbxStore>(
          *kvv_store_lmdbx::KVVlibmdbxStore::new_write_with_size(dir.path, 8));
    else
      store = std::make_unique<kvv::KVVSimpleMemoryBackingStore>();
    state.ResumeTiming();
    // Writes straight to the store without a journal, so the backend's own write cost is in the
    // figure. The key gives level 24, index 100 and checkpoint 1.
    auto r = KVVMerkleTreeModelCore::append_leaves_by_subtree(*store, 24, {7, 9, 0, 0, 24, 100, 1}, 8, leaves);
    benchmark::DoNotOptimize(r);
  }
}
void BM_MerkleAppend10kMemory(benchmark::State& s) { append(s, false); }
void BM_MerkleAppend10kLmdb(benchmark::State& s) { append(s, true); }
BENCHMARK(BM_MerkleAppend10kMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MerkleAppend10kLmdb)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

}  // namespace merkle_model_bench
