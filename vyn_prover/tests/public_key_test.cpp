// secp256k1 keys in the rollup: the limb form of a private key, the Poseidon hash of a
// compressed public key (as the signature circuit hashes it) and the public key that a
// secp256k1 user or worker has in the rollup.

#include <gtest/gtest.h>

#include <set>

#include "varnak2/hash/hashing.hpp"
#include "vyn_common_circuit/crypto/secp256k1/ecdsa_gadget.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_prover/public_key.hpp"
#include "vyn_prover/wallet.hpp"

namespace {

using namespace vyn_prover;
using F = field::GoldilocksField;

TEST(PublicKey, PrivateKeyLimbs) {
  Bytes32 key{};
  for (size_t i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i + 1);
  const VHashOut limbs = secp_private_key_to_vhashout(key);
  EXPECT_EQ(limbs.elements()[0].value, 0x191a1b1c1d1e1f20ull);  // bytes 24..31
  EXPECT_EQ(limbs.elements()[3].value, 0x0102030405060708ull);  // bytes 0..7
  EXPECT_EQ(secp_private_key_from_vhashout(limbs), key);
  // Its text form is the big-endian hex of the key.
  EXPECT_EQ(limbs.to_string(), "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
}

TEST(PublicKey, GetSecpPublicKey) {
  // Key 1 gives the generator, compressed.
  const auto one = get_secp_public_key(VHashOut::from_elements(1, 0, 0, 0));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->bytes[0], 0x02);
  EXPECT_EQ(one->bytes[1], 0x79);
  EXPECT_EQ(one->bytes[32], 0x98);

  // Zero is refused; so is a key that reduces to zero.
  const uint64_t p = F::ORDER;
  for (const VHashOut& bad : {VHashOut::from_elements(0, 0, 0, 0), VHashOut::from_elements(p, 0, 0, 0),
                              VHashOut::from_elements(p, p, p, p)}) {
    const auto r = get_secp_public_key(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "signature error");
  }

  // A limb of p or more is reduced first: p + 5 reads as 5.
  EXPECT_EQ(*get_secp_public_key(VHashOut::from_elements(p + 5, 7, 0, 0)),
            *get_secp_public_key(VHashOut::from_elements(5, 7, 0, 0)));
  // So canonical limbs never reach n: n's top limb is above p and n in limb form is read
  // as n - p * 2^192, a valid key.
  Bytes32 n{};
  const std::array<uint64_t, 4> n_limbs{0xbfd25e8cd0364141ull, 0xbaaedce6af48a03bull, 0xfffffffffffffffeull,
                                        0xffffffffffffffffull};
  const VHashOut n_key = VHashOut::from_elements(n_limbs[0], n_limbs[1], n_limbs[2], n_limbs[3]);
  n = secp_private_key_from_vhashout(n_key);
  EXPECT_EQ(n[0], 0x00);
  EXPECT_EQ(n[7], 0xfe);  // the top limb 2^64 - 1 reduced to 2^32 - 2
  EXPECT_TRUE(get_secp_public_key(n_key).has_value());
  // Bytes at or above n are refused by the wallet's own reader.
  EXPECT_EQ(Wallet::from_bytes(std::array<uint8_t, 32>{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                         0xff, 0xff, 0xff, 0xff, 0xfe, 0xba, 0xae, 0xdc, 0xe6, 0xaf, 0x48,
                                                         0xa0, 0x3b, 0xbf, 0xd2, 0x5e, 0x8c, 0xd0, 0x36, 0x41, 0x41})
                .error()
                .message,
            "Invalid private key");
}

TEST(PublicKey, CompressedKeyHash) {
  for (int k = 1; k <= 6; ++k) {
    const CompressedPublicKey pk = *get_secp_public_key(VHashOut::from_elements(static_cast<uint64_t>(k), 0, 0, 0));
    // The circuit's own hash of the key agrees.
    EXPECT_EQ(hash_no_pad_compressed_public_key(pk),
              VHashOut{vyn_common_circuit::crypto::secp256k1::compressed_public_key_hash(pk.bytes)});

    // Nine words: the prefix, then x as little-endian 32-bit words.
    std::vector<F> words{F{pk.bytes[0]}};
    for (size_t j = 0; j < 8; ++j) {
      uint64_t w = 0;
      for (size_t b = 4; b-- > 0;) w = w << 8 | pk.bytes[1 + 4 * j + b];
      words.push_back(F{w});
    }
    EXPECT_EQ(hash_no_pad_compressed_public_key(pk), VHashOut{varnak2::hash_n_to_4_no_pad(words)});

    // The same x with the other y parity hashes differently.
    CompressedPublicKey other = pk;
    other.bytes[0] ^= 1;
    EXPECT_NE(hash_no_pad_compressed_public_key(pk), hash_no_pad_compressed_public_key(other));
  }
  // Both prefixes occur among the keys above, so both word-0 values were hashed.
  std::set<uint8_t> prefixes;
  for (uint64_t k = 1; k <= 6; ++k) prefixes.insert(get_secp_public_key(VHashOut::from_elements(k, 0, 0, 0))->bytes[0]);
  EXPECT_EQ(prefixes, (std::set<uint8_t>{2, 3}));
}

TEST(PublicKey, RollupPublicKeyOfASecpKey) {
  const Wallet w = Wallet::random();
  const auto pk = w.compressed_public_key();
  const ZKPublicKeyInfo info = secp_public_key_info(pk);
  EXPECT_EQ(info.fingerprint, secp_signature_circuit_fingerprint());
  EXPECT_EQ(info.public_key_param, w.compressed_key_hash());
  EXPECT_EQ(secp_public_key_hash(pk), vyn_crypto::hash::two_to_one(info.fingerprint, info.public_key_param));
}

}  // namespace
