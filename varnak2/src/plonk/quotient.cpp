/*
 * Builds one quotient polynomial per alpha. The committed columns are sampled on a shifted coset
 * just large enough for the quotient, the vanishing polynomial evaluator combines all constraints
 * at each point, and each result is multiplied by the inverse of Z_H there. Workers take batches
 * of points and write to separate stretches of one shared value array. An inverse coset transform
 * then turns each alpha's column into coefficients.
 */
#include "varnak2/plonk/quotient.hpp"

#include <algorithm>

#include "field/zero_poly_coset.hpp"
#include "parallel/parallel.hpp"
#include "util/assert.hpp"
#include "util/bits.hpp"
#include "varnak2/plonk/permutation_polys.hpp"
#include "varnak2/plonk/vanishing_poly.hpp"
#include "varnak2/plonk/vars.hpp"

namespace varnak2 {

using F = field::GoldilocksField;

namespace {

// Working storage of one worker, sized once and reused for every batch it takes.
struct BatchScratch {
  std::vector<size_t> indices;
  std::vector<F> xs;
  std::vector<F> constants;
  std::vector<F> wires;
  // Point by point: the sigmas, the Zs batch here and at the next point.
  std::vector<F> sigma_rows, zs_rows, zs_next_rows;
  // One entry per point. The Z, lookup, partial-product and sigma spans point into the row vectors
  // above, so they hold only until those vectors are resized for the next batch.
  std::vector<std::span<const F>> local_zs, next_zs, local_lookup_zs, next_lookup_zs, partial_products, s_sigmas;
};

// The columns of a batch's polynomials (salt left out).
std::vector<std::span<const F>> polynomial_columns(const PolynomialBatch& batch) {
  std::vector<std::span<const F>> cols;
  for (size_t j = 0; j < batch.num_polys(); ++j) cols.push_back(batch.lde_column(j));
  return cols;
}

}  // namespace

std::vector<field::PolynomialCoeffs<F>> compute_quotient_polys(
    const CommonCircuitData& c, const ProverOnlyCircuitData& prover_data, const HashOut& public_inputs_hash,
    const PolynomialBatch& wires_commitment, const PolynomialBatch& zs_partial_products_and_lookup_commitment,
    std::span<const F> betas, std::span<const F> gammas, std::span<const F> deltas, std::span<const F> alphas) {
  const size_t degree_bits = c.degree_bits();
  const size_t rate_bits = c.config.fri_config.rate_bits;
  const size_t quotient_degree_bits = util::log2_ceil(c.quotient_degree_factor);
  // The subtraction in `step` is unsigned and would wrap if the quotient needed more bits than the
  // rate provides.
  VYN_ASSERT(quotient_degree_bits <= rate_bits,
             "Having constraints of degree higher than the rate is not supported yet. If we need this in the future, "
             "we can precompute the larger LDE before computing the `PolynomialBatch`s.");
  // The committed extension may be finer than the quotient needs, so only every step-th row is
  // read. With rate_bits 3 and a quotient degree factor of 7 or 8, quotient_degree_bits is 3 and
  // step is 1; with a factor of 4 it is 2 and step is 2.
  const size_t step = size_t{1} << (rate_bits - quotient_degree_bits);
  // Moving this many quotient points multiplies x by w^next_step, which has order 2^degree_bits.
  // That is one row further in the trace subgroup.
  const size_t next_step = size_t{1} << quotient_degree_bits;
  const size_t lde_bits = degree_bits + rate_bits;
  const size_t quotient_bits = degree_bits + quotient_degree_bits;
  const size_t lde_size = size_t{1} << quotient_bits;
  const F w = F::primitive_root_of_unity(quotient_bits);
  const F shift = F::MULTIPLICATIVE_GROUP_GENERATOR;

  const PolynomialBatch& preprocessed = prover_data.constants_sigmas_batch;
  const PolynomialBatch& zs_batch = zs_partial_products_and_lookup_commitment;
  // Column reads go up to (lde_size - 1) * step, which stays below 2^lde_bits only if all three
  // batches have exactly this shape.
  for (const PolynomialBatch* b : {&preprocessed, &wires_commitment, &zs_batch})
    VYN_ASSERT(b->degree_log == degree_bits && b->rate_bits == rate_bits && b->lde_size() == size_t{1} << lde_bits,
               "committed batch does not match the circuit's degree and rate");

  const field::ZeroPolyOnCoset z_h_on_coset = field::ZeroPolyOnCoset::new_(degree_bits, quotient_degree_bits);
  // The table values depend on the deltas but not on the point, so they are computed once here and
  // shared by every batch.
  const std::vector<std::vector<F>> lut_evals = compute_lut_evals(c, deltas);

  const size_t num_constants = c.num_constants;
  const size_t num_routed = c.config.num_routed_wires;
  const size_t num_challenges = c.config.num_challenges;
  const size_t zs_pp_end = c.num_zs_partial_products_polys();
  const bool has_lookups = c.num_lookup_polys != 0;
  const size_t num_alphas = alphas.size();

  // values[i * num_alphas + a]: round a's quotient at point i.
  std::vector<F> values(lde_size * num_alphas);
  // Rounds up, so a final partial batch gets its own turn; `len` below cuts it to the points that
  // remain.
  const size_t num_batches = (lde_size + QUOTIENT_BATCH_SIZE - 1) / QUOTIENT_BATCH_SIZE;

  // The extensions are read column by column, each a stretch of consecutive points (or
  // every step-th one), as the transforms wrote them.
  const std::vector<std::span<const F>> pre_cols = polynomial_columns(preprocessed);
  const std::vector<std::span<const F>> wire_cols = polynomial_columns(wires_commitment);
  const std::vector<std::span<const F>> zs_cols = polynomial_columns(zs_batch);
  VYN_ASSERT(pre_cols.size() >= num_constants + num_routed, "constants-sigmas batch too small");
  VYN_ASSERT(zs_cols.size() >= zs_pp_end, "Zs batch too small");
  const size_t num_wires = wire_cols.size();
  const size_t zs_width = zs_cols.size();

  // Batch b writes only to values[start * num_alphas, (start + len) * num_alphas), so workers need
  // no lock between them.
  parallel::for_each_range(num_batches, [&](size_t batch_begin, size_t batch_end) {
    BatchScratch s;
    for (size_t b = batch_begin; b < batch_end; ++b) {
      const size_t start = b * QUOTIENT_BATCH_SIZE;
      const size_t len = std::min(QUOTIENT_BATCH_SIZE, lde_size - start);
      s.indices.clear();
      s.xs.clear();
      for (auto* v : {&s.local_zs, &s.next_zs, &s.local_lookup_zs, &s.next_lookup_zs, &s.partial_products,
                      &s.s_sigmas})
        v->clear();
      // The stride is this batch's `len`, not the full batch size, so a short last batch is still
      // packed tightly.
      s.constants.resize(num_constants * len);
      s.wires.resize(num_wires * len);
      s.sigma_rows.resize(num_routed * len);
      s.zs_rows.resize(zs_width * len);
      s.zs_next_rows.resize(zs_width * len);
      const auto at = [&](std::span<const F> col, size_t i) { return col[i * step]; };
      // The index wraps because w^lde_size is 1. With lde_size 32 and next_step 4, point 30 reads
      // its next values at point 2.
      const auto next = [&](size_t i) { return (i + next_step) % lde_size; };
      // Constants and wires are laid out polynomial by polynomial, with the batch's points side by
      // side for the gate evaluators. Sigmas and Zs are laid out point by point, so that one
      // point's values form a single contiguous span.
      for (size_t j = 0; j < num_constants; ++j)
        for (size_t k = 0; k < len; ++k) s.constants[j * len + k] = at(pre_cols[j], start + k);
      for (size_t j = 0; j < num_wires; ++j)
        for (size_t k = 0; k < len; ++k) s.wires[j * len + k] = at(wire_cols[j], start + k);
      for (size_t r = 0; r < num_routed; ++r)
        for (size_t k = 0; k < len; ++k) s.sigma_rows[k * num_routed + r] = at(pre_cols[num_constants + r], start + k);
      for (size_t j = 0; j < zs_width; ++j)
        for (size_t k = 0; k < len; ++k) {
          s.zs_rows[k * zs_width + j] = at(zs_cols[j], start + k);
          s.zs_next_rows[k * zs_width + j] = at(zs_cols[j], next(start + k));
        }

      // One exponentiation finds the batch's first coset point; each later x costs one
      // multiplication. The order must match the column reads above, where index i stands for
      // shift * w^i.
      F x = shift * w.exp_u64(start);
      for (size_t k = 0; k < len; ++k, x = x * w) {
        const std::span<const F> zs(s.zs_rows.data() + k * zs_width, zs_width);
        const std::span<const F> zs_next(s.zs_next_rows.data() + k * zs_width, zs_width);
        s.indices.push_back(start + k);
        s.xs.push_back(x);
        // A Zs row holds the Z of each round first, then the partial products up to zs_pp_end,
        // then the lookup columns.
        s.local_zs.push_back(zs.first(num_challenges));
        s.next_zs.push_back(zs_next.first(num_challenges));
        s.partial_products.push_back(zs.subspan(num_challenges, zs_pp_end - num_challenges));
        s.s_sigmas.push_back(std::span<const F>(s.sigma_rows.data() + k * num_routed, num_routed));
        // Without lookups both lists must stay empty, because the evaluator asserts it.
        if (has_lookups) {
          s.local_lookup_zs.push_back(zs.subspan(zs_pp_end));
          s.next_lookup_zs.push_back(zs_next.subspan(zs_pp_end));
        }
      }

      const EvaluationVarsBaseBatch vars(len, std::span<const F>(s.constants.data(), num_constants * len),
                                         std::span<const F>(s.wires.data(), num_wires * len), public_inputs_hash);
      const std::span<F> out(values.data() + start * num_alphas, len * num_alphas);
      eval_vanishing_poly_base_batch_into(c, s.indices, s.xs, vars, s.local_zs, s.next_zs, s.local_lookup_zs,
                                          s.next_lookup_zs, s.partial_products, s.s_sigmas, betas, gammas, deltas,
                                          alphas, z_h_on_coset, lut_evals, out);
      // Turns the combined constraint values into quotient values. The inverse is looked up by the
      // point's index in the whole coset, not its position in the batch.
      for (size_t k = 0; k < len; ++k) {
        const F inv = z_h_on_coset.eval_inverse(start + k);
        for (size_t a = 0; a < num_alphas; ++a) out[k * num_alphas + a] = out[k * num_alphas + a] * inv;
      }
    }
  });

  // Gathers alpha a's value from every point into one column. The transform must use the same
  // shift as the evaluation points, or the coefficients would belong to a different polynomial.
  return parallel::map_index(num_alphas, [&](size_t a) {
    field::PolynomialValues<F> column{std::vector<F>(lde_size)};
    for (size_t i = 0; i < lde_size; ++i) column.values[i] = values[i * num_alphas + a];
    return std::move(column).coset_ifft(shift);
  });
}

}  // namespace varnak2
