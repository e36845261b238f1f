#pragma once
// The quotient polynomials of a proof: per challenge round, the vanishing polynomial
// divided by Z_H, evaluated on the quotient domain (a sub-sampling of the committed LDE
// coset) and interpolated back to coefficients.

#include <span>
#include <vector>

#include "field/goldilocks.hpp"
#include "field/polynomial.hpp"
#include "varnak2/fri/polynomial_batch.hpp"
#include "varnak2/hash/hash_types.hpp"
#include "varnak2/plonk/circuit_data.hpp"

namespace varnak2 {

// Points per call of the batch evaluation: each gate type is evaluated once per batch.
inline constexpr size_t QUOTIENT_BATCH_SIZE = 32;

// One polynomial of 2^(degree_bits + log2_ceil(quotient_degree_factor)) coefficients per
// alpha, in the order of alphas.
std::vector<field::PolynomialCoeffs<field::GoldilocksField>> compute_quotient_polys(
    const CommonCircuitData& common_data, const ProverOnlyCircuitData& prover_data, const HashOut& public_inputs_hash,
    const PolynomialBatch& wires_commitment, const PolynomialBatch& zs_partial_products_and_lookup_commitment,
    std::span<const field::GoldilocksField> betas, std::span<const field::GoldilocksField> gammas,
    std::span<const field::GoldilocksField> deltas, std::span<const field::GoldilocksField> alphas);

}  // namespace varnak2
