#pragma once
// The keystore wallet: a secp256k1 identity with its Ethereum-style address and the
// hash of its compressed public key. Loaded from a hexadecimal key, from an encrypted
// keystore file or from the first file of the default keystore directory; signs
// personal messages (EIP-191) and recovers their signers.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vyn_core/data/vhashout.hpp"
#include "vyn_prover/error.hpp"

namespace vyn_prover {

using Bytes32 = std::array<uint8_t, 32>;
using Address = std::array<uint8_t, 20>;
// r (32 bytes big-endian), s (32 bytes big-endian), v = 27 + the recovery parity.
using Signature65 = std::array<uint8_t, 65>;
using vyn_core::CompressedPublicKey;
using vyn_core::VHashOut;

// "0x" and 40 lowercase hex digits.
std::string address_to_hex(const Address& address);
// "0x" and 40 hex digits in EIP-55 mixed case.
std::string address_to_checksum_hex(const Address& address);
// 40 hex digits of either case, with or without a leading "0x".
WalletResult<Address> address_from_hex(std::string_view text);
// The last 20 bytes of Keccak-256 of x ‖ y.
Address address_of_public_point(std::span<const uint8_t, 64> xy);

// Keccak-256 of 0x19 ‖ "Ethereum Signed Message:\n" ‖ decimal length ‖ message.
Bytes32 eip191_message_hash(std::span<const uint8_t> message);

// A secp256k1 private scalar k (1 <= k < n) with its public point. The scalar is wiped
// when the key goes away.
class SigningKey {
 public:
  // Zero or a value not below n: "Invalid private key" with the key library's error as cause.
  static WalletResult<SigningKey> from_bytes(const Bytes32& scalar);
  // Uniform among the valid scalars, from the operating system's random source.
  static SigningKey random();

  SigningKey(const SigningKey&) = default;
  SigningKey(SigningKey&&) noexcept = default;
  SigningKey& operator=(const SigningKey&) = default;
  SigningKey& operator=(SigningKey&&) noexcept = default;
  ~SigningKey();

  const Bytes32& secret() const { return secret_; }
  // x ‖ y, 32 bytes big-endian each.
  const std::array<uint8_t, 64>& public_point() const { return public_point_; }
  CompressedPublicKey compressed_public_key() const;

 private:
  SigningKey() = default;
  Bytes32 secret_{};
  std::array<uint8_t, 64> public_point_{};
};

// The signer of a personal-message signature.
struct RecoveredSigner {
  Address address{};
  CompressedPublicKey public_key;
};

// Where `Wallet::load` reads what it does not get as arguments; tests replace them.
struct WalletLoadEnv {
  // The keystore password; when empty, "Enter password for keystore: " on standard
  // output and one line from the terminal with echo off.
  std::function<WalletResult<std::string>()> read_password;
  // The user's home directory; when empty, $HOME or else the password database.
  std::function<std::optional<std::filesystem::path>()> home_directory;
};

class Wallet {
 public:
  // A private key text wins over a keystore path; with neither, the first file that the
  // default keystore directory lists is decrypted. A given password (even empty) is used
  // as is; the prompt runs only when none is given.
  static WalletResult<Wallet> load(const std::optional<std::string>& private_key,
                                   const std::optional<std::filesystem::path>& keystore_path,
                                   const std::optional<std::string>& password, const WalletLoadEnv& env = {});
  // One leading "0x" is removed; an odd length or a non-hex digit: "Invalid hex string".
  static WalletResult<Wallet> from_hex(std::string_view text);
  static WalletResult<Wallet> from_bytes(std::span<const uint8_t> bytes);
  static Wallet from_signer(const SigningKey& key);
  static Wallet random() { return from_signer(SigningKey::random()); }

  // EIP-55 mixed case, 42 characters.
  std::string address() const { return address_to_checksum_hex(address_); }
  const Address& address_bytes() const { return address_; }
  Bytes32 private_key() const { return key_.secret(); }
  // "0x" and 64 lowercase hex digits.
  std::string private_key_hex() const;
  // x ‖ y.
  const std::array<uint8_t, 64>& public_key() const { return key_.public_point(); }
  CompressedPublicKey compressed_public_key() const { return key_.compressed_public_key(); }
  // `hash_no_pad_compressed_public_key` of the compressed public key.
  const VHashOut& compressed_key_hash() const { return compressed_key_hash_; }
  const SigningKey& signing_key() const { return key_; }

  // Deterministic (RFC 6979) signature of the message's EIP-191 hash, low s.
  WalletResult<Signature65> sign_message(std::span<const uint8_t> message) const;
  // The 65-byte hash-and-sign core: the same over a hash the caller made.
  WalletResult<Signature65> sign_prehash(const Bytes32& prehash) const;

  // v of 0/27 or 1/28, or from 35 up ((v - 35) mod 2); a high s is replaced by n - s with
  // the parity flipped. Malformed signatures and failed recoveries are errors.
  static WalletResult<RecoveredSigner> recover_signer(std::span<const uint8_t> message,
                                                      std::span<const uint8_t> signature);
  static WalletResult<RecoveredSigner> recover_prehash_signer(const Bytes32& prehash,
                                                              std::span<const uint8_t> signature);
  // Whether the key of `expected` signed the message; errors as `recover_signer`.
  static WalletResult<bool> verify_signature(std::span<const uint8_t> message, std::span<const uint8_t> signature,
                                             const Address& expected);

  // The regular files of the directory (default: the keystore directory under the home
  // directory) with valid UTF-8 names, in listing order; a missing directory lists none.
  static WalletResult<std::vector<std::string>> list_accounts(const std::optional<std::filesystem::path>& dir,
                                                              const WalletLoadEnv& env = {});

  // Writes this key as a scrypt keystore (n 8192, r 8, p 1; an absent password is the
  // empty one). An existing directory receives a file named by the keystore's id;
  // otherwise the path names the file, and missing parent directories are created with
  // mode 0700. The file is written beside its target with mode 0600, synced and moved into
  // place only where no file is there: an existing one is refused and kept. Returns the
  // path written.
  WalletResult<std::filesystem::path> save(const std::filesystem::path& path,
                                           const std::optional<std::string>& password) const;

 private:
  explicit Wallet(const SigningKey& key);
  SigningKey key_;
  Address address_{};
  VHashOut compressed_key_hash_;
};

// ".vyn/keystore" under the home directory.
std::filesystem::path default_keystore_directory(const std::filesystem::path& home);
// The home directory as `WalletLoadEnv` resolves it.
std::optional<std::filesystem::path> resolve_home_directory(const WalletLoadEnv& env);

}  // namespace vyn_prover
