#pragma once
// Writing a concrete proof into the targets that a recursion circuit allocated for it.
// The FRI writer pads: a target record shaped for a larger FRI proof takes a smaller
// proof, with zeros in the surplus targets. A target record smaller than the proof, or a
// count that must match and does not, is an error value: the proof comes from outside.
// Nothing is rolled back on error; values written before it stay in the witness.

#include <expected>
#include <string>
#include <utility>

#include "varnak2/fri/proof.hpp"
#include "varnak2/fri/proof_targets.hpp"
#include "varnak2/iop/witness.hpp"
#include "varnak2/plonk/proof.hpp"
#include "varnak2/plonk/proof_targets.hpp"

namespace varnak2 {

enum class ProofWitnessErrorKind {
  // A target already held a different value (the witness's own "set twice" message).
  TargetSetTwice,
  // The target record has fewer slots than the proof in a part that is padded.
  TargetShorterThanProof,
  // A count that the target record and the proof must share differs.
  LengthMismatch,
};

struct ProofWitnessError {
  ProofWitnessErrorKind kind;
  std::string message;

  const std::string& what() const { return message; }

  static ProofWitnessError from_witness(WitnessError e) {
    return {ProofWitnessErrorKind::TargetSetTwice, std::move(e.message)};
  }
  // "<part>'s target length is less than the proof length"; the texts spell the
  // possessive of each part their own way, so they are given whole.
  static ProofWitnessError target_shorter(std::string message);
  // "<part>: target length <t> differs from proof length <p>"
  static ProofWitnessError length_mismatch(const std::string& part, size_t target_len, size_t proof_len);
};

using ProofWitnessResult = std::expected<void, ProofWitnessError>;

// Public inputs, the three caps, the opening batches, then the FRI proof; stops at the
// first error.
ProofWitnessResult set_proof_with_pis_target(WitnessWrite& witness, const ProofWithPublicInputsTarget& target,
                                             const ProofWithPublicInputs& proof);

// pow_witness, final_poly, commit_phase_merkle_caps, then the query rounds; stops at the
// first error.
ProofWitnessResult set_fri_proof_target(WitnessWrite& witness, const FriProofTarget& target, const FriProof& proof);

}  // namespace varnak2
