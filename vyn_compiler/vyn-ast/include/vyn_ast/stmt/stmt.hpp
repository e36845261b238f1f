#pragma once
// Statement nodes. Statements keep their leading comments in source order.

#include <concepts>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vyn_ast/comment.hpp"
#include "vyn_ast/expr/operator.hpp"
#include "vyn_ast/ident.hpp"
#include "vyn_ast/ids.hpp"
#include "vyn_ast/node_type.hpp"
#include "vyn_ast/type.hpp"

namespace vyn_ast {

struct WhileNode {
  ExprId condition{};
  ExprId body{};  // a block
  std::vector<Comment> comments;
  Location location{};
};

// for variable in start..end body
struct ForNode {
  Identifier variable;
  ExprId start{};
  ExprId end{};
  ExprId body{};  // a block
  std::vector<Comment> comments;
  Location location{};
};

struct AssignmentNode {
  ExprId lhs{};
  AssignmentOperator op = AssignmentOperator::Assign;
  ExprId rhs{};
  std::vector<Comment> comments;
  Location location{};
};

// A let statement; `ty` is Unknown when no annotation was written.
struct VariableNode {
  Identifier name;
  TypeQualifier qualifier;
  UncheckedType ty;
  ExprId value{};
  std::vector<Comment> comments;
  Location location{};
};

struct ReturnNode {
  std::optional<ExprId> value;
  std::vector<Comment> comments;
  Location location{};
};

struct IntrinsicStmtNode {
  struct Assert {
    ExprId expr{};
    std::optional<std::string> message;  // the string literal's text as written
    std::vector<Comment> comments;
    Location location{};
  };
  struct AssertEq {
    ExprId lhs{};
    ExprId rhs{};
    std::optional<std::string> message;
    std::vector<Comment> comments;
    Location location{};
  };
  struct ClearEntireTree {
    std::vector<Comment> comments;
    Location location{};
  };
  std::variant<Assert, AssertEq, ClearEntireTree> kind;
};

struct StmtNode {
  using Kind = std::variant<WhileNode, ForNode, AssignmentNode, VariableNode, DefId, ExprId,
                            ReturnNode, IntrinsicStmtNode>;
  Kind kind;
  // Leading comments of an expression statement, whose form has no place of its own for
  // them; the other forms keep theirs in their payload.
  std::vector<Comment> comments;

  StmtNode() = default;
  template <class T>
    requires std::constructible_from<Kind, T&&>
  StmtNode(T&& node, std::vector<Comment> leading = {})  // NOLINT: converts like the variant
      : kind(std::forward<T>(node)), comments(std::move(leading)) {}

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&kind);
  }

  NodeType node_type() const {
    static constexpr NodeType kTypes[] = {
        NodeType::WhileStmt,      NodeType::ForStmt,        NodeType::AssignmentStmt,
        NodeType::VariableStmt,   NodeType::DefinitionStmt, NodeType::ExpressionStmt,
        NodeType::ReturnStmt,     NodeType::IntrinsicStmt,
    };
    return kTypes[kind.index()];
  }
};

}  // namespace vyn_ast
