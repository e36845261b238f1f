#pragma once
// Every verifier challenge of one proof, re-derived from the proof's commitments and
// openings in the transcript order the prover followed.

#include <span>
#include <vector>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "field/polynomial.hpp"
#include "varnak2/fri/challenges.hpp"
#include "varnak2/hash/hash_types.hpp"
#include "varnak2/hash/merkle_proofs.hpp"
#include "varnak2/plonk/circuit_data.hpp"
#include "varnak2/plonk/proof.hpp"

namespace varnak2 {

struct ProofChallenges {
  std::vector<field::GoldilocksField> betas;
  std::vector<field::GoldilocksField> gammas;
  std::vector<field::GoldilocksField> alphas;
  // Empty without lookups; else the betas, the gammas, then 2 * num_challenges draws.
  std::vector<field::GoldilocksField> deltas;
  field::QuadraticExtension zeta;
  FriChallengeSet fri;

  friend bool operator==(const ProofChallenges&, const ProofChallenges&) = default;
};

ProofChallenges get_challenges(const HashOut& public_inputs_hash, const MerkleCap& wires_cap,
                               const MerkleCap& plonk_zs_partial_products_cap, const MerkleCap& quotient_polys_cap,
                               const OpeningSet& openings, std::span<const MerkleCap> commit_phase_merkle_caps,
                               const field::PolynomialCoeffs<field::QuadraticExtension>& final_poly,
                               field::GoldilocksField pow_witness, const HashOut& circuit_digest,
                               const CommonCircuitData& common_data);

// The same, reading the commitments and openings of `proof`.
ProofChallenges get_challenges(const Proof& proof, const HashOut& public_inputs_hash, const HashOut& circuit_digest,
                               const CommonCircuitData& common_data);

}  // namespace varnak2
