#pragma once
// Shape checks of a proof against what its circuit prescribes. After they pass, every
// index a verifier takes into the proof is in range; the first field that does not fit
// is named in the error.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>

#include "varnak2/fri/fri_params.hpp"
#include "varnak2/fri/proof.hpp"
#include "varnak2/fri/structure.hpp"
#include "varnak2/hash/merkle_proofs.hpp"

namespace varnak2 {

enum class ProofShapeErrorKind {
  // A count that differs from the expected one; the message names the condition and
  // both values.
  ConditionFailed,
  PublicInputCount,
};

struct ProofShapeError {
  ProofShapeErrorKind kind = ProofShapeErrorKind::ConditionFailed;
  std::string message;

  std::string what() const { return message; }
};

// "Condition failed: `<condition>` (<found> vs <expected>)".
ProofShapeError shape_condition_failed(std::string_view condition, size_t found, size_t expected);

// Checks that `cap` has 2^expected_height hashes. A cap whose length is not a power of
// two has no height and is refused under the same condition text.
std::expected<void, ProofShapeError> check_cap_height(const MerkleCap& cap, size_t expected_height,
                                                      std::string_view condition);

// The FRI half: commit-phase cap heights, for every query round the opened leaves and
// path lengths of each oracle and of each folding step, and the final polynomial's
// length. The number of caps and of rounds and the witness are the verifier's to check.
std::expected<void, ProofShapeError> validate_fri_proof_shape(const FriProof& proof, const FriInstanceInfo& instance,
                                                              const FriParams& params);

}  // namespace varnak2
