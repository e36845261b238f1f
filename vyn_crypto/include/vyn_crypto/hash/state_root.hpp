#pragma once
// What a user's contract-tree leaf stands for. A (user, contract) pair nobody ever wrote
// has the leaf 0, while its state is the empty state tree: every reader of a leaf, native
// or in-circuit, goes through this one rule, or a read of untouched state cannot prove.

#include <cstddef>

#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_crypto::hash {

inline bool is_empty_leaf(const VHashOut& leaf) {
  for (const auto& e : leaf.elements())
    if (e.to_canonical_u64() != 0) return false;
  return true;
}

// The state tree root that `leaf` stands for in a contract of state tree height `height`.
inline VHashOut state_root_of_leaf(const VHashOut& leaf, size_t height) {
  return is_empty_leaf(leaf) ? get_zero_hash<VHashOut>(height) : leaf;
}

}  // namespace vyn_crypto::hash
