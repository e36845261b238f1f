#pragma once
// Encrypted keystore files (version 3): scrypt or PBKDF2-HMAC-SHA256
// key derivation, AES-128-CTR, and a Keccak-256 MAC over derived-key bytes 16..31 and the
// ciphertext.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vyn_prover/error.hpp"
#include "vyn_prover/wallet.hpp"

namespace vyn_prover {

// The most memory one scrypt derivation may take (128 r N bytes).
inline constexpr uint64_t SCRYPT_MAX_MEMORY = 512ull << 20;
// A file sets its own derivation cost: these bound the work of loading one (scrypt's work
// is n·r·p with n·r already held by the memory cap).
inline constexpr uint32_t SCRYPT_MAX_PARALLEL = 16;
inline constexpr uint32_t PBKDF2_MAX_ITERATIONS = 10'000'000;

struct ScryptParams {
  uint8_t dklen = 32;
  uint32_t n = 8192;
  uint32_t p = 1;
  uint32_t r = 8;
  std::vector<uint8_t> salt;
  friend bool operator==(const ScryptParams&, const ScryptParams&) = default;
};

struct Pbkdf2Params {
  uint32_t c = 0;
  uint8_t dklen = 32;
  std::string prf;  // read, not checked: always HMAC-SHA-256
  std::vector<uint8_t> salt;
  friend bool operator==(const Pbkdf2Params&, const Pbkdf2Params&) = default;
};

using KdfParams = std::variant<ScryptParams, Pbkdf2Params>;

enum class KdfKind { Scrypt, Pbkdf2 };

struct Keystore {
  KdfKind kdf = KdfKind::Scrypt;
  // The form of the object decides the derivation, whatever "kdf" says.
  KdfParams kdfparams;
  std::string cipher;  // read; decryption is always AES-128-CTR
  std::vector<uint8_t> iv;
  std::vector<uint8_t> ciphertext;
  std::array<uint8_t, 32> mac{};
  std::string id;
};

// The members the reader uses; a member missing or of the wrong type, a bad hex text, a
// MAC of other than 32 bytes or an id that is no UUID is an error (kind Json).
WalletResult<Keystore> parse_keystore(std::string_view text);

// "dklen" bytes from the password and salt. Scrypt uses 2^floor(log2 n); sets that
// OpenSSL refuses for N >= 2^(16 r) go to libsodium; more than SCRYPT_MAX_MEMORY is refused.
WalletResult<std::vector<uint8_t>> derive_key(const KdfParams& params, std::string_view password);

// The private key: "Mac Mismatch" for a wrong password.
WalletResult<Bytes32> decrypt_keystore(const Keystore& keystore, std::string_view password);
WalletResult<Bytes32> decrypt_keystore_file(const std::filesystem::path& path, std::string_view password);

// The random parts of a new keystore file.
struct KeystoreRandom {
  std::array<uint8_t, 32> salt{};
  std::array<uint8_t, 16> iv{};
  std::array<uint8_t, 16> uuid{};  // made a version 4 UUID
  static KeystoreRandom from_os();
};

// The compact JSON of a scrypt keystore of the key. Its id is `id_out` when given.
WalletResult<std::string> encrypt_keystore(const Bytes32& private_key, std::string_view password,
                                           const KeystoreRandom& random, std::string* id_out = nullptr);

// 36 lowercase characters with hyphens, version 4 and variant bits set.
std::string uuid_v4_text(const std::array<uint8_t, 16>& bytes);
// Hyphenated, plain 32 digits, braced or "urn:uuid:"-prefixed, hex of either case.
bool is_uuid_text(std::string_view text);

}  // namespace vyn_prover
