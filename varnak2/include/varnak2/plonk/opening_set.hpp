#pragma once
// The values a proof opens: every committed polynomial at zeta, the Z and lookup
// polynomials also at g·zeta. Regrouped into FRI batches by `to_fri_openings`
// (plonk/openings.hpp).

#include <span>
#include <vector>

#include "field/extension.hpp"
#include "varnak2/fri/polynomial_batch.hpp"
#include "varnak2/plonk/circuit_data.hpp"
#include "varnak2/plonk/openings.hpp"
#include "varnak2/plonk/proof.hpp"

namespace varnak2 {

// Each polynomial of the batch, lifted to the extension, at `point`; on the worker pool,
// in polynomial order.
std::vector<field::QuadraticExtension> eval_batch_at(const PolynomialBatch& batch,
                                                     const field::QuadraticExtension& point);

// The opening set of a proof at zeta, g being the generator of the row subgroup. Fatal
// when a batch holds fewer polynomials than the common data gives it.
OpeningSet new_opening_set(const field::QuadraticExtension& zeta, const field::QuadraticExtension& g,
                           const PolynomialBatch& constants_sigmas_batch, const PolynomialBatch& wires_batch,
                           const PolynomialBatch& zs_partial_products_batch,
                           const PolynomialBatch& quotient_polys_batch, const CommonCircuitData& common_data);

}  // namespace varnak2
