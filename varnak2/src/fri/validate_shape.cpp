/*
 * Checks sizes in a FRI proof against its instance and parameters, without looking at hashes or
 * field values. validate_fri_proof_shape goes through the caps, the query rounds and the final
 * polynomial and returns the first mismatch as a ProofShapeError, whose message holds the
 * condition's text with the found and expected numbers.
 */
#include "varnak2/fri/validate_shape.hpp"

#include <bit>
#include <vector>

namespace varnak2 {

ProofShapeError shape_condition_failed(std::string_view condition, size_t found, size_t expected) {
  return ProofShapeError{ProofShapeErrorKind::ConditionFailed, "Condition failed: `" + std::string(condition) + "` (" +
                                                                   std::to_string(found) + " vs " +
                                                                   std::to_string(expected) + ")"};
}

// A cap of 2^h hashes has height h, so 16 hashes give 4. Lengths of 12 or 0 have no height, and
// the power-of-two test must come first because countr_zero would still return a number for them.
std::expected<void, ProofShapeError> check_cap_height(const MerkleCap& cap, size_t expected_height,
                                                      std::string_view condition) {
  const size_t len = cap.len();
  if (!std::has_single_bit(len))
    return std::unexpected(ProofShapeError{ProofShapeErrorKind::ConditionFailed,
                                           "Condition failed: `" + std::string(condition) + "` (a cap of " +
                                               std::to_string(len) + " hashes has no height vs " +
                                               std::to_string(expected_height) + ")"});
  const size_t height = static_cast<size_t>(std::countr_zero(len));
  if (height != expected_height) return std::unexpected(shape_condition_failed(condition, height, expected_height));
  return {};
}

std::expected<void, ProofShapeError> validate_fri_proof_shape(const FriProof& proof, const FriInstanceInfo& instance,
                                                              const FriParams& params) {
  const size_t cap_height = params.config.cap_height;
  const size_t lde_bits = params.degree_bits + params.config.rate_bits;

  for (const MerkleCap& cap : proof.commit_phase_merkle_caps)
    if (auto ok = check_cap_height(cap, cap_height, "cap.height() == cap_height"); !ok) return ok;

  for (const FriQueryRound& round : proof.query_round_proofs) {
    const auto& evals_proofs = round.initial_trees_proof.evals_proofs;
    if (evals_proofs.size() != instance.oracles.size())
      return std::unexpected(
          shape_condition_failed("oracle_count == inst.oracles.len()", evals_proofs.size(), instance.oracles.size()));

    for (size_t i = 0; i < evals_proofs.size(); ++i) {
      const auto& [leaf, merkle_proof] = evals_proofs[i];
      const auto& oracle = instance.oracles[i];
      // With hiding on, a blinded oracle's leaves carry 4 more elements, so 10 polynomials make a
      // leaf of 14.
      const size_t leaf_len = oracle.num_polys + (params.hiding && oracle.blinding ? 4 : 0);
      if (leaf.size() != leaf_len)
        return std::unexpected(shape_condition_failed("leaf.len() == leaf_len[i]", leaf.size(), leaf_len));
      // The path stops at the cap, so 15 LDE bits and cap height 4 need 11 siblings. Comparing the
      // sum avoids a subtraction that could wrap.
      if (merkle_proof.len() + cap_height != lde_bits)
        return std::unexpected(shape_condition_failed("merkle_proof.len() + cap_height == params.lde_bits()",
                                                      merkle_proof.len() + cap_height, lde_bits));
    }

    // Must precede the loop below, which uses one index for both lists.
    if (round.steps.size() != params.reduction_arity_bits.size())
      return std::unexpected(shape_condition_failed("steps.len() == params.reduction_arity_bits.len()",
                                                    round.steps.size(), params.reduction_arity_bits.size()));

    // The parameters are trusted; the subtraction saturates only so that it never wraps.
    size_t codeword_len_bits = lde_bits;
    for (size_t j = 0; j < round.steps.size(); ++j) {
      const size_t arity_bits = params.reduction_arity_bits[j];
      const FriQueryStep& step = round.steps[j];
      // A leaf holds a whole coset, so the tree of step j is indexed by the bits left after
      // removing that step's arity: 15 bits with arities {4, 4} give 11 and then 7, and with cap
      // height 4 the paths have 7 and 3 siblings.
      codeword_len_bits = codeword_len_bits >= arity_bits ? codeword_len_bits - arity_bits : 0;
      const size_t arity = size_t{1} << arity_bits;
      if (step.evals.size() != arity)
        return std::unexpected(shape_condition_failed("evals.len() == arity", step.evals.size(), arity));
      if (step.merkle_proof.len() + cap_height != codeword_len_bits)
        return std::unexpected(shape_condition_failed("merkle_proof.len() + cap_height == codeword_len_bits",
                                                      step.merkle_proof.len() + cap_height, codeword_len_bits));
    }
  }

  const size_t final_poly_len = params.final_poly_len();
  if (proof.final_poly.len() != final_poly_len)
    return std::unexpected(
        shape_condition_failed("final_poly.len() == params.final_poly_len()", proof.final_poly.len(), final_poly_len));
  return {};
}

}  // namespace varnak2
