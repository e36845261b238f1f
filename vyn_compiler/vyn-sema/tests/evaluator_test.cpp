/*
 * Checks the constant evaluator of the type checker on expressions built by hand. The fixture's
 * helpers add literal and binary nodes to the checked program, and eval then looks the expression
 * up by id and hands it to the evaluator. Results come back as a value, a type or a list of
 * values, and an expression that cannot be folded must give an error. The last test covers the two
 * hooks that convert between field values and plain constants.
 */
#include "checker_fixture.hpp"

using namespace sema_test;
using vyn_ast::BinaryOperator;

namespace {

struct SemaEvaluator : CheckerFixture {
  ExprId lit(SymFeltRef v) {
    // The literal node has to match the kind of the value it carries, so the kind is taken from
    // the value's own op type. Whatever is neither a u32 nor a boolean constant becomes a Felt
    // node.
    auto node = [&]() -> CheckedValueNode {
      switch (v.op_type()) {
        case vyn_ast::SymOpType::ConstantU32: return {CheckedValueNode::U32{v, {}}};
        case vyn_ast::SymOpType::ConstantTrue:
        case vyn_ast::SymOpType::ConstantFalse: return {CheckedValueNode::Bool{v, {}}};
        default: return {CheckedValueNode::Felt{v, {}}};
      }
    };
    return add_expr(CheckedExprNode{CheckedExprNode::Value{node()}});
  }
  ExprId bin(ExprId l, BinaryOperator op, ExprId r, TypeId t) {
    return add_expr(CheckedExprNode{CheckedExprNode::Binary{l, r, op, t, loc(1, 2)}});
  }
  Result<CheckedValueRef> eval(ExprId e) {
    return tc->evaluator->evaluate_expr(tc->checked_program, tc->checked_program.expressions[e], *ctx);
  }
};

}  // namespace

TEST_F(SemaEvaluator, FoldsOperators) {
  const std::uint64_t p = SymFeltRef::FIELD_ORDER;
  struct Case {
    SymFeltRef a;
    BinaryOperator op;
    SymFeltRef b;
    SymFeltRef want;
  };
  // Field arithmetic wraps modulo p: (p - 1) + 2 is p + 1, which reduces to 1, and 1 - 2 is -1,
  // which is p - 1. The u32 and boolean rows expect results of their own kinds, for example 1
  // shifted left by 4 gives 16 as a u32.
  const Case cases[] = {
      {SymFeltRef::felt(p - 1), BinaryOperator::Add, SymFeltRef::felt(2), SymFeltRef::felt(1)},
      {SymFeltRef::felt(1), BinaryOperator::Sub, SymFeltRef::felt(2), SymFeltRef::felt(p - 1)},
      {SymFeltRef::felt(6), BinaryOperator::Div, SymFeltRef::felt(3), SymFeltRef::felt(2)},
      {SymFeltRef::felt(2), BinaryOperator::Pow, SymFeltRef::felt(10), SymFeltRef::felt(1024)},
      {SymFeltRef::u32(7), BinaryOperator::Mod, SymFeltRef::u32(4), SymFeltRef::u32(3)},
      {SymFeltRef::u32(1), BinaryOperator::BitShl, SymFeltRef::u32(4), SymFeltRef::u32(16)},
      {SymFeltRef::u32(3), BinaryOperator::Lt, SymFeltRef::u32(4), SymFeltRef::boolean(true)},
      {SymFeltRef::boolean(true), BinaryOperator::And, SymFeltRef::boolean(false), SymFeltRef::boolean(false)},
  };
  for (const Case& c : cases) {
    // Every row passes FELT as the node's type, even those that yield a u32 or a boolean. The
    // expected kind of result therefore follows from the operands and the operator.
    auto r = eval(bin(lit(c.a), c.op, lit(c.b), builtin::FELT));
    ASSERT_TRUE(r) << r.error().what();
    EXPECT_EQ(r->to_value(), c.want);
  }
  // Unlike the field subtraction above, 0 - 1 on u32 is an error and does not wrap. Division by
  // zero and an addition of a Felt to a u32 are refused as well.
  EXPECT_FALSE(eval(bin(lit(SymFeltRef::u32(0)), BinaryOperator::Sub, lit(SymFeltRef::u32(1)), builtin::U32)));
  EXPECT_FALSE(eval(bin(lit(SymFeltRef::felt(1)), BinaryOperator::Div, lit(SymFeltRef::felt(0)), builtin::FELT)));
  EXPECT_FALSE(eval(bin(lit(SymFeltRef::felt(1)), BinaryOperator::Add, lit(SymFeltRef::u32(1)), builtin::FELT)));
}

TEST_F(SemaEvaluator, ConstantsCastsAndAggregates) {
  const TypeId c = const_u32(9);
  // A path to a constant type evaluates to its number, here 9, while a path to an ordinary type
  // evaluates to the type itself.
  auto named = eval(path_expr(c));
  ASSERT_TRUE(named);
  EXPECT_EQ(named->to_u32(), SymFeltRef::u32(9));
  auto ty = eval(path_expr(builtin::FELT));
  ASSERT_TRUE(ty);
  EXPECT_EQ(ty->type_id(), builtin::FELT);

  const ExprId cast = add_expr(CheckedExprNode{CheckedExprNode::Cast{lit(SymFeltRef::felt(5)), builtin::U32, {}}});
  EXPECT_EQ(eval(cast)->to_u32(), SymFeltRef::u32(5));
  // 1 << 40 lies above the largest u32, 2^32 - 1. The cast has to fail, as keeping the low 32 bits
  // would silently give 0.
  const ExprId bad = add_expr(CheckedExprNode{CheckedExprNode::Cast{lit(SymFeltRef::felt(1ull << 40)), builtin::U32, {}}});
  EXPECT_FALSE(eval(bad));

  const TypeId arr = array(builtin::FELT, 2);
  const ExprId a = add_expr(CheckedExprNode{CheckedExprNode::Value{CheckedValueNode{
      CheckedValueNode::Array{{lit(SymFeltRef::felt(1)), lit(SymFeltRef::felt(2))}, arr, {}}}}});
  auto av = eval(a);
  ASSERT_TRUE(av);
  EXPECT_EQ(av->to_vec(), (std::vector<SymFeltRef>{SymFeltRef::felt(1), SymFeltRef::felt(2)}));

  // Anything else is refused with an error.
  const ExprId var = add_expr(CheckedExprNode{CheckedExprNode::Path{CheckedPathNode{VarId{0}, {}, {}, {}, builtin::FELT, {}}}});
  EXPECT_FALSE(eval(var));
  // The callee is the same variable path that was just refused, and its argument lists are empty.
  const ExprId call = add_expr(CheckedExprNode{CheckedExprNode::Call{var, {}, {}, builtin::FELT, {}}});
  EXPECT_FALSE(eval(call));
}

TEST_F(SemaEvaluator, ConstantHooks) {
  EXPECT_EQ(tc->evaluator->to_constant(SymFeltRef::boolean(true)), 1u);
  EXPECT_EQ(tc->evaluator->to_constant(SymFeltRef::boolean(false)), 0u);
  EXPECT_EQ(tc->evaluator->to_constant(SymFeltRef::u32(8)), 8u);
  // A constant equal to the field order is reduced on the way in, so p becomes 0.
  EXPECT_EQ(tc->evaluator->from_constant(ConstValue{ConstValue::Felt{SymFeltRef::FIELD_ORDER}}), SymFeltRef::felt(0));
  EXPECT_EQ(tc->evaluator->from_constant(ConstValue{ConstValue::Bool{true}}), SymFeltRef::boolean(true));
}
