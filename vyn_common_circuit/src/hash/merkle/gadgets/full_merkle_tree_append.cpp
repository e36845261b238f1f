/*
 * Rebuilds a small Merkle tree twice in the circuit, from its old and its new leaves, and
 * restricts the change between them to filling empty leaves. A zero hash marks an empty leaf. The
 * leaf rules are laid down from left to right with one running flag, after which both rows are
 * hashed up to their roots. A second gadget places this sub-tree in a larger tree by tying the two
 * roots to the old and new values of a delta Merkle proof.
 */
#include "vyn_common_circuit/hash/merkle/gadgets/full_merkle_tree_append.hpp"

#include <string>

#include "util/assert.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/builder/comparison.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/subtree_append_proof.hpp"

namespace vyn_common_circuit::hash::merkle::gadgets {

using F = field::GoldilocksField;

namespace {
// Joins neighbours into one parent, left child first, so swapping two leaves changes the root. An
// odd last node would be dropped; the power-of-two leaf count rules that out.
std::vector<HashOutTarget> hash_level(CircuitBuilder& builder, const std::vector<HashOutTarget>& level) {
  std::vector<HashOutTarget> up;
  up.reserve(level.size() / 2);
  for (size_t k = 0; k < level.size() / 2; ++k) {
    std::vector<Target> in(level[2 * k].elements.begin(), level[2 * k].elements.end());
    in.insert(in.end(), level[2 * k + 1].elements.begin(), level[2 * k + 1].elements.end());
    up.push_back(HashOutTarget::from_vec(builder.hash_n_to_m_no_pad(in, 4)));
  }
  return up;
}
}  // namespace

FullMerkleTreeAppendGadget FullMerkleTreeAppendGadget::add_virtual_to(CircuitBuilder& builder, size_t height) {
  VYN_ASSERT(height < 32, "sub-tree height too large for a full in-circuit rebuild");
  const size_t n = size_t{1} << height;
  FullMerkleTreeAppendGadget g;
  g.old_leaves.reserve(n);
  g.new_leaves.reserve(n);
  g.append_flags.reserve(n);
  // R: some leaf so far stayed empty.
  Target r = builder.zero();
  for (size_t i = 0; i < n; ++i) {
    const HashOutTarget o = builder.new_virtual_hash();
    const HashOutTarget nw = builder.new_virtual_hash();
    const BoolTarget zo = builder::is_zero_hash(builder, o);
    const BoolTarget zn = builder::is_zero_hash(builder, nw);
    // u is 1 − zn, so the flag a = zo · u is 1 only where an empty old leaf receives a non-zero
    // value.
    const Target u = builder.arithmetic(F::ONE, F::NEG_ONE, builder.one(), builder.one(), zn.target);
    const Target a = builder.arithmetic(F::ONE, F::ZERO, zo.target, u, zo.target);
    // For an empty old leaf s is o itself and the connection below holds trivially. Otherwise s is
    // the new leaf, which forces a filled leaf to stay unchanged.
    const HashOutTarget s = select_hash(builder, zo, o, nw);
    for (size_t j = 0; j < 4; ++j) builder.connect(o.elements[j], s.elements[j]);
    const Target e = builder.arithmetic(F::ONE, F::ZERO, zo.target, zn.target, zo.target);
    // v is r · (1 − e), and adding e gives the logical OR of r and e, so r stays a bit and never
    // falls back to 0.
    const Target v = builder.arithmetic(F::NEG_ONE, F::ONE, r, e, r);
    r = builder.arithmetic(F::ONE, F::ONE, v, builder.one(), e);
    // Once r is 1, both leaves must be zero. Going from [A,0,0,0] to [A,B,0,0] passes, with r
    // running 0, 0, 1, 1. Going to [A,0,B,0] fails at index 2, where r is already 1 and B is not
    // zero.
    for (const Target& x : {nw.elements[0], nw.elements[1], nw.elements[2], nw.elements[3], o.elements[0],
                            o.elements[1], o.elements[2], o.elements[3]}) {
      const Target p = builder.arithmetic(F::ONE, F::ZERO, r, x, r);
      builder.connect(p, builder.zero());
    }
    g.old_leaves.push_back(o);
    g.new_leaves.push_back(nw);
    g.append_flags.push_back(a);
  }
  std::vector<HashOutTarget> old_level = g.old_leaves, new_level = g.new_leaves;
  // With height 0 the loop is skipped and the single leaf serves as the root.
  while (old_level.size() > 1) {
    old_level = hash_level(builder, old_level);
    new_level = hash_level(builder, new_level);
  }
  g.old_root = old_level[0];
  g.new_root = new_level[0];
  return g;
}

GadgetWitnessResult FullMerkleTreeAppendGadget::set_witness(WitnessWrite& witness, std::span<const VHashOut> olds,
                                                            std::span<const VHashOut> news) const {
  // Both counts are checked before the first write, so a wrong length leaves the witness
  // untouched. Roots and append flags are not set here, as they follow from the leaves.
  if (olds.size() != old_leaves.size())
    return std::unexpected(GadgetWitnessError{
        GadgetWitnessErrorKind::LeafCount, "invalid number of old leaves provided to set_witness: expected " +
                                               std::to_string(old_leaves.size()) + ", got " +
                                               std::to_string(olds.size())});
  if (news.size() != new_leaves.size())
    return std::unexpected(GadgetWitnessError{
        GadgetWitnessErrorKind::LeafCount, "invalid number of new leaves provided to set_witness: expected " +
                                               std::to_string(new_leaves.size()) + ", got " +
                                               std::to_string(news.size())});
  for (size_t i = 0; i < olds.size(); ++i) VYN_GADGET_TRY(witness.set_hash_target(old_leaves[i], olds[i].hash));
  for (size_t i = 0; i < news.size(); ++i) VYN_GADGET_TRY(witness.set_hash_target(new_leaves[i], news[i].hash));
  return {};
}

SubtreeAppendProofGadget SubtreeAppendProofGadget::add_virtual_to(CircuitBuilder& builder, size_t top_line_height,
                                                                  size_t sub_tree_height) {
  SubtreeAppendProofGadget g;
  g.top_line_proof = DeltaMerkleProofGadget::add_virtual_to(builder, top_line_height);
  g.sub_tree_append = FullMerkleTreeAppendGadget::add_virtual_to(builder, sub_tree_height);
  // Without these two connections the rebuilt sub-tree and the proof in the upper tree would be
  // unrelated statements.
  for (size_t j = 0; j < 4; ++j)
    builder.connect(g.top_line_proof.old_value.elements[j], g.sub_tree_append.old_root.elements[j]);
  for (size_t j = 0; j < 4; ++j)
    builder.connect(g.top_line_proof.new_value.elements[j], g.sub_tree_append.new_root.elements[j]);
  g.old_root = g.top_line_proof.old_root;
  g.new_root = g.top_line_proof.new_root;
  return g;
}

}  // namespace vyn_common_circuit::hash::merkle::gadgets
