#pragma once
// The common error value of the rollup core: a kind and the text a caller sees.

#include <expected>
#include <string>

#include "kvv/traits.hpp"
#include "util/codec.hpp"

namespace vyn_core {

enum class CoreErrorKind {
  InvalidValue,   // a value outside its type's range
  InvalidLength,  // input of the wrong size
  Decode,         // a malformed encoding
  Store,          // a store or queue below
  Unsupported,    // an operation that the value does not support
  Graph,          // an inconsistent dependency graph
  Timeout,
  Prove,          // no proof could be made: a witness the circuit does not accept, or a prover failure
};

struct CoreError {
  CoreErrorKind kind;
  std::string message;

  const std::string& what() const { return message; }
  friend bool operator==(const CoreError&, const CoreError&) = default;

  static CoreError from(const kvv::KVVError& e) { return {CoreErrorKind::Store, e.message}; }
  static CoreError from(const util::DecodeError& e) { return {CoreErrorKind::Decode, e.what()}; }
};

template <class T>
using CoreResult = std::expected<T, CoreError>;

}  // namespace vyn_core
