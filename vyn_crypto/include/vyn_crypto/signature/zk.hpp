#pragma once
// Zero-knowledge keys: a secret of four field elements, its public parameter (a
// Poseidon hash of the secret among fixed constants) and the user's public key
// two_to_one(signature circuit fingerprint, parameter), see ZKPublicKeyInfo.

#include <array>
#include <cstdint>
#include <ostream>
#include <string>

#include "field/goldilocks.hpp"
#include "vyn_core/data/vhashout.hpp"
#include "vyn_core/data/zk_public_key_info.hpp"
#include "vyn_crypto/hash/traits/vhashable.hpp"

namespace vyn_crypto::signature {

using field::GoldilocksField;
using vyn_core::VHashOut;
using vyn_core::ZKPublicKeyInfo;

static_assert(hash::VFieldHashable<ZKPublicKeyInfo>);

inline constexpr size_t ZK_KEY_PARAM_INPUT_LEN = 26;
// Where the secret's elements k0..k3 stand in the parameter input.
inline constexpr std::array<size_t, 4> ZK_KEY_SECRET_POSITIONS = {11, 4, 13, 19};

// The other 22 positions, in order. Constant i is the first 8 bytes, little-endian, of
// SHA-256("vyn zk key parameter constant <i>") reduced modulo p; the signature circuit
// uses this same table.
inline constexpr std::array<uint64_t, 22> ZK_KEY_PARAM_CONSTANTS = {
    0x7b4ca51088c02ec2, 0x787d0fa9f98e163e, 0xa212d0c9bd3f17e0, 0xaa7280e5994cbcd4, 0x92f8814a9d98b32b,
    0x054cb3383e1049b9, 0x291ddd2c9ec0c4cc, 0xd2d608dca53e0bf6, 0xa8611a7bd999f3ed, 0x1ae53d3bf3dcb750,
    0x51148bca16ff2b92, 0x64ede1f8dd904e84, 0x6ec0613ef702290a, 0xc19facde79f53f5d, 0x4b72cb75d9adc86c,
    0x24ece7b9b6baeccb, 0x15353661042a72ae, 0xac50b38f697e1439, 0x8ef3895091fdd777, 0xd984bad0d2eae614,
    0xff2ee540a6d69e34, 0x2464e372b5f91698};

// The 26-element input with the secret placed; shared with the signature circuit.
std::array<GoldilocksField, ZK_KEY_PARAM_INPUT_LEN> zk_key_param_input(const std::array<GoldilocksField, 4>& secret);

struct SimpleVYNPrivateKey {
  std::array<GoldilocksField, 4> elements{};  // k0, k1, k2, k3

  VHashOut get_public_key_param() const;
  ZKPublicKeyInfo get_public_key_info(const VHashOut& signature_circuit_fingerprint) const {
    return {signature_circuit_fingerprint, get_public_key_param()};
  }
  // Never shows the secret.
  std::string debug_string() const { return "SimpleVYNPrivateKey { <redacted> }"; }
  friend bool operator==(const SimpleVYNPrivateKey&, const SimpleVYNPrivateKey&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const SimpleVYNPrivateKey& k) { return os << k.debug_string(); }

}  // namespace vyn_crypto::signature
