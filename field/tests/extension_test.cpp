// QuadraticExtension and ExtensionAlgebra.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "field/extension.hpp"
#include "field/field.hpp"

using field::ExtensionAlgebra;
using field::F;
using field::FE;
using field::QuadraticExtension;

namespace {

// Checks the quadratic extension of the Goldilocks field and the algebra built over it, both by
// value and by exact stored word. Field equality works modulo P, so two results can be equal while
// their words differ; where the word matters, the tests compare .value against a reference
// computed on GMP integers or spelled out in base operations. Random inputs come from one seeded
// generator and mix in words at or above P, which stand for the same elements as their reduced
// forms.
constexpr uint64_t P = 0xFFFFFFFF00000001ULL;
// 2^64 - P, so 2^64 is congruent to EPS modulo P; the reduction below rests on this.
constexpr uint64_t EPS = 0xFFFFFFFFULL;

const mpz_class& Pz() {
  static const mpz_class p("18446744069414584321");
  return p;
}
mpz_class z(uint64_t w) { return mpz_class(static_cast<unsigned long>(w)); }
uint64_t low64(const mpz_class& v) {
  mpz_class m = v & ((mpz_class(1) << 64) - 1);
  return mpz_get_ui(m.get_mpz_t());
}

// The reference reduction of an exact wide integer V = lo + 2^64 hi, on GMP, to check the
// stored words of extension products exactly.
uint64_t spec_reduce_wide(const mpz_class& v) {
  // With hi split as hi_lo + 2^32 hi_hi, V is congruent to lo + EPS * hi_lo - hi_hi, because 2^64
  // is EPS and 2^96 is -1 modulo P. For V = 2^96, hi_hi is 1 and the rest 0: t0 wraps to 2^64 - 1
  // and loses EPS, giving P - 1.
  const uint64_t lo = low64(v);
  const mpz_class hi = v >> 64;
  // hi can exceed 64 bits, since 7 x1 y1 + x0 y0 may reach almost 2^131, so the upper part is
  // taken from the full integer before it is cut to a word.
  const uint64_t hi_hi = low64(hi >> 32);
  const uint64_t hi_lo = low64(hi) & EPS;
  uint64_t t0 = lo - hi_hi;
  if (lo < hi_hi) t0 -= EPS;
  const uint64_t t1 = hi_lo * EPS;
  uint64_t t2 = t0 + t1;
  // A wrapped sum has lost 2^64, which is worth EPS. The result fits in a word but may still be P
  // or more.
  if (t2 < t0) t2 += EPS;
  return t2;
}

std::mt19937_64& rng() {
  // The state is shared by the whole process, so the values a test draws depend on the tests that
  // ran before it; running one alone can give it different inputs.
  static std::mt19937_64 g(0xE87E45104ULL);
  return g;
}

uint64_t random_word() {
  static const uint64_t edges[] = {0, 1, 2, 7, EPS, P - 1, P, P + 1, ~0ULL, ~0ULL - 1, 0xFFFFFFFF00000000ULL};
  const uint64_t r = rng()();
  // About one word in eight is an edge case. The index uses bits above the three tested, which are
  // all zero here.
  if ((r & 7) == 0) return edges[(r >> 8) % std::size(edges)];
  return rng()();
}

FE random_ext() { return FE{F{random_word()}, F{random_word()}}; }

FE random_nonzero_ext() {
  FE x;
  // Random pairs can be zero through the words 0 and P, and a zero would abort inverse().
  do x = random_ext(); while (x.is_zero());
  return x;
}

// x^e for a big exponent, by the generic square-and-multiply from the top bit.
FE pow_big(FE x, const mpz_class& e) {
  FE r = FE::ONE;
  // For e = 5, binary 101, r runs through x, x^2 and x^5. The index is signed so that the loop can
  // end below bit 0; e = 0 has size 1 and leaves r at ONE.
  for (long i = static_cast<long>(mpz_sizeinbase(e.get_mpz_t(), 2)) - 1; i >= 0; --i) {
    r = r * r;
    if (mpz_tstbit(e.get_mpz_t(), i)) r = r * x;
  }
  return r;
}

std::vector<uint8_t> bytes_of(const FE& x) {
  util::ByteWriter w;
  field::encode(w, x);
  return w.bytes();
}

std::string json_error(const char* text) {
  try {
    (void)nlohmann::json::parse(text).get<FE>();
  } catch (const nlohmann::json::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

static_assert(field::Field<FE>);
static_assert(field::TwoAdicField<FE>);
static_assert(std::is_trivially_copyable_v<FE>);
static_assert(sizeof(FE) == 16);

TEST(Extension, Constants) {
  // The extra parentheses keep the preprocessor from splitting the macro arguments at the commas
  // inside the braces.
  EXPECT_EQ(FE::ZERO, (FE{F{0}, F{0}}));
  EXPECT_EQ(FE::ONE.value[0].value, 1u);
  EXPECT_EQ(FE::ONE.value[1].value, 0u);
  EXPECT_EQ(FE::TWO.value[0].value, 2u);
  EXPECT_EQ(FE::NEG_ONE.value[0].value, P - 1);
  EXPECT_EQ(FE::NEG_ONE.value[1].value, 0u);
  EXPECT_EQ(FE::W.value, 7u);
  EXPECT_EQ(FE::DTH_ROOT.value, 0xFFFFFFFF00000000ULL);
  // W^((p-1)/2) = -1: 7 is a non-residue.
  EXPECT_EQ(FE::W.exp_u64((P - 1) / 2), FE::DTH_ROOT);
  EXPECT_EQ(FE::order().get_str(16), "fffffffe00000002fffffffe00000001");
  EXPECT_EQ(FE::order(), Pz() * Pz());
  EXPECT_EQ(FE::characteristic(), Pz());
  // P - 1 holds the factor 2^32 and P + 1 one more factor 2, so P^2 - 1 is divisible by 2^33 and
  // no higher power of two.
  EXPECT_EQ(FE::TWO_ADICITY, 33u);
}

TEST(Extension, FromBaseAndComponents) {
  const FE x = FE::from_base(F{5});
  EXPECT_EQ(x.c0().value, 5u);
  EXPECT_TRUE(x.c1().is_zero());
  EXPECT_TRUE(x.is_in_basefield());
  const FE y = F{9};  // implicit lift
  EXPECT_EQ(y, (FE{F{9}, F{0}}));
  EXPECT_EQ(FE::from_basefield_array({F{1}, F{2}}).to_basefield_array()[1].value, 2u);
  EXPECT_FALSE((FE{F{1}, F{2}}).is_in_basefield());
  // The word P is zero in the field, so the test goes by value and not by stored word.
  EXPECT_TRUE((FE{F{1}, F{P}}).is_in_basefield());
  EXPECT_EQ(FE::from_canonical_u64(3), FE::from_base(F{3}));
}

TEST(Extension, SpecProducts) {
  const FE a{F{0}, F{1}};
  EXPECT_EQ(a * a, (FE{F{7}, F{0}}));
  // (1 + 2a)(3 + 4a) = 3 + 7 * 8 + (4 + 6) a = 59 + 10a, using a * a = 7.
  EXPECT_EQ((FE{F{1}, F{2}} * FE{F{3}, F{4}}), (FE{F{59}, F{10}}));
  EXPECT_EQ((FE{F{1}, F{2}} * FE{F{3}, F{4}}).value[0].value, 59u);
  EXPECT_EQ(a.square(), (FE{F{7}, F{0}}));
}

TEST(Extension, MultiplicationExactWords) {
  for (int i = 0; i < 100000; ++i) {
    const FE x = random_ext(), y = random_ext();
    const uint64_t x0 = x.value[0].value, x1 = x.value[1].value, y0 = y.value[0].value, y1 = y.value[1].value;
    // Both products are summed exactly before a single reduction. Reducing them separately could
    // end in a different word for the same element.
    const mpz_class v0 = 7 * z(x1) * z(y1) + z(x0) * z(y0);
    const mpz_class v1 = z(x0) * z(y1) + z(x1) * z(y0);
    const FE r = x * y;
    ASSERT_EQ(r.value[0].value, spec_reduce_wide(v0));
    ASSERT_EQ(r.value[1].value, spec_reduce_wide(v1));
    ASSERT_EQ(r.value[0].to_canonical_biguint(), mpz_class(v0 % Pz()));
    ASSERT_EQ(r.value[1].to_canonical_biguint(), mpz_class(v1 % Pz()));
    ASSERT_EQ(y * x, r);
    // Squaring: the prescribed combination of base operations, equal to x * x.
    const FE s = x.square();
    // square() may reach other words than x * x, so its words are held against its own formula and
    // x * x is compared by value only.
    ASSERT_EQ(s.value[0].value, (x.value[0] * x.value[0] + (x.value[1] * x.value[1]) * F{7}).value);
    ASSERT_EQ(s.value[1].value, (x.value[0] * (x.value[1] + x.value[1])).value);
    ASSERT_EQ(s, x * x);
  }
}

TEST(Extension, FieldIdentities) {
  for (int i = 0; i < 5000; ++i) {
    const FE a = random_ext(), b = random_ext(), c = random_ext();
    ASSERT_EQ((a * b) * c, a * (b * c));
    ASSERT_EQ(a * (b + c), a * b + a * c);
    ASSERT_EQ((a - b) + b, a);
    ASSERT_EQ(a + (-a), FE::ZERO);
    ASSERT_EQ(a * FE::ONE, a);
    ASSERT_EQ(a * FE::ZERO, FE::ZERO);
    ASSERT_EQ(a * FE::NEG_ONE, -a);
    ASSERT_EQ(a.double_(), a * FE::TWO);
    // Mixed products and sums with base elements.
    const F s{random_word()};
    ASSERT_EQ(a * s, a * FE(s));
    ASSERT_EQ(s * a, a * FE(s));
    ASSERT_EQ(a + s, a + FE(s));
    ASSERT_EQ(s - a, FE(s) - a);
    ASSERT_EQ(a - s, a - FE(s));
    // Frobenius: x^p = conj(x), and the norm x * conj(x) lies in the base field.
    if (i < 300) {
      ASSERT_EQ(a.exp_u64(P), a.frobenius());
    }
    // The a terms cancel: (x0 + x1 a)(x0 - x1 a) = x0^2 - 7 x1^2.
    ASSERT_TRUE((a * a.frobenius()).is_in_basefield());
    FE t = a;
    t += b;
    t *= c;
    t -= a;
    ASSERT_EQ(t, (a + b) * c - a);
  }
}

TEST(Extension, Inverse) {
  const FE a{F{0}, F{1}};
  EXPECT_EQ(a.inverse(), (FE{F{0}, F{7}.inverse()}));
  EXPECT_EQ(FE::ONE.inverse(), FE::ONE);
  EXPECT_EQ(FE{F{2}}.inverse(), FE{F{2}.inverse()});
  EXPECT_FALSE(FE::ZERO.try_inverse().has_value());
  EXPECT_FALSE((FE{F{P}, F{P}}).try_inverse().has_value());
  EXPECT_TRUE((FE{F{0}, F{5}}).try_inverse().has_value());
  EXPECT_EQ((FE{F{0}, F{5}}).inverse() * (FE{F{0}, F{5}}), FE::ONE);
  for (int i = 0; i < 20000; ++i) {
    const FE x = random_nonzero_ext();
    const FE inv = x.inverse();
    ASSERT_EQ(x * inv, FE::ONE);
    ASSERT_EQ(inv * x, FE::ONE);
    // Reference words: f1 = (p-1) x1, n = x0^2 + 7 x1 f1 reduced once, i = n^-1.
    const F f1 = x.value[1] * F::NEG_ONE;
    // f1 is -x1, so n is the norm x0^2 - 7 x1^2 and the inverse is the conjugate divided by n. n
    // is non-zero for non-zero x because 7 is not a square in the base field. The product uses
    // f1's stored word, since the comparison below is word for word.
    const mpz_class v = 7 * z(x.value[1].value) * z(f1.value) + z(x.value[0].value) * z(x.value[0].value);
    const F n{spec_reduce_wide(v)};
    const F ni = n.inverse();
    ASSERT_EQ(inv.value[0].value, (x.value[0] * ni).value);
    ASSERT_EQ(inv.value[1].value, (f1 * ni).value);
    const FE y = random_ext();
    ASSERT_EQ((y / x) * x, y);
  }
  FE q{F{3}, F{4}};
  q /= FE{F{5}, F{6}};
  EXPECT_EQ(q * (FE{F{5}, F{6}}), (FE{F{3}, F{4}}));
  EXPECT_EQ((FE{F{3}, F{4}} / F{5}) * F{5}, (FE{F{3}, F{4}}));
}

TEST(ExtensionDeath, InverseOfZero) {
  // Zero written as the word P must be caught as well as the word 0.
  EXPECT_DEATH((FE{F{P}, F{P}}).inverse(), "Tried to invert zero");
  EXPECT_DEATH(FE::ZERO.inverse(), "Tried to invert zero");
  EXPECT_DEATH(FE::ONE / (FE{F{0}, F{P}}), "Tried to invert zero");
}

TEST(Extension, Powers) {
  const FE x{F{123456789}, F{987654321}};
  EXPECT_EQ(x.exp_u64(0), FE::ONE);
  EXPECT_EQ(FE::ZERO.exp_u64(0), FE::ONE);
  EXPECT_EQ(FE::ZERO.exp_u64(5), FE::ZERO);
  EXPECT_EQ(x.exp_u64(1), x);
  FE acc = FE::ONE;
  for (uint64_t e = 0; e < 70; ++e) {
    ASSERT_EQ(x.exp_u64(e), acc) << e;
    acc = acc * x;
  }
  EXPECT_EQ(x.exp_power_of_2(0).value, x.value);
  EXPECT_EQ(x.exp_power_of_2(5), x.exp_u64(32));
  EXPECT_EQ(field::exp_power_of_2(x, 40), x.exp_u64(1ULL << 40));
  // x^(p^2 - 1) = 1.
  EXPECT_EQ(pow_big(x, Pz() * Pz() - 1), FE::ONE);
}

TEST(Extension, RootsOfUnity) {
  EXPECT_EQ(FE::POWER_OF_TWO_GENERATOR, (FE{F{0}, F{7226896044987257365ULL}}));
  // It squares to the base field's 2^32-th root, so the roots up to 2^32 are the base
  // field's, lifted.
  EXPECT_EQ(FE::POWER_OF_TWO_GENERATOR.square(), FE(F::POWER_OF_TWO_GENERATOR));
  for (size_t n = 0; n <= 32; ++n) EXPECT_EQ(FE::primitive_root_of_unity(n), FE(F::primitive_root_of_unity(n))) << n;
  // The other square root is its negation.
  EXPECT_EQ((-FE::POWER_OF_TWO_GENERATOR).square(), FE(F::POWER_OF_TWO_GENERATOR));
  // Of the two square roots, the constant is the one with the smaller second coefficient.
  EXPECT_LT(FE::POWER_OF_TWO_GENERATOR.value[1].to_canonical_u64(),
            (-FE::POWER_OF_TWO_GENERATOR).value[1].to_canonical_u64());
  EXPECT_EQ(FE::primitive_root_of_unity(33), FE::POWER_OF_TWO_GENERATOR);
  EXPECT_EQ(FE::primitive_root_of_unity(0), FE::ONE);
  EXPECT_EQ(FE::primitive_root_of_unity(1), FE::NEG_ONE);
  // Starts at 1 because n - 1 would wrap for 0.
  for (size_t n = 1; n <= 33; ++n) {
    const FE r = FE::primitive_root_of_unity(n);
    EXPECT_EQ(r.exp_power_of_2(n), FE::ONE) << n;
    // Reaching -1 one squaring earlier shows that the order is exactly 2^n, not a smaller power.
    EXPECT_EQ(r.exp_power_of_2(n - 1), FE::NEG_ONE) << n;
    EXPECT_EQ(r, FE::POWER_OF_TWO_GENERATOR.exp_power_of_2(33 - n));
  }
  // Below 2^33 the roots lie in the base field: the 2^32-th is a primitive base root.
  const FE r32 = FE::primitive_root_of_unity(32);
  EXPECT_TRUE(r32.is_in_basefield());
  EXPECT_EQ(r32.value[0].exp_power_of_2(31), F::NEG_ONE);
  // The generator is MULTIPLICATIVE_GROUP_GENERATOR^((p^2 - 1) / 2^33), and that one
  // generates the whole group of order p^2 - 1.
  const mpz_class order = Pz() * Pz() - 1;
  EXPECT_EQ(pow_big(FE::MULTIPLICATIVE_GROUP_GENERATOR, order / (mpz_class(1) << 33)), FE::POWER_OF_TWO_GENERATOR);
  // An element generates the group if its power order / q differs from 1 for each prime q dividing
  // the order. One missing prime would void the proof, hence the product check below.
  for (const char* q : {"2", "3", "5", "7", "17", "179", "257", "65537", "7361031152998637"}) {
    EXPECT_NE(pow_big(FE::MULTIPLICATIVE_GROUP_GENERATOR, order / mpz_class(q)), FE::ONE) << q;
  }
  // The factorisation is complete.
  mpz_class prod = mpz_class(1) << 33;
  for (const char* q : {"3", "5", "7", "17", "179", "257", "65537", "7361031152998637"}) prod *= mpz_class(q);
  EXPECT_EQ(prod, order);
}

TEST(ExtensionDeath, RootOfUnityAboveTwoAdicity) {
  EXPECT_DEATH(FE::primitive_root_of_unity(34), "assertion failed: n_log <= Self::TWO_ADICITY");
}

TEST(Extension, BatchInverse) {
  for (size_t n = 0; n <= 20; ++n) {
    std::vector<FE> xs;
    for (size_t i = 0; i < n; ++i) xs.push_back(random_nonzero_ext());
    const auto inv = FE::batch_multiplicative_inverse(xs);
    ASSERT_EQ(inv.size(), n);
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(inv[i], xs[i].inverse()) << n << " " << i;
    EXPECT_EQ(field::batch_multiplicative_inverse(xs), inv);
  }
  std::vector<FE> big(1000);
  for (auto& x : big) x = random_nonzero_ext();
  const auto binv = field::batch_multiplicative_inverse(big);
  for (size_t i = 0; i < big.size(); ++i) ASSERT_EQ(binv[i] * big[i], FE::ONE);
}

TEST(ExtensionDeath, BatchInverseOfZero) {
  for (size_t n : {1, 2, 3, 4, 5, 9}) {
    std::vector<FE> xs;
    for (size_t i = 0; i < n; ++i) xs.push_back(FE{F{i + 1}, F{i}});
    // The zero sits last, behind any valid elements, and is written as P, so a check for the raw
    // word 0 would miss it.
    xs[n - 1] = FE{F{P}, F{0}};
    EXPECT_DEATH(FE::batch_multiplicative_inverse(xs), "Tried to invert zero") << n;
  }
}

TEST(Extension, EqualityAndHash) {
  const FE a{F{P}, F{P + 3}}, b{F{0}, F{3}};
  EXPECT_EQ(a, b);
  // Equal elements must hash alike whatever their words, or the set lookup below could fail.
  EXPECT_EQ(std::hash<FE>{}(a), std::hash<FE>{}(b));
  EXPECT_NE(a, (FE{F{3}, F{0}}));
  std::unordered_set<FE> set{a};
  EXPECT_TRUE(set.contains(b));
  EXPECT_TRUE((FE{F{P}, F{P}}).is_zero());
  EXPECT_TRUE((FE{F{P + 1}, F{P}}).is_one());
}

TEST(Extension, Display) {
  EXPECT_EQ((FE{F{1}, F{2}}).to_string(), "1 + 2*a");
  // Text output shows the reduced value: the word P prints as 0, and P + 2 further down as 2.
  EXPECT_EQ((FE{F{P}, F{0}}).to_string(), "0 + 0*a");
  EXPECT_EQ(fmt::format("{}", FE{F{1}, F{2}}), "1 + 2*a");
  EXPECT_EQ(fmt::format("{:?}", FE{F{1}, F{P + 2}}), "QuadraticExtension([1, 2])");
  EXPECT_EQ(fmt::format("{:x?}", FE{F{255}, F{16}}), "QuadraticExtension([ff, 10])");
  std::ostringstream os;
  os << FE{F{P - 1}, F{P + 1}};
  EXPECT_EQ(os.str(), "18446744069414584320 + 1*a");
}

TEST(Extension, Json) {
  // Unlike the text form, JSON carries the stored word, so P is written out and not as 0.
  EXPECT_EQ(nlohmann::json(FE{F{P}, F{0}}).dump(), "[18446744069414584321,0]");
  EXPECT_EQ(nlohmann::json(FE{F{1}, F{2}}).dump(), "[1,2]");
  const std::vector<FE> v{FE{F{1}, F{2}}, FE{F{3}, F{4}}};
  EXPECT_EQ(nlohmann::json(v).dump(), "[[1,2],[3,4]]");
  EXPECT_EQ(nlohmann::json(v).get<std::vector<FE>>(), v);
  const FE r = nlohmann::json::parse("[18446744073709551615,0]").get<FE>();
  EXPECT_EQ(r.value[0].value, ~0ULL);  // kept unchanged
  EXPECT_EQ(r.value[1].value, 0u);
  const FE rp = nlohmann::json::parse("[18446744069414584321,5]").get<FE>();
  EXPECT_EQ(rp.value[0].value, P);

  EXPECT_THROW(nlohmann::json::parse("[5]").get<FE>(), nlohmann::json::exception);
  EXPECT_THROW(nlohmann::json::parse("[1,2,3]").get<FE>(), nlohmann::json::exception);
  EXPECT_THROW(nlohmann::json::parse("5").get<FE>(), nlohmann::json::exception);
  EXPECT_THROW(nlohmann::json::parse("[1,-2]").get<FE>(), nlohmann::json::exception);
  EXPECT_THROW(nlohmann::json::parse("{\"a\":1}").get<FE>(), nlohmann::json::exception);
  EXPECT_NE(json_error("[5]").find("invalid length 1, expected an array of length 2"), std::string::npos);
  EXPECT_NE(json_error("[]").find("invalid length 0, expected an array of length 2"), std::string::npos);
  EXPECT_NE(json_error("[1,2,3]").find("invalid length 3"), std::string::npos);
  EXPECT_NE(json_error("5").find("invalid type: integer `5`, expected an array of length 2"), std::string::npos);
}

TEST(Extension, Binary) {
  // Each coefficient takes eight little-endian bytes, the base part first.
  EXPECT_EQ(bytes_of(FE{F{1}, F{2}}), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}));
  const FE x{F{P}, F{~0ULL}};
  const auto b = bytes_of(x);
  ASSERT_EQ(b.size(), 16u);
  util::ByteReader r(b);
  const auto d = FE::decode(r);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->value[0].value, P);
  EXPECT_EQ(d->value[1].value, ~0ULL);
  EXPECT_TRUE(r.at_end());
  const std::vector<uint8_t> shorty(15, 0);
  util::ByteReader rs(shorty);
  EXPECT_FALSE(FE::decode(rs).has_value());
}

TEST(ExtensionAlgebra, SpecCases) {
  const ExtensionAlgebra one{FE::ONE, FE::ZERO};
  const ExtensionAlgebra b{FE::ZERO, FE::ONE};
  for (int i = 0; i < 100; ++i) {
    const ExtensionAlgebra y{random_ext(), random_ext()};
    EXPECT_EQ(one * y, y);
    EXPECT_EQ(ExtensionAlgebra::ONE * y, y);
    EXPECT_EQ(y.scalar_mul(FE::ONE), y);
  }
  // b * b = 7 as well as a * a = 7, so (a - b)(a + b) = 0 with neither factor zero: the algebra
  // has zero divisors and is not a field.
  EXPECT_EQ(b * b, (ExtensionAlgebra{FE{F{7}, F{0}}, FE::ZERO}));
}

TEST(ExtensionAlgebra, Arithmetic) {
  for (int i = 0; i < 2000; ++i) {
    const ExtensionAlgebra x{random_ext(), random_ext()}, y{random_ext(), random_ext()},
        w{random_ext(), random_ext()};
    const ExtensionAlgebra p = x * y;
    // Component 0 = x0 y0 + (7 x1) y1, component 1 = x0 y1 + x1 y0, with these words.
    const FE e0 = (FE::ZERO + x[0] * y[0]) + (x[1] * F{7}) * y[1];
    const FE e1 = (FE::ZERO + x[0] * y[1]) + x[1] * y[0];
    ASSERT_EQ(p.value[0].value[0].value, e0.value[0].value);
    ASSERT_EQ(p.value[0].value[1].value, e0.value[1].value);
    ASSERT_EQ(p.value[1].value[0].value, e1.value[0].value);
    ASSERT_EQ(p.value[1].value[1].value, e1.value[1].value);
    ASSERT_EQ(x * y, y * x);
    ASSERT_EQ((x * y) * w, x * (y * w));
    ASSERT_EQ(x * (y + w), x * y + x * w);
    ASSERT_EQ((x - y) + y, x);
    const FE s = random_ext();
    ASSERT_EQ(x.scalar_mul(s), x * ExtensionAlgebra(s));
    ASSERT_EQ(x.scalar_mul(s), (ExtensionAlgebra{x[0] * s, x[1] * s}));
  }
}
