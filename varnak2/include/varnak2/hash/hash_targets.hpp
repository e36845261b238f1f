#pragma once
// Circuit forms of hash values and Merkle caps.

#include <array>
#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "varnak2/hash/hash_types.hpp"
#include "varnak2/iop/target.hpp"

namespace varnak2 {

struct HashOutTarget {
  std::array<Target, NUM_HASH_OUT_ELTS> elements{};

  // Exactly four targets; any other length is fatal.
  static HashOutTarget from_vec(std::vector<Target> v);
  // The targets, then copies of `fill` up to four; more than four targets is fatal.
  static HashOutTarget from_partial(std::span<const Target> elements, Target fill);

  friend bool operator==(const HashOutTarget&, const HashOutTarget&) = default;

  // HashOutTarget { elements: [t0, t1, t2, t3] }
  std::string to_debug_string() const;
};

// Entry i is the circuit form of cap entry i.
struct MerkleCapTarget {
  std::vector<HashOutTarget> hashes;

  friend bool operator==(const MerkleCapTarget&, const MerkleCapTarget&) = default;

  // MerkleCapTarget([h0, h1, ...])
  std::string to_debug_string() const;
};

std::ostream& operator<<(std::ostream& os, const HashOutTarget& h);
std::ostream& operator<<(std::ostream& os, const MerkleCapTarget& c);

}  // namespace varnak2
