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
  std::vector<std::span<const F>> local_zs, next_zs, local_lookup_zs, next_lookup_zs, partial_products, s_sigmas;
};

// Natural-order LDE point `index` of a batch whose leaves are in bit-reversed order.
std::span<const F> lde_values_at(const PolynomialBatch& batch, size_t index, size_t step, size_t lde_bits) {
  return batch.get_lde_values(util::reverse_bits(index * step, lde_bits), 1);
}

}  // namespace

std::vector<field::PolynomialCoeffs<F>> compute_quotient_polys(
    const CommonCircuitData& c, const ProverOnlyCircuitData& prover_data, const HashOut& public_inputs_hash,
    const PolynomialBatch& wires_commitment, const PolynomialBatch& zs_partial_products_and_lookup_commitment,
    std::span<const F> betas, std::span<const F> gammas, std::span<const F> deltas, std::span<const F> alphas) {
  const size_t degree_bits = c.degree_bits();
  const size_t rate_bits = c.config.fri_config.rate_bits;
  const size_t quotient_degree_bits = util::log2_ceil(c.quotient_degree_factor);
  VYN_ASSERT(quotient_degree_bits <= rate_bits,
             "Having constraints of degree higher than the rate is not supported yet. If we need this in the future, "
             "we can precompute the larger LDE before computing the `PolynomialBatch`s.");
  const size_t step = size_t{1} << (rate_bits - quotient_degree_bits);
  const size_t next_step = size_t{1} << quotient_degree_bits;
  const size_t lde_bits = degree_bits + rate_bits;
  const size_t quotient_bits = degree_bits + quotient_degree_bits;
  const size_t lde_size = size_t{1} << quotient_bits;
  const F w = F::primitive_root_of_unity(quotient_bits);
  const F shift = F::MULTIPLICATIVE_GROUP_GENERATOR;

  const PolynomialBatch& preprocessed = prover_data.constants_sigmas_batch;
  const PolynomialBatch& zs_batch = zs_partial_products_and_lookup_commitment;
  for (const PolynomialBatch* b : {&preprocessed, &wires_commitment, &zs_batch})
    VYN_ASSERT(b->degree_log == degree_bits && b->rate_bits == rate_bits && b->lde_size() == size_t{1} << lde_bits,
               "committed batch does not match the circuit's degree and rate");

  const field::ZeroPolyOnCoset z_h_on_coset = field::ZeroPolyOnCoset::new_(degree_bits, quotient_degree_bits);
  const std::vector<std::vector<F>> lut_evals = compute_lut_evals(c, deltas);

  const size_t num_constants = c.num_constants;
  const size_t num_routed = c.config.num_routed_wires;
  const size_t num_challenges = c.config.num_challenges;
  const size_t zs_pp_end = c.num_zs_partial_products_polys();
  const bool has_lookups = c.num_lookup_polys != 0;
  const size_t num_alphas = alphas.size();

  // values[i * num_alphas + a]: round a's quotient at point i.
  std::vector<F> values(lde_size * num_alphas);
  const size_t num_batches = (lde_size + QUOTIENT_BATCH_SIZE - 1) / QUOTIENT_BATCH_SIZE;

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
      size_t num_wires = 0;
      F x = shift * w.exp_u64(start);
      for (size_t k = 0; k < len; ++k, x = x * w) {
        const size_t i = start + k;
        const size_t i_next = (i + next_step) % lde_size;
        const std::span<const F> pre = lde_values_at(preprocessed, i, step, lde_bits);
        const std::span<const F> wires = lde_values_at(wires_commitment, i, step, lde_bits);
        const std::span<const F> zs = lde_values_at(zs_batch, i, step, lde_bits);
        const std::span<const F> zs_next = lde_values_at(zs_batch, i_next, step, lde_bits);
        VYN_ASSERT(pre.size() >= num_constants + num_routed, "constants-sigmas batch too small");
        VYN_ASSERT(zs.size() >= zs_pp_end, "Zs batch too small");
        if (k == 0) {
          num_wires = wires.size();
          s.constants.resize(num_constants * len);
          s.wires.resize(num_wires * len);
        }
        VYN_ASSERT(wires.size() >= num_wires, "a point has fewer wire values than the first");
        for (size_t j = 0; j < num_constants; ++j) s.constants[j * len + k] = pre[j];
        for (size_t j = 0; j < num_wires; ++j) s.wires[j * len + k] = wires[j];

        s.indices.push_back(i);
        s.xs.push_back(x);
        s.local_zs.push_back(zs.first(num_challenges));
        s.next_zs.push_back(zs_next.first(num_challenges));
        s.partial_products.push_back(zs.subspan(num_challenges, zs_pp_end - num_challenges));
        s.s_sigmas.push_back(pre.subspan(num_constants, num_routed));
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
      for (size_t k = 0; k < len; ++k) {
        const F inv = z_h_on_coset.eval_inverse(start + k);
        for (size_t a = 0; a < num_alphas; ++a) out[k * num_alphas + a] = out[k * num_alphas + a] * inv;
      }
    }
  });

  return parallel::map_index(num_alphas, [&](size_t a) {
    field::PolynomialValues<F> column{std::vector<F>(lde_size)};
    for (size_t i = 0; i < lde_size; ++i) column.values[i] = values[i * num_alphas + a];
    return std::move(column).coset_ifft(shift);
  });
}

}  // namespace varnak2
