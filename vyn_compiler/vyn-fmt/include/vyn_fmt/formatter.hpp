#pragma once
// Prints a program back as canonical vynlang source: four spaces per level, one line feed
// per line, no width limit, one layout per construct. Every printer returns the text of
// its node; only the module level appends to `output`. Nothing the source holds is left
// out: comments, visibility, generics, attributes and explicit imports all come back.
// Inside, each node writes its text once into the text of its caller, so printing costs
// the length of what is printed however deep the source nests.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "vyn_common/internal_error.hpp"
#include "vyn_ast/program.hpp"
#include "vyn_ast/traits/context.hpp"
#include "vyn_ast/traits/visitor.hpp"
#include "vyn_common/error.hpp"
#include "vyn_common/meter.hpp"
#include "vyn_lexer/token.hpp"

namespace vyn_fmt {

using namespace vyn_ast;  // NOLINT: the formatter speaks the tree's vocabulary throughout

// Text of a literal constant; for the contract machine's element this is its debug form.
template <class F>
std::string constant_text(const F& value) {
  return literal_text(value);
}

// Source spelling of an intrinsic call, by kind.
std::string_view intrinsic_spelling(const IntrinsicExprNode::Kind& kind);

// Types print the same whatever the element type, so they live outside the template.
std::string format_unchecked_type(const Interner& interner, const UncheckedType& type,
                                  bool in_expression);
std::string join_types(const Interner& interner, const std::vector<UncheckedType>& types,
                       std::string_view separator, bool in_expression);

// Whether a module is written inline in its parent's file (as opposed to `mod name;`).
bool is_inline_module(const ModuleTree& tree, ModuleId id);

template <class F>
class Formatter : public AstVisitor<Formatter<F>, F, std::string, vyn_common::Error> {
  using Base = AstVisitor<Formatter<F>, F, std::string, vyn_common::Error>;

 public:
  using Result = typename Base::Result;
  using Context = typename Base::Context;
  using Status = std::expected<void, vyn_common::Error>;

  std::string output;
  std::size_t indent = 0;
  // The run's meter: the text written may not pass its bytes left (the caller charges
  // what was written). Without one the default limit holds.
  vyn_common::Meter* meter = nullptr;

  // ---- module level -------------------------------------------------------------------

  // The module of one file, with the modules written inline in it; modules kept in files
  // of their own come back as `mod name;`.
  Status format_module_helper(ModuleId id, bool is_root, Context& ctx);

  // The whole module with all its submodules as nested blocks (the program dump).
  Result visit_module(ModuleId id, Context& ctx);

  // ---- definitions ----------------------------------------------------------------------

  Result visit_definition(DefId id, Context& ctx) { return text_of([&](std::string& out) { return emit_definition(id, ctx, out); }); }
  Result visit_function(DefId id, Context& ctx);
  Result visit_struct(DefId id, Context& ctx);
  Result visit_enum(DefId id, Context& ctx);
  Result visit_impl(DefId id, Context& ctx);
  Result visit_trait_impl(DefId id, Context& ctx);
  Result visit_trait(DefId id, Context& ctx);
  Result visit_type_alias(DefId id, Context& ctx);
  Result visit_const(DefId id, Context& ctx);
  Result visit_use(DefId id, Context& ctx);

  // ---- shared pieces --------------------------------------------------------------------

  std::string visit_comments(const std::vector<Comment>& comments) const;
  std::string visit_attr(const std::vector<AttrNode>& attrs, Context& ctx) const;
  std::string visit_generic_parameters(const std::vector<GenericParameter>& params,
                                       Context& ctx) const;
  std::string visit_unchecked_generic_parameters(const std::vector<UncheckedType>& types,
                                                 Context& ctx) const;
  std::string visit_unchecked_type(const UncheckedType& type, bool in_expression,
                                   Context& ctx) const {
    return format_unchecked_type(ctx.program().interner, type, in_expression);
  }
  std::string visit_return_type(const std::optional<UncheckedType>& type, Context& ctx) const;

  // ---- statements and expressions -------------------------------------------------------

  Result visit_expr(ExprId id, Context& ctx) { return text_of([&](std::string& out) { return emit_expr(id, ctx, out); }); }
  Result visit_block_expr(ExprId id, Context& ctx) { return expr_text(&Formatter::emit_block_expr, id, ctx); }
  Result visit_path(ExprId id, Context& ctx) { return expr_text(&Formatter::emit_path, id, ctx); }
  Result visit_value(ExprId id, Context& ctx) { return expr_text(&Formatter::emit_value, id, ctx); }
  Result visit_binary(ExprId id, Context& ctx) { return expr_text(&Formatter::emit_binary, id, ctx); }
  Result visit_unary(ExprId id, Context& ctx) { return expr_text(&Formatter::emit_unary, id, ctx); }
  Result visit_call(ExprId id, Context& ctx) { return expr_text(&Formatter::emit_call, id, ctx); }
  Result visit_member_call(ExprId id, Context& ctx) { return expr_text(&Formatter::emit_member_call, id, ctx); }
  Result visit_cast(ExprId id, Context& ctx) { return expr_text(&Formatter::emit_cast, id, ctx); }
  Result visit_index_access(ExprId id, Context& ctx) { return expr_text(&Formatter::emit_index_access, id, ctx); }
  Result visit_member_access(ExprId id, Context& ctx) { return expr_text(&Formatter::emit_member_access, id, ctx); }
  Result visit_if_expr(ExprId id, Context& ctx) { return expr_text(&Formatter::emit_if_expr, id, ctx); }
  Result visit_lambda_function(ExprId id, Context& ctx) { return expr_text(&Formatter::emit_lambda_function, id, ctx); }
  Result visit_tuple(ExprId id, Context& ctx) { return expr_text(&Formatter::emit_tuple, id, ctx); }
  Result visit_tuple_access(ExprId id, Context& ctx) { return expr_text(&Formatter::emit_tuple_access, id, ctx); }
  Result visit_match(ExprId id, Context& ctx) { return expr_text(&Formatter::emit_match, id, ctx); }
  Result visit_parentheses(ExprId id, Context& ctx) { return expr_text(&Formatter::emit_parentheses, id, ctx); }
  Result visit_intrinsic_expr(ExprId id, Context& ctx) { return expr_text(&Formatter::emit_intrinsic_expr, id, ctx); }
  Result visit_intrinsic_stmt(StmtId id, Context& ctx) {
    return text_of([&](std::string& out) { return emit_intrinsic_stmt(id, ctx, out); });
  }

  // The text of one statement of a block; empty for a statement that prints nothing.
  Result visit_statement(StmtId id, Context& ctx) {
    return text_of([&](std::string& out) { return emit_statement(id, ctx, out); });
  }

 private:
  std::string indentation() const { return std::string(indent * 4, ' '); }
  void raise() { ++indent; }
  void lower() {
    if (indent > 0) --indent;
  }
  static std::string name(Context& ctx, const Identifier& ident) {
    return ctx.program().interner[ident.id].str();
  }
  static std::string vis(Visibility v) { return v == Visibility::Public ? "pub " : ""; }
  static std::string quals(const Qualifier& q) {
    // The grammar takes "const extern", never "extern const".
    return std::string(q.is_const ? "const " : "") + (q.is_extern ? "extern " : "");
  }
  std::string params(const std::vector<FunctionParameter>& ps, Context& ctx) const;
  std::string fields(const IdentMap<Identifier, StructField>& fs, Context& ctx);
  std::string module_comments(const ModuleNode& module) const;
  std::string associated_values(const IdentMap<Identifier, AssociatedTypeValue>& types,
                                Context& ctx);

  // The printers proper: each appends its node's text to `out`.
  using Emit = Status (Formatter::*)(ExprId, Context&, std::string&);
  template <class Body>
  static Result text_of(Body&& body) {
    std::string out;
    if (auto r = body(out); !r) return std::unexpected(r.error());
    return out;
  }
  Result expr_text(Emit emit, ExprId id, Context& ctx) {
    return text_of([&](std::string& out) { return (this->*emit)(id, ctx, out); });
  }
  // Where the stack runs short, the walk stops at the construct it was on.
  static std::unexpected<vyn_common::Error> too_deep(const Location& at) {
    return std::unexpected(vyn_common::Error::nests_too_deeply(at.file_id.value, at.start, at.end));
  }
  std::uint64_t byte_limit() const {
    return meter != nullptr ? meter->left(vyn_common::Resource::Bytes) : vyn_common::MeterLimits{}.bytes;
  }
  // Asked before each expression and statement is written: `out` is the text of the
  // definition being written, `output` what the definitions before it wrote. A repeat's
  // copies, or blocks nested around many statements, would otherwise write gigabytes.
  Status room_for_more(const std::string& out, const Location& at) const {
    const std::uint64_t limit = byte_limit();
    const std::uint64_t held = &out == &output ? out.size() : out.size() + output.size();
    if (held <= limit) [[likely]] return {};
    return std::unexpected(vyn_common::Error::text_too_long(at.file_id.value, at.start, at.end,
                                                            meter != nullptr ? meter->limit(vyn_common::Resource::Bytes)
                                                                             : limit));
  }

  Status emit_expr(ExprId id, Context& ctx, std::string& out);
  Status emit_definition(DefId id, Context& ctx, std::string& out);
  Status emit_statement(StmtId id, Context& ctx, std::string& out);
  Status emit_intrinsic_stmt(StmtId id, Context& ctx, std::string& out);
  Status emit_block_expr(ExprId id, Context& ctx, std::string& out);
  Status emit_path(ExprId id, Context& ctx, std::string& out);
  Status emit_value(ExprId id, Context& ctx, std::string& out);
  Status emit_binary(ExprId id, Context& ctx, std::string& out);
  Status emit_unary(ExprId id, Context& ctx, std::string& out);
  Status emit_call(ExprId id, Context& ctx, std::string& out);
  Status emit_member_call(ExprId id, Context& ctx, std::string& out);
  Status emit_cast(ExprId id, Context& ctx, std::string& out);
  Status emit_index_access(ExprId id, Context& ctx, std::string& out);
  Status emit_member_access(ExprId id, Context& ctx, std::string& out);
  Status emit_if_expr(ExprId id, Context& ctx, std::string& out);
  Status emit_lambda_function(ExprId id, Context& ctx, std::string& out);
  Status emit_tuple(ExprId id, Context& ctx, std::string& out);
  Status emit_tuple_access(ExprId id, Context& ctx, std::string& out);
  Status emit_match(ExprId id, Context& ctx, std::string& out);
  Status emit_parentheses(ExprId id, Context& ctx, std::string& out);
  Status emit_intrinsic_expr(ExprId id, Context& ctx, std::string& out);
  Status emit_list(const std::vector<ExprId>& ids, Context& ctx, std::string& out);
  Status emit_function(const FunctionNode& f, bool in_trait, Context& ctx, std::string& out);
  Status emit_methods(const std::vector<DefId>& methods, Context& ctx, std::string& out);
  Status emit_impl(DefId id, Context& ctx, std::string& out);
  Status emit_trait_impl(DefId id, Context& ctx, std::string& out);
  Status emit_trait(DefId id, Context& ctx, std::string& out);
  Status emit_const(DefId id, Context& ctx, std::string& out);
  // The definition's own text, without the node bookkeeping of emit_definition.
  Status emit_definition_kind(DefId id, Context& ctx, std::string& out);
  std::string type_part(const std::vector<UncheckedType>& types, Context& ctx) const {
    return types.empty() ? std::string() : "#" + visit_unchecked_generic_parameters(types, ctx);
  }

  const DefinitionNode& def(Context& ctx, DefId id) const {
    return ctx.program().definitions[id];
  }
  const ExprNode<F>& expr(Context& ctx, ExprId id) const {
    return ctx.program().expressions[id];
  }
  template <class T>
  const T& def_as(Context& ctx, DefId id) const {
    const T* node = def(ctx, id).template get_if<T>();
    PELKO_CHECK(node != nullptr, "definition " + debug_string(id) + " is not of the visited kind");
    return *node;
  }
  template <class T>
  const T& expr_as(Context& ctx, ExprId id) const {
    const T* node = expr(ctx, id).template get_if<T>();
    PELKO_CHECK(node != nullptr, "expression " + debug_string(id) + " is not of the visited kind");
    return *node;
  }
};

}  // namespace vyn_fmt

#include "vyn_fmt/formatter_impl.hpp"
