#pragma once
// SHA-256 of bytes and of 64-bit word lists.

#include <array>
#include <cstdint>
#include <span>

namespace vyn_crypto::hash {

struct CoreSha256Hasher {
  static std::array<uint8_t, 32> hash_bytes(std::span<const uint8_t> data);
  // Each value as 8 bytes little-endian, in order.
  static std::array<uint8_t, 32> hash_u64s(std::span<const uint64_t> values);
};

}  // namespace vyn_crypto::hash
