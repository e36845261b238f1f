#pragma once
// In-circuit verification of a user's end-cap proof: a proof of the circuit with the
// given fingerprint whose four public inputs commit an end-cap result and statistics,
// and whose checkpoint tree root is a historical root of the checkpoint tree.

#include <cstdint>
#include <memory>
#include <string>

#include "vyn_common_circuit/hash/merkle/gadgets/historical_root_merkle_proof.hpp"
#include "vyn_rollup_circuit/guta/verify.hpp"
#include "vyn_rollup_circuit/ups/end_cap_gadgets.hpp"

namespace vyn_rollup_circuit::guta {

using vyn_common_circuit::hash::merkle::gadgets::HistoricalRootMerkleProofGadget;
using vyn_core::UPSEndCapResultCompact;

inline constexpr size_t END_CAP_PUBLIC_INPUTS = 4;
inline constexpr size_t CHECKPOINT_TREE_HEIGHT = 32;

using vyn_rollup_circuit::ups::UPSEndCapResultCompactGadget;

struct VerifyEndCapProofGadget {
  UPSEndCapResultCompactGadget end_cap_result_gadget;
  GUTAStatsGadget guta_stats;
  HistoricalRootMerkleProofGadget checkpoint_historical_merkle_proof;
  VerifierCircuitTarget verifier_data;
  ProofWithPublicInputsTarget proof_target;
  std::shared_ptr<const CommonCircuitData> end_cap_common;

  // Fatal "children proofs should have 4 public inputs" for other common data.
  static VerifyEndCapProofGadget add_virtual_to(CircuitBuilder& builder, const CommonCircuitData& end_cap_common,
                                                uint64_t cap_height, const HashOutTarget& fingerprint);
  WitnessResult set_witness(WitnessWrite& witness, const UPSEndCapResultCompact& result, const GUTAStats& stats,
                            const MerkleProofCore<>& checkpoint_historical_proof, const ProofWithPublicInputs& proof,
                            const VerifierOnlyCircuitData& verifier_data) const;

  // The end cap as the change of its user's leaf (level 24, index user id), under the
  // current checkpoint tree root of the historical proof.
  GlobalUserTreeAggregatorHeaderGadget to_header(CircuitBuilder& builder, const HashOutTarget& whitelist) const;
};

}  // namespace vyn_rollup_circuit::guta
