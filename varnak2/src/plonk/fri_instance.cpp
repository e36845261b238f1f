/*
 * Describes to FRI which polynomials are opened at which point. get_fri_instance joins the oracle
 * shapes with two batches, one at zeta and one at g * zeta. The order inside each batch must match
 * the order in which to_fri_openings lists the values, because the two are paired by position.
 */
#include "varnak2/plonk/fri_instance.hpp"

namespace varnak2 {

namespace {
// The range is half open, so equal bounds add nothing, as happens when there are no lookup
// polynomials.
void append(std::vector<FriPolynomialInfo>& out, size_t oracle, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) out.push_back({oracle, i});
}
}  // namespace

std::vector<FriOracleShape> fri_oracles(const CircuitOpeningCounts& c) {
  return {
      {c.num_preprocessed_polys(), PlonkOracle::constants_sigmas().blinding},
      {c.num_wires, PlonkOracle::wires().blinding},
      {c.num_zs_partial_products_polys() + c.num_all_lookup_polys(), PlonkOracle::zs_partial_products().blinding},
      {c.num_quotient_polys(), PlonkOracle::quotient().blinding},
  };
}

// Lookup polynomials live in the third oracle but are listed after the quotient. With zs_pp 20 and
// 4 lookup polynomials, the last append adds indices 20 to 23 of that oracle.
std::vector<FriPolynomialInfo> fri_all_polys(const CircuitOpeningCounts& c) {
  const size_t zs_pp = c.num_zs_partial_products_polys();
  std::vector<FriPolynomialInfo> out;
  out.reserve(c.num_preprocessed_polys() + c.num_wires + zs_pp + c.num_quotient_polys() + c.num_all_lookup_polys());
  append(out, PlonkOracle::constants_sigmas().index, 0, c.num_preprocessed_polys());
  append(out, PlonkOracle::wires().index, 0, c.num_wires);
  append(out, PlonkOracle::zs_partial_products().index, 0, zs_pp);
  append(out, PlonkOracle::quotient().index, 0, c.num_quotient_polys());
  append(out, PlonkOracle::zs_partial_products().index, zs_pp, zs_pp + c.num_all_lookup_polys());
  return out;
}

// Takes the first num_challenges polynomials, the Zs, and the lookup ones; the partial products in
// between are not opened at the next point.
std::vector<FriPolynomialInfo> fri_next_batch_polys(const CircuitOpeningCounts& c) {
  const size_t zs_pp = c.num_zs_partial_products_polys();
  std::vector<FriPolynomialInfo> out;
  append(out, PlonkOracle::zs_partial_products().index, 0, c.num_challenges);
  append(out, PlonkOracle::zs_partial_products().index, zs_pp, zs_pp + c.num_all_lookup_polys());
  return out;
}

FriInstanceInfo get_fri_instance(const CircuitOpeningCounts& c, const field::QuadraticExtension& zeta) {
  FriBatchInfo zeta_batch{zeta, fri_all_polys(c)};
  // Generates the subgroup of 2^degree_bits rows, so multiplying zeta by it moves an opening one
  // row ahead.
  const auto g = field::QuadraticExtension::primitive_root_of_unity(c.degree_bits);
  FriBatchInfo next_batch{g * zeta, fri_next_batch_polys(c)};
  return FriInstanceInfo{fri_oracles(c), {std::move(zeta_batch), std::move(next_batch)}};
}

}  // namespace varnak2
