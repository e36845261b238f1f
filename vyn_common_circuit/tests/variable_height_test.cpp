// Variable-height delta proofs, their bit information, the NCA witness setter and the
// sub-tree top line, against native folds.

#include <gtest/gtest.h>

#include <vector>

#include "circuit_testing.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/sub_tree_top_line.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/sub_tree_update_proof_opt.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/variable_height_delta_merkle_proof_opt.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"

namespace {

using namespace circuit_testing;
using namespace vyn_common_circuit::hash::merkle::gadgets;
using circuit_eval::CircuitEvaluator;
using Delta = vyn_core::DeltaMerkleProofCore<VHashOut>;

// The siblings are drawn first, one per level, so a height of 0 gives an empty list. The core then
// folds the old and the new value over the same siblings into two roots.
Delta native_delta(Rng& rng, uint64_t index, size_t height) {
  std::vector<VHashOut> sibs;
  for (size_t i = 0; i < height; ++i) sibs.push_back(rng.hash());
  return vyn_crypto::hash::delta_merkle_proof_from_params(index, rng.hash(), rng.hash(), std::move(sibs));
}

// Reads each bit in canonical form, so a bit vector can be compared with plain 0 and 1 integers.
std::vector<uint64_t> values(const CircuitEvaluator& ev, const std::vector<varnak2::BoolTarget>& bs) {
  std::vector<uint64_t> v;
  for (const auto& b : bs) v.push_back(ev.value(b.target).to_canonical_u64());
  return v;
}

TEST(VariableHeightDeltaProof, EveryHeightFoldsOnlyItsLevels) {
  Rng rng(51);
  constexpr size_t M = 6;
  const uint64_t index = 0b101101;
  // Both ends matter: height 0 leaves the value as its own root, and height M leaves no index bit
  // outside the proof.
  for (size_t k = 0; k <= M; ++k) {
    SCOPED_TRACE(k);
    // The proof gets only the k low bits of the index. For k = 3 the mask is 0b111 and 0b101101
    // becomes 0b101; for k = 0 the mask is 0.
    const Delta proof = native_delta(rng, index & ((uint64_t{1} << k) - 1), k);
    CircuitBuilder b{CircuitConfig{}};
    const auto g = VariableHeightDeltaMerkleProofOptGadget::add_virtual_to_full_with_subtree_root_index(b, M);
    // These two calls take the builder, so they must come before the evaluator is made from it.
    const Target right = g.bit_info.is_right_child(b);
    const Target parent = g.bit_info.get_root_parent_index(b);
    PartialWitness pw;
    ASSERT_TRUE(g.set_witness(pw, proof));
    // Bits above the height take no part in the roots.
    pw.values_by_target[g.index] = F{index};
    CircuitEvaluator ev(b, pw);
    ev.expect_rows_satisfied();
    // The native fold runs on the full index with k siblings, so it consumes just the k low bits
    // and must reach the same roots as the circuit.
    const Delta want = vyn_crypto::hash::delta_merkle_proof_from_params(index, proof.old_value, proof.new_value, proof.siblings);
    EXPECT_EQ(vhash_value(ev, g.old_root), want.old_root);
    EXPECT_EQ(vhash_value(ev, g.new_root), want.new_root);
    // For k = 3 of 6 levels, not_within is 0,0,0,1,1,1 and first is 0,0,0,1,0,0. For k = 6 both
    // stay all zero.
    std::vector<uint64_t> not_within(M), first(M);
    for (size_t i = 0; i < M; ++i) {
      not_within[i] = i >= k;
      first[i] = i == k;
    }
    EXPECT_EQ(values(ev, g.bit_info.is_bit_not_within_height), not_within);
    EXPECT_EQ(values(ev, g.bit_info.is_first_bit_outside_height), first);
    // The bit just above the height tells on which side the sub-tree root hangs. For k = 3, index
    // 45 shifts to 5, so the root is a right child; for k = 1 it shifts to 22, so it is a left
    // one. At k = M no such bit is left and the gadget yields 0.
    EXPECT_EQ(ev.value(right), F{k < M ? (index >> k) & 1 : 0});
    EXPECT_EQ(ev.value(parent), F{k < M ? index >> k : 0});
  }
}

TEST(VariableHeightDeltaProof, HeightThreeOfTwentyFour) {
  Rng rng(52);
  CircuitBuilder b{CircuitConfig{}};
  const Target height = b.new_virtual_target();
  // Passing a height target leaves its witness to the caller: the gadget's flag is false and the
  // setter does not write it.
  const auto g = VariableHeightDeltaMerkleProofOptGadget::add_virtual_to_full_with_subtree_root_index(b, 24, height);
  EXPECT_FALSE(g.has_witness_height);
  const Target right = g.bit_info.is_right_child(b);
  const Target parent = g.bit_info.get_root_parent_index(b);
  // Bits 0 to 2 are the path inside the sub-tree. Above them stands 0b1101, the index of the
  // sub-tree root on its own level, whose low bit is 1.
  const Delta proof = native_delta(rng, 0b1101000, 3);
  PartialWitness pw;
  ASSERT_TRUE(g.set_witness(pw, proof));
  // Without this line the height would have no value, since the gadget does not own it here.
  ASSERT_TRUE(pw.set_target(height, F{3}));
  CircuitEvaluator ev(b, pw);
  ev.expect_rows_satisfied();
  EXPECT_EQ(ev.value(right), F{1});
  EXPECT_EQ(ev.value(parent), F{0b1101});
  EXPECT_EQ(vhash_value(ev, g.new_root), proof.new_root);
  const auto first = values(ev, g.bit_info.is_first_bit_outside_height);
  ASSERT_EQ(first.size(), 24u);
  for (size_t i = 0; i < 24; ++i) EXPECT_EQ(first[i], i == 3) << i;
}

TEST(VariableHeightDeltaProof, SetterPadsWithZeroHashesAndRefusesLongLists) {
  Rng rng(53);
  CircuitBuilder b{CircuitConfig{}};
  const auto g = VariableHeightDeltaMerkleProofOptGadget::add_virtual_to_full_with_subtree_root_index(b, 24);
  // No height target was passed, so the gadget made its own and the setter must fill it from the
  // sibling count, here 5.
  EXPECT_TRUE(g.has_witness_height);
  const Delta proof = native_delta(rng, 9, 5);
  PartialWitness pw;
  ASSERT_TRUE(g.set_witness(pw, proof));
  EXPECT_EQ(pw.find_target_value(g.height), F{5});
  // Levels 5 to 23 lie above the proof, yet their sibling targets still need values, so they are
  // filled with zeros.
  for (size_t i = 5; i < 24; ++i)
    for (const Target& t : g.siblings[i].elements) EXPECT_EQ(pw.find_target_value(t), F{0});
  // One index, two values of 4 elements, one height and 24 siblings of 4 elements make 106 writes.
  // The exact count shows that the roots are left to the circuit to compute.
  EXPECT_EQ(pw.values_by_target.size(), 1u + 8 + 1 + 24 * 4);

  PartialWitness pw2;
  // 25 siblings are one more than the 24 levels. The length is checked before the first write, so
  // the witness stays empty on refusal.
  const auto r = g.set_witness(pw2, native_delta(rng, 0, 25));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, GadgetWitnessErrorKind::SiblingsLength);
  EXPECT_TRUE(pw2.values_by_target.empty());
  // A result of 0 from rfind with position 0 means that the string starts with this text.
  EXPECT_EQ(g.debug_string().rfind("VariableHeightDeltaMerkleProofOptGadget { old_root: ", 0), 0u);
  EXPECT_NE(g.debug_string().find(", max_height: 24, has_witness_height: true }"), std::string::npos);
}

TEST(UpdateNearestCommonAncestor, SetterWritesWhatItOwns) {
  Rng rng(54);
  CircuitBuilder b{CircuitConfig{}};
  // The gadget is put together by hand from two children, with no constraint linking them or the
  // ancestor level. That lets the test use unrelated proofs and look at the setter alone.
  UpdateNearestCommonAncestorProofOptGadget g;
  g.height_b = b.new_virtual_target();
  g.child_a = VariableHeightDeltaMerkleProofOptGadget::add_virtual_to_full_with_subtree_root_index(b, 8);
  // The second child borrows height_b, so its own setter leaves that target alone and the outer
  // gadget has to write it.
  g.child_b = VariableHeightDeltaMerkleProofOptGadget::add_virtual_to_full_with_subtree_root_index(b, 8, g.height_b);
  g.nca_level = b.new_virtual_target();
  // This is the same target as the first child's height, which that child's setter fills.
  g.height_a = g.child_a.height;
  // The flags tell the outer setter which targets are its own to write.
  g.has_witness_nca_level = true;
  g.has_witness_height_b = true;
  // Different heights, 3 and 6, make a mix-up of the two children visible in the heights and in
  // the roots.
  const Delta a = native_delta(rng, 2, 3), c = native_delta(rng, 1, 6);
  PartialWitness pw;
  ASSERT_TRUE(g.set_witness_params(pw, a, c, 4));
  EXPECT_EQ(pw.find_target_value(g.nca_level), F{4});
  EXPECT_EQ(pw.find_target_value(g.height_a), F{3});
  EXPECT_EQ(pw.find_target_value(g.height_b), F{6});
  CircuitEvaluator ev(b, pw);
  EXPECT_EQ(vhash_value(ev, g.child_a.new_root), a.new_root);
  EXPECT_EQ(vhash_value(ev, g.child_b.old_root), c.old_root);

  PartialWitness conflict;
  // The level already holds 5 when the setter tries to write 4. A target keeps one value, so the
  // setter must pass the conflict on as an error.
  ASSERT_TRUE(conflict.set_target(g.nca_level, F{5}));
  const auto r = g.set_witness_params(conflict, a, c, 4);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, GadgetWitnessErrorKind::Witness);
}

// ---- top line ------------------------------------------------------------------------

struct TopLine {
  // The gadgets hold targets of this builder and the witness assigns them, so the four members
  // belong together and each case needs a fresh set.
  CircuitBuilder b{CircuitConfig{}};
  SubTreeNodeStateTransitionGadget node;
  SubTreeNodeTopLineGadget top;
  PartialWitness pw;
};

// Fills an out parameter because ASSERT macros need a function returning void. A failure in here
// ends only this helper, and the caller goes on.
void make_top_line(TopLine& t, const vyn_core::SubTreeNodeStateTransition& node, const std::vector<VHashOut>& sibs) {
  // The node comes first, as the top line is built on its targets.
  t.node = SubTreeNodeStateTransitionGadget::add_virtual_to(t.b);
  t.top = SubTreeNodeTopLineGadget::add_virtual_to_full(t.b, 24, 24, t.node);
  ASSERT_TRUE(t.node.set_witness(t.pw, node));
  // Only the siblings are given here; values, index and level reach the top line through the
  // node's targets.
  ASSERT_TRUE(t.top.set_witness_params(t.pw, sibs));
}

TEST(SubTreeTopLine, LiftsTheNodeUpItsSiblings) {
  Rng rng(55);
  const vyn_core::SubTreeNodeStateTransition node{rng.hash(), rng.hash(), F{45}, F{10}};
  // With no siblings the top line must hand the node through unchanged.
  for (size_t n : {0u, 3u}) {
    SCOPED_TRACE(n);
    std::vector<VHashOut> sibs;
    for (size_t i = 0; i < n; ++i) sibs.push_back(rng.hash());
    TopLine t;
    make_top_line(t, node, sibs);
    CircuitEvaluator ev(t.b, t.pw);
    ev.expect_rows_satisfied();
    const Delta want = vyn_crypto::hash::delta_merkle_proof_from_params(45, node.old_node_value, node.new_node_value, sibs);
    const auto& st = t.top.new_state_transition;
    EXPECT_EQ(vhash_value(ev, st.old_node_value), want.old_root);
    EXPECT_EQ(vhash_value(ev, st.new_node_value), want.new_root);
    // Each sibling lifts the node one level: with three, index 45 becomes 5 and level 10 becomes
    // 7.
    EXPECT_EQ(ev.value(st.node_index), F{uint64_t{45} >> n});
    EXPECT_EQ(ev.value(st.node_level), F{10 - n});
    for (size_t i = n; i < 24; ++i) EXPECT_EQ(ev.value(t.top.top_line_proof.siblings[i].elements[0]), F{0});
  }
  TopLine t;
  make_top_line(t, node, {});
  EXPECT_EQ(t.top.debug_string().rfind("SubTreeNodeTopLineGadget { top_line_height: ", 0), 0u);
  EXPECT_EQ(t.node.debug_string().rfind("SubTreeNodeStateTransitionGadget { old_node_value: ", 0), 0u);
}

TEST(SubTreeTopLine, LevelIsRangeChecked) {
  Rng rng(56);
  std::vector<VHashOut> three{rng.hash(), rng.hash(), rng.hash()};
  struct Case {
    uint64_t level;
    bool ok;
  };
  // Level minus 3 must lie in 0..31 (5 bits for a bound of 24).
  for (const Case& k : {Case{2, false}, Case{3, true}, Case{34, true}, Case{35, false}}) {
    SCOPED_TRACE(k.level);
    TopLine t;
    make_top_line(t, {rng.hash(), rng.hash(), F{6}, F{k.level}}, three);
    // Whether a proof comes out is the verdict, so the circuit is really built and proved here and
    // not just evaluated.
    EXPECT_EQ(build_and_prove(std::move(t.b), t.pw).has_value(), k.ok);
  }
}

}  // namespace
