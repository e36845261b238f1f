#pragma once
// Picking an element of a hash or a hash of a list by a variable index.

#include <span>

#include "varnak2/hash/hash_targets.hpp"
#include "varnak2/iop/target.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"

namespace vyn_common_circuit::builder {

using varnak2::CircuitBuilder;
using varnak2::HashOutTarget;
using varnak2::Target;

// hash[index], or 0 for an index outside 0 to 3.
Target select_in_hash(CircuitBuilder& builder, const HashOutTarget& hash, Target index);
// hashes[index], or the all-zero hash for an index not below the list's length. One
// equality test and four multiply-adds per entry.
HashOutTarget select_in_hash_array(CircuitBuilder& builder, std::span<const HashOutTarget> hashes, Target index);
// `hash` when it is among the candidates, else candidate 0 (which is never compared).
// An empty candidate list is fatal.
HashOutTarget select_from_hashes(CircuitBuilder& builder, const HashOutTarget& hash,
                                 std::span<const HashOutTarget> candidates);
// The state tree root a user's contract-tree leaf stands for: `empty_root` (the empty state
// tree of the contract's height) when the leaf is all zero, as nobody wrote the pair yet,
// else the leaf. The in-circuit form of vyn_crypto::hash::state_root_of_leaf.
HashOutTarget state_root_of_leaf(CircuitBuilder& builder, const HashOutTarget& leaf, const HashOutTarget& empty_root);

}  // namespace vyn_common_circuit::builder
