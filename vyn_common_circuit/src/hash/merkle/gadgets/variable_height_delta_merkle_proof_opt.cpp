/*
 * Builds the constraints that recompute the old and new Merkle roots of a leaf update whose path
 * length is itself a circuit value, up to a fixed maximum. Hashing is laid down for the maximum
 * number of levels, and flags derived from the height decide where the running hashes stop
 * changing. Those flags are kept beside the index bits, and the index helpers use them to split
 * the index at that level. Building allocates the targets first; the witness setters later fill
 * them from a concrete proof.
 */
#include "vyn_common_circuit/hash/merkle/gadgets/variable_height_delta_merkle_proof_opt.hpp"

#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/builder/hash/core.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/sub_tree_update_proof_opt.hpp"

namespace vyn_common_circuit::hash::merkle::gadgets {

using F = field::GoldilocksField;

namespace {
std::string bools_debug(const std::vector<BoolTarget>& bs) {
  std::string out = "[";
  for (size_t i = 0; i < bs.size(); ++i) {
    if (i) out += ", ";
    out += bs[i].to_debug_string();
  }
  return out + "]";
}
}  // namespace

// Sums bit times flag over the levels, which picks the index bit at position height because at
// most one flag is set. Index 13 (bits 1,0,1,1 from the lowest) with height 2 gives bit 2, so 1.
// If height equals the number of levels, no flag is set and the result is 0.
Target VariableHeightBitInfo::is_right_child(CircuitBuilder& builder) const {
  Target acc = builder.zero();
  for (size_t i = 0; i < index_bits.size(); ++i) {
    const Target p = builder.arithmetic(F::ONE, F::ZERO, index_bits[i].target, is_first_bit_outside_height[i].target,
                                        index_bits[i].target);
    acc = builder.arithmetic(F::ONE, F::ONE, p, builder.one(), acc);
  }
  return acc;
}

// Computes index >> height although height is unknown at build time: bits below it weigh 0, the
// bits from it upward weigh 1, 2, 4 and so on. For index 13, height 2 and four levels, bits 2 and
// 3 add 1 + 2 = 3.
Target VariableHeightBitInfo::get_root_parent_index(CircuitBuilder& builder) const {
  Target acc = builder.zero();
  Target result = builder.zero();
  const Target one = builder.one();
  for (size_t i = 0; i < index_bits.size(); ++i) {
    const Target first = is_first_bit_outside_height[i].target;
    // acc becomes 1 at level height, then doubles.
    const Target t = builder.arithmetic(F::ONE, F::NEG_ONE, first, acc, acc);
    // With t this is first + (1 - first) * acc: forced to 1 at the flagged level, unchanged
    // elsewhere. It must come before the product below, or the flagged bit would get weight 0.
    acc = builder.arithmetic(F::ONE, F::NEG_ONE, first, one, t);
    const Target p = builder.arithmetic(F::ONE, F::ZERO, index_bits[i].target, acc, index_bits[i].target);
    result = builder.arithmetic(F::ONE, F::ONE, p, builder.one(), result);
    acc = builder.arithmetic(F::ONE, F::ONE, acc, builder.one(), acc);
  }
  return result;
}

std::string VariableHeightBitInfo::debug_string() const {
  return "VariableHeightBitInfo { index_bits: " + bools_debug(index_bits) +
         ", is_bit_not_within_height: " + bools_debug(is_bit_not_within_height) +
         ", is_first_bit_outside_height: " + bools_debug(is_first_bit_outside_height) + " }";
}

std::tuple<HashOutTarget, HashOutTarget, VariableHeightBitInfo> VariableHeightDeltaMerkleProofOptGadget::compute_roots(
    CircuitBuilder& builder, Target index, const HashOutTarget& old_value, const HashOutTarget& new_value,
    std::span<const HashOutTarget> siblings, size_t m, Target height) {
  VYN_ASSERT(siblings.size() >= m, "a variable-height proof needs max_height siblings");
  VariableHeightBitInfo info;
  (void)builder.split_le(index, m);
  // Bits come lowest first, so bit i decides the side of the running hash at level i. The split
  // also forces index below 2^m.
  info.index_bits = builder.split_le(index, m);
  const Target one = builder.one();
  Target h = height;
  // s means the path has already ended. At height 0 it is set before any hashing, so both roots
  // equal the input values.
  BoolTarget s = builder.is_equal(height, builder.zero());
  info.is_first_bit_outside_height.reserve(m);
  info.is_bit_not_within_height.reserve(m);
  info.is_first_bit_outside_height.push_back(s);
  HashOutTarget co = old_value, cn = new_value;
  for (size_t i = 0; i < m; ++i) {
    info.is_bit_not_within_height.push_back(s);
    const HashOutTarget x = builder::two_to_one_swapped(builder, co, siblings[i], info.index_bits[i]);
    co = select_hash(builder, s, co, x);
    const HashOutTarget y = builder::two_to_one_swapped(builder, cn, siblings[i], info.index_bits[i]);
    cn = select_hash(builder, s, cn, y);
    // After reaching zero h runs on into field negatives and l drops back to 0, so s has to latch.
    h = builder.arithmetic(F::ONE, F::NEG_ONE, h, builder.one(), one);
    const BoolTarget l = builder.is_equal(h, builder.zero());
    const Target t = builder.arithmetic(F::NEG_ONE, F::ONE, s.target, l.target, s.target);
    // This is s + l - s * l, a logical OR. new_unsafe adds no boolean constraint, and the OR of
    // two bits is itself a bit.
    const BoolTarget s_next = BoolTarget::new_unsafe(builder.arithmetic(F::ONE, F::ONE, t, builder.one(), l.target));
    if (i + 1 < m) {
      const Target u = builder.arithmetic(F::ONE, F::ONE, s_next.target, builder.one(), s.target);
      const Target w = builder.arithmetic(F::ONE, F::ZERO, s_next.target, s.target, s_next.target);
      // Completes the XOR s_next + s - 2 * s_next * s, which is 1 only where s flips. With height
      // 2 and m = 4, s runs 0,0,1,1 and the first-bit flags are 0,0,1,0.
      const Target w2 = builder.arithmetic(F::ONE, F::ONE, w, builder.one(), w);
      info.is_first_bit_outside_height.push_back(
          BoolTarget::new_unsafe(builder.arithmetic(F::ONE, F::NEG_ONE, u, builder.one(), w2)));
    }
    s = s_next;
  }
  return {co, cn, std::move(info)};
}

VariableHeightDeltaMerkleProofOptGadget VariableHeightDeltaMerkleProofOptGadget::add_virtual_to_full_with_subtree_root_index(
    CircuitBuilder& builder, size_t m, std::optional<Target> height) {
  VariableHeightDeltaMerkleProofOptGadget g;
  g.index = builder.new_virtual_target();
  g.old_value = builder.new_virtual_hash();
  g.new_value = builder.new_virtual_hash();
  g.siblings.reserve(m);
  for (size_t i = 0; i < m; ++i) g.siblings.push_back(builder.new_virtual_hash());
  // A height passed in belongs to the caller, so set_witness assigns one only when it was
  // allocated here.
  g.has_witness_height = !height.has_value();
  g.height = height ? *height : builder.new_virtual_target();
  std::tie(g.old_root, g.new_root, g.bit_info) =
      compute_roots(builder, g.index, g.old_value, g.new_value, g.siblings, m, g.height);
  g.max_height = m;
  return g;
}

GadgetWitnessResult VariableHeightDeltaMerkleProofOptGadget::set_witness(
    WitnessWrite& witness, const vyn_core::DeltaMerkleProofCore<VHashOut>& proof) const {
  if (proof.siblings.size() > max_height)
    return std::unexpected(GadgetWitnessError{GadgetWitnessErrorKind::SiblingsLength,
                                              "too many siblings for a variable-height proof: max height " +
                                                  std::to_string(max_height) + ", got " +
                                                  std::to_string(proof.siblings.size())});
  VYN_GADGET_TRY(witness.set_target(index, F{proof.index}));
  VYN_GADGET_TRY(witness.set_hash_target(old_value, proof.old_value.hash));
  VYN_GADGET_TRY(witness.set_hash_target(new_value, proof.new_value.hash));
  if (has_witness_height) VYN_GADGET_TRY(witness.set_target(height, F{proof.siblings.size()}));
  for (size_t i = 0; i < proof.siblings.size(); ++i) VYN_GADGET_TRY(witness.set_hash_target(siblings[i], proof.siblings[i].hash));
  // Unused levels still feed hash constraints and need some value. The roots ignore it, because
  // the select keeps the running hash from height upward.
  for (size_t i = proof.siblings.size(); i < max_height; ++i)
    VYN_GADGET_TRY(witness.set_hash_target(siblings[i], varnak2::HashOut{}));
  return {};
}

std::string VariableHeightDeltaMerkleProofOptGadget::debug_string() const {
  return "VariableHeightDeltaMerkleProofOptGadget { old_root: " + old_root.to_debug_string() +
         ", new_root: " + new_root.to_debug_string() + ", old_value: " + old_value.to_debug_string() +
         ", new_value: " + new_value.to_debug_string() + ", index: " + index.to_debug_string() +
         ", siblings: " + hash_targets_debug(siblings) + ", height: " + height.to_debug_string() +
         ", bit_info: " + bit_info.debug_string() + ", max_height: " + std::to_string(max_height) +
         ", has_witness_height: " + (has_witness_height ? "true" : "false") + " }";
}

GadgetWitnessResult UpdateNearestCommonAncestorProofOptGadget::set_witness_params(
    WitnessWrite& witness, const vyn_core::DeltaMerkleProofCore<VHashOut>& a,
    const vyn_core::DeltaMerkleProofCore<VHashOut>& b, uint8_t nearest_common_ancestor_level) const {
  if (auto r = child_a.set_witness(witness, a); !r) return r;
  if (auto r = child_b.set_witness(witness, b); !r) return r;
  // Each flag guards a target that must be assigned here; otherwise its value has to come from
  // elsewhere in the circuit.
  if (has_witness_nca_level) VYN_GADGET_TRY(witness.set_target(nca_level, F{nearest_common_ancestor_level}));
  if (has_witness_height_a)
    VYN_GADGET_TRY(witness.set_target(height_a, F{static_cast<uint8_t>(a.siblings.size())}));
  if (has_witness_height_b)
    VYN_GADGET_TRY(witness.set_target(height_b, F{static_cast<uint8_t>(b.siblings.size())}));
  return {};
}

}  // namespace vyn_common_circuit::hash::merkle::gadgets
