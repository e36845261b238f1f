/*
 * Writes a finished proof into the witness targets of a circuit. set_proof_with_pis_target handles
 * public inputs, caps and openings, then hands the rest to set_fri_proof_target, which calls
 * set_query_round for each query. Parts with a fixed size must match their target exactly; the
 * final polynomial, commit-phase caps, query steps and Merkle paths may be shorter than the target
 * and are filled up with zeros. The first error ends the writing, and nothing here takes back
 * values already written.
 */
#include "varnak2/fri/witness_util.hpp"

#include <span>

#include "varnak2/plonk/openings.hpp"

namespace varnak2 {

using field::QuadraticExtension;

// For the parts that may be padded. A longer target is accepted there, so the one error is a
// target with too little room.
ProofWitnessError ProofWitnessError::target_shorter(std::string message) {
  return {ProofWitnessErrorKind::TargetShorterThanProof, std::move(message)};
}

// For parts without padding, where a difference in either direction is an error. Example:
// "public_inputs: target length 4 differs from proof length 3".
ProofWitnessError ProofWitnessError::length_mismatch(const std::string& part, size_t target_len, size_t proof_len) {
  return {ProofWitnessErrorKind::LengthMismatch, part + ": target length " + std::to_string(target_len) +
                                                     " differs from proof length " + std::to_string(proof_len)};
}

namespace {

// Return the first error, so that the writers read as the write order.
#define VYN_TRY_WRITE(expr)                                                               \
  do {                                                                                    \
    if (auto vyn_r_ = (expr); !vyn_r_)                                                    \
      return std::unexpected(ProofWitnessError::from_witness(std::move(vyn_r_.error()))); \
  } while (0)

// Passes on an error that already is a ProofWitnessError, while VYN_TRY_WRITE first converts one
// from the witness writer. The do/while wrapper makes each macro a single statement, so it can be
// the body of an if or for without braces.
#define VYN_TRY(expr)                                 \
  do {                                                \
    if (auto vyn_r_ = (expr); !vyn_r_) return vyn_r_; \
  } while (0)

// Callers run this before a loop that indexes both sides with one counter, so neither side can be
// read past its end. The part name goes into the message to show which field differs.
ProofWitnessResult check_len(const char* part, size_t target_len, size_t proof_len) {
  if (target_len != proof_len) return std::unexpected(ProofWitnessError::length_mismatch(part, target_len, proof_len));
  return {};
}

const HashOut ZERO_HASH{};

// Writes nothing if the lengths differ, since the check comes before the first write. An error
// inside the loop leaves the hashes before it written.
ProofWitnessResult set_hashes(WitnessWrite& w, const char* part, const std::vector<HashOutTarget>& targets,
                              const std::vector<HashOut>& values) {
  VYN_TRY(check_len(part, targets.size(), values.size()));
  for (size_t i = 0; i < values.size(); ++i) VYN_TRY_WRITE(w.set_hash_target(targets[i], values[i]));
  return {};
}

// Takes a span so that callers can pass either a whole list or just the tail behind the proof's
// own values. An empty span succeeds without a write.
ProofWitnessResult set_zero_hashes(WitnessWrite& w, std::span<const HashOutTarget> targets) {
  for (const HashOutTarget& t : targets) VYN_TRY_WRITE(w.set_hash_target(t, ZERO_HASH));
  return {};
}

// Counterpart of set_hashes for extension values, with the same exact length rule.
ProofWitnessResult set_exts(WitnessWrite& w, const char* part, const std::vector<ExtensionTarget>& targets,
                            const std::vector<QuadraticExtension>& values) {
  VYN_TRY(check_len(part, targets.size(), values.size()));
  for (size_t i = 0; i < values.size(); ++i) VYN_TRY_WRITE(w.set_extension_target(targets[i], values[i]));
  return {};
}

// Fills targets for which the proof has no value. They are written explicitly, so that they do not
// stay unassigned in the witness.
ProofWitnessResult set_zero_exts(WitnessWrite& w, std::span<const ExtensionTarget> targets) {
  for (const ExtensionTarget& t : targets) VYN_TRY_WRITE(w.set_extension_target(t, QuadraticExtension::ZERO));
  return {};
}

// The proof's siblings, then zero hashes up to the target's length; `too_short` is the
// error text when the target path cannot hold the proof's.
ProofWitnessResult set_padded_path(WitnessWrite& w, const char* too_short, const MerkleProofTarget& target,
                                   const MerkleProof& proof) {
  if (target.siblings.size() < proof.siblings.size())
    return std::unexpected(ProofWitnessError::target_shorter(too_short));
  for (size_t i = 0; i < proof.siblings.size(); ++i)
    VYN_TRY_WRITE(w.set_hash_target(target.siblings[i], proof.siblings[i]));
  // The check above keeps the offset within the target, as subspan requires. With a target path of
  // 10 and a proof path of 7, siblings 0 to 6 are copied and 7 to 9 become zero.
  return set_zero_hashes(w, std::span(target.siblings).subspan(proof.siblings.size()));
}

// Fills one query: first the opened leaf and path of each initial tree, then the reduction steps.
// The number of trees and the leaf sizes must match exactly, whereas paths and the number of steps
// may fall short of the target.
ProofWitnessResult set_query_round(WitnessWrite& w, const FriQueryRoundTarget& target, const FriQueryRound& round) {
  const auto& t_trees = target.initial_trees_proof.evals_proofs;
  const auto& p_trees = round.initial_trees_proof.evals_proofs;
  VYN_TRY(
      check_len("fri_proof->query_round_proofs->initial_trees_proof->evals_proofs", t_trees.size(), p_trees.size()));
  for (size_t i = 0; i < p_trees.size(); ++i) {
    const auto& [t_leaf, t_path] = t_trees[i];
    const auto& [p_leaf, p_path] = p_trees[i];
    VYN_TRY(check_len("fri_proof->query_round_proofs->initial_trees_proof->evals_proofs->leaf", t_leaf.size(),
                      p_leaf.size()));
    // Leaf elements are base field values and are written one by one, in the order in which the
    // leaf holds them.
    for (size_t k = 0; k < p_leaf.size(); ++k) VYN_TRY_WRITE(w.set_target(t_leaf[k], p_leaf[k]));
    VYN_TRY(set_padded_path(w,
                            "fri_proof->query_round_proofs->initial_trees_proof->evals_proofs->siblings' target "
                            "length is less than the proof length",
                            t_path, p_path));
  }

  // Steps beyond the target's would be dropped unseen: refuse them like a short path.
  if (target.steps.size() < round.steps.size())
    return std::unexpected(ProofWitnessError::target_shorter(
        "fri_proof->query_round_proofs->steps's target length is less than the proof length"));
  for (size_t j = 0; j < round.steps.size(); ++j) {
    const FriQueryStepTarget& ts = target.steps[j];
    const FriQueryStep& ps = round.steps[j];
    // Step j of the proof goes to step j of the target and must have as many evaluations. A proof
    // can therefore leave out steps at the end but cannot use another arity for a step it has.
    VYN_TRY(set_exts(w, "fri_proof->query_round_proofs->steps->evals", ts.evals, ps.evals));
    VYN_TRY(set_padded_path(w,
                            "fri_proof->query_round_proofs->steps->merkle_proof->siblings' target length is less "
                            "than the proof length",
                            ts.merkle_proof, ps.merkle_proof));
  }
  // Steps that the proof lacks are zeroed with the sizes of the target, both evaluations and
  // siblings. With 4 target steps and 3 in the proof, this runs for j = 3 alone.
  for (size_t j = round.steps.size(); j < target.steps.size(); ++j) {
    VYN_TRY(set_zero_exts(w, target.steps[j].evals));
    VYN_TRY(set_zero_hashes(w, target.steps[j].merkle_proof.siblings));
  }
  return {};
}

}  // namespace

// Besides the proof-of-work witness, this covers three lists with different rules: final
// polynomial coefficients and caps are padded at the end, whereas the number of query rounds must
// match exactly.
ProofWitnessResult set_fri_proof_target(WitnessWrite& w, const FriProofTarget& target, const FriProof& proof) {
  VYN_TRY_WRITE(w.set_target(target.pow_witness, proof.pow_witness));

  const auto& t_poly = target.final_poly.coeffs;
  const auto& p_poly = proof.final_poly.coeffs;
  if (t_poly.size() < p_poly.size())
    return std::unexpected(
        ProofWitnessError::target_shorter("fri_proof->final_poly's target length is less than the proof length"));
  // Copies the coefficients present and leaves the remaining indices to the zero fill that
  // follows. Equal lengths make that fill empty.
  for (size_t i = 0; i < p_poly.size(); ++i) VYN_TRY_WRITE(w.set_extension_target(t_poly[i], p_poly[i]));
  VYN_TRY(set_zero_exts(w, std::span(t_poly).subspan(p_poly.size())));

  const auto& t_caps = target.commit_phase_merkle_caps;
  const auto& p_caps = proof.commit_phase_merkle_caps;
  if (t_caps.size() < p_caps.size())
    return std::unexpected(ProofWitnessError::target_shorter(
        "fri_proof->commit_phase_merkle_caps's target length is less than the proof length"));
  for (size_t i = 0; i < p_caps.size(); ++i)
    VYN_TRY(set_hashes(w, "fri_proof->commit_phase_merkle_caps->hashes", t_caps[i].hashes, p_caps[i].hashes));
  // Padding adds whole caps, each as large as its target. A cap that the proof does have must
  // match its target hash for hash, as set_hashes checks above.
  for (size_t i = p_caps.size(); i < t_caps.size(); ++i) VYN_TRY(set_zero_hashes(w, t_caps[i].hashes));

  VYN_TRY(
      check_len("fri_proof->query_round_proofs", target.query_round_proofs.size(), proof.query_round_proofs.size()));
  for (size_t q = 0; q < proof.query_round_proofs.size(); ++q)
    VYN_TRY(set_query_round(w, target.query_round_proofs[q], proof.query_round_proofs[q]));
  return {};
}

// Entry point for a whole proof with its public inputs. A length error can appear after earlier
// parts have been written, so a caller should not go on using the witness after a failure.
ProofWitnessResult set_proof_with_pis_target(WitnessWrite& w, const ProofWithPublicInputsTarget& target,
                                             const ProofWithPublicInputs& proof) {
  VYN_TRY(check_len("public_inputs", target.public_inputs.size(), proof.public_inputs.size()));
  for (size_t i = 0; i < proof.public_inputs.size(); ++i)
    VYN_TRY_WRITE(w.set_target(target.public_inputs[i], proof.public_inputs[i]));

  const ProofTarget& pt = target.proof;
  const Proof& p = proof.proof;
  VYN_TRY(set_hashes(w, "wires_cap", pt.wires_cap.hashes, p.wires_cap.hashes));
  VYN_TRY(set_hashes(w, "plonk_zs_partial_products_cap", pt.plonk_zs_partial_products_cap.hashes,
                     p.plonk_zs_partial_products_cap.hashes));
  VYN_TRY(set_hashes(w, "quotient_polys_cap", pt.quotient_polys_cap.hashes, p.quotient_polys_cap.hashes));

  // Both sides are regrouped into FRI batches before writing, so the values are paired by batch
  // and position. The batch count is compared here and the length of each batch in set_exts.
  const FriOpeningsTarget t_openings = pt.openings.to_fri_openings();
  const FriOpenings p_openings = to_fri_openings(p.openings);
  VYN_TRY(check_len("openings->batches", t_openings.batches.size(), p_openings.batches.size()));
  for (size_t b = 0; b < p_openings.batches.size(); ++b)
    VYN_TRY(set_exts(w, "openings->batches->values", t_openings.batches[b].values, p_openings.batches[b].values));

  return set_fri_proof_target(w, pt.opening_proof, p.opening_proof);
}

#undef VYN_TRY
#undef VYN_TRY_WRITE

}  // namespace varnak2
