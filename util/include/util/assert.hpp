#pragma once
// Fatal assertions for broken invariants of the program itself. Data that comes from
// outside is checked and rejected with an error value instead.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace util {

[[noreturn]] inline void fatal(std::string_view message) {
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace util

#define VYN_ASSERT(cond, message)                    \
  do {                                               \
    if (!(cond)) [[unlikely]] ::util::fatal(message); \
  } while (0)

// Equality assertion that reports both sides, like the standard library's assert_eq.
#define VYN_ASSERT_EQ(a, b, message)                                              \
  do {                                                                            \
    auto&& vyn_a_ = (a);                                                          \
    auto&& vyn_b_ = (b);                                                          \
    if (!(vyn_a_ == vyn_b_)) [[unlikely]]                                         \
      ::util::fatal(std::string(message) + ": left " + std::to_string(vyn_a_) +   \
                    ", right " + std::to_string(vyn_b_));                         \
  } while (0)
