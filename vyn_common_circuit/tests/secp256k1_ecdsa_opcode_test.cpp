// The signature-check operation through the evaluator, over libsecp256k1 signatures: its
// answer must be the contract machine's (false for a bad signature or a high s), inputs
// the machine refuses leave it unsatisfiable, and a prover cannot turn a true into a
// false with an unreduced product.

#include <gtest/gtest.h>

#include <random>

#include "secp256k1_eval_testing.hpp"
#include "vyn_common_circuit/crypto/secp256k1/ecdsa.hpp"
#include "vyn_crypto/signature/secp256k1/core.hpp"
#include "vyn_crypto/signature/secp256k1/curve/curve_multiplication.hpp"

namespace {

using namespace vyn_common_circuit::crypto::secp256k1;
using secp_eval::FastEvaluator;
using secp_eval::ForgeSpec;
using F = field::GoldilocksField;
using varnak2::CircuitBuilder;
using varnak2::PartialWitness;
using varnak2::Target;
namespace native = vyn_crypto::signature::secp256k1;
using Scalar = NonNativeTarget<Secp256K1Scalar>;

const mpz_class N = Secp256K1Scalar::order();
const mpz_class Q = Secp256K1Base::order();

mpz_class from_be(std::span<const uint8_t> bytes) {
  mpz_class v;
  mpz_import(v.get_mpz_t(), bytes.size(), 1, 1, 1, 0, bytes.data());
  return v;
}

struct Signature {
  mpz_class z, r, s, x, y;
};

// A libsecp256k1 signature (low s) of a random message by a random key.
Signature library_signature(std::mt19937_64& rng) {
  native::Bytes32 secret{}, message{};
  for (auto& b : secret) b = static_cast<uint8_t>(rng());
  for (auto& b : message) b = static_cast<uint8_t>(rng());
  const auto key = native::public_key_from_secret(secret);
  EXPECT_TRUE(key.has_value());
  const auto full = native::decompress_public_key(*key);
  const auto sig = native::sign_ecdsa(message, secret);
  EXPECT_TRUE(sig.has_value());
  EXPECT_TRUE(native::verify_ecdsa(*key, message, *sig));
  return {from_be(message), from_be(std::span(*sig).first(32)), from_be(std::span(*sig).subspan(32)),
          from_be(std::span(*full).subspan(1, 32)), from_be(std::span(*full).subspan(33, 32))};
}

NativeAffinePoint mul(const Secp256K1Scalar& k, const NativeAffinePoint& p) {
  return (native::CurveScalar<native::Secp256K1>{k} * p.to_projective()).to_affine();
}

// A valid low-s signature for a given key, without its secret: R = a G + b Q, r = x(R),
// s = r / b, z = a s.
Signature signature_for_key(const NativeAffinePoint& key, uint64_t a_seed, uint64_t b_seed) {
  const Secp256K1Scalar a = Secp256K1Scalar::from_canonical_u64(a_seed), b = Secp256K1Scalar::from_canonical_u64(b_seed);
  const NativeAffinePoint R = (mul(a, NativeAffinePoint::generator()).to_projective() + mul(b, key).to_projective()).to_affine();
  const Secp256K1Scalar r = Secp256K1Scalar::from_noncanonical_biguint(R.x.to_canonical_biguint() % N);
  Secp256K1Scalar s = r * b.inverse();
  const Secp256K1Scalar z = a * s;
  mpz_class sv = s.to_canonical_biguint();
  if (sv > N / 2) sv = N - sv;  // -s gives -R, with the same x
  return {z.to_canonical_biguint(), r.to_canonical_biguint(), sv, key.x.to_canonical_biguint(),
          key.y.to_canonical_biguint()};
}

struct OpcodeCircuit {
  CircuitBuilder b{secp_eval::wide_config()};
  Scalar z = add_virtual_nonnative_target<Secp256K1Scalar>(b);
  Scalar r = add_virtual_nonnative_target<Secp256K1Scalar>(b);
  Scalar s = add_virtual_nonnative_target<Secp256K1Scalar>(b);
  AffinePointTarget key = add_virtual_affine_point_target(b);
  varnak2::BoolTarget ok = verify_secp_sign_opcode(b, z, {r, s}, key);

  PartialWitness witness(const Signature& sig) const {
    PartialWitness pw;
    EXPECT_TRUE(set_biguint_target(pw, z.value, sig.z).has_value());
    EXPECT_TRUE(set_biguint_target(pw, r.value, sig.r).has_value());
    EXPECT_TRUE(set_biguint_target(pw, s.value, sig.s).has_value());
    EXPECT_TRUE(set_biguint_target(pw, key.x.value, sig.x).has_value());
    EXPECT_TRUE(set_biguint_target(pw, key.y.value, sig.y).has_value());
    return pw;
  }
};

const OpcodeCircuit& opcode_circuit() {
  static const OpcodeCircuit* c = new OpcodeCircuit();
  return *c;
}

TEST(Secp256k1EcdsaOpcode, AnswersAsTheMachine) {
  std::mt19937_64 rng(21);
  const Signature good = library_signature(rng);
  const auto flip = [](mpz_class v, unsigned bit) {
    mpz_combit(v.get_mpz_t(), bit);
    return v;
  };
  struct Case {
    const char* name;
    Signature sig;
    std::optional<bool> answer;  // none: no proof at all
  };
  Signature msg = good, r = good, s = good, key = good, high = good, off = good;
  msg.z = flip(good.z, 77);
  r.r = flip(good.r, 3);
  s.s = flip(good.s, 100);
  key.x = flip(good.x, 0);
  high.s = N - good.s;
  off.y = good.y + 1;
  Signature r_zero = good, s_zero = good, s_n = good, r_n = good, x_q = good, wide_limb = good;
  r_zero.r = 0;
  s_zero.s = 0;
  s_n.s = N;
  r_n.r = N;
  x_q.x = good.x + Q > (mpz_class(1) << 256) ? good.x : good.x + Q;
  std::vector<Case> cases = {{"valid", good, true},
                             {"message bit", msg, false},
                             {"r bit", r, false},
                             {"s bit", s, false},
                             {"key bit", key, false},
                             {"high s", high, false},
                             {"key off the curve", off, false},
                             {"r = 0", r_zero, std::nullopt},
                             {"s = 0", s_zero, std::nullopt},
                             {"s = n", s_n, std::nullopt},
                             {"r = n", r_n, std::nullopt}};
  if (x_q.x != good.x) cases.push_back({"x + q", x_q, std::nullopt});
  const OpcodeCircuit& c = opcode_circuit();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FastEvaluator ev(c.b, c.witness(k.sig));
    if (!k.answer) {
      EXPECT_FALSE(ev.satisfied());
      continue;
    }
    ASSERT_TRUE(ev.satisfied()) << ev.why();
    EXPECT_EQ(ev.value(c.ok.target), F::from_bool(*k.answer));
  }
}

// A message limb of 2^32 + v beside its neighbour minus one keeps the integer; the limb is
// still refused.
TEST(Secp256k1EcdsaOpcode, WideMessageLimbIsRefused) {
  std::mt19937_64 rng(22);
  const Signature good = library_signature(rng);
  const OpcodeCircuit& c = opcode_circuit();
  PartialWitness pw = c.witness(good);
  const auto digits = biguint_to_u32_digits(good.z);
  ASSERT_GE(digits.size(), 2u);
  ASSERT_GT(digits[1], 0u);
  pw.values_by_target[c.z.value.limbs[0].target] = F{uint64_t{digits[0]} + (uint64_t{1} << 32)};
  pw.values_by_target[c.z.value.limbs[1].target] = F{uint64_t{digits[1]} - 1};
  EXPECT_FALSE(FastEvaluator(c.b, pw).satisfied());
}

// A key with y = q - 1 has y^2 = 1 modulo q, and the integer y^2 leaves room for the
// product 1 + q: written so, y^2 and x^3 + 7 differ as integers and a valid signature
// would read as invalid. The reduced check refuses the unreduced product.
TEST(Secp256k1EcdsaOpcode, UnreducedProductCannotDenyAValidSignature) {
  const mpz_class x0("1fe1e5ef3fceb5c135ab7741333ce5a6e80d68167653f6b2b24bcbcfaaaff507", 16);
  const NativeAffinePoint key = NativeAffinePoint::nonzero(Secp256K1Base::from_noncanonical_biguint(x0),
                                                           Secp256K1Base::from_noncanonical_biguint(Q - 1));
  ASSERT_TRUE(key.is_valid());
  const Signature sig = signature_for_key(key, 1234567, 7654321);
  const OpcodeCircuit& c = opcode_circuit();
  FastEvaluator honest(c.b, c.witness(sig));
  ASSERT_TRUE(honest.satisfied()) << honest.why();
  EXPECT_EQ(honest.value(c.ok.target), F::ONE);

  // The first product is y^2.
  const ForgeSpec forge{"NonNativeMultiplicationGenerator", 0, {},
                        [](const varnak2::PartitionWitness&, std::vector<std::pair<Target, F>>& writes) {
                          ASSERT_EQ(writes.size(), 16u);
                          ASSERT_EQ(writes[0].second, F::ONE);
                          const auto prod = biguint_to_u32_digits(Q + 1);
                          auto over = biguint_to_u32_digits(Q - 3);
                          for (size_t i = 0; i < 8; ++i) {
                            writes[i].second = F{prod[i]};
                            writes[8 + i].second = F{i < over.size() ? over[i] : 0};
                          }
                        }};
  FastEvaluator forged(c.b, c.witness(sig), {forge});
  ASSERT_EQ(forged.forged_count(), 1u);
  EXPECT_FALSE(forged.satisfied());
}

}  // namespace

namespace {

// A signature whose R has x = 1, made for a key recovered from it: x(R) + q still fits
// 256 bits, so an unreduced last subtraction (with the one after it, x1 - x3, given the
// matching overflow) would read r != x(R) and answer false for a valid signature. The
// bound on x(R) refuses it.
TEST(Secp256k1EcdsaOpcode, UnreducedXOfRCannotDenyAValidSignature) {
  mpz_class y;
  const mpz_class e = (Q + 1) / 4, eight = 8;
  mpz_powm(y.get_mpz_t(), eight.get_mpz_t(), e.get_mpz_t(), Q.get_mpz_t());
  const NativeAffinePoint R = NativeAffinePoint::nonzero(Secp256K1Base::ONE, Secp256K1Base::from_noncanonical_biguint(y));
  ASSERT_TRUE(R.is_valid());
  const OpcodeCircuit& c = opcode_circuit();
  const size_t subs = secp_eval::count_generators(c.b, "NonNativeSubtractionGenerator");
  // x3 of the last addition: its subtractions are u, v, x3, xd, y3.
  const size_t x3_index = subs - 3;
  for (uint64_t a = 3;; ++a) {
    ASSERT_LT(a, 20u) << "no signature with a forgeable last subtraction";
    const Secp256K1Scalar as = Secp256K1Scalar::from_canonical_u64(a), b = Secp256K1Scalar::from_canonical_u64(5);
    const NativeAffinePoint key =
        mul(b.inverse(), (R.to_projective() + mul(as, NativeAffinePoint::generator()).neg().to_projective()).to_affine());
    const Signature sig = signature_for_key(key, a, 5);
    ASSERT_EQ(sig.r, 1);
    bool overflow = true;
    const ForgeSpec probe{"NonNativeSubtractionGenerator", x3_index, {},
                          [&](const varnak2::PartitionWitness&, std::vector<std::pair<Target, F>>& writes) {
                            ASSERT_EQ(writes.size(), 9u);
                            overflow = writes[8].second == F::ONE;
                          }};
    FastEvaluator honest(c.b, c.witness(sig), {probe});
    ASSERT_TRUE(honest.satisfied()) << honest.why();
    ASSERT_EQ(honest.value(c.ok.target), F::ONE);
    if (overflow) continue;  // x3 + q would need an overflow of 2

    const ForgeSpec forge{"NonNativeSubtractionGenerator", x3_index, {},
                          [](const varnak2::PartitionWitness&, std::vector<std::pair<Target, F>>& writes) {
                            ASSERT_EQ(writes[0].second, F::ONE);
                            const auto digits = biguint_to_u32_digits(Q + 1);
                            for (size_t i = 0; i < 8; ++i) writes[i].second = F{digits[i]};
                            writes[8].second = F::ONE;
                          }};
    const ForgeSpec forge_xd{"NonNativeSubtractionGenerator", x3_index + 1, {},
                             [](const varnak2::PartitionWitness&, std::vector<std::pair<Target, F>>& writes) {
                               ASSERT_EQ(writes[8].second, F::ZERO);
                               writes[8].second = F::ONE;
                             }};
    FastEvaluator forged(c.b, c.witness(sig), {forge, forge_xd});
    ASSERT_EQ(forged.forged_count(), 2u);
    EXPECT_FALSE(forged.satisfied());
    return;
  }
}

}  // namespace
