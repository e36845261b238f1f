#pragma once
// Gadgets of recursion trees: every proof entering a tree is a leaf of an append-only
// proof tree; node circuits verify leaf and aggregate proofs two at a time. An aggregate
// proof's four public inputs are its combined header hash
// H(whitelist root, H(start root, end root)).

#include <cstdint>
#include <expected>
#include <string>

#include "varnak2/hash/hash_targets.hpp"
#include "varnak2/iop/witness.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/circuit_data.hpp"
#include "varnak2/plonk/proof.hpp"
#include "varnak2/plonk/proof_targets.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/historical_root_merkle_proof.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/merkle_proof.hpp"
#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_crypto/common/witnesses/vrecursion.hpp"

namespace vyn_common_circuit::treeprover::vrecursion {

using hash::merkle::gadgets::DeltaMerkleProofGadget;
using hash::merkle::gadgets::GadgetWitnessResult;
using hash::merkle::gadgets::HistoricalRootMerkleProofGadget;
using hash::merkle::gadgets::MerkleProofGadget;
using varnak2::CircuitBuilder;
using varnak2::CommonCircuitData;
using varnak2::HashOutTarget;
using varnak2::ProofWithPublicInputs;
using varnak2::ProofWithPublicInputsTarget;
using varnak2::VerifierCircuitTarget;
using varnak2::VerifierOnlyCircuitData;
using varnak2::WitnessWrite;
using vyn_core::VHashOut;
using vyn_crypto::common::AttestProofInTreeInput;
using vyn_crypto::common::VRecursionAggStandardHeader;

// A write error of a gadget setter: the witness's, the Merkle setter's or the proof's.
struct TreeWitnessError {
  std::string message;
  const std::string& what() const { return message; }
};
using TreeWitnessResult = std::expected<void, TreeWitnessError>;

struct VRecursionAggStandardHeaderGadget {
  HashOutTarget state_transition_start;
  HashOutTarget state_transition_end;
  HashOutTarget agg_circuit_whitelist_root;

  HashOutTarget get_combined_hash(CircuitBuilder& builder) const;
  TreeWitnessResult set_witness(WitnessWrite& witness, const VRecursionAggStandardHeader& header) const;
};

// H(fingerprint of the verifier data) over its cap elements then digest elements.
HashOutTarget verifier_data_fingerprint(CircuitBuilder& builder, const VerifierCircuitTarget& vd);

struct VerifyLeafProofGadget {
  DeltaMerkleProofGadget insert_leaf_proof;
  VerifierCircuitTarget verifier_data;
  ProofWithPublicInputsTarget proof;
  HashOutTarget fingerprint;
  HashOutTarget public_inputs_hash;
  HashOutTarget leaf_hash;

  // Fatal "leaf proofs should have 4 public inputs" for other common data.
  static VerifyLeafProofGadget add_virtual_to(CircuitBuilder& builder, uint64_t tree_height,
                                              const CommonCircuitData& common_data, uint64_t cap_height);
  TreeWitnessResult set_witness(WitnessWrite& witness, const vyn_core::DeltaMerkleProofCore<VHashOut>& insert_leaf_proof,
                                const ProofWithPublicInputs& proof, const VerifierOnlyCircuitData& verifier_data) const;
};

struct VerifyAggProofGadget {
  VRecursionAggStandardHeaderGadget header;
  MerkleProofGadget whitelist_merkle_proof;
  VerifierCircuitTarget verifier_data;
  ProofWithPublicInputsTarget proof;

  // Fatal "children proofs should have 4 public inputs" for other common data.
  static VerifyAggProofGadget add_virtual_to(CircuitBuilder& builder, const CommonCircuitData& common_data,
                                             uint64_t cap_height);
  TreeWitnessResult set_witness(WitnessWrite& witness, const vyn_core::MerkleProofCore<VHashOut>& whitelist_proof,
                                const VRecursionAggStandardHeader& header, const ProofWithPublicInputs& proof,
                                const VerifierOnlyCircuitData& verifier_data) const;
};

struct AttestProofInTreeGadget {
  HashOutTarget fingerprint;
  HashOutTarget public_inputs_hash;
  MerkleProofGadget inclusion_proof;
  HashOutTarget root;

  static AttestProofInTreeGadget add_virtual_to(CircuitBuilder& builder, uint64_t tree_height);
  TreeWitnessResult set_witness(WitnessWrite& witness, const AttestProofInTreeInput& input) const;
};

// A proof whose public inputs are H(earlier root of the same tree, inner hash).
struct AttestTreeAwareProofInTreeGadget {
  HashOutTarget fingerprint;
  HashOutTarget inner_public_inputs_hash;
  HistoricalRootMerkleProofGadget historical_root_proof;
  MerkleProofGadget inclusion_proof;
  HashOutTarget public_inputs_hash;
  HashOutTarget root;

  static AttestTreeAwareProofInTreeGadget add_virtual_to(CircuitBuilder& builder, uint64_t tree_height);
};

}  // namespace vyn_common_circuit::treeprover::vrecursion
