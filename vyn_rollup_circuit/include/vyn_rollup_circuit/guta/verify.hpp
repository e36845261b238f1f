#pragma once
// In-circuit verification of a child aggregation proof: the proof verifies under its
// verifier data, that data's fingerprint is a leaf of the height-4 whitelist named by the
// child's header, and the child published exactly this header's hash. Every
// aggregation proof has 15 public inputs: reward branch 0-3, reward leaf 4-7, jobs
// completed 8-10 (deploy contracts, register users, aggregations) and the header hash
// 11-14.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/circuit_data.hpp"
#include "varnak2/plonk/proof.hpp"
#include "varnak2/plonk/proof_targets.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/merkle_proof.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/sub_tree_top_line.hpp"
#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_rollup_circuit/guta/header.hpp"

namespace vyn_rollup_circuit::guta {

using varnak2::CommonCircuitData;
using varnak2::ProofWithPublicInputs;
using varnak2::ProofWithPublicInputsTarget;
using varnak2::VerifierCircuitTarget;
using varnak2::VerifierOnlyCircuitData;
using vyn_common_circuit::hash::merkle::gadgets::MerkleProofGadget;
using vyn_common_circuit::hash::merkle::gadgets::SubTreeNodeTopLineGadget;
using vyn_core::MerkleProofCore;

inline constexpr size_t GUTA_PUBLIC_INPUTS = 15;
inline constexpr size_t GUTA_WHITELIST_TREE_HEIGHT = 4;

// 2^cap_height cap hashes, then the digest.
VerifierCircuitTarget add_virtual_verifier_data(CircuitBuilder& builder, uint64_t cap_height);
// The cap hashes both sides have, in order, then the digest.
WitnessResult set_verifier_data(WitnessWrite& witness, const VerifierCircuitTarget& target,
                                const VerifierOnlyCircuitData& data);

struct VerifyGUTAProofGadget {
  GlobalUserTreeAggregatorHeaderGadget guta_proof_header_gadget;
  MerkleProofGadget guta_whitelist_merkle_proof;
  VerifierCircuitTarget verifier_data;
  ProofWithPublicInputsTarget proof_target;
  std::shared_ptr<const CommonCircuitData> child_common;

  // Fatal "GUTA proofs should have 15 public inputs" for other common data.
  static VerifyGUTAProofGadget add_virtual_to(CircuitBuilder& builder, const CommonCircuitData& child_common,
                                              uint64_t cap_height);
  WitnessResult set_witness(WitnessWrite& witness, const MerkleProofCore<>& whitelist_proof,
                            const GlobalUserTreeAggregatorHeader& header, const ProofWithPublicInputs& proof,
                            const VerifierOnlyCircuitData& verifier_data) const;
  std::span<const Target> public_inputs() const { return proof_target.public_inputs; }
  std::string debug_string() const;
};

struct GUTAHeaderLineProofGadget {
  SubTreeNodeTopLineGadget top_line_gadget;
  GlobalUserTreeAggregatorHeaderGadget new_guta_header;
};

// The child's transition lifted up its top line.
struct VerifyGUTAProofToLineGadget {
  VerifyGUTAProofGadget verify_guta_proof_gadget;
  GUTAHeaderLineProofGadget header_line_gadget;

  static VerifyGUTAProofToLineGadget add_virtual_to(CircuitBuilder& builder, const CommonCircuitData& child_common,
                                                    uint64_t cap_height, size_t top_line_siblings, size_t level_bound);
  WitnessResult set_witness(WitnessWrite& witness, const MerkleProofCore<>& whitelist_proof,
                            const GlobalUserTreeAggregatorHeader& header, const ProofWithPublicInputs& proof,
                            const VerifierOnlyCircuitData& verifier_data, std::span<const VHashOut> top_line_siblings) const;
  std::string debug_string() const;
};

// The reward node of a child: the hash of its public inputs 0 to 7.
HashOutTarget child_reward_node(CircuitBuilder& builder, std::span<const Target> child_public_inputs);
// A header as JSON, for debug lines.
std::string header_json(const GlobalUserTreeAggregatorHeader& header);

}  // namespace vyn_rollup_circuit::guta
