// Sub-tree append gadgets, the Merkle array helper and the sub-slot read and write
// batches, with forged writes of neighbouring slots.

#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <vector>

#include "circuit_testing.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/full_merkle_tree_append.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/merkle_array_gen.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/sub_slot_delta_merkle_proof_batch.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/sub_slot_merkle_proof_batch.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/subtree_append_proof.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"

namespace {

using namespace circuit_testing;
using namespace vyn_common_circuit::hash::merkle::gadgets;
using circuit_eval::CircuitEvaluator;
using Tree = vyn_crypto::hash::SimpleMerkleTree<>;
using Delta = vyn_core::DeltaMerkleProofCore<VHashOut>;

VHashOut leaf(uint64_t a, uint64_t b, uint64_t c, uint64_t d) { return VHashOut::from_elements(a, b, c, d); }

// ---- full-tree and sub-tree append ---------------------------------------------------

struct AppendCase {
  // Height of the tree; olds and news each hold 2^height leaves, so four for height 2.
  size_t height;
  std::vector<VHashOut> olds, news;
};

// Evaluates the gadget's rows without proving and compares its flags and roots with two trees
// built natively. The cases include a single-leaf tree, a tree that stays empty, a full tree that
// stays unchanged and appends of one or more leaves.
TEST(FullMerkleTreeAppend, FlagsAndRootsOfValidAppends) {
  Rng rng(21);
  std::vector<VHashOut> filled;
  for (size_t i = 0; i < 4; ++i) filled.push_back(rng.hash());
  // The zero hash stands for an empty leaf throughout these append tests.
  const VHashOut z{};
  const AppendCase cases[] = {
      {0, {z}, {filled[0]}},
      {0, {filled[0]}, {filled[0]}},
      {2, {z, z, z, z}, {z, z, z, z}},
      {2, {z, z, z, z}, {filled[0], filled[1], z, z}},
      {2, {filled[0], z, z, z}, {filled[0], filled[1], filled[2], z}},
      {2, filled, filled},
  };
  for (const AppendCase& k : cases) {
    CircuitBuilder b{CircuitConfig{}};
    const auto g = FullMerkleTreeAppendGadget::add_virtual_to(b, k.height);
    PartialWitness pw;
    ASSERT_TRUE(g.set_witness(pw, k.olds, k.news));
    CircuitEvaluator ev(b, pw);
    ev.expect_rows_satisfied();
    Tree to(k.height), tn(k.height);
    for (size_t i = 0; i < k.olds.size(); ++i) {
      to.set_leaf(i, k.olds[i]);
      tn.set_leaf(i, k.news[i]);
      // Only a change from empty to filled counts as an append. Going from {a, 0, 0, 0} to {a, b,
      // c, 0} gives the flags 0, 1, 1, 0.
      const bool appended = k.olds[i] == z && !(k.news[i] == z);
      EXPECT_EQ(ev.value(g.append_flags[i]), F{appended}) << i;
    }
    EXPECT_EQ(vhash_value(ev, g.old_root), to.root());
    EXPECT_EQ(vhash_value(ev, g.new_root), tn.root());
  }
}

// Each case breaks one append rule. set_witness still accepts it, because the number of leaves is
// right, so the refusal has to come from the constraints when proving.
TEST(FullMerkleTreeAppend, GapsAndRewritesAreUnsatisfiable) {
  Rng rng(22);
  const VHashOut a = rng.hash(), c = rng.hash(), z{};
  const AppendCase cases[] = {
      {2, {z, z, z, z}, {a, z, c, z}},  // an empty leaf before a filled one
      {2, {a, z, z, z}, {c, z, z, z}},  // a filled leaf changed
      {1, {z, a}, {z, a}},              // filled after empty before
  };
  for (const AppendCase& k : cases) {
    CircuitBuilder b{CircuitConfig{}};
    const auto g = FullMerkleTreeAppendGadget::add_virtual_to(b, k.height);
    PartialWitness pw;
    ASSERT_TRUE(g.set_witness(pw, k.olds, k.news));
    EXPECT_FALSE(build_and_prove(std::move(b), pw).has_value());
  }
  // The honest append proves.
  CircuitBuilder b{CircuitConfig{}};
  // A control for the cases above: the same steps with a permitted append must prove, so the
  // refusals are not caused by the setup.
  const auto g = FullMerkleTreeAppendGadget::add_virtual_to(b, 2);
  PartialWitness pw;
  ASSERT_TRUE(g.set_witness(pw, std::vector<VHashOut>{a, z, z, z}, std::vector<VHashOut>{a, c, z, z}));
  EXPECT_TRUE(build_and_prove(std::move(b), pw).has_value());
}

// Gives one wrong count at a time, first for the old leaves and then for the new, so that each
// check and its message is seen alone.
TEST(FullMerkleTreeAppend, LeafCountsCheckedBeforeWriting) {
  CircuitBuilder b{CircuitConfig{}};
  const auto g = FullMerkleTreeAppendGadget::add_virtual_to(b, 2);
  PartialWitness pw;
  auto r = g.set_witness(pw, std::vector<VHashOut>(3), std::vector<VHashOut>(4));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "invalid number of old leaves provided to set_witness: expected 4, got 3");
  r = g.set_witness(pw, std::vector<VHashOut>(4), std::vector<VHashOut>(5));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, GadgetWitnessErrorKind::LeafCount);
  EXPECT_EQ(r.error().what(), "invalid number of new leaves provided to set_witness: expected 4, got 5");
  // Neither failed call may leave part of a witness behind.
  EXPECT_TRUE(pw.values_by_target.empty());
}

// Appends to one sub-tree of height 2 inside a tree of height 5. The sub-tree gadget shows the
// change of the sub-tree root, and the top-line delta proof carries that root up the remaining
// three levels.
TEST(SubtreeAppendProof, CarriesTheSubTreeRootToTheTreeRoot) {
  Rng rng(23);
  constexpr size_t T = 3, S = 2;
  Tree big(T + S), top(T);
  std::vector<VHashOut> leaves;
  for (size_t i = 0; i < 8; ++i) leaves.push_back(rng.hash());
  for (size_t i = 0; i < 5; ++i) big.set_leaf(i, leaves[i]);
  // Captures `big` by reference and reads its present leaves, so the same call gives the old
  // sub-root before the append and the new one after it.
  const auto sub_root = [&](size_t k) {
    Tree s(S);
    for (size_t i = 0; i < 4; ++i) s.set_leaf(i, big.get_leaf(4 * k + i).value);
    return s.root();
  };
  // A tree over the eight sub-roots has the same root as the full tree, which the next assertion
  // confirms before anything relies on it.
  for (size_t k = 0; k < 8; ++k) top.set_leaf(k, sub_root(k));
  ASSERT_EQ(top.root(), big.root());
  std::vector<VHashOut> olds, news;
  // Sub-tree 1 covers leaves 4 to 7. Leaf 4 is already filled, and 5 to 7 are added between taking
  // the old and the new leaves.
  for (size_t i = 4; i < 8; ++i) olds.push_back(big.get_leaf(i).value);
  for (size_t i = 5; i < 8; ++i) big.set_leaf(i, leaves[i]);
  for (size_t i = 4; i < 8; ++i) news.push_back(big.get_leaf(i).value);
  // Must follow the update of `big`, as sub_root(1) now has to return the new sub-root. The delta
  // returned holds the old and new roots of the whole tree.
  const Delta top_line = top.set_leaf(1, sub_root(1));

  CircuitBuilder b{CircuitConfig{}};
  const auto g = SubtreeAppendProofGadget::add_virtual_to(b, T, S);
  PartialWitness pw;
  ASSERT_TRUE(g.top_line_proof.set_witness_proof(pw, top_line));
  ASSERT_TRUE(g.sub_tree_append.set_witness(pw, olds, news));
  CircuitEvaluator ev(b, pw);
  ev.expect_rows_satisfied();
  EXPECT_EQ(vhash_value(ev, g.old_root), top_line.old_root);
  // The expected root comes from the full tree, not from the top-line proof the gadget was given.
  EXPECT_EQ(vhash_value(ev, g.new_root), big.root());
}

// ---- the array helper ----------------------------------------------------------------

struct ArrayCircuit {
  CircuitBuilder b{CircuitConfig{}};
  std::vector<MerkleProofGadget> proofs;
  Target offset;
  std::vector<Target> out;
};

// Returns the positions that the helper picked out. Element j of proof i holds 100 + 4i + j, so
// subtracting 100 from an output gives its index in the flattened array.
std::vector<uint64_t> read_array(size_t n_proofs, size_t count, uint64_t offset) {
  ArrayCircuit c;
  // Height 0 leaves a proof with no siblings, which is enough here because only the leaf values
  // are read.
  for (size_t i = 0; i < n_proofs; ++i) c.proofs.push_back(MerkleProofGadget::add_virtual_to(c.b, 0));
  c.offset = c.b.new_virtual_target();
  c.out = enforce_merkle_array_helper_new_values_2_bit(c.b, c.offset, count, c.proofs);
  PartialWitness pw;
  for (size_t i = 0; i < n_proofs; ++i)
    EXPECT_TRUE(pw.set_hash_target(c.proofs[i].value, leaf(100 + 4 * i, 101 + 4 * i, 102 + 4 * i, 103 + 4 * i).hash));
  EXPECT_TRUE(pw.set_target(c.offset, F{offset}));
  CircuitEvaluator ev(c.b, pw);
  ev.expect_rows_satisfied();
  std::vector<uint64_t> v;
  for (const Target& t : c.out) v.push_back(ev.value(t).to_canonical_u64() - 100);
  return v;
}

// Runs one element through all four offsets, then runs that cross from one leaf to the next.
// Offset 3 with five elements ends exactly at index 7, the last one two proofs hold.
TEST(MerkleArrayHelper, ElementsFromTheOffset) {
  for (uint64_t off = 0; off < 4; ++off) EXPECT_EQ(read_array(1, 1, off), std::vector<uint64_t>{off});
  EXPECT_EQ(read_array(2, 2, 3), (std::vector<uint64_t>{3, 4}));
  EXPECT_EQ(read_array(2, 3, 2), (std::vector<uint64_t>{2, 3, 4}));
  EXPECT_EQ(read_array(2, 5, 3), (std::vector<uint64_t>{3, 4, 5, 6, 7}));
  EXPECT_EQ(read_array(3, 6, 1), (std::vector<uint64_t>{1, 2, 3, 4, 5, 6}));
}

// Two proofs hold eight elements. Nine can never fit, and six would fit at offset 2 but not at
// offset 3; the offset is a wire with no value at build time, so the worst case decides.
TEST(MerkleArrayHelper, RefusesTooFewProofs) {
  ArrayCircuit c;
  for (size_t i = 0; i < 2; ++i) c.proofs.push_back(MerkleProofGadget::add_virtual_to(c.b, 0));
  const Target off = c.b.new_virtual_target();
  EXPECT_DEATH(enforce_merkle_array_helper_new_values_2_bit(c.b, off, 9, c.proofs),
               "not enough merkle proofs to use an array helper");
  EXPECT_DEATH(enforce_merkle_array_helper_new_values_2_bit(c.b, off, 6, c.proofs),
               "not enough merkle proofs to use an array helper");
}

// Drives the generator directly, without a circuit. Target 0 is the offset, 1 to 8 are the leaf
// elements and 9 to 11 the outputs; the dependencies list the elements first and the offset last.
TEST(MerkleArrayGenerator, RunIdAndSerialisedForm) {
  const auto v = [](uint64_t i) { return Target::virtual_target(i); };
  std::vector<Target> mv;
  for (uint64_t i = 1; i <= 8; ++i) mv.push_back(v(i));
  const MerkleArrayGenerator g(v(0), mv, {v(9), v(10), v(11)});
  EXPECT_EQ(g.id(), "MerkleArrayGenerator");
  const auto deps = g.dependencies();
  ASSERT_EQ(deps.size(), 9u);
  EXPECT_EQ(deps.back(), v(0));
  EXPECT_EQ(deps.front(), v(1));
  // rfind with position 0 is a test for a prefix.
  EXPECT_EQ(g.to_debug_string().rfind("MerkleArrayGenerator { offset: ", 0), 0u);

  // Each of the twelve targets represents itself, so no two of them share a value.
  std::vector<size_t> reps(12);
  std::iota(reps.begin(), reps.end(), size_t{0});
  // Offset 2 copies elements 2, 3 and 4, which hold 30, 40 and 50. Offset 6 would need element 8
  // of an array that ends at 7, and must give an error, not a write.
  for (uint64_t offset : {2u, 6u}) {
    varnak2::PartitionWitness w(135, 0, reps);
    for (uint64_t i = 1; i <= 8; ++i) ASSERT_TRUE(w.set_target(v(i), F{10 * i}));
    ASSERT_TRUE(w.set_target(v(0), F{offset}));
    varnak2::GeneratedValues out;
    const auto r = g.run_once(w, out);
    if (offset == 2) {
      ASSERT_TRUE(r);
      ASSERT_EQ(out.writes.size(), 3u);
      EXPECT_EQ(out.writes[0], std::make_pair(v(9), F{30}));
      EXPECT_EQ(out.writes[2], std::make_pair(v(11), F{50}));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().what(), "tried to generate merkle array values without proving enough merkle leaves");
    }
  }

  util::ByteWriter w;
  g.serialize(w, varnak2::CommonCircuitData{});
  const std::vector<uint8_t>& bytes = w.bytes();
  // A target takes nine bytes, a tag and an eight-byte index, and each list starts with an
  // eight-byte length: 9 + 8 + 72 + 8 + 27 = 124.
  ASSERT_EQ(bytes.size(), 9u + 8 + 8 * 9 + 8 + 3 * 9);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[9], 8);   // merkle_values length
  EXPECT_EQ(bytes[17], 0);  // virtual target tag
  EXPECT_EQ(bytes[18], 1);  // its index
  // Skips the offset, the first length and eight targets, which leads to the low byte of the
  // output list's length.
  EXPECT_EQ(bytes[9 + 8 + 72], 3);
}

// ---- sub-slot batches ----------------------------------------------------------------

constexpr size_t H = 4;

// Fills all the leaves with random hashes, so that slots next to a read or write have contents of
// their own to compare.
Tree state_tree(Rng& rng) {
  Tree t(H);
  for (size_t i = 0; i < 16; ++i) t.set_leaf(i, rng.hash());
  return t;
}

F element(const VHashOut& h, size_t j) { return h.hash.elements[j]; }

// Slot s is element s % 4 of leaf s / 4. The cases read within one leaf, across a leaf boundary
// and from a leaf's first element.
TEST(SubSlotReadBatch, ValuesAtTheirSlots) {
  Rng rng(31);
  const Tree tree = state_tree(rng);
  struct Case {
    uint64_t slot;
    size_t count;
  };
  for (const Case& k : {Case{4 * 5 + 3, 2}, Case{4 * 2 + 2, 1}, Case{4 * 7 + 1, 6}, Case{4 * 3, 4}, Case{4 * 9, 5}}) {
    SCOPED_TRACE(std::to_string(k.slot) + " " + std::to_string(k.count));
    CircuitBuilder b{CircuitConfig{}};
    const Target slot = b.new_virtual_target();
    const auto g = SubSlotMerkleProofBatchGadget::add_virtual_to(b, H, k.count, slot, false);
    // The gadget must allow for a start at sub-slot 3, so it needs the rounded-up quarter of count
    // + 3: five values take two leaves and six take three. A single value lies in one leaf at any
    // offset.
    EXPECT_EQ(g.proofs.size(), k.count == 1 ? 1 : (k.count + 6) / 4);
    PartialWitness pw;
    ASSERT_TRUE(pw.set_target(slot, F{k.slot}));
    // The proofs open consecutive leaves from slot / 4, including a last one that the run may not
    // reach. Six values from slot 29 end in leaf 8, yet leaf 9 is opened too.
    for (size_t j = 0; j < g.proofs.size(); ++j) ASSERT_TRUE(g.proofs[j].set_witness_proof(pw, tree.get_leaf(k.slot / 4 + j)));
    CircuitEvaluator ev(b, pw);
    ev.expect_rows_satisfied();
    EXPECT_EQ(vhash_value(ev, g.root), tree.root());
    for (size_t i = 0; i < k.count; ++i) {
      const uint64_t s = k.slot + i;
      EXPECT_EQ(ev.value(g.values[i]), element(tree.get_leaf(s / 4).value, s % 4)) << i;
    }
  }
}

// Runs the full prover on honest Merkle proofs and returns whether it succeeded. Failures to set
// the witness are reported here, so they cannot pass for an expected refusal.
bool prove_read(const Tree& tree, uint64_t slot_id, size_t count, bool aligned) {
  CircuitBuilder b{CircuitConfig{}};
  const Target slot = b.new_virtual_target();
  const auto g = SubSlotMerkleProofBatchGadget::add_virtual_to(b, H, count, slot, aligned);
  PartialWitness pw;
  EXPECT_TRUE(pw.set_target(slot, F{slot_id}));
  for (size_t j = 0; j < g.proofs.size(); ++j) EXPECT_TRUE(g.proofs[j].set_witness_proof(pw, tree.get_leaf(slot_id / 4 + j)));
  return build_and_prove(std::move(b), pw).has_value();
}

// Each pair differs only in the sub-slot of the start, 0 against 1, once for a short run and once
// for a longer one.
TEST(SubSlotReadBatch, AlignedNeedsSubSlotZero) {
  Rng rng(32);
  const Tree tree = state_tree(rng);
  EXPECT_TRUE(prove_read(tree, 4 * 3, 2, true));
  EXPECT_FALSE(prove_read(tree, 4 * 3 + 1, 2, true));
  EXPECT_TRUE(prove_read(tree, 4 * 3, 6, true));
  EXPECT_FALSE(prove_read(tree, 4 * 3 + 1, 6, true));
}

TEST(SubSlotReadBatch, SlotIdsFrom2To63AreRefused) {
  Rng rng(33);
  const Tree tree = state_tree(rng);
  // 2^63 + 13 has the same low bits as 13, hence the same leaf 3 and sub-slot 1 if the top bit
  // were ignored. The run with 0 shows that the setup itself can prove.
  for (uint64_t high : {uint64_t{0}, uint64_t{1} << 63}) {
    CircuitBuilder b{CircuitConfig{}};
    const Target slot = b.new_virtual_target();
    const auto g = SubSlotMerkleProofBatchGadget::add_virtual_to(b, H, 2, slot, false);
    PartialWitness pw;
    ASSERT_TRUE(pw.set_target(slot, F{high + 4 * 3 + 1}));
    // The leaf indices come from the slot id's split alone.
    for (size_t j = 0; j < 2; ++j) {
      MerkleProofGadget p = g.proofs[j];
      p.option_flags.bits = MerkleProofGadgetOptionFlags::index;
      ASSERT_TRUE(p.set_witness_proof(pw, tree.get_leaf(3 + j)));
    }
    EXPECT_EQ(build_and_prove(std::move(b), pw).has_value(), high == 0);
  }
}

// A write of `values` from `slot_id` as delta proofs over consecutive leaves, changing
// extra (proof, element) cells when forged. `aligned` places value k at position k.
struct Forge {
  // `proof` counts leaves from the first one written, not from the start of the tree; `element` is
  // the position 0 to 3 in that leaf.
  size_t proof, element;
};

// Changes `tree` as it goes, so each delta starts from the root the one before it reached. Leaves
// that receive no value still get a delta, with equal old and new values.
std::vector<Delta> native_write(Tree& tree, uint64_t slot_id, const std::vector<uint64_t>& values, size_t n_proofs,
                                bool aligned, std::optional<Forge> forge) {
  std::vector<Delta> out;
  // An aligned write starts at element 0 even if slot_id does not, so that a misaligned id is the
  // only thing wrong with such a witness.
  const uint64_t leaf_index = slot_id / 4, s = aligned ? 0 : slot_id % 4;
  for (size_t j = 0; j < n_proofs; ++j) {
    VHashOut v = tree.get_leaf(leaf_index + j).value;
    // Value k lands in leaf (s + k) / 4 at element (s + k) % 4. Four values from sub-slot 1 fill
    // elements 1 to 3 and then element 0 of the next leaf.
    for (size_t k = 0; k < values.size(); ++k)
      if ((s + k) / 4 == j) v.hash.elements[(s + k) % 4] = F{values[k]};
    // The forged cell goes into the leaf before its delta is made, so the Merkle path and roots
    // are consistent and only the constraints on leaf contents can object.
    if (forge && forge->proof == j) v.hash.elements[forge->element] = v.hash.elements[forge->element] + F{1};
    out.push_back(tree.set_leaf(leaf_index + j, v));
  }
  return out;
}

struct WriteResult {
  bool proved;
  VHashOut new_root;
};

// Builds a random tree, makes the native deltas and tries to prove the batch. `forge` changes one
// extra cell, and `chain` = false swaps the last delta for one that does not follow from the
// others.
WriteResult prove_write(uint64_t slot_id, size_t count, bool aligned, std::optional<Forge> forge, bool chain = true) {
  Rng rng(40 + count);
  Tree tree = state_tree(rng);
  std::vector<uint64_t> values(count);
  for (size_t k = 0; k < count; ++k) values[k] = 1000 + k;
  CircuitBuilder b{CircuitConfig{}};
  const Target slot = b.new_virtual_target();
  const std::vector<Target> nv = b.new_virtual_targets(count);
  const auto g = SubSlotDeltaMerkleProofBatchGadget::add_virtual_to(b, H, slot, nv, aligned);
  // Copied before native_write changes `tree`, because the unchained delta has to start from the
  // original state.
  Tree before = tree;
  std::vector<Delta> proofs = native_write(tree, slot_id, values, g.delta_proofs.size(), aligned, forge);
  // The replacement writes no values and only alters element 1 of the last leaf. Its old root is
  // that of the untouched tree instead of the root reached by the preceding delta.
  if (!chain) proofs.back() = native_write(before, slot_id + 4 * (proofs.size() - 1), {}, 1, false, Forge{0, 1})[0];
  PartialWitness pw;
  EXPECT_TRUE(pw.set_target(slot, F{slot_id}));
  for (size_t k = 0; k < count; ++k) EXPECT_TRUE(pw.set_target(nv[k], F{values[k]}));
  // One delta per gadget proof: native_write was given the gadget's own proof count.
  for (size_t j = 0; j < proofs.size(); ++j) EXPECT_TRUE(g.delta_proofs[j].set_witness_proof(pw, proofs[j]));
  return {build_and_prove(std::move(b), pw).has_value(), tree.root()};
}

// Shows that the constraints allow proper writes of each shape: a single slot, runs inside one
// leaf, runs over a boundary and aligned runs. Six values from slot 17 finish in leaf 5, so the
// third delta leaves leaf 6 as it was.
TEST(SubSlotWriteBatch, HonestWritesProve) {
  struct Case {
    uint64_t slot;
    size_t count;
    bool aligned;
  };
  for (const Case& k : {Case{4 * 2 + 2, 1, false}, Case{4 * 3, 2, false}, Case{4 * 3 + 1, 4, false},
                        Case{4 * 5 + 3, 2, false}, Case{4 * 4 + 1, 6, false}, Case{4 * 4, 7, true},
                        Case{4 * 6, 3, true}, Case{4 * 1 + 2, 5, false}}) {
    SCOPED_TRACE(std::to_string(k.slot) + " " + std::to_string(k.count));
    EXPECT_TRUE(prove_write(k.slot, k.count, k.aligned, std::nullopt).proved);
  }
}

// Writes the right values but also adds 1 to one cell outside the run. Proving has to fail
// wherever that cell lies: before the run, after it in the same leaf, or in a later leaf that the
// run does not reach.
TEST(SubSlotWriteBatch, NeighbouringSlotsCannotBeRewritten) {
  struct Case {
    uint64_t slot;
    size_t count;
    bool aligned;
    Forge forge;
  };
  const Case cases[] = {
      {4 * 2 + 2, 1, false, {0, 0}},  // single slot: another element of its leaf
      {4 * 3, 2, false, {0, 2}},      // run ends inside leaf 0: element 2 after it
      {4 * 3, 2, false, {0, 3}},
      {4 * 3 + 1, 2, false, {0, 3}},
      {4 * 3, 3, false, {0, 3}},
      {4 * 3, 2, false, {1, 0}},      // the second leaf is untouched
      {4 * 3 + 1, 4, false, {0, 0}},  // before the offset
      {4 * 3 + 1, 4, false, {1, 1}},  // after the run in the last leaf
      {4 * 4 + 1, 6, false, {1, 3}},  // run ends inside leaf 1 of three
      {4 * 4, 6, false, {1, 2}},
      {4 * 4, 6, true, {1, 3}},
  };
  for (const Case& k : cases) {
    // Names the failing case, since all of them share the one expectation below.
    SCOPED_TRACE(std::to_string(k.slot) + " " + std::to_string(k.count) + " forge " + std::to_string(k.forge.proof) +
                 "/" + std::to_string(k.forge.element));
    EXPECT_FALSE(prove_write(k.slot, k.count, k.aligned, k.forge).proved);
  }
}

// Aligned runs of 2, 6 and 9 values occupy one, two and three leaves. For each size, the start at
// sub-slot 0 proves and the start at sub-slot 1 does not.
TEST(SubSlotWriteBatch, AlignedNeedsSubSlotZeroInEveryBatch) {
  for (size_t count : {2u, 6u, 9u}) {
    SCOPED_TRACE(count);
    EXPECT_TRUE(prove_write(4 * 2, count, true, std::nullopt).proved);
    EXPECT_FALSE(prove_write(4 * 2 + 1, count, true, std::nullopt).proved);
  }
}

// Breaks the link between the last delta and the one before it, for a batch of two leaves and for
// a longer one from a misaligned slot.
TEST(SubSlotWriteBatch, ProofsMustChain) {
  EXPECT_FALSE(prove_write(4 * 3, 2, false, std::nullopt, false).proved);
  EXPECT_FALSE(prove_write(4 * 3 + 1, 6, false, std::nullopt, false).proved);
}

}  // namespace
