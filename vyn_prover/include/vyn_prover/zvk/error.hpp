#pragma once
// The error value of the contract function circuit compiler: a definition that cannot be
// built, a witness that cannot be assigned, or a proving error passed on unchanged.

#include <expected>
#include <string>
#include <utility>

namespace vyn_prover::zvk {

struct ZVKCircuitError {
  std::string message;

  const std::string& what() const { return message; }
  friend bool operator==(const ZVKCircuitError&, const ZVKCircuitError&) = default;
};

template <class T>
using ZVKCircuitResult = std::expected<T, ZVKCircuitError>;

inline std::unexpected<ZVKCircuitError> zvk_circuit_error(std::string message) {
  return std::unexpected(ZVKCircuitError{std::move(message)});
}

// Any error with a display text, unchanged.
template <class E>
std::unexpected<ZVKCircuitError> zvk_circuit_error_from(const E& e) {
  return std::unexpected(ZVKCircuitError{std::string(e.what())});
}

}  // namespace vyn_prover::zvk

// Binds `var` to the value of a ZVKCircuitResult or returns its error.
#define VYN_ZC_TRY(var, expr)                                              \
  auto var##_r_ = (expr);                                                  \
  if (!var##_r_) return std::unexpected(std::move(var##_r_.error()));      \
  auto& var = *var##_r_

// Returns the error of a void-valued result.
#define VYN_ZC_CHECK(expr)                                                 \
  do {                                                                     \
    if (auto vyn_zc_ = (expr); !vyn_zc_)                                   \
      return std::unexpected(::vyn_prover::zvk::ZVKCircuitError{           \
          std::string(vyn_zc_.error().what())});                           \
  } while (0)
