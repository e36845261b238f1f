#pragma once
// Native checks of the Merkle proof records, delta proofs from their parts, and the
// historical root of a leaf (the root while every later leaf was still empty).

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_crypto::hash {

using vyn_core::DeltaMerkleProofCore;
using vyn_core::MerkleProofCore;

inline constexpr size_t MAX_MERKLE_PROOF_SIBLINGS = 64;

// Bit i of a 64-bit index; bits at 64 and above are 0.
constexpr bool index_bit(uint64_t index, size_t i) { return i < 64 && ((index >> i) & 1); }
// x >> s, 0 when s is 64 or more.
constexpr uint64_t shr(uint64_t x, uint64_t s) { return s >= 64 ? 0 : x >> s; }

// The root that `leaf` climbs to along the path given by `index` and `siblings`.
template <HashValue Hash, class Hasher = PoseidonHash>
Hash fold_merkle_path(const Hash& leaf, uint64_t index, const std::vector<Hash>& siblings) {
  Hash cur = leaf;
  for (size_t i = 0; i < siblings.size(); ++i)
    cur = index_bit(index, i) ? Hasher::two_to_one(siblings[i], cur) : Hasher::two_to_one(cur, siblings[i]);
  return cur;
}

template <HashValue Hash = VHashOut, class Hasher = PoseidonHash>
bool verify_merkle_proof_core(const MerkleProofCore<Hash>& proof) {
  if (proof.siblings.size() > MAX_MERKLE_PROOF_SIBLINGS) return false;
  return fold_merkle_path<Hash, Hasher>(proof.value, proof.index, proof.siblings) == proof.root;
}

// Both paths; a proof of no change is valid.
template <HashValue Hash = VHashOut, class Hasher = PoseidonHash>
bool verify_delta_merkle_proof_core(const DeltaMerkleProofCore<Hash>& proof) {
  if (proof.siblings.size() > MAX_MERKLE_PROOF_SIBLINGS) return false;
  if (!(fold_merkle_path<Hash, Hasher>(proof.old_value, proof.index, proof.siblings) == proof.old_root)) return false;
  return fold_merkle_path<Hash, Hasher>(proof.new_value, proof.index, proof.siblings) == proof.new_root;
}

// Builds a delta proof, computing both roots; no length check (callers keep to 64).
template <HashValue Hash = VHashOut, class Hasher = PoseidonHash>
DeltaMerkleProofCore<Hash> delta_merkle_proof_from_params(uint64_t index, const Hash& old_value, const Hash& new_value,
                                                          std::vector<Hash> siblings) {
  DeltaMerkleProofCore<Hash> p;
  p.old_root = fold_merkle_path<Hash, Hasher>(old_value, index, siblings);
  p.new_root = fold_merkle_path<Hash, Hasher>(new_value, index, siblings);
  p.old_value = old_value;
  p.new_value = new_value;
  p.index = index;
  p.siblings = std::move(siblings);
  return p;
}

// (historical root, current root); the proof's `root` is not read.
template <HashValue Hash, class Hasher = PoseidonHash>
std::pair<Hash, Hash> compute_historical_and_current_merkle_roots(const MerkleProofCore<Hash>& proof) {
  Hash current = proof.value;
  Hash historical = proof.value;
  // z(i) is carried along above the table so that a long sibling list stays linear.
  Hash zero{};
  for (size_t i = 0; i < proof.siblings.size(); ++i) {
    const Hash& s = proof.siblings[i];
    if (i < ZERO_HASH_TABLE_SIZE) zero = Hasher::template get_zero_hash<Hash>(i);
    else zero = Hasher::two_to_one(zero, zero);
    if (index_bit(proof.index, i)) {
      current = Hasher::two_to_one(s, current);
      historical = Hasher::two_to_one(s, historical);
    } else {
      current = Hasher::two_to_one(current, s);
      historical = Hasher::two_to_one(historical, zero);
    }
  }
  return {historical, current};
}

inline std::pair<VHashOut, VHashOut> compute_historical_and_current_merkle_roots_core_gt(
    const MerkleProofCore<VHashOut>& proof) {
  return compute_historical_and_current_merkle_roots<VHashOut>(proof);
}
inline std::pair<HashOut, HashOut> compute_historical_and_current_merkle_roots_core_gt_vho(
    const MerkleProofCore<HashOut>& proof) {
  return compute_historical_and_current_merkle_roots<HashOut>(proof);
}

}  // namespace vyn_crypto::hash

namespace vyn_crypto::hash {

// verify_merkle_proof_core of every proof, out[i] = 1 or 0: groups of proofs fold in
// lockstep through the multi-state permutation and the groups spread over all cores.
void verify_merkle_proofs_core_many(std::span<const MerkleProofCore<VHashOut>> proofs, std::span<uint8_t> out);

}  // namespace vyn_crypto::hash
