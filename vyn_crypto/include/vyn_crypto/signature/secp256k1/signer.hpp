#pragma once
// Messages signed with an outside secp256k1 key: the personal-message hash, 65-byte
// recoverable signatures (r ++ s ++ v, v = 27 + parity), the signer's key recovered from
// one, the 20-byte address of a key, and the rollup's field hash of a compressed key.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "vyn_core/data/vhashout.hpp"
#include "vyn_crypto/error.hpp"
#include "vyn_crypto/signature/secp256k1/core.hpp"

namespace vyn_crypto::signature::secp256k1 {

using Address20 = std::array<uint8_t, 20>;
using Signature65 = std::array<uint8_t, 65>;

// keccak256("\x19Ethereum Signed Message:\n" ++ decimal length ++ message).
Bytes32 personal_message_hash(std::span<const uint8_t> message);

// The last 20 bytes of keccak256(x ++ y).
Address20 address_of_point(std::span<const uint8_t, 64> xy);
// The same for a compressed key; a key with no curve point is the decompression error.
CryptoResult<Address20> address_of_key(const CompressedKey& key);

// The EIP-55 mixed-case hex form with "0x".
std::string address_to_checksum_hex(const Address20& address);

// RFC 6979 signature of a prehash with v = 27 + the parity of the recovery id.
CryptoResult<Signature65> sign_recoverable(const Bytes32& prehash, const Bytes32& secret_key);

// Why a 65-byte signature gave no key; each caller words it in its own texts.
enum class RecoveryFault {
  Length,        // not 65 bytes
  RecoveryByte,  // v not 0, 1, 27, 28 or 35 and above (`v` holds it)
  Range,         // r or s zero or not below the group order
  Normalize,     // s could not be brought below n/2 (`message` from the library)
  Recover,       // no key recovers (`message` from the library)
};

struct RecoveryError {
  RecoveryFault fault;
  uint8_t v = 0;
  std::string message;
};

// The compressed key that signed `prehash`: v of 0/27 and 1/28 is the parity, 35 and
// above an EIP-155 v; a high s is normalised and the parity flipped.
std::expected<CompressedKey, RecoveryError> recover_signer_key(const Bytes32& prehash,
                                                               std::span<const uint8_t> signature);

// Poseidon sponge, no padding, four outputs, over nine words: the prefix byte, then x as
// eight 32-bit little-endian words.
vyn_core::VHashOut hash_no_pad_compressed_public_key(const CompressedKey& key);

}  // namespace vyn_crypto::signature::secp256k1
