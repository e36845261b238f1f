#pragma once
// Broken invariants of the toolchain itself. A run (a pelko command, one check or request
// of the language server) catches the error at its edge and fails alone: the process, and
// the language server with it, serves on. Data from outside is refused with an error value.

#include <stdexcept>
#include <string>
#include <string_view>

namespace vyn_common {

class InternalError : public std::logic_error {
 public:
  explicit InternalError(const std::string& message) : std::logic_error(message) {}
};

[[noreturn, gnu::cold, gnu::noinline]] inline void internal_error(std::string_view message) {
  throw InternalError(std::string(message));
}

}  // namespace vyn_common

#define PELKO_CHECK(cond, message)                                    \
  do {                                                                \
    if (!(cond)) [[unlikely]] ::vyn_common::internal_error(message);  \
  } while (0)

// Reports both sides, like the standard library's assert_eq.
#define PELKO_CHECK_EQ(a, b, message)                                                       \
  do {                                                                                      \
    auto&& pelko_a_ = (a);                                                                  \
    auto&& pelko_b_ = (b);                                                                  \
    if (!(pelko_a_ == pelko_b_)) [[unlikely]]                                               \
      ::vyn_common::internal_error(std::string(message) + ": left " + std::to_string(pelko_a_) + \
                                   ", right " + std::to_string(pelko_b_));                  \
  } while (0)
