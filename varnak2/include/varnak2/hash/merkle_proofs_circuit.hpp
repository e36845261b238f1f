#pragma once
// In-circuit Merkle-path checks. A level is one `PoseidonGate` row whose swap flag is
// the index bit, so the direction costs no selection gadget.

#include <span>
#include <vector>

#include "varnak2/hash/hash_targets.hpp"
#include "varnak2/iop/target.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"

namespace varnak2 {

// Siblings from the leaf's level upward.
struct MerkleProofTarget {
  std::vector<HashOutTarget> siblings;

  friend bool operator==(const MerkleProofTarget&, const MerkleProofTarget&) = default;
};

// Constrains `leaf_data` to lie under cap entry `cap_index`. Only the first
// min(bits, siblings) levels are walked; the cap entry is picked element by element with
// four `random_access` calls, so an empty cap is fatal and the index gets no range check.
void verify_merkle_proof_to_cap_with_cap_index(CircuitBuilder& builder, std::span<const Target> leaf_data,
                                               std::span<const BoolTarget> leaf_index_bits, Target cap_index,
                                               const MerkleCapTarget& merkle_cap, const MerkleProofTarget& proof);

// The same with the cap index made of the index bits above the proof's levels.
void verify_merkle_proof_to_cap(CircuitBuilder& builder, std::span<const Target> leaf_data,
                                std::span<const BoolTarget> leaf_index_bits, const MerkleCapTarget& merkle_cap,
                                const MerkleProofTarget& proof);

// The same against a single root.
void verify_merkle_proof(CircuitBuilder& builder, std::span<const Target> leaf_data,
                         std::span<const BoolTarget> leaf_index_bits, const HashOutTarget& merkle_root,
                         const MerkleProofTarget& proof);

}  // namespace varnak2
