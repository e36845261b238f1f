// Big-integer gadgets through the evaluator, against GMP; the division's forged
// quotients and remainders.

#include <gtest/gtest.h>

#include <random>

#include "secp256k1_eval_testing.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/prover.hpp"
#include "varnak2/plonk/verifier.hpp"
#include "vyn_common_circuit/crypto/secp256k1/biguint.hpp"

namespace {

using namespace vyn_common_circuit::crypto::secp256k1;
using secp_eval::FastEvaluator;
using secp_eval::ForgeSpec;
using F = field::GoldilocksField;
using varnak2::CircuitBuilder;
using varnak2::PartialWitness;
using varnak2::Target;

// Limbs are drawn most significant first: each round shifts the value up 32 bits and fills the low
// 32, so the result stays below 2^(32 * limbs) and fits a target of that many limbs. The top limb
// may come out zero, and limbs = 0 gives 0.
mpz_class random_biguint(std::mt19937_64& rng, size_t limbs) {
  mpz_class v = 0;
  for (size_t i = 0; i < limbs; ++i) {
    v <<= 32;
    v += static_cast<unsigned long>(rng() & 0xFFFFFFFFULL);
  }
  return v;
}

mpz_class pow2(unsigned k) {
  mpz_class v = 1;
  v <<= k;
  return v;
}

// Two inputs of the given limb counts and values.
struct TwoInputs {
  // b has to stay declared before x and y: members initialise in declaration order, and both
  // targets are allocated from b in the initialiser list.
  CircuitBuilder b{secp_eval::wide_config()};
  BigUintTarget x, y;
  PartialWitness pw;
  TwoInputs(size_t nx, size_t ny, const mpz_class& vx, const mpz_class& vy)
      : x(add_virtual_biguint_target(b, nx)), y(add_virtual_biguint_target(b, ny)) {
    // These are EXPECT and not ASSERT because gtest's fatal assertions return from the enclosing
    // function, which a constructor does not allow. A value too wide for its target is thus
    // recorded as a failure while the test runs on.
    EXPECT_TRUE(set_biguint_target(pw, x, vx).has_value());
    EXPECT_TRUE(set_biguint_target(pw, y, vy).has_value());
  }
};

TEST(BigUint, ArithmeticAgreesWithGmp) {
  struct Case {
    size_t na, nb;
    mpz_class a, b;
  };
  std::mt19937_64 rng(7);
  // The fixed cases cover empty operands, a carry out of the top limb (0xFFFFFFFF + 1), full-width
  // operands that are also equal, and unequal widths with the smaller value in the narrower input.
  std::vector<Case> cases = {{0, 0, 0, 0}, {1, 1, 0xFFFFFFFFUL, 1}, {2, 1, pow2(64) - 1, 0xFFFFFFFFUL},
                             {8, 8, pow2(256) - 1, pow2(256) - 1}, {3, 8, 5, pow2(255) + 3}};
  for (int i = 0; i < 4; ++i) {
    const size_t na = 1 + rng() % 8, nb = 1 + rng() % 8;
    // A braced list is evaluated left to right, so a is drawn before b under any compiler and the
    // fixed seed keeps giving the same cases.
    cases.push_back({na, nb, random_biguint(rng, na), random_biguint(rng, nb)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.get_str(16) + " " + c.b.get_str(16));
    TwoInputs in(c.na, c.nb, c.a, c.b);
    const BigUintTarget sum = add_biguint(in.b, in.x, in.y);
    const BigUintTarget prod = mul_biguint(in.b, in.x, in.y);
    // sub_biguint wraps when its first operand is the smaller, so the larger one is picked here
    // from the native values, before the circuit is built. The expected difference is therefore
    // the absolute one.
    const auto [big, small] = c.a >= c.b ? std::pair(in.x, in.y) : std::pair(in.y, in.x);
    const BigUintTarget diff = sub_biguint(in.b, big, small);
    const varnak2::BoolTarget le = cmp_biguint(in.b, in.x, in.y);
    const varnak2::BoolTarget ge = cmp_biguint(in.b, in.y, in.x);
    const varnak2::BoolTarget eq = is_equal_biguint(in.b, in.x, in.y);
    FastEvaluator ev(in.b, in.pw);
    ASSERT_TRUE(ev.satisfied()) << ev.why();
    // The extra limb holds the final carry: 0xFFFFFFFF + 1 = 2^32 needs two limbs though both
    // inputs have one. Two empty inputs still give one limb.
    EXPECT_EQ(sum.num_limbs(), std::max(c.na, c.nb) + 1);
    // The product is one limb wider than na + nb: 8 by 8 limbs gives 17, and 0 by 0 gives 1. Code
    // that chains products has to count that limb.
    EXPECT_EQ(prod.num_limbs(), c.na + c.nb + 1);
    EXPECT_EQ(diff.num_limbs(), std::max(c.na, c.nb));
    EXPECT_EQ(ev.biguint(sum), c.a + c.b);
    EXPECT_EQ(ev.biguint(prod), c.a * c.b);
    EXPECT_EQ(ev.biguint(diff), abs(c.a - c.b));
    // cmp_biguint(x, y) means x <= y, so swapping the arguments gives >=. For equal inputs, such
    // as the two 2^256 - 1, le, ge and eq are all 1.
    EXPECT_EQ(ev.value(le.target), F::from_bool(c.a <= c.b));
    EXPECT_EQ(ev.value(ge.target), F::from_bool(c.a >= c.b));
    EXPECT_EQ(ev.value(eq.target), F::from_bool(c.a == c.b));
  }
}

TEST(BigUint, EdgeShapes) {
  // 2^32 - 1 + 1 is the limbs [0, 1].
  {
    TwoInputs in(1, 1, 0xFFFFFFFFUL, 1);
    const BigUintTarget s = add_biguint(in.b, in.x, in.y);
    FastEvaluator ev(in.b, in.pw);
    // Fatal, because limbs[1] is read below. Limbs are stored least significant first.
    ASSERT_EQ(s.num_limbs(), 2u);
    EXPECT_EQ(ev.value(s.limbs[0].target), F::ZERO);
    EXPECT_EQ(ev.value(s.limbs[1].target), F::ONE);
  }
  // A wrapped difference is not flagged: 1 - 2 modulo 2^64.
  {
    // The constraints hold even though 1 < 2. The result wraps at the limb width, here 2 * 32
    // bits, so a caller that needs a true difference has to establish the order of the operands
    // itself.
    TwoInputs in(2, 2, 1, 2);
    const BigUintTarget d = sub_biguint(in.b, in.x, in.y);
    FastEvaluator ev(in.b, in.pw);
    ASSERT_TRUE(ev.satisfied()) << ev.why();
    EXPECT_EQ(ev.biguint(d), pow2(64) - 1);
  }
  // Constant zero: no limbs; connecting it zeroes every limb; equality with it.
  for (const mpz_class& v : {mpz_class(0), mpz_class(1), pow2(64)}) {
    CircuitBuilder b{secp_eval::wide_config()};
    // An empty operand meets a 3-limb one below, so each gadget has to treat the missing limbs as
    // zero and not assume equal widths.
    const BigUintTarget zero = constant_biguint(b, 0);
    EXPECT_EQ(zero.num_limbs(), 0u);
    const BigUintTarget x = add_virtual_biguint_target(b, 3);
    const varnak2::BoolTarget eq = is_equal_biguint(b, zero, x);
    const BigUintTarget prod = mul_biguint(b, zero, x);
    const BigUintTarget sum = add_biguint(b, zero, zero);
    PartialWitness pw;
    ASSERT_TRUE(set_biguint_target(pw, x, v).has_value());
    {
      // This evaluator lives in its own scope and is done before connect_biguint adds constraints
      // to the same builder. It shows that the circuit was satisfied for each v until the
      // connection.
      FastEvaluator ev(b, pw);
      ASSERT_TRUE(ev.satisfied()) << ev.why();
      EXPECT_EQ(ev.value(eq.target), F::from_bool(v == 0));
      EXPECT_EQ(prod.num_limbs(), 4u);
      EXPECT_EQ(ev.biguint(prod), 0);
      ASSERT_EQ(sum.num_limbs(), 1u);
      // This compares targets, not values: the sum of two empty numbers is the builder's own zero
      // target.
      EXPECT_EQ(sum.limbs[0].target, b.zero());
    }
    // With zero connected, v = 1 must fail on the lowest limb and v = 2^64 on the highest, as 2^64
    // is the limbs [0, 0, 1]. Together they show that the connection reaches past the shorter
    // operand.
    connect_biguint(b, zero, x);
    FastEvaluator ev(b, pw);
    EXPECT_EQ(ev.satisfied(), v == 0);
  }
}

TEST(BigUint, WitnessWriters) {
  CircuitBuilder b{secp_eval::wide_config()};
  const BigUintTarget three = add_virtual_biguint_target(b, 3), two = add_virtual_biguint_target(b, 2);
  PartialWitness pw;
  ASSERT_TRUE(set_biguint_target(pw, three, 0).has_value());
  // Zero has no significant limbs, yet each of the three targets must receive an explicit value;
  // at() throws if one was left unset.
  for (const U32Target& l : three.limbs) EXPECT_EQ(pw.values_by_target.at(l.target), F::ZERO);
  // 2^64 takes 65 bits and so three limbs, one more than the target has.
  const auto r = set_biguint_target(pw, two, pow2(64));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().what(),
            "invalid number of limbs passed to BigUintTarget: value has 3 limbs but target only has 2 limbs");
  // The width is checked before the first write, so a refused value leaves the witness without
  // even its low limb. The overload for GeneratedValues keeps the same rule.
  EXPECT_TRUE(pw.values_by_target.find(two.limbs[0].target) == pw.values_by_target.end());
  varnak2::GeneratedValues out;
  EXPECT_FALSE(set_biguint_target(out, two, pow2(64)).has_value());
  EXPECT_TRUE(out.empty());
}

// ---- division ------------------------------------------------------------------------------

struct Division {
  TwoInputs in;
  BigUintTarget div, rem;
  Division(size_t na, size_t nb, const mpz_class& a, const mpz_class& b) : in(na, nb, a, b) {
    // The outputs are assigned in the body because div_rem_biguint needs the finished inputs and
    // returns both numbers together. They belong to in.b and mean nothing in another builder.
    std::tie(div, rem) = div_rem_biguint(in.b, in.x, in.y);
  }
};

TEST(BigUint, DivisionAgreesWithGmp) {
  std::mt19937_64 rng(11);
  struct Case {
    size_t na, nb;
    mpz_class a, b;
  };
  // In turn: a remainder of 1, an exact division, a dividend below its divisor (quotient 0,
  // remainder 5), equal operands (quotient 1, remainder 0), and a divisor of 1, where the quotient
  // is as wide as the dividend.
  std::vector<Case> cases = {{1, 1, 7, 2}, {1, 1, 6, 2}, {2, 2, 5, pow2(40)}, {8, 8, pow2(256) - 1, pow2(256) - 1},
                             {8, 1, pow2(255) + 1, 1}};
  for (int i = 0; i < 3; ++i) {
    const size_t na = 1 + rng() % 8, nb = 1 + rng() % 8;
    // The + 1 keeps a random divisor from being zero, for which the generator has no answer.
    cases.push_back({na, nb, random_biguint(rng, na), random_biguint(rng, nb) + 1});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.get_str() + " / " + c.b.get_str());
    Division d(c.na, c.nb, c.a, c.b);
    FastEvaluator ev(d.in.b, d.in.pw);
    ASSERT_TRUE(ev.satisfied()) << ev.why();
    EXPECT_EQ(ev.biguint(d.div), c.a / c.b);
    EXPECT_EQ(ev.biguint(d.rem), c.a % c.b);
  }
}

TEST(BigUint, DivisionByZeroHasNoWitness) {
  Division d(2, 2, 9, 0);
  FastEvaluator ev(d.in.b, d.in.pw);
  // The generator cannot produce a quotient or remainder for 9 / 0, so it stays unfinished and the
  // circuit unsatisfied.
  EXPECT_GT(ev.unfinished_generators(), 0u);
  EXPECT_FALSE(ev.satisfied());
  // The generator reports the divisor; it never stops the process.
  varnak2::GeneratedValues out;
  const auto reps = circuit_eval::builder_representatives(d.in.b);
  varnak2::PartitionWitness w(d.in.b.config().num_wires, d.in.b.row_count(), reps);
  // Only the dividend and divisor are set, which is all the generator reads. Calling run_once
  // directly then exposes its error, which the evaluator above shows just as an unfinished
  // generator.
  for (const auto& [t, v] : d.in.pw.values_by_target) ASSERT_TRUE(w.set_target(t, v).has_value());
  const auto r = BigUintDivRemGenerator(d.in.x, d.in.y, d.div, d.rem).run_once(w, out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().what(), "division by zero");
}

// The division generator with its outputs replaced.
ForgeSpec forge_division(const Division& d, std::vector<uint64_t> div, std::vector<uint64_t> rem) {
  // d is captured by reference, so the Division has to outlive the evaluator that calls this; the
  // value vectors are copied. Neither vector may be longer than the limbs of its target.
  return ForgeSpec{"BigUintDivRemGenerator", 0, [&d, div, rem](const varnak2::PartitionWitness&) {
                     std::map<Target, F> m;
                     for (size_t i = 0; i < div.size(); ++i) m[d.div.limbs[i].target] = F{div[i]};
                     for (size_t i = 0; i < rem.size(); ++i) m[d.rem.limbs[i].target] = F{rem[i]};
                     return m;
                   }};
}

TEST(BigUint, ForgedDivisionsAreRefused) {
  // This is (p + 7) / 2 = 2^63 - 2^31 + 4 for p = 2^64 - 2^32 + 1. Doubled it is p + 7, which is 7
  // in the field, so quotient * 2 + 0 = 7 holds there although the quotient is far too large for a
  // 32-bit limb.
  const uint64_t half_of_7 = (F{7} * F{2}.inverse()).to_canonical_u64();
  struct Case {
    const char* name;
    uint64_t a, b;
    std::vector<uint64_t> div, rem;
  };
  // Each forgery satisfies a = q * b + r in the field: 2 * 2 + 2 = 6 and 2 * 2 + 3 = 7. The first
  // and third break only the rule that the remainder is below the divisor.
  for (const Case& c : {Case{"remainder equal to the divisor", 6, 2, {2}, {2}},
                        Case{"field-element quotient", 7, 2, {half_of_7}, {0}},
                        Case{"remainder above the divisor", 7, 2, {2}, {3}}}) {
    SCOPED_TRACE(c.name);
    // The honest run is the control: the same circuit accepts the same inputs, so the refusal
    // below comes from the forged values.
    Division honest(1, 1, c.a, c.b);
    FastEvaluator good(honest.in.b, honest.in.pw);
    ASSERT_TRUE(good.satisfied()) << good.why();
    Division forged(1, 1, c.a, c.b);
    FastEvaluator bad(forged.in.b, forged.in.pw, {forge_division(forged, c.div, c.rem)});
    // Without this check a forgery that matched no generator would go unnoticed as such. The next
    // line confirms that the forged quotient reached the witness.
    ASSERT_EQ(bad.forged_count(), 1u);
    EXPECT_EQ(bad.biguint(forged.div), c.div[0]);
    EXPECT_FALSE(bad.satisfied());
  }
}

// The same forgeries against the prover: the honest witness proves, the forged ones fail.
TEST(BigUint, ForgedDivisionFailsToProve) {
  const uint64_t half_of_7 = (F{7} * F{2}.inverse()).to_canonical_u64();
  const auto build = [](uint64_t a, uint64_t b, BigUintTarget* div_out, BigUintTarget* rem_out) {
    Division d(1, 1, a, b);
    // Quotient first, then remainder: the proof's public inputs are compared in this order. They
    // have to be registered before build().
    for (const U32Target& l : d.div.limbs) d.in.b.append_public_input(l.target);
    for (const U32Target& l : d.rem.limbs) d.in.b.append_public_input(l.target);
    *div_out = d.div;
    *rem_out = d.rem;
    // The Division dies when the lambda returns, so the witness is copied out and the output
    // targets are handed back through the pointers.
    PartialWitness pw = d.in.pw;
    return std::pair(d.in.b.build(std::make_shared<varnak2::SeededRandomSource>(1)), pw);
  };
  BigUintTarget div, rem;
  {
    auto [data, pw] = build(7, 2, &div, &rem);
    varnak2::SeededRandomSource rng(2);
    const auto proof = varnak2::prove(data, pw, &rng);
    ASSERT_TRUE(proof.has_value()) << proof.error().what();
    EXPECT_EQ(proof->public_inputs, (std::vector<F>{F{3}, F{1}}));
    EXPECT_TRUE(varnak2::verify_standard_proof(*proof, data.verifier_data, data.common_data).has_value());
  }
  for (const auto& [a, b, q, r] : {std::tuple<uint64_t, uint64_t, uint64_t, uint64_t>{7, 2, half_of_7, 0},
                                   std::tuple<uint64_t, uint64_t, uint64_t, uint64_t>{6, 2, 2, 2}}) {
    auto [data, pw] = build(a, b, &div, &rem);
    // The swap happens after build(), in the prover's generator list alone, so the constraints and
    // the verifier data stay those of the honest circuit.
    for (auto& g : data.prover_data.generators)
      if (g->id() == "BigUintDivRemGenerator") {
        const Target dt = div.limbs[0].target, rt = rem.limbs[0].target;
        // The wrapper takes ownership of the old generator before g is overwritten. The lambda
        // holds dt and rt by value, so it does not depend on div and rem, which the next round
        // reassigns.
        g = std::make_unique<secp_eval::ForgingGenerator>(
            std::move(g), [dt, rt, q, r](const varnak2::PartitionWitness&) {
              return std::map<Target, F>{{dt, F{q}}, {rt, F{r}}};
            });
      }
    varnak2::SeededRandomSource rng(2);
    const auto proof = varnak2::prove(data, pw, &rng);
    EXPECT_FALSE(proof.has_value());
  }
}

}  // namespace

namespace {

TEST(BigUint, DivisionGeneratorForm) {
  CircuitBuilder b{secp_eval::wide_config()};
  const BigUintTarget a = add_virtual_biguint_target(b, 2), d = add_virtual_biguint_target(b, 1);
  div_rem_biguint(b, a, d);
  const varnak2::WitnessGenerator* g = nullptr;
  // g is borrowed from the builder, which keeps ownership, so b has to stay alive and unchanged
  // while g is used.
  for (const auto& x : b.generators())
    if (x->id() == "BigUintDivRemGenerator") g = x.get();
  ASSERT_NE(g, nullptr);
  // Depends on a's limbs, then b's; writes the quotient (2 limbs), then the remainder.
  EXPECT_EQ(g->watch_list(), (std::vector<Target>{a.limbs[0].target, a.limbs[1].target, d.limbs[0].target}));
  std::vector<uint8_t> want;
  secp_eval::put_virtual_list(want, a.targets());
  secp_eval::put_virtual_list(want, d.targets());
  // Virtual targets are numbered in allocation order: a took 0 and 1, d took 2, so the quotient
  // gets 3 and 4 and the remainder 5. Allocating another one earlier in div_rem_biguint would
  // shift these numbers and the serialized bytes.
  secp_eval::put_virtual_list(want, {Target::virtual_target(3), Target::virtual_target(4)});
  secp_eval::put_virtual_list(want, {Target::virtual_target(5)});
  util::ByteWriter w;
  g->serialize(w, varnak2::CommonCircuitData{});
  EXPECT_EQ(w.bytes(), want);
  EXPECT_NE(g->to_debug_string().find("BigUintDivRemGenerator { a: BigUintTarget { limbs: ["), std::string::npos);
}

}  // namespace
