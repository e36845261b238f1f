#pragma once
// What a processor's block freed goes back to the system before the next block.

#include <malloc.h>

namespace vyn_node::detail {

// The allocator raises its thresholds after each large free (up to 32 MiB for mapping a
// chunk of its own, 64 MiB for trimming) and then keeps up to the trim threshold at the top
// of every thread's arena, which malloc_trim does not reach outside the main one. Under
// load the arenas multiply, and a processor kept hundreds of MiB after its blocks. Fixed
// thresholds keep each arena's top small; a chunk of 1 MiB or more is its own mapping.
inline void return_freed_memory_promptly() {
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 1 << 20);
}

// A block's queue items, trees and journal are freed in pieces the allocator keeps for
// itself: handed back, so that the role's resident size falls to its baseline between blocks.
inline void release_freed_memory() { ::malloc_trim(0); }

}  // namespace vyn_node::detail
