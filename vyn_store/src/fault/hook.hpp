#pragma once
// The store's side of the fault seam: each command asks once whether it is the one to fail.

#include <atomic>
#include <cstdint>

namespace vyn_store::fault::detail {

enum class Strike : uint8_t { None, Refuse, LoseReply };

// Set once a test first arms or counts; a process that never does pays one relaxed load per command.
extern std::atomic<bool> g_counting;

Strike next_command_slow();

inline Strike next_command() {
  if (!g_counting.load(std::memory_order_relaxed)) [[likely]]
    return Strike::None;
  return next_command_slow();
}

// `n` commands sent together (a pipeline or a transaction): the position of the first one struck and how,
// or n and None.
struct BatchStrike {
  uint64_t at = 0;
  Strike strike = Strike::None;
};

inline BatchStrike next_commands(uint64_t n) {
  BatchStrike out{n, Strike::None};
  if (!g_counting.load(std::memory_order_relaxed)) [[likely]]
    return out;
  for (uint64_t i = 0; i < n; ++i) {
    if (auto s = next_command_slow(); s != Strike::None && out.strike == Strike::None) out = {i, s};
  }
  return out;
}

}  // namespace vyn_store::fault::detail
