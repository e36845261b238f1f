/*
 * Tests the splitting, summing, range-check and random-access gadgets on two levels: the rows and
 * copy constraints they place, and the values their generators compute. A test records gadgets in
 * the fixture's builder and input values in its witness, then constructs an evaluator, which runs
 * the generators and reports conflicts as test failures. Tests that expect a conflict collect
 * those failures instead of letting them through. Row and wire numbers are written out, so they
 * depend on the order of the gadget calls.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <vector>

#include "circuit_eval_testing.hpp"
#include "varnak2/gadgets/random_access.hpp"
#include "varnak2/gadgets/range_check.hpp"
#include "varnak2/gadgets/split_base.hpp"
#include "varnak2/gates/arithmetic_base.hpp"
#include "varnak2/gates/base_sum.hpp"
#include "varnak2/gates/random_access.hpp"
#include "varnak2/plonk/circuit_builder.hpp"

namespace {

using circuit_eval::CircuitEvaluator;
using circuit_eval::rows_of;
using field::GoldilocksField;
using varnak2::BoolTarget;
using varnak2::CircuitBuilder;
using varnak2::CircuitConfig;
using varnak2::Target;

using F = GoldilocksField;
using Pair = std::pair<Target, Target>;

// Ids for counting rows by gate type: 63 binary limbs and 20 arithmetic operations per row under
// the default configuration.
const std::string BASE2_ID = varnak2::BaseSumGate<2>(63).id();
const std::string ARITH_ID = varnak2::ArithmeticGate(20).id();

// Holds the builder, the witness and a fixed-seed generator, so the random values are the same in
// every run. Targets handed out by input belong to the current b; replacing b calls for a new
// witness too.
struct SplitGadgets : ::testing::Test {
  CircuitBuilder b{CircuitConfig{}};
  varnak2::PartialWitness inputs;
  std::mt19937_64 rng{17};

  // Creates a virtual target and records its value, so each call takes the next virtual index.
  Target input(F value) {
    const Target t = b.new_virtual_target();
    EXPECT_TRUE(inputs.set_target(t, value).has_value());
    return t;
  }
  // Returns the bits lowest first as separate inputs. n must not exceed 64, because v is shifted
  // by up to n - 1.
  std::vector<BoolTarget> bits_of(uint64_t v, size_t n) {
    std::vector<BoolTarget> bits;
    for (size_t i = 0; i < n; ++i) bits.push_back(BoolTarget::new_unsafe(input(F::from_bool((v >> i) & 1))));
    return bits;
  }
  // The order within the pair matters: {a, b} does not match a constraint recorded as {b, a}.
  bool has_constraint(const Pair& p) const {
    for (const auto& cc : b.copy_constraints())
      if (cc.pair == p) return true;
    return false;
  }
  // Messages of the test failures the evaluation raises (partition conflicts).
  std::vector<std::string> evaluation_failures() {
    ::testing::TestPartResultArray failures;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      // Failures are intercepted only while the reporter lives, so the evaluation has to happen
      // inside this scope. Its end restores normal reporting before the messages are read.
      CircuitEvaluator eval(b, inputs);
    }
    std::vector<std::string> out;
    for (int i = 0; i < failures.size(); ++i) out.push_back(failures.GetTestPartResult(i).message());
    return out;
  }
};

TEST_F(SplitGadgets, SplitLeValuesAndRows) {
  struct Case {
    size_t num_bits, rows;
  };
  // A row holds 63 bits, so the row count is the width divided by 63, rounded up: 126 bits take 2
  // rows and 127 take 3.
  for (const Case c : {Case{1, 1}, Case{32, 1}, Case{63, 1}, Case{64, 2}, Case{126, 2}, Case{127, 3}}) {
    // Each case gets an empty builder, so that rows_of counts its rows alone, and an empty
    // witness, since target indices start over.
    CircuitBuilder fresh{CircuitConfig{}};
    std::swap(b, fresh);
    inputs = varnak2::PartialWitness{};
    // Widths of 64 and more draw any field value; narrower ones are masked to fit. The split also
    // keeps the shift below 64, beyond which it would be undefined.
    const uint64_t v = c.num_bits >= 64 ? (rng() % F::ORDER) : (rng() & ((uint64_t{1} << c.num_bits) - 1));
    const Target x = input(F{v});
    const auto bits = varnak2::split_le(b, x, c.num_bits);
    ASSERT_EQ(bits.size(), c.num_bits);
    EXPECT_EQ(rows_of(b, BASE2_ID), c.rows) << c.num_bits;
    CircuitEvaluator eval(b, inputs);
    for (size_t i = 0; i < c.num_bits; ++i)
      EXPECT_EQ(eval.value(bits[i].target), F::from_bool(i < 64 && ((v >> i) & 1))) << c.num_bits << " bit " << i;
    eval.expect_rows_satisfied();
  }
}

TEST_F(SplitGadgets, SplitLeLayout) {
  const Target x = b.new_virtual_target();
  // Splitting into zero bits returns no targets and places neither a row nor a generator.
  EXPECT_TRUE(varnak2::split_le(b, x, 0).empty());
  EXPECT_EQ(b.row_count(), 0u);
  EXPECT_TRUE(b.generators().empty());

  // 63 bits: one row whose sum wire itself is tied to x.
  varnak2::split_le(b, x, 63);
  // Wire 0 of a base-sum row carries the sum and wires 1 to 63 the limbs.
  EXPECT_TRUE(has_constraint({Target::wire(0, 0), x}));

  // 64 bits: limbs 2..63 of the second row tied to 0, the rows recombined with 2^63.
  CircuitBuilder c{CircuitConfig{}};
  std::swap(b, c);
  const Target y = b.new_virtual_target();
  const auto bits = varnak2::split_le(b, y, 64);
  // Bit 63 is the first limb of the second row, since row 0 holds bits 0 to 62.
  EXPECT_EQ(bits[63].target, Target::wire(1, 1));
  for (size_t col = 2; col <= 63; ++col) EXPECT_TRUE(has_constraint({Target::wire(1, col), b.zero()})) << col;
  // Column 1 holds that real bit, so it must stay free while the columns after it are tied to
  // zero.
  EXPECT_FALSE(has_constraint({Target::wire(1, 1), b.zero()}));
  const Target recombined =
      b.arithmetic(F::ONE, F::ONE, b.constant(F::from_canonical_u64(uint64_t{1} << 63)), Target::wire(1, 0),
                   Target::wire(0, 0));  // the memo returns the gadget's own operation
  EXPECT_TRUE(has_constraint({recombined, y}));
  EXPECT_EQ(b.generators().back()->id(), "WireSplitGenerator");

  CircuitConfig one_wire;
  // A single routed wire would be taken by the sum and leave none for a limb.
  one_wire.num_routed_wires = 1;
  CircuitBuilder tiny{one_wire};
  EXPECT_DEATH(varnak2::split_le(tiny, tiny.zero(), 5), "split_le needs");
}

TEST_F(SplitGadgets, RangeCheckRejectsWideValues) {
  // The surplus limb tied to 0 and the recombination tied to x both conflict.
  for (const auto& [num_bits, value] : {std::pair<size_t, uint64_t>{8, 256}, {63, uint64_t{1} << 63}, {3, 9}}) {
    CircuitBuilder fresh{CircuitConfig{}};
    std::swap(b, fresh);
    inputs = varnak2::PartialWitness{};
    // At 8 bits, 256 has bit 8 set, and at 3 bits, 9 has bit 3 set; both land in a limb tied to
    // zero. At 63 bits the row has no surplus limb, so that case rests on the sum wire, whose
    // limbs reach at most 2^63 - 1.
    varnak2::range_check(b, input(F{value}), num_bits);
    const auto failures = evaluation_failures();
    // Fatal, because the next line reads the first message.
    ASSERT_FALSE(failures.empty()) << num_bits;
    EXPECT_NE(failures[0].find("set twice"), std::string::npos);
  }
}

TEST_F(SplitGadgets, LeSumRoutes) {
  // No bits give the zero target and one bit is returned as it is, both without placing a row.
  EXPECT_EQ(varnak2::le_sum(b, {}), b.zero());
  const auto one = bits_of(1, 1);
  EXPECT_EQ(varnak2::le_sum(b, one), one[0].target);
  EXPECT_EQ(b.row_count(), 0u);

  // 21 bits: 20 arithmetic operations, exactly one row; 22 bits: one base-sum row.
  const auto b21 = bits_of(0x1A2B3C, 21);
  const Target s21 = varnak2::le_sum(b, b21);
  EXPECT_EQ(rows_of(b, ARITH_ID), 1u);
  EXPECT_EQ(b.base_arithmetic_memo().size(), 20u);
  const auto b22 = bits_of(0x2FEDCB, 22);
  const Target s22 = varnak2::le_sum(b, b22);
  EXPECT_EQ(rows_of(b, BASE2_ID), 1u);
  EXPECT_EQ(s22, Target::wire(1, 0));
  // Limbs start at wire 1, so bit 21 sits at wire 22 and the unused wires 23 to 63 are tied to
  // zero.
  EXPECT_TRUE(has_constraint({b22[21].target, Target::wire(1, 22)}));
  for (size_t col = 23; col <= 63; ++col) EXPECT_TRUE(has_constraint({Target::wire(1, col), b.zero()}));
  EXPECT_EQ(b.generators().back()->id(), "BaseSumGenerator + Base: 2");
  const auto b63 = bits_of(0x7FFFFFFFFFFFFFFFULL, 63);
  const Target s63 = varnak2::le_sum(b, b63);

  CircuitEvaluator eval(b, inputs);
  EXPECT_EQ(eval.value(s21), F{0x1A2B3C & 0x1FFFFF});
  EXPECT_EQ(eval.value(s22), F{0x2FEDCB & 0x3FFFFF});
  EXPECT_EQ(eval.value(s63), F{0x7FFFFFFFFFFFFFFFULL});
  eval.expect_rows_satisfied();

  // 64 one bits would sum to 2^64 - 1, above the field order, whereas the largest 63-bit sum stays
  // below it.
  const auto b64 = bits_of(0, 64);
  EXPECT_DEATH(varnak2::le_sum(b, b64), "64 bits may overflow the field");
}

TEST_F(SplitGadgets, LeSumGateRouteRejectsNonBooleanLimb) {
  // 30 bits are too many for the arithmetic route, so a base-sum generator computes this sum.
  auto bits = bits_of(5, 30);
  // Writes to the map directly to replace the value that input already recorded for this bit.
  inputs.values_by_target[bits[4].target] = F{2};
  const Target sum = varnak2::le_sum(b, bits);
  CircuitEvaluator eval(b, inputs);
  EXPECT_FALSE(eval.find(sum).has_value());  // the generator failed instead of aborting
  EXPECT_GT(eval.unfinished_generators(), 0u);
}

TEST_F(SplitGadgets, SplitLeBaseFour) {
  // The literal is grouped into base-4 digits, highest first: 3, 2, 1, 0, 3, or 915. The limbs
  // come out lowest first, with a zero for the sixth.
  const Target x = input(F{0b11'10'01'00'11});
  const auto limbs = varnak2::split_le_base<4>(b, x, 6);
  ASSERT_EQ(limbs.size(), 6u);
  EXPECT_EQ(b.gate_instances()[0].gate_type.id(), varnak2::BaseSumGate<4>(6).id());
  // Here x comes first in the pair, while split_le records its sum wire first.
  EXPECT_EQ(b.copy_constraints()[0].pair, (Pair{x, Target::wire(0, 0)}));
  CircuitEvaluator eval(b, inputs);
  const uint64_t expected[] = {3, 0, 1, 2, 3, 0};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(eval.value(limbs[i]), F{expected[i]}) << i;
  eval.expect_rows_satisfied();
}

TEST_F(SplitGadgets, AssertBool) {
  varnak2::assert_bool(b, BoolTarget::new_unsafe(input(F::ONE)));
  varnak2::assert_bool(b, BoolTarget::new_unsafe(input(F::ZERO)));
  EXPECT_TRUE(evaluation_failures().empty());
  // 2 * 2 - 2 is 2 and not 0, so the new target breaks the boolean rule. The earlier bits stay in
  // the builder and are evaluated again.
  varnak2::assert_bool(b, BoolTarget::new_unsafe(input(F{2})));
  EXPECT_FALSE(evaluation_failures().empty());
}

TEST_F(SplitGadgets, SplitLowHigh) {
  const Target x = input(F{(uint64_t{1} << 40) + 5});
  ::testing::internal::CaptureStdout();
  const auto [low, high] = varnak2::split_low_high(b, x, 32, 64);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");  // debug records only
  // x took virtual index 0, so the two halves are the next targets created.
  EXPECT_EQ(low, Target::virtual_target(1));
  EXPECT_EQ(high, Target::virtual_target(2));
  // One range-check row for the 32 low bits and one for the 32 high bits.
  EXPECT_EQ(rows_of(b, BASE2_ID), 2u);
  // comp_x, then the canonicity check of a 64-bit split: is_equal's five operations and
  // the masked low half.
  EXPECT_EQ(b.base_arithmetic_memo().size(), 7u);
  EXPECT_EQ(b.generators().front()->id(), "LowHighGenerator");
  // Death statements run in a child process, so they leave this builder unchanged for the
  // evaluation below.
  EXPECT_DEATH(varnak2::split_low_high(b, x, 64, 64), "n_log < 64");
  EXPECT_DEATH(varnak2::split_low_high(b, x, 8, 4), "n_log <= num_bits");
  EXPECT_DEATH(varnak2::split_low_high(b, x, 32, 65), "num_bits <= 64");
  CircuitEvaluator eval(b, inputs);
  EXPECT_EQ(eval.value(low), F{5});
  // (2^40 + 5) >> 32 is 256, with 5 left in the low half.
  EXPECT_EQ(eval.value(high), F{256});
  eval.expect_rows_satisfied();
}

// Narrower splits place no canonicity check; 64-bit ones hold for every canonical value,
// the largest included, whatever n_log.
TEST_F(SplitGadgets, SplitLowHighWidths) {
  const Target x = input(F{0x1234});
  (void)varnak2::split_low_high(b, x, 8, 40);
  // Just the recombination is recorded. A 40-bit value is below the field order and has one
  // representation, whereas at 64 bits the element 5 could also be written as the order plus 5,
  // with low half 6 and high half 0xFFFFFFFF.
  EXPECT_EQ(b.base_arithmetic_memo().size(), 1u);
  // The order minus one is 0xFFFFFFFF00000000, the one canonical value whose upper 32 bits are all
  // ones; the last entry lies just below that case with a full low half.
  const uint64_t values[] = {0, 5, 0xFFFFFFFFULL, 0x100000000ULL, F::ORDER - 1, 0xFFFFFFFEFFFFFFFFULL};
  std::vector<std::tuple<uint64_t, size_t, Target, Target>> splits;
  // At n_log 0 the low half is always 0 and the high half is the whole value; 63 is the largest
  // n_log a 64-bit split accepts.
  for (size_t n_log : {32, 16, 40, 0, 63})
    for (uint64_t v : values) {
      const auto [low, high] = varnak2::split_low_high(b, input(F{v}), n_log, 64);
      splits.emplace_back(v, n_log, low, high);
    }
  CircuitEvaluator eval(b, inputs);
  for (const auto& [v, n_log, low, high] : splits) {
    EXPECT_EQ(eval.value(low), F{v & ((uint64_t{1} << n_log) - 1)}) << v << " " << n_log;
    EXPECT_EQ(eval.value(high), F{v >> n_log}) << v << " " << n_log;
  }
  eval.expect_rows_satisfied();
}

TEST_F(SplitGadgets, GeneratorBytes) {
  util::ByteWriter w;
  varnak2::LowHighGenerator(Target::wire(2, 3), 32, Target::virtual_target(4), Target::virtual_target(5))
      .serialize(w, varnak2::CommonCircuitData{});
  varnak2::WireSplitGenerator(Target::virtual_target(1), {7, 8}, 63).serialize(w, varnak2::CommonCircuitData{});
  varnak2::BaseSumGenerator(9, {BoolTarget::new_unsafe(Target::virtual_target(6))})
      .serialize(w, varnak2::CommonCircuitData{});
  util::ByteWriter e;
  // A wire target is written as tag 1, row and column, a virtual one as tag 0 and its index; c is
  // ignored for the latter.
  auto target = [&](bool wire, uint64_t a, uint64_t c) {
    e.put_u8(wire ? 1 : 0);
    e.put_u64(a);
    if (wire) e.put_u64(c);
  };
  target(true, 2, 3), e.put_u64(32), target(false, 4, 0), target(false, 5, 0);
  // Lists are preceded by their length: 2 before the rows 7 and 8, and 1 before the single bit
  // target on the next line.
  target(false, 1, 0), e.put_u64(2), e.put_u64(7), e.put_u64(8), e.put_u64(63);
  e.put_u64(9), e.put_u64(1), target(false, 6, 0);
  EXPECT_EQ(w.bytes(), e.bytes());
}

// ---- random access ---------------------------------------------------------------------

TEST_F(SplitGadgets, RandomAccessValuesAndPadding) {
  std::vector<F> vals(5);
  std::vector<Target> list;
  // The assignment inside the call stores the random value in vals for the comparison below and
  // passes it on as the input.
  for (F& v : vals) list.push_back(input(v = F{rng() % F::ORDER}));
  std::vector<Target> got;
  // Five entries are padded to eight, which needs a 3-bit index, and all five accesses share one
  // row.
  for (uint64_t i = 0; i < 5; ++i) got.push_back(varnak2::random_access(b, input(F{i}), list));
  const varnak2::RandomAccessGate gate8 = varnak2::RandomAccessGate::new_from_config(b.config(), 3);
  EXPECT_EQ(rows_of(b, gate8.id()), 1u);
  // Padding: entries 5..7 of copy 0 are the fifth entry.
  for (size_t j = 5; j < 8; ++j) EXPECT_TRUE(has_constraint({list[4], Target::wire(0, gate8.wire_list_item(j, 0))}));

  const Target only = b.new_virtual_target();
  const size_t before = b.copy_constraints().size();
  // A one-entry list returns its entry directly and adds no copy constraint, not even for the
  // index.
  EXPECT_EQ(varnak2::random_access(b, input(F::ZERO), std::vector<Target>{only}), only);
  EXPECT_EQ(b.copy_constraints().size(), before);

  CircuitEvaluator eval(b, inputs);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(eval.value(got[i]), vals[i]) << i;
  eval.expect_rows_satisfied();
}

TEST_F(SplitGadgets, RandomAccessSharesRowsAndRejectsBadLists) {
  const varnak2::RandomAccessGate gate16 = varnak2::RandomAccessGate::new_from_config(b.config(), 4);
  ASSERT_EQ(gate16.num_copies, 4u);
  const std::vector<Target> list = b.new_virtual_targets(16);
  std::vector<Target> claimed;
  // With four copies per row, the fifth access opens a second row and uses its copy 0.
  for (int i = 0; i < 5; ++i) claimed.push_back(varnak2::random_access(b, b.new_virtual_target(), list));
  EXPECT_EQ(rows_of(b, gate16.id()), 2u);
  EXPECT_EQ(b.gate_instances()[0].constants.size(), gate16.num_extra_constants);
  // Each access adds 18 constraints: 16 list entries, then the index, then the claimed element.
  // The index of the fourth access is therefore at 18 * 3 + 16 = 70.
  EXPECT_EQ(b.copy_constraints()[18 * 3 + 16].pair.second, Target::wire(0, gate16.wire_access_index(3)));
  EXPECT_TRUE(has_constraint({claimed[4], Target::wire(1, gate16.wire_claimed_element(0))}));

  // An empty list has no last entry to pad with and is rejected. One of 65 entries would have to
  // grow to 128, more than a row can take.
  EXPECT_DEATH(varnak2::random_access(b, b.zero(), {}), "Not a power of two: 0");
  const std::vector<Target> too_long = b.new_virtual_targets(65);
  EXPECT_DEATH(varnak2::random_access(b, b.zero(), too_long), "does not fit");
}

}  // namespace

namespace {

// Calls each gadget through the builder's member functions and checks just enough of the result to
// show that the call went through; nothing is evaluated.
TEST(SplitGadgetMembers, ForwardToTheGadgets) {
  varnak2::CircuitBuilder b{varnak2::CircuitConfig{}};
  const varnak2::Target x = b.new_virtual_target();
  const auto bits = b.split_le(x, 10);
  EXPECT_EQ(bits.size(), 10u);
  // One-element inputs come back as the very same target, here and in the random access below, so
  // equality of targets is enough to check.
  EXPECT_EQ(b.le_sum(std::span(bits).first(1)), bits[0].target);
  EXPECT_EQ(b.split_le_base<4>(x, 3).size(), 3u);
  b.range_check(x, 4);
  b.assert_bool(bits[0]);
  const auto [low, high] = b.split_low_high(x, 8, 16);
  EXPECT_NE(low, high);
  EXPECT_EQ(b.random_access(x, std::vector<varnak2::Target>{low}), low);
}

}  // namespace
