/*
 * Tests what gates share: the views through which constraints read a batch of points, the sink
 * they write to, the selector filter, and the wrapper that compares gates by id. Batches are
 * stored value by value, with all points of one value side by side, and results use the same
 * layout. Small gates defined here are run through the framework's default evaluation paths, and
 * the batch results are checked against the one-point extension form. Fatal checks are tested by
 * the message the process dies with. The last part replaces the builder with a recorder, to pin
 * the order of in-circuit operations.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "varnak2/gates/constant.hpp"
#include "varnak2/gates/gate.hpp"
#include "varnak2/gates/gate_circuit.hpp"
#include "varnak2/gates/noop.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/vars.hpp"

using namespace varnak2;
using field::GoldilocksField;
using field::QuadraticExtension;

namespace {

// Builds the element directly from v, so callers pass values already below ORDER.
GoldilocksField f(uint64_t v) { return GoldilocksField{v}; }
constexpr GoldilocksField U{UNUSED_SELECTOR};

// A gate with a degree-2 constraint c0 * w0 * w1 - w2 and a second w0 + c1, evaluated
// through the framework's default one-point form via its own base evaluation.
class TestGate final : public Gate {
 public:
  // The tag goes into the id, which tells instances apart, and also sets how many generators the
  // gate returns.
  explicit TestGate(size_t tag = 0) : tag(tag) {}
  std::string id() const override { return "TestGate { tag: " + std::to_string(tag) + " }"; }
  void serialize(util::ByteWriter& w, const CommonCircuitData&) const override { w.put_u64(tag); }
  std::vector<QuadraticExtension> eval_unfiltered(const EvaluationVars& v) const override {
    return {v.local_constants[0] * v.local_wires[0] * v.local_wires[1] - v.local_wires[2],
            v.local_wires[0] + v.local_constants[1]};
  }
  // Must push the same constraints in the same order as eval_unfiltered; the batch tests compare
  // the two index by index.
  void eval_unfiltered_base_one(const EvaluationVarsBase& v, StridedConstraintSink& sink) const override {
    sink.push(v.local_constants[0] * v.local_wires[0] * v.local_wires[1] - v.local_wires[2]);
    sink.push(v.local_wires[0] + v.local_constants[1]);
  }
  std::vector<WitnessGeneratorRef> generators(size_t row, std::span<const GoldilocksField>) const override {
    std::vector<WitnessGeneratorRef> g;
    // One generator per unit of tag, all with the same copy from wire 0 to wire 1. Only their
    // number matters, as num_ops is derived from it.
    for (size_t i = 0; i < tag; ++i) g.push_back(adapt_simple_generator(CopyGenerator(Target::wire(row, 0), Target::wire(row, 1))));
    return g;
  }
  size_t num_wires() const override { return 3; }
  size_t num_constants() const override { return 2; }
  // c0 counts as a factor beside w0 and w1, which gives 3.
  size_t degree() const override { return 3; }
  size_t num_constraints() const override { return 2; }
  size_t tag;
};

// Pushes one value more than it declares.
class GreedyGate final : public Gate {
 public:
  std::string id() const override { return "GreedyGate"; }
  void serialize(util::ByteWriter&, const CommonCircuitData&) const override {}
  std::vector<QuadraticExtension> eval_unfiltered(const EvaluationVars&) const override { return {}; }
  // The output is sized from the one declared constraint, so the second push has no room and must
  // hit the sink's check.
  void eval_unfiltered_base_one(const EvaluationVarsBase&, StridedConstraintSink& sink) const override {
    sink.push(f(1));
    sink.push(f(2));
  }
  std::vector<WitnessGeneratorRef> generators(size_t, std::span<const GoldilocksField>) const override { return {}; }
  size_t num_wires() const override { return 0; }
  size_t num_constants() const override { return 0; }
  size_t degree() const override { return 1; }
  size_t num_constraints() const override { return 1; }
};

struct Batch {
  size_t n, nc, nw;
  std::vector<GoldilocksField> consts, wires;
  HashOut hash{};
  // The initialisers read the constructor's parameters, which hide the members of the same names.
  // Values are random and canonical, and the hash stays at its default.
  Batch(size_t n, size_t nc, size_t nw, std::mt19937_64& rng) : n(n), nc(nc), nw(nw), consts(n * nc), wires(n * nw) {
    for (auto& x : consts) x = f(rng() % GoldilocksField::ORDER);
    for (auto& x : wires) x = f(rng() % GoldilocksField::ORDER);
  }
  EvaluationVarsBaseBatch vars() const { return EvaluationVarsBaseBatch(n, consts, wires, hash); }
  // The extension record of point p.
  std::pair<std::vector<QuadraticExtension>, std::vector<QuadraticExtension>> point(size_t p) const {
    // Value i of point p sits at i * n + p. With n = 5, the second constant of point 2 is at 1 * 5
    // + 2 = 7. Each base value is lifted to the extension so that the native form can use it.
    std::vector<QuadraticExtension> c, w;
    for (size_t i = 0; i < nc; ++i) c.emplace_back(consts[i * n + p]);
    for (size_t i = 0; i < nw; ++i) w.emplace_back(wires[i * n + p]);
    return {c, w};
  }
};

}  // namespace

// ---- evaluation records and strided views -------------------------------------------

TEST(Vars, BatchViews) {
  std::vector<GoldilocksField> consts(12), wires(8);
  for (size_t i = 0; i < 12; ++i) consts[i] = f(i);
  const HashOut h{};
  const EvaluationVarsBaseBatch b(4, consts, wires, h);
  // Twelve constants over 4 points are 3 per point. Point 2 reads elements 2, 6 and 10, each of
  // which equals its own index.
  const EvaluationVarsBase p2 = b.view(2);
  ASSERT_EQ(p2.local_constants.len(), 3u);
  EXPECT_EQ(p2.local_constants[0], f(2));
  EXPECT_EQ(p2.local_constants[1], f(6));
  EXPECT_EQ(p2.local_constants[2], f(10));
  EXPECT_EQ(p2.local_wires.len(), 2u);
  // EXPECT_DEATH runs its statement in a child process, so the objects here are unchanged
  // afterwards.
  EXPECT_DEATH((void)p2.local_constants[3], "invalid memory access in PackedStridedView");

  // Removes two constants from every point, which is 2 * 4 = 8 elements. The first remaining
  // constant of point 1 is therefore element 8 + 1 = 9.
  const EvaluationVarsBaseBatch r = b.remove_prefix(2);
  EXPECT_EQ(r.local_constants().size(), 4u);
  EXPECT_EQ(r.view(1).local_constants.len(), 1u);
  EXPECT_EQ(r.view(1).local_constants[0], f(9));
  // Four constants per point would be 16 elements, more than the 12 stored.
  EXPECT_DEATH((void)b.remove_prefix(4), "range start index 16 out of range for slice of length 12");

  std::vector<GoldilocksField> three(3);
  const EvaluationVarsBaseBatch b3(3, three, {}, h);
  auto it = b3.iter();
  for (size_t p = 0; p < 3; ++p) ASSERT_TRUE(it.next());
  EXPECT_FALSE(it.next());
  // Asking again after the end must keep reporting the end.
  EXPECT_FALSE(it.next());
  auto packed = b3.iter_packed();
  for (size_t p = 0; p < 3; ++p) ASSERT_TRUE(packed.next());
  EXPECT_FALSE(packed.next());

  std::vector<GoldilocksField> ten(10);
  // The zero check has to come before the divisibility check, which would otherwise divide by
  // zero.
  EXPECT_DEATH(EvaluationVarsBaseBatch(0, ten, {}, h), "divisor of zero");
  EXPECT_DEATH(EvaluationVarsBaseBatch(4, ten, {}, h), "multiple of the batch size");
}

TEST(Vars, StridedViewChecks) {
  std::vector<GoldilocksField> d12(12), d10(10);
  for (size_t i = 0; i < 12; ++i) d12[i] = f(i);
  // In these patterns each dot stands for any character, which avoids escaping brackets and
  // parentheses.
  EXPECT_DEATH(PackedStridedView(d12, 0, 0), "stride .got 0. must be at least P::WIDTH .1.");
  EXPECT_DEATH(PackedStridedView(d10, 4, 0), "data.len.. .10. must be a multiple of stride .got 4.");
  // An offset equal to the stride would start at the next value of the first point, so 3 is the
  // largest offset allowed with stride 4.
  EXPECT_DEATH(PackedStridedView(d12, 4, 4), "offset .got 4. . P::WIDTH .1. cannot be greater than stride .got 4.");
  // Stride 4 from offset 3 selects elements 3, 7 and 11.
  const PackedStridedView v(d12, 4, 3);
  EXPECT_EQ(v.len(), 3u);
  EXPECT_EQ(v[0], f(3));
  EXPECT_EQ(v[2], f(11));
  // The range counts strided elements, not raw ones: positions 1 and 2 are the raw elements 7 and
  // 11.
  const PackedStridedView tail = v.view(1, 3);
  EXPECT_EQ(tail.len(), 2u);
  EXPECT_EQ(tail[0], f(7));
  // An empty range right at the end is valid, while an end beyond the length of 3 is fatal.
  EXPECT_EQ(v.view(3, 3).len(), 0u);
  EXPECT_DEATH((void)v.view(2, 4), "Invalid access");
}

TEST(Vars, SinkWritesItsPointOnly) {
  // Prefilled with 9, so that a write to another point's place would show.
  std::vector<GoldilocksField> out(6, f(9));
  // Three points with room for two constraints: point 1 owns elements 1 and 4, and a third push
  // would need element 7 of 6.
  StridedConstraintSink sink(out, 3, 1);
  sink.push(f(1));
  sink.push(f(2));
  EXPECT_EQ(out, (std::vector<GoldilocksField>{f(9), f(1), f(9), f(9), f(2), f(9)}));
  EXPECT_DEATH(sink.push(f(3)), "gate produced too many constraints");
  // Reused for the next point of the batch.
  sink.restart(2);
  // After the restart the writes begin again at the first constraint, now at elements 2 and 5.
  // What point 1 wrote stays.
  sink.push(f(5));
  sink.push(f(6));
  EXPECT_EQ(out, (std::vector<GoldilocksField>{f(9), f(1), f(5), f(9), f(2), f(6)}));
  EXPECT_DEATH(sink.restart(3), "assertion failed: offset < stride");
  EXPECT_DEATH(StridedConstraintSink(out, 3, 3), "assertion failed: offset < stride");
  EXPECT_DEATH(StridedConstraintSink(out, 0, 0), "assertion failed: stride >= P::WIDTH");
  EXPECT_DEATH(StridedConstraintSink(out, 4, 0), "multiple of the stride");
}

TEST(Vars, RemovePrefix) {
  const HashOut h{};
  std::vector<QuadraticExtension> c{QuadraticExtension(f(1)), QuadraticExtension(f(2))};
  const EvaluationVars v{c, {}, &h};
  // Removing everything is allowed and leaves an empty span; only a count above the length is
  // fatal.
  EXPECT_EQ(v.remove_prefix(2).local_constants.size(), 0u);
  EXPECT_EQ(v.remove_prefix(1).local_constants[0], QuadraticExtension(f(2)));
  EXPECT_DEATH((void)v.remove_prefix(3), "range start index 3 out of range for slice of length 2");
}

TEST(ComputeFilter, Products) {
  const IndexRange g{2, 5};
  // The group covers rows 2, 3 and 4. There is one factor for each row other than the gate's own,
  // plus one for the unused marker, so the filter is nonzero on row 3 and zero on the others.
  EXPECT_EQ(compute_filter(3, g, f(3), true), (f(2) - f(3)) * (f(4) - f(3)) * (U - f(3)));
  EXPECT_TRUE(compute_filter(3, g, f(2), true).is_zero());
  EXPECT_TRUE(compute_filter(3, g, f(4), true).is_zero());
  EXPECT_TRUE(compute_filter(3, g, U, true).is_zero());
  // A single selector has no U factor.
  EXPECT_EQ(compute_filter(3, g, f(3), false), (f(2) - f(3)) * (f(4) - f(3)));
  // Without the extra factor the unused marker no longer cancels the filter, which is why the flag
  // has to be set when there are several selectors.
  EXPECT_FALSE(compute_filter(3, g, U, false).is_zero());
  // No other row and no unused marker leave an empty product, which is one.
  EXPECT_EQ(compute_filter(7, IndexRange{7, 8}, f(7), false), f(1));
  // Over the extension as well.
  const QuadraticExtension s{f(3), f(1)};
  EXPECT_EQ(compute_filter(3, g, s, true), (QuadraticExtension(f(2)) - s) * (QuadraticExtension(f(4)) - s) *
                                               (QuadraticExtension(U) - s));
}

TEST(GateFramework, FilteredNativeMatchesFilteredBatch) {
  std::mt19937_64 rng(7);
  const TestGate gate;
  // Two selectors and one lookup selector precede the gate's own two constants.
  const size_t n = 5, nsel = 2, nlook = 1;
  // Five constants per point: two selectors, one lookup selector and the gate's own two, which
  // start at index 3.
  Batch b(n, nsel + nlook + 2, 3, rng);
  // The selector values for points 0 to 4 are 3, 1, 2, 3 and 4. Points 0 and 3 are on the gate's
  // own row, 2 and 4 on other rows of the group, and 1 lies outside the group, where the filter
  // need not vanish.
  for (size_t p = 0; p < n; ++p) b.consts[1 * n + p] = f(p % 3 == 0 ? 3 : p);  // selector 1: own row sometimes
  const IndexRange group{2, 5};
  const auto batch = gate.eval_filtered_base_batch(b.vars(), 3, 1, group, nsel, nlook);
  ASSERT_EQ(batch.size(), 2 * n);
  for (size_t p = 0; p < n; ++p) {
    auto [c, w] = b.point(p);
    const auto native = gate.eval_filtered(EvaluationVars{c, w, &b.hash}, 3, 1, group, nsel, nlook);
    ASSERT_EQ(native.size(), 2u);
    // Constraint j of point p is at j * n + p, the same layout as the inputs.
    for (size_t j = 0; j < 2; ++j) EXPECT_EQ(QuadraticExtension(batch[j * n + p]), native[j]) << p << " " << j;
    // The unfiltered value times the filter.
    const auto own = gate.eval_unfiltered(EvaluationVars{std::span(c).subspan(3), w, &b.hash});
    EXPECT_EQ(native[0], own[0] * compute_filter(3, group, c[1], true));
  }
  // On rows of other gate types the filtered constraints vanish.
  for (size_t p = 1; p < n; ++p) {
    // Selects points 2 and 4, whose selector equals their own index. batch[p] is the first
    // constraint there.
    if (p != 3 && group.contains(p)) {
      EXPECT_TRUE(batch[p].is_zero());
    }
  }
}

TEST(GateFramework, AloneInItsGroupTheFilterIsOne) {
  std::mt19937_64 rng(1);
  const TestGate gate;
  // One selector, then the gate's two constants; the gate's own view below starts after that
  // selector.
  Batch b(1, 3, 3, rng);
  b.consts[0] = f(0);
  auto [c, w] = b.point(0);
  const auto filtered = gate.eval_filtered(EvaluationVars{c, w, &b.hash}, 0, 0, IndexRange{0, 1}, 1, 0);
  const auto own = gate.eval_unfiltered(EvaluationVars{std::span(c).subspan(1), w, &b.hash});
  EXPECT_EQ(filtered, own);
}

TEST(GateFramework, DefaultBatchIsConstraintMajor) {
  std::mt19937_64 rng(3);
  const TestGate gate;
  Batch b(4, 2, 3, rng);
  // TestGate supplies only the one-point base form, so this goes through the default loop that
  // restarts a sink for each point.
  const auto res = gate.eval_unfiltered_base_batch(b.vars());
  ASSERT_EQ(res.size(), 8u);
  for (size_t p = 0; p < 4; ++p) {
    auto [c, w] = b.point(p);
    const auto native = gate.eval_unfiltered(EvaluationVars{c, w, &b.hash});
    EXPECT_EQ(QuadraticExtension(res[p]), native[0]);
    // All first constraints come before all second ones, so the second constraint of point p is at
    // 4 + p.
    EXPECT_EQ(QuadraticExtension(res[4 + p]), native[1]);
  }
}

TEST(GateFramework, FatalGuards) {
  std::mt19937_64 rng(3);
  const TestGate gate;
  Batch b(2, 3, 3, rng);
  auto [c, w] = b.point(0);
  const EvaluationVars v{c, w, &b.hash};
  // The selector is read from the full list of constants, so an index of 3 with 3 constants is
  // already fatal before any gate code runs.
  EXPECT_DEATH((void)gate.eval_filtered(v, 0, 3, IndexRange{0, 1}, 1, 0), "index out of bounds: the len is 3 but the index is 3");
  // Selectors are removed first, which leaves 3 - 2 = 1 constant, and then the two lookup
  // selectors do not fit.
  EXPECT_DEATH((void)gate.eval_filtered(v, 0, 0, IndexRange{0, 1}, 2, 2), "range start index 2 out of range for slice of length 1");
  // The batch path reads the selector through a strided view, so the same mistake ends with that
  // view's message.
  EXPECT_DEATH((void)gate.eval_filtered_base_batch(b.vars(), 0, 3, IndexRange{0, 1}, 1, 0),
               "invalid memory access in PackedStridedView");
  EXPECT_DEATH((void)gate.eval_filtered_base_batch(b.vars(), 0, 0, IndexRange{0, 1}, 3, 1), "out of range for slice");
  EXPECT_DEATH((void)GreedyGate().eval_unfiltered_base_batch(b.vars()), "gate produced too many constraints");
  std::vector<GoldilocksField> out(2);
  StridedConstraintSink sink(out, 2, 0);
  // ConstantGate has no one-point form and works on whole packed batches, so calling the default
  // must stop with a hint and not write nothing.
  EXPECT_DEATH(ConstantGate(1).eval_unfiltered_base_one(b.vars().view(0), sink), "use eval_unfiltered_base_packed instead");
}

TEST(GateFramework, NoConstraintsGiveEmptyResults) {
  std::mt19937_64 rng(3);
  const NoopGate gate;
  Batch b(3, 1, 0, rng);
  auto [c, w] = b.point(0);
  EXPECT_TRUE(gate.eval_filtered(EvaluationVars{c, w, &b.hash}, 0, 0, IndexRange{0, 1}, 1, 0).empty());
  EXPECT_TRUE(gate.eval_filtered_base_batch(b.vars(), 0, 0, IndexRange{0, 1}, 1, 0).empty());
  // The default one-point form, with nothing to push.
  std::vector<GoldilocksField> none;
  // An empty output passes the sink's check, since 0 is a multiple of any stride.
  StridedConstraintSink sink(none, 3, 0);
  // The qualified call runs the base class version even if the gate overrides it.
  gate.Gate::eval_unfiltered_base_one(b.vars().view(0), sink);
}

TEST(GateFramework, NumOpsAndExtraConstantWires) {
  // num_ops equals the number of generators the gate returns, here the tag.
  EXPECT_EQ(TestGate(0).num_ops(), 0u);
  EXPECT_EQ(TestGate(3).num_ops(), 3u);
  EXPECT_EQ(NoopGate().num_ops(), 0u);
  EXPECT_TRUE(TestGate().extra_constant_wires().empty());
}

TEST(GateRef, EqualAndHashByIdText) {
  const GateRef a = GateRef::make<TestGate>(1), b = GateRef::make<TestGate>(1), c = GateRef::make<TestGate>(2);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  // Hash and equality both come from the id text. If only one did, equal gates could land in
  // different buckets and the set below would keep duplicates.
  EXPECT_EQ(std::hash<GateRef>{}(a), std::hash<std::string>{}("TestGate { tag: 1 }"));
  std::unordered_set<GateRef> set{a, b, c, GateRef::make<NoopGate>()};
  // Four references go in, but a and b count as one gate even though they are separate objects.
  EXPECT_EQ(set.size(), 3u);
  EXPECT_EQ(a.to_debug_string(), "TestGate { tag: 1 }");
  // The type-erased view.
  EXPECT_NE(a->as<TestGate>(), nullptr);
  // A cast to the wrong gate type gives null, so callers have to test the result.
  EXPECT_EQ(a->as<NoopGate>(), nullptr);
  EXPECT_EQ(a->as<TestGate>()->tag, 1u);
}

TEST(GateFramework, InCircuitFormNeedsTheBuilder) {
  // A real builder: the gate, not the caller, is what lacks the in-circuit form.
  EXPECT_DEATH(
      {
        CircuitBuilder builder(CircuitConfig::standard_recursion_config());
        (void)TestGate().eval_unfiltered_circuit(builder, EvaluationTargets{});
      },
      "in-circuit evaluation needs the circuit builder");
}

// ---- in-circuit forms over a recording builder --------------------------------------

namespace {

// Answers constants as the builder does and records every operation.
struct RecordingBuilder {
  // Distinct constants in the order of first request; the position is the virtual index that is
  // returned.
  std::vector<uint64_t> made;
  std::vector<std::string> ops;
  // Starts well above the indices given to constants, so that fresh results do not collide with
  // them.
  size_t next_virtual = 100;

  Target constant(GoldilocksField x) {
    // Recorded even when the constant already exists, so the log shows requests and not
    // allocations.
    ops.push_back("c" + std::to_string(x.to_canonical_u64()));
    for (size_t i = 0; i < made.size(); ++i)
      if (made[i] == x.to_canonical_u64()) return Target::virtual_target(i);
    made.push_back(x.to_canonical_u64());
    return Target::virtual_target(made.size() - 1);
  }
  // Operands are ignored and nothing is folded or memoised, so each call appears in the log
  // exactly once and in order.
  ExtensionTarget arithmetic_extension(GoldilocksField c0, GoldilocksField c1, ExtensionTarget, ExtensionTarget,
                                       ExtensionTarget) {
    ops.push_back("arith(" + c0.to_string() + "," + c1.to_string() + ")");
    return fresh();
  }
  ExtensionTarget mul_many_extension(std::span<const ExtensionTarget> xs) {
    ops.push_back("mul_many(" + std::to_string(xs.size()) + ")");
    if (xs.empty()) {
      constant(f(0)), constant(f(1)), constant(f(0));
      // These indices are right only if 0 and 1 were the first two constants requested, as happens
      // in the tests below.
      return ExtensionTarget{{Target::virtual_target(1), Target::virtual_target(0)}};
    }
    return fresh();
  }
  ExtensionTarget fresh() {
    ExtensionTarget t{{Target::virtual_target(next_virtual), Target::virtual_target(next_virtual + 1)}};
    next_virtual += 2;
    return t;
  }
};

}  // namespace

TEST(GateCircuit, FilterOperationOrder) {
  RecordingBuilder b;
  const ExtensionTarget s = b.fresh();
  (void)compute_filter_circuit(b, 3, IndexRange{2, 5}, s, true);
  const std::string neg1 = GoldilocksField::NEG_ONE.to_string();
  // Each factor takes seven entries: three for the row constant as an extension element, three for
  // one, and the subtraction 1 * one * constant - s. The order is rows 2 and 4, then the unused
  // marker, then one product over all three. Reordering the requests would change the indices of
  // the targets in a real circuit.
  EXPECT_EQ(b.ops, (std::vector<std::string>{"c0", "c2", "c0", "c0", "c1", "c0", "arith(1," + neg1 + ")",  //
                                             "c0", "c4", "c0", "c0", "c1", "c0", "arith(1," + neg1 + ")",  //
                                             "c0", "c4294967295", "c0", "c0", "c1", "c0",
                                             "arith(1," + neg1 + ")", "mul_many(3)"}));
  // Alone in its group with one selector: no factor, the product of nothing.
  RecordingBuilder lone;
  (void)compute_filter_circuit(lone, 0, IndexRange{0, 1}, s, false);
  EXPECT_EQ(lone.ops, (std::vector<std::string>{"mul_many(0)", "c0", "c1", "c0"}));
}

TEST(GateCircuit, FilteredAddsOnlyOverlappingEntries) {
  RecordingBuilder b;
  std::vector<ExtensionTarget> consts{b.fresh(), b.fresh()};
  EvaluationTargets vars{consts, {}, HashOutTarget{}};
  std::vector<ExtensionTarget> combined{b.fresh()};
  const ExtensionTarget before = combined[0];
  int gate_calls = 0;
  eval_filtered_circuit_with(b, vars, 0, 0, IndexRange{0, 1}, 1, 0, combined,
                             [&](RecordingBuilder& bb, const EvaluationTargets& own) {
                               ++gate_calls;
                               // The one selector has been removed, which leaves one of the two
                               // constants for the gate.
                               EXPECT_EQ(own.local_constants.size(), 1u);
                               bb.ops.push_back("gate");
                               return std::vector<ExtensionTarget>{bb.fresh(), bb.fresh(), bb.fresh()};
                             });
  EXPECT_EQ(gate_calls, 1);
  // The entry now names the result of the addition, not the target passed in.
  EXPECT_NE(combined[0], before);
  ASSERT_EQ(combined.size(), 1u);
  EXPECT_EQ(b.ops.back(), "arith(1,1)");
  // Adding filter * constraint to an entry uses coefficients 1 and 1. It happens once, for the
  // only index present in both lists; the other two constraints produce no operation.
  EXPECT_EQ(std::count(b.ops.begin(), b.ops.end(), "arith(1,1)"), 1);
  EXPECT_EQ(*std::find(b.ops.begin(), b.ops.end(), "gate"), "gate");
}
