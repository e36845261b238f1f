// A proving session over a node's LMDB store: one contract call of 100 slot writes on
// a height-32 state tree through a fresh (cold) command store, and the end-of-session
// collection of 1,000 tracked slots.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "kvv/adapters/standard.hpp"
#include "kvv_store_lmdbx/store.hpp"
#include "vyn_data/models/kvv_merkle/model.hpp"
#include "vyn_store/controllers/local/proving_session.hpp"

namespace local_session_bench {

namespace {

using namespace vyn_store::controllers::local;
using F = field::GoldilocksField;
using vyn_data::kvv_merkle::KVVMerkleTreeModelCore;
using vyn_data::vstore::KVVStoreStateReader;
using Session = VYNLocalProvingSessionStore<KVVStoreStateReader>;
using vynlang_core::ZVKStateCmdKind;

// Times work done by proving sessions that read from one on-disk fixture, which is filled on first
// use and then shared by both benchmarks. Each iteration opens its own session, starts a
// transaction, writes slots and finalizes, in that order. The first benchmark times that whole
// sequence; the second times only the collection that comes after it. Slot numbers come from fixed
// seeds, so repeated runs touch the same slots.
constexpr uint64_t kCheckpoint = 10;
constexpr uint64_t kUser = 7;
constexpr uint64_t kContract = 3;

struct BenchDir {
  std::string path;
  BenchDir() {
    // mkdtemp replaces the X characters in place, so the template has to be a writable array and
    // not a string literal.
    char tmpl[] = "/tmp/local_session_bench_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~BenchDir() { std::filesystem::remove_all(path); }
};

// Contract 3 with height-32 state trees; the user holds 2,000 random slots of it.
struct Network {
  // Declared before the store so that it is destroyed after it: the folder is removed once this
  // object's hold on the store is gone.
  BenchDir dir;
  std::shared_ptr<kvv::KVVBinaryStore> store;

  Network() {
    store = std::make_shared<kvv_store_lmdbx::KVVlibmdbxStore>(*kvv_store_lmdbx::KVVlibmdbxStore::new_write_with_size(dir.path, 4));
    using Leaf = vyn_data::vdata::VYNContractLeaf;
    (void)kvv::KVVStandardAdapter<kvv::KVVBinaryStore, kvv::KVVKeyIdPair, Leaf>::set_ref(
        *store, Leaf::store_key(kContract, 0), Leaf{VHashOut::from_elements(1, 0, 0, 0), VHashOut::from_elements(2, 0, 0, 0), 32});
    std::mt19937_64 rng(3);
    // The tree is built in memory and copied to LMDB in one batch below, which spares a database
    // write for every leaf.
    kvv::KVVSimpleMemoryBackingStore staging;
    // Overwritten on each pass, so after the loop it is the root that covers all the leaves. That
    // root then becomes leaf 3 (the contract number) of the user's height-24 tree.
    VHashOut root;
    for (int i = 0; i < 2000; ++i)
      root = KVVMerkleTreeModelCore::set_leaf(staging, {9, 8, kUser, kContract, 32, rng() & 0xFFFFFFFF, kCheckpoint},
                                              VHashOut::from_elements(rng() >> 1, 1, 2, 3))
                 ->new_root;
    (void)KVVMerkleTreeModelCore::set_leaf(staging, {8, 7, kUser, 0, 24, kContract, kCheckpoint}, root);
    (void)store->set_many_vec(static_cast<const kvv::KVVMemoryStore&>(*staging.inner()).entries());
  }

  Session session() const { return Session::new_at(KVVStoreStateReader(store), F{kCheckpoint}, F{kUser}, F{0}, 16); }
};

const Network& network() {
  static const Network n;
  return n;
}

// The mask keeps 32 bits, the index range of a height-32 tree. Repeated draws are not filtered
// out.
std::vector<uint64_t> slots(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<uint64_t> out(n);
  for (auto& s : out) s = rng() & 0xFFFFFFFF;
  return out;
}

void BM_LocalSessionCall100SlotWrites(benchmark::State& state) {
  const auto& net = network();
  const auto targets = slots(100, 11);
  for (auto _ : state) {
    auto s = net.session();
    // SkipWithError marks the run as failed but does not leave the loop body, so the lines after
    // it still run.
    if (!s.init_transaction({F{kContract}, F{1}, {}})) state.SkipWithError("init_transaction failed");
    for (size_t i = 0; i < targets.size(); ++i) {
      vynlang_core::ZVKStateCmdU64 cmd;
      cmd.kind = ZVKStateCmdKind::SetContractStateSlotHash;
      cmd.operands = {1, targets[i], i, 1, 2, 3};
      auto r = s.resolve_vec(cmd);
      if (!r) state.SkipWithError(r.error().message.c_str());
      benchmark::DoNotOptimize(r);
    }
    if (!s.finalize_transaction()) state.SkipWithError("finalize_transaction failed");
  }
}
BENCHMARK(BM_LocalSessionCall100SlotWrites)->Unit(benchmark::kMillisecond);

void BM_LocalSessionAllStateUpdates1000Slots(benchmark::State& state) {
  const auto& net = network();
  const auto targets = slots(1000, 12);
  for (auto _ : state) {
    auto s = net.session();
    (void)s.init_transaction({F{kContract}, F{1}, {}});
    // Values start at 1, so no slot is written with an all-zero hash.
    for (size_t i = 0; i < targets.size(); ++i)
      (void)s.set_contract_state_slot(kContract, targets[i], VHashOut::from_elements(i + 1, 0, 0, 0));
    (void)s.finalize_transaction();
    const auto start = std::chrono::steady_clock::now();
    auto history = s.get_all_state_updates();
    const auto end = std::chrono::steady_clock::now();
    // The expected count is the length of the slot list above; change both together.
    if (!history || history->slots_modified != 1000) state.SkipWithError("get_all_state_updates failed");
    benchmark::DoNotOptimize(history);
    state.SetIterationTime(std::chrono::duration<double>(end - start).count());
  }
}
BENCHMARK(BM_LocalSessionAllStateUpdates1000Slots)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace local_session_bench
