#pragma once
// Compact construction of syntax trees for tests: every helper allocates into one program
// and returns the new id.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyn_ast/program.hpp"
#include "vyn_ast/sym_felt.hpp"

namespace vyn_test {

using namespace vyn_ast;  // NOLINT
using P = Program<SymFeltRef>;
using E = ExprNode<SymFeltRef>;
using V = ValueNode<SymFeltRef>;

struct Builder {
  P p;

  Identifier id(std::string_view text) { return Identifier{p.interner.intern_ident(text), {}}; }
  UncheckedType ty(std::string_view text) { return UncheckedType{UncheckedType::Basic{id(text)}}; }
  UncheckedType generic(std::string_view text, std::vector<UncheckedType> args) {
    return UncheckedType{UncheckedType::Generic{id(text), std::move(args), {}}};
  }
  Comment line(std::string text) { return Comment{CommentKind::Line, std::move(text), {}}; }

  ExprId e(E node) { return p.expressions.alloc_item(std::move(node)); }
  StmtId s(StmtNode node) { return p.statements.alloc_item(std::move(node)); }
  DefId d(DefinitionNode node) { return p.definitions.alloc_item(std::move(node)); }

  ExprId path(std::string_view text) { return e(E{PathNode::from_target(ty(text))}); }
  ExprId path(std::vector<std::string_view> parts) {
    PathNode node;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) node.segments.push_back(ty(parts[i]));
    node.target = ty(parts.back());
    return e(E{std::move(node)});
  }
  ExprId felt(std::uint64_t v) { return e(E{V{typename V::Felt{SymFeltRef::felt(v), {}}}}); }
  ExprId u32(std::uint32_t v) { return e(E{V{typename V::U32{SymFeltRef::u32(v), {}}}}); }
  ExprId boolean(bool v) { return e(E{V{typename V::Bool{SymFeltRef::boolean(v), {}}}}); }
  ExprId bin(ExprId l, BinaryOperator op, ExprId r) { return e(E{BinaryNode{l, op, r, {}}}); }
  ExprId paren(ExprId inner) { return e(E{ParenthesesNode{inner}}); }
  ExprId call(ExprId callee, std::vector<ExprId> args, std::vector<UncheckedType> targs = {}) {
    return e(E{CallNode{callee, std::move(targs), std::move(args), {}}});
  }
  ExprId member(ExprId target, std::string_view field) {
    return e(E{MemberAccessNode{target, id(field), {}}});
  }
  ExprId block(std::vector<StmtId> stmts, std::optional<ExprId> tail = std::nullopt,
               std::vector<Comment> tail_comments = {}) {
    return e(E{BlockExprNode{std::move(stmts), tail, std::move(tail_comments), {}}});
  }
  ExprId intrinsic(IntrinsicExprNode::Kind kind) { return e(E{IntrinsicExprNode{std::move(kind)}}); }

  StmtId expr_stmt(ExprId x) { return s(StmtNode{x}); }
  StmtId let(std::string_view name, ExprId value, UncheckedType t = {}, bool mut = false,
             std::vector<Comment> comments = {}) {
    return s(StmtNode{VariableNode{id(name), TypeQualifier{mut, {}}, std::move(t), value,
                                   std::move(comments), {}}});
  }
  StmtId ret(std::optional<ExprId> value) { return s(StmtNode{ReturnNode{value, {}, {}}}); }

  FunctionNode fn_node(std::string_view name, std::optional<ExprId> body) {
    FunctionNode f;
    f.name = id(name);
    f.body = body;
    return f;
  }
  DefId fn(std::string_view name, std::optional<ExprId> body = std::nullopt) {
    if (!body) body = block({});
    return d(DefinitionNode{fn_node(name, body)});
  }
  DefId strukt(std::string_view name, std::vector<std::pair<std::string_view, UncheckedType>> fs,
               bool generated = false) {
    StructNode st;
    st.name = id(name);
    for (auto& [n, t] : fs) st.fields.try_emplace(id(n), StructField{t, {}, Visibility::Private, {}, {}});
    st.is_generated = generated;
    return d(DefinitionNode{std::move(st)});
  }

  ModuleNode module_node(std::string_view name, std::vector<DefId> defs, std::uint64_t file = 0) {
    ModuleNode m;
    m.name = id(name);
    m.file_id = FileId{file};
    m.definitions = std::move(defs);
    return m;
  }
  ModuleId module(std::string_view name, std::vector<DefId> defs,
                  std::optional<ModuleId> parent = std::nullopt, std::uint64_t file = 0) {
    return p.modules.add(module_node(name, std::move(defs), file), parent);
  }
  // A module written inline in its parent: same file, and listed among its inline modules.
  ModuleId inline_module(std::string_view name, std::vector<DefId> defs, ModuleId parent) {
    ModuleNode m = module_node(name, std::move(defs), p.module(parent).file_id.value);
    p.module(parent).inline_modules.push_back(m);
    return p.modules.add(std::move(m), parent);
  }
};

}  // namespace vyn_test
