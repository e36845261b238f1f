#pragma once
// The prover's polynomials of the permutation argument (partial products and Z, per
// challenge round) and of the lookup argument (running evaluation and partial sums),
// as values on the circuit's rows, and the polynomial of one lookup table.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "field/goldilocks.hpp"
#include "field/polynomial.hpp"
#include "varnak2/iop/witness.hpp"
#include "varnak2/plonk/circuit_data.hpp"

namespace varnak2 {

// num_partial_products partial-product polynomials, then Z (with Z(x_0) = 1).
std::vector<field::PolynomialValues<field::GoldilocksField>> wires_permutation_partial_products_and_zs(
    const MatrixWitness& witness, field::GoldilocksField beta, field::GoldilocksField gamma,
    const ProverOnlyCircuitData& prover_data, const CommonCircuitData& common_data);

// The running evaluation of the tables, then the partial sums 1 .. m of the round with
// challenges d0 .. d3. Rows outside every table's span hold zero.
std::vector<field::PolynomialValues<field::GoldilocksField>> compute_lookup_polys(
    const MatrixWitness& witness, const std::array<field::GoldilocksField, 4>& deltas,
    const ProverOnlyCircuitData& prover_data, const CommonCircuitData& common_data);

// Table `lut_index` as coefficients input + d1 * output, padded with the first entry's
// coefficient to a multiple of the table slots per row, zero-extended to `degree` and
// reversed, so the first entry multiplies the highest power.
field::PolynomialCoeffs<field::GoldilocksField> get_lut_poly(const CommonCircuitData& common_data, size_t lut_index,
                                                             std::span<const field::GoldilocksField> deltas,
                                                             size_t degree);

// The value at d3 of table r's polynomial, for the lengths both vanishing forms use.
field::GoldilocksField lut_poly_eval(const CommonCircuitData& common_data, size_t lut_index,
                                     std::span<const field::GoldilocksField> deltas);

// Every round's table values at its d3 (round i reads deltas[4i .. 4i + 4]), as both
// vanishing forms read them: one vector per round, one value per table. Empty without
// lookups.
std::vector<std::vector<field::GoldilocksField>> compute_lut_evals(const CommonCircuitData& common_data,
                                                                   std::span<const field::GoldilocksField> deltas);

}  // namespace varnak2
