#pragma once
// The batch opening proof: all opened polynomials combined by powers of the batching
// challenge alpha, each batch divided by (X - its point), proved low-degree by one FRI
// proof over the committed oracles.

#include <span>

#include "field/extension.hpp"
#include "field/polynomial.hpp"
#include "varnak2/fri/fri_params.hpp"
#include "varnak2/fri/polynomial_batch.hpp"
#include "varnak2/fri/proof.hpp"
#include "varnak2/fri/structure.hpp"
#include "varnak2/iop/challenger.hpp"
#include "varnak2/util/timing.hpp"

namespace varnak2 {

// (p - p(point)) / (X - point) for p = coeffs, with one zero coefficient appended so the
// length stays that of p. The remainder is dropped unchecked. Empty stays empty.
field::PolynomialCoeffs<field::QuadraticExtension> divide_by_linear_padded(
    const field::PolynomialCoeffs<field::QuadraticExtension>& coeffs, const field::QuadraticExtension& point);

// Draws alpha from `challenger` (which holds the transcript through the openings), then
// proves the instance's openings of `oracles` (in oracle order). Scopes "reduce batch of
// {} polynomials" per batch and "perform final FFT {}". Fatal when a polynomial of the
// instance names a missing oracle or polynomial.
FriProof prove_openings(const FriInstanceInfo& instance, std::span<const PolynomialBatch* const> oracles,
                        Challenger& challenger, const FriParams& fri_params, TimingTree& timing);

}  // namespace varnak2
