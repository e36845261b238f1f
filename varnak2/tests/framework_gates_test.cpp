/*
 * Tests the constant, no-op and public-input gates in each form they offer: extension-valued,
 * batched over base-field points, and as circuit operations. Small helpers turn per-point rows
 * into the batch layout and lift base values, so that the forms can be compared entry by entry.
 * The constant gate is also run through witness generation, because its wires are filled by
 * generators that are built from its list of constant and wire pairs. The circuit forms run
 * against a recording builder, which logs requests and hands out targets without building a
 * circuit.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "varnak2/gates/constant.hpp"
#include "varnak2/gates/noop.hpp"
#include "varnak2/gates/public_input.hpp"
#include "varnak2/plonk/circuit_data_min.hpp"

using namespace varnak2;
using field::GoldilocksField;
using field::QuadraticExtension;

namespace {

GoldilocksField f(uint64_t v) { return GoldilocksField{v}; }
using QE = QuadraticExtension;

// The circuit data passed in is default-constructed, so the helper fits gates whose bytes do not
// depend on it.
std::vector<uint8_t> bytes_of(const Gate& g) {
  util::ByteWriter w;
  g.serialize(w, CommonCircuitData{});
  return w.bytes();
}

// One row of the expected-value table. The gate is held by plain pointer, so the gate object has
// to outlive the table.
struct Shape {
  const Gate* gate;
  std::string id;
  size_t wires, constants, degree, constraints;
  std::vector<uint8_t> bytes;
};

// Batch over n points from per-point constants and wires (point-major input).
std::vector<GoldilocksField> batch_eval(const Gate& g, const std::vector<std::vector<GoldilocksField>>& consts,
                                        const std::vector<std::vector<GoldilocksField>>& wires, const HashOut& h) {
  // The sizes are taken from the first point, so there must be at least one point and every other
  // point must have rows of the same length. Rows may be empty: three empty constant rows still
  // give n = 3 with nc = 0.
  const size_t n = consts.size(), nc = consts[0].size(), nw = wires[0].size();
  std::vector<GoldilocksField> c(n * nc), w(n * nw);
  for (size_t p = 0; p < n; ++p) {
    // Transposes to the batch layout, where all points of one column are adjacent. With n = 3,
    // wire 3 of point 1 lands at 3 * 3 + 1 = 10.
    for (size_t i = 0; i < nc; ++i) c[i * n + p] = consts[p][i];
    for (size_t i = 0; i < nw; ++i) w[i * n + p] = wires[p][i];
  }
  return g.eval_unfiltered_base_batch(EvaluationVarsBaseBatch(n, c, w, h));
}

std::vector<QE> lift(const std::vector<GoldilocksField>& xs) { return {xs.begin(), xs.end()}; }

}  // namespace

TEST(FrameworkGates, Shapes) {
  const ConstantGate c2(2), c0(0);
  const NoopGate noop;
  const PublicInputGate pi;
  // A constant gate with no constants still writes its count as eight zero bytes, while the no-op
  // and public-input gates write nothing at all.
  const std::vector<Shape> table{
      {&c2, "ConstantGate { num_consts: 2 }", 2, 2, 1, 2, {2, 0, 0, 0, 0, 0, 0, 0}},
      {&c0, "ConstantGate { num_consts: 0 }", 0, 0, 1, 0, std::vector<uint8_t>(8, 0)},
      {&noop, "NoopGate", 0, 0, 0, 0, {}},
      {&pi, "PublicInputGate", 4, 0, 1, 4, {}},
  };
  for (const Shape& s : table) {
    SCOPED_TRACE(s.id);
    EXPECT_EQ(s.gate->id(), s.id);
    EXPECT_EQ(s.gate->num_wires(), s.wires);
    EXPECT_EQ(s.gate->num_constants(), s.constants);
    EXPECT_EQ(s.gate->degree(), s.degree);
    EXPECT_EQ(s.gate->num_constraints(), s.constraints);
    EXPECT_EQ(bytes_of(*s.gate), s.bytes);
    EXPECT_EQ(s.gate->num_ops(), 0u);
    // None of these gates brings a generator of its own. The constants argument is sized to what
    // the gate declares, which is zero entries for three of the rows.
    EXPECT_TRUE(s.gate->generators(0, std::vector<GoldilocksField>(s.constants)).empty());
  }
  // Each pair is a constant index followed by the wire index that must hold that constant.
  EXPECT_EQ(c2.extra_constant_wires(), (std::vector<std::pair<size_t, size_t>>{{0, 0}, {1, 1}}));
  EXPECT_TRUE(c0.extra_constant_wires().empty());
  EXPECT_TRUE(noop.extra_constant_wires().empty());
  EXPECT_TRUE(pi.extra_constant_wires().empty());
}

TEST(ConstantGate, Constraints) {
  const ConstantGate g(2);
  const HashOut h{};
  const std::vector<QE> consts{QE(f(5)), QE(f(7))};
  // The third wire lies beyond the two the gate uses, so its value 99 must not affect the result.
  std::vector<QE> wires{QE(f(5)), QE(f(7)), QE(f(99))};
  EXPECT_EQ(g.eval_unfiltered(EvaluationVars{consts, wires, &h}), (std::vector<QE>{QE(f(0)), QE(f(0))}));
  wires[1] = QE(f(8));
  // A constraint is the constant minus the wire, so 7 - 8 gives -1. The sign matters here, as the
  // batched and circuit forms have to produce the same value.
  EXPECT_EQ(g.eval_unfiltered(EvaluationVars{consts, wires, &h}), (std::vector<QE>{QE(f(0)), -QE(f(1))}));
}

TEST(ConstantGate, NativeAndBatchAgreeAndTheGeneratorSatisfiesIt) {
  std::mt19937_64 rng(11);
  const size_t k = 3, n = 5;
  const ConstantGate g(k);
  const HashOut h{};
  // The wires start as a copy of the constants only to get the same shape, since the gate has k of
  // each.
  std::vector<std::vector<GoldilocksField>> consts(n, std::vector<GoldilocksField>(k)), wires = consts;
  // Both tables are overwritten with independent random values, so the constraints are generally
  // non-zero and a form that returned only zeros would be noticed.
  for (auto* m : {&consts, &wires})
    for (auto& row : *m)
      for (auto& x : row) x = f(rng() % GoldilocksField::ORDER);
  const auto batch = batch_eval(g, consts, wires, h);
  ASSERT_EQ(batch.size(), k * n);
  for (size_t p = 0; p < n; ++p) {
    const auto c = lift(consts[p]), w = lift(wires[p]);
    const auto native = g.eval_unfiltered(EvaluationVars{c, w, &h});
    // Batch results are grouped by constraint: constraint j of point p is at j * n + p, so with n
    // = 5 constraint 2 of point 1 is entry 11.
    for (size_t j = 0; j < k; ++j) EXPECT_EQ(QE(batch[j * n + p]), native[j]);
  }

  // The build step's constant generators fill the wires; then every constraint vanishes.
  CommonCircuitData common;
  // Zero degree bits mean a single row, so the witness has exactly k wire targets and no others.
  common.config.num_wires = k;
  common.fri_params.degree_bits = 0;
  ProverOnlyCircuitData prover;
  prover.representatives.resize(k);
  // Each target represents itself, which means no two wires are tied together by a copy
  // constraint. The vector needs one entry per target, hence the resize to k.
  std::iota(prover.representatives.begin(), prover.representatives.end(), 0);
  for (auto [ci, wi] : g.extra_constant_wires())
    prover.generators.push_back(adapt_simple_generator(ConstantGenerator(0, ci, wi, consts[0][ci])));
  // The starting witness is empty, so every wire value read below was supplied by the constant
  // generators.
  auto witness = generate_partial_witness(PartialWitness{}, prover, common);
  ASSERT_TRUE(witness);
  const MatrixWitness m = witness->full_witness();
  std::vector<GoldilocksField> filled(k);
  for (size_t i = 0; i < k; ++i) filled[i] = m.get_wire(0, i);
  const auto c = lift(consts[0]);
  auto w = lift(filled);
  for (const QE& v : g.eval_unfiltered(EvaluationVars{c, w, &h})) EXPECT_TRUE(v.is_zero());
  // The gate pairs wire j with constraint j, so raising wire 1 has to show up at index 1.
  w[1] += QE(f(1));
  EXPECT_FALSE(g.eval_unfiltered(EvaluationVars{c, w, &h})[1].is_zero());
}

TEST(PublicInputGate, Constraints) {
  const PublicInputGate g;
  const HashOut h{{f(10), f(20), f(30), f(40)}};
  std::vector<QE> wires{QE(f(10)), QE(f(20)), QE(f(30)), QE(f(40))};
  for (const QE& v : g.eval_unfiltered(EvaluationVars{{}, wires, &h})) EXPECT_TRUE(v.is_zero());
  // Component 1 of a wire passes through unchanged.
  wires[2] = QE(f(30), f(3));
  // Here the constraint is the wire minus the hash element, the reverse of the constant gate's
  // order. The hash element lives in the base field, so only component 0 cancels: (30, 3) - (30,
  // 0) = (0, 3).
  EXPECT_EQ(g.eval_unfiltered(EvaluationVars{{}, wires, &h})[2], QE(f(0), f(3)));

  // The batch over 3 points, constraint-major; a wrong wire shows in its own constraint.
  std::vector<std::vector<GoldilocksField>> consts(3, std::vector<GoldilocksField>{});
  std::vector<std::vector<GoldilocksField>> ws(3, std::vector<GoldilocksField>{f(10), f(20), f(30), f(40)});
  ws[1][3] = f(41);
  const auto batch = batch_eval(g, consts, ws, h);
  ASSERT_EQ(batch.size(), 12u);
  // The altered wire is number 3 of point 1, so entry 3 * 3 + 1 = 10 holds 41 - 40 = 1 and the
  // other eleven entries are zero.
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(batch[i], i == 3 * 3 + 1 ? f(1) : f(0)) << i;
}

TEST(FrameworkGates, PackedGatesRefuseOnePoint) {
  std::vector<GoldilocksField> c{f(1)}, w{f(1), f(2), f(3), f(4)}, out(4);
  const HashOut h{};
  EvaluationVarsBaseBatch b(1, c, w, h);
  StridedConstraintSink sink(out, 1, 0);
  EXPECT_DEATH(PublicInputGate().eval_unfiltered_base_one(b.view(0), sink), "use eval_unfiltered_base_packed instead");
  EXPECT_DEATH(ConstantGate(1).eval_unfiltered_base_one(b.view(0), sink), "use eval_unfiltered_base_packed instead");
}

TEST(NoopGate, NothingInAnyForm) {
  const NoopGate g;
  const HashOut h{};
  std::vector<GoldilocksField> c{f(1), f(2)};
  EXPECT_TRUE(g.eval_unfiltered(EvaluationVars{{}, {}, &h}).empty());
  EXPECT_TRUE(g.eval_unfiltered_base_batch(EvaluationVarsBaseBatch(2, c, {}, h)).empty());
  // The filtered form must stay empty too: there are constants to build a filter from, but no
  // constraint for it to multiply.
  EXPECT_TRUE(g.eval_filtered_base_batch(EvaluationVarsBaseBatch(2, c, {}, h), 0, 0, IndexRange{0, 1}, 1, 0).empty());
}

// ---- circuit forms over a recording builder -----------------------------------------

namespace {

// Stands in for the circuit builder in the templated circuit forms. Arithmetic results are
// numbered from 100 so that they cannot be confused with the constants, which are numbered from 0
// in the order first requested.
struct RecordingBuilder {
  std::vector<uint64_t> made;
  std::vector<std::string> ops;
  size_t next_virtual = 100;
  Target constant(GoldilocksField x) {
    // The request is logged before the lookup, so a repeated constant still appears in the log
    // although it returns the target made earlier.
    ops.push_back("c" + std::to_string(x.to_canonical_u64()));
    for (size_t i = 0; i < made.size(); ++i)
      if (made[i] == x.to_canonical_u64()) return Target::virtual_target(i);
    made.push_back(x.to_canonical_u64());
    return Target::virtual_target(made.size() - 1);
  }
  ExtensionTarget arithmetic_extension(GoldilocksField c0, GoldilocksField c1, ExtensionTarget m0, ExtensionTarget m1,
                                       ExtensionTarget add) {
    ops.push_back("arith(" + c0.to_string() + "," + c1.to_string() + ")");
    // Operands are kept apart from the log text, so a test can check the sequence of operations
    // and the wiring separately.
    args.push_back({m0, m1, add});
    return ExtensionTarget{{Target::virtual_target(next_virtual++), Target::virtual_target(next_virtual++)}};
  }
  std::vector<std::array<ExtensionTarget, 3>> args;
};

}  // namespace

TEST(FrameworkGates, CircuitForms) {
  const std::string neg1 = GoldilocksField::NEG_ONE.to_string();
  {
    RecordingBuilder b;
    std::vector<ExtensionTarget> consts{ExtensionTarget::from_range(0, 0, 2), ExtensionTarget::from_range(0, 2, 4)};
    std::vector<ExtensionTarget> wires{ExtensionTarget::from_range(1, 0, 2), ExtensionTarget::from_range(1, 2, 4)};
    auto res = ConstantGate(2).eval_unfiltered_circuit_with(b, EvaluationTargets{consts, wires, HashOutTarget{}});
    ASSERT_EQ(res.size(), 2u);
    // Each constraint first asks for the extension constant one, as 0, 1, 0, and then performs one
    // multiply-add with coefficients 1 and -1. That is 1 * m0 * m1 - add, where m1 is the constant
    // and add is the wire, matching the native sign.
    EXPECT_EQ(b.ops, (std::vector<std::string>{"c0", "c1", "c0", "arith(1," + neg1 + ")", "c0", "c1", "c0",
                                               "arith(1," + neg1 + ")"}));
    EXPECT_EQ(b.args[1][1], consts[1]);
    EXPECT_EQ(b.args[1][2], wires[1]);
  }
  {
    RecordingBuilder b;
    std::vector<ExtensionTarget> wires;
    for (size_t i = 0; i < 4; ++i) wires.push_back(ExtensionTarget::from_range(0, 2 * i, 2 * i + 2));
    HashOutTarget h = HashOutTarget::from_vec({Target::wire(5, 0), Target::wire(5, 1), Target::wire(5, 2),
                                               Target::wire(5, 3)});
    auto res = PublicInputGate().eval_unfiltered_circuit_with(b, EvaluationTargets{{}, wires, h});
    ASSERT_EQ(res.size(), 4u);
    EXPECT_EQ(b.args[2][1], wires[2]);
    // A hash element is a single base target, so it is widened with the zero constant as its
    // second component. Zero is the first constant requested, which makes it virtual target 0.
    EXPECT_EQ(b.args[2][2], (ExtensionTarget{{Target::wire(5, 2), Target::virtual_target(0)}}));
  }
}
