/*
 * Tests three gates that pack many independent multiply or multiply-add operations into one row.
 * The tests pin down how the operation count follows from the routed wires, how each operation's
 * wires and constraints are laid out, and the ids and bytes that gates and generators serialize
 * to. Rows are filled by the gates' own generators or by hand, then evaluated both through the
 * extension form and through the base-field batch form, which must agree. Further tests cover
 * selector filtering and the aborts on records that are too short.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gate_testing.hpp"
#include "varnak2/gates/arithmetic_base.hpp"
#include "varnak2/gates/arithmetic_extension.hpp"
#include "varnak2/gates/multiplication_extension.hpp"

using namespace varnak2;
using namespace gate_testing;

namespace {

CircuitConfig routed(size_t r) {
  CircuitConfig c;
  c.num_routed_wires = r;
  return c;
}

struct Shape {
  size_t wires, constants, degree, constraints, ops;
};

void expect_shape(const Gate& g, Shape s) {
  EXPECT_EQ(g.num_wires(), s.wires) << g.id();
  EXPECT_EQ(g.num_constants(), s.constants) << g.id();
  EXPECT_EQ(g.degree(), s.degree) << g.id();
  EXPECT_EQ(g.num_constraints(), s.constraints) << g.id();
  EXPECT_EQ(g.num_ops(), s.ops) << g.id();
  EXPECT_TRUE(g.extra_constant_wires().empty());
}

TEST(ArithmeticGate, SizingFromRoutedWires) {
  // Each operation takes 4 routed wires and leftovers stay unused: 83 / 4 gives 20, 84 / 4 gives
  // 21. With 3 wires no operation fits, and the gate is still built, with no wires and no
  // constraints.
  const std::pair<size_t, size_t> cases[] = {{80, 20}, {81, 20}, {82, 20}, {83, 20}, {84, 21}, {3, 0}};
  for (auto [r, ops] : cases) {
    const ArithmeticGate g = ArithmeticGate::new_from_config(routed(r));
    expect_shape(g, {4 * ops, 2, 3, ops, ops});
    EXPECT_EQ(g.id(), "ArithmeticGate { num_ops: " + std::to_string(ops) + " }");
    EXPECT_EQ(gate_bytes(g), words({ops}));
  }
  const ArithmeticGate standard = ArithmeticGate::new_from_config(CircuitConfig::standard_recursion_config());
  EXPECT_EQ(standard.id(), "ArithmeticGate { num_ops: 20 }");
  // The only serialized field is the operation count, 20 = 0x14, as a little-endian 64-bit word.
  EXPECT_EQ(gate_bytes(standard), (std::vector<uint8_t>{0x14, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ExtensionArithmeticGates, SizingFromRoutedWires) {
  // routed wires, arithmetic ops, mul ops
  const size_t cases[][3] = {{80, 10, 13}, {79, 9, 13}, {78, 9, 13}, {77, 9, 12}, {5, 0, 0}};
  for (auto [r, a, m] : cases) {
    const auto ag = ArithmeticExtensionGate::new_from_config(routed(r));
    const auto mg = MulExtensionGate::new_from_config(routed(r));
    // Every operation yields two constraints, one per component of its extension output.
    expect_shape(ag, {8 * a, 2, 3, 2 * a, a});
    expect_shape(mg, {6 * m, 1, 3, 2 * m, m});
    EXPECT_EQ(ag.id(), "ArithmeticExtensionGate { num_ops: " + std::to_string(a) + " }");
    EXPECT_EQ(mg.id(), "MulExtensionGate { num_ops: " + std::to_string(m) + " }");
  }
  EXPECT_EQ(gate_bytes(ArithmeticExtensionGate(10)), (std::vector<uint8_t>{0x0A, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(gate_bytes(MulExtensionGate(13)), (std::vector<uint8_t>{0x0D, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(ArithmeticExtensionGate(10).id(), "ArithmeticExtensionGate { num_ops: 10 }");
  EXPECT_EQ(MulExtensionGate(13).id(), "MulExtensionGate { num_ops: 13 }");
}

// Random wires almost surely violate the constraints, so the forms are compared on non-zero
// values, where a wrong term or a swapped index shows up.
TEST(ArithmeticGates, BatchAgreesWithExtensionForm) {
  Rng rng;
  expect_forms_agree(ArithmeticGate(20), rng, 4);
  expect_forms_agree(ArithmeticExtensionGate(10), rng, 4);
  expect_forms_agree(MulExtensionGate(13), rng, 4);
}

// Random inputs for every operation, the rest filled by the generators: every
// constraint holds; a changed output breaks exactly its own operation's constraints.
struct Case {
  const char* name;
  std::shared_ptr<Gate> gate;
  size_t stride;                    // wires per operation
  std::vector<size_t> input_wires;  // within an operation
  size_t output_wire;               // first output wire within an operation
  size_t constraints_per_op;
};

TEST(ArithmeticGates, GeneratorsSatisfyConstraints) {
  const Case cases[] = {
      {"base", std::make_shared<ArithmeticGate>(20), 4, {0, 1, 2}, 3, 1},
      {"ext", std::make_shared<ArithmeticExtensionGate>(10), 8, {0, 1, 2, 3, 4, 5}, 6, 2},
      {"mul", std::make_shared<MulExtensionGate>(13), 6, {0, 1, 2, 3}, 4, 2},
  };
  Rng rng;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Gate& g = *c.gate;
    const std::vector<GoldilocksField> constants = rng.fs(g.num_constants());
    // Output wires stay unset here, so their values can come only from the generators.
    std::vector<std::optional<GoldilocksField>> inputs(g.num_wires());
    const size_t ops = g.num_ops();
    for (size_t i = 0; i < ops; ++i)
      for (size_t w : c.input_wires) inputs[i * c.stride + w] = rng.f();
    RowResult row = run_generators(g, constants, inputs);
    ASSERT_FALSE(row.error) << row.error->message;
    EXPECT_TRUE(all_zero(eval_lifted(g, constants, row.wires)));
    EXPECT_TRUE(all_zero(lift(eval_batch(g, {constants}, {row.wires}))));

    // An operation in the middle of the row also tests the stride. For "ext", 10 operations give
    // op 5, so wire 5 * 8 + 6 = 46 changes and constraint 5 * 2 = 10 must fail.
    const size_t op = ops / 2;
    row.wires[op * c.stride + c.output_wire] += GoldilocksField::ONE;
    // Only the first output component is changed, so a gate with two constraints per operation
    // fails just the first of them.
    std::vector<size_t> expected = {op * c.constraints_per_op};
    const auto bad = eval_lifted(g, constants, row.wires);
    EXPECT_EQ(nonzero(bad), expected);
    EXPECT_EQ(nonzero(lift(eval_batch(g, {constants}, {row.wires}))), expected);
  }
}

TEST(ArithmeticGate, ExtensionPointWithExtensionValues) {
  // At a genuine extension point the constraint is the extension multiply-add.
  Rng rng;
  const ArithmeticGate g(3);
  const auto c = rng.fes(2);
  std::vector<QuadraticExtension> w = rng.fes(12);
  // Wires 0 and 1 of an operation are the multiplicands, wire 2 the addend and wire 3 the output;
  // all operations in the row share the two constants.
  for (size_t i = 0; i < 3; ++i) w[4 * i + 3] = c[0] * w[4 * i] * w[4 * i + 1] + c[1] * w[4 * i + 2];
  EXPECT_TRUE(all_zero(eval_ext(g, c, w)));
  // Wire 7 is the output of operation 1. Only its second component moves, so a check that looked
  // at base components alone would miss the failure.
  w[7] += QuadraticExtension{f(0), f(1)};
  EXPECT_EQ(nonzero(eval_ext(g, c, w)), std::vector<size_t>{1});
}

TEST(ArithmeticGate, SpecialWitnesses) {
  const ArithmeticGate g(2);
  const std::vector<GoldilocksField> zeros(8, f(0));
  // An all-zero row holds whatever the constants are, since 5 * 0 * 0 + 9 * 0 = 0.
  EXPECT_TRUE(all_zero(eval_lifted(g, std::vector{f(5), f(9)}, zeros)));
  // const_0 = 0: the multiplicands are free.
  const std::vector<GoldilocksField> w = {f(123), f(456), f(3), f(6), f(0), f(0), f(0), f(0)};
  // The first operation gives 0 * 123 * 456 + 2 * 3 = 6, its output wire; the second is all zeros.
  EXPECT_TRUE(all_zero(eval_lifted(g, std::vector{f(0), f(2)}, w)));
}

TEST(ExtensionArithmeticGates, ExtensionAlgebraProductAtExtensionPoint) {
  Rng rng;
  const ArithmeticExtensionGate g(1);
  const auto c = rng.fes(2);
  std::vector<QuadraticExtension> w = rng.fes(8);
  // At an extension point each wire is itself an extension value, so a pair of wires stands for an
  // element of the algebra over the extension, and the expected output has to be computed there.
  const field::ExtensionAlgebra m0(w[0], w[1]), m1(w[2], w[3]), add(w[4], w[5]);
  const field::ExtensionAlgebra out = (m0 * m1).scalar_mul(c[0]) + add.scalar_mul(c[1]);
  w[6] = out[0];
  w[7] = out[1];
  EXPECT_TRUE(all_zero(eval_ext(g, c, w)));
}

TEST(MulExtensionGate, ProductOfTheGeneratorSquaresToSeven) {
  // (0, 1) * (0, 1) = (7, 0).
  const MulExtensionGate g(1);
  const std::vector<GoldilocksField> one = {f(1)};
  EXPECT_TRUE(all_zero(eval_lifted(g, one, std::vector{f(0), f(1), f(0), f(1), f(7), f(0)})));
  // With the output components swapped, the first is 0 instead of 7 and the second 7 instead of 0,
  // so both constraints fail.
  EXPECT_EQ(nonzero(eval_lifted(g, one, std::vector{f(0), f(1), f(0), f(1), f(0), f(7)})), (std::vector<size_t>{0, 1}));
  EXPECT_EQ(nonzero(lift(eval_batch(g, {one}, {{f(0), f(1), f(0), f(1), f(0), f(7)}}))), (std::vector<size_t>{0, 1}));
}

TEST(ExtensionArithmeticGates, ZeroConst1LeavesAddendFree) {
  const ArithmeticExtensionGate g(1);
  const std::vector<GoldilocksField> c = {f(2), f(0)};
  // 2 * (3 + 0a)(5 + 0a) = 30; the addend wires hold anything.
  EXPECT_TRUE(all_zero(eval_lifted(g, c, std::vector{f(3), f(0), f(5), f(0), f(77), f(88), f(30), f(0)})));
}

TEST(ArithmeticGates, GateTypesAreKeyedByOperationCount) {
  EXPECT_EQ(GateRef::make<ArithmeticGate>(20), GateRef::make<ArithmeticGate>(20));
  EXPECT_NE(GateRef::make<ArithmeticGate>(20), GateRef::make<ArithmeticGate>(21));
  // Both gates hold 10 operations, so the count cannot tell them apart; the kind of gate must take
  // part in the comparison.
  EXPECT_NE(GateRef::make<ArithmeticExtensionGate>(10), GateRef::make<MulExtensionGate>(10));
}

TEST(ArithmeticGates, FilteredBatchMatchesFilteredExtensionForm) {
  // Two selector constants (this group's, another group's), then the gate's own
  // constants; the batch path goes through the gates' own batch loops.
  Rng rng;
  const std::vector<std::shared_ptr<Gate>> gates = {std::make_shared<ArithmeticGate>(20),
                                                    std::make_shared<ArithmeticExtensionGate>(10),
                                                    std::make_shared<MulExtensionGate>(13)};
  for (const auto& g : gates) {
    SCOPED_TRACE(g->id());
    const size_t n = 3;
    std::vector<std::vector<GoldilocksField>> cs, ws;
    for (size_t p = 0; p < n; ++p) {
      // The first constant is the selector that the filter reads, and it equals the point's index,
      // so the three points stand for rows of three different gates in the group.
      std::vector<GoldilocksField> c = {f(p), f(UNUSED_SELECTOR)};  // selector values 0, 1, 2
      for (GoldilocksField x : rng.fs(g->num_constants())) c.push_back(x);
      cs.push_back(c);
      ws.push_back(rng.fs(g->num_wires()));
    }
    Batch b{n, std::vector<GoldilocksField>(cs[0].size() * n), std::vector<GoldilocksField>(ws[0].size() * n)};
    for (size_t p = 0; p < n; ++p) {
      for (size_t i = 0; i < cs[p].size(); ++i) b.constants[i * n + p] = cs[p][i];
      for (size_t i = 0; i < ws[p].size(); ++i) b.wires[i * n + p] = ws[p][i];
    }
    // The gate is evaluated as number 1 of the group 0 to 3, with selector 0 choosing among them.
    // The 2 is the number of selector constants to skip before the gate's own constants begin.
    const auto batch = g->eval_filtered_base_batch(b.vars(), 1, 0, IndexRange{0, 3}, 2, 0);
    for (size_t p = 0; p < n; ++p) {
      const auto c = lift(cs[p]), w = lift(ws[p]);
      static const HashOut hash{};
      const auto ext = g->eval_filtered(EvaluationVars{c, w, &hash}, 1, 0, IndexRange{0, 3}, 2, 0);
      for (size_t j = 0; j < ext.size(); ++j) EXPECT_EQ(ext[j], QuadraticExtension(batch[j * n + p]));
      // Rows of the other gate types of the group are filtered out.
      if (p != 1) {
        EXPECT_TRUE(all_zero(ext));
      } else {
        // The selector matches here, so the filter lets the violations of the random wires
        // through; without this check a filter that was zero everywhere would pass.
        EXPECT_FALSE(all_zero(ext));
      }
    }
  }
}

TEST(ArithmeticGates, GeneratorIdsDependenciesAndBytes) {
  // The field order as a raw value is a non-canonical zero. It must be serialized as 0, which the
  // second word of the generator bytes below shows.
  const GoldilocksField p_as_zero{GoldilocksField::ORDER};
  const ArithmeticGate base(20);
  auto gens = base.generators(7, std::vector{p_as_zero, f(3)});
  ASSERT_EQ(gens.size(), 20u);
  EXPECT_EQ(gens[2]->id(), "ArithmeticBaseGenerator");
  // Operation 2 starts at wire 2 * 4 = 8. Its three inputs are watched, while the output, wire 11,
  // is left out because the generator writes it.
  EXPECT_EQ(gens[2]->watch_list(), (std::vector<Target>{Target::wire(7, 8), Target::wire(7, 9), Target::wire(7, 10)}));
  // The words are the row, the two constants and the operation index.
  EXPECT_EQ(generator_bytes(*gens[2]), words({7, 0, 3, 2}));

  auto ext = ArithmeticExtensionGate(10).generators(1, std::vector{f(4), f(5)});
  ASSERT_EQ(ext.size(), 10u);
  EXPECT_EQ(ext[1]->id(), "ArithmeticExtensionGenerator");
  // Operation 1 covers wires 8 to 15; the half-open range stops before its outputs, 14 and 15.
  EXPECT_EQ(ext[1]->watch_list(), Target::wires_from_range(1, 8, 14));
  EXPECT_EQ(generator_bytes(*ext[1]), words({1, 4, 5, 1}));

  auto mul = MulExtensionGate(13).generators(3, std::vector{f(1)});
  ASSERT_EQ(mul.size(), 13u);
  EXPECT_EQ(mul[2]->id(), "MulExtensionGenerator");
  // Operation 2 starts at wire 2 * 6 = 12 and has four input wires. This gate has one constant, so
  // its record is a word shorter.
  EXPECT_EQ(mul[2]->watch_list(), Target::wires_from_range(3, 12, 16));
  EXPECT_EQ(generator_bytes(*mul[2]), words({3, 1, 2}));
}

TEST(ArithmeticGatesDeathTest, ShortRecordsAndOnePointForm) {
  const ArithmeticGate g(2);
  const std::vector<GoldilocksField> wires(8, f(1));
  // The gate needs two constants, and the extension form fails on reading the second.
  EXPECT_DEATH(eval_lifted(g, std::vector{f(1)}, wires), "index out of bounds: the len is 1 but the index is 1");
  // A constant view holding one value.
  EXPECT_DEATH(eval_batch(g, {{f(1)}}, {wires}), "invalid memory access in PackedStridedView");
  static const HashOut hash{};
  const std::vector<GoldilocksField> cs = {f(1), f(2)};
  std::vector<GoldilocksField> res(2);
  // This gate evaluates packed, so its one-point entry aborts. Generic callers have to prefer the
  // packed form where there is one, as eval_point_by_point does.
  EXPECT_DEATH(
      {
        StridedConstraintSink sink(res, 1, 0);
        g.eval_unfiltered_base_one(EvaluationVarsBaseBatch(1, cs, wires, hash).view(0), sink);
      },
      "use eval_unfiltered_base_packed instead");
  // A single operation needs 8 wires, so a row of 7 fails when the output pair is sliced off.
  EXPECT_DEATH(eval_lifted(ArithmeticExtensionGate(1), cs, std::vector<GoldilocksField>(7, f(0))),
               "range end index 8 out of range for slice of length 7");
  // The wires are complete here; it is the missing constant that aborts.
  EXPECT_DEATH(eval_batch(MulExtensionGate(1), {{}}, {std::vector<GoldilocksField>(6, f(0))}),
               "invalid memory access in PackedStridedView");
}

}  // namespace
