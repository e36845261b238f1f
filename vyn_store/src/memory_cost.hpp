#pragma once
// What the values that a reply is read into take in memory, for the bounds that keep one
// server's reply from taking more than a set amount.

#include <algorithm>
#include <cstdint>
#include <string>

namespace vyn_store::detail {

// A heap block of `n` bytes as the allocator hands it out: its header and its rounding
// to 16-byte steps, 32 bytes at least (glibc's malloc).
constexpr uint64_t heap_block_bytes(uint64_t n) {
  return n == 0 ? 0 : std::max<uint64_t>(32, (n + 8 + 15) & ~uint64_t{15});
}

// The heap a std::string of `n` characters holds beyond itself: none while they fit its
// inline buffer (15 characters in libstdc++), else a block for them and their NUL.
constexpr uint64_t string_heap_bytes(uint64_t n) { return n <= 15 ? 0 : heap_block_bytes(n + 1); }

}  // namespace vyn_store::detail
