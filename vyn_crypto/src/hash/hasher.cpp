/*
 * Builds, once on first use, a table whose entry h is entry h - 1 compressed with itself, and
 * continues that chain for higher levels.
 */
#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_crypto::hash {

const std::array<HashOut, ZERO_HASH_TABLE_SIZE>& zero_hash_table() {
  static const std::array<HashOut, ZERO_HASH_TABLE_SIZE> table = [] {
    std::array<HashOut, ZERO_HASH_TABLE_SIZE> t{};
    for (size_t h = 1; h < ZERO_HASH_TABLE_SIZE; ++h) t[h] = varnak2::compress(t[h - 1], t[h - 1]);
    return t;
  }();
  return table;
}

namespace detail {
// Needs level at or beyond the last table index; a lower one returns the last entry.
HashOut zero_hash_above_table(size_t level) {
  HashOut z = zero_hash_table()[ZERO_HASH_TABLE_SIZE - 1];
  for (size_t i = ZERO_HASH_TABLE_SIZE - 1; i < level; ++i) z = varnak2::compress(z, z);
  return z;
}
}  // namespace detail

}  // namespace vyn_crypto::hash
