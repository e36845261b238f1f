// GoldilocksField, the field interface and batch_util.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "field/batch_util.hpp"
#include "field/field.hpp"
#include "field/goldilocks.hpp"

using field::F;
using u128 = unsigned __int128;

namespace {

// P is 2^64 - 2^32 + 1, so 2^64 is congruent to EPS = 2^32 - 1. A carry out of 64 bits is
// therefore repaired by adding EPS, and a borrow by subtracting it.
constexpr uint64_t P = 0xFFFFFFFF00000001ULL;
constexpr uint64_t EPS = 0xFFFFFFFFULL;

// Canonical reference arithmetic on unsigned __int128.
uint64_t ref_mod(u128 x) { return static_cast<uint64_t>(x % P); }
// Widening a before the product keeps the full 128 bits; a 64-bit product would lose the high
// half.
uint64_t ref_mul(uint64_t a, uint64_t b) { return ref_mod(static_cast<u128>(a) * b); }
uint64_t ref_add(uint64_t a, uint64_t b) { return ref_mod(static_cast<u128>(a) + b); }
// Reducing both operands first and adding P keeps the difference positive in unsigned arithmetic.
// For a = 0 and b = 1 it gives P - 1.
uint64_t ref_sub(uint64_t a, uint64_t b) { return ref_mod(static_cast<u128>(a % P) + P - (b % P)); }
// Square-and-multiply from the lowest bit. For e = 5, binary 101, r collects a and a^4. An
// exponent of 0 skips the loop and gives 1, for a = 0 as well.
uint64_t ref_pow(uint64_t a, uint64_t e) {
  uint64_t r = 1, c = a % P;
  while (e) {
    if (e & 1) r = ref_mul(r, c);
    c = ref_mul(c, c);
    e >>= 1;
  }
  return r;
}

// The reference 128-bit reduction, step by step, to check stored words exactly.
uint64_t spec_reduce(u128 x) {
  // Splits x into lo + 2^64 * hi_lo + 2^96 * hi_hi. Modulo P, 2^64 is EPS and 2^96 is -1, so the
  // result is lo - hi_hi + hi_lo * EPS. It fits 64 bits but may still be P or more.
  uint64_t lo = static_cast<uint64_t>(x), hi = static_cast<uint64_t>(x >> 64);
  uint64_t hi_hi = hi >> 32, hi_lo = hi & EPS;
  uint64_t t0 = lo - hi_hi;
  // A wrapped subtraction has added 2^64, which is worth EPS, so EPS comes off again. The wrapped
  // value is above 2^64 - 2^32, so this cannot borrow a second time.
  if (lo < hi_hi) t0 -= EPS;
  uint64_t t1 = hi_lo * EPS;
  uint64_t t2 = t0 + t1;
  // A sum smaller than t0 has lost 2^64, and EPS puts it back. Since t1 is at most (2^32 - 1)^2,
  // the corrected sum cannot overflow again.
  if (t2 < t0) t2 += EPS;
  return t2;
}

// One generator is shared by the tests in this process. The seed is fixed, but the words a test
// sees depend on which tests drew from it earlier, so running a single test alone can give it
// other inputs.
std::mt19937_64& rng() {
  static std::mt19937_64 g(0x60D11C0C5ULL);
  return g;
}

// Random words, biased towards the edges: canonical, non-canonical and extreme values.
uint64_t random_word() {
  static const uint64_t edges[] = {0, 1, 2, EPS, EPS + 1, P - 1, P, P + 1, P + 2, ~0ULL, ~0ULL - 1,
                                   0xFFFFFFFF00000000ULL, 1ULL << 32, 1ULL << 63};
  uint64_t r = rng()();
  // About one draw in eight picks an edge word. The index uses bits above the three just tested,
  // which are known to be zero here. Other draws take a fresh word, so the condition on r does not
  // leak into them.
  if ((r & 7) == 0) return edges[(r >> 8) % std::size(edges)];
  return rng()();
}

std::vector<uint8_t> bytes_of(F x) {
  util::ByteWriter w;
  field::encode(w, x);
  return w.bytes();
}

}  // namespace

// Checked while compiling: a change to F that drops an operation the concepts need stops the build
// before a test runs.
static_assert(field::Field<F>);
static_assert(field::TwoAdicField<F>);
static_assert(field::PrimeField<F>);
static_assert(std::is_trivially_copyable_v<F>);

TEST(Goldilocks, Constants) {
  EXPECT_EQ(F::ORDER, 18446744069414584321ULL);
  EXPECT_EQ(F::EPSILON, EPS);
  EXPECT_EQ(F::ZERO.value, 0u);
  EXPECT_EQ(F::ONE.value, 1u);
  EXPECT_EQ(F::TWO.value, 2u);
  EXPECT_EQ(F::NEG_ONE.value, 0xFFFFFFFF00000000ULL);
  EXPECT_EQ(F::TWO_ADICITY, 32u);
  EXPECT_EQ(F::MULTIPLICATIVE_GROUP_GENERATOR.value, 14293326489335486720ULL);
  EXPECT_EQ(F::POWER_OF_TWO_GENERATOR.value, 0x64FDD1A46201E246ULL);
  // POWER_OF_TWO_GENERATOR = g^((p-1)/2^32).
  EXPECT_EQ(F::MULTIPLICATIVE_GROUP_GENERATOR.exp_u64((P - 1) >> 32), F::POWER_OF_TWO_GENERATOR);
  // g generates the whole group: p - 1 = 2^32 * 3 * 5 * 17 * 257 * 65537.
  for (uint64_t q : std::initializer_list<uint64_t>{2, 3, 5, 17, 257, 65537}) {
    // If the order of g were a proper divisor of p - 1, it would divide (p - 1) / q for one of
    // these primes, and that power would be one.
    EXPECT_FALSE(F::MULTIPLICATIVE_GROUP_GENERATOR.exp_u64((P - 1) / q).is_one()) << q;
  }
  EXPECT_TRUE(F::MULTIPLICATIVE_GROUP_GENERATOR.exp_u64(P - 1).is_one());
  // Reaching -1 after 31 squarings means the order is exactly 2^32; a smaller power-of-two order
  // would already have given 1.
  EXPECT_EQ(F::POWER_OF_TWO_GENERATOR.exp_power_of_2(31), F::NEG_ONE);
}

TEST(Goldilocks, NonCanonicalPEqualsZero) {
  const F p{P}, z{0};
  EXPECT_EQ(p, z);
  EXPECT_EQ(p, F::ZERO);
  // Equal elements must hash alike, or the set lookup further down would miss z after storing p.
  EXPECT_EQ(std::hash<F>{}(p), std::hash<F>{}(z));
  EXPECT_TRUE(p.is_zero());
  EXPECT_EQ(p.to_canonical_u64(), 0u);
  EXPECT_EQ(p.to_noncanonical_u64(), P);
  EXPECT_EQ(p.to_string(), "0");
  EXPECT_EQ(fmt::format("{}", p), "0");
  EXPECT_EQ(fmt::format("{:?}", p), "0");
  std::ostringstream os;
  os << p;
  EXPECT_EQ(os.str(), "0");
  EXPECT_FALSE(p.try_inverse().has_value());
  EXPECT_FALSE(z.try_inverse().has_value());
  // JSON and the binary form keep the stored word, while printing reduces it. P and 0 are thus
  // equal elements with different serialized forms.
  EXPECT_EQ(nlohmann::json(p).dump(), "18446744069414584321");
  EXPECT_EQ(nlohmann::json(z).dump(), "0");
  EXPECT_EQ(bytes_of(p), (std::vector<uint8_t>{0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(bytes_of(z), (std::vector<uint8_t>(8, 0)));
  std::unordered_set<F> set{p};
  EXPECT_TRUE(set.contains(z));
  // Other non-canonical words behave like their residues.
  EXPECT_EQ(F{P + 5}, F{5});
  EXPECT_NE(F{P + 5}, F{6});
  EXPECT_TRUE(F{P + 1}.is_one());
  // 2^64 - 1 - P = 2^32 - 2, which is EPS - 1.
  EXPECT_EQ(F{~0ULL}.to_canonical_u64(), EPS - 1);
}

TEST(GoldilocksDeath, InverseOfNonCanonicalZero) {
  // The word P is not zero but its residue is, so a test on the raw word alone would let this
  // inversion through.
  EXPECT_DEATH(F{P}.inverse(), "Tried to invert zero");
  EXPECT_DEATH(F::ZERO.inverse(), "Tried to invert zero");
  EXPECT_DEATH(F::ONE / F{P}, "Tried to invert zero");
  EXPECT_DEATH(field::inverse(F{0}), "Tried to invert zero");
}

TEST(Goldilocks, Reduction128) {
  // Here t0 is 0xFFFFFFFF00000000 and hi_lo * EPS is 0xFFFFFFFE00000001. Their sum wraps to
  // 0xFFFFFFFD00000001, and the added EPS gives the expected word, so the carry correction is
  // exercised.
  EXPECT_EQ(F::from_noncanonical_u128(~u128{0}).value, 0xFFFFFFFE00000000ULL);
  // The product has a zero low half and 0xFFFFFFFE00000001 above it. The subtraction borrows and
  // leaves 0xFFFFFFFE00000003, then 1 * EPS brings it to p + 1, which stays unreduced.
  const F m = F::NEG_ONE * F::NEG_ONE;
  EXPECT_EQ(m.value, 0xFFFFFFFF00000002ULL);  // p + 1, stored as is
  EXPECT_EQ(m, F::ONE);
  EXPECT_EQ(F::from_noncanonical_u128(0).value, 0u);
  EXPECT_EQ(F::from_noncanonical_u128(P).to_canonical_u64(), 0u);
  EXPECT_EQ(F::from_noncanonical_u128(u128{1} << 64).value, EPS);
  EXPECT_EQ(F::from_noncanonical_u128(u128{1} << 96), F::NEG_ONE);
  for (int i = 0; i < 100000; ++i) {
    const u128 x = (static_cast<u128>(random_word()) << 64) | random_word();
    const F r = F::from_noncanonical_u128(x);
    // The stored word is held to the step-by-step reduction, and the residue separately to a plain
    // division, so an error shared by both reductions would still be caught.
    ASSERT_EQ(r.value, spec_reduce(x));
    ASSERT_EQ(r.to_canonical_u64(), ref_mod(x));
  }
}

TEST(Goldilocks, ArithmeticAgainstReference) {
  for (int i = 0; i < 200000; ++i) {
    const uint64_t a = random_word(), b = random_word();
    const F fa{a}, fb{b};
    const F prod = fa * fb;
    // Products are pinned to the exact word, whereas sums and differences below are checked only
    // as residues.
    ASSERT_EQ(prod.value, spec_reduce(static_cast<u128>(a) * b));
    ASSERT_EQ(prod.to_canonical_u64(), ref_mul(a, b));
    ASSERT_EQ((fb * fa).value, prod.value);  // symmetric
    ASSERT_EQ(fa.square().value, (fa * fa).value);
    ASSERT_EQ((fa + fb).to_canonical_u64(), ref_add(a, b)) << a << " " << b;
    ASSERT_EQ((fa - fb).to_canonical_u64(), ref_sub(a, b)) << a << " " << b;
    const F n = -fa;
    ASSERT_EQ(n.to_canonical_u64(), ref_sub(0, a));
    // Sums and products may leave a word of P or more, but negation promises a reduced one.
    ASSERT_LT(n.value, P);  // negation is canonical
    F c = fa;
    c += fb;
    ASSERT_EQ(c, fa + fb);
    c = fa;
    c -= fb;
    ASSERT_EQ(c, fa - fb);
    c = fa;
    c *= fb;
    ASSERT_EQ(c.value, prod.value);
  }
}

TEST(Goldilocks, AdditionCornerWords) {
  // Both inputs non-canonical: a second carry.
  const F a{~0ULL}, b{~0ULL};
  // The words sum to 2^65 - 2. Adding EPS for the first carry overflows again and leaves 2^32 - 3,
  // so a second EPS is due: 2^33 - 4, which is twice the residue EPS - 1.
  EXPECT_EQ((a + b).to_canonical_u64(), ref_add(~0ULL, ~0ULL));
  // A double borrow in subtraction.
  EXPECT_EQ((F{0} - F{~0ULL}).to_canonical_u64(), ref_sub(0, ~0ULL));
  // In 64 bits 0 - P wraps to 2^32 - 1, and taking off EPS for the borrow leaves 0.
  EXPECT_EQ((F{0} - F{P}).to_canonical_u64(), 0u);
  EXPECT_EQ(-F{P}, F::ZERO);
  EXPECT_EQ((-F{P}).value, 0u);
  EXPECT_EQ((-F::ONE).value, P - 1);
  // P + 1 stands for 1. Subtracting the raw word from P would wrap, so the operand has to be
  // reduced before it is negated.
  EXPECT_EQ((-F{P + 1}).value, P - 1);
}

TEST(Goldilocks, Inverse) {
  // Twice (P + 1) / 2 is P + 1, which is 1 modulo P.
  EXPECT_EQ(F::TWO.inverse().value, (P + 1) / 2);
  EXPECT_EQ(F::ONE.inverse(), F::ONE);
  EXPECT_EQ(F::NEG_ONE.inverse(), F::NEG_ONE);
  EXPECT_EQ(F{P + 2}.inverse().to_canonical_u64(), (P + 1) / 2);
  for (int i = 0; i < 20000; ++i) {
    const F a{random_word()};
    // random_word can return 0 or P, and neither has an inverse.
    if (a.is_zero()) continue;
    const auto inv = a.try_inverse();
    ASSERT_TRUE(inv.has_value());
    ASSERT_EQ(a * *inv, F::ONE) << a.value;
    // By Fermat, a^(P-1) is 1 for nonzero a, so a^(P-2) is the inverse. The reference computes it
    // independently of the field code.
    ASSERT_EQ(inv->to_canonical_u64(), ref_pow(a.value, P - 2));
    // Both entry points must return the same stored word, not just the same element.
    ASSERT_EQ(a.inverse().value, inv->value);
    ASSERT_EQ((F::ONE / a).value, (F::ONE * *inv).value);
    // The chain equals exp_u64(p - 2) as an element.
    if (i < 200) {
      ASSERT_EQ(a.exp_u64(P - 2), *inv);
    }
  }
  F q = F{12345};
  q /= F{5};
  EXPECT_EQ(q * F{5}, F{12345});
}

TEST(Goldilocks, Powers) {
  for (uint64_t a : std::initializer_list<uint64_t>{0, 1, 5, P, P - 1, ~0ULL}) {
    // The empty product is 1 for zero too, in either of its two stored forms.
    EXPECT_EQ(F{a}.exp_u64(0), F::ONE) << a;
    EXPECT_EQ(F{a}.exp_u64(0).value, 1u);
  }
  for (uint64_t k : std::initializer_list<uint64_t>{1, 2, 63, ~0ULL}) {
    EXPECT_TRUE(F::ZERO.exp_u64(k).is_zero());
    EXPECT_TRUE(F{P}.exp_u64(k).is_zero());
  }
  for (int i = 0; i < 2000; ++i) {
    // The random shift of 0 to 63 spreads the exponents over short and long bit lengths; unshifted
    // words would nearly always be close to 64 bits long.
    const uint64_t a = random_word(), e = rng()() >> (rng()() % 64);
    ASSERT_EQ(F{a}.exp_u64(e).to_canonical_u64(), ref_pow(a, e));
    ASSERT_EQ(field::exp_u64(F{a}, e), F{a}.exp_u64(e));
  }
  const F x{0x1234567890ULL};
  EXPECT_EQ(x.exp_power_of_2(0).value, x.value);
  EXPECT_EQ(x.exp_power_of_2(1), x * x);
  EXPECT_EQ(x.exp_power_of_2(10), x.exp_u64(1024));
  // 2^63 is the largest power of two that fits the exponent type, so 63 is the last squaring count
  // with a direct counterpart.
  EXPECT_EQ(field::exp_power_of_2(x, 63), x.exp_u64(1ULL << 63));
  // Fermat.
  EXPECT_EQ(x.exp_u64(P - 1), F::ONE);
  EXPECT_EQ(x.exp_u64(P), x);
}

TEST(Goldilocks, RootsOfUnity) {
  EXPECT_EQ(F::primitive_root_of_unity(0).to_canonical_u64(), 1u);
  EXPECT_EQ(F::primitive_root_of_unity(1).to_canonical_u64(), P - 1);
  // Since 2^96 is -1 modulo P, 2^48 squares to -1 and has order 4. The next roots are 2^24, 2^12,
  // 2^6 and 2^3, each the square of its successor.
  EXPECT_EQ(F::primitive_root_of_unity(2).to_canonical_u64(), 1ULL << 48);
  EXPECT_EQ(F::primitive_root_of_unity(3).to_canonical_u64(), 1ULL << 24);
  EXPECT_EQ(F::primitive_root_of_unity(4).to_canonical_u64(), 1ULL << 12);
  EXPECT_EQ(F::primitive_root_of_unity(5).to_canonical_u64(), 64u);
  EXPECT_EQ(F::primitive_root_of_unity(6).to_canonical_u64(), 8u);
  EXPECT_EQ(F::primitive_root_of_unity(32).to_canonical_u64(), 0x64FDD1A46201E246ULL);
  EXPECT_EQ(field::primitive_root_of_unity<F>(6).to_canonical_u64(), 8u);
  for (size_t n = 1; n <= 32; ++n) {
    const F r = F::primitive_root_of_unity(n);
    EXPECT_EQ(r.exp_power_of_2(n), F::ONE) << n;
    EXPECT_EQ(r.exp_power_of_2(n - 1), F::NEG_ONE) << n;  // order exactly 2^n
    // Each root squares to the one of the next smaller order. Independently chosen roots of the
    // right orders would pass the two checks above but fail here.
    EXPECT_EQ(r.square(), F::primitive_root_of_unity(n - 1)) << n;
  }
}

TEST(GoldilocksDeath, RootOfUnityAboveTwoAdicity) {
  // 2^32 is the highest power of two dividing p - 1, so no element has order 2^33.
  EXPECT_DEATH(F::primitive_root_of_unity(33), "assertion failed: n_log <= Self::TWO_ADICITY");
}

TEST(Goldilocks, BigUint) {
  const mpz_class p("18446744069414584321");
  EXPECT_EQ(F::order(), p);
  EXPECT_EQ(F::characteristic(), p);
  EXPECT_EQ(F::order().get_str(16), "ffffffff00000001");
  EXPECT_EQ(F{P}.to_canonical_biguint(), 0);
  EXPECT_EQ(mpz_size(F{P}.to_canonical_biguint().get_mpz_t()), 0u);  // zero has no digits
  EXPECT_EQ(F{P + 7}.to_canonical_biguint(), 7);
  EXPECT_EQ(F::NEG_ONE.to_canonical_biguint(), p - 1);

  const F a = F::from_noncanonical_biguint(p);
  EXPECT_EQ(a.value, 0u);
  mpz_class two64 = mpz_class(1) << 64;
  EXPECT_EQ(F::from_noncanonical_biguint(two64).value, EPS);
  EXPECT_EQ(F::from_noncanonical_biguint(mpz_class(0)).value, 0u);
  EXPECT_EQ(F::from_noncanonical_biguint(p - 1).value, P - 1);
  // This conversion reduces fully: p + 1 is stored as 1, while a product congruent to 1 may be
  // stored as p + 1.
  EXPECT_EQ(F::from_noncanonical_biguint(p + 1).value, 1u);
  gmp_randclass gr(gmp_randinit_default);
  gr.seed(42);
  for (int i = 0; i < 1000; ++i) {
    // Bit lengths run from 1 to 700, covering numbers below p as well as ones far wider than 128
    // bits.
    const mpz_class n = gr.get_z_bits(1 + i % 700);
    const F f = F::from_noncanonical_biguint(n);
    ASSERT_LT(f.value, P);
    // The casts pick the unsigned long constructor of mpz_class and keep the full word where that
    // type has 64 bits.
    ASSERT_EQ(mpz_class(static_cast<unsigned long>(f.value)), mpz_class(n % p));
    ASSERT_EQ(F::from_noncanonical_biguint(f.to_canonical_biguint()).value, f.value);
  }
  for (int i = 0; i < 1000; ++i) {
    const uint64_t w = random_word();
    ASSERT_EQ(F{w}.to_canonical_biguint(), mpz_class(static_cast<unsigned long>(w % P)));
  }
}

TEST(Goldilocks, DisplayAndDebug) {
  EXPECT_EQ(F::NEG_ONE.to_string(), "18446744069414584320");
  EXPECT_EQ(fmt::format("{}", F::NEG_ONE), "18446744069414584320");
  EXPECT_EQ(fmt::format("{:?}", F::NEG_ONE), "18446744069414584320");
  EXPECT_EQ(fmt::format("{:x?}", F::NEG_ONE), "ffffffff00000000");
  EXPECT_EQ(fmt::format("{:X?}", F::NEG_ONE), "FFFFFFFF00000000");
  EXPECT_EQ(fmt::format("{:#x?}", F::NEG_ONE), "0xffffffff00000000");
  EXPECT_EQ(fmt::format("{:x}", F{255}), "ff");
  EXPECT_EQ(fmt::format("{:x?}", F{P + 255}), "ff");  // canonical
  EXPECT_EQ(fmt::format("{:x?}", F{0}), "0");
  EXPECT_EQ(F::NEG_ONE.to_debug_string(F::DebugHex::Lower), "ffffffff00000000");
  EXPECT_EQ(F::NEG_ONE.to_debug_string(F::DebugHex::Upper), "FFFFFFFF00000000");
  EXPECT_EQ(F::NEG_ONE.to_debug_string(), "18446744069414584320");
  std::ostringstream os;
  os << F::NEG_ONE << " " << F{P + 3};
  // Streaming goes through the canonical value, so P + 3 prints as 3.
  EXPECT_EQ(os.str(), "18446744069414584320 3");
}

TEST(Goldilocks, Json) {
  for (uint64_t w : std::initializer_list<uint64_t>{0, 1, P - 1, P, P + 1, ~0ULL}) {
    const nlohmann::json j = F{w};
    EXPECT_EQ(j.dump(), std::to_string(w));
    // A round trip must give back the very word, so P comes back as P and not as 0.
    EXPECT_EQ(j.get<F>().value, w);  // stored word unchanged
    EXPECT_EQ(nlohmann::json::parse(std::to_string(w)).get<F>().value, w);
  }
  const std::vector<F> v{F{1}, F{P}, F{~0ULL}};
  const nlohmann::json jv = v;
  EXPECT_EQ(jv.dump(), "[1,18446744069414584321,18446744073709551615]");
  const auto back = jv.get<std::vector<F>>();
  ASSERT_EQ(back.size(), 3u);
  EXPECT_EQ(back[1].value, P);
  const std::array<F, 2> arr{F{3}, F{4}};
  EXPECT_EQ(nlohmann::json(arr).dump(), "[3,4]");
  // Not a u64: returned (thrown) framework errors.
  EXPECT_THROW(nlohmann::json::parse("-1").get<F>(), nlohmann::json::exception);
  EXPECT_THROW(nlohmann::json::parse("1.5").get<F>(), nlohmann::json::exception);
  // 2^64 is one above the largest u64. The JSON parser falls back to a floating-point number for
  // it, which must be refused, not rounded.
  EXPECT_THROW(nlohmann::json::parse("18446744073709551616").get<F>(), nlohmann::json::exception);
  EXPECT_THROW(nlohmann::json::parse("\"1\"").get<F>(), nlohmann::json::exception);
  EXPECT_THROW(nlohmann::json::parse("[1]").get<F>(), nlohmann::json::exception);
  // A non-negative value held as a signed JSON integer is accepted, although the parser itself
  // would store 7 as unsigned.
  EXPECT_EQ(nlohmann::json(int64_t{7}).get<F>().value, 7u);
}

TEST(Goldilocks, Binary) {
  // The eight bytes are written lowest first, so the last byte of the literal comes out in front.
  EXPECT_EQ(bytes_of(F{0x0102030405060708ULL}),
            (std::vector<uint8_t>{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
  for (uint64_t w : std::initializer_list<uint64_t>{0, 1, P, ~0ULL, 0x1234}) {
    const auto b = bytes_of(F{w});
    util::ByteReader r(b);
    auto d = F::decode(r);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->value, w);
    // Decoding must consume exactly the eight bytes, or the next value in a stream would be read
    // from the wrong place.
    EXPECT_TRUE(r.at_end());
  }
  const std::vector<uint8_t> shorty{1, 2, 3};
  util::ByteReader r(shorty);
  // Too few bytes give an empty result, which the caller can handle, not a fatal error.
  EXPECT_FALSE(F::decode(r).has_value());
}

TEST(Goldilocks, BatchInverse) {
  // Sizes 0 to 40 take in the short inputs and each remainder modulo 4 several times, so leftovers
  // of any length are covered.
  for (size_t n = 0; n <= 40; ++n) {
    std::vector<F> xs;
    for (size_t i = 0; i < n; ++i) {
      uint64_t w;
      // Redraws on 0 and P, since a single zero in the batch is fatal.
      do w = random_word(); while (F{w}.is_zero());
      xs.push_back(F{w});
    }
    const std::vector<F> inv = F::batch_multiplicative_inverse(xs);
    ASSERT_EQ(inv.size(), n);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(inv[i], xs[i].inverse()) << n << " " << i;
      ASSERT_EQ(inv[i] * xs[i], F::ONE);
    }
    EXPECT_EQ(field::batch_multiplicative_inverse(xs), inv);
  }
  EXPECT_TRUE(field::batch_multiplicative_inverse(std::vector<F>{}).empty());
  EXPECT_EQ(F::batch_multiplicative_inverse(std::vector<F>{F{5}}), std::vector<F>{F{5}.inverse()});
  // The exact words of the small cases.
  const F x0{3}, x1{P + 7}, x2{11};
  const auto two = field::batch_multiplicative_inverse(std::vector<F>{x0, x1});
  // One inversion serves both elements: the inverse of x0 is (x0 * x1)^-1 * x1, and the other way
  // round. x1 is non-canonical, so its raw word takes part in the exact results below.
  const F i01 = (x0 * x1).inverse();
  EXPECT_EQ(two[0].value, (i01 * x1).value);
  EXPECT_EQ(two[1].value, (i01 * x0).value);
  const auto three = field::batch_multiplicative_inverse(std::vector<F>{x0, x1, x2});
  const F i012 = (x0 * x1 * x2).inverse();
  EXPECT_EQ(three[2].value, (i012 * (x0 * x1)).value);
  // The grouping matters. Multiplying i012 by x1 * x2 would give the same element but possibly
  // another stored word.
  EXPECT_EQ(three[0].value, ((i012 * x2) * x1).value);
  // Large.
  std::vector<F> big(1 << 12);
  // Starts at 1 to keep zero out of the batch.
  for (size_t i = 0; i < big.size(); ++i) big[i] = F{i + 1};
  const auto binv = F::batch_multiplicative_inverse(big);
  for (size_t i = 0; i < big.size(); ++i) ASSERT_EQ(binv[i] * big[i], F::ONE);
}

TEST(GoldilocksDeath, BatchInverseOfZero) {
  for (size_t n : {1, 2, 3, 4, 5, 8, 9}) {
    // Puts the zero first, last and in the middle, so it lands in different places of the running
    // products.
    for (size_t z : {size_t{0}, n - 1, n / 2}) {
      std::vector<F> xs;
      for (size_t i = 0; i < n; ++i) xs.push_back(F{i + 2});
      // Odd positions get P and even ones 0, so both stored forms of zero must be detected.
      xs[z] = (z % 2) ? F{P} : F::ZERO;
      EXPECT_DEATH(F::batch_multiplicative_inverse(xs), "Tried to invert zero") << n << " " << z;
    }
  }
}

TEST(Goldilocks, BatchUtil) {
  std::vector<F> a{F{1}, F{P - 1}, F{~0ULL}}, b{F{2}, F{5}, F{~0ULL}};
  std::vector<F> s = a, m = a;
  field::batch_add_inplace(s, b);
  field::batch_multiply_inplace(m, b);
  for (size_t i = 0; i < a.size(); ++i) {
    // The in-place loops must store the same words as the scalar operators, non-canonical ones
    // included.
    EXPECT_EQ(s[i].value, (a[i] + b[i]).value);
    EXPECT_EQ(m[i].value, (a[i] * b[i]).value);
  }
  std::vector<F> e1, e2;
  field::batch_add_inplace(e1, e2);
  field::batch_multiply_inplace(std::span<F>(e1), std::span<const F>(e2));
  EXPECT_TRUE(e1.empty());
}

TEST(GoldilocksDeath, BatchUtilLengthMismatch) {
  std::vector<F> a{F{1}, F{2}}, b{F{1}};
  // The pattern wants both lengths in the message, in argument order: 2, then 1.
  EXPECT_DEATH(field::batch_add_inplace(a, b), "both arrays must have the same length.*2.*1");
  EXPECT_DEATH(field::batch_multiply_inplace(a, b), "both arrays must have the same length");
}

namespace {
// Counts the products and squarings made through it; the single inversion is counted
// apart (it is the fixed chain of 72).
struct CountingF {
  F v;
  // The counters are shared by all instances and never reset themselves, so a measurement has to
  // clear them first.
  static inline uint64_t muls = 0;
  static inline uint64_t inversions = 0;
  static const CountingF ONE;
  friend CountingF operator*(CountingF a, CountingF b) {
    ++muls;
    return {a.v * b.v};
  }
  CountingF square() const {
    ++muls;
    return {v.square()};
  }
  // The products inside the wrapped inversion run on F and are not counted in muls; the test adds
  // them as a fixed 72.
  std::optional<CountingF> try_inverse() const {
    ++inversions;
    auto r = v.try_inverse();
    if (!r) return std::nullopt;
    return CountingF{*r};
  }
};
// Defined outside the struct because CountingF is still incomplete inside its own body.
inline const CountingF CountingF::ONE{F::ONE};
}  // namespace

TEST(Goldilocks, BatchInverseMultiplicationCount) {
  // The smallest size is 4, where the count is just the 9 products around the inversion. Shorter
  // batches would not fit the formula below.
  for (size_t n : {4, 5, 8, 9, 100, 1 << 16}) {
    std::vector<CountingF> xs(n);
    for (size_t i = 0; i < n; ++i) xs[i] = CountingF{F{i + 1}};
    CountingF::muls = 0;
    CountingF::inversions = 0;
    const auto inv = field::batch_multiplicative_inverse<CountingF>(std::span<const CountingF>(xs));
    EXPECT_EQ(CountingF::inversions, 1u);
    // n - 4 in the forward pass, 2 (n - 4) in the backward pass, 9 around the inversion.
    EXPECT_EQ(CountingF::muls, 3 * n - 3) << n;
    const double per_elem = static_cast<double>(CountingF::muls + 72) / static_cast<double>(n);
    // The fixed costs weigh heavily on short batches: n = 4 gives (9 + 72) / 4 = 20.25 per
    // element. At n = 2^16 the figure is about 3.001, so the bound is asked only of large sizes.
    if (n >= 1024) EXPECT_LE(per_elem, 4.0);
    for (size_t i = 0; i < n; i += 997) EXPECT_EQ(inv[i].v * xs[i].v, F::ONE);
  }
  // The chain itself: 72 products and squarings.
  struct Chain {
    static uint64_t count() {
      CountingF::muls = 0;
      CountingF a{F{3}};
      // Squares k times, raising x to the power 2^k. Each squaring adds one to muls.
      auto sq = [](CountingF x, int k) {
        for (int i = 0; i < k; ++i) x = x.square();
        return x;
      };
      CountingF a3 = a.square() * a;
      CountingF t3 = a3.square() * a;
      // A name tk stands for a^(2^k - 1). Squaring t3 three times shifts its exponent 7 to 56, and
      // the product with t3 makes it 63 = 2^6 - 1; the later steps join longer runs in the same
      // way.
      CountingF t6 = sq(t3, 3) * t3;
      CountingF t12 = sq(t6, 6) * t6;
      CountingF t24 = sq(t12, 12) * t12;
      CountingF t30 = sq(t24, 6) * t6;
      CountingF t31 = t30.square() * a;
      // The exponent becomes (2^31 - 1) * 2^32 + 2^31 - 1 = 2^63 - 2^31 - 1. The last squaring and
      // product turn it into 2^64 - 2^32 - 1, which is p - 2.
      CountingF u = sq(t31, 32) * t31;
      CountingF r = u.square() * a;
      EXPECT_EQ(r.v, F{3}.inverse());
      // Equal words, not just equal elements. The reference inversion runs on plain F, so it does
      // not disturb the count returned next.
      EXPECT_EQ(r.v.value, F{3}.inverse().value);
      return CountingF::muls;
    }
  };
  // The steps cost 2, 2, 4, 7, 13, 7, 2, 33 and 2, which add up to 72.
  EXPECT_EQ(Chain::count(), 72u);
}
