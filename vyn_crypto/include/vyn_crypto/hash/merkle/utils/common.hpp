#pragma once
// The address of one node of a tree: its position within its level and its depth from
// the root (the root is level 0, index 0).

#include <cstddef>
#include <cstdint>
#include <functional>

namespace vyn_crypto::hash {

struct SimpleMerkleNodeKey {
  uint64_t index = 0;
  uint8_t level = 0;

  // Brings the deeper key up to the shallower one's depth and compares positions. A key
  // is never on the right of its own ancestor or descendant.
  constexpr bool is_on_the_right_of(const SimpleMerkleNodeKey& other) const {
    auto up = [](uint64_t i, unsigned d) { return d >= 64 ? uint64_t{0} : i >> d; };
    if (level == other.level) return index > other.index;
    if (other.level > level) {
      if (level == 0) return index > 0;
      return index > up(other.index, unsigned(other.level - level));
    }
    if (other.level == 0) return false;
    return up(index, unsigned(level - other.level)) > other.index;
  }

  friend constexpr bool operator==(const SimpleMerkleNodeKey&, const SimpleMerkleNodeKey&) = default;
};

}  // namespace vyn_crypto::hash

template <>
struct std::hash<vyn_crypto::hash::SimpleMerkleNodeKey> {
  size_t operator()(const vyn_crypto::hash::SimpleMerkleNodeKey& k) const noexcept {
    uint64_t x = k.index * 0x9E3779B97F4A7C15ULL ^ (uint64_t{k.level} << 56 | k.level);
    x ^= x >> 31;
    return static_cast<size_t>(x * 0xBF58476D1CE4E5B9ULL);
  }
};
