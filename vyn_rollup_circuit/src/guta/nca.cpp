/*
 * Merges two subtree updates into a single update of their nearest common ancestor, both as
 * circuit constraints and as plain hashes. Two variable-height delta proofs carry the children's
 * old and new values up to subtree roots, which are then hashed together in left-right order.
 * TwoNCAStateTransitionGadget binds the lower ends of those proofs to two aggregator headers and
 * emits one combined header. Levels count downwards from the tree root, so a child's level number
 * is larger than its ancestor's.
 */
#include "vyn_rollup_circuit/guta/nca.hpp"

#include <spdlog/spdlog.h>

#include "util/bits.hpp"
#include "vyn_common_circuit/builder/comparison.hpp"
#include "vyn_common_circuit/builder/hash/core.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/sub_tree_update_proof_opt.hpp"
#include "vyn_crypto/hash/merkle/utils/common.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_rollup_circuit::guta {

using F = field::GoldilocksField;
namespace mg = vyn_common_circuit::hash::merkle::gadgets;

UpdateNearestCommonAncestorProofOptGadget UpdateNearestCommonAncestorProofOptGadget::add_virtual_to_full(
    CircuitBuilder& builder, size_t max_height) {
  UpdateNearestCommonAncestorProofOptGadget g;
  g.max_height = max_height;
  // The heights begin as free targets because the child proofs need them as input, while their
  // required values depend on the new roots those proofs produce. The connects further down close
  // this loop.
  g.height_a = builder.new_virtual_target();
  g.height_b = builder.new_virtual_target();
  g.nearest_common_ancestor_level = builder.new_virtual_target();
  const Target one = builder.one();
  g.level_a = builder.new_virtual_target();
  g.level_b = builder.new_virtual_target();
  const F neg = F::NEG_ONE;
  // arithmetic(c0, c1, x, y, z) yields c0*x*y + c1*z, so this is level_a minus the ancestor level:
  // 10 and 7 give 3.
  const Target da = builder.arithmetic(F::ONE, neg, g.level_a, one, g.nearest_common_ancestor_level);
  const Target db = builder.arithmetic(F::ONE, neg, g.level_b, one, g.nearest_common_ancestor_level);
  const size_t bits = util::log2_ceil(max_height);
  builder.split_le(g.level_a, bits);
  builder.split_le(g.level_b, bits);
  builder.split_le(g.nearest_common_ancestor_level, bits);

  g.child_proof_a = VariableHeightDeltaMerkleProofOptGadget::add_virtual_to_full_with_subtree_root_index(builder, max_height, g.height_a);
  g.child_proof_b = VariableHeightDeltaMerkleProofOptGadget::add_virtual_to_full_with_subtree_root_index(builder, max_height, g.height_b);

  // Children with equal new roots are one node changed alone: its proof ends at the NCA.
  const BoolTarget eq = vyn_common_circuit::builder::is_equal_hash(builder, g.child_proof_a.new_root, g.child_proof_b.new_root);
  // solo is 1 - eq. With level_a 10, ancestor level 7 and different new roots, solo is 1 and
  // height_a must be 3 - 1 = 2, which ends the proof at level 8, directly below the ancestor. With
  // equal new roots solo is 0 and height_a must be 3.
  const Target solo = builder.arithmetic(neg, F::ONE, eq.target, one, one);
  const Target da_solo = builder.arithmetic(F::ONE, neg, da, one, solo);
  const Target db_solo = builder.arithmetic(F::ONE, neg, db, one, solo);
  spdlog::debug("📏 level_a_diff_sub_solo: {}, height_a: {}, level_b_diff_sub_solo: {}, height_b: {}",
                da_solo.to_debug_string(), g.height_a.to_debug_string(), db_solo.to_debug_string(),
                g.height_b.to_debug_string());
  builder.connect(g.height_a, da_solo);
  builder.connect(g.height_b, db_solo);

  // Drops the lowest bit of the index taken from the top of a child proof, so that two siblings
  // arrive at one value: 4 and 5 both give 2. The 63-bit limit keeps the bit decomposition unique,
  // because the Goldilocks modulus lies just below 2^64.
  auto nca_index_from = [&](const VariableHeightDeltaMerkleProofOptGadget& child) {
    const Target top = child.bit_info.get_root_parent_index(builder);
    builder.split_le(top, 63);
    return builder.split_low_high(top, 1, 63).second;
  };
  const Target index_a = nca_index_from(g.child_proof_a);
  const Target index_b = nca_index_from(g.child_proof_b);
  spdlog::debug("🔢 computed_root_index_a: {}, computed_root_index_b: {}", index_a.to_debug_string(),
                index_b.to_debug_string());
  // Without this equality the two subtree roots could sit under different parents and still be
  // hashed together.
  builder.connect(index_a, index_b);
  g.nearest_common_ancestor_index = index_a;

  const Target ra = g.child_proof_a.bit_info.is_right_child(builder);
  const Target rb = g.child_proof_b.bit_info.is_right_child(builder);
  // With ra and rb each 0 or 1, a sum of 1 means one child is on the left and the other on the
  // right. Two left or two right children make the circuit unsatisfiable.
  builder.connect(builder.arithmetic(F::ONE, F::ONE, ra, one, rb), one);
  // new_unsafe adds no boolean constraint, so this relies on is_right_child yielding 0 or 1. One
  // swap flag orders both the old and the new hash, which keeps each child on the same side in
  // both.
  const BoolTarget swap = BoolTarget::new_unsafe(ra);
  g.old_nearest_common_ancestor_value =
      vyn_common_circuit::builder::two_to_one_swapped(builder, g.child_proof_a.old_root, g.child_proof_b.old_root, swap);
  g.new_nearest_common_ancestor_value =
      vyn_common_circuit::builder::two_to_one_swapped(builder, g.child_proof_a.new_root, g.child_proof_b.new_root, swap);
  spdlog::debug("🌳 computed_old_root: {}, computed_new_root: {}", g.old_nearest_common_ancestor_value.to_debug_string(),
                g.new_nearest_common_ancestor_value.to_debug_string());
  // These flags tell the witness step that the ancestor level and both heights are free targets
  // which it has to fill.
  g.has_witness_nca_level = g.has_witness_height_a = g.has_witness_height_b = true;
  return g;
}

WitnessResult UpdateNearestCommonAncestorProofOptGadget::set_witness_params(WitnessWrite& witness,
                                                                            const DeltaMerkleProofCore<VHashOut>& a,
                                                                            const DeltaMerkleProofCore<VHashOut>& b,
                                                                            uint8_t nca_level) const {
  // Repackages the targets so the shared gadget can assign them. level_a and level_b are not
  // handed over; in TwoNCAStateTransitionGadget they are connected to the node levels of the two
  // headers.
  const mg::UpdateNearestCommonAncestorProofOptGadget inner{child_proof_a,         child_proof_b,        nearest_common_ancestor_level,
                                                            height_a,              height_b,             has_witness_nca_level,
                                                            has_witness_height_a,  has_witness_height_b};
  if (auto r = inner.set_witness_params(witness, a, b, nca_level); !r) return common::circuit_error(std::move(r));
  return {};
}

TwoNCAStateTransitionGadget TwoNCAStateTransitionGadget::add_virtual_to(CircuitBuilder& builder,
                                                                        const GlobalUserTreeAggregatorHeaderGadget& a,
                                                                        const GlobalUserTreeAggregatorHeaderGadget& b) {
  spdlog::debug("🔗 a_header: {}, b_header: {}", a.debug_string(), b.debug_string());
  TwoNCAStateTransitionGadget g;
  g.update_nca_proof = UpdateNearestCommonAncestorProofOptGadget::add_virtual_to_full(builder, GLOBAL_USER_TREE_HEIGHT);
  // The merged header takes its checkpoint root and whitelist from a alone, so b has to agree on
  // both or its values would be dropped unnoticed.
  connect_hash(builder, a.checkpoint_tree_root, b.checkpoint_tree_root);
  connect_hash(builder, a.guta_circuit_whitelist, b.guta_circuit_whitelist);
  // Ties the transition a header claims to the lower end of its proof: same values, same index,
  // same level. Without it the proof could be about a different node than the header.
  auto bind = [&](const GlobalUserTreeAggregatorHeaderGadget& h, const VariableHeightDeltaMerkleProofOptGadget& p,
                  Target level) {
    connect_hash(builder, h.state_transition.old_node_value, p.old_value);
    connect_hash(builder, h.state_transition.new_node_value, p.new_value);
    builder.connect(h.state_transition.node_index, p.index);
    builder.connect(h.state_transition.node_level, level);
  };
  const auto& u = g.update_nca_proof;
  bind(a, u.child_proof_a, u.level_a);
  bind(b, u.child_proof_b, u.level_b);
  const GUTAStatsGadget stats = a.stats.combine_with(builder, b.stats);
  g.new_guta_header = {a.guta_circuit_whitelist,
                       a.checkpoint_tree_root,
                       {u.old_nearest_common_ancestor_value, u.new_nearest_common_ancestor_value,
                        u.nearest_common_ancestor_index, u.nearest_common_ancestor_level},
                       stats};
  spdlog::debug("📊 new_guta_header: {}", g.new_guta_header.debug_string());
  return g;
}

namespace {

VHashOut nca_value(const PartialNCAProof& p, const VHashOut& a_root, const VHashOut& b_root) {
  const auto level = [&](const DeltaMerkleProofCore<VHashOut>& c) {
    // Inverts the height rule of the circuit for children with different roots: 2 siblings under
    // an ancestor at level 7 put the child at level 2 + 7 + 1 = 10.
    return static_cast<uint8_t>(c.siblings.size() + p.nearest_common_ancestor_level + 1);
  };
  const vyn_crypto::hash::SimpleMerkleNodeKey ka{p.child_a.index, level(p.child_a)};
  const vyn_crypto::hash::SimpleMerkleNodeKey kb{p.child_b.index, level(p.child_b)};
  using H = vyn_crypto::hash::PoseidonHash;
  // The order depends on the node positions and not on which child is called a, so old and new
  // values are combined in the same order.
  return ka.is_on_the_right_of(kb) ? H::v_two_to_one(b_root, a_root) : H::v_two_to_one(a_root, b_root);
}

}  // namespace

VHashOut compute_old_nca_value(const PartialNCAProof& p) { return nca_value(p, p.child_a.old_root, p.child_b.old_root); }
VHashOut compute_new_nca_value(const PartialNCAProof& p) { return nca_value(p, p.child_a.new_root, p.child_b.new_root); }

WitnessResult set_witness_core_proof_q(const DeltaMerkleProofGadget& g, WitnessWrite& witness,
                                       const DeltaMerkleProofCore<VHashOut>& proof) {
  using Flags = mg::DeltaMerkleProofGadgetOptionFlags;
  // A set option flag marks a target that the caller does not want assigned here, so each of the
  // four parts is skipped separately.
  if (!g.option_flags.contains(Flags::index)) VYN_CIRCUIT_TRY(set_value(witness, g.index, F{proof.index}));
  if (!g.option_flags.contains(Flags::old_value)) VYN_CIRCUIT_TRY(set_hash(witness, g.old_value, proof.old_value));
  if (!g.option_flags.contains(Flags::siblings)) {
    // A proof with too few siblings is rejected before the loop could read past its end; siblings
    // beyond the gadget's height are not read. The index and old value may already have been
    // written when this error returns.
    if (proof.siblings.size() < g.siblings.size()) return std::unexpected(CircuitError{"siblings len is not equal to height"});
    for (size_t i = 0; i < g.siblings.size(); ++i) VYN_CIRCUIT_TRY(set_hash(witness, g.siblings[i], proof.siblings[i]));
  }
  if (!g.option_flags.contains(Flags::new_value)) VYN_CIRCUIT_TRY(set_hash(witness, g.new_value, proof.new_value));
  return {};
}

}  // namespace vyn_rollup_circuit::guta
