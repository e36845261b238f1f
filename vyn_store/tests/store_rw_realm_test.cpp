/*
 * Feeds realm stores with checkpoint sync data produced by a coordinator store and checks what the
 * realm's reader returns. CoordinatorCheckpoints builds the data for checkpoints 3 and 7 once, and
 * the tests share it, copying an entry before they change it. A test ingests that data, user
 * leaves or contract tree nodes, directly or through a journal, then reads at written and
 * unwritten checkpoints. The coordinator's reader is also run on the realm's store, since some of
 * the records can be read by both. Checkpoint 3 is applied before 7, the order in which their
 * proofs were made.
 */
#include <gtest/gtest.h>

#include "backend_harness.hpp"
#include "log_capture.hpp"
#include "store_rw_support.hpp"
#include "vyn_crypto/common/user_id.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"
#include "vyn_store/store/journal.hpp"
#include "vyn_store/store/realm/realm_store.hpp"

namespace {

using namespace vyn_store_test;
using namespace vyn_store::store::realm;
using R = VYNRealmStoreReaderAsync;
using W = VYNRealmStoreWriterAsyncImm;
using CR = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;
using CW = vyn_store::store::coordinator::VYNCoordinatorStoreWriterAsyncImm;
using vyn_store::store::JournalStore;
using vyn_store::store::coordinator::is_checkpoint_not_found;

// What a coordinator sends for its checkpoints 3 and 7: built on its own store, where
// leaf 3 of the checkpoint tree is set before leaf 7.
struct CoordinatorCheckpoints {
  kvv::KVVMemoryStore coordinator;
  std::map<uint64_t, VYNCheckpointSyncInfo> infos;

  // The steps depend on each other: the state roots give global_chain_root, the finished leaf with
  // its stats gives the leaf hash, and setting that hash in the tree gives the proof and the new
  // root. A field of the leaf changed after it is hashed would make the info inconsistent.
  VYNCheckpointSyncInfo make(uint64_t c, uint64_t next_user_id, std::vector<vyn_core::ZKPublicKeyInfo> users) {
    VYNCheckpointSyncInfo info;
    info.l2_block_state.checkpoint_id = c;
    info.l2_block_state.next_user_id = next_user_id;
    info.l2_block_state.next_deposit_id = c * 10;
    info.state_roots.user_tree_root = h(100 + c);
    info.state_roots.user_registration_tree_root = h(200 + c);
    info.checkpoint_leaf.global_chain_root = info.state_roots.vfhash();
    info.checkpoint_leaf.stats.block_time = 1000 + c;
    info.new_checkpoint_leaf_hash = info.checkpoint_leaf.vfhash();
    info.checkpoint_tree_update_proof = ok(CW::set_checkpoint_tree_leaf_hash_imm(coordinator, c, info.new_checkpoint_leaf_hash));
    info.new_checkpoint_tree_root = info.checkpoint_tree_update_proof.new_root;
    info.registered_users = std::move(users);
    // The slot differs from the checkpoint id, so a reader that mixed up the two would be noticed:
    // checkpoint 7 has slot 8.
    info.slot = c + 1;
    return info;
  }

  CoordinatorCheckpoints() {
    // next_user_id is the count after the checkpoint. Checkpoint 3 registers two users and ends at
    // 2, giving registrations 0 and 1; checkpoint 7 adds one and ends at 3, giving registration 2.
    infos[3] = make(3, 2, {{h(1), h(2)}, {h(3), h(4)}});
    infos[7] = make(7, 3, {{h(5), h(6)}});
  }
};

CoordinatorCheckpoints& checkpoints() {
  // Built on first use and then shared for the whole run, so a test that modified it in place
  // would affect the tests after it.
  static CoordinatorCheckpoints c;
  return c;
}

class RealmStoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    opened_ = open_backend(GetParam());
    ASSERT_TRUE(opened_ && opened_->store);
  }
  kvv::KVVBinaryStore& store() { return *opened_->store; }

  // Applies a checkpoint the way the realm processor does: in a journal, committed.
  void apply(uint64_t c) {
    auto journal = JournalStore::create(opened_->store);
    ok(W::injest_checkpoint_sync_data_imm(*journal, checkpoints().infos.at(c)));
    // A failed ASSERT returns from this helper only; the calling test carries on with its next
    // statement.
    ASSERT_TRUE(journal->flush_simple());
  }

  std::unique_ptr<OpenedStore> opened_;
};

TEST_P(RealmStoreTest, NothingAppliedYet) {
  auto& s = store();
  EXPECT_TRUE(is_checkpoint_not_found(run(R::get_latest_l2_block_state(s)).error()));
  EXPECT_EQ(ok(R::find_latest_l2_block_state(s)), std::nullopt);
  // The realm's user tree root comes from the state roots of an applied checkpoint, so without one
  // it is an error. The checkpoint tree root and the leaf hashes are tree nodes and default to
  // zero hashes.
  EXPECT_TRUE(is_checkpoint_not_found(run(R::get_user_tree_root(s, 4)).error()));
  EXPECT_TRUE(is_checkpoint_not_found(run(R::get_checkpoint_global_state_roots(s, 4)).error()));
  EXPECT_EQ(run(R::get_l2_block_state(s, 4)).error().message, "not found");
  EXPECT_EQ(ok(R::get_checkpoint_tree_root(s, 4)), zero_hash(32));
  EXPECT_EQ(ok(R::get_user_tree_leaf_hash(s, 4, 2)), zero_hash(0));
  EXPECT_EQ(run(R::get_user_leaf_data(s, 4, 2)).error().message, "User not found");
  // The state tree root is the user contract tree leaf: the zero leaf, not an empty tree's root.
  EXPECT_EQ(ok(R::get_user_contract_state_tree_root(s, 4, 2, 1)), zero_hash(0));
  EXPECT_EQ(ok(R::get_user_contract_tree_leaf_hash(s, 4, 2, 1)), zero_hash(0));
}

TEST_P(RealmStoreTest, AppliesCheckpointsThreeAndSevenAndReadsFive) {
  auto& s = store();
  const auto& infos = checkpoints().infos;
  apply(3);
  apply(7);

  // Checkpoint 5 was never applied, so the read falls back to 3. Checkpoint 2 comes before the
  // first applied one and has nothing to fall back to.
  EXPECT_EQ(ok(R::get_l2_block_state(s, 5)), infos.at(3).l2_block_state);
  EXPECT_EQ(ok(R::get_l2_block_state(s, 7)), infos.at(7).l2_block_state);
  EXPECT_EQ(ok(R::get_latest_l2_block_state(s)), infos.at(7).l2_block_state);
  EXPECT_TRUE(is_checkpoint_not_found(run(R::get_l2_block_state(s, 2)).error()));
  // h(103) is h(100 + 3), a made-up value that no stored user tree hashes to. The read must return
  // the root received in the sync info and not compute one.
  EXPECT_EQ(ok(R::get_user_tree_root(s, 5)), h(103));
  EXPECT_EQ(ok(R::get_user_registration_tree_root(s, 9)), h(207));
  EXPECT_EQ(ok(R::get_checkpoint_global_state_roots(s, 6)), infos.at(3).state_roots);

  // The realm's checkpoint tree gives the coordinator's roots without holding its tree.
  EXPECT_EQ(ok(R::get_checkpoint_tree_root(s, 5)), infos.at(3).new_checkpoint_tree_root);
  EXPECT_EQ(ok(R::get_checkpoint_tree_root(s, 7)), infos.at(7).new_checkpoint_tree_root);
  EXPECT_EQ(ok(R::get_latest_checkpoint_tree_root(s)), infos.at(7).new_checkpoint_tree_root);
  // Indices 3 and 7 first differ in bit 2, so sibling 2 of leaf 7 is the node over leaves 0 to 3,
  // and the two paths join one level higher. The proof for leaf 3 at checkpoint 7 has to combine
  // nodes written by both updates to end in the newer root.
  auto proof = ok(R::get_checkpoint_tree_merkle_proof(s, 7, 3));
  EXPECT_EQ(proof.value, infos.at(3).new_checkpoint_leaf_hash);
  EXPECT_EQ(proof.root, infos.at(7).new_checkpoint_tree_root);
  EXPECT_EQ(ok(R::get_checkpoint_leaf_data(s, 7)), infos.at(7).checkpoint_leaf);

  // Registered users: registration ids next_user_id - n onwards.
  for (uint64_t reg = 0; reg < 3; ++reg) {
    // Registrations 0 and 1 came with checkpoint 3. Registration 2 is the single user of
    // checkpoint 7, from 3 - 1 = 2.
    const auto& user = reg < 2 ? infos.at(3).registered_users[reg] : infos.at(7).registered_users[0];
    const auto public_key = vyn_crypto::hash::v_two_to_one(user.fingerprint, user.public_key_param);
    // The user id is computed from the registration id by get_user_id_from_registration_id, so the
    // two must not be used interchangeably.
    EXPECT_EQ(ok(CR::get_first_user_id(s, public_key)), vyn_crypto::common::get_user_id_from_registration_id(reg)) << reg;
    EXPECT_EQ(ok(CR::get_user_registration_tree_leaf_hash(s, 7, reg)), public_key) << reg;
  }
  // Registration 2 arrived with checkpoint 7, so at checkpoint 5 its leaf is still the zero leaf.
  EXPECT_EQ(ok(CR::get_user_registration_tree_leaf_hash(s, 5, 2)), zero_hash(0));

  auto compact = ok(CR::get_checkpoint_sync_info_compact(s, 7));
  EXPECT_EQ(compact.checkpoint_tree_update_siblings, infos.at(7).checkpoint_tree_update_proof.siblings);
  EXPECT_EQ(compact.old_checkpoint_leaf_hash, infos.at(7).checkpoint_tree_update_proof.old_value);
  EXPECT_EQ(compact.slot, 8u);
  EXPECT_EQ(compact.stats, infos.at(7).checkpoint_leaf.stats);
}

TEST_P(RealmStoreTest, RolledBackCheckpointLeavesNothing) {
  auto journal = JournalStore::create(opened_->store);
  ok(W::injest_checkpoint_sync_data_imm(*journal, checkpoints().infos.at(3)));
  // The staged checkpoint is visible through the journal before the rollback, which shows that
  // there was something to discard.
  EXPECT_EQ(ok(R::get_l2_block_state(*journal, 3)), checkpoints().infos.at(3).l2_block_state);
  journal->rollback();
  EXPECT_TRUE(is_checkpoint_not_found(run(R::get_latest_l2_block_state(store())).error()));
  EXPECT_EQ(ok(R::get_checkpoint_tree_root(store(), 3)), zero_hash(32));
}

TEST_P(RealmStoreTest, RejectsInconsistentSyncInfoBeforeWriting) {
  struct Case {
    const char* name;
    void (*spoil)(VYNCheckpointSyncInfo&);
    const char* message_part;
  };
  // Each entry breaks one relation in an otherwise valid info. 2^32 is the first index beyond a
  // 32-level tree. A wrong leaf hash is reported through the root, since it no longer leads there.
  // In the last case two users with next_user_id 1 would put the first registration id at 1 - 2,
  // below zero.
  const Case cases[] = {
      {"31 siblings", [](VYNCheckpointSyncInfo& i) { i.checkpoint_tree_update_proof.siblings.pop_back(); }, "siblings"},
      {"33 siblings", [](VYNCheckpointSyncInfo& i) { i.checkpoint_tree_update_proof.siblings.push_back(h(1)); }, "siblings"},
      {"index outside", [](VYNCheckpointSyncInfo& i) { i.checkpoint_tree_update_proof.index = uint64_t{1} << 32; }, "outside"},
      {"wrong root", [](VYNCheckpointSyncInfo& i) { i.new_checkpoint_tree_root = h(9); }, "root"},
      {"wrong leaf hash", [](VYNCheckpointSyncInfo& i) { i.new_checkpoint_leaf_hash = h(9); }, "root"},
      {"users above next_user_id", [](VYNCheckpointSyncInfo& i) { i.l2_block_state.next_user_id = 1; }, "next_user_id"},
  };
  for (const auto& c : cases) {
    // A copy, because the shared infos must stay intact for the other cases and tests.
    auto info = checkpoints().infos.at(3);
    c.spoil(info);
    auto journal = JournalStore::create(opened_->store);
    auto r = run(W::injest_checkpoint_sync_data_imm(*journal, info));
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().message.find(c.message_part), std::string::npos) << c.name << ": " << r.error().message;
    // A journal without staged writes counts as committed, so this shows that the checks come
    // before the first write.
    EXPECT_TRUE(journal->is_committed()) << c.name << ": something was staged";
  }
}

TEST_P(RealmStoreTest, UserLeavesAndContractTrees) {
  auto& s = store();
  // The last field is the user id, and it decides the position in the tree: these two become
  // leaves 4 and 5.
  VYNUserLeaf a{h(1), h(2), 10, 0, 0, 0, 4};
  VYNUserLeaf b{h(3), h(4), 20, 0, 0, 0, 5};
  auto journal = JournalStore::create(opened_->store);
  auto proofs = ok(W::injest_user_leaves_imm(*journal, 2, 0, {a, b}));
  ASSERT_EQ(proofs.size(), 2u);
  // Leaves 4 and 5 share a parent: the second path sees the first leaf.
  EXPECT_EQ(proofs[1].siblings[0], a.vfhash());
  // The leaves are applied one after the other, so each proof starts from the root the previous
  // one ended with.
  EXPECT_EQ(proofs[1].old_root, proofs[0].new_root);
  ASSERT_TRUE(journal->flush_simple());
  EXPECT_EQ(ok(R::get_user_leaf_data(s, 9, 5)), b);
  EXPECT_EQ(ok(R::get_user_tree_leaf_hash(s, 2, 4)), a.vfhash());
  EXPECT_EQ(ok(R::get_user_tree_merkle_proof(s, 2, 5)).root, proofs[1].new_root);
  EXPECT_EQ(ok(R::get_user_bottom_tree_merkle_proof(s, 2, 0, 5)).root, proofs[1].new_root);
  // From level 24 up to level 23 is a single step, hence one sibling.
  EXPECT_EQ(ok(R::get_user_sub_tree_merkle_proof(s, 2, 23, 24, 5)).siblings.size(), 1u);

  VYNUserLeaf newer = a;
  newer.balance = 11;
  ok(W::injest_user_leaves_batch_imm(s, 6, {newer}));
  // The version written at 6 must not show at 5, where the leaf from checkpoint 2 is still the
  // newest.
  EXPECT_EQ(ok(R::get_user_leaf_data(s, 5, 4)), a);
  EXPECT_EQ(ok(R::get_user_leaf_data(s, 6, 4)), newer);

  CSTUserUpdate u;
  u.checkpoint_id = 3;
  u.user_id = 4;
  // Position {1, 0, 0} is the root of contract 1's state tree. Its hash h(42) is repeated below as
  // leaf 1 of the user contract tree, which is where the state root read looks.
  u.updates = {{{1, 8, 2}, h(41)}, {{1, 0, 0}, h(42)}};
  u.uct_updates = {{{24, 1}, h(42)}, {{0, 0}, h(43)}};  // (level, index)
  ok(W::injest_checked_cst_nodes_imm(s, 3, {u}));
  EXPECT_EQ(ok(R::get_user_contract_state_tree_leaf_hash(s, 3, 4, 1, 8, 2)), h(41));
  EXPECT_EQ(ok(R::get_user_contract_state_tree_root(s, 3, 4, 1)), h(42));
  EXPECT_EQ(ok(R::get_user_contract_tree_leaf_hash(s, 3, 4, 1)), h(42));
  EXPECT_EQ(ok(R::get_user_contract_tree_root(s, 3, 4)), h(43));
  // The hashes are invented, so h(43) is not the hash of the nodes beneath it. The proof must
  // therefore report the stored root and not one recomputed from the leaf.
  EXPECT_EQ(ok(R::get_user_contract_tree_merkle_proof(s, 3, 4, 1)).root, h(43));
  EXPECT_EQ(ok(R::get_user_contract_state_tree_merkle_proof(s, 3, 4, 1, 8, 2)).value, h(41));
  // ORDER + 1 is a non-canonical form of contract id 1, so both reads have to reduce it before
  // they build a key.
  const field::GoldilocksField p_plus_1{field::GoldilocksField::ORDER + 1};
  EXPECT_EQ(ok(R::get_user_contract_tree_leaf_hash_f(s, field::GoldilocksField{3}, field::GoldilocksField{4}, p_plus_1)),
            h(42));
  EXPECT_EQ(ok(R::get_user_contract_state_tree_leaf_hash_f(s, field::GoldilocksField{3}, field::GoldilocksField{4},
                                                           p_plus_1, 8, field::GoldilocksField{2})),
            h(41));
}

INSTANTIATE_TEST_SUITE_P(Backends, RealmStoreTest, ::testing::ValuesIn(backend_names()),
                         [](const auto& info) { return info.param; });

TEST(RealmStoreLogs, NoRegisteredUsersAndNodeLines) {
  kvv::KVVMemoryStore s;
  vyn_test::LogCapture log("vyn_store::store::realm");
  CoordinatorCheckpoints& cps = checkpoints();
  auto info = cps.infos.at(3);
  // Same tree update, no users registered in it.
  info.registered_users.clear();
  ok(W::injest_checkpoint_sync_data_imm(s, info));
  EXPECT_TRUE(log.contains("info|injest_checkpoint_sync_data_imm: start_registration_user_id: 2, new_user_records len: 0"));
  // Everything after the leading 17 is set to all ones: four hash words and the id, 5 x 8 = 40
  // bytes, the same as the count of fuzzy bytes. The scan thus covers all keys with that prefix,
  // and an empty result means that no public key record was written.
  auto public_keys = s.get_fuzzy_range_leq_kv(kvv::KVVKeyHashAndId{17, {~0ULL, ~0ULL, ~0ULL, ~0ULL}, ~0ULL}.to_bytes(), 40);
  ASSERT_TRUE(public_keys);
  EXPECT_TRUE(public_keys->empty());
  // This reader takes the root from the registration tree itself, which is empty here, although
  // the sync info carries h(203) as its registration root.
  EXPECT_EQ(ok(CR::get_user_registration_tree_root(s, 3)), zero_hash(24));

  CSTUserUpdate u;
  u.checkpoint_id = 3;
  u.user_id = 4;
  u.updates = {{{1, 8, 2}, h(41)}};
  ok(W::injest_checked_cst_nodes_imm(s, 3, {u}));
  EXPECT_TRUE(log.contains("debug|Realm writer nodes: ["));
  // With no user contract tree updates the line is still logged, with an empty list.
  EXPECT_TRUE(log.contains("debug|Realm writer UCT nodes: []"));
}

TEST(RealmStoreAgreement, BackendsAgree) {
  std::vector<std::vector<VHashOut>> seen;
  for (const auto& name : backend_names()) {
    auto opened = open_backend(name);
    ASSERT_TRUE(opened && opened->store) << name;
    auto& s = *opened->store;
    ok(W::injest_checkpoint_sync_data_imm(s, checkpoints().infos.at(3)));
    ok(W::injest_checkpoint_sync_data_imm(s, checkpoints().infos.at(7)));
    ok(W::injest_user_leaves_imm(s, 7, 0, {VYNUserLeaf{h(1), h(2), 3, 0, 0, 0, 9}}));
    std::vector<VHashOut> digest;
    // Checkpoint 5 is included so that the fallback to 3 is compared between backends, not just
    // reads at checkpoints that were written.
    for (uint64_t c : {3, 5, 7}) digest.push_back(ok(R::get_checkpoint_tree_root(s, c)));
    for (uint64_t reg : {0, 1, 2}) digest.push_back(ok(CR::get_user_registration_tree_leaf_hash(s, 7, reg)));
    digest.push_back(ok(CR::get_user_registration_tree_root(s, 7)));
    // User 9 has one written leaf, so these siblings are mostly defaults; they show whether the
    // backends agree on absent nodes too.
    for (const auto& sib : ok(R::get_user_tree_merkle_proof(s, 7, 9)).siblings) digest.push_back(sib);
    seen.push_back(std::move(digest));
  }
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[0]) << backend_names()[i];
}

}  // namespace
