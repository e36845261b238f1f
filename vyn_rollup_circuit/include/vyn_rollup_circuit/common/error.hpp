#pragma once
// The one error value of job proving, the circuit managers and native job checks: a
// message, either this layer's own text or the unchanged message of the reader,
// decoder, library, witness or prover error it wraps.

#include <boost/asio/awaitable.hpp>

#include <concepts>
#include <expected>
#include <string>
#include <utility>

namespace vyn_rollup_circuit::common {

struct CircuitError {
  std::string message;

  const std::string& what() const { return message; }
  friend bool operator==(const CircuitError&, const CircuitError&) = default;

  static CircuitError from(CircuitError e) { return e; }
  static CircuitError from(std::string message) { return CircuitError{std::move(message)}; }
  static CircuitError from(const char* message) { return CircuitError{message}; }
  // Any error of the layers below: its display text, unchanged.
  template <class E>
    requires requires(const E& e) {
      { e.what() } -> std::convertible_to<std::string>;
    }
  static CircuitError from(const E& e) {
    return CircuitError{std::string(e.what())};
  }
};

template <class T>
using CircuitResult = std::expected<T, CircuitError>;

template <class T>
using CircuitTask = boost::asio::awaitable<CircuitResult<T>>;

// The error of a failed expected as a CircuitError.
template <class R>
std::unexpected<CircuitError> circuit_error(R&& failed) {
  return std::unexpected(CircuitError::from(std::forward<R>(failed).error()));
}

}  // namespace vyn_rollup_circuit::common

// Returns from the enclosing function (an expected of CircuitError) with the error of a
// failed expected.
#define VYN_CIRCUIT_TRY(expr)                                                \
  do {                                                                       \
    if (auto vyn_cr_ = (expr); !vyn_cr_)                                     \
      return ::vyn_rollup_circuit::common::circuit_error(std::move(vyn_cr_)); \
  } while (0)
