#pragma once
// Native Poseidon hashing that every Merkle structure, record hash and fingerprint
// rests on: two-to-one compression, the list hash (sponge without padding) and the
// roots of empty sub-trees (zero hashes). All results match the circuits bit for bit.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>

#include "field/goldilocks.hpp"
#include "varnak2/hash/hash_types.hpp"
#include "varnak2/hash/hashing.hpp"
#include "varnak2/hash/poseidon.hpp"
#include "vyn_core/data/vhashout.hpp"

namespace vyn_crypto::hash {

using field::GoldilocksField;
using varnak2::HashOut;
using vyn_core::VHashOut;

inline constexpr size_t ZERO_HASH_TABLE_SIZE = 128;

// z(0) = [0, 0, 0, 0], z(h + 1) = two_to_one(z(h), z(h)), for h below 128.
const std::array<HashOut, ZERO_HASH_TABLE_SIZE>& zero_hash_table();

// The hash types of this layer: HashOut and VHashOut.
template <class H>
concept HashValue = std::same_as<H, HashOut> || std::same_as<H, VHashOut>;

namespace detail {
inline const HashOut& raw(const HashOut& h) { return h; }
inline const HashOut& raw(const VHashOut& h) { return h.hash; }
template <HashValue H>
H wrap(const HashOut& h) {
  if constexpr (std::same_as<H, HashOut>) return h;
  else return VHashOut{h};
}
HashOut zero_hash_above_table(size_t level);
}  // namespace detail

// Interfaces: a field hasher over lists, a Merkle compression over a hash type, and the
// zero hashes of that type.
template <class H, class F = GoldilocksField>
concept FieldVHasher = requires(const VHashOut& v, const HashOut& h, std::span<const F> in) {
  { H::v_two_to_one(v, v) } -> std::same_as<VHashOut>;
  { H::two_to_one(h, h) } -> std::same_as<HashOut>;
  { H::v_hash_many(in) } -> std::same_as<VHashOut>;
};

template <class H, class Hash>
concept MerkleHasher = requires(const Hash& a, bool swap) {
  { H::two_to_one(a, a) } -> std::same_as<Hash>;
  { H::two_to_one_swap(swap, a, a) } -> std::same_as<Hash>;
};

template <class H, class Hash>
concept MerkleZeroHasher = requires(size_t level) {
  { H::template get_zero_hash<Hash>(level) } -> std::same_as<Hash>;
};

struct PoseidonHash {
  // Elements 0..3 of the permutation of left ++ right ++ [0, 0, 0, 0].
  static HashOut two_to_one(const HashOut& left, const HashOut& right) { return varnak2::compress(left, right); }
  static VHashOut two_to_one(const VHashOut& left, const VHashOut& right) {
    return VHashOut{varnak2::compress(left.hash, right.hash)};
  }
  static VHashOut v_two_to_one(const VHashOut& left, const VHashOut& right) { return two_to_one(left, right); }

  template <HashValue Hash>
  static Hash two_to_one_swap(bool swap, const Hash& left, const Hash& right) {
    return swap ? two_to_one(right, left) : two_to_one(left, right);
  }

  // The sponge without padding, four outputs; an empty list is the zero hash.
  static VHashOut v_hash_many(std::span<const GoldilocksField> inputs) {
    return VHashOut{varnak2::hash_n_to_4_no_pad(inputs)};
  }
  static HashOut hash_many(std::span<const GoldilocksField> inputs) { return varnak2::hash_n_to_4_no_pad(inputs); }

  // Root of an all-empty sub-tree of height `level`: a table read below 128, then one
  // compression per level above 127.
  template <HashValue Hash>
  static Hash get_zero_hash(size_t level) {
    if (level < ZERO_HASH_TABLE_SIZE) [[likely]]
      return detail::wrap<Hash>(zero_hash_table()[level]);
    return detail::wrap<Hash>(detail::zero_hash_above_table(level));
  }
};

static_assert(FieldVHasher<PoseidonHash>);
static_assert(MerkleHasher<PoseidonHash, VHashOut> && MerkleHasher<PoseidonHash, HashOut>);
static_assert(MerkleZeroHasher<PoseidonHash, VHashOut> && MerkleZeroHasher<PoseidonHash, HashOut>);

inline VHashOut v_two_to_one(const VHashOut& left, const VHashOut& right) { return PoseidonHash::two_to_one(left, right); }
inline HashOut two_to_one(const HashOut& left, const HashOut& right) { return PoseidonHash::two_to_one(left, right); }
inline VHashOut two_to_one(const VHashOut& left, const VHashOut& right) { return PoseidonHash::two_to_one(left, right); }
inline VHashOut v_hash_many(std::span<const GoldilocksField> inputs) { return PoseidonHash::v_hash_many(inputs); }
template <HashValue Hash = VHashOut>
Hash get_zero_hash(size_t level) {
  return PoseidonHash::get_zero_hash<Hash>(level);
}

// The zero hash of height N by N compressions from the zero hash.
template <size_t N, class Hasher = PoseidonHash, HashValue Hash = VHashOut>
Hash iterate_merkle_hasher_alg() {
  Hash z{};
  for (size_t i = 0; i < N; ++i) z = Hasher::two_to_one(z, z);
  return z;
}

}  // namespace vyn_crypto::hash
