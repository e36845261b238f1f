/*
 * Checks that references to symbolic values depend on content alone: equal nodes get equal
 * references and are stored once. Constants and inputs are encoded in the reference itself and
 * take no room in the store, while other operations are keyed by operation, constant and operands.
 * The top 16 bits of a tag hold the operation code for both kinds.
 */
#include <gtest/gtest.h>

#include "vynlang_core/zvk/vm/sym_felt_store.hpp"

using namespace vynlang_core;

TEST(SymFeltStore, InterningFollowsContent) {
  SymFeltStore store;
  const SymFeltRef x = make_inline_ref(ZVKOpType::InputTarget, 0), y = make_inline_ref(ZVKOpType::InputTarget, 1);
  const SymFeltRef a1 = store.insert({ZVKOpType::Add, 0, {x, y}});
  const SymFeltRef a2 = store.insert({ZVKOpType::Add, 0, {x, y}});
  EXPECT_EQ(a1, a2);
  EXPECT_EQ(store.size(), 1u);
  // Operand order is part of the key, so Add is not treated as commutative here.
  EXPECT_NE(store.insert({ZVKOpType::Add, 0, {y, x}}), a1);
  EXPECT_NE(store.insert({ZVKOpType::SplitBits, 8, {x}}), store.insert({ZVKOpType::SplitBits, 16, {x}}));
  EXPECT_EQ(ref_op_type(a1).value(), ZVKOpType::Add);
  EXPECT_EQ(a1.tag >> 48, 4u);

  const SymFeltRef c7 = store.insert({ZVKOpType::Constant, 7, {}});
  EXPECT_EQ(c7, SymFeltRef::from(7));
  EXPECT_EQ(c7, (SymFeltRef{7, 1ull << 48}));
  EXPECT_EQ(SymFeltRef::from(0), (SymFeltRef{0, 1ull << 48}));
  // The four nodes are the two Adds and the two SplitBits.
  EXPECT_EQ(store.size(), 4u);  // the Constant is never stored

  const SymFeltRef sel = store.insert({ZVKOpType::Select, 0, {x, y, a1}});
  EXPECT_EQ(store.get_direct_children(sel), (std::vector<SymFeltRef>{x, y, a1}));
  EXPECT_TRUE(store.get_direct_children(x).empty());
}

TEST(SymFeltStore, DigestOfKnownEncoding) {
  // The reference is the XXH3-128 digest (seed 0) of the 18 + 16n byte encoding.
  const SymFeltRefValue n{ZVKOpType::BoolNot, 0, {make_inline_ref(ZVKOpType::InputTarget, 0)}};
  std::vector<std::uint8_t> enc;
  n.encode(enc);
  // With one operand the length is 18 + 16 * 1 = 34.
  ASSERT_EQ(enc.size(), 34u);
  EXPECT_EQ(enc[0], 8);
  EXPECT_EQ(enc[10], 1);
  const SymFeltRef r = n.get_ref_key();
  EXPECT_EQ(r.tag >> 48, 8u);
  // Long operand lists take the heap path and must agree with the encoding.
  SymFeltRefValue h{ZVKOpType::HashNoPad, 0, {}};
  for (int i = 0; i < 12; ++i) h.inputs.push_back(make_inline_ref(ZVKOpType::InputTarget, i));
  SymFeltRefValue h2 = h;
  EXPECT_EQ(h.get_ref_key(), h2.get_ref_key());
  // Changes the last of twelve operands alone, so a key that covered just the front of the list
  // would fail.
  h2.inputs.back().value = 99;
  EXPECT_NE(h.get_ref_key(), h2.get_ref_key());
}

TEST(SymFeltStore, ConstantKindsAndInlineDefs) {
  // A 32-bit constant does not count as a constant type here, although it holds a fixed value.
  EXPECT_FALSE(is_constant_type(SymFeltRef::u32(3)).value());
  EXPECT_TRUE(is_constant_type(SymFeltRef{0, 2ull << 48}).value());
  EXPECT_EQ(is_constant_type(SymFeltRef{0, 39ull << 48}).error().message, "Unknown ZVKOpType: 39");
  // Both references hold value 0; the constants 1 and 0 follow from the operation codes 2 and 3.
  EXPECT_EQ(get_inline_def(SymFeltRef{0, 2ull << 48}).value().constant, 1u);
  EXPECT_EQ(get_inline_def(SymFeltRef{0, 3ull << 48}).value().constant, 0u);
  SymFeltStore store;
  const SymFeltRef add = store.insert({ZVKOpType::Add, 0, {SymFeltRef::from(1), make_inline_ref(ZVKOpType::InputTarget, 0)}});
  EXPECT_EQ(get_inline_def(add).error().message, "Cannot get inline ref for non-store ref");
}
