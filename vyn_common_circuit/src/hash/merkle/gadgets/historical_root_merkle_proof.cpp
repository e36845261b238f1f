/*
 * Builds a circuit that proves one leaf against two Merkle roots at once: the root of the current
 * tree, and the root it would have if everything to the right of the leaf were still empty. Both
 * factory methods create the same virtual inputs and share one folding routine; they differ in
 * what the historical fold starts from. The roots are computed targets, so the witness setters
 * write just index, value and siblings.
 */
#include "vyn_common_circuit/hash/merkle/gadgets/historical_root_merkle_proof.hpp"

#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/util/timing.hpp"
#include "vyn_common_circuit/builder/hash/core.hpp"

#include <spdlog/spdlog.h>

namespace vyn_common_circuit::hash::merkle::gadgets {

namespace {
constexpr const char* LOG_TARGET = "vyn_common_circuit::hash::merkle::gadgets::historical_root_merkle_proof";

// Makes the inputs only; root and historical_root stay unset until the caller assigns the results
// of the fold.
HistoricalRootMerkleProofGadget virtual_inputs(CircuitBuilder& builder, size_t height) {
  HistoricalRootMerkleProofGadget g;
  g.index = builder.new_virtual_target();
  g.value = builder.new_virtual_hash();
  g.siblings.reserve(height);
  for (size_t i = 0; i < height; ++i) g.siblings.push_back(builder.new_virtual_hash());
  return g;
}
}  // namespace

// Runs two folds side by side from leaf to root over the same index bits. The historical root
// comes first in the pair, and both callers unpack it in that order.
std::pair<HashOutTarget, HashOutTarget> HistoricalRootMerkleProofGadget::compute_root_historical_root_with_historical_state(
    CircuitBuilder& builder, Target index, const HashOutTarget& value, std::span<const HashOutTarget> siblings,
    const HashOutTarget& historical_state) {
  const size_t n = siblings.size();
  (void)builder.split_le(index, n);
  // The split also limits index to n bits. bits[0] is the lowest bit and belongs to the leaf
  // level.
  const std::vector<BoolTarget> bits = builder.split_le(index, n);
  if (const auto log = varnak2::target_logger(LOG_TARGET); log->should_log(spdlog::level::debug))
    log->debug("🔍 Historical Merkle Proof - initial state: {}, historical_state: {}, value: {}", value.to_debug_string(),
               historical_state.to_debug_string(), value.to_debug_string());
  HashOutTarget current = value;
  HashOutTarget hist = historical_state;
  for (size_t i = 0; i < n; ++i) {
    current = builder::two_to_one_swapped(builder, current, siblings[i], bits[i]);
    const HashOutTarget z = zero_hash_constant(builder, i);
    // A set bit puts the sibling on the left, so it is kept as is; a clear bit puts it on the
    // right, where the zero hash of level i replaces it. With index 5 (bits 1, 0, 1) the steps are
    // H(s0, hist), H(hist, z1), H(s2, hist).
    const HashOutTarget a = select_hash(builder, bits[i], siblings[i], hist);
    const HashOutTarget b = select_hash(builder, bits[i], hist, z);
    std::vector<Target> in(a.elements.begin(), a.elements.end());
    in.insert(in.end(), b.elements.begin(), b.elements.end());
    hist = HashOutTarget::from_vec(builder.hash_n_to_m_no_pad(in, 4));
  }
  return {hist, current};
}

// The historical fold starts from the value itself, so that root covers leaves 0 to index
// inclusive.
HistoricalRootMerkleProofGadget HistoricalRootMerkleProofGadget::add_virtual_to_zero_gt(CircuitBuilder& builder,
                                                                                        size_t height) {
  HistoricalRootMerkleProofGadget g = virtual_inputs(builder, height);
  std::tie(g.historical_root, g.root) =
      compute_root_historical_root_with_historical_state(builder, g.index, g.value, g.siblings, g.value);
  return g;
}

// The historical fold starts from four zero elements, so that root covers just the leaves before
// index.
HistoricalRootMerkleProofGadget HistoricalRootMerkleProofGadget::add_virtual_to_zero_gte(CircuitBuilder& builder,
                                                                                         size_t height) {
  HistoricalRootMerkleProofGadget g = virtual_inputs(builder, height);
  HashOutTarget empty;
  for (auto& e : empty.elements) e = builder.zero();
  std::tie(g.historical_root, g.root) =
      compute_root_historical_root_with_historical_state(builder, g.index, g.value, g.siblings, empty);
  return g;
}

// Siblings beyond the gadget's height are ignored. Too few give siblings_len, by which time index,
// value and the earlier siblings have already been written.
GadgetWitnessResult HistoricalRootMerkleProofGadget::set_witness_generic(WitnessWrite& witness, GoldilocksField idx,
                                                                         const VHashOut& val,
                                                                         std::span<const VHashOut> sibs) const {
  VYN_GADGET_TRY(witness.set_target(index, idx));
  VYN_GADGET_TRY(witness.set_hash_target(value, val.hash));
  for (size_t i = 0; i < siblings.size(); ++i) {
    if (i >= sibs.size()) return std::unexpected(GadgetWitnessError::siblings_len());
    VYN_GADGET_TRY(witness.set_hash_target(siblings[i], sibs[i].hash));
  }
  return {};
}

GadgetWitnessResult HistoricalRootMerkleProofGadget::set_witness_proof_core(
    WitnessWrite& witness, const vyn_core::MerkleProofCore<VHashOut>& proof) const {
  if (const auto log = varnak2::target_logger(LOG_TARGET); log->should_log(spdlog::level::debug))
    log->debug("🔍 Historical Merkle Proof set_witness - index: {}, value: {}", proof.index, proof.value.to_string());
  return set_witness_generic(witness, GoldilocksField{proof.index}, proof.value, proof.siblings);
}

std::string HistoricalRootMerkleProofGadget::debug_string() const {
  return "HistoricalRootMerkleProofGadget { root: " + root.to_debug_string() + ", historical_root: " +
         historical_root.to_debug_string() + ", value: " + value.to_debug_string() + ", index: " +
         index.to_debug_string() + ", siblings: " + hash_targets_debug(siblings) + " }";
}

}  // namespace vyn_common_circuit::hash::merkle::gadgets
