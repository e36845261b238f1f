#pragma once
// The error of the wallets: a display text with the chain of its causes, outermost first.

#include <expected>
#include <string>
#include <vector>

namespace vyn_prover {

enum class WalletErrorKind {
  InvalidHex,        // "Invalid hex string"
  InvalidKeyLength,  // "Private key must be exactly 32 bytes, got N"
  InvalidKey,        // "Invalid private key", a scalar that is zero or not below n
  NoHomeDirectory,   // "Could not determine home directory" / "... keystore directory"
  NoWalletFound,     // the default keystore directory holds no file
  Io,                // a file, directory or terminal operation of the system
  Json,              // a keystore text that is not a keystore
  Kdf,               // a key derivation refused its parameters
  MacMismatch,       // "Mac Mismatch": the outcome of a wrong password
  Keystore,          // a keystore whose contents do not make a key
  InvalidSignature,  // a malformed signature or one that recovers no key
  Sign,              // "Failed to sign message"
  Encrypt,           // "Failed to encrypt keystore"
  PublicKey,         // "public key length is not 33", a failed JSON rendering of key info
  UnknownKey,        // signing for a public key whose private key the wallet does not hold
  Prove,             // the proving backend's error, passed up unchanged
};

struct WalletError {
  WalletErrorKind kind = WalletErrorKind::Io;
  std::string message;
  std::vector<std::string> causes;

  const std::string& what() const { return message; }
  // The message, then "Caused by:" and one numbered line per cause.
  std::string debug_string() const;

  // This error as the cause of a new one.
  WalletError wrapped(WalletErrorKind outer_kind, std::string outer_message) const;

  friend bool operator==(const WalletError&, const WalletError&) = default;
};

template <class T>
using WalletResult = std::expected<T, WalletError>;

inline std::unexpected<WalletError> wallet_error(WalletErrorKind kind, std::string message,
                                                 std::vector<std::string> causes = {}) {
  return std::unexpected(WalletError{kind, std::move(message), std::move(causes)});
}

}  // namespace vyn_prover
