/*
 * Checks that each cap height, opening vector and public input count in a proof has the size the
 * circuit expects, and returns the first mismatch as an error. Only sizes are compared here; the
 * values themselves are not examined.
 */
#include "varnak2/plonk/validate_shape.hpp"

#include <string_view>
#include <vector>

namespace varnak2 {

std::expected<void, ProofShapeError> validate_proof_with_pis_shape(const ProofWithPublicInputs& proof,
                                                                   const ProofShapeCounts& counts) {
  const Proof& p = proof.proof;
  const OpeningSet& o = p.openings;
  const CircuitOpeningCounts& c = counts.openings;

  if (auto ok = check_cap_height(p.wires_cap, counts.cap_height, "wires_cap.height() == cap_height"); !ok) return ok;
  if (auto ok = check_cap_height(p.plonk_zs_partial_products_cap, counts.cap_height,
                                 "plonk_zs_partial_products_cap.height() == cap_height");
      !ok)
    return ok;
  if (auto ok = check_cap_height(p.quotient_polys_cap, counts.cap_height, "quotient_polys_cap.height() == cap_height");
      !ok)
    return ok;

  // Pairs a vector with its expected length and the text reported on failure. The vector is held
  // by reference, so the table copies no openings and must not outlive the proof.
  struct LengthCheck {
    const std::vector<field::QuadraticExtension>& values;
    size_t expected;
    std::string_view condition;
  };
  // Partial products of all rounds share one vector: with 2 challenges and 9 partial products per
  // round, it must hold 18 values.
  const LengthCheck checks[] = {
      {o.constants, c.num_constants, "constants.len() == common_data.num_constants"},
      {o.plonk_sigmas, c.num_routed_wires, "plonk_sigmas.len() == config.num_routed_wires"},
      {o.wires, c.num_wires, "wires.len() == config.num_wires"},
      {o.plonk_zs, c.num_challenges, "plonk_zs.len() == config.num_challenges"},
      {o.plonk_zs_next, c.num_challenges, "plonk_zs_next.len() == config.num_challenges"},
      {o.partial_products, c.num_challenges * c.num_partial_products,
       "partial_products.len() == config.num_challenges * common_data.num_partial_products"},
      {o.quotient_polys, c.num_quotient_polys(), "quotient_polys.len() == common_data.num_quotient_polys()"},
      {o.lookup_zs, c.num_all_lookup_polys(), "lookup_zs.len() == common_data.num_all_lookup_polys()"},
      {o.lookup_zs_next, c.num_all_lookup_polys(), "lookup_zs_next.len() == common_data.num_all_lookup_polys()"},
  };
  // Table order decides which error is reported when several lengths are wrong.
  for (const LengthCheck& check : checks)
    if (check.values.size() != check.expected)
      return std::unexpected(shape_condition_failed(check.condition, check.values.size(), check.expected));

  // Reached only when the caps and openings already fit.
  if (proof.public_inputs.size() != counts.num_public_inputs)
    return std::unexpected(
        ProofShapeError{ProofShapeErrorKind::PublicInputCount, "Number of public inputs doesn't match circuit data."});
  return {};
}

}  // namespace varnak2
