/*
 * Combines every opened polynomial into a single one and hands it to the FRI prover. Each batch is
 * reduced with powers of one challenge, divided by the linear factor of its opening point and
 * added to a running sum. That sum is then extended by the rate and evaluated on a coset.
 */
#include "varnak2/fri/oracle.hpp"

#include <functional>
#include <string>
#include <vector>

#include "util/assert.hpp"
#include "varnak2/fri/prover.hpp"
#include "varnak2/plonk/reducing.hpp"

namespace varnak2 {

using field::GoldilocksField;
using field::QuadraticExtension;
using ExtCoeffs = field::PolynomialCoeffs<QuadraticExtension>;

// Keeps the input's length by leaving a zero on top, so a power-of-two length stays one. For
// coefficients [6, 5, 1] and point 1 the accumulator runs 1, then 6, giving [6, 1, 0]; the
// remainder 12 is dropped.
ExtCoeffs divide_by_linear_padded(const ExtCoeffs& coeffs, const QuadraticExtension& point) {
  const size_t n = coeffs.len();
  if (n == 0) return {};
  // Synthetic division from the top: q[i - 1] = c[i] + point·q[i]; the last accumulator
  // (the remainder) is not kept.
  std::vector<QuadraticExtension> quotient(n, QuadraticExtension::ZERO);
  QuadraticExtension acc = QuadraticExtension::ZERO;
  for (size_t i = n; i-- > 1;) {
    acc = acc * point + coeffs.coeffs[i];
    quotient[i - 1] = acc;
  }
  return ExtCoeffs{std::move(quotient)};
}

FriProof prove_openings(const FriInstanceInfo& instance, std::span<const PolynomialBatch* const> oracles,
                        Challenger& challenger, const FriParams& fri_params, TimingTree& timing) {
  using Coeffs = field::PolynomialCoeffs<GoldilocksField>;

  // Drawn from the transcript before fri_proof uses the same challenger; moving this draw would
  // change the challenges.
  const QuadraticExtension alpha = challenger.get_extension_challenge();
  plonk::ReducingFactor alpha_powers = plonk::ReducingFactor::new_(alpha);
  ExtCoeffs final_poly;

  for (const FriBatchInfo& batch : instance.batches) {
    std::vector<std::reference_wrapper<const Coeffs>> polys;
    polys.reserve(batch.polynomials.size());
    for (const FriPolynomialInfo& info : batch.polynomials) {
      VYN_ASSERT(info.oracle_index < oracles.size(), "index out of bounds: no such oracle");
      const PolynomialBatch& oracle = *oracles[info.oracle_index];
      VYN_ASSERT(info.polynomial_index < oracle.polynomials.size(), "index out of bounds: no such polynomial");
      // Stores a reference, so the coefficients stay in the oracle.
      polys.emplace_back(oracle.polynomials[info.polynomial_index]);
    }

    ExtCoeffs composition = [&] {
      TimingScope scope(timing, "reduce batch of " + std::to_string(polys.size()) + " polynomials");
      return alpha_powers.reduce_polys_base(polys);
    }();
    ExtCoeffs quotient = divide_by_linear_padded(composition, batch.point);
    // The shift comes before the addition so that it applies to earlier batches only, not to the
    // quotient just computed.
    final_poly = alpha_powers.shift_poly(std::move(final_poly));
    final_poly = final_poly + quotient;
  }

  const size_t lde_len = final_poly.len() << fri_params.config.rate_bits;
  final_poly = final_poly.padded(lde_len);
  field::PolynomialValues<QuadraticExtension> lde_values = [&] {
    TimingScope scope(timing, "perform final FFT " + std::to_string(lde_len));
    // Only the first len >> rate_bits coefficients are live: the first layers are copies.
    return final_poly.coset_fft_with_options(
        QuadraticExtension::from_base(GoldilocksField::MULTIPLICATIVE_GROUP_GENERATOR), fri_params.config.rate_bits);
  }();

  return fri_proof(oracles, std::move(final_poly), std::move(lde_values), challenger, fri_params, timing);
}

}  // namespace varnak2
