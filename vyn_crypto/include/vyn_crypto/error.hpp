#pragma once
// The error value of the native hashing, Merkle, key and circuit-library layer.

#include <expected>
#include <string>

#include "vyn_core/error.hpp"

namespace vyn_crypto {

enum class CryptoErrorKind {
  Message,       // a plain message (tree capacity, library lookups, verifier data)
  InvalidInput,  // outside data that does not fit: leaves, dependencies, keys
  Decode,        // a malformed record
  Store,         // a proof-store write below
  Verify,        // a proof that did not verify
};

struct CryptoError {
  CryptoErrorKind kind = CryptoErrorKind::Message;
  std::string message;

  const std::string& what() const { return message; }
  friend bool operator==(const CryptoError&, const CryptoError&) = default;

  static CryptoError msg(std::string m) { return {CryptoErrorKind::Message, std::move(m)}; }
  static CryptoError invalid(std::string m) { return {CryptoErrorKind::InvalidInput, std::move(m)}; }
  static CryptoError from(const vyn_core::CoreError& e) {
    return {e.kind == vyn_core::CoreErrorKind::Store ? CryptoErrorKind::Store : CryptoErrorKind::Message, e.message};
  }
};

template <class T>
using CryptoResult = std::expected<T, CryptoError>;

inline std::unexpected<CryptoError> crypto_error(CryptoErrorKind kind, std::string message) {
  return std::unexpected(CryptoError{kind, std::move(message)});
}

}  // namespace vyn_crypto
