#pragma once
// Circuit forms of the FRI proof records: one virtual target per base-field element of
// a proof, one extension target per extension element. Targets are indices, so a copied
// record names the same circuit variables.

#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "varnak2/fri/fri_params.hpp"
#include "varnak2/gadgets/arithmetic_extension.hpp"
#include "varnak2/hash/hash_targets.hpp"
#include "varnak2/hash/merkle_proofs_circuit.hpp"
#include "varnak2/iop/ext_target.hpp"
#include "varnak2/iop/target.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"

namespace varnak2 {

// The leaf one query opens in an initial oracle, with its path.
using FriEvalsProofTarget = std::pair<std::vector<Target>, MerkleProofTarget>;

struct FriInitialTreeProofTarget {
  // One per initial oracle, in oracle order; a salted leaf ends with its 4 salt targets.
  std::vector<FriEvalsProofTarget> evals_proofs;

  // The target of polynomial `poly_index` in the leaf of oracle `oracle_index`, the salt
  // skipped when `salted`. Indices outside the leaf are fatal: callers take them from the
  // FRI instance that shaped this record.
  Target unsalted_eval(size_t oracle_index, size_t poly_index, bool salted) const;

  friend bool operator==(const FriInitialTreeProofTarget&, const FriInitialTreeProofTarget&) = default;

  // FriInitialTreeProofTarget { evals_proofs: [([...], MerkleProofTarget { siblings: [...] }), ...] }
  std::string to_debug_string() const;
};

struct FriQueryStepTarget {
  std::vector<ExtensionTarget> evals;
  MerkleProofTarget merkle_proof;

  friend bool operator==(const FriQueryStepTarget&, const FriQueryStepTarget&) = default;

  std::string to_debug_string() const;
};

struct FriQueryRoundTarget {
  FriInitialTreeProofTarget initial_trees_proof;
  std::vector<FriQueryStepTarget> steps;

  friend bool operator==(const FriQueryRoundTarget&, const FriQueryRoundTarget&) = default;

  std::string to_debug_string() const;
};

struct FriProofTarget {
  std::vector<MerkleCapTarget> commit_phase_merkle_caps;
  std::vector<FriQueryRoundTarget> query_round_proofs;
  PolynomialCoeffsExtTarget final_poly;
  Target pow_witness;

  friend bool operator==(const FriProofTarget&, const FriProofTarget&) = default;

  std::string to_debug_string() const;
};

struct FriOpeningBatchTarget {
  std::vector<ExtensionTarget> values;

  friend bool operator==(const FriOpeningBatchTarget&, const FriOpeningBatchTarget&) = default;
};

// Two batches: the values opened at zeta, then those opened at g·zeta.
struct FriOpeningsTarget {
  std::vector<FriOpeningBatchTarget> batches;

  friend bool operator==(const FriOpeningsTarget&, const FriOpeningsTarget&) = default;
};

std::ostream& operator<<(std::ostream& os, const FriInitialTreeProofTarget& p);
std::ostream& operator<<(std::ostream& os, const FriQueryStepTarget& s);
std::ostream& operator<<(std::ostream& os, const FriQueryRoundTarget& q);
std::ostream& operator<<(std::ostream& os, const FriProofTarget& p);

// ---- allocation: fresh virtual targets only, numbered in the order listed ----------

// 2^cap_height hashes.
MerkleCapTarget add_virtual_cap(CircuitBuilder& builder, size_t cap_height);
MerkleProofTarget add_virtual_merkle_proof(CircuitBuilder& builder, size_t len);
std::vector<ExtensionTarget> add_virtual_extension_targets(CircuitBuilder& builder, size_t n);

// One query round: per initial oracle its leaf values then its path; then per folding
// step its coset values then its path. Fatal when the LDE is smaller than the cap or a
// step's arity exceeds the remaining path.
FriQueryRoundTarget add_virtual_fri_query(CircuitBuilder& builder, std::span<const size_t> num_leaves_per_oracle,
                                          const FriParams& params);

// The commit-phase caps, the query rounds, the final polynomial, the proof-of-work target.
FriProofTarget add_virtual_fri_proof(CircuitBuilder& builder, std::span<const size_t> num_leaves_per_oracle,
                                     const FriParams& params);

}  // namespace varnak2
