// State records: the realm edge's end-cap checks, cached session reads, and decoding the
// drain-queue payload of a user's contract-tree updates.
#include <benchmark/benchmark.h>

#include <random>

#include "kvv/shared_store.hpp"
#include "vyn_data/guta/end_cap_input.hpp"
#include "vyn_data/models/kvv_merkle/model.hpp"
#include "vyn_data/vstore/cached_store.hpp"

namespace state_records_bench {

namespace {

using namespace vyn_data;
using vyn_core::VHashOut;
using vyn_data::kvv_merkle::KVVMerkleTreeModelCore;
using F = field::GoldilocksField;

// Draws from the caller's generator. Fixtures use fixed seeds, so adding or reordering calls
// changes the hashes that follow.
VHashOut rand_hash(std::mt19937_64& rng) {
  return VHashOut::rand_from([&] { return rng(); });
}

struct EndCapFixture {
  guta::end_cap_input::SubmitUserEndCapNonProofInput input;
  VHashOut old_uct_root;
  VHashOut public_inputs_hash;
  guta::end_cap_input::SimpleContractHeightCache cache;
};

// One session touching 10 contracts x 10 slots; state trees of height 32.
const EndCapFixture& end_cap_fixture() {
  // Built once by a lambda that is called on the spot, which allows the result to be const.
  static const EndCapFixture fx = [] {
    EndCapFixture f;
    std::mt19937_64 rng(7);
    kvv::KVVSimpleMemoryBackingStore store;
    constexpr uint64_t user = 3;
    // The session starts from an empty contract tree. The height 24 must match the one in the
    // contract tree key below, or the first update's old root would differ from this root.
    f.old_uct_root = vyn_crypto::hash::get_zero_hash<VHashOut>(24);
    for (uint32_t c = 0; c < 10; ++c) {
      guta::end_cap_input::VYNContractStateUpdateHistory h;
      for (uint64_t s = 0; s < 10; ++s) {
        // The mask keeps the random slot index within the 2^32 leaves of a tree of height 32.
        kvv::KVVMerkleNodeKey k{9, 8, user, c, 32, rng() & 0xFFFFFFFF, 2};
        // Each update is made on the tree left by the previous one, so its old root is the last
        // one's new root. The list has to keep this order.
        h.contract_state_tree_updates.push_back(*KVVMerkleTreeModelCore::set_leaf(store, k, rand_hash(rng)));
      }
      // Runs after the contract's ten slot writes because the leaf stored for contract c is the
      // state root left by the last of them.
      h.user_contract_tree_update_proof = *KVVMerkleTreeModelCore::set_leaf(
          store, {8, 7, user, 0, 24, c, 2}, h.contract_state_tree_updates.back().new_root);
      f.input.contract_state_updates.push_back(std::move(h));
    }
    vdata::VYNUserLeaf start{rand_hash(rng), f.old_uct_root, 1, 1, 1, 0, user};
    // The end leaf differs from the start leaf in just two fields: the state tree root, taken from
    // the last contract update, and the checkpoint id.
    auto end = start;
    end.user_state_tree_root = f.input.contract_state_updates.back().user_contract_tree_update_proof.new_root;
    end.last_checkpoint_id = 2;
    // Both leaf hashes are computed here, after the end leaf has its final values.
    f.input.core = {F{2}, {F{1}, F{1}, F{10}, F{100}}, {start.vfhash(), end.vfhash(), rand_hash(rng), F{user}}, end};
    // Derived from the finished core, so it must follow the assignment above. The height cache
    // likewise needs the updates to be in place.
    f.public_inputs_hash = f.input.core.get_proof_public_inputs_hash();
    f.cache = f.input.make_height_cache();
    return f;
  }();
  return fx;
}

void BM_EndCapChecks10x10(benchmark::State& state) {
  const auto& f = end_cap_fixture();
  for (auto _ : state) {
    auto a = f.input.ensure_simple_self_consistent(f.public_inputs_hash, f.cache);
    // The 3 is the user id the fixture was built with, and the root is the one from before the
    // session.
    auto b = f.input.verify_and_generate_cst_updates(3, f.old_uct_root);
    if (!a || !b) state.SkipWithError("end-cap check failed");
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_EndCapChecks10x10)->Unit(benchmark::kMillisecond);

void BM_CmdStoreCacheHits(benchmark::State& state) {
  auto mem = std::make_shared<kvv::KVVSimpleMemoryBackingStore>();
  std::mt19937_64 rng(3);
  for (uint64_t i = 0; i < 64; ++i) (void)KVVMerkleTreeModelCore::set_leaf(*mem, {2, 2, 0, 0, 24, i, 1}, rand_hash(rng));
  vstore::VYNCmdStoreWithCache<vstore::KVVStoreStateReader> store(F{1}, vstore::KVVStoreStateReader(mem));
  std::vector<vstore::VSRHashCmd> cmds;
  for (uint64_t i = 0; i < 64; ++i) cmds.push_back(vstore::hash_cmd::UserTreeLeaf{1, i});
  // Resolves each command once outside the timing, so the loop below finds its values already
  // cached.
  for (const auto& c : cmds) (void)store.resolve_get_hash_mut(c);
  size_t i = 0;
  for (auto _ : state) {
    // The mask cycles through the 64 commands: index 64 wraps to 0. It works because 64 is a power
    // of two and has to change with the number of commands.
    auto v = store.resolve_get_hash_mut(cmds[i++ & 63]);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CmdStoreCacheHits);

void BM_CmdStoreCachedProofHits(benchmark::State& state) {
  auto mem = std::make_shared<kvv::KVVSimpleMemoryBackingStore>();
  std::mt19937_64 rng(4);
  for (uint64_t i = 0; i < 64; ++i) (void)KVVMerkleTreeModelCore::set_leaf(*mem, {2, 2, 0, 0, 24, i, 1}, rand_hash(rng));
  vstore::VYNCmdStoreWithCache<vstore::KVVStoreStateReader> store(F{1}, vstore::KVVStoreStateReader(mem));
  std::vector<vstore::VSRMerkleCmd> cmds;
  for (uint64_t i = 0; i < 64; ++i) cmds.push_back(vstore::merkle_cmd::UserTree{1, i});
  // Warms the cache as in the hash benchmark, here with whole Merkle proofs, so the loop measures
  // repeat lookups and not proof construction.
  for (const auto& c : cmds) (void)store.resolve_get_merkle_proof_mut(c);
  size_t i = 0;
  for (auto _ : state) {
    auto v = store.resolve_get_merkle_proof_mut(cmds[i++ & 63]);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CmdStoreCachedProofHits);

void BM_DecodeCSTUserUpdate10k(benchmark::State& state) {
  std::mt19937_64 rng(5);
  vstore::CSTUserUpdate u;
  u.checkpoint_id = 4;
  u.user_id = 9;
  // Together with the next loop this makes 10000 entries, 1000 in one list and 9000 in the other.
  // The remainders keep the small fields in range: 0 to 24 here, then 0 to 9 and 0 to 32.
  for (uint64_t i = 0; i < 1000; ++i) u.uct_updates.push_back({{uint8_t(i % 25), i}, rand_hash(rng)});
  for (uint64_t i = 0; i < 9000; ++i) u.updates.push_back({{uint32_t(i % 10), uint8_t(i % 33), i}, rand_hash(rng)});
  // Encoded once before the loop, so just the decoding and the release of its result are timed.
  const auto bytes = u.to_bytes();
  for (auto _ : state) {
    auto v = vstore::CSTUserUpdate::from_bytes(bytes);
    if (!v) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_DecodeCSTUserUpdate10k)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace state_records_bench
