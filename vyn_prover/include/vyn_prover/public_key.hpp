#pragma once
// secp256k1 keys in the rollup: the private key carried as four field elements, the
// Poseidon hash of the compressed public key, and the public key that a secp256k1 user
// (or worker) has in the rollup.

#include "vyn_core/data/vhashout.hpp"
#include "vyn_core/data/zk_public_key_info.hpp"
#include "vyn_prover/error.hpp"
#include "vyn_prover/wallet.hpp"

namespace vyn_prover {

using vyn_core::ZKPublicKeyInfo;

// The 32 big-endian key bytes as four 64-bit limbs, least significant first (element 0
// is bytes 24..31 read big-endian), kept unreduced. A limb of p or more is reduced when the
// key is used, so such a key stands for another scalar.
VHashOut secp_private_key_to_vhashout(const Bytes32& key);
// The reverse, each element reduced below p first.
Bytes32 secp_private_key_from_vhashout(const VHashOut& key);

// Poseidon sponge, no padding, four outputs, over nine words: the prefix byte, then x as
// eight 32-bit little-endian words.
VHashOut hash_no_pad_compressed_public_key(const CompressedPublicKey& key);

// The compressed public key of a private key in limb form: "signature error" for zero or
// a value not below n.
WalletResult<CompressedPublicKey> get_secp_public_key(const VHashOut& private_key);

// The fingerprint of the L1 secp256k1 signature circuit's last minifier as this code
// builds it (a heavy test rebuilds the circuit and compares).
const VHashOut& secp_signature_circuit_fingerprint();

// {that fingerprint, hash of the key}: what the memory wallet registers for the key.
ZKPublicKeyInfo secp_public_key_info(const CompressedPublicKey& key);
// The key's public key in the rollup: the field hash of its `ZKPublicKeyInfo`. A worker's
// public-key hash, named in its requests.
VHashOut secp_public_key_hash(const CompressedPublicKey& key);

}  // namespace vyn_prover
