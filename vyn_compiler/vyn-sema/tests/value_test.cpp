/*
 * Tests CheckedValueRef, a handle to a cell holding a scalar, array, tuple, struct or type value.
 * Copying a handle shares its cell, while clone() gives a scalar a new cell and still shares
 * arrays and tuples, and the write tests depend on that difference. Operations with a constant
 * index or condition are settled at once; symbolic ones add nodes and assertions to the
 * VExecContext, which the tests then walk through. The last test flattens values to field elements
 * and decodes them again, for which it needs declared types and so the checker fixture.
 */
#include <gmock/gmock.h>

#include "checker_fixture.hpp"
#include "vyn_common/internal_error.hpp"

using namespace sema_test;
using vynlang_core::ZVKOpType;

namespace {

CheckedValueRef felt(std::uint64_t v) { return CheckedValueRef::from_value(SymFeltRef::felt(v), builtin::FELT); }
CheckedValueRef u32v(std::uint32_t v) { return CheckedValueRef::from_value(SymFeltRef::u32(v), builtin::U32); }
CheckedValueRef felts(std::vector<std::uint64_t> vs, TypeId t = TypeId{7}) {
  std::vector<SymFeltRef> e;
  for (auto v : vs) e.push_back(SymFeltRef::felt(v));
  return CheckedValueRef::from_vec(t, e);
}
// Each element's type is read from the value itself. The handles are stored as they are, not
// cloned, so the tuple shares cells with the caller, scalars included.
CheckedValueRef tuple_of(std::vector<CheckedValueRef> es) {
  CheckedValue::Tuple t{TypeId{8}, {}};
  for (auto& e : es) t.elements.emplace_back(e.type_id(), e);
  return CheckedValueRef::new_rc(CheckedValue{std::move(t)});
}
SymFeltRef element(const CheckedValueRef& array, std::size_t i) {
  // The guard is named so that it stays alive until the element has been read through the pointer.
  auto g = array.borrow();
  return g->get_if<CheckedValue::Array>()->elements[i].to_value();
}
const SymFeltRef kSymbolic = SymFeltRef{5, 0};  // an input element: not a constant

}  // namespace

TEST(SemaValue, CloneSharesCompoundsAndCopiesScalars) {
  auto a = felts({1, 2});
  EXPECT_TRUE(a.clone().same_cell(a));
  auto f = felt(4);
  // Scalars get a new cell with the same content, so a later write to one holder cannot reach the
  // other.
  auto fc = f.clone();
  EXPECT_FALSE(fc.same_cell(f));
  EXPECT_EQ(fc.to_felt(), f.to_felt());
  // A tuple of tuples read at every level would otherwise be copied whole each time.
  auto t = tuple_of({a, felt(1)});
  EXPECT_TRUE(t.clone().same_cell(t));
}

// A shared tuple keeps value semantics: a write gives the written slot its own copy, one
// level deep, and leaves every other holder as it was.
TEST(SemaValue, WriteIntoASharedTupleCopiesItFirst) {
  VExecContext ctx;
  auto inner = tuple_of({felt(1), felt(2)});
  auto outer = tuple_of({inner, felt(3)});
  CheckedValueRef slot = outer.clone();
  // The rest of the test means something only if both handles start on one cell.
  ASSERT_TRUE(slot.same_cell(outer));
  std::vector<SymFeltRef> conditions;
  // Step 0 enters the inner tuple and step 1 picks its second element, so the write replaces
  // felt(2) with felt(9).
  const std::vector<IndexPath> path = {IndexPath::normal(0), IndexPath::normal(1)};
  ASSERT_TRUE(CheckedValueRef::set_path(slot, ctx, path, conditions, felt(9), Location{}));
  // set_path takes the slot by reference because it may have to point it at a new cell, as it does
  // here.
  EXPECT_FALSE(slot.same_cell(outer));
  auto element = [](const CheckedValueRef& v, std::size_t i) {
    return v.borrow()->get_if<CheckedValue::Tuple>()->elements[i].second;
  };
  // The inner tuple is held by slot, outer and inner, so it is copied too: slot reads 9 at [0][1],
  // and the other two still read 2.
  EXPECT_EQ(element(element(slot, 0), 1).to_felt(), SymFeltRef::felt(9));
  EXPECT_EQ(element(element(outer, 0), 1).to_felt(), SymFeltRef::felt(2));
  EXPECT_EQ(element(inner, 1).to_felt(), SymFeltRef::felt(2));
  // The part the write did not reach is still shared.
  EXPECT_TRUE(element(slot, 1).same_cell(element(outer, 1)));
}

// Scalars compare by value and type, arrays by cell and type values by the id they name. Two
// arrays holding the same 1 are therefore unequal, and a tuple is unequal even to itself.
TEST(SemaValue, Equality) {
  EXPECT_TRUE(felt(3).eq(felt(3)));
  EXPECT_FALSE(felt(3).eq(u32v(3)));
  EXPECT_FALSE(felts({1}).eq(felts({1})));
  auto a = felts({1});
  EXPECT_TRUE(a.eq(a));
  auto t = tuple_of({felt(1)});
  EXPECT_FALSE(t.eq(t));
  auto ty = [](std::uint64_t id) { return CheckedValueRef::new_rc(CheckedValue{CheckedValue::Type{TypeId{id}}}); };
  EXPECT_TRUE(ty(7).eq(ty(7)));
  EXPECT_EQ(ty(1).type_id(), builtin::VOID);
}

TEST(SemaValue, Accessors) {
  // to_array wants exactly four elements, as the failing call with three below shows; the u32 form
  // is given sixteen.
  EXPECT_EQ(felts({1, 2, 3, 4}).to_array()[3], SymFeltRef::felt(4));
  std::vector<CheckedValueRef> sixteen;
  for (std::uint32_t i = 0; i < 16; ++i) sixteen.push_back(u32v(i));
  auto arr = CheckedValueRef::new_rc(CheckedValue{CheckedValue::Array{TypeId{7}, sixteen}});
  const auto u = arr.to_u32_array();
  EXPECT_EQ(u[15], SymFeltRef::u32(15));
  EXPECT_THAT(
      [&] {
        (void)felts({1, 2, 3}).to_array();
      },
      ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("expected 4 elements")));
  // from_value wraps a single element, so it takes just the three scalar types. An id outside them
  // and VOID both throw.
  EXPECT_THAT([&] { (void)CheckedValueRef::from_value(SymFeltRef::felt(1), TypeId{5}); },
              ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("Expected felt/u32/bool")));
  EXPECT_THAT([&] { (void)CheckedValueRef::from_value(SymFeltRef::felt(1), builtin::VOID); },
              ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("Expected felt/u32/bool")));
  // The type tag decides, not the number: a felt holding 1 is not accepted as a bool.
  EXPECT_THAT([&] { (void)felt(1).to_bool(); },
              ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("Expected bool value")));
}

TEST(SemaValue, Select) {
  VExecContext ctx;
  auto f = felt(1);
  auto same = CheckedValueRef::select(ctx, f, f, LeafRule::conditional_set());
  EXPECT_EQ(same.to_felt(), SymFeltRef::felt(1));
  // Has to stay ahead of the symbolic merge below, which adds Select nodes to the same context.
  EXPECT_TRUE(ctx.nodes().empty());
  EXPECT_THAT(
      [&] {
        (void)CheckedValueRef::select(ctx, f, CheckedValueRef::from_value(SymFeltRef::boolean(true), builtin::BOOL),
                                      LeafRule::conditional_set());
      },
      ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("different kinds")));

  // Arrays of one length: element by element, b's type; of two lengths a broken invariant
  // (the interpreter checks shapes before it merges), never the shorter.
  auto merged = CheckedValueRef::select(ctx, felts({1, 2}, TypeId{20}), felts({4, 5}, TypeId{21}),
                                        LeafRule::explicit_condition(kSymbolic));
  EXPECT_EQ(merged.type_id(), TypeId{21});
  EXPECT_EQ(merged.borrow()->get_if<CheckedValue::Array>()->elements.size(), 2u);
  EXPECT_EQ(VExecContext::get_op_type(element(merged, 0)), ZVKOpType::Select);
  EXPECT_THAT(
      [&] {
        (void)CheckedValueRef::select(ctx, felts({1, 2, 3}, TypeId{20}), felts({4, 5}, TypeId{21}),
                                      LeafRule::explicit_condition(kSymbolic));
      },
      ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("different lengths")));

  EXPECT_THAT(
      [&] {
        (void)CheckedValueRef::select(ctx, tuple_of({felt(1), felt(2), felt(3)}), tuple_of({felt(1), felt(2)}),
                                      LeafRule::conditional_set());
      },
      ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("Tuple size mismatch")));
  // A tuple merged with itself: one lock, and copies of the elements.
  auto t = tuple_of({felt(1), felt(2)});
  auto tt = CheckedValueRef::select(ctx, t, t, LeafRule::conditional_set());
  // Even with the same tuple on both sides the result is a new cell, so a write to it does not
  // touch t.
  EXPECT_FALSE(tt.same_cell(t));
  EXPECT_EQ(tt.borrow()->get_if<CheckedValue::Tuple>()->elements[1].second.to_felt(), SymFeltRef::felt(2));

  auto ty = CheckedValueRef::new_rc(CheckedValue{CheckedValue::Type{TypeId{7}}});
  // Type values have no field element to select between, so a merge succeeds only if both sides
  // name the same type.
  EXPECT_TRUE(CheckedValueRef::select(ctx, ty, ty.clone(), LeafRule::conditional_set()).eq(ty));
  EXPECT_THAT(
      [&] {
        (void)CheckedValueRef::select(ctx, ty, CheckedValueRef::new_rc(CheckedValue{CheckedValue::Type{TypeId{8}}}),
                                      LeafRule::conditional_set());
      },
      ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("select of type values")));
  // Conditional set with no branch open takes the new value (a).
  auto c = CheckedValueRef::select(ctx, felt(9), felt(8), LeafRule::conditional_set());
  EXPECT_EQ(c.to_felt(), SymFeltRef::felt(9));
}

TEST(SemaValue, GetPath) {
  VExecContext ctx;
  auto a = felts({10, 11, 12});
  // An empty path returns a clone of the value itself: the same cell for an array, a new one for a
  // scalar.
  EXPECT_TRUE((*a.get_path(ctx, {}, {}))->same_cell(a));
  auto f = felt(1);
  EXPECT_FALSE((*f.get_path(ctx, {}, {}))->same_cell(f));

  const IndexPath one[] = {IndexPath::felt(SymFeltRef::felt(1))};
  EXPECT_EQ((*a.get_path(ctx, one, {}))->to_felt(), SymFeltRef::felt(11));
  // A boolean works as an index, with true read as 1 and false as 0.
  const IndexPath t[] = {IndexPath::felt(SymFeltRef::boolean(true))};
  EXPECT_EQ((*a.get_path(ctx, t, {}))->to_felt(), SymFeltRef::felt(11));
  const IndexPath fl[] = {IndexPath::felt(SymFeltRef::boolean(false))};
  EXPECT_EQ((*a.get_path(ctx, fl, {}))->to_felt(), SymFeltRef::felt(10));

  // Index 3 is the first one past an array of three. Being constant, it fails right away with an
  // error that carries the location, and adds no assertion.
  const IndexPath past[] = {IndexPath::felt(SymFeltRef::u32(3))};
  auto oob = a.get_path(ctx, past, loc(4, 9));
  ASSERT_FALSE(oob);
  const auto* e = oob.error().get_if<errors::IndexOutOfBounds>();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->index, 3u);
  EXPECT_EQ(e->length, 3u);
  EXPECT_EQ(e->location, loc(4, 9));

  // Symbolic x over [e0, e1, e2]: select(x = 2, e2, select(x = 1, e1, e0)) and one bound assertion.
  const IndexPath sym[] = {IndexPath::felt(kSymbolic)};
  const SymFeltRef r = (*a.get_path(ctx, sym, {}))->to_felt();
  // A count of one also shows that the constant reads above added no assertions of their own.
  ASSERT_EQ(ctx.assertions().size(), 1u);
  EXPECT_EQ(ctx.assertions()[0].message, "felt index out of bounds");
  // A Select node's inputs are condition, value if true, value if false. The outer node tests 2 =
  // x and yields 12; its false side is the inner node, which picks 11 or else 10. Element 0 is the
  // starting value and needs no comparison.
  const auto& outer = ctx.node(r);
  EXPECT_EQ(outer.op, ZVKOpType::Select);
  EXPECT_EQ(outer.inputs[1], SymFeltRef::felt(12));
  const auto& cond = ctx.node(outer.inputs[0]);
  EXPECT_EQ(cond.op, ZVKOpType::Eq);
  EXPECT_EQ(cond.inputs[0], SymFeltRef::felt(2));
  const auto& inner = ctx.node(outer.inputs[2]);
  EXPECT_EQ(inner.inputs[1], SymFeltRef::felt(11));
  EXPECT_EQ(inner.inputs[2], SymFeltRef::felt(10));

  // With no element 0 there is nothing to start the chain of selects from.
  auto empty = felts({});
  EXPECT_FALSE(empty.get_path(ctx, sym, {}));  // an error, not a crash

  CheckedValue::Struct s{TypeId{30}, {}};
  s.fields.try_emplace(Identifier{IdentId{40}, {}}, felt(5));
  auto sv = CheckedValueRef::new_rc(CheckedValue{std::move(s)});
  // A struct is stepped into by the field's identifier number, here 40, not by its position.
  const IndexPath field[] = {IndexPath::normal(40)};
  EXPECT_EQ((*sv.get_path(ctx, field, {}))->to_felt(), SymFeltRef::felt(5));
  // An unknown field is a successful result with nothing in it, and so is a tuple step past the
  // end. This differs from an array index past the end, which is an error, so callers have to
  // check both layers.
  const IndexPath missing[] = {IndexPath::normal(41)};
  EXPECT_FALSE(sv.get_path(ctx, missing, {})->has_value());
  const IndexPath far[] = {IndexPath::normal(9)};
  EXPECT_FALSE(tuple_of({felt(1)}).get_path(ctx, far, {})->has_value());
  // Arrays take felt steps. A Normal step on one is a broken invariant of the caller and throws.
  const IndexPath normal_on_array[] = {IndexPath::normal(0)};
  EXPECT_THAT([&] { (void)a.get_path(ctx, normal_on_array, {}); },
              ::testing::ThrowsMessage<vyn_common::InternalError>(
                  ::testing::ContainsRegex("array accessed with path step Normal")));
}

TEST(SemaValue, SetPath) {
  VExecContext ctx;
  std::vector<SymFeltRef> conds;
  auto a = felts({1, 2, 3});
  CheckedValueRef copy = a.clone();
  const IndexPath one[] = {IndexPath::felt(SymFeltRef::felt(1))};
  // Arrays are written in place: copy and a share a cell, so a sees the 9. Tuples, by contrast,
  // are copied before a write when shared.
  ASSERT_TRUE(CheckedValueRef::set_path(copy, ctx, one, conds, felt(9), {}));
  EXPECT_EQ(element(a, 1), SymFeltRef::felt(9));  // shared cell

  auto f = felt(1);
  CheckedValueRef fslot = f.clone();
  // An empty path replaces the whole value in the slot. The clone had its own cell, so f keeps its
  // 1.
  ASSERT_TRUE(CheckedValueRef::set_path(fslot, ctx, {}, conds, felt(2), {}));
  EXPECT_EQ(f.to_felt(), SymFeltRef::felt(1));
  EXPECT_EQ(fslot.to_felt(), SymFeltRef::felt(2));

  // A plain handle copy, so writes through slot show up in a, which the checks below read.
  CheckedValueRef slot = a;
  const IndexPath past[] = {IndexPath::felt(SymFeltRef::felt(3))};
  auto oob = CheckedValueRef::set_path(slot, ctx, past, conds, felt(7), loc(1, 2));
  ASSERT_FALSE(oob);
  EXPECT_EQ(oob.error().get_if<errors::IndexOutOfBounds>()->index, 3u);
  // The failed write left the last element as it was.
  EXPECT_EQ(element(a, 2), SymFeltRef::felt(3));

  // Symbolic index over three elements with no open conditions.
  const IndexPath sym[] = {IndexPath::felt(kSymbolic)};
  // Any element might be the target, so each one is rewritten. Element i becomes a Select with
  // condition (i = x) and true, giving 7 if it holds and the old value if not; the true stands for
  // the empty list of open conditions.
  ASSERT_TRUE(CheckedValueRef::set_path(slot, ctx, sym, conds, felt(7), {}));
  // The list is passed by reference, and the caller must get it back as it was, or later writes
  // would carry a stale condition.
  EXPECT_TRUE(conds.empty());
  // One bound assertion serves the whole write, not one per element, and the constant write past
  // the end above added none.
  EXPECT_EQ(ctx.assertions().size(), 1u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& sel = ctx.node(element(a, i));
    EXPECT_EQ(sel.op, ZVKOpType::Select);
    EXPECT_EQ(sel.inputs[1], SymFeltRef::felt(7));
    const auto& conj = ctx.node(sel.inputs[0]);
    EXPECT_EQ(conj.op, ZVKOpType::BoolAnd);
    EXPECT_EQ(conj.inputs[1], SymFeltRef::boolean(true));
    EXPECT_EQ(ctx.node(conj.inputs[0]).inputs[0], SymFeltRef::felt(i));
  }

  CheckedValue::Struct s{TypeId{30}, {}};
  s.fields.try_emplace(Identifier{IdentId{40}, {}}, felt(5));
  CheckedValueRef sv = CheckedValueRef::new_rc(CheckedValue{std::move(s)});
  const IndexPath missing[] = {IndexPath::normal(41)};
  EXPECT_TRUE(CheckedValueRef::set_path(sv, ctx, missing, conds, felt(1), {}));
  CheckedValueRef tv = tuple_of({felt(1)});
  const IndexPath far[] = {IndexPath::normal(3)};
  EXPECT_TRUE(CheckedValueRef::set_path(tv, ctx, far, conds, felt(1), {}));
  const IndexPath normal_on_array[] = {IndexPath::normal(0)};
  EXPECT_THAT([&] { (void)CheckedValueRef::set_path(slot, ctx, normal_on_array, conds, felt(1), {}); },
              ::testing::ThrowsMessage<vyn_common::InternalError>(::testing::ContainsRegex("array written")));
}

using SemaEncoding = CheckerFixture;

TEST_F(SemaEncoding, FlattenAndDecode) {
  EXPECT_TRUE(felts({}).to_felts()->empty());
  // A type value flattens when it names VOID, to no elements at all; one naming FELT is refused.
  EXPECT_TRUE(CheckedValueRef::new_rc(CheckedValue{CheckedValue::Type{builtin::VOID}}).to_felts()->empty());
  EXPECT_FALSE(CheckedValueRef::new_rc(CheckedValue{CheckedValue::Type{builtin::FELT}}).to_felts());
  // The element is carried through unchanged in both directions: a bool built on 5 flattens to 5
  // and decodes to 5, with no reduction to 0 or 1.
  auto b5 = CheckedValueRef::from_value(SymFeltRef::felt(5), builtin::BOOL);
  EXPECT_EQ(*b5.to_felts(), std::vector<SymFeltRef>{SymFeltRef::felt(5)});
  const SymFeltRef five[] = {SymFeltRef::felt(5)};
  auto db = CheckedValueRef::decode_felts(five, *ctx, builtin::BOOL);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->to_bool(), SymFeltRef::felt(5));

  // Arrays decode exactly their declared length.
  const TypeId a3 = array(builtin::FELT, 3);
  std::vector<SymFeltRef> e5(5, SymFeltRef::felt(1)), e3(3, SymFeltRef::felt(2));
  // Five elements and none are both refused for length 3, while an array of length 0 decodes from
  // an empty list.
  EXPECT_FALSE(CheckedValueRef::decode_felts(e5, *ctx, a3));
  EXPECT_FALSE(CheckedValueRef::decode_felts({}, *ctx, a3));
  auto ok = CheckedValueRef::decode_felts(e3, *ctx, a3);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->to_vec().size(), 3u);
  EXPECT_TRUE(CheckedValueRef::decode_felts({}, *ctx, array(builtin::FELT, 0)));

  // A struct of two felts from four elements uses the first two.
  auto two = make_struct("Two", {}, {{"x", -1}, {"y", -1}});
  std::vector<SymFeltRef> e4 = {SymFeltRef::felt(1), SymFeltRef::felt(2), SymFeltRef::felt(3), SymFeltRef::felt(4)};
  auto sv = CheckedValueRef::decode_felts(e4, *ctx, two.type);
  ASSERT_TRUE(sv);
  EXPECT_EQ(*sv->to_felts(), (std::vector<SymFeltRef>{SymFeltRef::felt(1), SymFeltRef::felt(2)}));
  // Surplus elements are tolerated for a struct, but too few are not: one element cannot fill two
  // fields.
  EXPECT_FALSE(CheckedValueRef::decode_felts(std::span(e4).first(1), *ctx, two.type));

  // (felt, struct of two u32) flattens to three and decodes back with the tuple's types.
  CheckedStructNode pair;
  pair.name = ident("U2");
  pair.fields.try_emplace(ident("a"), CheckedStructField{builtin::U32, {}, Visibility::Public, {}, {}});
  pair.fields.try_emplace(ident("b"), CheckedStructField{builtin::U32, {}, Visibility::Public, {}, {}});
  const TypeId u2 = *st().add_type(std::nullopt, pair.name.id, Type{pair});
  const TypeId tt = tuple({builtin::FELT, u2});
  CheckedValue::Struct inner{u2, {}};
  inner.fields.try_emplace(ident("a"), u32v(1));
  inner.fields.try_emplace(ident("b"), u32v(2));
  CheckedValue::Tuple tv{tt, {}};
  tv.elements.emplace_back(builtin::FELT, felt(9));
  tv.elements.emplace_back(u2, CheckedValueRef::new_rc(CheckedValue{std::move(inner)}));
  auto value = CheckedValueRef::new_rc(CheckedValue{std::move(tv)});
  // Flattening goes depth first in element and field order, so (9, {a: 1, b: 2}) becomes [9, 1,
  // 2].
  const auto flat = *value.to_felts();
  ASSERT_EQ(flat.size(), 3u);
  auto back = CheckedValueRef::decode_felts(flat, *ctx, tt);
  ASSERT_TRUE(back);
  // Held in a variable because bt points into the borrowed value and is used up to the end of the
  // checks.
  auto g = back->borrow();
  const auto* bt = g->get_if<CheckedValue::Tuple>();
  ASSERT_NE(bt, nullptr);
  EXPECT_EQ(bt->type_id, tt);
  EXPECT_EQ(bt->elements[1].first, u2);
  // Decoding brings back u32 elements, not felts, so the field types survive the round trip.
  EXPECT_EQ(*bt->elements[1].second.to_felts(), (std::vector<SymFeltRef>{SymFeltRef::u32(1), SymFeltRef::u32(2)}));
  // Kinds without a flat form are refused.
  EXPECT_FALSE(CheckedValueRef::decode_felts({}, *ctx, builtin::VOID));
  // A scalar does not take the first of several elements as the struct above does: three elements
  // for one FELT are refused.
  EXPECT_FALSE(CheckedValueRef::decode_felts(e3, *ctx, builtin::FELT));
}
