#pragma once
// The in-circuit form of a proof's Fiat-Shamir transcript: the same observations and
// draws as the native `get_challenges`, each absorption a Poseidon row of the verifying
// circuit, so that equal proofs give equal challenge values.

#include <span>
#include <vector>

#include "varnak2/fri/fri_params.hpp"
#include "varnak2/fri/proof_targets.hpp"
#include "varnak2/hash/hash_targets.hpp"
#include "varnak2/iop/ext_target.hpp"
#include "varnak2/iop/recursive_challenger.hpp"
#include "varnak2/iop/target.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"
#include "varnak2/plonk/proof_targets.hpp"

namespace varnak2 {

struct CommonCircuitData;

struct FriChallengeSetTarget {
  ExtensionTarget alpha;
  // One per commit-phase cap.
  std::vector<ExtensionTarget> betas;
  Target pow_response;
  // The raw draws, not reduced modulo the LDE size: the FRI verifier keeps their low bits.
  std::vector<Target> query_indices;

  friend bool operator==(const FriChallengeSetTarget&, const FriChallengeSetTarget&) = default;
};

struct ProofChallengesTarget {
  std::vector<Target> betas;
  std::vector<Target> gammas;
  std::vector<Target> alphas;
  // Empty without lookups; else the betas, the gammas, then 2 * num_challenges draws.
  std::vector<Target> deltas;
  ExtensionTarget zeta;
  FriChallengeSetTarget fri;

  friend bool operator==(const ProofChallengesTarget&, const ProofChallengesTarget&) = default;
};

// Continues the transcript `challenger` holds: alpha, one beta per cap, the final
// polynomial and the proof-of-work witness observed, pow_response, the query draws.
FriChallengeSetTarget fri_challenges(RecursiveChallenger& challenger, CircuitBuilder& builder,
                                     std::span<const MerkleCapTarget> commit_phase_merkle_caps,
                                     const PolynomialCoeffsExtTarget& final_poly, Target pow_witness,
                                     const FriConfig& inner_fri_config);

// `common_data` is the verified (inner) circuit's.
ProofChallengesTarget get_challenges(CircuitBuilder& builder, const HashOutTarget& public_inputs_hash,
                                     const MerkleCapTarget& wires_cap,
                                     const MerkleCapTarget& plonk_zs_partial_products_cap,
                                     const MerkleCapTarget& quotient_polys_cap, const OpeningSetTarget& openings,
                                     std::span<const MerkleCapTarget> commit_phase_merkle_caps,
                                     const PolynomialCoeffsExtTarget& final_poly, Target pow_witness,
                                     const HashOutTarget& inner_circuit_digest,
                                     const CommonCircuitData& common_data);

// The same, reading the commitments and openings of `proof`.
ProofChallengesTarget get_challenges(CircuitBuilder& builder, const ProofTarget& proof,
                                     const HashOutTarget& public_inputs_hash,
                                     const HashOutTarget& inner_circuit_digest,
                                     const CommonCircuitData& common_data);

}  // namespace varnak2
