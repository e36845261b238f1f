#pragma once
// The FRI prover: folds the combined polynomial down to its final polynomial while
// committing to every folded codeword, grinds a proof-of-work witness, and opens the
// initial trees and every codeword at each query index.

#include <cstdint>
#include <span>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "field/polynomial.hpp"
#include "varnak2/fri/fri_params.hpp"
#include "varnak2/fri/proof.hpp"
#include "varnak2/fri/polynomial_batch.hpp"
#include "varnak2/hash/merkle_tree.hpp"
#include "varnak2/iop/challenger.hpp"
#include "varnak2/util/timing.hpp"

namespace varnak2 {

// `lde_polynomial_values` are the values of `lde_polynomial_coeffs` on g0·H in natural
// order, both of the LDE length. The challenger must stand right after the draw of the
// batching challenge alpha. Unequal lengths are fatal.
FriProof fri_proof(std::span<const PolynomialBatch* const> initial_oracles,
                   field::PolynomialCoeffs<field::QuadraticExtension> lde_polynomial_coeffs,
                   field::PolynomialValues<field::QuadraticExtension> lde_polynomial_values, Challenger& challenger,
                   const FriParams& fri_params, TimingTree& timing);

// The leading zeros that a proof-of-work response must have.
uint32_t fri_min_pow_leading_zeros(const FriParams& fri_params);

// The smallest witness w whose response, drawn right after observing w on this
// challenger, has `min_leading_zeros` leading zeros. Searched on the worker pool with a
// result independent of scheduling; the challenger is not changed.
field::GoldilocksField fri_proof_of_work(const Challenger& challenger, uint32_t min_leading_zeros);

// Whether observing w on a copy of the challenger and drawing gives such a response.
bool fri_pow_response_passes(const Challenger& challenger, field::GoldilocksField witness, uint32_t min_leading_zeros);

}  // namespace varnak2
