/*
 * Describes a proof as circuit targets, so that one circuit can hold another circuit's proof. The
 * add functions allocate placeholders whose counts come from the inner circuit's common data,
 * working from the whole proof down to its opening set and FRI part. The conversion to FRI
 * openings then regroups the opened values by evaluation point. The sizes and the grouping have to
 * agree with what the prover commits to and opens.
 */
#include "varnak2/plonk/proof_targets.hpp"

#include "varnak2/fri/polynomial_batch.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/circuit_data.hpp"

namespace varnak2 {

namespace {

// Joins the elements with a comma and a space inside brackets; an empty vector gives "[]".
std::string ext_list(const std::vector<ExtensionTarget>& v) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) s += ", ";
    s += v[i].to_debug_string();
  }
  return s + "]";
}

}  // namespace

// Builds two batches, first the values opened at zeta and then those at the next point. Position
// is all that ties a value to its polynomial, so both the order of the batches and the order
// inside each one are part of the contract with the FRI instance.
FriOpeningsTarget OpeningSetTarget::to_fri_openings() const {
  const bool has_lookups = !lookup_zs.empty();
  FriOpeningBatchTarget at_zeta;
  at_zeta.values.reserve(constants.size() + plonk_sigmas.size() + wires.size() + plonk_zs.size() +
                         partial_products.size() + quotient_polys.size() + lookup_zs.size());
  for (const auto* part : {&constants, &plonk_sigmas, &wires, &plonk_zs, &partial_products, &quotient_polys})
    at_zeta.values.insert(at_zeta.values.end(), part->begin(), part->end());
  // Lookup values go last, after the quotient values, so a circuit without lookups has the same
  // leading layout as one with them.
  if (has_lookups) at_zeta.values.insert(at_zeta.values.end(), lookup_zs.begin(), lookup_zs.end());

  // Only the Z and lookup polynomials have values at the next point. The batch starts as a copy of
  // plonk_zs_next, which leaves this set unchanged.
  FriOpeningBatchTarget at_next{plonk_zs_next};
  if (has_lookups) at_next.values.insert(at_next.values.end(), next_lookup_zs.begin(), next_lookup_zs.end());

  FriOpeningsTarget out;
  out.batches.push_back(std::move(at_zeta));
  out.batches.push_back(std::move(at_next));
  return out;
}

std::string OpeningSetTarget::to_debug_string() const {
  return "OpeningSetTarget { constants: " + ext_list(constants) + ", plonk_sigmas: " + ext_list(plonk_sigmas) +
         ", wires: " + ext_list(wires) + ", plonk_zs: " + ext_list(plonk_zs) +
         ", plonk_zs_next: " + ext_list(plonk_zs_next) + ", lookup_zs: " + ext_list(lookup_zs) +
         ", next_lookup_zs: " + ext_list(next_lookup_zs) + ", partial_products: " + ext_list(partial_products) +
         ", quotient_polys: " + ext_list(quotient_polys) + " }";
}

std::string ProofTarget::to_debug_string() const {
  return "ProofTarget { wires_cap: " + wires_cap.to_debug_string() +
         ", plonk_zs_partial_products_cap: " + plonk_zs_partial_products_cap.to_debug_string() +
         ", quotient_polys_cap: " + quotient_polys_cap.to_debug_string() + ", openings: " + openings.to_debug_string() +
         ", opening_proof: " + opening_proof.to_debug_string() + " }";
}

std::ostream& operator<<(std::ostream& os, const OpeningSetTarget& o) { return os << o.to_debug_string(); }
std::ostream& operator<<(std::ostream& os, const ProofTarget& p) { return os << p.to_debug_string(); }

// Gives the number of polynomials in each commitment, in the order the prover passes its oracles:
// preprocessed, wires, Z's with partial products and lookups, quotient. With hiding on, the salt
// widens every leaf except the preprocessed one. With no quotient polynomials the list has three
// entries instead of four.
std::vector<size_t> num_leaves_per_oracle(const CommonCircuitData& common) {
  const size_t salt = common.fri_params.hiding ? SALT_SIZE : 0;
  std::vector<size_t> leaves = {
      common.num_preprocessed_polys(),
      common.config.num_wires + salt,
      common.num_zs_partial_products_polys() + common.num_all_lookup_polys() + salt,
  };
  if (common.num_quotient_polys() > 0) leaves.push_back(common.num_quotient_polys() + salt);
  return leaves;
}

// Sizes each vector from the circuit's parameters. Z values come one per challenge at each of the
// two points, and partial products come in a group per challenge: 2 challenges with 9 partial
// products each need 18 targets. Without lookup polynomials both lookup vectors have length zero,
// which is how to_fri_openings recognises that case.
OpeningSetTarget add_opening_set(CircuitBuilder& builder, const CommonCircuitData& common) {
  const size_t c = common.config.num_challenges;
  OpeningSetTarget o;
  o.constants = add_virtual_extension_targets(builder, common.num_constants);
  o.plonk_sigmas = add_virtual_extension_targets(builder, common.config.num_routed_wires);
  o.wires = add_virtual_extension_targets(builder, common.config.num_wires);
  o.plonk_zs = add_virtual_extension_targets(builder, c);
  o.plonk_zs_next = add_virtual_extension_targets(builder, c);
  o.lookup_zs = add_virtual_extension_targets(builder, common.num_all_lookup_polys());
  o.next_lookup_zs = add_virtual_extension_targets(builder, common.num_all_lookup_polys());
  o.partial_products = add_virtual_extension_targets(builder, c * common.num_partial_products);
  o.quotient_polys = add_virtual_extension_targets(builder, common.num_quotient_polys());
  return o;
}

ProofTarget add_virtual_proof(CircuitBuilder& builder, const CommonCircuitData& common) {
  // The FRI proof's shape depends on these widths, so they come from the same common data as the
  // openings allocated below.
  const std::vector<size_t> leaves = num_leaves_per_oracle(common);
  const size_t cap_height = common.fri_params.config.cap_height;
  ProofTarget p;
  p.wires_cap = add_virtual_cap(builder, cap_height);
  p.plonk_zs_partial_products_cap = add_virtual_cap(builder, cap_height);
  p.quotient_polys_cap = add_virtual_cap(builder, cap_height);
  p.openings = add_opening_set(builder, common);
  p.opening_proof = add_virtual_fri_proof(builder, leaves, common.fri_params);
  return p;
}

ProofWithPublicInputsTarget add_virtual_proof_with_pis(CircuitBuilder& builder, const CommonCircuitData& common) {
  ProofWithPublicInputsTarget res;
  res.proof = add_virtual_proof(builder, common);
  res.public_inputs = builder.new_virtual_targets(common.num_public_inputs);
  return res;
}

}  // namespace varnak2
