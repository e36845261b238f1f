/*
 * Keeps each checked statement as one alternative of a variant whose operands are ids into the
 * arenas of CheckedProgram. Copying a node therefore copies ids and shares the children they name.
 * A reader picks the kind with get_if, then follows the ids in the same program.
 */
#pragma once
// Checked statements.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vyn_ast/expr/operator.hpp"
#include "vyn_sema/definition/definition.hpp"

namespace vyn_sema {

struct CheckedIntrinsicStmt {
  struct Assert {
    ExprId predicate;
    std::optional<std::string> message;
    std::vector<Comment> comments;
    Location location{};
  };
  struct AssertEq {
    ExprId left, right;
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

struct CheckedStmtNode {
  struct While {
    ExprId predicate;
    TypeId type_id;
    ExprId body;
    Location location{};
    std::vector<Comment> comments;
  };
  struct For {
    Identifier variable;
    ExprId start, end, body;
    // Stays valid after the scope leaves scope_stack, since pop_scope drops only the stack entry.
    ScopeId scope_id;
    Location location{};
    std::vector<Comment> comments;
  };
  struct Assignment {
    ExprId target, value;
    TypeId type_id;
    vyn_ast::AssignmentOperator op = vyn_ast::AssignmentOperator::Assign;
    Location location{};
    std::vector<Comment> comments;
  };
  struct Variable {
    TypeQualifier qualifier;
    Identifier name;
    TypeId type_id;
    ExprId value;
    ScopeId scope_id;
    Location location{};
    std::vector<Comment> comments;
  };
  struct Definition {
    DefId def;
  };
  struct Expression {
    ExprId expr;
  };
  struct Return {
    // Empty when the return carries no value, so test it before following the id.
    std::optional<ExprId> value;
    Location location{};
    std::vector<Comment> comments;
  };
  struct Intrinsic {
    CheckedIntrinsicStmt stmt;
  };

  using Kind =
      std::variant<While, For, Assignment, Variable, Definition, Expression, Return, Intrinsic>;
  Kind kind;

  // Null when another kind is held: on a While node, get_if<For>() gives null. The pointer aims
  // into this node and dies once kind changes alternative.
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&kind);
  }
};

}  // namespace vyn_sema
