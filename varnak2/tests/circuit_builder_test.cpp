/*
 * Checks the bookkeeping a CircuitBuilder does while a circuit is being described: gate rows,
 * virtual targets, memoised constants, open operation slots, copy constraints and the context
 * stack. The cases make builder calls in a fixed order and compare the returned rows and target
 * indices with literal numbers. Indices are handed out consecutively, so adding or moving a call
 * shifts the expectations after it. Misuse is fatal, so it is covered by death tests, which run
 * the statement in a child process and leave the parent's builder unchanged.
 */
#include "varnak2/plonk/circuit_builder.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "varnak2/gates/arithmetic_base.hpp"
#include "varnak2/gates/constant.hpp"
#include "varnak2/gates/noop.hpp"
#include "varnak2/hash/merkle_proofs.hpp"

namespace {

using field::GoldilocksField;
using varnak2::ArithmeticGate;
using varnak2::CircuitBuilder;
using varnak2::CircuitConfig;
using varnak2::Target;

GoldilocksField f(uint64_t v) { return GoldilocksField::from_canonical_u64(v); }

// The death-test pattern matching exactly the fatal message `msg`.
std::string fatal_pattern(const std::string& msg) {
  // The caret ties the message to the start of the child's error output; no dollar sign closes the
  // pattern, so text after the message is accepted.
  std::string p = "^fatal: ";
  // Gate ids contain braces and other regex operators, so each such character gets a backslash in
  // front: "{" becomes "\{". In the replacement text, $& stands for the matched character.
  p.append(std::regex_replace(msg, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"));
  return p;
}

// A config wide enough for small test gates, with the standard security settings.
CircuitConfig small_config() {
  // An arithmetic operation takes four wires, so the three-operation gate used with this config
  // needs 12, which fits both limits.
  CircuitConfig c;
  c.num_wires = 40;
  c.num_routed_wires = 20;
  return c;
}

TEST(CircuitBuilderTest, SecurityCheckAtCreation) {
  CircuitBuilder ok(CircuitConfig::standard_recursion_config());
  EXPECT_EQ(ok.row_count(), 0u);
  EXPECT_EQ(ok.context_tree().open_stack(), "root");

  // The default config reaches exactly 28 * 3 + 16 = 100 bits, so dropping a single query round is
  // enough to fail the check.
  CircuitConfig weak;
  weak.fri_config.num_query_rounds = 27;  // 27 * 3 + 16 = 97 < 100
  EXPECT_DEATH(CircuitBuilder{weak}, "FRI params fall short of target security");
}

TEST(CircuitBuilderTest, ConstantsAreMemoisedByCanonicalValue) {
  CircuitBuilder b(CircuitConfig{});
  // The first constant takes virtual target 0, and its value plays no part in the index.
  const Target seven = b.constant(f(7));
  EXPECT_EQ(seven, Target::virtual_target(0));
  EXPECT_EQ(b.virtual_target_count(), 1u);

  const Target five = b.constant(f(5));
  EXPECT_EQ(b.constant(f(5)), five);
  // ORDER + 5 is another representation of 5, built with braces to skip reduction. A memo keyed on
  // the raw word would miss it and allocate a third target.
  EXPECT_EQ(b.constant(GoldilocksField{GoldilocksField::ORDER + 5}), five);
  EXPECT_EQ(b.virtual_target_count(), 2u);
  // Constants are only virtual targets at this stage; no gate row has been added for them.
  EXPECT_EQ(b.row_count(), 0u);
  EXPECT_EQ(b.constant_targets().size(), 2u);
  EXPECT_EQ(b.target_as_constant(five), f(5));

  // The reverse lookup knows only targets made by constant(); a wire or a plain virtual target
  // gives nullopt instead of an error.
  EXPECT_EQ(b.target_as_constant(Target::wire(0, 0)), std::nullopt);
  EXPECT_EQ(b.target_as_constant(b.new_virtual_target()), std::nullopt);
}

TEST(CircuitBuilderTest, FindSlotFillsRowsInOperationOrder) {
  CircuitBuilder b(small_config());
  const ArithmeticGate three_ops(3);
  const GoldilocksField p1[] = {f(1), f(2)};
  const GoldilocksField p2[] = {f(3), f(4)};

  // The no-op gate occupies row 0, so the first arithmetic row is row 1 and a row index cannot be
  // confused with an operation index of 0.
  b.add_gate(varnak2::NoopGate{});
  EXPECT_EQ(b.find_slot(three_ops, p1, p1), (std::pair<size_t, size_t>{1, 0}));
  // Another params list opens a row of its own beside the first.
  EXPECT_EQ(b.find_slot(three_ops, p2, p2), (std::pair<size_t, size_t>{2, 0}));
  EXPECT_EQ(b.find_slot(three_ops, p1, p1), (std::pair<size_t, size_t>{1, 1}));
  EXPECT_EQ(b.find_slot(three_ops, p2, p2), (std::pair<size_t, size_t>{2, 1}));
  // This takes the last of row 1's three operations, so the next request with the same params has
  // to open a row. Row 2 belongs to p2, which makes the new one row 3.
  EXPECT_EQ(b.find_slot(three_ops, p1, p1), (std::pair<size_t, size_t>{1, 2}));
  EXPECT_EQ(b.find_slot(three_ops, p1, p1), (std::pair<size_t, size_t>{3, 0}));
  EXPECT_EQ(b.gate_instances()[1].constants, (std::vector<GoldilocksField>{f(1), f(2)}));
  EXPECT_EQ(b.gate_instances()[2].constants, (std::vector<GoldilocksField>{f(3), f(4)}));

  // Non-canonical params are the same key.
  const GoldilocksField p1_nc[] = {GoldilocksField{GoldilocksField::ORDER + 1}, f(2)};
  EXPECT_EQ(b.find_slot(three_ops, p1_nc, p1_nc), (std::pair<size_t, size_t>{3, 1}));

  // A one-operation gate type takes a new row every time; the emptied slot stays.
  const ArithmeticGate one_op(1);
  EXPECT_EQ(b.find_slot(one_op, p1, p1), (std::pair<size_t, size_t>{4, 0}));
  EXPECT_EQ(b.find_slot(one_op, p1, p1), (std::pair<size_t, size_t>{5, 0}));
  // No-op, three-operation and one-operation arithmetic count as three gates: the operation count
  // is part of a gate's identity, while the params are not.
  EXPECT_EQ(b.gates().size(), 3u);
  ASSERT_EQ(b.open_slots().size(), 2u);
  // at() throws on an absent key, so this also shows that the entry itself survives once its only
  // operation is used up.
  EXPECT_TRUE(b.open_slots().at(varnak2::GateRef::make<ArithmeticGate>(1)).current_slot.empty());
}

TEST(CircuitBuilderTest, AddGatePadsConstantsAndRecordsConstantWires) {
  CircuitBuilder b(CircuitConfig{});
  // Only one of the gate's two constants is given; the row stores {9, 0}, the missing one filled
  // with zero.
  EXPECT_EQ(b.add_gate(ArithmeticGate(20), {f(9)}), 0u);
  EXPECT_EQ(b.gate_instances()[0].constants, (std::vector<GoldilocksField>{f(9), f(0)}));
  EXPECT_EQ(b.add_gate(varnak2::ConstantGate(2)), 1u);
  // Both entries come from the ConstantGate in row 1. The arithmetic gate has constants too but
  // adds no entry, since its constants are not exposed on wires of their own.
  ASSERT_EQ(b.constant_generators().size(), 2u);
  EXPECT_EQ(b.constant_generators()[1].row, 1u);
  EXPECT_EQ(b.constant_generators()[1].constant_index, 1u);
  EXPECT_EQ(b.constant_generators()[1].wire_index, 1u);
  // One handle per gate id.
  b.add_gate(ArithmeticGate(20));
  EXPECT_EQ(b.gates().size(), 2u);
}

TEST(CircuitBuilderTest, AddGateRefusesGatesTheConfigCannotHold) {
  CircuitConfig one_constant;
  one_constant.num_constants = 1;
  const ArithmeticGate arith(20);
  // Twenty operations use 80 wires and fit, so the constant count is the only limit that can fail
  // here.
  EXPECT_DEATH(CircuitBuilder(one_constant).add_gate(arith),
               fatal_pattern(varnak2::quoted_debug(arith.id()) + " requires 2 constants, but our CircuitConfig has only 1"));

  // Thirty-four operations at four wires each make 136, one more than the default config offers.
  const ArithmeticGate wide(34);  // 136 wires
  EXPECT_DEATH(CircuitBuilder(CircuitConfig{}).add_gate(wide),
               fatal_pattern(varnak2::quoted_debug(wide.id()) + " requires 136 wires, but our CircuitConfig has only 135"));
  // A no-op gate takes no constants, so even one is too many.
  EXPECT_DEATH(CircuitBuilder(CircuitConfig{}).add_gate(varnak2::NoopGate{}, {f(1)}), "Too many constants\\.");
}

TEST(CircuitBuilderTest, QuotedIdEscapesQuotesAndBackslashes) {
  // The result is wrapped in quotes, and each inner quote or backslash gains a backslash: five
  // characters become nine.
  EXPECT_EQ(varnak2::quoted_debug(R"(a"b\c)"), R"("a\"b\\c")");
}

TEST(CircuitBuilderTest, ConnectChecksRoutabilityAndKeepsOrder) {
  CircuitBuilder b(CircuitConfig{});
  const Target v = b.new_virtual_target();
  // Column 79 is the last routable one, as the default config routes 80 wires, numbered from 0.
  b.connect(v, Target::wire(0, 79));
  // Connecting a target to itself, even twice, is recorded like any other pair; constraints are
  // neither filtered nor deduplicated.
  b.connect(v, v);
  b.connect(v, v);
  ASSERT_EQ(b.copy_constraints().size(), 3u);
  EXPECT_EQ(b.copy_constraints()[0].pair, (std::pair<Target, Target>{v, Target::wire(0, 79)}));
  EXPECT_EQ(b.copy_constraints()[0].name, "root");

  // A constraint is named after the context path open at the moment of connect, so closing the
  // scope does not rename earlier entries.
  b.open_context("scope", varnak2::LogLevel::Debug);
  b.connect(Target::wire(3, 0), v);
  EXPECT_EQ(b.copy_constraints().back().name, "root > scope");
  b.close_context();
  b.connect(v, v);
  EXPECT_EQ(b.copy_constraints().back().name, "root");

  // Column 80 is the first one past the routed range. It is tried on both sides because either
  // argument may be the wire.
  EXPECT_DEATH(b.connect(Target::wire(0, 80), v), "Tried to route a wire that isn't routable");
  EXPECT_DEATH(b.connect(v, Target::wire(0, 80)), "Tried to route a wire that isn't routable");
}

TEST(CircuitBuilderTest, ContextOnClosedRootIsFatal) {
  CircuitBuilder b(CircuitConfig{});
  // Closing the root is itself accepted; the failure comes only when a new context needs an open
  // parent.
  b.close_context();
  EXPECT_DEATH(b.open_context("late", varnak2::LogLevel::Debug), "assertion failed: self.is_open\\(\\)");
}

TEST(CircuitBuilderTest, ConstantVerifierDataSharesTargets) {
  struct VerifierData {
    varnak2::MerkleCap constants_sigmas_cap;
    varnak2::HashOut circuit_digest;
  };
  VerifierData data;
  // Values repeat across the two cap hashes and the digest on purpose. In order of first
  // appearance 1 to 6 take targets 0 to 5, so the 4 that opens the second hash reuses target 3,
  // and 7 and 8 in the digest take 6 and 7.
  data.constants_sigmas_cap.hashes = {varnak2::HashOut{{f(1), f(2), f(3), f(4)}},
                                      varnak2::HashOut{{f(4), f(5), f(6), f(1)}}};
  data.circuit_digest = varnak2::HashOut{{f(7), f(7), f(8), f(2)}};

  CircuitBuilder b(CircuitConfig{});
  const auto first = b.constant_verifier_data(data);
  EXPECT_EQ(b.virtual_target_count(), 8u);  // 1..8 once each
  EXPECT_EQ(first.constants_sigmas_cap.hashes[0].elements[0], Target::virtual_target(0));
  EXPECT_EQ(first.constants_sigmas_cap.hashes[1].elements[0], Target::virtual_target(3));
  EXPECT_EQ(first.circuit_digest.elements[0], Target::virtual_target(6));
  EXPECT_EQ(first.circuit_digest.elements[1], Target::virtual_target(6));
  // A second call finds all eight values memoised, so it returns equal targets and allocates
  // nothing.
  EXPECT_EQ(b.constant_verifier_data(data), first);
  EXPECT_EQ(b.virtual_target_count(), 8u);
  EXPECT_EQ(b.row_count(), 0u);
}

TEST(CircuitBuilderTest, VirtualTargetsAreConsecutive) {
  CircuitBuilder b(CircuitConfig{});
  // The extension target takes indices 0 and 1, and the hash then takes 2 to 5.
  const auto e = b.new_virtual_extension_target();
  const auto h = b.new_virtual_hash();
  EXPECT_EQ(e[1], Target::virtual_target(1));
  EXPECT_EQ(h.elements[3], Target::virtual_target(5));
  EXPECT_EQ(b.virtual_target_count(), 6u);
}

}  // namespace
