/*
 * Evaluates the committed polynomial batches at zeta and cuts the results into the named parts of
 * an OpeningSet. The batch with the Zs is also evaluated at g * zeta, since the argument relates
 * neighbouring rows. The cuts depend on the order of polynomials in each batch: constants before
 * sigmas, and Zs before partial products before lookup polynomials.
 */
#include "varnak2/plonk/opening_set.hpp"

#include "parallel/parallel.hpp"
#include "util/assert.hpp"

namespace varnak2 {

using field::QuadraticExtension;
using ExtValues = std::vector<QuadraticExtension>;

// Value i belongs to polynomial i even though the work runs in parallel; the slicing below relies
// on that.
ExtValues eval_batch_at(const PolynomialBatch& batch, const QuadraticExtension& point) {
  return parallel::map_index(batch.polynomials.size(),
                             [&](size_t i) { return batch.polynomials[i].eval<QuadraticExtension>(point); });
}

namespace {

ExtValues slice(const ExtValues& values, size_t begin, size_t end) {
  // Checked first because iterators past the end would be undefined behaviour. Equal bounds give
  // an empty result.
  VYN_ASSERT(begin <= end && end <= values.size(), "range end index out of range: a batch holds too few polynomials");
  return ExtValues(values.begin() + static_cast<std::ptrdiff_t>(begin),
                   values.begin() + static_cast<std::ptrdiff_t>(end));
}

}  // namespace

OpeningSet new_opening_set(const QuadraticExtension& zeta, const QuadraticExtension& g,
                           const PolynomialBatch& constants_sigmas_batch, const PolynomialBatch& wires_batch,
                           const PolynomialBatch& zs_partial_products_batch,
                           const PolynomialBatch& quotient_polys_batch, const CommonCircuitData& common_data) {
  const QuadraticExtension zeta_next = g * zeta;
  const ExtValues constants_sigmas = eval_batch_at(constants_sigmas_batch, zeta);
  const ExtValues zs_partial_products = eval_batch_at(zs_partial_products_batch, zeta);
  const ExtValues zs_partial_products_next = eval_batch_at(zs_partial_products_batch, zeta_next);
  ExtValues quotient_polys = eval_batch_at(quotient_polys_batch, zeta);
  ExtValues wires = eval_batch_at(wires_batch, zeta);

  const size_t num_constants = common_data.num_constants;
  const size_t num_routed_wires = common_data.config.num_routed_wires;
  const size_t c = common_data.config.num_challenges;
  // Each challenge has one Z and num_partial_products partial products. With 2 challenges and 9
  // partial products this is 2 * 10 = 20: Zs at 0 to 1, partial products at 2 to 19, lookups from
  // 20 on.
  const size_t zs_pp_end = c * (common_data.num_partial_products + 1);
  // These two batches are moved over whole rather than sliced, so their minimum sizes need a check
  // of their own.
  VYN_ASSERT(wires.size() >= common_data.config.num_wires, "the wires batch holds too few polynomials");
  VYN_ASSERT(quotient_polys.size() >= common_data.num_quotient_polys(), "the quotient batch holds too few polynomials");

  OpeningSet o;
  o.constants = slice(constants_sigmas, 0, num_constants);
  o.plonk_sigmas = slice(constants_sigmas, num_constants, num_constants + num_routed_wires);
  o.wires = std::move(wires);
  o.plonk_zs = slice(zs_partial_products, 0, c);
  o.plonk_zs_next = slice(zs_partial_products_next, 0, c);
  o.partial_products = slice(zs_partial_products, c, zs_pp_end);
  o.quotient_polys = std::move(quotient_polys);
  // Without lookup polynomials the batch ends at zs_pp_end and both lookup parts are empty.
  o.lookup_zs = slice(zs_partial_products, zs_pp_end, zs_partial_products.size());
  o.lookup_zs_next = slice(zs_partial_products_next, zs_pp_end, zs_partial_products_next.size());
  return o;
}

}  // namespace varnak2
