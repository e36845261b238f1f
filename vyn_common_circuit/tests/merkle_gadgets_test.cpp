// Inclusion, delta, append-only and historical-root gadgets against the native records
// and trees.

#include <gtest/gtest.h>

#include <vector>

#include "circuit_testing.hpp"
#include "varnak2/gates/poseidon.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/historical_root_merkle_proof.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/merkle_proof.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"

namespace {

using namespace circuit_testing;
using namespace vyn_common_circuit::hash::merkle::gadgets;
using circuit_eval::CircuitEvaluator;
using Tree = vyn_crypto::hash::SimpleMerkleTree<>;
using vyn_crypto::hash::get_zero_hash;

size_t poseidon_rows(const CircuitBuilder& b) { return circuit_eval::rows_of(b, varnak2::PoseidonGate().id()); }

Tree random_tree(uint8_t height, size_t filled, Rng& rng) {
  Tree t(height);
  for (size_t i = 0; i < filled; ++i) t.set_leaf(i, rng.hash());
  return t;
}

TEST(BuilderSelect, PicksByBit) {
  for (uint64_t bit : {0u, 1u}) {
    CircuitBuilder b{CircuitConfig{}};
    const Target s = b.new_virtual_target(), x = b.new_virtual_target(), y = b.new_virtual_target();
    const Target r = b.select(varnak2::BoolTarget::new_unsafe(s), x, y);
    PartialWitness pw;
    ASSERT_TRUE(pw.set_target(s, F{bit}) && pw.set_target(x, F{10}) && pw.set_target(y, F{20}));
    CircuitEvaluator ev(b, pw);
    ev.expect_rows_satisfied();
    EXPECT_EQ(ev.value(r), F{bit ? 10u : 20u});
  }
}

TEST(MerkleProofGadget, RandomTreesAgreeWithNative) {
  Rng rng(11);
  for (uint8_t height : {1, 4, 7}) {
    Tree tree = random_tree(height, size_t{1} << (height - 1), rng);
    CircuitBuilder b{CircuitConfig{}};
    std::vector<MerkleProofGadget> gadgets;
    std::vector<vyn_core::MerkleProofCore<VHashOut>> proofs;
    for (size_t k = 0; k < 3; ++k) {
      gadgets.push_back(MerkleProofGadget::add_virtual_to(b, height));
      proofs.push_back(tree.get_leaf(rng.below(uint64_t{1} << height)));
    }
    PartialWitness pw;
    for (size_t k = 0; k < 3; ++k) ASSERT_TRUE(gadgets[k].set_witness_proof(pw, proofs[k]));
    CircuitEvaluator ev(b, pw);
    ev.expect_rows_satisfied();
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(vhash_value(ev, gadgets[k].root), tree.root());
  }
}

TEST(MerkleProofGadget, FlippedIndexBitChangesTheRoot) {
  Rng rng(3);
  Tree tree = random_tree(4, 16, rng);
  const auto proof = tree.get_leaf(0b0110);
  for (size_t bit = 0; bit < 4; ++bit) {
    CircuitBuilder b{CircuitConfig{}};
    const MerkleProofGadget g = MerkleProofGadget::add_virtual_to(b, 4);
    PartialWitness pw;
    ASSERT_TRUE(g.set_witness_generic(pw, F{proof.index ^ (uint64_t{1} << bit)}, proof.value, proof.siblings));
    CircuitEvaluator ev(b, pw);
    ev.expect_rows_satisfied();
    EXPECT_NE(vhash_value(ev, g.root), tree.root()) << bit;
  }
}

TEST(MerkleProofGadget, HeightZeroIsTheLeaf) {
  CircuitBuilder b{CircuitConfig{}};
  const MerkleProofGadget g = MerkleProofGadget::add_virtual_to(b, 0);
  EXPECT_EQ(g.root, g.value);
  EXPECT_EQ(b.row_count(), 0u);
  PartialWitness pw;
  ASSERT_TRUE(g.set_witness_generic(pw, F{12345}, VHashOut::from_elements(1, 2, 3, 4), {}));
}

TEST(DeltaMerkleProofGadget, RandomUpdatesAgreeWithNativeInTwoRowsPerLevel) {
  Rng rng(5);
  for (uint8_t height : {0, 3, 8}) {
    Tree tree = random_tree(height, height ? 5 : 0, rng);
    CircuitBuilder b{CircuitConfig{}};
    const DeltaMerkleProofGadget g = DeltaMerkleProofGadget::add_virtual_to(b, height);
    EXPECT_EQ(poseidon_rows(b), 2u * height);
    const auto proof = tree.set_leaf(height ? rng.below(uint64_t{1} << height) : 0, rng.hash());
    ASSERT_TRUE(vyn_crypto::hash::verify_delta_merkle_proof_core(proof));
    PartialWitness pw;
    ASSERT_TRUE(g.set_witness_proof(pw, proof));
    CircuitEvaluator ev(b, pw);
    ev.expect_rows_satisfied();
    EXPECT_EQ(vhash_value(ev, g.old_root), proof.old_root);
    EXPECT_EQ(vhash_value(ev, g.new_root), proof.new_root);
    EXPECT_EQ(vhash_value(ev, g.new_root), tree.root());
  }
}

TEST(MerkleGadgetSetters, ShortSiblingListsAndFlags) {
  CircuitBuilder b{CircuitConfig{}};
  MerkleProofGadget m = MerkleProofGadget::add_virtual_to(b, 3);
  DeltaMerkleProofGadget d = DeltaMerkleProofGadget::add_virtual_to(b, 3);
  const std::vector<VHashOut> two{VHashOut::from_elements(1, 0, 0, 0), VHashOut::from_elements(2, 0, 0, 0)};
  {
    PartialWitness pw;
    const auto r = m.set_witness_generic(pw, F{1}, VHashOut{}, two);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, GadgetWitnessErrorKind::SiblingsLength);
    EXPECT_EQ(r.error().what(), "siblings len is not equal to height");
    EXPECT_TRUE(pw.find_target_value(m.siblings[1].elements[0]).has_value());
    EXPECT_FALSE(pw.find_target_value(m.siblings[2].elements[0]).has_value());
  }
  {
    PartialWitness pw;
    const auto r = d.set_witness(pw, F{1}, VHashOut{}, VHashOut{}, two);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().what(), "siblings len is not equal to height");
    EXPECT_FALSE(pw.find_target_value(d.new_value.elements[0]).has_value());
  }
  {
    m.option_flags.bits = MerkleProofGadgetOptionFlags::siblings | MerkleProofGadgetOptionFlags::value;
    PartialWitness pw;
    ASSERT_TRUE(m.set_witness_generic(pw, F{1}, VHashOut{}, {}));
    EXPECT_EQ(pw.values_by_target.size(), 1u);
    d.option_flags.bits = DeltaMerkleProofGadgetOptionFlags::new_value | DeltaMerkleProofGadgetOptionFlags::index;
    ASSERT_TRUE(d.set_witness(pw, F{1}, VHashOut{}, VHashOut{}, std::vector<VHashOut>(4)));
    EXPECT_EQ(pw.values_by_target.size(), 1u + 4 + 12);
  }
  {
    // A conflicting value is the witness's error.
    PartialWitness pw;
    m.option_flags = {};
    ASSERT_TRUE(pw.set_target(m.index, F{9}));
    const auto r = m.set_witness_generic(pw, F{1}, VHashOut{}, two);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, GadgetWitnessErrorKind::Witness);
    EXPECT_NE(r.error().what().find("was set twice with different values: 9 != 1"), std::string::npos);
  }
}

TEST(MerkleGadgetFlags, DebugTexts) {
  EXPECT_EQ(MerkleProofGadgetOptionFlags{}.debug_string(), "MerkleProofGadgetOptionFlags(0x0)");
  EXPECT_EQ(DeltaMerkleProofGadgetOptionFlags{}.debug_string(), "DeltaMerkleProofGadgetOptionFlags(0x0)");
  const MerkleProofGadgetOptionFlags f{MerkleProofGadgetOptionFlags::root | MerkleProofGadgetOptionFlags::index | 0x40};
  EXPECT_EQ(f.debug_string(), "MerkleProofGadgetOptionFlags(root | index | 0x40)");
  const DeltaMerkleProofGadgetOptionFlags d{DeltaMerkleProofGadgetOptionFlags::new_value |
                                            DeltaMerkleProofGadgetOptionFlags::old_root};
  EXPECT_EQ(d.debug_string(), "DeltaMerkleProofGadgetOptionFlags(old_root | new_value)");
  EXPECT_EQ(DeltaMerkleProofGadgetOptionFlags{0x300}.to_string(), "0x300");

  CircuitBuilder b{CircuitConfig{}};
  const MerkleProofGadget m = MerkleProofGadget::add_virtual_to(b, 1);
  const std::string text = m.debug_string();
  EXPECT_EQ(text.rfind("MerkleProofGadget { root: HashOutTarget { elements: [", 0), 0u) << text;
  EXPECT_NE(text.find(", option_flags: MerkleProofGadgetOptionFlags(0x0) }"), std::string::npos) << text;
}

// ---- append-only ---------------------------------------------------------------------

bool prove_inclusion_append_only(uint8_t height, uint64_t index, const vyn_core::MerkleProofCore<VHashOut>& proof) {
  CircuitBuilder b{CircuitConfig{}};
  const MerkleProofGadget g = MerkleProofGadget::add_virtual_to_append_only(b, height);
  const HashOutTarget root = b.new_virtual_hash();
  b.connect_hashes(g.root, root);
  PartialWitness pw;
  EXPECT_TRUE(g.set_witness_generic(pw, F{index}, proof.value, proof.siblings));
  EXPECT_TRUE(pw.set_hash_target(root, proof.root.hash));
  return build_and_prove(std::move(b), pw).has_value();
}

TEST(AppendOnlyMerkleProof, RightSiblingsMustBeEmpty) {
  Rng rng(9);
  Tree tree = random_tree(3, 5, rng);
  EXPECT_TRUE(prove_inclusion_append_only(3, 4, tree.get_leaf(4)));
  EXPECT_FALSE(prove_inclusion_append_only(3, 2, tree.get_leaf(2)));  // leaf 3, to its right, is filled
  Tree full = random_tree(3, 8, rng);
  EXPECT_TRUE(prove_inclusion_append_only(3, 7, full.get_leaf(7)));  // all bits 1: nothing forced
}

bool prove_delta_append_only(uint8_t height, const vyn_core::DeltaMerkleProofCore<VHashOut>& proof) {
  CircuitBuilder b{CircuitConfig{}};
  const DeltaMerkleProofGadget g = DeltaMerkleProofGadget::add_virtual_to_append_only(b, height);
  PartialWitness pw;
  EXPECT_TRUE(g.set_witness_proof(pw, proof));
  return build_and_prove(std::move(b), pw).has_value();
}

TEST(AppendOnlyDeltaMerkleProof, AppendsAtTheEndOnly) {
  Rng rng(10);
  Tree tree(3);
  EXPECT_TRUE(prove_delta_append_only(3, tree.set_leaf(0, rng.hash())));  // every sibling a zero hash
  EXPECT_TRUE(prove_delta_append_only(3, tree.set_leaf(1, rng.hash())));
  EXPECT_TRUE(prove_delta_append_only(3, tree.set_leaf(2, rng.hash())));
  // A gap: index 5 while leaf 4 is still empty has Z(0) on its left.
  EXPECT_FALSE(prove_delta_append_only(3, tree.set_leaf(5, rng.hash())));
  // A filled leaf is not appended again.
  EXPECT_FALSE(prove_delta_append_only(3, tree.set_leaf(2, rng.hash())));
  // A filled leaf to the right of the new one.
  Tree t2(3);
  t2.set_leaf(1, rng.hash());
  EXPECT_FALSE(prove_delta_append_only(3, t2.set_leaf(0, rng.hash())));
}

// ---- historical roots ----------------------------------------------------------------

TEST(HistoricalRootMerkleProof, EveryLeafOfATreeFilledFromTheLeft) {
  Rng rng(12);
  constexpr uint8_t H = 3;
  std::vector<VHashOut> leaves;
  for (size_t i = 0; i < 8; ++i) leaves.push_back(rng.hash());
  for (size_t filled : {6u, 8u}) {
    Tree tree(H);
    for (size_t i = 0; i < filled; ++i) tree.set_leaf(i, leaves[i]);
    for (size_t i = 0; i < filled; ++i) {
      SCOPED_TRACE(std::to_string(filled) + " " + std::to_string(i));
      Tree cut(H), cut_before(H);
      for (size_t k = 0; k <= i; ++k) cut.set_leaf(k, leaves[k]);
      for (size_t k = 0; k < i; ++k) cut_before.set_leaf(k, leaves[k]);
      CircuitBuilder b{CircuitConfig{}};
      const auto gt = HistoricalRootMerkleProofGadget::add_virtual_to_zero_gt(b, H);
      const auto gte = HistoricalRootMerkleProofGadget::add_virtual_to_zero_gte(b, H);
      const auto proof = tree.get_leaf(i);
      PartialWitness pw;
      ASSERT_TRUE(gt.set_witness_proof_core(pw, proof));
      ASSERT_TRUE(gte.set_witness_proof_core(pw, proof));
      CircuitEvaluator ev(b, pw);
      ev.expect_rows_satisfied();
      EXPECT_EQ(vhash_value(ev, gt.root), tree.root());
      EXPECT_EQ(vhash_value(ev, gt.historical_root), cut.root());
      EXPECT_EQ(vhash_value(ev, gt.historical_root),
                vyn_crypto::hash::compute_historical_and_current_merkle_roots_core_gt(proof).first);
      EXPECT_EQ(vhash_value(ev, gte.historical_root), cut_before.root());
      if (i == 7) {
        EXPECT_EQ(vhash_value(ev, gt.historical_root), tree.root());
      }
    }
  }
}

TEST(HistoricalRootMerkleProof, IndexZeroAndHeightZero) {
  Rng rng(13);
  const VHashOut v = rng.hash();
  std::vector<VHashOut> sibs{rng.hash(), rng.hash(), rng.hash(), rng.hash()};
  CircuitBuilder b{CircuitConfig{}};
  const auto gt = HistoricalRootMerkleProofGadget::add_virtual_to_zero_gt(b, 4);
  const auto gte = HistoricalRootMerkleProofGadget::add_virtual_to_zero_gte(b, 4);
  const auto gt0 = HistoricalRootMerkleProofGadget::add_virtual_to_zero_gt(b, 0);
  const auto gte0 = HistoricalRootMerkleProofGadget::add_virtual_to_zero_gte(b, 0);
  PartialWitness pw;
  ASSERT_TRUE(gt.set_witness_generic(pw, F{0}, v, sibs));
  ASSERT_TRUE(gte.set_witness_generic(pw, F{0}, v, sibs));
  ASSERT_TRUE(gt0.set_witness_generic(pw, F{0}, v, {}));
  ASSERT_TRUE(gte0.set_witness_generic(pw, F{0}, v, {}));
  CircuitEvaluator ev(b, pw);
  ev.expect_rows_satisfied();
  VHashOut folded = v;
  for (size_t i = 0; i < 4; ++i) folded = vyn_crypto::hash::two_to_one(folded, get_zero_hash(i));
  EXPECT_EQ(vhash_value(ev, gt.historical_root), folded);
  EXPECT_EQ(vhash_value(ev, gte.historical_root), get_zero_hash(4));
  EXPECT_EQ(vhash_value(ev, gt0.historical_root), v);
  EXPECT_EQ(vhash_value(ev, gt0.root), v);
  EXPECT_EQ(vhash_value(ev, gte0.historical_root), VHashOut{});
  EXPECT_EQ(vhash_value(ev, gte0.root), v);

  PartialWitness short_pw;
  const auto r = gt.set_witness_generic(short_pw, F{0}, v, std::vector<VHashOut>(2));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "siblings len is not equal to height");
}

}  // namespace
