// The state store: the facade over LMDB against the raw store, the journal, and the
// ScyllaDB backend against the CQL stand-in on loopback; the decoding of a CQL result.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <random>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "cql_standin/standin.hpp"
#include "kvv_store_lmdbx/store.hpp"
#include "vyn_store/store/journal.hpp"
#include "vyn_store/store/scylla/cql/protocol.hpp"
#include "vyn_store/store/scylla/scylla_store.hpp"
#include "vyn_store/store/vyn_store.hpp"

namespace store_bench {

namespace {

using kvv::Bytes;
using kvv_store_lmdbx::KVVlibmdbxStore;
using namespace vyn_store::store;

// Owns a directory with a unique name and removes the whole tree at scope end. Users declare it
// ahead of their stores, so by reverse destruction the stores let go before the tree is deleted.
struct TempDir {
  std::string path;
  TempDir() {
    // mkdtemp replaces the X characters in place, so this must be a writable array, not a pointer
    // to a literal.
    char tmpl[] = "/tmp/store_bench_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// A Merkle node key: table 1, tree 1, primary 0, secondary 0, level, index, checkpoint.
Bytes node_key(uint8_t level, uint64_t index, uint64_t checkpoint) {
  // The bytes not written below stay zero, which already encodes primary 0 and secondary 0.
  Bytes k(32, 0);
  k[1] = 1;
  k[2] = 1;
  k[15] = level;
  // Big-endian, so byte order in the store equals numeric order. Index 258 gives k[22] = 1 and
  // k[23] = 2.
  for (int i = 0; i < 8; ++i) k[16 + i] = static_cast<uint8_t>(index >> (8 * (7 - i)));
  // The checkpoint comes last, so versions of one node differ in the final eight bytes alone and
  // sort next to each other. The get_leq calls pass 8, the width of this field.
  for (int i = 0; i < 8; ++i) k[24 + i] = static_cast<uint8_t>(checkpoint >> (8 * (7 - i)));
  return k;
}

// Yields n pairs in scattered order. 7919 is prime, so for the sizes used here i * 7919 % n hits
// each index exactly once: with n = 100,000, i = 1 gives index 7919 at checkpoint 2, and i = 13
// gives index 2947, also at checkpoint 2. Every index thus has one version, at checkpoint 1, 2 or
// 3. An n of zero gives an empty vector.
std::vector<kvv::KVVPairBytes> versioned_pairs(size_t n) {
  std::vector<kvv::KVVPairBytes> pairs;
  pairs.reserve(n);
  for (uint64_t i = 0; i < n; ++i) pairs.push_back({node_key(24, i * 7919 % n, 1 + i % 3), Bytes(32, uint8_t(i))});
  return pairs;
}

// ---- LMDB: raw store and facade --------------------------------------------------------

struct LmdbFixture {
  TempDir dir;
  std::shared_ptr<KVVlibmdbxStore> raw;
  std::shared_ptr<VYNStore> facade;
  LmdbFixture() {
    raw = std::make_shared<KVVlibmdbxStore>(std::move(*KVVlibmdbxStore::new_write_with_size(dir.path, 4)));
    // The facade wraps the same raw store, so data written through either one is seen by both.
    facade = std::make_shared<VYNStore>(VYNStore::from_lmdbx(raw));
    (void)raw->set_many_vec(versioned_pairs(100'000));
  }
};

template <bool Facade>
void BM_LmdbGetLeq(benchmark::State& state) {
  // Each instantiation has its own static fixture, filled once. The framework may call the
  // function several times to settle the iteration count, and those calls reuse it.
  static LmdbFixture f;
  // Both forms go through the base class, so the call itself has the same shape. The cast gives
  // the two branches one common type.
  kvv::KVVBinaryStore& s = Facade ? static_cast<kvv::KVVBinaryStore&>(*f.facade) : *f.raw;
  // The fixed seed makes both forms read the same sequence of keys.
  std::mt19937_64 rng(1);
  for (auto _ : state) {
    // Checkpoint 5 lies above every stored version, so an exact match is impossible and the lookup
    // has to step back: index 7919 is found at checkpoint 2.
    auto v = s.get_leq(node_key(24, rng() % 100'000, 5), 8);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LmdbGetLeq<false>)->Name("BM_LmdbGetLeq/raw");
BENCHMARK(BM_LmdbGetLeq<true>)->Name("BM_LmdbGetLeq/facade");

template <bool Facade>
void BM_LmdbWrite100k(benchmark::State& state) {
  const auto pairs = versioned_pairs(100'000);
  for (auto _ : state) {
    state.PauseTiming();
    TempDir dir;
    auto raw = std::make_shared<KVVlibmdbxStore>(std::move(*KVVlibmdbxStore::new_write_with_size(dir.path, 4)));
    VYNStore facade = VYNStore::from_lmdbx(raw);
    // The write consumes its batch, so each round copies the pairs while the clock is stopped.
    auto batch = pairs;
    state.ResumeTiming();
    // Only the chosen branch is evaluated, so the batch is moved from once.
    auto r = Facade ? facade.set_many_vec(std::move(batch)) : raw->set_many_vec(std::move(batch));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_LmdbWrite100k<false>)->Name("BM_LmdbWrite100k/raw")->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LmdbWrite100k<true>)->Name("BM_LmdbWrite100k/facade")->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- journal ---------------------------------------------------------------------------

void BM_JournalStage100k(benchmark::State& state) {
  TempDir dir;
  auto facade = std::make_shared<VYNStore>(*VYNStore::open(Backend{LmdbxConfig{dir.path, 4}}));
  const auto pairs = versioned_pairs(100'000);
  for (auto _ : state) {
    state.PauseTiming();
    // The journal is new in each round but the facade is shared, which works because nothing here
    // is flushed into it.
    JournalStore journal(facade);
    auto batch = pairs;
    state.ResumeTiming();
    auto r = journal.set_many_vec(std::move(batch));
    benchmark::DoNotOptimize(r);
    // Dropping the staged pairs is kept out of the figure, which covers staging alone.
    state.PauseTiming();
    journal.rollback();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_JournalStage100k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_JournalCommit100k(benchmark::State& state) {
  const auto pairs = versioned_pairs(100'000);
  for (auto _ : state) {
    state.PauseTiming();
    // A new directory per round lets each commit meet an empty store; staging happens before the
    // clock resumes.
    TempDir dir;
    auto facade = std::make_shared<VYNStore>(*VYNStore::open(Backend{LmdbxConfig{dir.path, 4}}));
    JournalStore journal(facade);
    (void)journal.set_many_vec(pairs);
    state.ResumeTiming();
    auto r = journal.flush_simple();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_JournalCommit100k)->Unit(benchmark::kMillisecond)->Iterations(3);

// A height-32 proof: the leaf, its 32 siblings and the root, read in one batch through a
// journal holding one block's staged changes over the facade.
void BM_JournalMerkleProof32(benchmark::State& state) {
  TempDir dir;
  auto facade = std::make_shared<VYNStore>(*VYNStore::open(Backend{LmdbxConfig{dir.path, 4}}));
  std::vector<kvv::KVVPairBytes> nodes;
  std::mt19937_64 rng(7);
  for (int leaf = 0; leaf < 2000; ++leaf) {
    // The index fits a tree of height 32, yet is held in 64 bits so that the shift by 32 at level
    // 0 is defined and gives 0.
    uint64_t index = rng() & 0xFFFFFFFF;
    for (int level = 32; level >= 0; --level) {
      // The value depends on the level alone, so nodes shared by several paths are rewritten with
      // identical bytes.
      nodes.push_back({node_key(static_cast<uint8_t>(level), index >> (32 - level), 1), Bytes(32, uint8_t(level))});
      nodes.push_back({node_key(static_cast<uint8_t>(level), (index >> (32 - level)) ^ 1, 1), Bytes(32, uint8_t(level))});
    }
  }
  (void)facade->set_many_vec(nodes);
  JournalStore journal(facade);
  // Picks may repeat, so at most 1,000 distinct keys are staged, each hiding a stored node at the
  // same checkpoint.
  for (int i = 0; i < 1000; ++i) (void)journal.set(nodes[rng() % nodes.size()].key, Bytes(32, 9));
  std::vector<Bytes> keys(34);
  for (auto _ : state) {
    uint64_t index = rng() & 0xFFFFFFFF;
    keys[0] = node_key(32, index, 5);
    // Level 32 goes to slot 1 and level 1 to slot 32, between the leaf and the root. For index 5
    // the sibling at level 32 is 4, and at level 31 it is (5 >> 1) ^ 1 = 3.
    for (int level = 32; level >= 1; --level) keys[33 - level] = node_key(static_cast<uint8_t>(level), (index >> (32 - level)) ^ 1, 5);
    keys[33] = node_key(0, 0, 5);
    auto r = journal.get_many_leq(keys, 8);
    benchmark::DoNotOptimize(r);
  }
  // One item is a whole proof of 34 keys, not one key.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JournalMerkleProof32);

// ---- ScyllaDB over the stand-in --------------------------------------------------------

struct ScyllaFixture {
  // Declared first, so the server is up before the store connects and goes down after the store
  // and facade are gone.
  cql_standin::Server server{0, 4};
  std::shared_ptr<scylla::ScyllaStore> store;
  std::shared_ptr<VYNStore> facade;
  ScyllaFixture() {
    ScyllaDBConfig c;
    c.uri = "127.0.0.1:" + std::to_string(server.port());
    c.keyspace = "bench";
    store = *scylla::ScyllaStore::open(c);
    facade = std::make_shared<VYNStore>(VYNStore::from_scylla(store));
    std::vector<kvv::KVVPairBytes> pairs = versioned_pairs(10'000);
    (void)store->runtime()->block_on((*store->get_store(1))->set_many_vec(pairs));
  }
};
// Built on first use and shared by the ScyllaDB benchmarks. The write benchmarks put the same
// 10,000 pairs again, so readers find the same data in any order of runs.
ScyllaFixture& scylla_fixture() {
  static ScyllaFixture f;
  return f;
}

void BM_ScyllaGetLeqOneTask(benchmark::State& state) {
  auto& f = scylla_fixture();
  std::mt19937_64 rng(3);
  for (auto _ : state) {
    auto v = f.facade->get_leq(node_key(24, rng() % 10'000, 5), 8);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
// The calling thread mostly waits, so its CPU time would say little; wall time is reported.
BENCHMARK(BM_ScyllaGetLeqOneTask)->UseRealTime();

// 32 tasks on the store's runtime, each reading one key after another.
void BM_ScyllaGetLeq32Tasks(benchmark::State& state) {
  auto& f = scylla_fixture();
  constexpr int tasks = 32, per_task = 500;
  for (auto _ : state) {
    std::vector<std::future<void>> done;
    for (int t = 0; t < tasks; ++t)
      done.push_back(boost::asio::co_spawn(
          f.store->runtime()->executor(),
          [&f, t]() -> boost::asio::awaitable<void> {
            // Seeded by task number: each task has its own key sequence, repeated in every
            // iteration, and shares no generator with the others.
            std::mt19937_64 rng(t);
            for (int i = 0; i < per_task; ++i) {
              // A named local lives in the coroutine frame, so the key outlasts the suspended
              // read.
              const Bytes k = node_key(24, rng() % 10'000, 5);
              auto v = co_await f.store->get_leq(k, 8);
              benchmark::DoNotOptimize(v);
            }
          },
          boost::asio::use_future));
    // Waits for each task and rethrows whatever it threw, so an iteration ends only when all
    // 16,000 reads are done.
    for (auto& d : done) d.get();
  }
  state.SetItemsProcessed(state.iterations() * tasks * per_task);
}
BENCHMARK(BM_ScyllaGetLeq32Tasks)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ScyllaGetManyLeq1000(benchmark::State& state) {
  auto& f = scylla_fixture();
  std::vector<Bytes> keys;
  // Indices run from 0 to 6,993, all below the 10,000 stored, so every key has a version to find.
  for (uint64_t i = 0; i < 1000; ++i) keys.push_back(node_key(24, i * 7, 5));
  auto table = *f.store->get_store(1);
  for (auto _ : state) {
    auto v = f.store->runtime()->block_on(table->get_many_leq(keys, 8));
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_ScyllaGetManyLeq1000)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ScyllaWrite10kTableStore(benchmark::State& state) {
  auto& f = scylla_fixture();
  const auto pairs = versioned_pairs(10'000);
  auto table = *f.store->get_store(1);
  for (auto _ : state) {
    auto r = f.store->runtime()->block_on(table->set_many_vec(pairs));
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ScyllaWrite10kTableStore)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ScyllaWrite10kKeyByKey(benchmark::State& state) {
  auto& f = scylla_fixture();
  const auto pairs = versioned_pairs(10'000);
  for (auto _ : state) {
    auto r = f.facade->set_many_vec(pairs);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ScyllaWrite10kKeyByKey)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Decoding a result of 10,000 rows of three cells (24-, 8- and 64-byte blobs), as a
// clustering read answers, within the default memory bound.
void BM_CqlDecodeRows(benchmark::State& state) {
  using namespace scylla::cql;
  constexpr int32_t rows = 10'000;
  BodyWriter w;
  w.int_(static_cast<int32_t>(ResultKind::Rows));
  w.int_(0x0004);
  w.int_(3);
  w.int_(rows);
  for (int32_t r = 0; r < rows; ++r) {
    w.bytes(Bytes(24, uint8_t(r)));
    w.bytes(Bytes(8, uint8_t(r >> 8)));
    // The fill bytes come from successive bytes of the row number: row 300 gives 44, 1 and 0. Each
    // row must write as many cells as the count above declares.
    w.bytes(Bytes(64, uint8_t(r >> 16)));
  }
  const Bytes body = std::move(w).take();
  for (auto _ : state) {
    auto m = decode_response(static_cast<uint8_t>(Opcode::Result), body, 0);
    // Aborts on a failed or short decode, which would otherwise be timed as a fast one.
    if (!m || m->rows.rows.size() != size_t(rows)) std::abort();
    benchmark::DoNotOptimize(m);
  }
  state.SetItemsProcessed(state.iterations() * rows);
  state.SetBytesProcessed(state.iterations() * body.size());
}
BENCHMARK(BM_CqlDecodeRows)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace store_bench
