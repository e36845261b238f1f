#pragma once
// The FRI half of a proof's Fiat-Shamir transcript: batching challenge, one folding
// challenge per commit-phase cap, the proof-of-work response and the query indices.

#include <cstdint>
#include <span>
#include <vector>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "field/polynomial.hpp"
#include "varnak2/fri/fri_params.hpp"
#include "varnak2/hash/merkle_proofs.hpp"
#include "varnak2/iop/challenger.hpp"

namespace varnak2 {

struct FriChallengeSet {
  field::QuadraticExtension alpha;
  // One per commit-phase cap.
  std::vector<field::QuadraticExtension> betas;
  // Drawn right after the proof-of-work witness; its leading zeros are the work.
  field::GoldilocksField pow_response;
  // LDE indices, each below 2^(degree_bits + rate_bits).
  std::vector<uint64_t> query_indices;

  friend bool operator==(const FriChallengeSet&, const FriChallengeSet&) = default;
};

// Continues the transcript that `challenger` holds (everything up to the openings).
FriChallengeSet fri_challenges(Challenger& challenger, std::span<const MerkleCap> commit_phase_merkle_caps,
                               const field::PolynomialCoeffs<field::QuadraticExtension>& final_poly,
                               field::GoldilocksField pow_witness, uint64_t degree_bits, const FriConfig& config);

}  // namespace varnak2
