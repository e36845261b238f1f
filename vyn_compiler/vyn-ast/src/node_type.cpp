#include "vyn_ast/node_type.hpp"

#include <array>

namespace vyn_ast {

namespace {

constexpr std::array<std::string_view, kNodeTypeCount> kNames = {
    "PathExpr",       "ValueExpr",        "BinaryExpr",     "UnaryExpr",       "CallExpr",
    "MemberCallExpr", "CastExpr",         "MemberAccessExpr", "IndexAccessExpr", "IntrinsicExpr",
    "LambdaFunctionExpr", "BlockExpr",    "IfExpr",         "TupleExpr",       "TupleAccessExpr",
    "MatchExpr",      "ParenthesesExpr",  "WhileStmt",      "AssignmentStmt",  "VariableStmt",
    "DefinitionStmt", "ExpressionStmt",   "ReturnStmt",     "IntrinsicStmt",   "ForStmt",
    "FunctionDef",    "StructDef",        "EnumDef",        "ImplDef",         "TraitImplDef",
    "TraitDef",       "TypeAliasDef",     "ConstDef",       "UseDef",          "Comment",
    "Module",
};

}  // namespace

std::string_view debug_name(NodeType type) { return kNames.at(static_cast<std::size_t>(type)); }

}  // namespace vyn_ast
