/*
 * Evaluates the combined constraint polynomial of the circuit, either at one extension field point
 * or at a batch of base field points. Both routes form the same sequence of terms: first-row
 * terms, partial-product checks, lookup terms, then gate constraints, with term t weighted by
 * alpha^t. Horner's rule runs from the last term back, so gate constraints are folded in first and
 * first-row terms last. Any change to the order or number of terms must be made in both routes, or
 * their results will no longer agree.
 */
#include "varnak2/plonk/vanishing_poly.hpp"

#include <algorithm>

#include "field/batch_util.hpp"
#include "util/assert.hpp"
#include "varnak2/plonk/permutation_polys.hpp"
#include "varnak2/util/lane_loops.hpp"
#include "varnak2/util/partial_products.hpp"

namespace varnak2 {

using F = field::GoldilocksField;
using FE = field::QuadraticExtension;

namespace {

// Which point's values the argument terms read; all accessors index like slices.
template <class T, class Consts, class Wires, class Seq>
struct PointInputs {
  // Every member is a reference, so the object must not outlive the variables and views it is
  // built from.
  const T& x;
  const T& l_0_x;  // L_0 at x
  const Consts& constants;
  const Wires& wires;
  const Seq& local_zs;
  const Seq& next_zs;
  const Seq& local_lookup_zs;
  const Seq& next_lookup_zs;
  const Seq& partial_products;
  const Seq& s_sigmas;
};

// Betas and gammas hold one value per round, deltas four per round.
struct RoundChallenges {
  std::span<const F> betas, gammas, deltas;
};

// The lookup terms of round i. `lut_value(i, r)` gives table r's value at d3.
template <class T, class In, class LutValue>
void push_lookup_terms(const CommonCircuitData& c, const In& in, size_t i, std::span<const F> d, LutValue&& lut_value,
                       std::vector<T>& out) {
  // Appends (num_lookup_selectors - 4) + 2 * num_lookup_polys + 2 terms for the round. The batch
  // evaluator reserves space by the same count, and the order of the pushes fixes which power of
  // alpha each term gets.
  const size_t num_lookup_polys = c.num_lookup_polys;
  const size_t num_selectors = c.num_selectors();
  const size_t num_routed = c.config.num_routed_wires;
  // A table slot takes three wires and a lookup slot two; leftover wires are ignored. With 80
  // routed wires there are 26 table slots and 40 lookup slots.
  const size_t lut_slots = num_routed / 3;
  const size_t lu_slots = num_routed / 2;
  // Selectors 0 to 3 are read unconditionally. The other two checks keep num_sums and lu_per_poly
  // at one or more, so the division below is defined and lookup ranges can advance.
  VYN_ASSERT(c.num_lookup_selectors >= 4, "fewer than four lookup selectors");
  VYN_ASSERT(num_lookup_polys >= 2, "attempt to divide by zero");
  VYN_ASSERT(c.quotient_degree_factor >= 2, "attempt to divide by zero");
  // Lookup selectors follow the num_selectors gate selectors among the constants. Lookup columns
  // are grouped by round, so round i starts at num_lookup_polys * i.
  auto sel = [&](size_t k) -> T { return T(in.constants[num_selectors + k]); };
  auto w = [&](size_t j) -> T { return T(in.wires[j]); };
  auto l = [&](size_t k) -> T { return T(in.local_lookup_zs[num_lookup_polys * i + k]); };
  auto ln = [&](size_t k) -> T { return T(in.next_lookup_zs[num_lookup_polys * i + k]); };
  const F d0 = d[0], d1 = d[1], d2 = d[2], d3 = d[3];

  // Where selector 3 is non-zero the last running sum must be zero; where selector 2 is non-zero
  // columns 0 and 1 must be zero.
  out.push_back(sel(3) * l(num_lookup_polys - 1));
  out.push_back(sel(2) * l(1));
  out.push_back(sel(2) * l(0));
  // Each selector from index 4 on belongs to one table and ties column 0 to that table's expected
  // value.
  for (size_t r = 0; r + 4 < c.num_lookup_selectors; ++r) out.push_back(sel(4 + r) * (l(0) - T(lut_value(i, r))));

  // Column 0 is a Horner accumulation in d3 that continues from the next row. For two slots the
  // expected value is (ln(0) * d3 + w0 + w1 * d1) * d3 + w3 + w4 * d1.
  T acc = ln(0);
  for (size_t s = 0; s < lut_slots; ++s) acc = acc * d3 + (w(3 * s) + w(3 * s + 1) * d1);
  out.push_back(sel(0) * (l(0) - acc));

  // Column 0 is the table accumulation, so the remaining columns share the slots as partial sums.
  // With 7 lookup polynomials, 26 table slots and a degree factor of 8, there are 6 sums of up to
  // 5 table slots or 7 lookup slots each; the `min` calls below cut the last table range to slot
  // 25 alone.
  const size_t num_sums = num_lookup_polys - 1;
  const size_t lut_per_poly = (lut_slots + num_sums - 1) / num_sums;
  const size_t lu_per_poly = c.quotient_degree_factor - 1;
  // Products over a slot range with and without each one slot; the ranges hold at most
  // a quotient degree's worth of slots.
  auto products = [](size_t begin, size_t end, auto&& factor, auto&& weight, T& full, T& sum_without) {
    // An empty range leaves the product at one and the sum at zero, so the term below just
    // requires the running sum to stay unchanged.
    full = T(F::ONE);
    sum_without = T(F::ZERO);
    for (size_t s = begin; s < end; ++s) {
      full = full * factor(s);
      T without = weight(s);
      // Builds the numerator of the sum of weight / factor over the common denominator `full`,
      // without any inversion. For two slots it is weight(0) * factor(1) + weight(1) * factor(0).
      for (size_t t = begin; t < end; ++t)
        if (t != s) without = without * factor(t);
      sum_without = sum_without + without;
    }
  };
  for (size_t p = 0; p < num_sums; ++p) {
    const size_t lut_begin = std::min(p * lut_per_poly, lut_slots);
    const size_t lut_end = std::min((p + 1) * lut_per_poly, lut_slots);
    const size_t lu_begin = std::min(p * lu_per_poly, lu_slots);
    const size_t lu_end = std::min((p + 1) * lu_per_poly, lu_slots);
    T p_lut, m, p_lu, n;
    products(
        lut_begin, lut_end, [&](size_t s) { return T(d2) - (w(3 * s) + w(3 * s + 1) * d0); },
        [&](size_t s) { return w(3 * s + 2); }, p_lut, m);
    products(
        lu_begin, lu_end, [&](size_t s) { return T(d2) - (w(2 * s) + w(2 * s + 1) * d0); },
        [](size_t) { return T(F::ONE); }, p_lu, n);
    // The partial sums form one chain: the first continues from the last column of the next row,
    // and each later one from the column before it in the same row.
    const T prev = p == 0 ? ln(num_lookup_polys - 1) : l(p);
    const T diff = l(p + 1) - prev;
    // Both terms are cleared of denominators. On table rows the sum must grow by each slot's third
    // wire over its factor; on lookup rows it must shrink by one over each factor. The opposite
    // signs let table entries and lookups cancel.
    out.push_back(sel(0) * (p_lut * diff - m));
    out.push_back(sel(1) * (p_lu * diff + n));
  }
}

// Pushes the first-row, partial-product and lookup terms of every round.
template <class T, class In, class LutValue>
void push_argument_terms(const CommonCircuitData& c, const In& in, const RoundChallenges& ch, LutValue&& lut_value,
                         std::vector<T>& first_row_terms, std::vector<T>& partial_product_terms,
                         std::vector<T>& lookup_terms) {
  const size_t num_challenges = c.config.num_challenges;
  const size_t num_routed = c.config.num_routed_wires;
  const size_t num_prods = c.num_partial_products;
  const bool has_lookups = c.num_lookup_polys != 0;
  // These checks cover the unchecked span indexing in the loop below.
  VYN_ASSERT(ch.betas.size() >= num_challenges && ch.gammas.size() >= num_challenges,
             "fewer betas or gammas than challenge rounds");
  VYN_ASSERT(c.k_is.size() >= num_routed, "fewer coset shifts than routed wires");
  for (size_t i = 0; i < num_challenges; ++i) {
    const T z = T(in.local_zs[i]);
    const T z_next = T(in.next_zs[i]);
    // Forces Z to be one where L_0 is one, at the first row; elsewhere on the trace subgroup L_0
    // is zero and the term vanishes.
    first_row_terms.push_back(in.l_0_x * (z - T(F::ONE)));
    if (has_lookups) {
      VYN_ASSERT(ch.deltas.size() >= 4 * (i + 1), "fewer lookup challenges than rounds");
      // Round i takes deltas 4 * i to 4 * i + 3, so round 1 uses elements 4 to 7.
      push_lookup_terms<T>(c, in, i, ch.deltas.subspan(4 * i, 4), lut_value, lookup_terms);
    }
    const F beta = ch.betas[i], gamma = ch.gammas[i];
    // Shared by all wires of the round, so each numerator factor needs only one more
    // multiplication, by its coset shift.
    const T beta_x = in.x * beta;
    auto numerator = [&](size_t j) { return T(in.wires[j]) + beta_x * c.k_is[j] + gamma; };
    auto denominator = [&](size_t j) { return T(in.wires[j]) + T(in.s_sigmas[j]) * beta + gamma; };
    // Partial products are stored round after round, num_prods for each.
    auto partial = [&](size_t k) { return T(in.partial_products[i * num_prods + k]); };
    check_partial_products<T>(num_routed, numerator, denominator, partial, num_prods, z, z_next,
                              c.quotient_degree_factor, [&](const T& t) { partial_product_terms.push_back(t); });
  }
}

// Continues Horner's rule (acc = acc * alpha + term, from the last term) for every
// alpha over the terms of `groups` concatenated, from the last group backwards. The gate
// constraints come after all groups, so callers fold them into `acc` first.
template <class T>
void continue_horner(std::span<const std::span<const T>> groups, std::span<const F> alphas, std::span<T> acc) {
  // With groups {a, b} and {c} and a starting value v, the result is ((v * alpha + c) * alpha + b)
  // * alpha + a. An empty group changes nothing, and `acc` needs one entry per alpha.
  for (size_t a = 0; a < alphas.size(); ++a) {
    const T alpha = T(alphas[a]);
    T v = acc[a];
    for (size_t g = groups.size(); g-- > 0;)
      for (size_t j = groups[g].size(); j-- > 0;) v = v * alpha + groups[g][j];
    acc[a] = v;
  }
}

// Both evaluators index selector_indices by gate number, so they call this before their gate
// loops.
void check_selector_shape(const CommonCircuitData& c) {
  VYN_ASSERT(c.selectors_info.selector_indices.size() >= c.gates.size(), "gate without a selector index");
}

}  // namespace

// Returns one combined value per alpha, not divided by Z_H. Slice sizes are checked up front
// because the accessors used by the argument terms index without checks.
std::vector<FE> eval_vanishing_poly(const CommonCircuitData& c, const FE& x, const EvaluationVars& vars,
                                    std::span<const FE> local_zs, std::span<const FE> next_zs,
                                    std::span<const FE> local_lookup_zs, std::span<const FE> next_lookup_zs,
                                    std::span<const FE> partial_products, std::span<const FE> s_sigmas,
                                    std::span<const F> betas, std::span<const F> gammas, std::span<const F> alphas,
                                    std::span<const F> deltas) {
  const size_t num_challenges = c.config.num_challenges;
  const size_t num_selectors = c.num_selectors();
  check_selector_shape(c);
  VYN_ASSERT(local_zs.size() >= num_challenges && next_zs.size() >= num_challenges, "missing Z values");
  VYN_ASSERT(partial_products.size() >= num_challenges * c.num_partial_products, "missing partial products");
  VYN_ASSERT(s_sigmas.size() >= c.config.num_routed_wires, "missing sigma values");
  VYN_ASSERT(vars.local_wires.size() >= c.config.num_routed_wires, "missing wire values");
  if (c.num_lookup_polys != 0)
    VYN_ASSERT(local_lookup_zs.size() >= num_challenges * c.num_lookup_polys &&
                   next_lookup_zs.size() >= num_challenges * c.num_lookup_polys &&
                   vars.local_constants.size() >= num_selectors + c.num_lookup_selectors,
               "missing lookup values");

  // The filtered gate constraints.
  std::vector<FE> constraint_terms(c.num_gate_constraints, FE::ZERO);
  for (size_t g = 0; g < c.gates.size(); ++g) {
    const size_t s = c.selectors_info.selector_indices[g];
    VYN_ASSERT(s < c.selectors_info.groups.size(), "selector index outside the groups");
    const std::vector<FE> res =
        c.gates[g]->eval_filtered(vars, g, s, c.selectors_info.groups[s], num_selectors, c.num_lookup_selectors);
    VYN_ASSERT(res.size() <= constraint_terms.size(), "gate has more constraints than num_gate_constraints");
    // All gates share the same slots: constraint k of every gate is added into term k. A gate with
    // fewer constraints leaves the higher slots as they are.
    for (size_t k = 0; k < res.size(); ++k) constraint_terms[k] = constraint_terms[k] + res[k];
  }

  // The first-row, permutation and lookup terms.
  const FE l_0_x = field::eval_l_0(c.degree(), x);
  const PointInputs<FE, std::span<const FE>, std::span<const FE>, std::span<const FE>> in{
      x, l_0_x, vars.local_constants, vars.local_wires, local_zs, next_zs, local_lookup_zs, next_lookup_zs,
      partial_products, s_sigmas};
  // Computed on each call here, while the batch evaluator takes the values from its caller.
  const std::vector<std::vector<F>> lut_values = compute_lut_evals(c, deltas);
  std::vector<FE> first_row_terms, partial_product_terms, lookup_terms;
  push_argument_terms<FE>(
      c, in, RoundChallenges{betas, gammas, deltas}, [&](size_t i, size_t r) { return lut_values[i][r]; },
      first_row_terms, partial_product_terms, lookup_terms);

  // Combined by powers of each alpha; the gate constraints are the last terms.
  std::vector<FE> out(alphas.size(), FE::ZERO);
  // Gate constraints have the highest powers of alpha, so they must be folded in before
  // continue_horner multiplies the sum further.
  for (size_t a = 0; a < alphas.size(); ++a)
    for (size_t j = constraint_terms.size(); j-- > 0;) out[a] = out[a] * FE(alphas[a]) + constraint_terms[j];
  // This order fixes the powers: the first-row terms start at alpha^0, and each group starts where
  // the one before it ended.
  const std::span<const FE> groups[] = {first_row_terms, partial_product_terms, lookup_terms};
  continue_horner<FE>(groups, alphas, out);
  return out;
}

using lanes::horner_step;
using lanes::multiply_by_linear;

// Fills out[k * num_alphas + a] with point k's combined value for alpha a, overwriting what was
// there; dividing by Z_H is left to the caller. Gate, partial-product and first-row terms are
// handled as rows across all points, while lookup terms go point by point. indices_batch[k] must
// be the coset index of xs_batch[k], since Z_H is looked up by index.
void eval_vanishing_poly_base_batch_into(const CommonCircuitData& c, std::span<const size_t> indices_batch,
                                         std::span<const F> xs_batch, const EvaluationVarsBaseBatch& vars_batch,
                                         BaseSlices local_zs_batch, BaseSlices next_zs_batch,
                                         BaseSlices local_lookup_zs_batch, BaseSlices next_lookup_zs_batch,
                                         BaseSlices partial_products_batch, BaseSlices s_sigmas_batch,
                                         std::span<const F> betas, std::span<const F> gammas,
                                         std::span<const F> deltas, std::span<const F> alphas,
                                         const field::ZeroPolyOnCoset& z_h_on_coset,
                                         std::span<const std::vector<F>> lut_evals, std::span<F> out) {
  const size_t n = indices_batch.size();
  const size_t num_challenges = c.config.num_challenges;
  const size_t num_selectors = c.num_selectors();
  const bool has_lookups = c.num_lookup_polys != 0;
  check_selector_shape(c);
  VYN_ASSERT(xs_batch.size() == n && vars_batch.len() == n && local_zs_batch.size() == n &&
                 next_zs_batch.size() == n && partial_products_batch.size() == n && s_sigmas_batch.size() == n,
             "batch slices differ in length");
  if (has_lookups)
    VYN_ASSERT(local_lookup_zs_batch.size() == n && next_lookup_zs_batch.size() == n,
               "lookup batch slices differ in length");
  else
    VYN_ASSERT(local_lookup_zs_batch.empty() && next_lookup_zs_batch.empty(),
               "lookup batch slices given without lookups");
  VYN_ASSERT(out.size() == n * alphas.size(), "output buffer has the wrong length");
  if (has_lookups) VYN_ASSERT(lut_evals.size() >= num_challenges, "missing lookup table values");

  // Each gate type once for the whole batch, constraint-major.
  std::vector<F> constraint_terms_batch(c.num_gate_constraints * n, F::ZERO);
  for (size_t g = 0; g < c.gates.size(); ++g) {
    const size_t s = c.selectors_info.selector_indices[g];
    VYN_ASSERT(s < c.selectors_info.groups.size(), "selector index outside the groups");
    // Each gate adds into the shared buffer, so it must start at zero. Constraint t of point k
    // sits at t * n + k.
    c.gates[g]->add_filtered_base_batch_into(vars_batch, g, s, c.selectors_info.groups[s], num_selectors,
                                             c.num_lookup_selectors, constraint_terms_batch);
  }

  // The gate constraints are the last terms, so Horner's rule starts with them; walked
  // constraint-major, the points' chains are independent and run side by side. The sums
  // are kept alpha-major (`sums[a * n + k]`) while whole rows go in.
  const size_t num_alphas = alphas.size();
  std::vector<F> sums(num_alphas * n, F::ZERO);
  // Folds rows in from last to first, continuing from whatever `sums` already holds. The calls
  // must therefore run in reverse term order: gates, lookups, partial products, first row.
  auto horner_rows = [&](const F* rows, size_t num_rows) {
    for (size_t t = num_rows; t-- > 0;)
      for (size_t a = 0; a < num_alphas; ++a) horner_step(sums.data() + a * n, rows + t * n, alphas[a], n);
  };
  // Switches from one row per alpha to one row per point, the layout of `out` and of the per-point
  // lookup step.
  auto sums_to_out = [&] {
    for (size_t a = 0; a < num_alphas; ++a)
      for (size_t k = 0; k < n; ++k) out[k * num_alphas + a] = sums[a * n + k];
  };
  auto out_to_sums = [&] {
    for (size_t a = 0; a < num_alphas; ++a)
      for (size_t k = 0; k < n; ++k) sums[a * n + k] = out[k * num_alphas + a];
  };
  horner_rows(constraint_terms_batch.data(), c.num_gate_constraints);

  // Every point's values are checked once; the loops below index without checks.
  const size_t num_routed = c.config.num_routed_wires;
  const size_t num_prods = c.num_partial_products;
  // The batched loops below do not go through push_argument_terms, so its checks are repeated
  // here.
  VYN_ASSERT(betas.size() >= num_challenges && gammas.size() >= num_challenges,
             "fewer betas or gammas than challenge rounds");
  VYN_ASSERT(c.k_is.size() >= num_routed, "fewer coset shifts than routed wires");
  VYN_ASSERT(vars_batch.local_wires().size() >= num_routed * n, "missing wire values");
  for (size_t k = 0; k < n; ++k) {
    VYN_ASSERT(local_zs_batch[k].size() >= num_challenges && next_zs_batch[k].size() >= num_challenges,
               "missing Z values");
    VYN_ASSERT(partial_products_batch[k].size() >= num_challenges * num_prods, "missing partial products");
    VYN_ASSERT(s_sigmas_batch[k].size() >= num_routed, "missing sigma values");
    if (has_lookups)
      VYN_ASSERT(local_lookup_zs_batch[k].size() >= num_challenges * c.num_lookup_polys &&
                     next_lookup_zs_batch[k].size() >= num_challenges * c.num_lookup_polys &&
                     vars_batch.num_constants_per_point() >= num_selectors + c.num_lookup_selectors,
                 "missing lookup values");
  }

  // Horner's rule continues, from the last term back, with the lookup terms (per point).
  if (has_lookups) {
    // The lookup step continues Horner's rule in `out`, so the gate sums have to be there first.
    sums_to_out();
    // With 7 lookup polynomials and 5 lookup selectors this is 1 + 14 + 2 = 17 terms per round.
    const size_t num_lookup_terms_per_round = (c.num_lookup_selectors - 4) + 2 * c.num_lookup_polys + 2;
    std::vector<F> lookup_terms;
    lookup_terms.reserve(num_challenges * num_lookup_terms_per_round);
    const std::span<const F> empty;
    for (size_t k = 0; k < n; ++k) {
      const EvaluationVarsBase vars = vars_batch.view(k);
      const F x = xs_batch[k];
      const F l_0_unread = F::ZERO;  // the lookup terms read no Z, partial product, sigma or L_0
      const PointInputs<F, PackedStridedView, PackedStridedView, std::span<const F>> in{
          x, l_0_unread, vars.local_constants, vars.local_wires, empty, empty, local_lookup_zs_batch[k],
          next_lookup_zs_batch[k], empty, empty};
      // Rounds are appended in rising order, as in push_argument_terms, so each term keeps the
      // same power of alpha in both evaluators.
      for (size_t i = 0; i < num_challenges; ++i) {
        VYN_ASSERT(deltas.size() >= 4 * (i + 1), "fewer lookup challenges than rounds");
        push_lookup_terms<F>(c, in, i, deltas.subspan(4 * i, 4), [&](size_t round, size_t r) {
          return lut_evals[round][r];
        }, lookup_terms);
      }
      const std::span<const F> groups[] = {lookup_terms};
      continue_horner<F>(groups, alphas, out.subspan(k * num_alphas, num_alphas));
      // Keeps the capacity for the next point; without the clear, this point's terms would be
      // folded into the next sum too.
      lookup_terms.clear();
    }
    // The remaining rows are folded into `sums`, which still lacks the lookup terms until this
    // copy.
    out_to_sums();
  }

  // Then the partial-product checks and the first-row terms, computed for the whole batch
  // with the points innermost so that their product chains run side by side.
  VYN_ASSERT(c.quotient_degree_factor != 0, "chunk size must be non-zero");
  const size_t d = c.quotient_degree_factor;
  // Rounds up: 80 routed wires with a degree factor of 8 give 10 chunks, which need 9 partial
  // products, because the last chunk ends at Z of the next point instead.
  const size_t num_chunks = (num_routed + d - 1) / d;
  VYN_ASSERT(num_prods + 1 == num_chunks, "partial products do not match the chunk count");
  std::vector<F> pp_terms(num_challenges * num_chunks * n);  // term t of point k at t * n + k
  std::vector<F> beta_x(n), acc(n), num_prod(n), den_prod(n);
  const F* wires = vars_batch.local_wires().data();
  // The sigmas routed-wire-major, like the wires.
  std::vector<F> sigmas(num_routed * n);
  // Transposes the sigmas so that the inner loops walk contiguous memory for one wire across all
  // points.
  for (size_t k = 0; k < n; ++k)
    for (size_t j = 0; j < num_routed; ++j) sigmas[j * n + k] = s_sigmas_batch[k][j];
  for (size_t i = 0; i < num_challenges; ++i) {
    const F beta = betas[i], gamma = gammas[i];
    for (size_t k = 0; k < n; ++k) {
      beta_x[k] = xs_batch[k] * beta;
      // The chain of each round starts from Z at the point itself.
      acc[k] = local_zs_batch[k][i];
    }
    for (size_t ch = 0; ch < num_chunks; ++ch) {
      // Both products restart at one for each chunk; the link between chunks is carried by `acc`
      // alone.
      std::fill(num_prod.begin(), num_prod.end(), F::ONE);
      std::fill(den_prod.begin(), den_prod.end(), F::ONE);
      // The last chunk may be shorter: with 83 routed wires and a degree factor of 8, chunk 10
      // covers only wires 80 to 82.
      for (size_t j = ch * d; j < std::min((ch + 1) * d, num_routed); ++j) {
        const F* w = wires + j * n;
        multiply_by_linear(num_prod.data(), w, beta_x.data(), c.k_is[j], gamma, n);
        multiply_by_linear(den_prod.data(), w, sigmas.data() + j * n, beta, gamma, n);
      }
      // Rounds come first, then chunks within a round, so round 1 with 10 chunks starts at row 10.
      F* terms = pp_terms.data() + (i * num_chunks + ch) * n;
      for (size_t k = 0; k < n; ++k) {
        const F next = ch + 1 < num_chunks ? partial_products_batch[k][i * num_prods + ch] : next_zs_batch[k][i];
        // Zero exactly when next / acc equals the chunk's numerator over its denominator, stated
        // without dividing.
        terms[k] = acc[k] * num_prod[k] - next * den_prod[k];
        // The next chunk starts from the committed value, not from the product just computed, so
        // each term multiplies the factors of only one chunk.
        acc[k] = next;
      }
    }
  }
  horner_rows(pp_terms.data(), num_challenges * num_chunks);

  // L_0 at every point with one inversion: Z_H(x) / (n (x - 1)).
  std::vector<F> first_row_terms(num_challenges * n);
  // Reuses num_prod as scratch for the denominators, since the chunk products are no longer
  // needed. No x may be 1, because zero has no inverse; the shifted coset used by
  // compute_quotient_polys does not contain that point.
  for (size_t k = 0; k < n; ++k) num_prod[k] = z_h_on_coset.n * (xs_batch[k] - F::ONE);
  const std::vector<F> l_0_inverses = field::batch_multiplicative_inverse(std::span<const F>(num_prod));
  for (size_t k = 0; k < n; ++k) {
    // L_0 depends only on the point, so it is computed once and used for every round.
    const F l_0_x = z_h_on_coset.eval(indices_batch[k]) * l_0_inverses[k];
    for (size_t i = 0; i < num_challenges; ++i) first_row_terms[i * n + k] = l_0_x * (local_zs_batch[k][i] - F::ONE);
  }
  // Must be the last fold: after it the first round's term has weight alpha^0, and the sums are
  // ready to be copied out.
  horner_rows(first_row_terms.data(), num_challenges);
  sums_to_out();
}

std::vector<std::vector<F>> eval_vanishing_poly_base_batch(
    const CommonCircuitData& c, std::span<const size_t> indices_batch, std::span<const F> xs_batch,
    const EvaluationVarsBaseBatch& vars_batch, BaseSlices local_zs_batch, BaseSlices next_zs_batch,
    BaseSlices local_lookup_zs_batch, BaseSlices next_lookup_zs_batch, BaseSlices partial_products_batch,
    BaseSlices s_sigmas_batch, std::span<const F> betas, std::span<const F> gammas, std::span<const F> deltas,
    std::span<const F> alphas, const field::ZeroPolyOnCoset& z_h_on_coset,
    std::span<const std::vector<F>> lut_evals) {
  // Runs the flat evaluator and then splits its buffer into one vector per point. With 2 alphas,
  // point 3 takes elements 6 and 7.
  const size_t n = indices_batch.size();
  std::vector<F> flat(n * alphas.size());
  eval_vanishing_poly_base_batch_into(c, indices_batch, xs_batch, vars_batch, local_zs_batch, next_zs_batch,
                                      local_lookup_zs_batch, next_lookup_zs_batch, partial_products_batch,
                                      s_sigmas_batch, betas, gammas, deltas, alphas, z_h_on_coset, lut_evals, flat);
  std::vector<std::vector<F>> out(n);
  for (size_t k = 0; k < n; ++k)
    out[k].assign(flat.begin() + k * alphas.size(), flat.begin() + (k + 1) * alphas.size());
  return out;
}

}  // namespace varnak2
