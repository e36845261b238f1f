/*
 * Runs state commands one at a time through a proving session and checks what each yields: the
 * result elements, the witness and the traces left in the session. Commands expected to succeed go
 * through resolve(), and witness<W>() then picks the expected alternative out of the answer;
 * refusals call resolve_vec directly to inspect the error. A slot holds four elements, so single
 * and range commands address sub-slot i as element i % 4 of slot i / 4. The transaction opened on
 * contract 3 in SetUp makes that the contract which the writes and the "current contract" reads
 * act on.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "local_session_fixture.hpp"
#include "support/log_capture.hpp"

using namespace local_session_test;
using vyn_crypto::hash::verify_delta_merkle_proof_core;
using vyn_crypto::hash::verify_merkle_proof_core;
using vynlang_core::ZVKStateCmdKind;
using vynlang_core::ZVKStateCmdU64;
using K = ZVKStateCmdKind;
using DMP = DeltaMerkleProofCore<>;
using MP = MerkleProofCore<>;

namespace {

constexpr uint64_t C = World::C;

// The tests pass `length` for range reads and `height` for reads that name a user; the remaining
// commands leave both at 0.
ZVKStateCmdU64 cmd(K kind, std::vector<uint64_t> operands, uint32_t length = 0, uint8_t height = 0) {
  ZVKStateCmdU64 c;
  c.kind = kind;
  c.operands = std::move(operands);
  c.length = length;
  c.contract_state_tree_height = height;
  return c;
}

std::vector<F> felts(std::initializer_list<uint64_t> v) {
  std::vector<F> out;
  for (auto x : v) out.push_back(F{x});
  return out;
}

// Nodes the session wrote (at C + 1), as opposed to checkpoint state it brought in.
size_t session_writes(const kvv::KVVSimpleMemoryBackingStore& s) {
  // A counted key is 32 bytes long and ends in C + 1 as an eight-byte big-endian number: byte 31
  // holds the value and bytes 24 to 30 are zero. The size test comes first so that shorter keys
  // are never indexed. One byte is compared, so C + 1 has to stay below 256.
  size_t n = 0;
  for (const auto& [key, value] : static_cast<const kvv::KVVMemoryStore&>(*s.inner()).entries())
    n += key.size() == 32 && key[31] == C + 1 && std::all_of(key.end() - 8, key.end() - 1, [](uint8_t b) { return b == 0; });
  return n;
}

class ResolverTest : public SessionTest {
 protected:
  // ASSERT stops a test whose transaction can't be opened, since its commands would have no
  // contract to act on.
  void SetUp() override { ASSERT_TRUE(s_.init_transaction({F{3}, F{1}, {}})); }

  // A failed command is recorded without stopping the test, and an empty answer comes back so that
  // the caller's later checks can still run. The answer must also carry the very command that was
  // passed in.
  VYNCmdWithInputAndWitness resolve(const ZVKStateCmdU64& c) {
    auto r = s_.resolve_vec(c);
    EXPECT_TRUE(r) << r.error().message;
    if (!r) return {};
    EXPECT_EQ(r->state_cmd, c);
    return std::move(*r);
  }
  // Returns a reference into `r`, so `r` must outlive it and must not be reassigned while it is in
  // use; callers that pass a temporary copy the result with `auto`. If the witness holds another
  // type, the shared empty W is returned, which avoids a null dereference after the failed check.
  template <class W>
  static const W& witness(const VYNCmdWithInputAndWitness& r) {
    static const W empty{};
    const W* w = std::get_if<W>(&r.witness.value);
    EXPECT_NE(w, nullptr) << "witness is " << r.witness.variant_name();
    return w ? *w : empty;
  }
  // Reads through the session, so it sees the writes made so far, not just the checkpoint's
  // values.
  VHashOut slot(uint64_t i) { return s_.get_contract_state_slot(3, i)->value; }

  // Built after the base class, whose world_ it needs. The initializer runs anew for each test, so
  // writes don't carry over between tests.
  Session s_ = world_.session();
};

TEST_P(ResolverTest, ConditionalSlotWrites) {
  // A false write of a never-written slot: zeros, an unchanged proof, nothing written.
  auto r = resolve(cmd(K::SetContractStateSlotHash, {0, 40, 1, 2, 3, 4}));
  // The operands 1 to 4 must not show up here: a false hash write answers what the slot holds,
  // which is zeros for slot 40.
  EXPECT_EQ(r.result, felts({0, 0, 0, 0}));
  auto d = witness<DMP>(r);
  EXPECT_EQ(d.old_value, VHashOut{});
  EXPECT_EQ(d.new_value, VHashOut{});
  EXPECT_EQ(d.old_root, d.new_root);
  EXPECT_EQ(d.old_root, world_.user_state_root_3);
  EXPECT_EQ(slot(40), VHashOut{});
  // A false hash write answers the slot's value, a false single write its own value.
  EXPECT_EQ(resolve(cmd(K::SetContractStateSlotHash, {0, 2, 1, 2, 3, 4})).result, felts({20, 21, 22, 23}));
  // Sub-slot 9 is slot 2, offset 1. The answer is the operand 77, yet the proof still shows the
  // stored 20 to 23, so result and witness differ on purpose when the condition is false.
  r = resolve(cmd(K::SetContractStateSlotSingle, {0, 9, 77}));
  EXPECT_EQ(r.result, felts({77}));
  EXPECT_EQ(witness<DMP>(r).new_value, h(20, 21, 22, 23));
  EXPECT_EQ(s_.state_tracker.slots_modified, 0u);
  EXPECT_EQ(session_writes(s_.session_trees), 0u);

  // True writes chain and are read back.
  auto first = witness<DMP>(resolve(cmd(K::SetContractStateSlotHash, {1, 5, 1, 2, 3, 4})));
  auto second = witness<DMP>(resolve(cmd(K::SetContractStateSlotHash, {1, 5, 5, 6, 7, 8})));
  // The second proof must start where the first ended, in root and in value; a verifier can then
  // replay the writes one after the other.
  EXPECT_EQ(second.old_root, first.new_root);
  EXPECT_EQ(second.old_value, first.new_value);
  EXPECT_TRUE(verify_delta_merkle_proof_core(second));
  // Sub-slot 22 is 5 * 4 + 2, so only the third element of slot 5 changes, from 7 to 99, and its
  // three neighbours are kept.
  r = resolve(cmd(K::SetContractStateSlotSingle, {1, 22, 99}));
  EXPECT_EQ(slot(5), h(5, 6, 99, 8));
  EXPECT_EQ(witness<DMP>(r).old_value, h(5, 6, 7, 8));
  // Slot 5 was written three times but counts once, because the tracker counts slots with a net
  // change, not writes.
  EXPECT_EQ(s_.state_tracker.slots_modified, 1u);
  // Later writes of the slot replace the same nodes, so three writes leave 9 entries, not 27. The
  // count also shows that the user's contract tree is not touched while the transaction is open.
  EXPECT_EQ(session_writes(s_.session_trees), 9u);  // the leaf and its 8 ancestors
}

// The number of proofs follows from the length alone: it is how many slots that many elements
// would reach from offset 3. Six elements split there as 1 + 4 + 1, giving three proofs, though at
// offset 0 they fill just two slots; the surplus proof leaves its root unchanged. Length 0 is the
// exception, with two proofs.
TEST_P(ResolverTest, RangeWrites) {
  const std::vector<uint64_t> v{101, 102, 103, 104, 105, 106, 107};
  struct Case {
    const char* name;
    uint64_t sub;  // slot 2 holds 20..23, slot 3 holds 30..33
    size_t count;
    std::vector<VHashOut> slots;  // slots 2, 3, 4 afterwards
    std::vector<bool> written;    // per proof: old root differs from new root
  } cases[] = {
      {"6 at offset 0", 8, 6, {h(101, 102, 103, 104), h(105, 106, 32, 33), VHashOut{}}, {true, true, false}},
      {"6 at offset 2", 10, 6, {h(20, 21, 101, 102), h(103, 104, 105, 106), VHashOut{}}, {true, true, false}},
      {"7 at offset 1", 9, 7, {h(20, 101, 102, 103), h(104, 105, 106, 107), VHashOut{}}, {true, true, false}},
      {"2 at offset 0: both slots written", 8, 2, {h(101, 102, 22, 23), h(30, 31, 32, 33), VHashOut{}}, {true, false}},
      {"1 at offset 3", 11, 1, {h(20, 21, 22, 101), h(30, 31, 32, 33), VHashOut{}}, {true}},
      {"none: two slots written back", 8, 0, {h(20, 21, 22, 23), h(30, 31, 32, 33), VHashOut{}}, {false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs the checkpoint's slots again, as the expected neighbours (20, 21 or 32, 33)
    // would otherwise be those of the case before. A new session has no open transaction, so
    // SetUp's call is repeated.
    s_ = world_.session();
    ASSERT_TRUE(s_.init_transaction({F{3}, F{1}, {}}));
    std::vector<uint64_t> ops{1, c.sub};
    ops.insert(ops.end(), v.begin(), v.begin() + c.count);
    auto r = resolve(cmd(K::SetContractStateSlotRange, ops));
    EXPECT_EQ(r.result.size(), c.count);
    // A true range write answers its own operands, not the full slots it touched.
    for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(r.result[i], F{v[i]});
    const auto& proofs = witness<std::vector<DMP>>(r);
    ASSERT_EQ(proofs.size(), c.written.size());
    for (size_t i = 0; i < proofs.size(); ++i) {
      // Proofs cover consecutive slots from the one holding the first element: sub-slot 10 starts
      // at slot 10 / 4 = 2.
      EXPECT_EQ(proofs[i].index, c.sub / 4 + i);
      EXPECT_EQ(proofs[i].old_root != proofs[i].new_root, c.written[i]) << "proof " << i;
      EXPECT_TRUE(verify_delta_merkle_proof_core(proofs[i]));
      // Neighbouring elements are written slot by slot, so each proof builds on the root left by
      // the previous one, including proofs that change nothing.
      if (i) {
        EXPECT_EQ(proofs[i].old_root, proofs[i - 1].new_root);
      }
    }
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(slot(2 + i), c.slots[i]) << "slot " << 2 + i;
  }
}

// Proof counts follow the same length rule as range writes. For sub-slot 11 and length 9, the
// elements split as 1 + 4 + 4 over slots 2, 3 and 4, and the never-written slot 4 supplies the
// four zeros. Length 0 answers nothing but still carries two proofs.
TEST_P(ResolverTest, RangeReads) {
  struct Case {
    uint64_t sub;
    uint32_t length;
    std::vector<F> result;
    size_t proofs;
  } cases[] = {
      {8, 6, felts({20, 21, 22, 23, 30, 31}), 3},
      {8, 0, {}, 2},
      {9, 1, felts({21}), 1},
      {10, 5, felts({22, 23, 30, 31, 32}), 2},
      {11, 9, felts({23, 30, 31, 32, 33, 0, 0, 0, 0}), 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "sub " << c.sub << ", length " << c.length);
    auto r = resolve(cmd(K::GetSelfUserCurrentContractStateSlotRange, {c.sub}, c.length));
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(witness<std::vector<MP>>(r).size(), c.proofs);
    // The other user's copy of the same layout reads from the checkpoint.
    auto other = resolve(cmd(K::GetOtherUserContractStateSlotRange, {World::USER, 3, c.sub}, c.length, 8));
    EXPECT_EQ(other.result, c.result);
    EXPECT_EQ(witness<vyn_data::zvk::ZVKReadOtherUserContractStateLeafMerkleProof>(other).state_slot_proofs.size(), c.proofs);
  }
}

TEST_P(ResolverTest, FalseRangeWriteResolvesItsRead) {
  // The capture has to be in place before the command runs, since the messages are emitted during
  // resolving.
  vyn_test::LogCapture log("vyn_exec::vm::exec");
  auto r = resolve(cmd(K::SetContractStateSlotRange, {0, 8, 1, 2, 3, 4, 5, 6}));
  // The answer repeats the operands although nothing is stored; the proofs below carry the slots'
  // real contents.
  EXPECT_EQ(r.result, felts({1, 2, 3, 4, 5, 6}));
  const auto& proofs = witness<std::vector<DMP>>(r);
  ASSERT_EQ(proofs.size(), 3u);
  for (const auto& p : proofs) {
    EXPECT_EQ(p.old_root, p.new_root);
    EXPECT_EQ(p.old_value, p.new_value);
  }
  EXPECT_EQ(proofs[1].old_value, h(30, 31, 32, 33));
  EXPECT_EQ(slot(2), h(20, 21, 22, 23));
  EXPECT_EQ(session_writes(s_.session_trees), 0u);
  EXPECT_EQ(s_.state_tracker.slots_modified, 0u);
  int events = 0;
  // A match at position 0 means the line starts with the text. Two lines are expected: the write
  // itself, then the read of the same six elements it is resolved through.
  for (const auto& line : log.lines()) events += line.find("debug|Resolving state command: ") == 0;
  EXPECT_EQ(events, 2);
  EXPECT_TRUE(log.contains(
      "debug|Resolving state command: SetContractStateSlotRange(ZVKStateCmdSetContractStateSlotRange { condition: 0, "
      "sub_slot_index: 8, value: [1, 2, 3, 4, 5, 6] })"));
  EXPECT_TRUE(log.contains(
      "debug|Resolving state command: GetSelfUserCurrentContractStateSlotRange(ZVKStateCmdGetSelfUserCurrentContractStateSlotRange "
      "{ sub_slot_index: 8, length: 6 })"));
}

TEST_P(ResolverTest, ClearEntireTree) {
  auto r = resolve(cmd(K::ClearEntireTree, {0}));
  // With a false condition, the field zero_hash holds the contract's current root, not the root of
  // an empty tree.
  EXPECT_EQ(witness<vyn_data::zvk::ZVKClearEntireTreeWitness>(r).zero_hash, world_.user_state_root_3);
  EXPECT_EQ(witness<vyn_data::zvk::ZVKClearEntireTreeWitness>(r).state_tree_height, 8u);

  resolve(cmd(K::SetContractStateSlotHash, {1, 3, 1, 1, 1, 1}));
  resolve(cmd(K::SetContractStateSlotHash, {1, 7, 2, 2, 2, 2}));
  r = resolve(cmd(K::ClearEntireTree, {1}));
  // Contract 3 has a tree of height 8, so a true clear answers the root of an empty tree of that
  // height.
  const VHashOut z = get_zero_hash(8);
  EXPECT_EQ(r.result, std::vector<F>(z.elements().begin(), z.elements().end()));
  EXPECT_EQ(witness<vyn_data::zvk::ZVKClearEntireTreeWitness>(r).zero_hash, z);
  // Slot 3 held 30 to 33 at the checkpoint. After the clear it reads as zeros and doesn't fall
  // back to those values.
  EXPECT_EQ(slot(3), VHashOut{});
  EXPECT_EQ(slot(7), VHashOut{});
  // Slots the session never wrote are left alone.
  EXPECT_EQ(slot(2), h(20, 21, 22, 23));
}

TEST_P(ResolverTest, DeferredCalls) {
  auto r = resolve(cmd(K::InvokeExternalContractFunctionDeferred, {0, 4, 2, 10, 11}));
  // The condition comes first, then the contract 4 and the method 2, and the remaining operands
  // are the inputs. With no debt recorded yet, a false call proves the empty leaf at index 0 and
  // leaves the debt tree as it was.
  const auto& none = witness<vyn_data::zvk::ZVKInvokeDeferredMethodCallWitness>(r);
  EXPECT_EQ(none.insertion_proof.index, 0u);
  EXPECT_EQ(none.insertion_proof.old_root, none.insertion_proof.new_root);
  EXPECT_EQ(none.insertion_proof.new_root, get_zero_hash(16));
  EXPECT_TRUE(s_.debt_tree.items.empty());
  // Copied, because `none` points into `r`, which the next command overwrites.
  const VHashOut hash = none.call_data.vfhash();
  EXPECT_EQ(r.result, std::vector<F>(hash.elements().begin(), hash.elements().end()));
  EXPECT_EQ(none.call_data.inputs, felts({10, 11}));

  r = resolve(cmd(K::InvokeExternalContractFunctionDeferred, {1, 4, 2, 10, 11}));
  const auto& added = witness<vyn_data::zvk::ZVKInvokeDeferredMethodCallWitness>(r);
  // The condition is not part of the hashed call data, so the true call inserts the same hash that
  // the false call answered.
  EXPECT_EQ(added.insertion_proof.new_value, hash);
  EXPECT_TRUE(verify_delta_merkle_proof_core(added.insertion_proof));
  ASSERT_EQ(s_.debt_tree.items.size(), 1u);
  ASSERT_EQ(s_.current_transaction.added_deferred_tx_items.size(), 1u);
  EXPECT_EQ(s_.current_transaction.added_deferred_tx_items[0], s_.debt_tree.items[0]);
  // The next false call reads the newest debt's leaf.
  r = resolve(cmd(K::InvokeExternalContractFunctionDeferred, {0, 4, 2}));
  // This call has no inputs of its own, so the value can only come from the recorded debt, not
  // from the call being resolved.
  EXPECT_EQ(witness<vyn_data::zvk::ZVKInvokeDeferredMethodCallWitness>(r).insertion_proof.new_value, hash);
}

TEST_P(ResolverTest, SelfExternalAndOtherUserReads) {
  resolve(cmd(K::SetContractStateSlotHash, {1, 1, 5, 5, 5, 5}));
  // The session user's own state, as the session holds it.
  auto r = resolve(cmd(K::GetSelfUserExternalContractStateSlotHash, {3, 1}, 0, 99));
  EXPECT_EQ(r.result, felts({5, 5, 5, 5}));
  const auto& proofs = witness<std::vector<MP>>(r);
  // The first proof covers contract 3's leaf in the user's contract tree, the second the slot
  // within that contract's state tree. The height of 99 in the command has no effect on this read.
  ASSERT_EQ(proofs.size(), 2u);
  EXPECT_EQ(proofs[0].index, 3u);
  EXPECT_EQ(proofs[1].root, s_.get_contract_state_slot(3, 0)->root);
  // Sub-slot 6 is slot 1, offset 2, so the range takes two written fives and then 20 from slot 2.
  // Two slot proofs plus the contract leaf's proof make three.
  r = resolve(cmd(K::GetSelfUserExternalContractStateSlotRange, {3, 6}, 3, 0));
  EXPECT_EQ(r.result, felts({5, 5, 20}));
  EXPECT_EQ(witness<std::vector<MP>>(r).size(), 3u);
  EXPECT_EQ(resolve(cmd(K::GetSelfUserExternalContractStateSlotSingle, {3, 13})).result, felts({31}));
  EXPECT_EQ(resolve(cmd(K::GetSelfUserCurrentContractStateSlotSingle, {13})).result, felts({31}));
  auto own = resolve(cmd(K::GetSelfUserCurrentContractStateSlotHash, {1}));
  EXPECT_TRUE(verify_merkle_proof_core(witness<MP>(own)));

  // Another user's reads, and the session user's read the same way, come from checkpoint C.
  r = resolve(cmd(K::GetOtherUserContractStateSlotHash, {World::OTHER, 3, 1}, 0, 8));
  EXPECT_EQ(r.result, felts({91, 92, 93, 94}));
  const auto& w = witness<vyn_data::zvk::ZVKReadOtherUserContractStateLeafMerkleProof>(r);
  EXPECT_EQ(w.user_leaf_witness.user_leaf.user_id, World::OTHER);
  // The two proofs link up: the leaf value of the contract proof is the root of the slot proof.
  EXPECT_EQ(w.contract_state_proof.value, world_.other_state_root_3);
  EXPECT_EQ(w.state_slot_proofs.at(0).root, world_.other_state_root_3);
  // Slot 1 was set to fives in this session, but a read that names the user sees the checkpoint,
  // where the slot is still empty.
  EXPECT_EQ(resolve(cmd(K::GetOtherUserContractStateSlotHash, {World::USER, 3, 1}, 0, 8)).result, felts({0, 0, 0, 0}));
  EXPECT_EQ(resolve(cmd(K::GetOtherUserContractStateSlotSingle, {World::OTHER, 3, 6}, 0, 8)).result, felts({93}));
  // Calls resolve_vec directly, since resolve() would report the expected failure as a test
  // failure.
  auto unknown = s_.resolve_vec(cmd(K::GetOtherUserContractStateSlotHash, {99, 3, 1}, 0, 8));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "User not found");
}

TEST_P(ResolverTest, CheckpointLeafStats) {
  auto r = resolve(cmd(K::GetCheckpointLeafStats, {C}));
  EXPECT_EQ(r.result.size(), 38u);
  EXPECT_EQ(r.result[2], F{12});
  const auto& w = witness<vyn_data::zvk::ZVKCheckpointLeafStatsWitness>(r);
  EXPECT_EQ(w.checkpoint_leaf_stats, world_.checkpoint_leaf.stats);
  // The proof commits to the hash of the whole checkpoint leaf, so the stats count only as part of
  // that leaf.
  EXPECT_EQ(w.checkpoint_historical_proof.value, world_.checkpoint_leaf.vfhash());
  EXPECT_EQ(w.checkpoint_state_roots.user_tree_root, *KVVStoreStateReader(world_.store).get_user_tree_root(C));
}

TEST_P(ResolverTest, RefusalsWriteNothing) {
  ASSERT_TRUE(s_.get_contract_state_slot(3, 0));
  const size_t before = session_writes(s_.session_trees);
  // The slot read above brought checkpoint nodes into the session; they must not count as writes,
  // or the final check would prove nothing.
  ASSERT_EQ(before, 0u);
  struct Case {
    const char* name;
    ZVKStateCmdU64 c;
    SessionErrorKind kind;
    std::string message;
  } cases[] = {
      {"synchronous call", cmd(K::InvokeExternalContractFunctionSync, {1, 4, 2, 7}), SessionErrorKind::Unsupported,
       "InvokeExternalContractFunctionSync cannot be resolved in a local proving session"},
      {"slot past the tree", cmd(K::SetContractStateSlotHash, {1, 256, 1, 2, 3, 4}), SessionErrorKind::Invalid,
       "slot index 256 is outside the state tree of contract 3 (height 8)"},
      {"range running past the tree", cmd(K::SetContractStateSlotRange, {1, 1016, 1, 2, 3, 4, 5, 6, 7, 8, 9}),
       SessionErrorKind::Invalid, "slot index 256 is outside the state tree of contract 3 (height 8)"},
      {"single past the tree", cmd(K::SetContractStateSlotSingle, {1, 1024, 1}), SessionErrorKind::Invalid,
       "slot index 256 is outside the state tree of contract 3 (height 8)"},
      {"other user's slot past its tree", cmd(K::GetOtherUserContractStateSlotHash, {World::OTHER, 3, 16}, 0, 4),
       SessionErrorKind::Invalid, "slot index 16 is outside the state tree of contract 3 (height 4)"},
      {"short operands", cmd(K::SetContractStateSlotHash, {1, 2, 3}), SessionErrorKind::Invalid,
       "state command SetContractStateSlotHash needs 6 operands, got 3"},
      {"undeployed contract", cmd(K::GetSelfUserExternalContractStateSlotHash, {6, 0}), SessionErrorKind::Read,
       "Contract not found"},
  };
  // Height 8 allows slots 0 to 255. Sub-slot 1024 is slot 256, and nine elements from sub-slot
  // 1016 reach slots 254, 255 and 256, so both name slot 256 in the error. For the other user, the
  // height 4 given in the command sets the limit, and slot 16 is the first one outside.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = s_.resolve_vec(c.c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind);
    EXPECT_EQ(r.error().message, c.message);
  }
  EXPECT_EQ(session_writes(s_.session_trees), 0u);
  EXPECT_EQ(s_.state_tracker.slots_modified, 0u);
  EXPECT_TRUE(s_.debt_tree.items.empty());
  // Slot 254 is the first slot of the refused range and lies inside the tree. It must still be
  // empty: a range is refused as a whole, not after its valid part was written.
  EXPECT_EQ(slot(254), VHashOut{});
}

// Runs each test on both kinds of store, so expected values must not depend on the backend.
INSTANTIATE_TEST_SUITE_P(Stores, ResolverTest, ::testing::Values(StoreKind::Memory, StoreKind::Lmdb), store_kind_name);

}  // namespace
