/*
 * Checks two gates that fold a row of coefficients into an accumulator by Horner's rule, acc = acc
 * * alpha + coeff, one with base-field coefficients and one with extension coefficients. Both use
 * the same wire order: output at 0, alpha at 2, old accumulator at 4, coefficients from 6, then
 * the intermediate accumulators. Each of these values takes two wires, except a base coefficient,
 * which takes one. The tests mostly let the gate's generator fill a row from random inputs, then
 * evaluate the constraints on it, intact and with one wire changed.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gate_testing.hpp"
#include "varnak2/gates/reducing.hpp"
#include "varnak2/gates/reducing_extension.hpp"

using namespace varnak2;
using namespace gate_testing;

namespace {

// The counts follow from n coefficients and n - 1 intermediate accumulators, the last step writing
// to the output wires instead. Base: 6 + n + 2(n - 1) = 3n + 4 wires, 133 for n = 43. Extension: 6
// + 2n + 2(n - 1) = 4n + 4, 132 for n = 32. Each step gives two constraints, one per component,
// hence 86 and 64.
TEST(ReducingGates, ShapesIdsAndBytes) {
  const auto config = CircuitConfig::standard_recursion_config();
  const ReducingGate base = ReducingGate::new_from_config(config);
  const ReducingExtensionGate ext = ReducingExtensionGate::new_from_config(config);
  EXPECT_EQ(base.num_coeffs, 43u);
  EXPECT_EQ(ext.num_coeffs, 32u);
  EXPECT_EQ(base.num_wires(), 133u);
  EXPECT_EQ(ext.num_wires(), 132u);
  EXPECT_EQ(base.num_constraints(), 86u);
  EXPECT_EQ(ext.num_constraints(), 64u);
  for (const Gate* g : {static_cast<const Gate*>(&base), static_cast<const Gate*>(&ext)}) {
    EXPECT_EQ(g->degree(), 2u);
    EXPECT_EQ(g->num_constants(), 0u);
    EXPECT_EQ(g->num_ops(), 1u);
    EXPECT_TRUE(g->extra_constant_wires().empty());
  }
  // The routed wires cover the connected ones: 6 + 43 and 6 + 64.
  EXPECT_LE(ReducingGate::wire_coeff(42) + 1, config.num_routed_wires);
  // Here + 2, since wires_coeff names the first wire of a pair: 6 + 62 + 2 = 70.
  EXPECT_LE(ReducingExtensionGate::wires_coeff(31) + 2, config.num_routed_wires);
  EXPECT_EQ(base.id(), "ReducingGate { num_coeffs: 43 }");
  EXPECT_EQ(ext.id(), "ReducingExtensionGate { num_coeffs: 32 }");
  EXPECT_EQ(gate_bytes(base), (std::vector<uint8_t>{0x2b, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(gate_bytes(ext), words({32}));

  EXPECT_EQ(ReducingGate(1).num_wires(), 7u);
  EXPECT_EQ(ReducingExtensionGate(1).num_wires(), 8u);
}

TEST(ReducingGates, BatchAgreesWithExtensionForm) {
  Rng rng;
  // Size 1 is the edge case with no intermediate accumulator, where the single step goes straight
  // from old_acc to the output.
  for (size_t n : {1, 5, 43}) expect_forms_agree(ReducingGate(n), rng);
  for (size_t n : {1, 5, 32}) expect_forms_agree(ReducingExtensionGate(n), rng);
}

// Inputs (alpha, old_acc, coefficients) for a gate; the generator fills the rest.
std::vector<std::optional<GoldilocksField>> random_inputs(const Gate& g, size_t coeff_wires, Rng& rng) {
  // Wires left as nullopt are the generator's to fill: the output at 0 and 1, and the accumulators
  // after the coefficients.
  std::vector<std::optional<GoldilocksField>> in(g.num_wires());
  for (size_t w = 2; w < 6 + coeff_wires; ++w) in[w] = rng.f();
  return in;
}

// `coeff_wires` is n for the base gate and 2n for the extension gate; it also tells where the
// accumulators start.
struct Case {
  const char* name;
  std::shared_ptr<Gate> gate;
  size_t n;
  size_t coeff_wires;
};

TEST(ReducingGates, GeneratorSatisfiesConstraintsAndWrongValuesBreakThem) {
  const Case cases[] = {
      {"base", std::make_shared<ReducingGate>(7), 7, 7},
      {"ext", std::make_shared<ReducingExtensionGate>(7), 7, 14},
  };
  Rng rng;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Gate& g = *c.gate;
    RowResult row = run_generators(g, {}, random_inputs(g, c.coeff_wires, rng));
    ASSERT_FALSE(row.error) << row.error->message;
    EXPECT_TRUE(all_zero(eval_lifted(g, {}, row.wires)));
    EXPECT_TRUE(all_zero(lift(eval_batch(g, {{}}, {row.wires}))));

    // The output: only the last step breaks.
    auto bad = row.wires;
    // Wire 1 is component 1 of the output, which no later step reads. With n = 7 only constraint 2
    // * 7 - 1 = 13 breaks.
    bad[1] += GoldilocksField::ONE;
    EXPECT_EQ(nonzero(eval_lifted(g, {}, bad)), (std::vector<size_t>{2 * c.n - 1}));
    // Accumulator 2 (component 0): its own step and the next one.
    bad = row.wires;
    // Step 2 owns constraints 4 and 5, and the change touches component 0 only, so 4 breaks. Step
    // 3 multiplies the accumulator by a random alpha, which spreads the change into both
    // components, 6 and 7.
    bad[6 + c.coeff_wires + 4] += GoldilocksField::ONE;
    EXPECT_EQ(nonzero(eval_lifted(g, {}, bad)), (std::vector<size_t>{4, 6, 7}));
  }
}

QuadraticExtension ext_at(const std::vector<GoldilocksField>& w, size_t i) { return {w[i], w[i + 1]}; }

TEST(ReducingGates, OutputIsTheReduction) {
  Rng rng;
  const size_t n = 6;
  const ReducingExtensionGate g(n);
  auto in = random_inputs(g, 2 * n, rng);
  RowResult row = run_generators(g, {}, in);
  ASSERT_FALSE(row.error);
  const QuadraticExtension alpha = ext_at(row.wires, 2);
  QuadraticExtension expected = ext_at(row.wires, 4);
  // Written out, the result is old_acc * alpha^6 + c0 * alpha^5 + ... + c5, so the first
  // coefficient gets the highest power.
  for (size_t i = 0; i < n; ++i) expected = expected * alpha + ext_at(row.wires, 6 + 2 * i);
  EXPECT_EQ(ext_at(row.wires, 0), expected);

  // alpha = 1 and old_acc = 0 sum the coefficients; alpha = 0 keeps the last one.
  const ReducingGate b(4);
  // The accumulator runs 10, 30, 60, 100.
  auto sum_in = inputs_at(b.num_wires(), {{2, 1}, {3, 0}, {4, 0}, {5, 0}, {6, 10}, {7, 20}, {8, 30}, {9, 40}});
  EXPECT_EQ(ext_at(run_generators(b, {}, sum_in).wires, 0), QuadraticExtension(f(100)));
  // A nonzero old_acc of (5, 6) shows that alpha = 0 wipes it out as well.
  auto last_in = inputs_at(b.num_wires(), {{2, 0}, {3, 0}, {4, 5}, {5, 6}, {6, 10}, {7, 20}, {8, 30}, {9, 40}});
  EXPECT_EQ(ext_at(run_generators(b, {}, last_in).wires, 0), QuadraticExtension(f(40)));
}

TEST(ReducingGates, ExtensionPointWithExtensionValues) {
  // Every wire an extension value: a pair is an algebra element, the base coefficient
  // is lifted into component 0.
  Rng rng;
  // Two coefficients give 10 wires: the coefficients at 6 and 7, the one intermediate accumulator
  // at 8 and 9.
  const ReducingGate g(2);
  std::vector<QuadraticExtension> w = rng.fes(g.num_wires());
  const field::ExtensionAlgebra alpha(w[2], w[3]), old_acc(w[4], w[5]);
  const field::ExtensionAlgebra acc0 = old_acc * alpha + field::ExtensionAlgebra(w[6]);
  w[8] = acc0[0];
  w[9] = acc0[1];
  const field::ExtensionAlgebra out = acc0 * alpha + field::ExtensionAlgebra(w[7]);
  w[0] = out[0];
  w[1] = out[1];
  EXPECT_TRUE(all_zero(eval_ext(g, {}, w)));
  w[9] += QuadraticExtension::ONE;
  // Wire 9 is component 1 of the first accumulator: constraint 1 of its own step breaks, then both
  // constraints of the next step through the product with alpha.
  EXPECT_EQ(nonzero(eval_ext(g, {}, w)), (std::vector<size_t>{1, 2, 3}));
}

TEST(ReducingGates, GeneratorsIdsDependenciesWritesAndBytes) {
  const ReducingGate base(43);
  auto gb = base.generators(5, {});
  ASSERT_EQ(gb.size(), 1u);
  EXPECT_EQ(gb[0]->id(), "ReducingGenerator");
  // The range ends before 49 = 6 + 43, so the generator waits for alpha, old_acc and the
  // coefficients, and not for the wires it writes.
  EXPECT_EQ(gb[0]->watch_list(), Target::wires_from_range(5, 2, 49));
  EXPECT_EQ(generator_bytes(*gb[0]), words({5, 43}));
  EXPECT_EQ(reducing::ReducingGenerator(5, base).to_debug_string(),
            "ReducingGenerator { row: 5, gate: ReducingGate { num_coeffs: 43 } }");

  const ReducingExtensionGate ext(32);
  auto ge = ext.generators(2, {});
  ASSERT_EQ(ge.size(), 1u);
  EXPECT_EQ(ge[0]->id(), "ReducingExtensionGenerator");
  EXPECT_EQ(ge[0]->watch_list(), Target::wires_from_range(2, 2, 70));
  EXPECT_EQ(generator_bytes(*ge[0]), words({2, 32}));

  // Write counts: 2n + 2 for the base generator (the output twice), 2n for the other.
  Rng rng;
  // One row of 13 wires in which each target is its own representative, so no write reaches
  // another wire. The map is static because the span returned by the lambda must outlive the call.
  PartitionWitness w(ReducingGate(3).num_wires(), 1, [] {
    static std::vector<size_t> reps(200);
    for (size_t i = 0; i < reps.size(); ++i) reps[i] = i;
    return std::span<const size_t>(reps);
  }());
  for (size_t c = 2; c < 9; ++c) ASSERT_TRUE(w.set_target(Target::wire(0, c), rng.f()));
  GeneratedValues out;
  ASSERT_TRUE(reducing::ReducingGenerator(0, ReducingGate(3)).run_once(w, out));
  EXPECT_EQ(out.writes.size(), 8u);
  // Writes 4 and 5 carry the last step's value as an accumulator, writes 6 and 7 carry it again as
  // the output; both land on wires 0 and 1.
  EXPECT_EQ(out.writes[4].first, Target::wire(0, 0));
  EXPECT_EQ(out.writes[6].first, Target::wire(0, 0));
  EXPECT_EQ(out.writes[6].second, out.writes[4].second);
}

}  // namespace
