#pragma once
// The native FRI verifier: proof of work, the initial-tree and commit-phase Merkle
// openings of every query, the folding from step to step and the final polynomial.
// Everything a proof holds is read by reference; a malformed or invalid proof is
// rejected with an error, never with an abort.

#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "varnak2/fri/challenges.hpp"
#include "varnak2/fri/fri_params.hpp"
#include "varnak2/fri/proof.hpp"
#include "varnak2/fri/structure.hpp"
#include "varnak2/hash/merkle_proofs.hpp"
#include "varnak2/plonk/openings.hpp"

namespace varnak2 {

enum class ProofVerifyErrorKind {
  // A shape check failed; its message is the detail.
  Shape,
  QuotientIdentity,
  ProofOfWork,
  QueryRoundCount,
  CommitPhaseCapCount,
  OpeningBatchCount,
  MerkleProof,
  FoldedValue,
  FinalPolynomial,
  QueryAtOpeningPoint,
};

struct ProofVerifyError {
  ProofVerifyErrorKind kind = ProofVerifyErrorKind::Shape;
  // The shape check's message for `Shape`; empty otherwise.
  std::string detail;

  std::string what() const;

  friend bool operator==(const ProofVerifyError&, const ProofVerifyError&) = default;
};

// Succeeds when the canonical response has at least `proof_of_work_bits` leading zeros.
std::expected<void, ProofVerifyError> fri_verify_proof_of_work(field::GoldilocksField pow_response,
                                                               const FriConfig& config);

// sum over the batches of alpha-shifted (reduced leaf values - reduced opening) / (x -
// point), one running power sequence of alpha for all batches. The instance must fit
// the opening (as the shape check ensures) and x must differ from every batch's point
// (fatal "Tried to invert zero" otherwise).
field::QuadraticExtension fri_combine_initial(const FriInstanceInfo& instance, const FriInitialTreeProof& proof,
                                              const field::QuadraticExtension& alpha, field::GoldilocksField x,
                                              std::span<const field::QuadraticExtension> reduced_openings,
                                              const FriParams& params);

// The value at beta of the polynomial through the coset of x (2^arity_bits points) with
// the step's values, `evals` being in the committed (bit-reversed) order and x sitting at
// `x_index_within_coset` of them. Fatal when evals.size() != 2^arity_bits or
// arity_bits > 32.
field::QuadraticExtension compute_evaluation(field::GoldilocksField x, size_t x_index_within_coset, size_t arity_bits,
                                             std::span<const field::QuadraticExtension> evals,
                                             const field::QuadraticExtension& beta);

// Checks a FRI proof of `openings` of `instance`, its shape included. Initial cap i
// commits oracle i (as many caps as oracles, fatal otherwise); `challenges` are the ones
// derived from this proof's transcript.
std::expected<void, ProofVerifyError> verify_fri_proof(const FriInstanceInfo& instance, const FriOpenings& openings,
                                                       const FriChallengeSet& challenges,
                                                       std::span<const MerkleCap* const> initial_merkle_caps,
                                                       const FriProof& proof, const FriParams& params);

}  // namespace varnak2
