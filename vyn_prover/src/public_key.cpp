/*
 * Converts secp256k1 private keys between 32 big-endian bytes and a four-element hash, and derives
 * from a private key the values that identify its public key. The path runs from private key to
 * compressed public key, then to a hash of that key, which is paired with a fixed circuit
 * fingerprint and hashed again into one public key hash.
 */
#include "vyn_prover/public_key.hpp"

#include <openssl/crypto.h>

#include "vyn_crypto/signature/secp256k1/signer.hpp"

namespace vyn_prover {

// The last eight bytes of the key become element 0 and the first eight become element 3, each read
// big-endian. A key whose only nonzero byte is key[31] = 1 gives the elements 1, 0, 0, 0.
VHashOut secp_private_key_to_vhashout(const Bytes32& key) {
  std::array<uint64_t, 4> limbs{};
  for (size_t e = 0; e < 4; ++e) {
    uint64_t w = 0;
    for (size_t k = 0; k < 8; ++k) w = w << 8 | key[8 * (3 - e) + k];
    limbs[e] = w;
  }
  return VHashOut::from_elements(limbs[0], limbs[1], limbs[2], limbs[3]);
}

Bytes32 secp_private_key_from_vhashout(const VHashOut& key) {
  Bytes32 out{};
  for (size_t e = 0; e < 4; ++e) {
    uint64_t w = key.elements()[e].to_canonical_u64();
    // Fills each group of eight from its last byte backwards, because the low byte of w comes off
    // first; this mirrors the order used when reading.
    for (size_t k = 8; k-- > 0; w >>= 8) out[8 * (3 - e) + k] = static_cast<uint8_t>(w);
  }
  return out;
}

VHashOut hash_no_pad_compressed_public_key(const CompressedPublicKey& key) {
  return vyn_crypto::signature::secp256k1::hash_no_pad_compressed_public_key(key.bytes);
}

WalletResult<CompressedPublicKey> get_secp_public_key(const VHashOut& private_key) {
  Bytes32 scalar = secp_private_key_from_vhashout(private_key);
  auto pk = vyn_crypto::signature::secp256k1::public_key_from_secret(scalar);
  // The scalar copy is wiped before the result is checked, so the error return leaves no copy
  // behind either.
  OPENSSL_cleanse(scalar.data(), scalar.size());
  if (!pk) return wallet_error(WalletErrorKind::InvalidKey, "signature error", {pk.error().message});
  static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(*pk)>> == 33);
  CompressedPublicKey out;
  std::copy(pk->begin(), pk->end(), out.bytes.begin());
  return out;
}

const VHashOut& secp_signature_circuit_fingerprint() {
  // Parsed once, on the first call; later calls return a reference to the same object.
  static const VHashOut fp =
      VHashOut::from_string_or_panic("9b5fba038931f86160d8df6464666591c916c82e1a324ea50394c5db6b776cab");
  return fp;
}

ZKPublicKeyInfo secp_public_key_info(const CompressedPublicKey& key) {
  return ZKPublicKeyInfo{secp_signature_circuit_fingerprint(), hash_no_pad_compressed_public_key(key)};
}

VHashOut secp_public_key_hash(const CompressedPublicKey& key) { return secp_public_key_info(key).vfhash(); }

}  // namespace vyn_prover
