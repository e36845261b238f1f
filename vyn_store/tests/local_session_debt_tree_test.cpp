/*
 * Exercises a height-16 Merkle tree in which a session records outstanding transaction debts.
 * Adding a debt writes the call's hash at next_index and returns a delta proof; repaying sets that
 * leaf back to the zero hash and may lower next_index. The state is split: the leaves live in the
 * store, while items and next_index live in the tree object. A test that starts afresh must
 * therefore replace both.
 */
#include <gtest/gtest.h>

#include "kvv/shared_store.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_store/controllers/local/session_store/tx_tree.hpp"

using namespace vyn_store::controllers::local;
using F = field::GoldilocksField;
using vyn_core::VHashOut;

namespace {

// The cast is unchecked and holds only while the inner store is a KVVMemoryStore.
size_t stored(const kvv::KVVSimpleMemoryBackingStore& s) { return static_cast<const kvv::KVVMemoryStore&>(*s.inner()).size(); }

ZVKProvingSessionSimpleMethodCall call(uint64_t contract, uint64_t method, std::vector<uint64_t> inputs = {}) {
  ZVKProvingSessionSimpleMethodCall c{F{contract}, F{method}, {}};
  for (auto v : inputs) c.inputs.push_back(F{v});
  return c;
}

class DebtTreeTest : public ::testing::Test {
 protected:
  kvv::KVVSimpleMemoryBackingStore store_;
  // 5 is the checkpoint under which the leaves are keyed.
  TransactionDebtTreeRef tree_{5};

  // Debts get methods 0 to n-1, so on a fresh tree each method equals its index. A failed ASSERT
  // leaves only this helper; the calling test carries on.
  void add(int n) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(tree_.add_tx_debt(store_, call(1, i, {uint64_t(i)})));
  }
};

TEST_F(DebtTreeTest, FirstDebtProofAndLeafKey) {
  auto d = tree_.add_tx_debt(store_, call(3, 4, {1, 2}));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->index, 0u);
  EXPECT_EQ(d->old_value, VHashOut{});
  EXPECT_EQ(d->new_value, call(3, 4, {1, 2}).vfhash());
  // The root before the first debt is that of an empty tree of height 16.
  EXPECT_EQ(d->old_root, vyn_crypto::hash::get_zero_hash<VHashOut>(16));
  EXPECT_TRUE(vyn_crypto::hash::verify_delta_merkle_proof_core(*d));
  ASSERT_EQ(tree_.items.size(), 1u);
  EXPECT_EQ(tree_.items[0].insertion_proof, *d);
  EXPECT_EQ(tree_.next_index, 1u);
  // The leaf is stored under the debt tree's key at the session checkpoint.
  const std::vector<uint8_t> key{0xFE, 0x01, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10,
                                 0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
  EXPECT_EQ(tree_.leaf_key(0).to_bytes(), key);
  EXPECT_TRUE(*store_.get_exact_if_exists(key));
}

// After a repayment next_index is one past the highest index still outstanding, or 0 when none is
// left. Starting from debts 0, 1 and 2, repaying 1 leaves it at 3 because 2 is still owed.
// Repaying 0, 2, 1 takes it from 3 to 2 and then to 0, as the gap at 0 no longer matters.
TEST_F(DebtTreeTest, RepaymentHandsIndicesOutAgain) {
  struct Case {
    const char* name;
    std::vector<uint64_t> repay;
    uint64_t next_index;
  } cases[] = {
      {"newest repaid: its index comes back", {2}, 2},
      {"middle repaid: gap stays", {1}, 3},
      {"newest then middle", {2, 1}, 1},
      {"all repaid: numbering restarts", {0, 2, 1}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Old leaves in the store would not match an empty items list, so the store is renewed along
    // with the tree.
    store_ = kvv::KVVSimpleMemoryBackingStore{};
    tree_ = TransactionDebtTreeRef{5};
    add(3);
    for (auto t : c.repay) {
      auto r = tree_.repay_tx_debt(store_, t);
      ASSERT_TRUE(r) << r.error().message;
      // The result pairs the removed debt with the proof of its leaf going from the debt's hash to
      // zero.
      EXPECT_EQ(r->first.tree_index, t);
      EXPECT_EQ(r->second.new_value, VHashOut{});
      EXPECT_EQ(r->second.old_value, r->first.hash);
    }
    EXPECT_EQ(tree_.next_index, c.next_index);
    EXPECT_EQ(tree_.items.size(), 3 - c.repay.size());
  }
  // After repaying the newest, the next debt reuses index 2.
  store_ = kvv::KVVSimpleMemoryBackingStore{};
  tree_ = TransactionDebtTreeRef{5};
  add(3);
  ASSERT_TRUE(tree_.repay_tx_debt(store_, 2));
  EXPECT_EQ(tree_.add_tx_debt(store_, call(9, 9))->index, 2u);
}

TEST_F(DebtTreeTest, RepayingTheOnlyDebtClearsItsLeaf) {
  add(1);
  ASSERT_TRUE(tree_.repay_tx_debt(store_, 0));
  EXPECT_EQ(tree_.next_index, 0u);
  auto leaf = tree_.get_latest_tx_debt_leaf(store_);
  ASSERT_TRUE(leaf);
  EXPECT_EQ(leaf->value, VHashOut{});
  // Clearing the leaf brings back the empty root, so a repaid debt leaves no trace in it.
  EXPECT_EQ(leaf->root, vyn_crypto::hash::get_zero_hash<VHashOut>(16));

  // A second repayment is an error, not a silent success.
  auto again = tree_.repay_tx_debt(store_, 0);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "transaction debt not found at tree index 0");
}

TEST_F(DebtTreeTest, LatestLeafFollowsNewestOutstandingDebt) {
  auto empty = tree_.get_latest_tx_debt_leaf(store_);
  ASSERT_TRUE(empty);
  // With no debt outstanding, the proof is for the empty leaf at index 0.
  EXPECT_EQ(empty->index, 0u);
  EXPECT_EQ(empty->siblings.size(), 16u);

  add(2);
  auto latest = tree_.get_latest_tx_debt_leaf(store_);
  EXPECT_EQ(latest->index, 1u);
  EXPECT_EQ(latest->value, tree_.items[1].hash);
  EXPECT_TRUE(vyn_crypto::hash::verify_merkle_proof_core(*latest));
}

TEST_F(DebtTreeTest, IdenticalCallsGetTheirOwnIndices) {
  auto a = tree_.add_tx_debt(store_, call(2, 3, {4}));
  auto b = tree_.add_tx_debt(store_, call(2, 3, {4}));
  EXPECT_EQ(a->index, 0u);
  EXPECT_EQ(b->index, 1u);
  EXPECT_EQ(a->new_value, b->new_value);
  // Equal calls hash alike, so only the index tells them apart; the second proof starts from the
  // root where the first ended.
  EXPECT_EQ(b->old_root, a->new_root);
}

TEST_F(DebtTreeTest, FullTreeRefusesBeforeTheCounterMoves) {
  // Moving the counter by hand reaches the last slot, 65536 - 1 = 65535, without filling the
  // others.
  tree_.next_index = TransactionDebtTreeRef::CAPACITY - 1;
  auto last = tree_.add_tx_debt(store_, call(1, 1));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->index, 65535u);
  const size_t entries = stored(store_);
  const auto root = last->new_root;

  auto full = tree_.add_tx_debt(store_, call(1, 2));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind, SessionErrorKind::Capacity);
  EXPECT_EQ(full.error().message, "transaction debt tree is full: index 65536 is outside a tree of height 16");
  // The counter already stood one past the last index after the successful add; the refusal must
  // not push it further.
  EXPECT_EQ(tree_.next_index, 65536u);
  EXPECT_EQ(tree_.items.size(), 1u);
  // An equal entry count shows the refusal added no nodes to the store.
  EXPECT_EQ(stored(store_), entries);
  EXPECT_EQ(tree_.get_latest_tx_debt_leaf(store_)->root, root);
}

}  // namespace
