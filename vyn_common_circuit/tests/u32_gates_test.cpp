// The seven 32-bit gates: sizes and ids, byte forms, witness vectors, agreement of the
// evaluation forms, and which constraints a changed wire breaks.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>

#include "circuit_eval_testing.hpp"
#include "gate_testing.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/u32/gates/add_many_u32.hpp"
#include "vyn_common_circuit/u32/gates/arithmetic_u32.hpp"
#include "vyn_common_circuit/u32/gates/comparison.hpp"
#include "vyn_common_circuit/u32/gates/interleave_u32.hpp"
#include "vyn_common_circuit/u32/gates/range_check_u32.hpp"
#include "vyn_common_circuit/u32/gates/subtraction_u32.hpp"
#include "vyn_common_circuit/u32/gates/uninterleave_to_u32.hpp"

namespace {

using namespace vyn_common_circuit::u32::gates;
using field::GoldilocksField;
using field::QuadraticExtension;
using gate_testing::eval_lifted;
using gate_testing::nonzero;
using gate_testing::run_generators;
using gate_testing::words;
using varnak2::CircuitBuilder;
using varnak2::CircuitConfig;
using varnak2::Gate;

using F = GoldilocksField;
using FE = QuadraticExtension;

// Type text that ends most of the ids. The interleave and uninterleave ids do without it.
const std::string M = "PhantomData<varnak2_field::goldilocks_field::GoldilocksField>";
constexpr uint64_t U32_MAX = 0xFFFFFFFFULL;

// Sets just the two limits that decide how many operations fit in a row and leaves the rest at
// their defaults.
CircuitConfig config(size_t wires, size_t routed) {
  CircuitConfig c;
  c.num_wires = wires;
  c.num_routed_wires = routed;
  return c;
}

// The gate's generators complete a row from the given input wires.
std::vector<F> fill(const Gate& g, std::initializer_list<std::pair<size_t, uint64_t>> in) {
  // Wires that are not listed start unset and are left for the generators. No constants are
  // passed, as none of these gates has any.
  const auto r = run_generators(g, {}, gate_testing::inputs_at(g.num_wires(), in));
  EXPECT_FALSE(r.error.has_value());
  return r.wires;
}

// Indexes of the constraints that do not vanish, so an empty result means a satisfied row. Tests
// compare the whole list, which also shows that a changed wire breaks nothing else.
std::vector<size_t> broken(const Gate& g, const std::vector<F>& wires) { return nonzero(eval_lifted(g, {}, wires)); }

std::vector<F> fs(std::initializer_list<uint64_t> xs) {
  std::vector<F> v;
  for (uint64_t x : xs) v.push_back(F{x});
  return v;
}

// ---- sizes, ids, byte forms ------------------------------------------------------------

struct Shape {
  // Held through the base type so that one table can mix all the gate classes.
  std::shared_ptr<const Gate> gate;
  size_t ops, wires, constraints, degree;
  std::string id;
};

TEST(U32Gates, StandardShapesAndIds) {
  const CircuitConfig std_config;
  // Wires per operation: arithmetic 6 + 32 limbs = 38, three-addend sum 6 + 18 = 24, subtraction 5
  // + 16 = 21, interleave 2 + 32 = 34, uninterleave 3 + 64 = 67. Degree 4 comes from keeping a
  // limb in 0..3, a product of four factors. Chunks of 3 bits raise it to 8, and gates that split
  // into single bits need 2.
  const Shape shapes[] = {
      {std::make_shared<U32ArithmeticGate>(U32ArithmeticGate::new_from_config(std_config)), 3, 114, 108, 4,
       "U32ArithmeticGate { num_ops: 3, _phantom: " + M + " }"},
      {std::make_shared<U32AddManyGate>(U32AddManyGate::new_from_config(std_config, 3)), 5, 120, 105, 4,
       "U32AddManyGate { num_addends: 3, num_ops: 5, _phantom: " + M + " }"},
      {std::make_shared<U32SubtractionGate>(U32SubtractionGate::new_from_config(std_config)), 6, 126, 114, 4,
       "U32SubtractionGate { num_ops: 6, _phantom: " + M + " }"},
      {std::make_shared<U32RangeCheckGate>(7), 1, 119, 119, 4,
       "U32RangeCheckGate { num_input_limbs: 7, _phantom: " + M + " }"},
      {std::make_shared<ComparisonGate>(32, 16), 1, 87, 88, 4,
       "ComparisonGate { num_bits: 32, num_chunks: 16, _phantom: " + M + " }<D=2>"},
      {std::make_shared<ComparisonGate>(33, 16), 1, 88, 89, 8,
       "ComparisonGate { num_bits: 33, num_chunks: 16, _phantom: " + M + " }<D=2>"},
      {std::make_shared<U32InterleaveGate>(U32InterleaveGate::new_from_config(std_config)), 3, 102, 102, 2,
       "U32InterleaveGate { num_ops: 3 }"},
      {std::make_shared<UninterleaveToU32Gate>(UninterleaveToU32Gate::new_from_config(std_config)), 2, 134, 134, 2,
       "UninterleaveToU32Gate { num_ops: 2 }"},
      {std::make_shared<U32RangeCheckGate>(4), 1, 68, 68, 4,
       "U32RangeCheckGate { num_input_limbs: 4, _phantom: " + M + " }"},
      {std::make_shared<U32AddManyGate>(1, 1), 1, 22, 21, 4,
       "U32AddManyGate { num_addends: 1, num_ops: 1, _phantom: " + M + " }"},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.id);
    EXPECT_EQ(s.gate->id(), s.id);
    EXPECT_EQ(s.gate->num_ops(), s.ops);
    EXPECT_EQ(s.gate->num_wires(), s.wires);
    EXPECT_EQ(s.gate->num_constraints(), s.constraints);
    EXPECT_EQ(s.gate->degree(), s.degree);
    EXPECT_EQ(s.gate->num_constants(), 0u);
  }
  // The chunk width is the bit count divided by the chunk count, so zero chunks cannot be sized.
  EXPECT_DEATH(ComparisonGate(32, 0).num_wires(), "divide by zero");
}

// The count is the smaller of wires / wires per operation and routed / routed wires per operation.
// With 76 wires, arithmetic gets 76 / 38 = 2. With 12 routed wires it gets 12 / 6 = 2, though 135
// wires would allow 3. Zero is a valid answer: 42 wires cannot hold one uninterleave of 67.
TEST(U32Gates, OperationsPerConfiguration) {
  struct Case {
    size_t wires, routed, arith, sub, add3, inter, uninter;
  };
  // Each gate's own smaller shapes: wires or routed wires the limit.
  const Case cases[] = {{135, 80, 3, 6, 5, 3, 2}, {76, 80, 2, 3, 3, 2, 1},  {135, 12, 2, 2, 2, 3, 2},
                        {42, 80, 1, 2, 1, 1, 0},  {48, 80, 1, 2, 2, 1, 0},  {68, 80, 1, 3, 2, 2, 1},
                        {135, 4, 0, 0, 0, 2, 1},  {201, 80, 5, 9, 8, 5, 3}, {135, 5, 0, 1, 0, 2, 1},
                        {135, 10, 1, 2, 1, 3, 2}};
  for (const Case& c : cases) {
    const CircuitConfig cfg = config(c.wires, c.routed);
    SCOPED_TRACE(std::to_string(c.wires) + "/" + std::to_string(c.routed));
    EXPECT_EQ(U32ArithmeticGate::new_from_config(cfg).ops(), c.arith);
    EXPECT_EQ(U32SubtractionGate::new_from_config(cfg).ops(), c.sub);
    EXPECT_EQ(U32AddManyGate::new_from_config(cfg, 3).ops(), c.add3);
    EXPECT_EQ(U32InterleaveGate::new_from_config(cfg).ops(), c.inter);
    EXPECT_EQ(UninterleaveToU32Gate::new_from_config(cfg).ops(), c.uninter);
  }
}

// A gate writes its parameters as words, and a generator adds its row and, if the gate has several
// operations, the operation index. Serialized circuits depend on the order of these words, so it
// is fixed here.
TEST(U32Gates, ByteForms) {
  using gate_testing::gate_bytes;
  using gate_testing::generator_bytes;
  EXPECT_EQ(gate_bytes(U32ArithmeticGate(3)), words({3}));
  // Gate first, then row 7, then operation 2.
  EXPECT_EQ(generator_bytes(*varnak2::adapt_simple_generator(U32ArithmeticGenerator(U32ArithmeticGate(3), 7, 2))),
            words({3, 7, 2}));
  EXPECT_EQ(gate_bytes(U32AddManyGate(3, 5)), words({3, 5}));
  EXPECT_EQ(generator_bytes(*varnak2::adapt_simple_generator(U32AddManyGenerator(U32AddManyGate(3, 5), 9, 4))),
            words({3, 5, 9, 4}));
  EXPECT_EQ(gate_bytes(U32SubtractionGate(6)), words({6}));
  EXPECT_EQ(generator_bytes(*varnak2::adapt_simple_generator(U32SubtractionGenerator(U32SubtractionGate(6), 4, 5))),
            words({6, 4, 5}));
  EXPECT_EQ(gate_bytes(U32RangeCheckGate(4)), words({4}));
  // For range check and comparison the row comes before the gate's parameters, the reverse of the
  // other generators. There is no operation index, as one generator fills the whole row.
  EXPECT_EQ(generator_bytes(*U32RangeCheckGate(4).generators(3, {})[0]), words({3, 4}));
  EXPECT_EQ(gate_bytes(ComparisonGate(32, 16)), words({32, 16}));
  EXPECT_EQ(generator_bytes(*ComparisonGate(32, 16).generators(7, {})[0]), words({7, 32, 16}));
  EXPECT_EQ(gate_bytes(U32InterleaveGate(3)), words({3}));
  EXPECT_EQ(generator_bytes(*U32InterleaveGate(3).generators(7, {})[2]), words({3, 7, 2}));
  EXPECT_EQ(gate_bytes(UninterleaveToU32Gate(2)), words({2}));
  EXPECT_EQ(generator_bytes(*UninterleaveToU32Gate(2).generators(7, {})[1]), words({2, 7, 1}));
  // Generator ids carry no parameters, unlike gate ids.
  EXPECT_EQ(U32ArithmeticGate(3).generators(0, {})[0]->id(), "U32ArithmeticGenerator");
  EXPECT_EQ(U32AddManyGate(3, 5).generators(0, {})[0]->id(), "U32AddManyGenerator");
  EXPECT_EQ(U32SubtractionGate(6).generators(0, {})[0]->id(), "U32SubtractionGenerator");
  EXPECT_EQ(U32RangeCheckGate(2).generators(0, {})[0]->id(), "U32RangeCheckGenerator");
  EXPECT_EQ(ComparisonGate(32, 16).generators(0, {})[0]->id(), "ComparisonGenerator");
  EXPECT_EQ(U32InterleaveGate(3).generators(0, {})[0]->id(), "U32InterleaveGenerator");
  EXPECT_EQ(UninterleaveToU32Gate(2).generators(0, {})[0]->id(), "UninterleaveToU32Generator");
}

// ---- forms agree ----------------------------------------------------------------------

// Random extension wires: the circuit form, evaluated, equals the extension form.
void expect_circuit_matches_native(const Gate& gate, uint64_t seed = 1) {
  SCOPED_TRACE(gate.id());
  std::mt19937_64 rng(seed);
  // Reduced modulo the field order, so the value is a canonical field element.
  const auto rf = [&] { return F{rng() % F::ORDER}; };
  CircuitBuilder b{CircuitConfig{}};
  varnak2::PartialWitness pw;
  std::vector<FE> wires;
  std::vector<varnak2::ExtensionTarget> targets;
  // Random wires do not form a valid row, so the constraints take arbitrary nonzero values.
  // Agreement on those says far more than two forms both giving zero on a satisfied row.
  for (size_t i = 0; i < gate.num_wires(); ++i) {
    wires.emplace_back(rf(), rf());
    targets.push_back(b.new_virtual_extension_target());
    ASSERT_TRUE(pw.set_extension_target(targets.back(), wires.back()).has_value());
  }
  // Evaluation asks for a public-input hash. Both sides get zeros, so it cannot cause a
  // difference.
  const varnak2::HashOut hash{};
  const varnak2::HashOutTarget hash_t = b.new_virtual_hash();
  for (size_t i = 0; i < 4; ++i) ASSERT_TRUE(pw.set_target(hash_t.elements[i], F::ZERO).has_value());
  const std::vector<FE> native = gate.eval_unfiltered(varnak2::EvaluationVars{{}, wires, &hash});
  const auto in_circuit = gate.eval_unfiltered_circuit(b, varnak2::EvaluationTargets{{}, targets, hash_t});
  // Stops on a length mismatch, because the loop below indexes both lists.
  ASSERT_EQ(in_circuit.size(), native.size());
  circuit_eval::CircuitEvaluator eval(b, pw);
  for (size_t k = 0; k < native.size(); ++k) EXPECT_EQ(eval.ext(in_circuit[k]), native[k]) << "constraint " << k;
  // The circuit form may add gates of its own to the builder, and their rows have to hold as well.
  eval.expect_rows_satisfied();
}

TEST(U32Gates, FormsAgreeOnRandomRows) {
  gate_testing::Rng rng;
  gate_testing::expect_forms_agree(U32ArithmeticGate(3), rng, 4);
  gate_testing::expect_forms_agree(U32AddManyGate(3, 5), rng, 4);
  gate_testing::expect_forms_agree(U32SubtractionGate(6), rng, 4);
  gate_testing::expect_forms_agree(U32RangeCheckGate(7), rng, 4);
  gate_testing::expect_forms_agree(ComparisonGate(32, 16), rng, 4);
  gate_testing::expect_forms_agree(ComparisonGate(33, 16), rng, 2);
  gate_testing::expect_forms_agree(U32InterleaveGate(3), rng, 4);
  gate_testing::expect_forms_agree(UninterleaveToU32Gate(2), rng, 4);
  // Two wires are given where one operation needs 38, so the evaluation has to stop instead of
  // reading past the end.
  EXPECT_DEATH(gate_testing::eval_point_by_point(U32ArithmeticGate(1), gate_testing::Batch{1, {}, fs({1, 2})}.vars()),
               "invalid memory access in PackedStridedView");
}

// Two operations per gate are enough to reach the wire offsets of an operation other than the
// first.
TEST(U32Gates, CircuitFormsMatchNative) {
  expect_circuit_matches_native(U32ArithmeticGate(2));
  expect_circuit_matches_native(U32AddManyGate(3, 2));
  expect_circuit_matches_native(U32SubtractionGate(2));
  expect_circuit_matches_native(U32RangeCheckGate(2));
  expect_circuit_matches_native(ComparisonGate(32, 16));
  expect_circuit_matches_native(ComparisonGate(33, 16));
  expect_circuit_matches_native(U32InterleaveGate(2));
  expect_circuit_matches_native(UninterleaveToU32Gate(2));
}

TEST(U32Gates, BaseOneRefusedForPackedGates) {
  // 114 wires and 108 outputs are the exact sizes for three operations, so the abort comes from
  // the refusal and not from a short buffer.
  const std::vector<F> w(114);
  gate_testing::Batch batch{1, {}, w};
  std::vector<F> out(108);
  varnak2::StridedConstraintSink sink(out, 1, 0);
  const Gate& g = U32ArithmeticGate(3);
  EXPECT_DEATH(g.eval_unfiltered_base_one(batch.vars().view(0), sink), "use eval_unfiltered_base_packed instead");
}

// Random 32-bit inputs (and borrows, carries of 0 or 1): the generators fill rows on
// which every constraint vanishes, in each form.
TEST(U32Gates, GeneratorsFillSatisfyingRows) {
  std::mt19937_64 rng(9);
  const auto u32 = [&] { return rng() & U32_MAX; };
  const U32ArithmeticGate arith(3);
  const U32AddManyGate add(3, 5);
  const U32SubtractionGate sub(6);
  const U32RangeCheckGate range(7);
  const ComparisonGate cmp(32, 16);
  const U32InterleaveGate inter(3);
  const UninterleaveToU32Gate uninter(2);
  for (int t = 0; t < 10; ++t) {
    // Holds pointers to the gates declared above the loop, which outlive it. An empty optional
    // marks a wire the generators have to fill.
    std::vector<std::pair<const Gate*, std::vector<std::optional<F>>>> rows;
    auto inputs = [&](const Gate& g) { return std::vector<std::optional<F>>(g.num_wires()); };
    auto a = inputs(arith);
    for (size_t i = 0; i < 3; ++i)
      for (size_t j = 0; j < 3; ++j) a[6 * i + j] = F{u32()};
    rows.emplace_back(&arith, a);
    auto m = inputs(add);
    for (size_t i = 0; i < 5; ++i) {
      for (size_t j = 0; j < 3; ++j) m[add.wire_ith_op_jth_addend(i, j)] = F{u32()};
      m[add.wire_ith_carry(i)] = F{rng() & 1};
    }
    rows.emplace_back(&add, m);
    auto s = inputs(sub);
    for (size_t i = 0; i < 6; ++i) {
      s[5 * i] = F{u32()};
      // Every third round sets y equal to x, so the difference is 0, or wraps to 2^32 - 1 if the
      // borrow is 1. Random pairs would hardly ever hit this.
      s[5 * i + 1] = F{t % 3 == 0 ? s[5 * i]->to_canonical_u64() : u32()};
      s[5 * i + 2] = F{rng() & 1};
    }
    rows.emplace_back(&sub, s);
    auto r = inputs(range);
    for (size_t i = 0; i < 7; ++i) r[i] = F{u32()};
    rows.emplace_back(&range, r);
    auto c = inputs(cmp);
    c[0] = F{u32()};
    // Rounds cycle through equal inputs, inputs that differ in one bit and unrelated ones. With
    // one flipped bit a single chunk decides the answer, wherever it lies.
    c[1] = t % 3 == 0 ? c[0] : F{t % 3 == 1 ? c[0]->to_canonical_u64() ^ (uint64_t{1} << (rng() % 32)) : u32()};
    rows.emplace_back(&cmp, c);
    auto x = inputs(inter);
    for (size_t i = 0; i < 3; ++i) x[2 * i] = F{u32()};
    rows.emplace_back(&inter, x);
    auto z = inputs(uninter);
    // An interleaved value uses even bit positions only, so the sum of two has 0, 1 or 2 in each
    // bit pair and never carries into the next. It is at most 0xaaaaaaaaaaaaaaaa, which is below
    // p.
    for (size_t i = 0; i < 2; ++i) z[3 * i] = F{interleave_bits(uint32_t(u32())) + interleave_bits(uint32_t(u32()))};
    rows.emplace_back(&uninter, z);
    for (const auto& [g, in] : rows) {
      SCOPED_TRACE(g->id());
      const auto filled = run_generators(*g, {}, in);
      ASSERT_FALSE(filled.error.has_value());
      EXPECT_TRUE(broken(*g, filled.wires).empty());
      // The same row through the batch evaluator, where all constraints must come out as zero.
      EXPECT_TRUE(gate_testing::eval_batch(*g, {}, {filled.wires}) == std::vector<F>(g->num_constraints()));
    }
  }
}

// ---- witness vectors ------------------------------------------------------------------

TEST(U32ArithmeticGateTest, WitnessVectors) {
  const U32ArithmeticGate g(1);
  struct Case {
    uint64_t a, b, c, low, high;
  };
  for (const Case& k : {Case{U32_MAX, U32_MAX, U32_MAX, 0, U32_MAX}, Case{0, 0, 0, 0, 0},
                        Case{0x10000, 0x10000, 5, 5, 1}, Case{0x12345678, 0x9abcdef0, 0x0fedcba9, 0, 0}}) {
    const auto w = fill(g, {{0, k.a}, {1, k.b}, {2, k.c}});
    const unsigned __int128 v = (unsigned __int128)k.a * k.b + k.c;
    EXPECT_EQ(w[3], F{uint64_t(v) & U32_MAX});
    EXPECT_EQ(w[4], F{uint64_t(v >> 32)});
    // For the largest inputs high is 2^32 - 1, so 2^32 - 1 - high is 0 and has no inverse. The
    // inverse wire then holds 0, which is allowed because low is 0.
    if (k.high == U32_MAX) {
      EXPECT_EQ(w[3], F{k.low});
      EXPECT_EQ(w[5], F::ZERO);
    }
    // The 64-bit result is cut into 2-bit limbs from wire 6 on, least significant first: limbs 0
    // to 15 make up low and 16 to 31 high.
    for (size_t j = 0; j < 32; ++j) EXPECT_EQ(w[6 + j], F{uint64_t(v >> (2 * j)) & 3}) << j;
    EXPECT_TRUE(broken(g, w).empty());
  }
  const auto zero = fill(g, {{0, 0}, {1, 0}, {2, 0}});
  // With high = 0 the inverse wire holds the inverse of 2^32 - 1 - 0.
  EXPECT_EQ(zero[5], F{U32_MAX}.inverse());
  const auto max = fill(g, {{0, U32_MAX}, {1, U32_MAX}, {2, U32_MAX}});
  for (size_t j = 16; j < 32; ++j) EXPECT_EQ(max[6 + j], F{3});

  // high = 2^32 - 1 with low != 0 fails constraint 1 whatever the inverse wire holds.
  std::vector<F> forged = max;
  // high = 2^32 - 1 with low = 1 spells 2^64 - 2^32 + 1, which is p and so equals 0 in the field.
  // Without this constraint a result of 0 could also be written as this second pair.
  forged[3] = F{1};
  for (uint64_t inv : {0ULL, 1ULL, 12345ULL}) {
    forged[5] = F{inv};
    const auto bad = broken(g, forged);
    ASSERT_FALSE(bad.empty());
    EXPECT_EQ(bad[0], 0u);
  }
  // A limb moved within 0..3 breaks only its half's recomposition; out of range also
  // its own check. Limb j's check is constraint 2 + (31 - j).
  std::vector<F> w = fill(g, {{0, 7}, {1, 9}, {2, 1}});
  w[6 + 3] = w[6 + 3] + F::ONE;  // limb 3 of 64 = 0
  EXPECT_EQ(broken(g, w), (std::vector<size_t>{34}));
  // 63 + 2^32 - 1 = 2^32 + 62, so high is 1: limb 16 holds 1 and limb 20 holds 0. Limb 20 belongs
  // to the high half, whose sum is constraint 35, while the low half's is 34.
  w = fill(g, {{0, 7}, {1, 9}, {2, 0xFFFFFFFF}});
  w[6 + 20] = F{4};  // limb 20 held 0
  EXPECT_EQ(broken(g, w), (std::vector<size_t>{2 + 11, 35}));
}

TEST(U32AddManyGateTest, WitnessVectors) {
  const U32AddManyGate g(3, 1);
  // Wires 0 to 2 are the addends, 3 the carry-in, 4 the result and 5 the carry-out. The total is 4
  // * (2^32 - 1) = 3 * 2^32 + 0xfffffffc. The result ends in binary 1100, so its lowest limb is 0
  // and the other fifteen are 3.
  auto w = fill(g, {{0, U32_MAX}, {1, U32_MAX}, {2, U32_MAX}, {3, U32_MAX}});
  EXPECT_EQ(w[4], F{0xfffffffc});
  EXPECT_EQ(w[5], F{3});
  EXPECT_EQ(w[6], F{0});
  for (size_t j = 1; j < 16; ++j) EXPECT_EQ(w[6 + j], F{3});
  EXPECT_EQ(w[22], F{3});
  EXPECT_EQ(w[23], F{0});
  EXPECT_TRUE(broken(g, w).empty());
  const auto z = fill(g, {{0, 0}, {1, 0}, {2, 0}, {3, 0}});
  EXPECT_TRUE(broken(g, z).empty());
  for (size_t c = 4; c < z.size(); ++c) EXPECT_EQ(z[c], F::ZERO);
  // Constraint order: the sum, limb checks 17 down to 0, the result and carry sums.
  w[22] = F{2};  // carry limb 0
  // The limb goes from 3 to 2 and stays in range, so its own check holds and just the carry sum,
  // the last of the 21 constraints, fails.
  EXPECT_EQ(broken(g, w), (std::vector<size_t>{20}));
  // Sixteen addends of 2^32 - 1 and a carry-in: the carry outgrows its 4 bits.
  const U32AddManyGate wide(16, 1);
  std::vector<std::optional<F>> in(wide.num_wires());
  // Wires 0 to 15 are the addends and 16 the carry-in. 17 * (2^32 - 1) = 16 * 2^32 + (2^32 - 17),
  // a carry of 16, while two 2-bit limbs reach 15 at most.
  for (size_t j = 0; j <= 16; ++j) in[j] = F{U32_MAX};
  const auto r = run_generators(wide, {}, in);
  EXPECT_EQ(broken(wide, r.wires), (std::vector<size_t>{20}));
}

TEST(U32SubtractionGateTest, WitnessVectors) {
  const U32SubtractionGate g(1);
  struct Case {
    uint64_t x, y, bin, res, bout;
  };
  // A borrow-in of 2 also gives a satisfied row: 0 - 0 - 2 wraps to 0xfffffffe with a borrow-out
  // of 1.
  for (const Case& k :
       {Case{5, 3, 0, 2, 0}, Case{0, 1, 0, U32_MAX, 1}, Case{0, 0, 1, U32_MAX, 1}, Case{77, 77, 0, 0, 0},
        Case{U32_MAX, 0, 1, 0xfffffffe, 0}, Case{0, 0, 2, 0xfffffffe, 1}, Case{5, 7, 0, 0xfffffffe, 1}}) {
    const auto w = fill(g, {{0, k.x}, {1, k.y}, {2, k.bin}});
    EXPECT_EQ(w[3], F{k.res}) << k.x << " " << k.y;
    EXPECT_EQ(w[4], F{k.bout});
    for (size_t j = 0; j < 16; ++j) EXPECT_EQ(w[5 + j], F{(k.res >> (2 * j)) & 3});
    EXPECT_TRUE(broken(g, w).empty());
  }
  auto w = fill(g, {{0, 5}, {1, 3}, {2, 0}});
  w[4] = F{2};
  const auto ev = eval_lifted(g, {}, w);
  // The borrow-out b is held to a bit by b * (1 - b), the last constraint. For b = 2 that is 2 *
  // -1 = -2.
  EXPECT_EQ(ev[18], FE(-F{2}));
  w = fill(g, {{0, 5}, {1, 3}, {2, 0}});
  w[5 + 0] = F{3};  // limb 0 of 2 was 2
  // 3 is still a valid limb, so the limb checks 1 to 16 hold and only the sum of the limbs, now 3
  // against a result of 2, is off.
  EXPECT_EQ(broken(g, w), (std::vector<size_t>{17}));
}

TEST(U32RangeCheckGateTest, WitnessVectorsAndBadValues) {
  const U32RangeCheckGate g(4);
  auto w = fill(g, {{0, 0}, {1, U32_MAX}, {2, 0x12345678}, {3, 0x80000000}});
  // The 2-bit limbs of 0x12345678, least significant first: the last digit 8 = 10 00 gives 0, 2
  // and the digit 7 = 01 11 gives 3, 1.
  const uint64_t limbs[] = {0, 2, 3, 1, 2, 1, 1, 1, 0, 1, 3, 0, 2, 0, 1, 0};
  for (size_t j = 0; j < 16; ++j) {
    EXPECT_EQ(w[g.wire_ith_input_limb_jth_aux_limb(0, j)], F::ZERO);
    EXPECT_EQ(w[g.wire_ith_input_limb_jth_aux_limb(1, j)], F{3});
    EXPECT_EQ(w[g.wire_ith_input_limb_jth_aux_limb(2, j)], F{limbs[j]});
  }
  EXPECT_TRUE(broken(g, w).empty());
  // 2^32 and p - 1 have low halves 0: limbs 0, and the recomposition is off by the value.
  for (uint64_t bad : {uint64_t{1} << 32, F::ORDER - 1}) {
    const auto v = fill(g, {{0, 1}, {1, bad}, {2, 2}, {3, 3}});
    // An input has 17 constraints, its limb sum and then 16 limb checks, so input 1 starts at 17.
    // The limb sum minus the value leaves 0 - bad.
    EXPECT_EQ(broken(g, v), (std::vector<size_t>{17}));
    EXPECT_EQ(eval_lifted(g, {}, v)[17], FE(-F{bad}));
  }
  w[g.wire_ith_input_limb_jth_aux_limb(3, 5)] = F{4};
  // Input 3 starts at 3 * 17 = 51. Limb checks run upwards here, so limb 5 is at 51 + 1 + 5,
  // whereas the arithmetic gate lists its limbs from the top down.
  EXPECT_EQ(broken(g, w), (std::vector<size_t>{51, 51 + 1 + 5}));

  // No inputs: nothing to check, and the circuit form still asks for the constant 4.
  const U32RangeCheckGate empty(0);
  EXPECT_EQ(empty.num_wires(), 0u);
  EXPECT_TRUE(fill(empty, {}).empty());
  CircuitBuilder b{CircuitConfig{}};
  EXPECT_TRUE(empty.eval_unfiltered_circuit(b, varnak2::EvaluationTargets{}).empty());
  // 4 is the base in which the 2-bit limbs are summed.
  EXPECT_TRUE(b.constant_targets().contains(F{4}));
}

TEST(ComparisonGateTest, WitnessVectors) {
  const ComparisonGate g(32, 16);
  // 5 against 3: chunks (1, 1) and (3, 0); d = -1, 2^2 + d = 3.
  auto w = fill(g, {{0, 5}, {1, 3}});
  EXPECT_EQ(w[2], F::ZERO);
  // Wire 3 holds d, second minus first in the highest chunk that differs. Chunk 1 is 1 against 0,
  // so d = -1, and it overrides chunk 0, where 3 - 1 = 2 points the other way.
  EXPECT_EQ(w[3], F::NEG_ONE);
  EXPECT_EQ(w[g.wire_first_chunk_val(0)], F{1});
  EXPECT_EQ(w[g.wire_first_chunk_val(1)], F{1});
  EXPECT_EQ(w[g.wire_second_chunk_val(0)], F{3});
  EXPECT_EQ(w[g.wire_second_chunk_val(1)], F{0});
  EXPECT_EQ(w[g.wire_intermediate_value(0)], F::ZERO);
  EXPECT_EQ(w[g.wire_intermediate_value(1)], F::ZERO);
  // Chunks are walked from low to high. Where they differ this wire is 0, and where they match it
  // passes on the d found so far, so -1 travels from chunk 2 to the top.
  for (size_t i = 2; i < 16; ++i) EXPECT_EQ(w[g.wire_intermediate_value(i)], F::NEG_ONE);
  // The bits of 2^2 + d, lowest first. Adding 4 keeps the number positive, and its top bit is set
  // exactly when d >= 0, which is the answer: 4 - 1 = 011 in binary means first > second.
  EXPECT_EQ((std::vector<F>{w[g.wire_most_significant_diff_bit(0)], w[g.wire_most_significant_diff_bit(1)],
                            w[g.wire_most_significant_diff_bit(2)]}),
            fs({1, 1, 0}));
  EXPECT_TRUE(broken(g, w).empty());

  w = fill(g, {{0, 3}, {1, 5}});
  EXPECT_EQ(w[2], F::ONE);
  EXPECT_EQ(w[3], F::ONE);
  // 4 + 1 = 5 is 101, and the top bit is set.
  EXPECT_EQ((std::vector<F>{w[g.wire_most_significant_diff_bit(0)], w[g.wire_most_significant_diff_bit(1)],
                            w[g.wire_most_significant_diff_bit(2)]}),
            fs({1, 0, 1}));
  EXPECT_TRUE(broken(g, w).empty());

  w = fill(g, {{0, 0xabcdef}, {1, 0xabcdef}});
  EXPECT_EQ(w[2], F::ONE);
  EXPECT_EQ(w[3], F::ZERO);
  for (size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(w[g.wire_chunks_equal(i)], F::ONE);
    EXPECT_EQ(w[g.wire_equality_dummy(i)], F::ONE);
    EXPECT_EQ(w[g.wire_intermediate_value(i)], F::ZERO);
  }
  // With no differing chunk d stays 0, and 4 + 0 = 100 sets the top bit, so equal inputs count as
  // less or equal.
  EXPECT_EQ(w[g.wire_most_significant_diff_bit(2)], F::ONE);
  EXPECT_TRUE(broken(g, w).empty());

  w = fill(g, {{0, 0}, {1, U32_MAX}});
  EXPECT_EQ(w[2], F::ONE);
  // The largest possible d for 2-bit chunks, 3 - 0. 4 + 3 = 7 still fits the three bits.
  EXPECT_EQ(w[3], F{3});
  EXPECT_TRUE(broken(g, w).empty());

  // A changed answer breaks only the last constraint.
  w[2] = F::ZERO;
  EXPECT_EQ(broken(g, w), (std::vector<size_t>{87}));

  // Inputs beyond the chunks lose their high bits: the recomposition fails.
  for (uint64_t bad : {uint64_t{1} << 32, F::ORDER - 1}) {
    // Constraint 0 rebuilds the first input from its chunks and constraint 1 the second. Only the
    // lowest broken index is compared, so the test does not depend on what else fails.
    EXPECT_EQ(broken(g, fill(g, {{0, bad}, {1, 7}})).front(), 0u);
    EXPECT_EQ(broken(g, fill(g, {{0, 7}, {1, bad}})).front(), 1u);
  }

  // Width 3: values up to 2^48 - 1 compare correctly.
  const ComparisonGate wide(33, 16);
  std::mt19937_64 rng(3);
  for (int t = 0; t < 20; ++t) {
    // The shift leaves 48-bit values, as much as 16 chunks of 3 bits can hold. Every fourth pair
    // is equal, since random 48-bit values would hardly ever tie.
    const uint64_t a = rng() >> 16, b = t % 4 == 0 ? a : rng() >> 16;
    const auto v = fill(wide, {{0, a}, {1, b}});
    EXPECT_EQ(v[2], F::from_bool(a <= b));
    EXPECT_TRUE(broken(wide, v).empty());
  }
}

TEST(U32InterleaveGateTest, WitnessVectors) {
  const U32InterleaveGate g(1);
  struct Case {
    uint64_t x, y;
  };
  // Bit i of x moves to bit 2i with zeros between, so bit 31 lands on bit 62 and 32 ones become
  // 0x5555555555555555.
  for (const Case& k : {Case{0, 0}, Case{1, 1}, Case{0x80000000, uint64_t{1} << 62}, Case{U32_MAX, 0x5555555555555555},
                        Case{0x12345678, 0x0104051011141540}}) {
    const auto w = fill(g, {{0, k.x}});
    EXPECT_EQ(w[1], F{k.y});
    // The plain function has to agree with the gate, since other tests use it to prepare inputs.
    EXPECT_EQ(interleave_bits(uint32_t(k.x)), k.y);
    EXPECT_TRUE(broken(g, w).empty());
  }
  auto w = fill(g, {{0, 0x12345678}});
  const char* bits = "00010010001101000101011001111000";
  // Bits are stored from the most significant down, so wire 2 holds bit 31 and wire 2 + k holds
  // bit 31 - k.
  for (size_t k = 0; k < 32; ++k) EXPECT_EQ(w[2 + k], F{uint64_t(bits[k] - '0')}) << k;
  w[2 + 7] = F::ONE - w[2 + 7];
  // One set of bit wires feeds both sums, x at constraint 0 and the interleaved value at 1, so a
  // flipped bit breaks both. It is still 0 or 1, and its own check holds.
  EXPECT_EQ(broken(g, w), (std::vector<size_t>{0, 1}));
  w[2 + 7] = F{2};
  // The bit check is b * (b - 1), which gives 2 for b = 2. It stands at 2 + k, after the two sums.
  EXPECT_EQ(eval_lifted(g, {}, w)[2 + 7], FE(F{2}));
  // Not below 2^32: the low half is written, and x's recomposition fails.
  for (uint64_t bad : {uint64_t{1} << 32, F::ORDER - 1})
    EXPECT_EQ(broken(g, fill(g, {{0, bad}})), (std::vector<size_t>{0}));
}

TEST(UninterleaveToU32GateTest, WitnessVectors) {
  const UninterleaveToU32Gate g(1);
  struct Case {
    uint64_t z, odd, even;
  };
  // Odd-position bits go to wire 1 and even ones to wire 2. The last value is 0x12345678 and
  // 0x0f0f0f0f interleaved and added: a bit pair holds the sum of two bits, so its high bit is
  // their AND, 0x02040608, and its low bit their XOR, 0x1d3b5977. 0xffffffff00000000 is p - 1, the
  // largest input a wire can carry.
  for (const Case& k :
       {Case{0x5555555555555555, 0, U32_MAX}, Case{0xaaaaaaaaaaaaaaaa, U32_MAX, 0}, Case{3, 1, 1},
        Case{0xffffffff00000000, 0xffff0000, 0xffff0000}, Case{0x0159056511691595, 0x02040608, 0x1d3b5977}}) {
    const auto w = fill(g, {{0, k.z}});
    EXPECT_EQ(w[1], F{k.odd});
    EXPECT_EQ(w[2], F{k.even});
    // Wire 3 holds bit 63 and wire 66 holds bit 0.
    for (size_t p = 0; p < 64; ++p) EXPECT_EQ(w[3 + p], F{(k.z >> (63 - p)) & 1});
    EXPECT_TRUE(broken(g, w).empty());
  }
  auto w = fill(g, {{0, 0x0159056511691595}});
  std::swap(w[1], w[2]);
  // Both outputs have a constraint of their own, so the swap breaks 1 and 2. Constraint 0, which
  // rebuilds the input from its bits, does not involve them.
  EXPECT_EQ(broken(g, w), (std::vector<size_t>{1, 2}));
}

}  // namespace
