/*
 * Builds, as circuit operations, the combined constraint value of a proof at one point x, with one
 * extension target returned for each alpha. The main function gathers the first-row check on Z,
 * the permutation product checks, the lookup checks and the filtered gate constraints, then folds
 * the joined list with the powers of each alpha. Betas, gammas and deltas belong to single rounds,
 * while the gate constraints are built once and go into every fold. The assertions test sizes
 * while the circuit is being built; the values only exist once a witness is filled in.
 */
#include "varnak2/plonk/vanishing_poly_circuit.hpp"

#include <algorithm>
#include <string>

#include "util/assert.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/circuit_data.hpp"
#include "varnak2/util/reducing_target.hpp"
#include "varnak2/util/timing.hpp"

namespace varnak2 {

namespace {

using F = field::GoldilocksField;

// The five forms of `arithmetic_extension` the terms are built from.
struct ExtOps {
  CircuitBuilder& b;

  ExtensionTarget one() { return b.one_extension(); }
  ExtensionTarget zero() { return b.zero_extension(); }
  ExtensionTarget lift(Target t) { return b.convert_to_ext(t); }
  // arithmetic_extension(c0, c1, x, y, z) stands for c0*x*y + c1*z, so a plain sum passes one() as
  // a factor: 1*1*x + 1*y.
  ExtensionTarget add(const ExtensionTarget& x, const ExtensionTarget& y) {
    return b.arithmetic_extension(F::ONE, F::ONE, one(), x, y);
  }
  ExtensionTarget sub(const ExtensionTarget& x, const ExtensionTarget& y) {
    return b.arithmetic_extension(F::ONE, F::NEG_ONE, one(), x, y);
  }
  ExtensionTarget mul(const ExtensionTarget& x, const ExtensionTarget& y) {
    return b.arithmetic_extension(F::ONE, F::ZERO, x, y, zero());
  }
  ExtensionTarget mul_add(const ExtensionTarget& x, const ExtensionTarget& y, const ExtensionTarget& z) {
    return b.arithmetic_extension(F::ONE, F::ONE, x, y, z);
  }
  ExtensionTarget mul_sub(const ExtensionTarget& x, const ExtensionTarget& y, const ExtensionTarget& z) {
    return b.arithmetic_extension(F::ONE, F::NEG_ONE, x, y, z);
  }
};

// Table r's value at the round's challenges: sum_k (in_k + d1 out_k) d3^(D-1-k), the
// coefficients padded with the first pair's to a multiple of the table slots per row.
Target lut_value_circuit(CircuitBuilder& b, const CommonCircuitData& c, size_t r, Target d1, Target d3) {
  VYN_ASSERT(r < c.luts.size(), "lookup table index out of range");
  const auto& table = *c.luts[r];
  // An entry takes three wires on a table row, so 80 routed wires give 26 slots.
  const size_t slots = c.config.num_routed_wires / 3;
  VYN_ASSERT(slots != 0, "attempt to divide by zero");
  VYN_ASSERT(!table.empty(), "index out of bounds: empty lookup table");
  auto coefficient = [&](const LookupEntry& e) {
    const Target p = b.arithmetic(F::ONE, F::ZERO, b.constant(F::from_canonical_u64(e.second)), d1, b.zero());
    return b.arithmetic(F::ONE, F::ONE, p, b.constant(F::ONE), b.constant(F::from_canonical_u64(e.first)));
  };
  std::vector<Target> coeffs;
  coeffs.reserve(table.size() + slots);
  for (const LookupEntry& e : table) coeffs.push_back(coefficient(e));
  // The outer modulus keeps a table that already fills its rows from gaining another full row.
  // With 26 slots, 30 entries need (26 - 4) % 26 = 22 pads and 52 entries need none.
  const size_t padding = (slots - table.size() % slots) % slots;
  for (size_t k = 0; k < padding; ++k) coeffs.push_back(coefficient(table.front()));
  Target acc = b.constant(F::ZERO);
  // Horner from the front gives the first entry the highest power: v0, v1, v2 become v0*d3^2 +
  // v1*d3 + v2. Pads come last and raise the powers of all real entries, so their number is part
  // of the value.
  for (const Target& v : coeffs) {
    acc = b.arithmetic(F::ONE, F::ZERO, acc, d3, b.zero());
    acc = b.arithmetic(F::ONE, F::ONE, acc, b.constant(F::ONE), v);
  }
  return acc;
}

// Appends round i's lookup terms, each a selector times an expression that must be zero wherever
// that selector is not. Running values chain from the next row to the current one: l(0) folds the
// table contents, and l(1) onwards accumulate sums of reciprocals.
void push_lookup_terms(CircuitBuilder& b, ExtOps& o, const CommonCircuitData& c, const EvaluationVarsTarget& vars,
                       std::span<const ExtensionTarget> local_lookup_zs,
                       std::span<const ExtensionTarget> next_lookup_zs, size_t i, std::span<const Target> d,
                       std::vector<ExtensionTarget>& out) {
  const size_t num_lookup_polys = c.num_lookup_polys;
  const size_t num_selectors = c.num_selectors();
  const size_t num_routed = c.config.num_routed_wires;
  const size_t lut_slots = num_routed / 3;
  const size_t lu_slots = num_routed / 2;
  VYN_ASSERT(c.num_lookup_selectors >= 4, "fewer than four lookup selectors");
  VYN_ASSERT(num_lookup_polys >= 2, "attempt to divide by zero");
  // A factor of 1 would make lu_per_poly zero and leave every lookup range below empty.
  VYN_ASSERT(c.quotient_degree_factor >= 2, "attempt to divide by zero");
  VYN_ASSERT(d.size() >= 4, "index out of bounds: fewer than four lookup challenges");
  VYN_ASSERT(local_lookup_zs.size() >= num_lookup_polys * (i + 1) &&
                 next_lookup_zs.size() >= num_lookup_polys * (i + 1),
             "index out of bounds: missing lookup values");
  const std::span<const ExtensionTarget> sel = vars.local_constants.subspan(num_selectors, c.num_lookup_selectors);
  const std::span<const ExtensionTarget> w = vars.local_wires;
  VYN_ASSERT(w.size() >= num_routed, "index out of bounds: missing wire values");
  // Each round owns num_lookup_polys consecutive values: with 7 per round, l(2) in round 1 is
  // entry 9.
  auto l = [&](size_t k) { return local_lookup_zs[num_lookup_polys * i + k]; };
  auto ln = [&](size_t k) { return next_lookup_zs[num_lookup_polys * i + k]; };

  const ExtensionTarget e0 = o.lift(d[0]), e1 = o.lift(d[1]), e2 = o.lift(d[2]), e3 = o.lift(d[3]);
  std::vector<ExtensionTarget> table_combos, lookup_combos, a, bb, table_checks;
  // Packs a pair as first + d0 * second. Table slots and lookup slots use the same packing, so
  // equal pairs give equal values and their reciprocals can cancel in the sums.
  for (size_t s = 0; s < lut_slots; ++s) table_combos.push_back(o.mul_add(e0, w[3 * s + 1], w[3 * s]));
  for (size_t s = 0; s < lu_slots; ++s) lookup_combos.push_back(o.mul_add(e0, w[2 * s + 1], w[2 * s]));
  for (size_t s = 0; s < lut_slots; ++s) a.push_back(o.sub(e2, table_combos[s]));
  for (size_t s = 0; s < lu_slots; ++s) bb.push_back(o.sub(e2, lookup_combos[s]));
  // Packed with d1 instead, as lut_value_circuit does, so that the fold kept in l(0) is comparable
  // with its result.
  for (size_t s = 0; s < lut_slots; ++s) table_checks.push_back(o.mul_add(e1, w[3 * s + 1], w[3 * s]));

  // Boundary terms: the last sum must be zero on sel[3] rows, the first sum and the table fold on
  // sel[2] rows. The order of these pushes decides which power of alpha a term receives.
  out.push_back(o.mul(sel[3], l(num_lookup_polys - 1)));
  out.push_back(o.mul(sel[2], l(1)));
  out.push_back(o.mul(sel[2], l(0)));
  // Selectors from the fifth on belong to one table each and tie the finished fold to the value
  // computed from that table's entries.
  for (size_t r = 0; r + 4 < c.num_lookup_selectors; ++r) {
    const Target t_r = lut_value_circuit(b, c, r, d[1], d[3]);
    out.push_back(o.mul(sel[4 + r], o.sub(l(0), o.lift(t_r))));
  }

  // The fold continues from the next row. For two slots with checks c0 and c1, l(0) must equal
  // (ln(0)*d3 + c0)*d3 + c1.
  ExtensionTarget acc = ln(0);
  for (size_t s = 0; s < lut_slots; ++s) acc = o.mul_add(acc, e3, table_checks[s]);
  out.push_back(o.mul(sel[0], o.sub(l(0), acc)));

  const size_t num_sums = num_lookup_polys - 1;
  // Slots are shared out over the sums, rounding up. With 80 routed wires, 7 lookup polynomials
  // and a quotient factor of 8, six sums take 5 table slots each (the last takes 1) and up to 7
  // lookup slots each, which reaches all 40.
  const size_t lut_per_poly = (lut_slots + num_sums - 1) / num_sums;
  const size_t lu_per_poly = c.quotient_degree_factor - 1;
  for (size_t p = 0; p < num_sums; ++p) {
    // Clamping can leave a range empty. Its product is then 1 and its numerator 0, so the term
    // only requires the sum to stay unchanged.
    const size_t lut_begin = std::min(p * lut_per_poly, lut_slots);
    const size_t lut_end = std::min((p + 1) * lut_per_poly, lut_slots);
    const size_t lu_begin = std::min(p * lu_per_poly, lu_slots);
    const size_t lu_end = std::min((p + 1) * lu_per_poly, lu_slots);

    ExtensionTarget p_lut = o.one();
    for (size_t s = lut_begin; s < lut_end; ++s) p_lut = o.mul(p_lut, a[s]);
    ExtensionTarget p_lu = o.one();
    for (size_t s = lu_begin; s < lu_end; ++s) p_lu = o.mul(p_lu, bb[s]);

    // Numerator of the sum of 1/bb[s] over the common denominator p_lu: for two slots, 1/b0 + 1/b1
    // gives n = b1 + b0.
    ExtensionTarget n = o.zero();
    for (size_t s = lu_begin; s < lu_end; ++s) {
      ExtensionTarget prod = o.one();
      for (size_t t = lu_begin; t < lu_end; ++t)
        if (t != s) prod = o.mul(prod, bb[t]);
      n = o.add(n, prod);
    }
    ExtensionTarget m = o.zero();
    for (size_t s = lut_begin; s < lut_end; ++s) {
      ExtensionTarget prod = o.one();
      for (size_t t = lut_begin; t < lut_end; ++t)
        if (t != s) prod = o.mul(prod, a[t]);
      // The third wire of a table slot weights its reciprocal, acting as the multiplicity of that
      // entry.
      m = o.mul_add(prod, w[3 * s + 2], m);
    }
    // The sums form one chain through the row: the first starts from the last sum of the next row,
    // later ones from their predecessor in this row.
    const ExtensionTarget prev = p == 0 ? ln(num_lookup_polys - 1) : l(p);
    const ExtensionTarget diff = o.sub(l(p + 1), prev);
    // Denominators are cleared, so no inverse is needed: diff = sum of w/a becomes p_lut*diff - m
    // = 0. Lookup rows subtract their reciprocals, hence the plus sign in lu_term.
    const ExtensionTarget lut_term = o.mul_sub(p_lut, diff, m);
    out.push_back(o.mul(sel[0], lut_term));
    const ExtensionTarget lu_term = o.mul_add(p_lu, diff, n);
    out.push_back(o.mul(sel[1], lu_term));
  }
}

}  // namespace

// x_pow_deg must already be x raised to c.degree(); it is used as given and not constrained here.
std::vector<ExtensionTarget> eval_vanishing_poly_circuit(
    CircuitBuilder& builder, const CommonCircuitData& c, const ExtensionTarget& x, const ExtensionTarget& x_pow_deg,
    const EvaluationVarsTarget& vars, std::span<const ExtensionTarget> local_zs,
    std::span<const ExtensionTarget> next_zs, std::span<const ExtensionTarget> local_lookup_zs,
    std::span<const ExtensionTarget> next_lookup_zs, std::span<const ExtensionTarget> partial_products,
    std::span<const ExtensionTarget> s_sigmas, std::span<const Target> betas, std::span<const Target> gammas,
    std::span<const Target> alphas, std::span<const Target> deltas) {
  const size_t num_challenges = c.config.num_challenges;
  const size_t num_routed = c.config.num_routed_wires;
  const size_t num_prods = c.num_partial_products;
  const size_t num_selectors = c.num_selectors();
  const bool has_lookups = c.num_lookup_polys != 0;
  VYN_ASSERT(c.selectors_info.selector_indices.size() >= c.gates.size(), "gate without a selector index");
  VYN_ASSERT(local_zs.size() >= num_challenges && next_zs.size() >= num_challenges,
             "index out of bounds: missing Z values");
  VYN_ASSERT(partial_products.size() >= num_challenges * num_prods, "index out of bounds: missing partial products");
  VYN_ASSERT(s_sigmas.size() >= num_routed && vars.local_wires.size() >= num_routed,
             "index out of bounds: missing sigma or wire values");
  VYN_ASSERT(betas.size() >= num_challenges && gammas.size() >= num_challenges,
             "index out of bounds: fewer betas or gammas than challenge rounds");
  VYN_ASSERT(c.k_is.size() >= num_routed, "index out of bounds: fewer coset shifts than routed wires");
  VYN_ASSERT(c.quotient_degree_factor != 0, "chunk size must be non-zero");
  const size_t chunk = c.quotient_degree_factor;
  const size_t num_chunks = (num_routed + chunk - 1) / chunk;
  // Each chunk links two neighbouring accumulators, and only the inner ones are partial products.
  // 80 routed wires in chunks of 8 give 10 chunks and so 9 partial products per round.
  VYN_ASSERT(num_prods + 1 == num_chunks, "partial products do not match the chunk count");
  if (has_lookups) {
    VYN_ASSERT(vars.local_constants.size() >= num_selectors + c.num_lookup_selectors,
               "index out of bounds: fewer lookup selectors than declared");
    VYN_ASSERT(deltas.size() >= 4 * num_challenges, "index out of bounds: fewer lookup challenges than rounds");
  }

  ExtOps o{builder};

  // Step 1: the filtered gate constraints.
  builder.open_context("evaluate gate constraints", LogLevel::Debug);
  // All gates are handed this same vector, which starts out as zeros.
  std::vector<ExtensionTarget> constraint_terms(c.num_gate_constraints, builder.zero_extension());
  for (size_t g = 0; g < c.gates.size(); ++g) {
    const size_t s = c.selectors_info.selector_indices[g];
    VYN_ASSERT(s < c.selectors_info.groups.size(), "selector index outside the groups");
    builder.open_context("evaluate " + c.gates[g].id() + " constraints", LogLevel::Debug);
    c.gates[g]->eval_filtered_circuit(builder, vars, g, s, c.selectors_info.groups[s], num_selectors,
                                      c.num_lookup_selectors, constraint_terms);
    builder.close_context();
  }
  builder.close_context();

  const ExtensionTarget l_0_x = eval_l_0_circuit(builder, c.degree(), x, x_pow_deg);

  std::vector<ExtensionTarget> s_ids;
  s_ids.reserve(num_routed);
  // The identity permutation's values k_j * x do not depend on the round, so they are built once
  // before the loop.
  for (size_t j = 0; j < num_routed; ++j) s_ids.push_back(o.mul(o.lift(builder.constant(c.k_is[j])), x));

  std::vector<ExtensionTarget> first_row_terms, partial_product_terms, lookup_terms;
  std::vector<ExtensionTarget> numerators(num_routed), denominators(num_routed);
  for (size_t i = 0; i < num_challenges; ++i) {
    const ExtensionTarget z = local_zs[i];
    // L_0(x) * (Z(x) - 1), written as l_0*z - l_0, makes Z start at 1 on the first row.
    first_row_terms.push_back(o.mul_sub(l_0_x, z, l_0_x));
    if (has_lookups)
      push_lookup_terms(builder, o, c, vars, local_lookup_zs, next_lookup_zs, i, deltas.subspan(4 * i, 4),
                        lookup_terms);

    const ExtensionTarget beta = o.lift(betas[i]);
    const ExtensionTarget gamma = o.lift(gammas[i]);
    for (size_t j = 0; j < num_routed; ++j) {
      const ExtensionTarget wire_plus_gamma = o.add(vars.local_wires[j], gamma);
      numerators[j] = o.mul_add(beta, s_ids[j], wire_plus_gamma);
      denominators[j] = o.mul_add(beta, s_sigmas[j], wire_plus_gamma);
    }

    // acc_0 = Z, then the round's partial products, then Z(g x).
    auto accumulator = [&](size_t k) {
      if (k == 0) return z;
      // This case has to precede the indexing below, where k == num_chunks would land on the next
      // round's first partial product.
      if (k == num_chunks) return next_zs[i];
      return partial_products[i * num_prods + k - 1];
    };
    const std::span<const ExtensionTarget> nums(numerators), dens(denominators);
    for (size_t k = 0; k < num_chunks; ++k) {
      const size_t start = k * chunk;
      // The last chunk may be short: 80 wires in chunks of 7 end with a chunk of 3 starting at 77.
      const size_t len = std::min(chunk, num_routed - start);
      const ExtensionTarget num_prod = builder.mul_many_extension(nums.subspan(start, len));
      const ExtensionTarget den_prod = builder.mul_many_extension(dens.subspan(start, len));
      const ExtensionTarget next_times_den = o.mul(accumulator(k + 1), den_prod);
      // States acc_{k+1} = acc_k * num / den without dividing, as acc_k * num - acc_{k+1} * den =
      // 0.
      partial_product_terms.push_back(o.mul_sub(accumulator(k), num_prod, next_times_den));
    }
  }

  std::vector<ExtensionTarget> terms;
  terms.reserve(first_row_terms.size() + partial_product_terms.size() + lookup_terms.size() +
                constraint_terms.size());
  // The fold weights terms by position, starting with alpha^0, so reordering these groups changes
  // every returned value.
  for (const auto* group : {&first_row_terms, &partial_product_terms, &lookup_terms, &constraint_terms})
    terms.insert(terms.end(), group->begin(), group->end());

  std::vector<ExtensionTarget> out;
  out.reserve(alphas.size());
  for (const Target& alpha : alphas) {
    ReducingFactorTarget factor(o.lift(alpha));
    out.push_back(factor.reduce(terms, builder));
  }
  return out;
}

}  // namespace varnak2
