/*
 * Gives each expression form a small struct and joins them in ExprNode, whose parameter F serves
 * only the literal values in ValueNode. Subexpressions and statements are ids, which keeps the
 * recursive tree in flat storage and lets a node be copied without its children. Walking a tree
 * means looking up each id in its arena and then using get_if or node_type on what is found.
 */
#pragma once
// Expression nodes. Children are ids into the program's arenas.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "vyn_ast/comment.hpp"
#include "vyn_ast/expr/intrinsic.hpp"
#include "vyn_ast/expr/operator.hpp"
#include "vyn_ast/ident.hpp"
#include "vyn_ast/ids.hpp"
#include "vyn_ast/node_type.hpp"
#include "vyn_ast/type.hpp"
#include "vyn_ast/value.hpp"

namespace vyn_ast {

struct BinaryNode {
  ExprId lhs{};
  BinaryOperator op = BinaryOperator::Add;
  ExprId rhs{};
  Location location{};
};

struct UnaryNode {
  UnaryOperator op = UnaryOperator::Neg;
  ExprId rhs{};
  Location location{};
};

struct CallNode {
  ExprId callee{};
  // Type arguments written at the call, hence unchecked types rather than the GenericParameter
  // declarations of a function.
  std::vector<UncheckedType> generic_parameters;
  std::vector<ExprId> args;
  Location location{};
};

// `callee` is the member access receiver.NAME that names the method.
struct MemberCallNode {
  ExprId callee{};
  // The receiver can also be reached as the target of the callee's member access, so a pass that
  // replaces it has two places to keep in agreement.
  ExprId receiver{};
  std::vector<UncheckedType> generic_parameters;
  std::vector<ExprId> args;
  Location location{};
};

struct CastNode {
  ExprId value{};
  UncheckedType target_type;
  Location location{};
};

struct IndexAccessNode {
  ExprId target{};
  ExprId index{};
  Location location{};
};

struct MemberAccessNode {
  ExprId target{};
  // A name rather than an expression id, so a walk over the children visits only target.
  Identifier field;
  Location location{};
};

struct BlockExprNode {
  std::vector<StmtId> stmts;
  // When it is absent, the block has statements only and no value expression.
  std::optional<ExprId> expr;       // the trailing expression giving the block its value
  std::vector<Comment> expr_comments;  // comments after the last statement
  Location location{};
};

// Shared by the if and the else-if branches; the else branch has no predicate and is therefore a
// bare id.
struct Case {
  ExprId predicate{};
  ExprId body{};  // a block
  Location location{};
};

struct IfExprNode {
  Case if_branch;
  // The chain is flat, not nested: if a, else if b, else if c gives if_branch a and the list [b,
  // c]. Keep the list in source order, since an earlier branch takes precedence.
  std::vector<Case> elseif_branches;
  std::optional<ExprId> else_branch;  // a block
  Location location{};
};

// Unlike FunctionNode it has no name, generic parameters or visibility, and its body is required.
// The return type is absent when none is given.
struct LambdaFunctionNode {
  std::vector<FunctionParameter> parameters;
  ExprId body{};
  std::optional<UncheckedType> return_type;
  Location location{};
};

struct TupleExprNode {
  std::vector<ExprId> elements;
  Location location{};
};

struct TupleAccessNode {
  ExprId target{};
  // A plain number, not an expression as in IndexAccessNode, so the element is known without
  // evaluating anything.
  std::uint64_t index = 0;
  Location location{};
};

// Either an expression to match against or a placeholder, which holds only its location; code that
// walks subexpressions has nothing to visit in the second case.
struct MatchPattern {
  struct Value {
    ExprId expr{};
    Location location{};
  };
  struct PlaceHolder {
    Location location{};
  };
  std::variant<Value, PlaceHolder> pattern;
};

struct MatchArm {
  MatchPattern pattern;
  ExprId body{};
  Location location{};
};

struct MatchNode {
  ExprId scrutinee{};
  std::vector<MatchArm> arms;
  Location location{};
};

// Grouping parentheses the source wrote; they have no location of their own.
struct ParenthesesNode {
  // The parentheses stay as a node, so code that looks for a certain kind of expression must step
  // through expr to see what they enclose.
  ExprId expr{};
};

template <class F>
struct ExprNode {
  using Kind = std::variant<PathNode, ValueNode<F>, BinaryNode, UnaryNode, CallNode,
                            MemberCallNode, CastNode, IndexAccessNode, MemberAccessNode,
                            BlockExprNode, IfExprNode, IntrinsicExprNode, LambdaFunctionNode,
                            TupleExprNode, TupleAccessNode, MatchNode, ParenthesesNode>;
  Kind kind;

  template <class T>
  const T* get_if() const {
    // The type must be one of the alternatives of Kind, or the call does not compile; for another
    // kind held at run time the result is null.
    return std::get_if<T>(&kind);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&kind);
  }

  // Chosen by type, so the order of Kind does not matter here. The last branch takes whatever the
  // others leave, so a new alternative needs its own branch or it is reported as ParenthesesExpr.
  NodeType node_type() const {
    return std::visit(
        [](const auto& node) -> NodeType {
          using T = std::decay_t<decltype(node)>;
          if constexpr (std::is_same_v<T, PathNode>) return NodeType::PathExpr;
          else if constexpr (std::is_same_v<T, ValueNode<F>>) return NodeType::ValueExpr;
          else if constexpr (std::is_same_v<T, BinaryNode>) return NodeType::BinaryExpr;
          else if constexpr (std::is_same_v<T, UnaryNode>) return NodeType::UnaryExpr;
          else if constexpr (std::is_same_v<T, CallNode>) return NodeType::CallExpr;
          else if constexpr (std::is_same_v<T, MemberCallNode>) return NodeType::MemberCallExpr;
          else if constexpr (std::is_same_v<T, CastNode>) return NodeType::CastExpr;
          else if constexpr (std::is_same_v<T, IndexAccessNode>) return NodeType::IndexAccessExpr;
          else if constexpr (std::is_same_v<T, MemberAccessNode>) return NodeType::MemberAccessExpr;
          else if constexpr (std::is_same_v<T, BlockExprNode>) return NodeType::BlockExpr;
          else if constexpr (std::is_same_v<T, IfExprNode>) return NodeType::IfExpr;
          else if constexpr (std::is_same_v<T, IntrinsicExprNode>) return NodeType::IntrinsicExpr;
          else if constexpr (std::is_same_v<T, LambdaFunctionNode>) return NodeType::LambdaFunctionExpr;
          else if constexpr (std::is_same_v<T, TupleExprNode>) return NodeType::TupleExpr;
          else if constexpr (std::is_same_v<T, TupleAccessNode>) return NodeType::TupleAccessExpr;
          else if constexpr (std::is_same_v<T, MatchNode>) return NodeType::MatchExpr;
          else return NodeType::ParenthesesExpr;
        },
        kind);
  }
};

}  // namespace vyn_ast
