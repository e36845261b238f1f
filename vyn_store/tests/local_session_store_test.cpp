/*
 * Checks a local proving session through its direct methods: reads of checkpoint state,
 * transactions with their slot writes, and the history of net changes built at the end. A session
 * reads the state at checkpoint C and keeps its writes at C + 1 in its own trees. Transactions
 * follow a fixed order: init_transaction, slot writes, then finalize_transaction, which moves the
 * contract's leaf in the user's contract tree to the new state root. get_all_state_updates then
 * turns the tracked changes of all transactions into one chain of proofs, which the end-cap check
 * must accept from the checkpoint's root onwards.
 */
#include <gtest/gtest.h>

#include "local_session_fixture.hpp"
#include "support/log_capture.hpp"
#include "vyn_data/guta/end_cap_input.hpp"

using namespace local_session_test;
using vyn_crypto::hash::verify_delta_merkle_proof_core;
using vyn_crypto::hash::verify_merkle_proof_core;
using vyn_data::zvk::ZVKProvingSessionSimpleMethodCall;

namespace {

// Adding P to an id gives a different integer that stands for the same field element.
constexpr uint64_t P = F::ORDER;
constexpr uint64_t C = World::C;

ZVKProvingSessionSimpleMethodCall call(uint64_t contract, uint64_t method = 1) { return {F{contract}, F{method}, {F{1}, F{2}}}; }

// Counts every entry, including checkpoint state that reads have brought in, so it has to be
// compared with an earlier count unless the session is new.
size_t stored(const kvv::KVVSimpleMemoryBackingStore& s) { return static_cast<const kvv::KVVMemoryStore&>(*s.inner()).size(); }

// Reads the store directly, bypassing any session, so the result stays the checkpoint's root
// whatever a session has written.
VHashOut uct_root_at_c(const World& w) {
  return *KVVStoreStateReader(w.store).get_user_contract_tree_root(C, World::USER);
}

// ---- session-level reads ---------------------------------------------------------------

TEST_P(SessionTest, NewSessionReadsCheckpointState) {
  auto s = world_.session();
  EXPECT_EQ(s.checkpoint_id_u64, C);
  EXPECT_EQ(s.write_checkpoint_id_u64, C + 1);
  EXPECT_TRUE(s.transactions.empty());
  EXPECT_EQ(s.session_proof_tree_root, VHashOut{});

  // The method is static and proves an empty leaf for any index; 65535 is the last one in a tree
  // of height 16. The sibling at level 15 is the root of an empty subtree of height 15, and
  // joining two of those gives the empty root of height 16.
  for (uint64_t i : {0ull, 7ull, 65535ull}) {
    auto p = Session::get_inline_tx_tree_leaf(i);
    EXPECT_EQ(p.index, i);
    EXPECT_EQ(p.value, VHashOut{});
    ASSERT_EQ(p.siblings.size(), 16u);
    EXPECT_EQ(p.siblings[15], get_zero_hash(15));
    EXPECT_EQ(p.root, get_zero_hash(16));
  }

  auto slot = s.get_contract_state_slot(3, 2);
  ASSERT_TRUE(slot) << slot.error().message;
  EXPECT_EQ(slot->value, h(20, 21, 22, 23));
  EXPECT_EQ(slot->root, world_.user_state_root_3);
  EXPECT_TRUE(verify_merkle_proof_core(*slot));
  // A never-written slot is proven as zeros under the same root as written slots, not reported as
  // an error.
  auto never = s.get_contract_state_slot(3, 200);
  EXPECT_EQ(never->value, VHashOut{});
  EXPECT_EQ(never->root, world_.user_state_root_3);

  auto leaf = s.get_self_user_contract_tree_leaf(3);
  // A leaf of the user's contract tree holds the state root of the contract with that index, which
  // ties the slot proofs to the contract tree.
  EXPECT_EQ(leaf->value, world_.user_state_root_3);
  EXPECT_EQ(leaf->root, uct_root_at_c(world_));
}

TEST_P(SessionTest, StartContexts) {
  auto s = world_.session();
  auto ups = s.get_ups_start_ctx();
  ASSERT_TRUE(ups) << ups.error().message;
  EXPECT_EQ(ups->checkpoint_leaf_hash, world_.checkpoint_leaf.vfhash());
  EXPECT_EQ(ups->start_session_user_leaf.user_id, World::USER);
  // Compared with the root at C, because a session must start from its own checkpoint even if the
  // store holds later ones.
  EXPECT_EQ(ups->checkpoint_tree_root, *KVVStoreStateReader(world_.store).get_checkpoint_tree_root(C));

  auto fresh = s.get_fresh_start_ctx_for_user(F{World::USER});
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_EQ(fresh->checkpoint_id, F{C});
  EXPECT_EQ(fresh->checkpoint_leaf, world_.checkpoint_leaf);
  EXPECT_EQ(fresh->state_roots.user_tree_root, *KVVStoreStateReader(world_.store).get_user_tree_root(C));
  EXPECT_EQ(fresh->state_roots.contract_tree_root, *KVVStoreStateReader(world_.store).get_contract_tree_root(C));

  // A user synced past the session checkpoint.
  world_.add_user(12, C + 1, C + 1);
  // The session is on checkpoint 5 and this user on 6. Starting it from the older state would
  // ignore what the user has already settled, so the request is refused.
  auto ahead = s.get_fresh_start_ctx_for_user(F{12});
  ASSERT_FALSE(ahead);
  EXPECT_EQ(ahead.error().message,
            "the user's checkpoint is ahead of the proving session (user sync'd to 6, proving session on checkpoint 5)");
}

TEST_P(SessionTest, UpsStartContextLogsBeforeItsReads) {
  vyn_test::LogCapture log("vyn_store::controllers::local::proving_session");
  // User 99 doesn't exist, so the read fails. The debug line must be there all the same, which
  // shows that it is written before the lookup.
  auto s = world_.session(C, 99);
  auto ctx = s.get_ups_start_ctx();
  ASSERT_FALSE(ctx);
  EXPECT_EQ(ctx.error().message, "User not found");
  EXPECT_TRUE(log.contains("debug|[get_fresh_start_ctx_for_user]: checkpoint_id = 5"));
}

TEST_P(SessionTest, InclusionAndExternalProofs) {
  auto s = world_.session();
  // Contract 6 is not deployed, and the error names the contract instead of returning a proof of
  // an empty leaf.
  auto missing = s.get_contract_function_inclusion_proof(6, 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Contract not found");

  auto p = s.get_contract_function_inclusion_proof(3, 2);
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_EQ(p->contract_inclusion_proof.contract_leaf.state_tree_height, 8u);
  EXPECT_EQ(p->contract_inclusion_proof.contract_tree_merkle_proof.value, h(33));
  // The method number, here 2, is the leaf index in the contract's function tree.
  EXPECT_EQ(p->contract_function_merkle_proof.index, 2u);
  EXPECT_EQ(p->contract_function_merkle_proof.value, h(44));

  auto other = s.get_external_user_leaf_proof(F{World::OTHER});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->user_leaf.user_id, World::OTHER);
  // The proof's value is the hash of the returned leaf, so the leaf's fields can't be swapped
  // without breaking the proof.
  EXPECT_EQ(other->user_tree_proof.value, other->user_leaf.vfhash());
  EXPECT_EQ(s.get_external_user_leaf_proof(F{99}).error().message, "User not found");
}

TEST_P(SessionTest, NonCanonicalIdsActAsCanonical) {
  auto a = world_.session();
  // Both ids are given as value + P. The session has to reduce them before it builds keys or
  // compares users, or it would look for entries that don't exist.
  auto b = Session::new_at(KVVStoreStateReader(world_.store), F{C + P}, F{World::USER + P}, F{World::NONCE}, 16);
  EXPECT_EQ(b.checkpoint_id_u64, C);
  EXPECT_EQ(b.user_id_u64, World::USER);
  EXPECT_EQ(*b.get_contract_state_slot(3, 3), *a.get_contract_state_slot(3, 3));
  EXPECT_EQ(b.get_ups_start_ctx()->start_session_user_leaf, a.get_ups_start_ctx()->start_session_user_leaf);
  // Each session writes to its own trees, so both writes start from the checkpoint's value and
  // their proofs are equal in whichever order they run.
  EXPECT_EQ(*b.set_contract_state_slot(3, 1, h(5)), *a.set_contract_state_slot(3, 1, h(5)));
}

TEST_P(SessionTest, IntoCleanForUserMovesToTheNewestCheckpoint) {
  auto s = world_.session();
  // This write and the read after it give the session something to drop and something to keep: the
  // written slot must vanish, while the cached checkpoint leaf must survive.
  ASSERT_TRUE(s.set_contract_state_slot(3, 1, h(5)));
  ASSERT_TRUE(s.get_ups_start_ctx());
  vyn_data::vdata::VYNL2BlockState block{};
  block.checkpoint_id = 8;
  ASSERT_TRUE(world_.store->set(vyn_data::vdata::l2_block_state_key(8).to_bytes(), *block.to_bytes()));

  // The session is consumed by the call, so `s` must not be used afterwards.
  auto next = std::move(s).into_clean_for_user(F{World::OTHER});
  ASSERT_TRUE(next) << next.error().message;
  // The new session takes its checkpoint from the latest stored block state, so it moves from 5 to
  // 8 and doesn't stay on that of the old session.
  EXPECT_EQ(next->checkpoint_id_u64, 8u);
  EXPECT_EQ(next->user_id_u64, World::OTHER);
  EXPECT_EQ(next->nonce, F{World::NONCE});
  EXPECT_EQ(next->session_tree_height, 16u);
  EXPECT_EQ(next->state_tracker.slots_modified, 0u);
  EXPECT_EQ(stored(next->session_trees), 0u);
  // The caches came along.
  EXPECT_FALSE(next->cmd_store().cache().checkpoint_leaves.empty());
}

// Needs a store without any block state, so it builds its own instead of using the fixture's
// world. Creating the session still works; the failure comes when the newest checkpoint is looked
// up.
TEST(SessionBlockStateTest, IntoCleanForUserWithoutBlockState) {
  auto store = std::make_shared<kvv::KVVSimpleMemoryBackingStore>();
  auto s = Session::new_at(KVVStoreStateReader(store), F{1}, F{2}, F{0}, 16);
  auto next = std::move(s).into_clean_for_user(F{3});
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error().message, "error getting latest block state");
}

// ---- transactions and state slots ------------------------------------------------------

TEST_P(SessionTest, FirstCallOfANewContract) {
  auto s = world_.session();
  ASSERT_TRUE(s.init_transaction(call(4)));
  // The user holds no state in contract 4, so the call starts from the root of an empty tree of
  // that contract's height, 32, and not from the zero value stored in the leaf.
  EXPECT_EQ(s.current_transaction.start_contract_state_tree_root, get_zero_hash(32));
  EXPECT_EQ(s.current_transaction.end_contract_state_tree_root, get_zero_hash(32));
  EXPECT_EQ(s.current_transaction.call_data.user_id, F{World::USER});
  // Opening a transaction leaves the contract tree as it is; the leaf moves on finalizing.
  EXPECT_EQ(s.current_transaction.user_contract_tree_update_proof.old_root,
            s.current_transaction.user_contract_tree_update_proof.new_root);

  auto start = s.get_call_start_data(4, 1, std::vector<F>{F{1}, F{2}});
  ASSERT_TRUE(start);
  EXPECT_EQ(start->start_contract_state_tree_root, get_zero_hash(32));
  EXPECT_EQ(start->start_user_contract_tree_root, uct_root_at_c(world_));
  EXPECT_EQ(start->start_deferred_tx_debt_tree_root, get_zero_hash(16));
  EXPECT_EQ(start->call_data.inputs_length, F{2});
  EXPECT_EQ(start->start_user_balance, F{0});
  EXPECT_EQ(start->start_user_event_index, F{0});

  ASSERT_TRUE(s.finalize_transaction());
  ASSERT_EQ(s.transactions.size(), 1u);
  const auto& uct = s.transactions[0].user_contract_tree_update_proof;
  EXPECT_EQ(uct.index, 4u);
  // The leaf goes from zero to the root of an empty tree although the call wrote nothing. These
  // are different hashes, so even a call without writes changes the user's contract tree.
  EXPECT_EQ(uct.old_value, VHashOut{});
  EXPECT_EQ(uct.new_value, get_zero_hash(32));
  EXPECT_TRUE(verify_delta_merkle_proof_core(uct));
  // Finalizing moves the record into `transactions` and resets the current one, so nothing of it
  // leaks into the next call.
  EXPECT_EQ(s.current_transaction, vyn_data::zvk::VYNLocalTransactionRecord{});

  EXPECT_EQ(s.init_transaction(call(6)).error().message, "Contract not found");
}

TEST_P(SessionTest, WritesChainAndAreReadBack) {
  auto s = world_.session();
  ASSERT_TRUE(s.init_transaction(call(3)));
  auto first = s.set_contract_state_slot(3, 5, h(1));
  auto second = s.set_contract_state_slot(3, 5, h(2));
  // Both results are checked before either is dereferenced below.
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->old_root, world_.user_state_root_3);
  EXPECT_EQ(second->old_root, first->new_root);
  EXPECT_EQ(second->old_value, first->new_value);
  EXPECT_TRUE(verify_delta_merkle_proof_core(*second));
  EXPECT_EQ(s.get_contract_state_slot(3, 5)->value, h(2));
  EXPECT_EQ(s.state_tracker.slots_modified, 1u);

  // The inner write is not tracked.
  ASSERT_TRUE(s.set_contract_state_slot_inner(3, 6, h(3)));
  EXPECT_EQ(s.state_tracker.slots_modified, 1u);

  ASSERT_TRUE(s.finalize_transaction());
  const auto& uct = s.transactions[0].user_contract_tree_update_proof;
  EXPECT_EQ(uct.old_value, world_.user_state_root_3);
  // A slot proof carries the root of the whole state tree, so reading slot 0 is a way to get the
  // current root.
  EXPECT_EQ(uct.new_value, s.get_contract_state_slot(3, 0)->root);
  EXPECT_EQ(s.get_self_user_contract_tree_leaf(3)->value, uct.new_value);
}

TEST_P(SessionTest, SlotsOutsideTheTreeAreRefusedAndWriteNothing) {
  auto s = world_.session();
  // Slot 255 is the last valid one at height 8. It is read before the count is taken, so that the
  // entries this read brings in don't look like entries from a refused call.
  ASSERT_TRUE(s.get_contract_state_slot(3, 255));
  const size_t before = stored(s.session_trees);
  // 256 is the first slot outside the tree. 2^40 would turn into slot 0 if it were cut to 32 bits,
  // and the largest 64-bit value would wrap to 0 if one were added to it.
  for (uint64_t slot : {256ull, 1ull << 40, ~0ull}) {
    auto w = s.set_contract_state_slot(3, slot, h(1));
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().kind, SessionErrorKind::Invalid);
    EXPECT_EQ(w.error().message, "slot index " + std::to_string(slot) + " is outside the state tree of contract 3 (height 8)");
    EXPECT_FALSE(s.get_contract_state_slot(3, slot));
  }
  // The contract tree has a bound of its own: index 2^24 is refused in the same way.
  EXPECT_FALSE(s.get_self_user_contract_tree_leaf(1ull << 24));
  EXPECT_EQ(stored(s.session_trees), before);
  EXPECT_EQ(s.state_tracker.slots_modified, 0u);
}

TEST_P(SessionTest, AllStateUpdatesReplayNetChanges) {
  auto s = world_.session();
  // Contract 3: slot 2 changed then written back, slot 9 changed twice, slot 3 changed.
  ASSERT_TRUE(s.init_transaction(call(3)));
  // Slot 2 gets its old value back in the second transaction, so the two writes cancel out. Net
  // changes are therefore kept across transactions, not per transaction.
  ASSERT_TRUE(s.set_contract_state_slot(3, 2, h(1)));
  ASSERT_TRUE(s.set_contract_state_slot(3, 9, h(4)));
  ASSERT_TRUE(s.finalize_transaction());
  ASSERT_TRUE(s.init_transaction(call(3)));
  ASSERT_TRUE(s.set_contract_state_slot(3, 2, h(20, 21, 22, 23)));
  ASSERT_TRUE(s.set_contract_state_slot(3, 9, h(5)));
  ASSERT_TRUE(s.set_contract_state_slot(3, 3, h(6)));
  ASSERT_TRUE(s.finalize_transaction());
  // Contract 4: one slot written and reverted.
  ASSERT_TRUE(s.init_transaction(call(4)));
  ASSERT_TRUE(s.set_contract_state_slot(4, 1ull << 31, h(8)));
  ASSERT_TRUE(s.set_contract_state_slot(4, 1ull << 31, VHashOut{}));
  ASSERT_TRUE(s.finalize_transaction());
  // Contract 3 of another kind: touched, nothing written, no tracker entry.
  auto end3 = s.get_contract_state_slot(3, 0)->root;

  auto history = s.get_all_state_updates();
  ASSERT_TRUE(history) << history.error().message;
  // Slots 9 and 3 of contract 3 remain; slot 2 and contract 4's slot ended where they began.
  EXPECT_EQ(history->slots_modified, 2u);
  ASSERT_EQ(history->contract_state_updates.size(), 2u);

  const auto& c3 = history->contract_state_updates[0];
  ASSERT_EQ(c3.contract_state_tree_updates.size(), 2u);
  // Slot 9 comes before slot 3 because updates follow the order of first write, not the index. Its
  // two writes, to h(4) and then h(5), are merged into one step from zero to h(5).
  EXPECT_EQ(c3.contract_state_tree_updates[0].index, 9u);
  EXPECT_EQ(c3.contract_state_tree_updates[0].old_value, VHashOut{});
  EXPECT_EQ(c3.contract_state_tree_updates[0].new_value, h(5));
  EXPECT_EQ(c3.contract_state_tree_updates[0].old_root, world_.user_state_root_3);
  EXPECT_EQ(c3.contract_state_tree_updates[1].index, 3u);
  EXPECT_EQ(c3.contract_state_tree_updates[1].old_value, h(30, 31, 32, 33));
  EXPECT_EQ(c3.contract_state_tree_updates[1].old_root, c3.contract_state_tree_updates[0].new_root);
  // The replay leaves out the cancelled writes yet must reach the root the session holds, since a
  // root depends on the final slot values and not on the path to them.
  EXPECT_EQ(c3.contract_state_tree_updates[1].new_root, end3);
  EXPECT_EQ(c3.user_contract_tree_update_proof.old_value, world_.user_state_root_3);
  EXPECT_EQ(c3.user_contract_tree_update_proof.new_value, end3);
  EXPECT_EQ(c3.user_contract_tree_update_proof.old_root, uct_root_at_c(world_));

  const auto& c4 = history->contract_state_updates[1];
  // Contract 4 has no slot updates left but keeps its entry, because its leaf still moved from
  // zero to the empty tree's root.
  EXPECT_TRUE(c4.contract_state_tree_updates.empty());
  EXPECT_EQ(c4.user_contract_tree_update_proof.index, 4u);
  EXPECT_EQ(c4.user_contract_tree_update_proof.old_value, VHashOut{});
  EXPECT_EQ(c4.user_contract_tree_update_proof.new_value, get_zero_hash(32));
  // The contract tree proofs form one chain across contracts: contract 3 starts at the
  // checkpoint's root and contract 4 continues from where contract 3 ended.
  EXPECT_EQ(c4.user_contract_tree_update_proof.old_root, c3.user_contract_tree_update_proof.new_root);

  // The end-cap check of the network accepts the chain.
  vyn_data::guta::end_cap_input::SubmitUserEndCapNonProofInput input;
  input.core.state_transition.user_id = F{World::USER};
  input.contract_state_updates = history->contract_state_updates;
  // The check replays the updates from the user's root at C and gets C + 1 as the checkpoint they
  // are written at, matching the session's read and write checkpoints.
  auto checked = input.verify_and_generate_cst_updates(C + 1, uct_root_at_c(world_));
  ASSERT_TRUE(checked) << checked.error().message;
}

// A call of a contract the user held no state in writes nothing, yet its proven step moves
// the contract's leaf from 0 to the empty tree: the history carries that move (one slot
// written with its own value), so the end cap's roots are the ones the session proved.
TEST_P(SessionTest, ContractTouchedWithoutWritesCarriesItsEmptyTree) {
  // The untouched contract 4 is called before contract 3, so that call order and history order
  // differ below.
  auto s = world_.session();
  ASSERT_TRUE(s.init_transaction(call(4)));
  ASSERT_TRUE(s.finalize_transaction());
  ASSERT_TRUE(s.init_transaction(call(3)));
  ASSERT_TRUE(s.set_contract_state_slot(3, 1, h(1)));
  ASSERT_TRUE(s.finalize_transaction());
  EXPECT_EQ(s.get_self_user_contract_tree_leaf(4)->value, get_zero_hash(32));
  // Taken before the history is built, so that the comparison uses the root the transactions left
  // behind.
  const VHashOut proven_root = s.get_self_user_contract_tree_leaf(4)->root;

  auto history = s.get_all_state_updates();
  ASSERT_TRUE(history);
  ASSERT_EQ(history->contract_state_updates.size(), 2u);
  // Contracts with tracked writes come first, so contract 3 leads although contract 4 was called
  // earlier.
  EXPECT_EQ(history->contract_state_updates[0].user_contract_tree_update_proof.index, 3u);
  const auto& touched = history->contract_state_updates[1];
  EXPECT_EQ(touched.user_contract_tree_update_proof.index, 4u);
  EXPECT_EQ(touched.user_contract_tree_update_proof.old_value, VHashOut{});
  EXPECT_EQ(touched.user_contract_tree_update_proof.new_value, get_zero_hash(32));
  // The order of the two leaf updates differs from the session's, but the last root is the same
  // because both end with the same leaves.
  EXPECT_EQ(touched.user_contract_tree_update_proof.new_root, proven_root);
  ASSERT_EQ(touched.contract_state_tree_updates.size(), 1u);
  EXPECT_EQ(touched.contract_state_tree_updates[0].old_root, touched.contract_state_tree_updates[0].new_root);
  // Building the history must not disturb the session: the leaf and the written slot still read as
  // they did before.
  EXPECT_EQ(s.get_self_user_contract_tree_leaf(4)->value, get_zero_hash(32));
  EXPECT_EQ(s.get_contract_state_slot(3, 1)->value, h(1));

  vyn_data::guta::end_cap_input::SubmitUserEndCapNonProofInput input;
  input.core.state_transition.user_id = F{World::USER};
  input.contract_state_updates = history->contract_state_updates;
  auto checked = input.verify_and_generate_cst_updates(C + 1, uct_root_at_c(world_));
  ASSERT_TRUE(checked) << checked.error().message;
}

INSTANTIATE_TEST_SUITE_P(Stores, SessionTest, ::testing::Values(StoreKind::Memory, StoreKind::Lmdb), store_kind_name);

}  // namespace
