/*
 * Builds a circuit that proves one secp256k1 signature and yields a hash binding the message to
 * the signer's compressed key. Message bytes, key, r and s are the inputs; the message scalar and
 * the hashes are derived from them by constraints, so the witness setters fill the inputs alone.
 * The native key hash at the end packs a 33-byte key in the same layout as the circuit, and the
 * two have to change together.
 */
#include "vyn_common_circuit/crypto/secp256k1/ecdsa_gadget.hpp"

#include <vector>

#include "varnak2/hash/hashing.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace vyn_common_circuit::crypto::secp256k1 {

using field::GoldilocksField;
using varnak2::CircuitBuilder;
using varnak2::Target;
using Scalar = NonNativeTarget<Secp256K1Scalar>;

Secp256K1VYNSignatureGadget Secp256K1VYNSignatureGadget::add_virtual_to(CircuitBuilder& builder) {
  Secp256K1VYNSignatureGadget g;
  for (Target& t : g.message_bytes) t = builder.new_virtual_target();
  const std::array<Target, 8> words = hash::hash256_bytes_to_hash256_be(builder, g.message_bytes);
  g.message_hash = hash::hash256_bytes_to_hashout(builder, g.message_bytes);
  for (Target w : words) g.message_scalar.value.limbs.push_back(U32Target{w});
  g.public_key = add_virtual_affine_point_target(builder);
  g.r = add_virtual_nonnative_target<Secp256K1Scalar>(builder);
  g.s = add_virtual_nonnative_target<Secp256K1Scalar>(builder);

  // Going from the top limb down and swapping the bytes of each limb turns the big-endian bytes of
  // x into little-endian words, the layout compressed_public_key_hash reads.
  std::vector<Target> x_words;
  for (size_t i = NONNATIVE_LIMBS; i-- > 0;)
    x_words.push_back(u32::gadgets::u32_reverse_endian(builder, g.public_key.x.value.limbs[i]).target);
  curve_assert_valid(builder, g.public_key);
  // The bytes are free; the words made from them are what z and the hash stand on.
  range_check_limbs(builder, g.message_scalar.value.limbs);
  assert_ecdsa_inputs_in_range(builder, g.r, g.s, g.public_key);

  const AffinePointTarget big_r = ecdsa_recombined_point(builder, g.message_scalar, g.r, g.s, g.public_key);
  // r is already bounded by the scalar order, which is smaller than the base field order, so an x
  // equal to r is reduced and needs no bound of its own.
  connect_biguint(builder, g.r.value, big_r.x.value);

  // The low bit of y picks prefix 2 or 3. This relies on y being below the base field order: that
  // order is odd, so y plus the order would have the opposite parity.
  const std::vector<varnak2::BoolTarget> bits = builder.split_le(g.public_key.y.value.limbs[0].target, 32);
  const Target two = builder.constant(GoldilocksField::TWO), one = builder.one();
  const Target prefix = builder.arithmetic(GoldilocksField::ONE, GoldilocksField::ONE, two, one, bits[0].target);
  std::vector<Target> key_input{prefix};
  key_input.insert(key_input.end(), x_words.begin(), x_words.end());
  const std::vector<Target> key_hash = builder.hash_n_to_m_no_pad(key_input, 4);
  std::vector<Target> combined(g.message_hash.elements.begin(), g.message_hash.elements.end());
  combined.insert(combined.end(), key_hash.begin(), key_hash.end());
  const std::vector<Target> c = builder.hash_n_to_m_no_pad(combined, 4);
  for (size_t i = 0; i < 4; ++i) g.combined_hash.elements[i] = c[i];
  return g;
}

varnak2::WitnessResult Secp256K1VYNSignatureGadget::set_witness_public_keys_update(
    varnak2::WitnessWrite& witness, const std::array<Secp256K1Base, 2>& key, const std::array<Secp256K1Scalar, 2>& sig,
    const std::array<uint8_t, 32>& message) const {
  if (auto r = hash::set_hash256_bytes_target(witness, message_bytes, message); !r) return r;
  if (auto r = set_biguint_target(witness, public_key.x.value, biguint_from_array(key[0].value)); !r) return r;
  if (auto r = set_biguint_target(witness, public_key.y.value, biguint_from_array(key[1].value)); !r) return r;
  // The result is called res because a local named r would hide the member r inside its own
  // initializer.
  if (auto res = set_biguint_target(witness, r.value, biguint_from_array(sig[0].value)); !res) return res;
  return set_biguint_target(witness, s.value, biguint_from_array(sig[1].value));
}

varnak2::WitnessResult Secp256K1VYNSignatureGadget::set_witness(
    varnak2::WitnessWrite& witness, const vyn_crypto::signature::secp256k1::VYNPreparedSecp256K1Signature& sig) const {
  return set_witness_public_keys_update(witness, {sig.public_key_x, sig.public_key_y}, {sig.r, sig.s}, sig.message);
}

varnak2::HashOut compressed_public_key_hash(const std::array<uint8_t, 33>& key) {
  std::vector<GoldilocksField> input{GoldilocksField::from_canonical_u64(2 + (key[0] & 1))};
  for (size_t j = 0; j < 8; ++j) {
    uint64_t w = 0;
    // k runs from 3 down to 0, so the first byte ends up lowest: bytes 01 02 03 04 give
    // 0x04030201.
    for (size_t k = 4; k-- > 0;) w = w << 8 | key[1 + 4 * j + k];
    input.push_back(GoldilocksField::from_canonical_u64(w));
  }
  return varnak2::hash_n_to_4_no_pad(input);
}

}  // namespace vyn_common_circuit::crypto::secp256k1
