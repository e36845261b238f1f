/*
 * Runs the coordinator store's writer W and reader R against real backends and pins what a reader
 * sees at a given checkpoint. The parameterised tests open one store per backend name; a test
 * writes at some checkpoint, then reads at the same, an earlier or a later one, because a read
 * returns the newest version not above the checkpoint it asks for. ok() unwraps a result that has
 * to succeed, while run() hands back the result so that its error can be examined. Genesis set-up,
 * journal use, failing reads, store ownership and the cost of a full function whitelist have tests
 * of their own, some of them on a plain memory store.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "backend_harness.hpp"
#include "kvv/memory_store.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"
#include "store_rw_support.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"
#include "vyn_store/store/journal.hpp"

namespace {

using namespace vyn_store_test;
using namespace vyn_store::store::coordinator;
using R = VYNCoordinatorStoreReaderAsync;
using W = VYNCoordinatorStoreWriterAsyncImm;
using field::GoldilocksField;

// The parameter is a backend name, so a TEST_P body must hold for every backend and cannot rely on
// details of one of them.
class CoordinatorStoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    opened_ = open_backend(GetParam());
    // A fatal failure here makes gtest skip the test body, which is why store() and shared()
    // dereference opened_ without checking it again.
    ASSERT_TRUE(opened_ && opened_->store);
  }
  kvv::KVVBinaryStore& store() { return *opened_->store; }
  // JournalStore::create takes shared ownership of its base store, so the reference from store()
  // is not enough for it.
  std::shared_ptr<kvv::KVVBinaryStore> shared() { return opened_->store; }

  // Owns the backend for the length of one test; references taken from store() must not outlive
  // the fixture.
  std::unique_ptr<OpenedStore> opened_;
};

// Genesis trees at checkpoint 0: two users, one contract, two registrations.
GenesisStoreCheck write_genesis_trees(kvv::KVVBinaryStore& s) {
  // Node positions are written {index, level} here, with level 24 as the leaf level of the user
  // tree. The users therefore sit at leaves 1 and 5.
  ok(W::injest_user_tree_nodes_imm(s, 0, 0, {{{1, 24}, h(11)}, {{5, 24}, h(15)}}));
  ok(W::set_contract_tree_leaf_hash_imm(s, 0, 0, h(21)));
  ok(W::batch_append_user_registration_tree_imm(s, 0, 0, 1, {h(31), h(32)}));
  GenesisStoreCheck check;
  // The roots are read back instead of being written out as constants, so the check agrees with
  // the trees just stored. The two counters below are set by hand: next_user_id is 2 for two
  // users, although the higher leaf index is 5.
  check.user_tree_root = ok(R::get_user_tree_root(s, 0));
  check.contract_tree_root = ok(R::get_contract_tree_root(s, 0));
  check.user_registration_tree_root = ok(R::get_user_registration_tree_root(s, 0));
  check.next_user_id = 2;
  check.next_contract_id = 1;
  return check;
}

TEST_P(CoordinatorStoreTest, EmptyStoreReadsDefaults) {
  auto& s = store();
  // The lambdas capture nothing, so they convert to plain function pointers and fit in a constant
  // table. The height is that of the empty tree below the node being read: a cap node at level 4
  // of the 24-level user tree has 24 - 4 = 20 levels under it, and a leaf has 0.
  struct Root {
    const char* name;
    vyn_core::Task<VHashOut> (*read)(const kvv::KVVBinaryStore&);
    size_t height;
  };
  const Root roots[] = {
      {"checkpoint", [](const kvv::KVVBinaryStore& s) { return R::get_checkpoint_tree_root(s, 3); }, 32},
      {"latest checkpoint", [](const kvv::KVVBinaryStore& s) { return R::get_latest_checkpoint_tree_root(s); }, 32},
      {"user", [](const kvv::KVVBinaryStore& s) { return R::get_user_tree_root(s, 3); }, 24},
      {"contract", [](const kvv::KVVBinaryStore& s) { return R::get_contract_tree_root(s, 3); }, 24},
      {"function", [](const kvv::KVVBinaryStore& s) { return R::get_contract_function_tree_root(s, 3, 9); }, 16},
      {"deposit", [](const kvv::KVVBinaryStore& s) { return R::get_deposit_tree_root(s, 3); }, 32},
      {"withdrawal", [](const kvv::KVVBinaryStore& s) { return R::get_withdrawal_tree_root(s, 3); }, 32},
      {"registration", [](const kvv::KVVBinaryStore& s) { return R::get_user_registration_tree_root(s, 3); }, 24},
      {"user cap level 4", [](const kvv::KVVBinaryStore& s) { return R::get_user_top_tree_cap_root(s, 3, 4, 1); }, 20},
      {"deposit leaf", [](const kvv::KVVBinaryStore& s) { return R::get_deposit_tree_leaf_hash(s, 3, 7); }, 0},
  };
  for (const auto& r : roots) EXPECT_EQ(ok(r.read(s)), zero_hash(r.height)) << r.name;

  // Siblings run from the leaf upwards. The last of the 32 sits just below the root and covers an
  // empty subtree of height 31, hence zero_hash(31).
  auto proof = ok(R::get_withdrawal_tree_merkle_proof(s, 3, 5));
  EXPECT_EQ(proof.root, zero_hash(32));
  ASSERT_EQ(proof.siblings.size(), 32u);
  EXPECT_EQ(proof.siblings[31], zero_hash(31));

  const std::pair<vyn_core::CoreResult<uint64_t>, const char*> missing_user{run(R::get_first_user_id(s, h(1))),
                                                                            "User not found"};
  EXPECT_EQ(missing_user.first.error().message, missing_user.second);
  // The same absence is reported in two ways: the get_ read fails with a message, the find_ read
  // succeeds with an empty optional. Callers that must tell an empty store from a broken one need
  // the second form.
  EXPECT_EQ(run(R::get_latest_l2_block_state(s)).error().message, "error getting latest block state");
  EXPECT_EQ(ok(R::find_latest_l2_block_state(s)), std::nullopt);
  EXPECT_EQ(run(R::get_contract_leaf_data(s, 4)).error().message, "Contract not found");
  EXPECT_EQ(run(R::get_contract_code_definition(s, 4)).error().message, "Contract Code not found for contract 4");
  EXPECT_FALSE(run(R::get_l2_block_state(s, 0)));
  EXPECT_FALSE(run(R::get_checkpoint_leaf_data(s, 0)));
  EXPECT_FALSE(run(R::get_checkpoint_sync_info_compact(s, 0)));
}

TEST_P(CoordinatorStoreTest, VersionedNodesAndFieldTwins) {
  auto& s = store();
  // The 5 is both the checkpoint of the write and the index of the leaf. Checkpoint 4 must still
  // see the zero leaf, while 5, 6 and 100 find the version written at 5.
  auto proof = ok(W::set_checkpoint_tree_leaf_hash_imm(s, 5, h(7, 8)));
  EXPECT_EQ(proof.old_value, zero_hash(0));
  EXPECT_EQ(ok(R::get_checkpoint_tree_leaf_hash(s, 4, 5)), zero_hash(0));
  for (uint64_t c : {5, 6, 100}) EXPECT_EQ(ok(R::get_checkpoint_tree_leaf_hash(s, c, 5)), h(7, 8)) << c;
  EXPECT_EQ(ok(R::get_checkpoint_tree_root(s, 5)), proof.new_root);
  EXPECT_EQ(ok(R::get_latest_checkpoint_tree_root(s)), proof.new_root);
  EXPECT_EQ(ok(R::get_checkpoint_tree_merkle_proof(s, 9, 5)).root, proof.new_root);

  // A field element above p stands for its canonical value.
  const GoldilocksField six{GoldilocksField::ORDER + 6}, five{GoldilocksField::ORDER + 5};
  // ORDER + 6 reduces to checkpoint 6 and ORDER + 5 to leaf 5. No version exists at 6, so the read
  // falls back to the one written at 5. Without the reduction both numbers would be huge and the
  // leaf index would miss.
  EXPECT_EQ(ok(R::get_checkpoint_tree_leaf_hash_f(s, six, five)), h(7, 8));
  EXPECT_EQ(ok(R::get_checkpoint_tree_root_f(s, six)), proof.new_root);

  // Function tree: the contract id of a twin is the low 32 bits of its value.
  auto root = ok(W::set_contract_function_whitelist_imm(s, 2, 9, {h(1), h(2), h(3)}));
  EXPECT_EQ(ok(R::get_contract_function_tree_root(s, 2, 9)), root);
  // The entries fill the leaves from index 0, so h(1), h(2), h(3) are functions 0, 1 and 2, and
  // function 2 reads as h(3).
  EXPECT_EQ(ok(R::get_contract_function_tree_leaf_hash_f(s, GoldilocksField{2}, GoldilocksField{9}, GoldilocksField{2})), h(3));
  EXPECT_EQ(ok(R::get_contract_function_tree_merkle_proof_f(s, GoldilocksField{2}, GoldilocksField{9}, GoldilocksField{1})).root,
            root);
  // For an empty list the writer returns a default-constructed VHashOut, which is a different
  // expression from the zero_hash(16) that a root read gives for an unwritten function tree.
  EXPECT_EQ(ok(W::set_contract_function_whitelist_imm(s, 2, 10, {})), VHashOut{});

  // Nodes at 2^40 and above are out of reach of the latest cap read.
  ok(W::injest_user_tree_nodes_imm(s, uint64_t{1} << 40, 0, {{{0, 24}, h(5)}}));
  EXPECT_EQ(ok(R::get_user_latest_top_tree_cap_root(s, 0, 0)), zero_hash(24));
  // The node at 2^40 is still stored at this point. The latest read has to pass over it and pick
  // checkpoint 12, the newest one within its reach.
  ok(W::injest_user_tree_nodes_imm(s, 12, 0, {{{0, 24}, h(5)}}));
  EXPECT_EQ(ok(R::get_user_latest_top_tree_cap_root(s, 0, 0)), ok(R::get_user_tree_root(s, 12)));
}

TEST_P(CoordinatorStoreTest, SubTreeProofs) {
  auto& s = store();
  ok(W::injest_user_tree_nodes_imm(s, 1, 0, {{{6, 24}, h(1)}, {{7, 24}, h(2)}}));
  // A proof for leaf level 24 climbs all the way to the root, so it has 24 siblings. Leaves 6 and
  // 7 share a parent, which makes h(2) the first sibling of leaf 6.
  auto full = ok(R::get_user_top_tree_merkle_proof(s, 1, 24, 6));
  EXPECT_EQ(full.siblings.size(), 24u);
  EXPECT_EQ(full.root, ok(R::get_user_tree_root(s, 1)));
  EXPECT_EQ(full.siblings[0], h(2));

  // From leaf level 24 up to root level 22 there are two steps. The ancestor of leaf 6 at level 22
  // has index 6 >> 2 = 1, and that is the cap node compared here.
  auto part = ok(R::get_user_sub_tree_merkle_proof(s, 1, 22, 24, 6));
  EXPECT_EQ(part.siblings.size(), 2u);
  EXPECT_EQ(part.root, ok(R::get_user_top_tree_cap_root(s, 1, 22, 1)));

  // With equal levels there is nothing to climb: the proof has no siblings and its root is the
  // node itself. A root level greater than the leaf level, as in the last call, is an error and
  // not an empty proof.
  auto flat = ok(R::get_user_sub_tree_merkle_proof(s, 1, 23, 23, 3));
  EXPECT_TRUE(flat.siblings.empty());
  EXPECT_EQ(flat.root, flat.value);
  EXPECT_EQ(run(R::get_user_sub_tree_merkle_proof(s, 1, 24, 23, 3)).error().message,
            "cannot get a subtree proof for a root below the leaf");
}

TEST_P(CoordinatorStoreTest, RecordsAndNewestVersions) {
  auto& s = store();
  VYNL2BlockState low{};
  low.checkpoint_id = 9;
  low.next_user_id = 4;
  VYNL2BlockState high = low;
  // Checkpoint 2^56 is numerically the newest, but it lies outside the range the latest read
  // searches, so checkpoint 9 is still the answer even though both states are stored.
  high.checkpoint_id = uint64_t{1} << 56;
  ok(W::set_l2_block_state_imm(s, low));
  ok(W::set_l2_block_state_imm(s, high));
  EXPECT_EQ(ok(R::get_latest_l2_block_state(s)), low);
  EXPECT_EQ(ok(R::get_l2_block_state_f(s, GoldilocksField{9})), low);

  VYNContractLeaf a{h(1), h(2), 8}, b{h(3), h(4), 16};
  ok(W::set_contract_leaf_data_imm(s, 1, 7, a));
  // The leaf data read takes no checkpoint and returns the newest version, the one from 4 and not
  // from 1. Contract 8 was never written, and the lookup must not slide down to the neighbouring
  // key of contract 7.
  ok(W::set_contract_leaf_data_imm(s, 4, 7, b));
  EXPECT_EQ(ok(R::get_contract_leaf_data(s, 7)), b);
  EXPECT_EQ(run(R::get_contract_leaf_data(s, 8)).error().message, "Contract not found");

  ContractCodeDefinition code{8, {{1, 2, 3, 1, {9, 9}}}};
  ok(W::set_contract_code_definition_imm(s, 1, 7, code));
  EXPECT_EQ(ok(R::get_contract_code_definition_f(s, GoldilocksField{7})), code);

  std::vector<VYNUserPublicKeyRecord> records;
  // The ids are deliberately out of order. For a key with several records the lookup returns the
  // largest id in range, 0xFFFFFF = 2^24 - 1, neither the first one written nor the smallest. The
  // record at 2^24, one past that limit, must not win.
  for (uint64_t id : {3, 0xFFFFFF, 7}) records.push_back({h(1), h(2), h(50), id, 1});
  records.push_back({h(1), h(2), h(50), uint64_t{1} << 24, 1});  // outside the user-id range
  // A second public key shows that the search stays within the records of the key asked for.
  records.push_back({h(1), h(2), h(51), 9, 1});
  ok(W::set_user_public_key_records(s, records));
  EXPECT_EQ(ok(R::get_first_user_id(s, h(50))), 0xFFFFFFu);
  EXPECT_EQ(ok(R::get_first_user_id(s, h(51))), 9u);
}

TEST_P(CoordinatorStoreTest, InitializeStoreOnGenesisTrees) {
  auto& s = store();
  auto check = write_genesis_trees(s);
  ok(W::initialize_store(s, check));

  auto state = ok(R::get_latest_l2_block_state(s));
  EXPECT_EQ(state.checkpoint_id, 0u);
  EXPECT_EQ(state.next_user_id, 2u);
  EXPECT_EQ(state.next_contract_id, 1u);
  // The genesis records form a chain of hashes: the state roots hash to the leaf's
  // global_chain_root, and the leaf hashes to entry 0 of the checkpoint tree. Changing how one of
  // them is built breaks the comparisons that follow it.
  auto roots = ok(R::get_checkpoint_global_state_roots(s, 0));
  EXPECT_EQ(roots.user_tree_root, check.user_tree_root);
  auto leaf = ok(R::get_checkpoint_leaf_data(s, 0));
  EXPECT_EQ(leaf.global_chain_root, roots.vfhash());
  EXPECT_EQ(ok(R::get_checkpoint_tree_leaf_hash(s, 0, 0)), leaf.vfhash());
  auto info = ok(R::get_checkpoint_sync_info_compact(s, 0));
  EXPECT_EQ(info.l2_block_state, state);
  EXPECT_EQ(info.state_roots, roots);
  EXPECT_EQ(info.checkpoint_tree_update_siblings.size(), 32u);
  // Nothing occupied leaf 0 before genesis, so the hash it replaced is the zero leaf.
  EXPECT_EQ(info.old_checkpoint_leaf_hash, zero_hash(0));

  // A second run changes nothing, whatever it is given.
  const auto root = ok(R::get_checkpoint_tree_root(s, 0));
  // A wrong user tree root is rejected on an uninitialised store. Success here means that the
  // existing block state is found before the argument is compared with anything.
  GenesisStoreCheck wrong = check;
  wrong.user_tree_root = h(99);
  wrong.next_user_id = 50;
  ok(W::initialize_store(s, wrong));
  EXPECT_EQ(ok(R::get_latest_l2_block_state(s)), state);
  EXPECT_EQ(ok(R::get_checkpoint_tree_root(s, 0)), root);
}

TEST_P(CoordinatorStoreTest, InitializeStoreRejectsMismatchedGenesis) {
  auto& s = store();
  auto check = write_genesis_trees(s);
  // Each case spoils one root in a fresh copy of a good check, so the message can only come from
  // the comparison of that root.
  struct Case {
    const char* prefix;
    void (*spoil)(GenesisStoreCheck&);
  };
  const Case cases[] = {
      {"Contract tree root mismatch: expected ", [](GenesisStoreCheck& c) { c.contract_tree_root = h(1); }},
      {"User tree root mismatch: expected ", [](GenesisStoreCheck& c) { c.user_tree_root = h(1); }},
      {"User registration root mismatch: expected ", [](GenesisStoreCheck& c) { c.user_registration_tree_root = h(1); }},
  };
  for (const auto& c : cases) {
    GenesisStoreCheck bad = check;
    c.spoil(bad);
    auto r = run(W::initialize_store(s, bad));
    ASSERT_FALSE(r) << c.prefix;
    // rfind(prefix, 0) tries position 0 alone, so it returns 0 exactly when the message starts
    // with the prefix.
    EXPECT_EQ(r.error().message.rfind(c.prefix, 0), 0u) << r.error().message;
    EXPECT_NE(r.error().message.find(", got VHashOut("), std::string::npos) << r.error().message;
  }
  // After three rejected runs there is still no block state. That is what lets the next call
  // initialise the same store.
  EXPECT_FALSE(run(R::get_latest_l2_block_state(s)));

  // Without the argument nothing is compared and the counters stay at zero.
  ok(W::initialize_store(s, std::nullopt));
  // The trees hold two users and one contract, yet the counters are 0: they are taken from the
  // argument and are not derived from the tree contents.
  auto state = ok(R::get_latest_l2_block_state(s));
  EXPECT_EQ(ok(R::find_latest_l2_block_state(s)), state);
  EXPECT_EQ(state.next_user_id, 0u);
  EXPECT_EQ(state.next_contract_id, 0u);
}

TEST_P(CoordinatorStoreTest, InitializeStoreStopsOnUnreadableBlockState) {
  auto& s = store();
  // A block state that does not decode: the store holds something, so genesis must not
  // be written over it.
  ASSERT_TRUE(s.set(vyn_data::vdata::l2_block_state_key(4).to_bytes(), kvv::Bytes(12, 1)));
  // The key is a proper block state key for checkpoint 4, but its value is 12 bytes where 60 are
  // needed. The decoding error has to reach the caller; if it were taken for a missing state,
  // initialisation would go ahead.
  auto r = run(W::initialize_store(s, std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("expected 60 bytes for deserializing VYNL2BlockState, got 12", 0), 0u)
      << r.error().message;
  EXPECT_FALSE(run(R::get_checkpoint_leaf_data(s, 0)));
  EXPECT_EQ(ok(R::get_checkpoint_tree_root(s, 0)), zero_hash(32));
}

TEST_P(CoordinatorStoreTest, JournalCommittedAndRolledBack) {
  auto journal = vyn_store::store::JournalStore::create(shared());
  auto check = write_genesis_trees(*journal);
  ok(W::initialize_store(*journal, check));
  // Reads through the journal see its staged writes, which initialize_store depends on when it
  // compares the genesis roots before anything is flushed.
  EXPECT_TRUE(run(R::get_latest_l2_block_state(*journal)));
  journal->rollback();
  // is_committed() reports that nothing is pending, so it is true after a rollback as well as
  // after a flush.
  EXPECT_TRUE(journal->is_committed());
  EXPECT_FALSE(run(R::get_latest_l2_block_state(store())));
  EXPECT_EQ(ok(R::get_user_tree_root(store(), 0)), zero_hash(24));

  // The same journal is used again after its rollback. The earlier check still fits, since
  // repeating the same writes gives the same roots.
  write_genesis_trees(*journal);
  ok(W::initialize_store(*journal, check));
  // The root is taken from the staged state before the flush, then compared with what the base
  // store returns afterwards.
  const auto root = ok(R::get_checkpoint_tree_root(*journal, 0));
  ASSERT_TRUE(journal->flush_simple());
  EXPECT_TRUE(journal->is_committed());
  EXPECT_EQ(ok(R::get_latest_l2_block_state(store())).next_user_id, 2u);
  EXPECT_EQ(ok(R::get_checkpoint_tree_root(store(), 0)), root);
  EXPECT_EQ(ok(R::get_user_tree_root(store(), 0)), check.user_tree_root);
}

// A store whose less-or-equal reads fail, as a backend that cannot be reached does.
class UnreachableReads final : public kvv::KVVMemoryStore {
 public:
  // Only the two less-or-equal reads are overridden. Exact reads and writes remain those of the
  // memory store, so a test can still look up whether a key was written.
  kvv::KVVResult<std::optional<kvv::Bytes>> get_leq(kvv::BytesView, size_t) const override { return down(); }
  kvv::KVVResult<std::optional<kvv::KVVPairBytes>> get_leq_kv(kvv::BytesView, size_t) const override { return down(); }

 private:
  // A std::unexpected converts to either result type, so one helper serves both overrides.
  static std::unexpected<kvv::KVVError> down() { return std::unexpected(kvv::KVVError{kvv::KVVErrorKind::Backend, "backend down"}); }
};

TEST(CoordinatorStoreInit, ReadErrorIsReturnedAndNothingWritten) {
  UnreachableReads s;
  auto r = run(W::initialize_store(s, std::nullopt));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "backend down");
  // The star unwraps the read result and leaves an optional; false therefore means that the key is
  // absent, not that the read failed.
  EXPECT_FALSE(*s.get_exact_if_exists(vyn_data::vdata::l2_block_state_key(0).to_bytes()));
  EXPECT_FALSE(*s.get_exact_if_exists(VYNCheckpointLeaf::store_key(0).to_bytes()));
}

TEST(CoordinatorStoreOwnedTasks, KeepTheirStoreAlive) {
  vyn_core::Task<void> init = [] {
    // This shared_ptr is gone once the outer lambda returns. What runs after that relies on the
    // shares held by the two owned tasks.
    auto s = std::make_shared<kvv::KVVMemoryStore>();
    auto task = owned::initialize_store(s, std::nullopt);
    auto read = owned::get_checkpoint_sync_info_compact(s, 0);
    // The tasks are passed as parameters and not captured. A coroutine moves its parameters into
    // its own frame, whereas captures live in the closure object, which is destroyed at the end of
    // this statement.
    return [](vyn_core::Task<void> init, vyn_core::Task<VYNCheckpointSyncInfoCompact> read) -> vyn_core::Task<void> {
      // Initialisation has to finish first, because the read needs the records it writes at
      // checkpoint 0. If it fails, its error is passed on and the read is never awaited.
      if (auto r = co_await std::move(init); !r) co_return r;
      auto info = co_await std::move(read);
      if (!info) co_return std::unexpected(info.error());
      EXPECT_EQ(info->checkpoint_tree_update_siblings.size(), 32u);
      co_return vyn_core::CoreResult<void>{};
    }(std::move(task), std::move(read));
  }();
  ok(std::move(init));
}

// A contract's function tree, written in one pass: the tree a leaf-by-leaf build makes, its
// proofs read back against its root, the checkpoint before untouched.
TEST_P(CoordinatorStoreTest, FunctionTreeIsTheLeafByLeafTree) {
  auto& s = store();
  // The sizes cover a single leaf, a full pair, an odd count and a larger count that is not a
  // power of two. Each gets its own contract id (21, 22, 25, 320), so nodes of one size cannot
  // show up in the tree of another.
  for (uint64_t n : {1u, 2u, 5u, 300u}) {
    const uint64_t contract = 20 + n;
    std::vector<VHashOut> entries;
    vyn_crypto::hash::SimpleMerkleTree<> tree(16);
    for (uint64_t i = 0; i < n; ++i) {
      entries.push_back(h(n, i, 1));
      tree.set_leaf(i, entries.back());
    }
    EXPECT_EQ(ok(W::set_contract_function_whitelist_imm(s, 4, contract, entries)), tree.root()) << n;
    EXPECT_EQ(ok(R::get_contract_function_tree_root(s, 4, contract)), tree.root()) << n;
    EXPECT_EQ(ok(R::get_contract_function_tree_root(s, 3, contract)), zero_hash(16)) << n;
    // Checks the first entry, the last one and the first leaf past the end. Leaf n was not set,
    // yet its value and proof must match those of the reference tree.
    for (uint64_t i : {uint64_t{0}, n - 1, n}) {
      EXPECT_EQ(ok(R::get_contract_function_tree_leaf_hash(s, 4, contract, i)), tree.get_leaf(i).value) << n << " " << i;
      const auto proof = ok(R::get_contract_function_tree_merkle_proof(s, 4, contract, i));
      EXPECT_EQ(proof.siblings, tree.get_leaf(i).siblings) << n << " " << i;
      EXPECT_EQ(proof.root, tree.root()) << n << " " << i;
    }
  }
}

// The backend name becomes the suffix of the test name, so it has to be unique and made of
// characters gtest accepts there.
INSTANTIATE_TEST_SUITE_P(Backends, CoordinatorStoreTest, ::testing::ValuesIn(backend_names()),
                         [](const auto& info) { return info.param; });

// The same writes give the same state on every backend.
TEST(CoordinatorStoreAgreement, BackendsAgree) {
  std::vector<std::vector<VHashOut>> seen;
  for (const auto& name : backend_names()) {
    auto opened = open_backend(name);
    ASSERT_TRUE(opened && opened->store) << name;
    auto& s = *opened->store;
    auto check = write_genesis_trees(s);
    ok(W::initialize_store(s, check));
    ok(W::batch_append_contract_tree_imm(s, 1, 1, 2, {h(4), h(5), h(6)}));
    ok(W::set_checkpoint_tree_leaf_hash_imm(s, 1, h(8)));
    // The contract tree is read at checkpoints 1 and 0, so a backend that picks the wrong version
    // for an older checkpoint gives a different digest. The registration tree was last written at
    // 0 and is reached from 1.
    std::vector<VHashOut> digest = {ok(R::get_checkpoint_tree_root(s, 1)), ok(R::get_contract_tree_root(s, 1)),
                                    ok(R::get_contract_tree_root(s, 0)), ok(R::get_user_registration_tree_root(s, 1)),
                                    ok(R::get_checkpoint_leaf_data(s, 0)).global_chain_root};
    for (const auto& sib : ok(R::get_contract_tree_merkle_proof(s, 1, 2)).siblings) digest.push_back(sib);
    seen.push_back(std::move(digest));
  }
  // The first backend is the reference; with a single backend there is nothing to compare.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[0]) << backend_names()[i];
}

// A full whitelist costs about a hash and a node write per node: before, each entry read
// and rewrote its whole path (16 hashes and 17 writes an entry).
TEST(CoordinatorStoreFunctionTree, AFullWhitelistIsWrittenInLinearTime) {
  kvv::KVVMemoryStore s;
  std::vector<VHashOut> entries;
  // 65536 = 2^16 entries fill every leaf of the function tree, whose height is 16.
  for (uint64_t i = 0; i < 65536; ++i) entries.push_back(h(i, 9, 9));
  const auto t0 = std::chrono::steady_clock::now();
  // The yardstick is 65536 hashes, about the 65535 inner nodes of the full tree. Each hash takes
  // the previous result, so the chain cannot be skipped, and acc is compared below so that the
  // work stays in use.
  VHashOut acc = entries[0];
  for (const auto& e : entries) acc = vyn_crypto::hash::two_to_one(acc, e);
  const auto hashes = std::chrono::steady_clock::now() - t0;
  const auto t1 = std::chrono::steady_clock::now();
  const VHashOut root = ok(W::set_contract_function_whitelist_imm(s, 1, 3, entries));
  const auto written = std::chrono::steady_clock::now() - t1;
  EXPECT_NE(acc, root);
  EXPECT_EQ(ok(R::get_contract_function_tree_root(s, 1, 3)), root);
  // Instrumented code pays more for the nodes' writes than for their hashes.
  const int slow = std::getenv("VYN_SANITIZED") != nullptr ? 4 : 1;
  // The limit is the time of 8 hashes per entry. Rehashing a whole path for each entry would take
  // 16 and exceed it even before its writes are counted. With VYN_SANITIZED set the limit becomes
  // 8 x 4 = 32.
  EXPECT_LT(written, 8 * slow * hashes) << std::chrono::duration<double>(written).count() << " s against "
                                 << std::chrono::duration<double>(hashes).count() << " s for 65536 hashes";
}

}  // namespace
