/*
 * Checks the exponentiation gate's layout, its serialised bytes, its evaluation forms and its
 * witness generator against direct powers of the base. The wire order throughout is base, exponent
 * bits with the least significant first, output, then one intermediate per bit. Most tests build a
 * row by setting the base and bits and letting the generator complete it, then feed that row to
 * the constraint evaluators. Others corrupt a finished row, or fill the wires by hand, to show
 * which constraint depends on which wire.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gate_testing.hpp"
#include "varnak2/gates/exponentiation.hpp"

using namespace varnak2;
using namespace gate_testing;

namespace {

TEST(ExponentiationGate, ShapeIdAndBytes) {
  const auto g = ExponentiationGate::new_from_config(CircuitConfig::standard_recursion_config());
  EXPECT_EQ(g.num_power_bits, 66u);
  // For n bits the gate needs 1 base + n bits + 1 output + n intermediates, so 2 * 66 + 2 = 134.
  // The constraints are one per step plus one for the output, giving 67.
  EXPECT_EQ(g.num_wires(), 134u);
  EXPECT_EQ(g.num_constraints(), 67u);
  EXPECT_EQ(g.degree(), 4u);
  EXPECT_EQ(g.num_constants(), 0u);
  EXPECT_EQ(g.num_ops(), 1u);
  EXPECT_TRUE(g.extra_constant_wires().empty());
  EXPECT_EQ(g.id(),
            "ExponentiationGate { num_power_bits: 66, _phantom: "
            "PhantomData<varnak2_field::goldilocks_field::GoldilocksField> }<D=2>");
  EXPECT_EQ(gate_bytes(g), (std::vector<uint8_t>{0x42, 0, 0, 0, 0, 0, 0, 0}));
  auto gens = g.generators(3, {});
  ASSERT_EQ(gens.size(), 1u);
  EXPECT_EQ(gens[0]->id(), "ExponentiationGenerator");
  // The generator waits for the base and all 66 bits, which are wires 0 to 66. The output and the
  // intermediates are what it writes, so they must not be watched.
  EXPECT_EQ(gens[0]->watch_list(), Target::wires_from_range(3, 0, 67));
  EXPECT_EQ(generator_bytes(*gens[0]), words({3, 66}));
  EXPECT_EQ(ExponentiationGenerator(3, g).to_debug_string(),
            "ExponentiationGenerator { row: 3, gate: ExponentiationGate { num_power_bits: 66, _phantom: "
            "PhantomData<varnak2_field::goldilocks_field::GoldilocksField> } }");
}

TEST(ExponentiationGate, BatchAgreesWithExtensionForm) {
  Rng rng;
  expect_forms_agree(ExponentiationGate(66), rng);
  expect_forms_agree(ExponentiationGate(1), rng);
}

// The row for base^exponent over n bits, completed by the generator.
RowResult power_row(const ExponentiationGate& g, GoldilocksField base, uint64_t exponent) {
  // Wires left without a value are the ones the generator has to fill in: the output and the
  // intermediates.
  std::vector<std::optional<GoldilocksField>> in(g.num_wires());
  in[0] = base;
  // Bit i of the exponent goes to wire 1 + i. The shift is on a 64-bit value, so this helper suits
  // gates of at most 64 bits.
  for (size_t i = 0; i < g.num_power_bits; ++i) in[1 + i] = f((exponent >> i) & 1);
  return run_generators(g, {}, in);
}

TEST(ExponentiationGate, GeneratorComputesPowersAndSatisfiesConstraints) {
  const ExponentiationGate g(8);
  const GoldilocksField base = f(0x1234567890ULL);
  struct Case {
    GoldilocksField base;
    uint64_t exponent;
  };
  // The pair 0^0 must give 1, because every step with a zero bit multiplies by 1 and never by the
  // base. 0xFF takes the base in at each step, and 0xB5 mixes both kinds of step.
  for (const Case& c :
       {Case{base, 0}, Case{f(0), 0}, Case{base, 1}, Case{base, 1ULL << 7}, Case{base, 0xB5}, Case{base, 0xFF}}) {
    SCOPED_TRACE(c.exponent);
    const RowResult row = power_row(g, c.base, c.exponent);
    ASSERT_FALSE(row.error);
    EXPECT_EQ(row.wires[g.wire_output()], c.base.exp_u64(c.exponent));
    // Intermediate i is the power of the i + 1 leading bits.
    for (size_t i = 0; i < 8; ++i)
      EXPECT_EQ(row.wires[g.wire_intermediate_value(i)], c.base.exp_u64(c.exponent >> (7 - i))) << i;
    EXPECT_TRUE(all_zero(eval_lifted(g, {}, row.wires)));
    EXPECT_TRUE(all_zero(lift(eval_batch(g, {{}}, {row.wires}))));
  }
  // Exponent 2^(n-1): intermediate_i = base^(2^i).
  const RowResult top = power_row(g, base, 1ULL << 7);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(top.wires[g.wire_intermediate_value(i)], base.exp_power_of_2(i));
}

TEST(ExponentiationGate, WrongValuesBreakConstraints) {
  const ExponentiationGate g(8);
  const GoldilocksField base = f(77);
  RowResult row = power_row(g, base, 0xB5);
  auto bad = row.wires;
  bad[g.wire_output()] += GoldilocksField::ONE;
  // Only the last constraint, index 8 after the steps 0 to 7, reads the output wire, so changing
  // the output alone must leave the step constraints at zero.
  EXPECT_EQ(nonzero(eval_lifted(g, {}, bad)), std::vector<size_t>{8});
  EXPECT_EQ(nonzero(lift(eval_batch(g, {{}}, {bad}))), std::vector<size_t>{8});

  // A bit wire holding 2: the generator multiplies by 1 there, so the constraint of that
  // step is prev * (2 base - 1) - prev = prev * 2 * (base - 1), non-zero for base != 1.
  std::vector<std::optional<GoldilocksField>> in(g.num_wires());
  in[0] = base;
  for (size_t i = 0; i < 8; ++i) in[1 + i] = f(0);
  // Steps run from the most significant bit down, so wire 8 feeds step 0, where prev is 1. With
  // base 77 the constraint is 2 * 76 = 152. The generator wrote 1 there, and the later zero bits
  // keep squaring 1, so steps 1 to 7 and the output still agree.
  in[1 + 7] = f(2);  // the most significant bit: step 0
  const RowResult two = run_generators(g, {}, in);
  ASSERT_FALSE(two.error);
  EXPECT_EQ(two.wires[g.wire_intermediate_value(0)], f(1));
  const auto res = eval_lifted(g, {}, two.wires);
  EXPECT_EQ(nonzero(res), std::vector<size_t>{0});
  EXPECT_EQ(res[0], QuadraticExtension(f(2) * (base - f(1))));
}

TEST(ExponentiationGate, ExtensionPointWithExtensionValues) {
  Rng rng;
  const ExponentiationGate g(3);
  std::vector<QuadraticExtension> w = rng.fes(g.num_wires());
  // Bits are arbitrary extension values here; intermediates follow the recurrence.
  QuadraticExtension prev = QuadraticExtension::ONE;
  for (size_t i = 0; i < 3; ++i) {
    // Step 0 reads wire 3, the top bit, and step 2 reads wire 1.
    const QuadraticExtension b = w[1 + (2 - i)];
    w[g.wire_intermediate_value(i)] = prev * (b * w[0] + (QuadraticExtension::ONE - b));
    // Squaring happens between steps, so each stored intermediate is the value before the square,
    // and the output equals the last intermediate unsquared.
    prev = w[g.wire_intermediate_value(i)].square();
  }
  w[g.wire_output()] = w[g.wire_intermediate_value(2)];
  EXPECT_TRUE(all_zero(eval_ext(g, {}, w)));
}

TEST(ExponentiationGateDeathTest, OnePointFormIsRefused) {
  const ExponentiationGate g(1);
  static const HashOut hash{};
  // A one-bit gate has 4 wires and 2 constraints, which fixes the sizes of both vectors.
  const std::vector<GoldilocksField> wires(4, f(1));
  std::vector<GoldilocksField> res(2);
  EXPECT_DEATH(
      {
        StridedConstraintSink sink(res, 1, 0);
        g.eval_unfiltered_base_one(EvaluationVarsBaseBatch(1, {}, wires, hash).view(0), sink);
      },
      "use eval_unfiltered_base_packed instead");
}

}  // namespace
