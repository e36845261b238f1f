/*
 * Derives a public key parameter by hashing an input that mixes four secret elements with fixed
 * constants.
 */
#include "vyn_crypto/signature/zk.hpp"

#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_crypto::signature {

std::array<GoldilocksField, ZK_KEY_PARAM_INPUT_LEN> zk_key_param_input(const std::array<GoldilocksField, 4>& secret) {
  std::array<GoldilocksField, ZK_KEY_PARAM_INPUT_LEN> in{};
  std::array<bool, ZK_KEY_PARAM_INPUT_LEN> taken{};
  for (size_t i = 0; i < 4; ++i) {
    in[ZK_KEY_SECRET_POSITIONS[i]] = secret[i];
    taken[ZK_KEY_SECRET_POSITIONS[i]] = true;
  }
  // Counts the constants used: they fill the untaken positions in order, so their number must
  // match the positions the secret leaves free.
  size_t c = 0;
  for (size_t p = 0; p < ZK_KEY_PARAM_INPUT_LEN; ++p)
    if (!taken[p]) in[p] = GoldilocksField::from_canonical_u64(ZK_KEY_PARAM_CONSTANTS[c++]);
  return in;
}

VHashOut SimpleVYNPrivateKey::get_public_key_param() const {
  const auto in = zk_key_param_input(elements);
  return hash::v_hash_many(in);
}

}  // namespace vyn_crypto::signature
