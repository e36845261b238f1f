/*
 * Tests the curve arithmetic from the bottom up: point addition, scalar digits and multiplication,
 * the split of a scalar into two short halves, then the signature readers, JSON form and ECDSA
 * calls. The helpers turn the scalar and point types into the byte forms that the ECDSA calls
 * take, so that k*G from the curve code can be compared with public_key_from_secret. Random inputs
 * come from fixed seeds, so a failing run can be repeated.
 */
#include <gtest/gtest.h>

#include <random>

#include "vyn_crypto/signature/secp256k1/core.hpp"
#include "vyn_crypto/signature/secp256k1/curve/curve_multiplication.hpp"
#include "vyn_crypto/signature/secp256k1/curve/curve_types.hpp"
#include "vyn_crypto/signature/secp256k1/curve/glv.hpp"

using namespace vyn_crypto::signature::secp256k1;
using Affine = Secp256K1AffinePoint;
using Proj = Secp256K1ProjectivePoint;
using Scalar = Secp256K1Scalar;

namespace {

// Fills all 256 bits and then reduces modulo the group order, since four raw words may form a
// number at or above it.
Scalar random_scalar(std::mt19937_64& rng) {
  Scalar s;
  for (auto& w : s.value) w = rng();
  return Scalar::from_noncanonical_biguint(s.to_canonical_biguint() % Scalar::order());
}

// Writes the lowest byte at index 31 and shifts right by 8 each round, which gives big-endian
// order: 258 ends up as b[30] = 1 and b[31] = 2.
Bytes32 be_bytes(const Scalar& s) {
  Bytes32 b{};
  mpz_class v = s.to_canonical_biguint();
  for (int i = 31; i >= 0; --i) {
    b[i] = static_cast<uint8_t>(mpz_class(v & 0xFF).get_ui());
    v >>= 8;
  }
  return b;
}

CompressedKey compress(const Affine& p) {
  CompressedKey k{};
  auto x = be_bytes(Scalar::from_noncanonical_biguint(p.x.to_canonical_biguint()));
  std::copy(x.begin(), x.end(), k.begin() + 1);
  // The low bit of y selects the prefix: 2 for an even y, 3 for an odd one.
  k[0] = 0x02 | static_cast<uint8_t>(p.y.value[0] & 1);
  return k;
}

Proj mul(const Scalar& k, const Proj& p) { return CurveScalar<Secp256K1>{k} * p; }

}  // namespace

TEST(Curve, AdditionDoublingAndNeutral) {
  const Affine g = Affine::generator();
  ASSERT_TRUE(g.is_valid());
  const Affine g2 = g.double_();
  // For equal points the slope formula of plain addition would divide by x2 - x1 = 0, so g + g
  // needs the doubling rule. Affine and projective routes must all reach the same 2G.
  EXPECT_EQ((g + g).to_affine(), g2);
  EXPECT_EQ(g.to_projective().double_().to_affine(), g2);
  EXPECT_EQ((g.to_projective() + g.to_projective()).to_affine(), g2);
  const Proj z = Proj::zero_point();
  EXPECT_TRUE((g + g.neg()).is_zero());
  // The neutral element has no real coordinates; the sum of opposite points is expected to carry y
  // = 1 besides its zero flag.
  EXPECT_EQ((g + g.neg()).y, field::Secp256K1Base::ONE);
  EXPECT_TRUE((g.to_projective() + g.neg().to_projective()).is_zero());
  EXPECT_EQ((z + g.to_projective()).to_affine(), g);
  EXPECT_EQ((g.to_projective() + z).to_affine(), g);
  EXPECT_EQ((Affine::zero_point() + g).to_affine(), g);
  EXPECT_TRUE(Affine::zero_point().double_().zero);
  EXPECT_TRUE(z.double_().is_zero());
  EXPECT_TRUE(g2.is_valid());
}

TEST(Curve, DigitsAndScalarMultiplication) {
  EXPECT_TRUE(to_digits(Scalar::ZERO).empty());
  auto one = to_digits(Scalar::ONE);
  // Digits are 4 bits wide, lowest first, and come in whole 64-bit words of 16 digits with the
  // zero words at the top left out. So 1 takes 16 digits, while 2^64 takes 32 with its single 1 at
  // index 64 / 4 = 16.
  ASSERT_EQ(one.size(), 16u);
  EXPECT_EQ(one[0], 1u);
  auto big = to_digits(Scalar::from_noncanonical_u128(static_cast<unsigned __int128>(1) << 64));
  ASSERT_EQ(big.size(), 32u);
  EXPECT_EQ(big[16], 1u);
  EXPECT_EQ(std::count(big.begin(), big.end(), 0u), 31);

  const Proj g = Affine::generator().to_projective();
  EXPECT_TRUE(mul(Scalar::ZERO, g).is_zero());
  EXPECT_TRUE(mul(Scalar::from_canonical_u64(5), Proj::zero_point()).is_zero());
  EXPECT_EQ(mul(Scalar::ONE, g).to_affine(), Affine::generator());
  // n = 0 in the scalar field, so n*G is checked as (n-1)*G + G.
  EXPECT_TRUE((mul(Scalar::NEG_ONE, g) + g).is_zero());

  std::mt19937_64 rng(11);
  for (int t = 0; t < 4; ++t) {
    const Scalar a = random_scalar(rng), b = random_scalar(rng);
    // Multiplication must distribute over scalar addition, also when a + b wraps around the group
    // order.
    EXPECT_EQ(mul(a + b, g), mul(a, g) + mul(b, g));
    // k*G agrees with the library's public key.
    const Affine p = mul(a, g).to_affine();
    ASSERT_TRUE(p.is_valid());
    EXPECT_EQ(compress(p), *public_key_from_secret(be_bytes(a)));
  }
}

TEST(Curve, GlvBasisAndDecomposition) {
  const GlvBasis& g = glv_basis();
  EXPECT_EQ(g.a1, mpz_class("3086d221a7d46bcde86c90e49284eb15", 16));
  EXPECT_EQ(g.minus_b1, mpz_class("e4437ed6010e88286f547fa90abfe4c3", 16));
  EXPECT_EQ(g.a2, mpz_class("114ca50f7a8e2f3f657c1108d9d44cfd8", 16));
  EXPECT_EQ(g.b2, g.a1);
  const mpz_class n = Scalar::order(), lambda = glv_lambda().to_canonical_biguint();
  // Both basis vectors (a, b) must satisfy a + b * lambda = 0 modulo n. The first b is negative
  // and held as minus_b1, hence the subtraction. The remainder may take the sign of a negative
  // dividend, which does not matter when comparing with 0.
  EXPECT_EQ(mpz_class((g.a1 - g.minus_b1 * lambda) % n), 0);
  EXPECT_EQ(mpz_class((g.a2 + g.b2 * lambda) % n), 0);

  // lambda * G = (beta * x, y).
  const Affine lg = mul(glv_lambda(), Affine::generator().to_projective()).to_affine();
  EXPECT_EQ(lg.x, glv_beta() * Secp256K1::GENERATOR_X);
  EXPECT_EQ(lg.y, Secp256K1::GENERATOR_Y);

  EXPECT_EQ(decompose_secp256k1_scalar(Scalar::ZERO), std::make_tuple(Scalar::ZERO, Scalar::ZERO, false, false));
  std::mt19937_64 rng(5);
  const mpz_class bound = mpz_class(1) << 129;
  for (int t = 0; t < 200; ++t) {
    // The first round takes n - 1, the largest scalar, which random draws would practically never
    // hit.
    const Scalar k = t == 0 ? Scalar::NEG_ONE : random_scalar(rng);
    auto [k1, k2, n1, n2] = decompose_secp256k1_scalar(k);
    ASSERT_LT(k1.to_canonical_biguint(), bound);
    ASSERT_LT(k2.to_canonical_biguint(), bound);
    // The halves come back as magnitudes with separate sign flags. Without the flags a negative
    // half would show up as n minus a small number and break the 2^129 bound.
    const Scalar s1 = n1 ? -k1 : k1, s2 = n2 ? -k2 : k2;
    ASSERT_EQ(s1 + glv_lambda() * s2, k);
  }
}

TEST(Secp256k1, ReadersAndPreparedSignatures) {
  Bytes32 b{};
  b[31] = 1;
  EXPECT_EQ(secp256k1_scalar_from_bytes(b, 0), Scalar::ONE);
  Bytes32 hi{};
  // Byte 0 is the most significant, so a 1 there weighs 2^(31 * 8) = 2^248.
  hi[0] = 1;
  EXPECT_EQ(secp256k1_scalar_from_bytes(hi, 0).to_canonical_biguint(), mpz_class(1) << 248);

  const Bytes32 secret = {7, 1, 2, 3};
  const CompressedKey pk = *public_key_from_secret(secret);
  const Bytes32 msg = {9, 9, 9};
  VYNCompressedSecp256K1Signature sig{pk, *sign_ecdsa(msg, secret), msg};
  auto prep = VYNPreparedSecp256K1Signature::try_from(sig);
  ASSERT_TRUE(prep);
  const Affine point = Affine::nonzero(prep->public_key_x, prep->public_key_y);
  EXPECT_TRUE(point.is_valid());
  EXPECT_EQ(prep->public_key_y.value[0] & 1, pk[0] & 1u);

  // Prefixes 2 and 3 give the two points of one x; 0 and 1 count as 2 and 3.
  for (uint8_t prefix : {0, 1, 2, 3, 0xFE, 0xFF}) {
    auto s = sig;
    s.public_key[0] = prefix;
    auto p = VYNPreparedSecp256K1Signature::try_from(s);
    ASSERT_TRUE(p) << int(prefix);
    EXPECT_EQ(p->public_key_y.value[0] & 1, prefix & 1u);
    EXPECT_EQ(p->public_key_x, prep->public_key_x);
  }
  auto off = sig;
  off.public_key.fill(0xFF);  // x above p
  EXPECT_EQ(VYNPreparedSecp256K1Signature::try_from(off).error().message, "Invalid public key");
  // x = 5 is below p, but 5^3 + 7 = 132 has no square root modulo p, so this reaches the same
  // error by another path.
  off.public_key = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5};
  EXPECT_EQ(VYNPreparedSecp256K1Signature::try_from(off).error().message, "Invalid public key");

  // r and s at or above n are carried unchanged.
  auto big = sig;
  std::fill(big.signature.begin(), big.signature.end(), 0xFF);
  auto bp = VYNPreparedSecp256K1Signature::try_from(big);
  ASSERT_TRUE(bp);
  // Reducing 2^256 - 1 modulo n would clear the top word, so a word of all ones shows that no
  // reduction took place.
  EXPECT_EQ(bp->r.value[3], ~0ULL);
  EXPECT_EQ(bp->s.value[0], ~0ULL);
}

TEST(Secp256k1, JsonForm) {
  VYNCompressedSecp256K1Signature zero{};
  const std::string js = to_json_string(zero);
  // Two hex digits per byte: 66 for the 33-byte key, 128 for the signature and 64 for the message.
  EXPECT_EQ(js, "{\"public_key\":\"" + std::string(66, '0') + "\",\"signature\":\"" + std::string(128, '0') +
                    "\",\"message\":\"" + std::string(64, '0') + "\"}");
  VYNCompressedSecp256K1Signature s{};
  s.public_key[0] = 0xAB;
  s.signature[63] = 0x0F;
  s.message[5] = 0x10;
  EXPECT_EQ(*compressed_signature_from_json_text(to_json_string(s, true)), s);
  // In order: fields of the wrong length, a missing public_key, a message given twice, digits that
  // are not hex, and an array in place of an object. For the repeated field, substr drops the
  // closing brace so that another member can be appended.
  for (const std::string& bad : {std::string("{\"public_key\":\"00\",\"signature\":\"\",\"message\":\"\"}"),
                                 "{\"signature\":\"" + std::string(128, '0') + "\",\"message\":\"" + std::string(64, '0') + "\"}",
                                 js.substr(0, js.size() - 1) + ",\"message\":\"" + std::string(64, '0') + "\"}",
                                 "{\"public_key\":\"" + std::string(66, 'g') + "\",\"signature\":\"" + std::string(128, '0') +
                                     "\",\"message\":\"" + std::string(64, '0') + "\"}",
                                 std::string("[1,2]")}) {
    EXPECT_FALSE(compressed_signature_from_json_text(bad)) << bad;
  }
}

TEST(Secp256k1, SignVerifyNormaliseRecover) {
  const Bytes32 secret = {1, 2, 3, 4, 5};
  const Bytes32 msg = {0xAA, 0xBB};
  const CompressedKey pk = *public_key_from_secret(secret);
  const CompactSignature sig = *sign_ecdsa(msg, secret);
  EXPECT_EQ(sig, *sign_ecdsa(msg, secret));  // RFC 6979: deterministic
  EXPECT_TRUE(is_low_s(sig));
  EXPECT_TRUE(verify_ecdsa(pk, msg, sig));
  Bytes32 other = msg;
  other[0] ^= 1;
  EXPECT_FALSE(verify_ecdsa(pk, other, sig));

  // High s = n - s is refused until normalised.
  const Scalar s = secp256k1_scalar_from_bytes(sig, 32);
  CompactSignature high = sig;
  // Negation in the scalar field gives n - s, written out big-endian to replace bytes 32 to 63.
  auto hs = [&] {
    Bytes32 b{};
    mpz_class v = (-s).to_canonical_biguint();
    for (int i = 31; i >= 0; --i) {
      b[i] = static_cast<uint8_t>(mpz_class(v & 0xFF).get_ui());
      v >>= 8;
    }
    return b;
  }();
  std::copy(hs.begin(), hs.end(), high.begin() + 32);
  EXPECT_FALSE(is_low_s(high));
  EXPECT_FALSE(verify_ecdsa(pk, msg, high));
  // Normalising negates a high s back, n - (n - s) = s, and leaves a low one as it is, so both
  // calls end at the same signature.
  EXPECT_EQ(*normalize_signature(high), sig);
  EXPECT_EQ(*normalize_signature(sig), sig);

  // r and s must lie between 1 and n - 1. Values outside make verify_ecdsa return false, while
  // normalize_signature reports an error for the oversized pair.
  CompactSignature zero{};
  EXPECT_FALSE(verify_ecdsa(pk, msg, zero));
  CompactSignature over;
  over.fill(0xFF);
  EXPECT_FALSE(verify_ecdsa(pk, msg, over));
  EXPECT_FALSE(normalize_signature(over));
  CompressedKey bad_key{};
  bad_key[0] = 2;
  bad_key[32] = 5;
  EXPECT_FALSE(verify_ecdsa(bad_key, msg, sig));

  auto [rsig, recid] = *sign_ecdsa_recoverable(msg, secret);
  EXPECT_EQ(rsig, sig);
  EXPECT_EQ(*recover_public_key(msg, rsig, recid), pk);
  // Recovery ids run from 0 to 3: one bit for the parity of y and one for an x that exceeded n.
  EXPECT_FALSE(recover_public_key(msg, rsig, 4));
  EXPECT_FALSE(public_key_from_secret(Bytes32{}));
  auto full = decompress_public_key(pk);
  ASSERT_TRUE(full);
  // 4 marks the uncompressed form, in which x follows in the same bytes as in the compressed key.
  EXPECT_EQ((*full)[0], 4);
  EXPECT_TRUE(std::equal(pk.begin() + 1, pk.end(), full->begin() + 1));
}
