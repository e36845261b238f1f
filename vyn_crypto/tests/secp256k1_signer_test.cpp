/*
 * Checks address derivation, personal message hashing, signing and key recovery with small fixed
 * secrets. Keys come from public_key_from_secret and signatures from sign_recoverable, and
 * recover_signer_key has to lead back to the same key. A signature holds r at byte 0, s at 32 and
 * v at 64, and the tests edit those bytes directly to build other accepted forms and refused ones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varnak2/hash/keccak.hpp"
#include "vyn_crypto/signature/secp256k1/signer.hpp"

using namespace vyn_crypto::signature::secp256k1;

namespace {

Bytes32 secret(uint8_t last) {
  Bytes32 k{};
  k[31] = last;
  return k;
}

// n - s for a big-endian s below n.
void negate_s(Signature65& sig) {
  static constexpr Bytes32 ORDER = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48,
                                    0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};
  // Long subtraction from the last byte, the least significant, so that borrows travel upward.
  // With ORDER[31] = 0x41 and a last byte of 0x42, d is -1: 255 is stored and 1 is borrowed from
  // byte 30.
  int borrow = 0;
  for (int i = 31; i >= 0; --i) {
    int d = ORDER[i] - sig[32 + i] - borrow;
    borrow = d < 0;
    sig[32 + i] = static_cast<uint8_t>(d + (borrow ? 256 : 0));
  }
}

TEST(Secp256k1Signer, AddressOfTheUnitKeyAndItsChecksumForm) {
  const auto key = public_key_from_secret(secret(1));
  ASSERT_TRUE(key);
  const auto address = address_of_key(*key);
  ASSERT_TRUE(address);
  EXPECT_EQ(address_to_checksum_hex(*address), "0x7E5F4552091A69125d5DfCb7b8C2659029395Bdf");
  CompressedKey off_curve{};
  off_curve[0] = 0x02;
  off_curve[32] = 5;  // x = 5 has no point on the curve
  EXPECT_FALSE(address_of_key(off_curve));
}

TEST(Secp256k1Signer, PersonalHashCountsTheLengthInDecimal) {
  for (size_t n : {0u, 9u, 10u, 123u}) {
    const std::vector<uint8_t> message(n, 0x61);
    // The literal is split after \x19 because a hex escape swallows the hex digits that follow it,
    // and the E of Ethereum is one.
    std::string whole = "\x19" "Ethereum Signed Message:\n" + std::to_string(n) + std::string(n, 'a');
    EXPECT_EQ(personal_message_hash(message), varnak2::keccak256(std::string_view(whole))) << n;
  }
}

// Every accepted form of one signature gives the signer's key back.
TEST(Secp256k1Signer, RecoversFromEveryAcceptedForm) {
  const Bytes32 prehash = personal_message_hash(std::vector<uint8_t>{1, 2, 3});
  for (uint8_t k : {1, 2, 77}) {
    const auto key = public_key_from_secret(secret(k));
    ASSERT_TRUE(key);
    const auto sig = sign_recoverable(prehash, secret(k));
    ASSERT_TRUE(sig);
    ASSERT_TRUE((*sig)[64] == 27 || (*sig)[64] == 28);
    const int parity = (*sig)[64] - 27;

    Signature65 raw = *sig, eip155 = *sig, high = *sig;
    raw[64] = static_cast<uint8_t>(parity);
    // EIP-155 form: 35 + 2 * chain id + parity, so 45 or 46 for chain id 5.
    eip155[64] = static_cast<uint8_t>(35 + 2 * 5 + parity);
    negate_s(high);
    // Negating s goes with negating the curve point behind r, which flips the parity of its y.
    // Unless v flips too, 27 to 28 or back, recovery gives another key.
    high[64] = static_cast<uint8_t>(27 + (parity ^ 1));
    for (const Signature65& form : {*sig, raw, eip155, high}) {
      const auto got = recover_signer_key(prehash, form);
      ASSERT_TRUE(got) << int(form[64]);
      EXPECT_EQ(*got, *key);
    }
  }
}

TEST(Secp256k1Signer, RefusalsNameTheirFault) {
  const Bytes32 prehash = personal_message_hash(std::vector<uint8_t>{9});
  const Signature65 good = *sign_recoverable(prehash, secret(3));
  struct Case {
    const char* name;
    std::vector<uint8_t> signature;
    RecoveryFault fault;
  };
  std::vector<uint8_t> short_sig(good.begin(), good.end() - 1);
  std::vector<uint8_t> bad_v(good.begin(), good.end()), zero_r = bad_v, s_is_n = bad_v;
  bad_v[64] = 29;
  std::fill(zero_r.begin(), zero_r.begin() + 32, 0);
  // With s = 0 the subtraction yields n itself, the lowest value above the valid range.
  Signature65 n_s{};
  negate_s(n_s);  // s = n
  std::copy(n_s.begin() + 32, n_s.begin() + 64, s_is_n.begin() + 32);
  for (const Case& c : {Case{"64 bytes", short_sig, RecoveryFault::Length},
                        Case{"v of 29", bad_v, RecoveryFault::RecoveryByte},
                        Case{"r of zero", zero_r, RecoveryFault::Range},
                        Case{"s of n", s_is_n, RecoveryFault::Range}}) {
    const auto got = recover_signer_key(prehash, c.signature);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().fault, c.fault) << c.name;
  }
  EXPECT_EQ(recover_signer_key(prehash, bad_v).error().v, 29);
}

}  // namespace
