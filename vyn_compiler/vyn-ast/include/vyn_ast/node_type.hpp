#pragma once

#include <cstdint>
#include <string_view>

namespace vyn_ast {

// Kinds of syntax-tree nodes as walkers see them. The order is this enumeration's own,
// not that of the node variants: map a node to its kind by name, never by position.
enum class NodeType : std::uint8_t {
  PathExpr,
  ValueExpr,
  BinaryExpr,
  UnaryExpr,
  CallExpr,
  MemberCallExpr,
  CastExpr,
  MemberAccessExpr,
  IndexAccessExpr,
  IntrinsicExpr,
  LambdaFunctionExpr,
  BlockExpr,
  IfExpr,
  TupleExpr,
  TupleAccessExpr,
  MatchExpr,
  ParenthesesExpr,
  WhileStmt,
  AssignmentStmt,
  VariableStmt,
  DefinitionStmt,
  ExpressionStmt,
  ReturnStmt,
  IntrinsicStmt,
  ForStmt,
  FunctionDef,
  StructDef,
  EnumDef,
  ImplDef,
  TraitImplDef,
  TraitDef,
  TypeAliasDef,
  ConstDef,
  UseDef,
  Comment,
  Module,
};

inline constexpr std::size_t kNodeTypeCount = 36;

std::string_view debug_name(NodeType type);

}  // namespace vyn_ast
