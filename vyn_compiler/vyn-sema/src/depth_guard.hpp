#pragma once
// One level of a recursion the type checker bounds: the counter is one higher for the
// guard's lifetime.

#include <cstddef>

namespace vyn_sema::detail {

struct DepthGuard {
  std::size_t& depth;
  explicit DepthGuard(std::size_t& d) : depth(d) { ++depth; }
  ~DepthGuard() { --depth; }
};

}  // namespace vyn_sema::detail
