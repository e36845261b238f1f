#pragma once
#include "vyn_core/data/vhashout.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_data::kvv_merkle {

inline vyn_core::VHashOut node_hash(const vyn_core::VHashOut& left, const vyn_core::VHashOut& right) {
  return vyn_crypto::hash::two_to_one(left, right);
}
// Hashes a path node with its sibling, the node on the left when its index is even.
inline vyn_core::VHashOut hash_with_sibling(uint64_t index, const vyn_core::VHashOut& node,
                                            const vyn_core::VHashOut& sibling) {
  return (index & 1) ? node_hash(sibling, node) : node_hash(node, sibling);
}
inline vyn_core::VHashOut zero_hash(uint64_t height) { return vyn_crypto::hash::get_zero_hash<vyn_core::VHashOut>(height); }

}  // namespace vyn_data::kvv_merkle
