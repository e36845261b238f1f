/*
 * Checks how changes to many leaves are merged pairwise at their nearest common ancestors, from
 * planning the merge order to the proofs and stored nodes that result. The planning tests need no
 * store and look at keys and dependencies alone. The rest run on both backends, first on a single
 * merge, then on whole batches compared with a reference tree. The last test takes a proof from
 * elsewhere and updates a leaf on top of it.
 */
#include <gtest/gtest.h>

#include "merkle_model_testing.hpp"

namespace vyn_data::kvv_merkle {
namespace {

using namespace testing;
using Reader = KVVMerkleTreeModelReaderCore;
using Core = KVVMerkleTreeModelCore;
using Fixed = KVVFixedConfigMerkleTreeModelCore;
using FixedReader = KVVFixedConfigMerkleTreeModelReaderCore;
inline VHashOut get_zero_hash(size_t h) { return vyn_crypto::hash::get_zero_hash<VHashOut>(h); }

KVVMerkleNodeKey node(uint8_t level, uint64_t index, uint64_t cp = 1) { return USER_TREE_CONFIG.key(level, index, cp); }

// Result of one planning run. The top is empty for no leaves and otherwise names the node where
// all the merges end.
struct Plan {
  std::vector<NCAMergeStep> steps;
  KVVResult<std::optional<KVVMerkleNodeKey>> top;
};

Plan plan(uint8_t height, std::vector<uint64_t> leaves) {
  std::vector<NodeUpdate> nodes;
  NodePosMap<uint64_t> deps;
  for (size_t p = 0; p < leaves.size(); ++p) {
    nodes.emplace_back(node(height, leaves[p]), VHashOut{});
    // Leaves count down from the largest value while merge steps count up from 0, so one number
    // tells which of the two a dependency refers to.
    deps[{height, leaves[p]}] = UINT64_MAX - p;
  }
  Plan out;
  NodePosMap<uint64_t> ncas;
  out.top = Core::build_recursive_helper(height, nodes, node(0, 0), out.steps, ncas, deps);
  return out;
}

TEST(NcaPlanning, StepsComeInPostOrder) {
  auto empty = plan(3, {});
  ASSERT_TRUE(empty.top);
  EXPECT_FALSE(*empty.top);
  auto one = plan(3, {4});
  // The first dereference opens the result, the second the optional inside it. A lone leaf is its
  // own top and needs no merge.
  EXPECT_EQ(**one.top, node(3, 4));
  EXPECT_TRUE(one.steps.empty());

  auto pair = plan(3, {5, 6});
  ASSERT_EQ(pair.steps.size(), 1u);
  // 5 is 101 and 6 is 110 in binary: they share just the first bit, so they meet at level 1, index
  // 1.
  EXPECT_EQ(pair.steps[0].nca, node(1, 1));
  EXPECT_EQ(pair.steps[0].left, node(3, 5));
  EXPECT_EQ(pair.steps[0].right, node(3, 6));

  auto three = plan(3, {0, 1, 7});
  ASSERT_EQ(three.steps.size(), 2u);
  EXPECT_EQ(three.steps[0].nca, node(2, 0));
  EXPECT_EQ(three.steps[1].nca, node(0, 0));
  // The left side is the output of step 0, which merged leaves 0 and 1, and the right side is the
  // third leaf, at position 2. A step can rely on its inputs because they come earlier in the
  // list.
  EXPECT_EQ(three.steps[1].left_dependency, 0u);
  EXPECT_EQ(three.steps[1].right_dependency, UINT64_MAX - 2);

  // Equal positions never part into a left and a right side, so the descent runs past the tree
  // height and ends in an error.
  auto twice = plan(3, {2, 2});
  ASSERT_FALSE(twice.top);
  EXPECT_EQ(twice.top.error().message, "Recursive depth exceeded tree height - possible ancestor relationship");
}

class NcaMerge : public ::testing::TestWithParam<StoreKind> {
 protected:
  StoreHolder holder{GetParam()};
  kvv::KVVBinaryStore& store = holder.store();
  std::mt19937_64 rng{9};
};

TEST_P(NcaMerge, SiblingsAndCousins) {
  auto a = rand_hash(rng), b = rand_hash(rng);
  UpdateList updates;
  auto sib = Core::smart_injest_nca_split_kv(store, 24, {node(24, 6), a}, {node(24, 7), b}, updates);
  ASSERT_TRUE(sib) << sib.error().message;
  EXPECT_EQ(updates.size(), 2u);
  EXPECT_EQ(sib->nca_key, node(23, 3));
  EXPECT_EQ(sib->new_nca_value, vyn_crypto::hash::two_to_one(a, b));
  EXPECT_TRUE(sib->proof.child_a.siblings.empty());

  UpdateList cousins;
  // The right-hand leaf is passed first, yet the updates list the left path first. Each path stops
  // one level below the common ancestor (22, 0), whose own value is returned in the result and is
  // not among the updates.
  auto c = Core::smart_injest_nca_split_kv(store, 24, {node(24, 2), b}, {node(24, 0), a}, cousins);
  ASSERT_TRUE(c);
  ASSERT_EQ(cousins.size(), 4u);  // each leaf, then its parent
  EXPECT_EQ(cousins[0].first, node(24, 0));
  EXPECT_EQ(cousins[1].first, node(23, 0));
  EXPECT_EQ(cousins[2].first, node(24, 2));
  EXPECT_EQ(cousins[3].first, node(23, 1));
  EXPECT_EQ(c->proof.child_a.siblings.size(), 1u);
  EXPECT_EQ(c->proof.child_a.new_root, cousins[1].second);
  EXPECT_EQ(c->nca_key, node(22, 0));
  UpdateList swapped;
  auto c2 = Core::smart_injest_nca_split_kv(store, 24, {node(24, 0), a}, {node(24, 2), b}, swapped);
  EXPECT_EQ(c2->new_nca_value, c->new_nca_value);

  UpdateList unused;
  auto same = Core::smart_injest_nca_split_kv(store, 24, {node(24, 5), a}, {node(24, 5), b}, unused);
  EXPECT_EQ(same.error().message, "cannot process identical left and right nodes: " + node(24, 5).debug_string());
  // Node 5 at level 24 lies below node 1 at level 22, since 5 >> 2 is 1, so one update would
  // overwrite the effect of the other.
  auto path = Core::smart_injest_nca_split_kv(store, 24, {node(24, 5), a}, {node(22, 1), b}, unused);
  EXPECT_EQ(path.error().message, "cannot update two keys on the same path");
  auto versions = Core::smart_injest_nca_split_kv(store, 24, {node(24, 5, 1), a}, {node(24, 9, 2), b}, unused);
  EXPECT_FALSE(versions);
  EXPECT_TRUE(unused.empty());
}

TEST_P(NcaMerge, BatchedIngestEqualsLeafByLeafAndEveryProofRecomputes) {
  ReferenceTree ref(24);
  for (int i = 0; i < 50; ++i) {
    const uint64_t idx = rng() % (1 << 24);
    ref.set(idx, rand_hash(rng));
    ASSERT_TRUE(KVVMerkleTreeModelCore::set_leaf(store, node(24, idx, 1), ref.leaves[idx]));
  }
  std::vector<NodeChange> changes;
  for (int i = 0; i < 40; ++i) {
    // The first ten changes overwrite leaves that already exist; the others land on random
    // positions, so both old and empty leaves are covered.
    const uint64_t idx = i < 10 ? std::next(ref.leaves.begin(), i)->first : rng() % (1 << 24);
    changes.push_back({rand_hash(rng), idx, 24});
  }
  changes.push_back({rand_hash(rng), changes[3].index, 24});  // a repeat: the first one stays
  auto result = Fixed::smart_injest_nca_fc(store, 0, 2, changes);
  ASSERT_TRUE(result) << result.error().message;
  // Stops before the last change, the repeat, because the batch keeps the first value given for an
  // index.
  for (size_t i = 0; i + 1 < changes.size(); ++i) ref.set(changes[i].index, changes[i].value);
  EXPECT_EQ(result->nca_proofs.size(), result->dependencies.size());
  EXPECT_EQ(result->root_proof_index, result->nca_proofs.size() - 1);
  EXPECT_EQ(result->link_level, 0);
  EXPECT_EQ(result->link_proof.new_root, ref.root());
  EXPECT_EQ(Reader::get_node(store, 24, node(0, 0, 2))->hash.elements, ref.root().hash.elements);
  // The batch was written at checkpoint 2, so checkpoint 1 must still show the root from before
  // it.
  EXPECT_EQ(*Reader::get_node(store, 24, node(0, 0, 1)), result->link_proof.old_root);
  for (const auto& p : result->nca_proofs) {
    for (const auto* child : {&p.child_a, &p.child_b}) {
      EXPECT_EQ(root_from(child->old_value, child->index, child->siblings), child->old_root);
      EXPECT_EQ(root_from(child->new_value, child->index, child->siblings), child->new_root);
    }
    // The child proofs end at the two nodes right below the ancestor, so hashing their roots, left
    // then right, must give its new value.
    EXPECT_EQ(vyn_crypto::hash::two_to_one(p.child_a.new_root, p.child_b.new_root), p.new_nearest_common_ancestor_value);
  }
  // Goes over untouched leaves as well: their last version is from checkpoint 1, but their proofs
  // at checkpoint 2 must lead to the new root.
  for (auto [idx, value] : ref.leaves) {
    auto proof = Reader::get_leaf(store, node(24, idx, 2));
    ASSERT_TRUE(proof);
    EXPECT_EQ(proof->value, value);
    EXPECT_EQ(proof->root, ref.root());
  }
}

TEST_P(NcaMerge, FixedModelEdgeCases) {
  auto v = rand_hash(rng);
  EXPECT_EQ(Fixed::smart_injest_nca_fc(store, 0, 1, {}).error().message,
            "can only call smart injest nca with multiple nodes");
  std::vector<NodeChange> one{{v, 1000, 24}};
  auto single = Fixed::smart_injest_nca_fc(store, 4, 1, one);
  ASSERT_TRUE(single);
  ASSERT_EQ(single->nca_proofs.size(), 1u);
  // With a single change there is no earlier proof to build on, which is marked by -1 on both
  // sides.
  EXPECT_EQ(single->dependencies[0], (std::pair<int64_t, int64_t>{-1, -1}));
  EXPECT_EQ(single->root_proof_index, 0u);
  EXPECT_EQ(single->link_level, 4);
  EXPECT_EQ(single->link_index, 1000u >> 20);
  // The link runs from the leaf at level 24 up to level 4, hence 20 siblings, and the index at
  // level 4 is the leaf index shifted right by 20.
  EXPECT_EQ(single->link_proof.siblings.size(), 20u);
  EXPECT_EQ(single->nca_proofs[0].child_a.new_value, v);

  auto w = rand_hash(rng);
  std::vector<NodeChange> twice{{v, 77, 24}, {w, 77, 24}};
  // Unlike the merged batch, this call applies the changes one after another, so a repeated index
  // is written twice and the second proof starts from the first one's value and root.
  auto each = Fixed::smart_injest_nca_at_height_dmp_fc(store, 0, 3, twice);
  ASSERT_TRUE(each);
  ASSERT_EQ(each->size(), 2u);
  EXPECT_EQ((*each)[1].old_value, v);
  EXPECT_EQ((*each)[0].new_root, (*each)[1].old_root);

  auto sub = FixedReader::get_sub_tree_proof_fc(store, 3, 4, 24, 77);
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->siblings.size(), 20u);
  EXPECT_EQ(sub->value, w);
  EXPECT_EQ(sub->root, *Reader::get_node(store, 24, node(4, 77 >> 20, 3)));
  // With the root level equal to the leaf level, the leaf is its own root and needs no siblings.
  auto flat = FixedReader::get_sub_tree_proof_fc(store, 3, 24, 24, 77);
  EXPECT_EQ(flat->root, flat->value);
  EXPECT_TRUE(flat->siblings.empty());
  EXPECT_EQ(FixedReader::get_sub_tree_proof_fc(store, 3, 5, 4, 1).error().message,
            "cannot get a subtree proof for a root below the leaf");
}

TEST_P(NcaMerge, CheckpointTreeFromAPeersProof) {
  ReferenceTree ref(32);
  for (int i = 0; i < 5; ++i) ref.set(rng() % (uint64_t{1} << 32), rand_hash(rng));
  const uint64_t idx = ref.leaves.begin()->first;
  MerkleProofCore proof{rand_hash(rng), ref.leaf(idx), idx, ref.siblings(idx)};  // its root field is wrong
  auto v = rand_hash(rng);
  // The store holds none of the reference leaves, so the new root can be right only if the
  // siblings ingested at checkpoint 4 are found when the leaf is set at checkpoint 5. The old root
  // is likewise recomputed, not taken from the proof.
  auto delta = Fixed::injest_merkle_proof_set_leaf_fc(store, 4, proof, 5, v);
  ASSERT_TRUE(delta) << delta.error().message;
  EXPECT_EQ(delta->old_root, ref.root());
  ref.set(idx, v);
  EXPECT_EQ(delta->new_root, ref.root());
  EXPECT_EQ(Reader::get_node(store, 32, CHECKPOINT_TREE_CONFIG.key(0, 0, 5))->hash.elements, ref.root().hash.elements);
  // With 31 siblings the proof no longer matches the tree's height of 32, and the call must fail.
  proof.siblings.pop_back();
  EXPECT_FALSE(Fixed::injest_merkle_proof_set_leaf_fc(store, 4, proof, 5, v));
}

INSTANTIATE_TEST_SUITE_P(Stores, NcaMerge, ::testing::Values(StoreKind::Memory, StoreKind::Lmdb), store_kind_name);

}  // namespace
}  // namespace vyn_data::kvv_merkle
