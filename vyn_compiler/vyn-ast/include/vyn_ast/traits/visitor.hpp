/*
 * Walks a program depth first, from the crate roots through child modules to definitions, and
 * leaves the descent into most bodies to the pass. Visiting a definition or expression pushes it
 * on the context's stack, picks a handler by the kind's variant index, and pops it once the
 * handler succeeds. The first error ends the walk and is handed up unchanged. The module and impl
 * loops drop the outputs of what they visit, so a pass that gathers results must keep them in its
 * own state.
 */
#pragma once
// The walking interface of every pass. A pass derives from AstVisitor<Pass, F, Output,
// Error> and defines the methods it cares about under the same names; the defaults below
// reach them through the derived type, so dispatch is resolved at compile time.

#include <expected>
#include <type_traits>
#include <variant>
#include <vector>

#include "vyn_ast/traits/context.hpp"

namespace vyn_ast {

template <class Derived, class F, class Output, class Error>
class AstVisitor {
  static_assert(std::is_default_constructible_v<Output>,
                "a visitor's output needs an empty value for the default bodies");

 public:
  using Result = std::expected<Output, Error>;
  using Context = VisitorContext<F>;

  // Every crate root's module tree, in tree order.
  Result visit_program(Context& ctx) {
    for (ModuleId root : ctx.program().modules.roots()) {
      if (auto r = self().visit_module_tree(root, ctx); !r) return r;
    }
    return Output{};
  }

  // Children first, then the module's own definitions. Definitions added during the walk
  // beyond the count taken on entry are not visited.
  Result visit_module_tree(ModuleId id, Context& ctx) {
    // Copied, so the loop does not depend on the tree's storage while the visits below run pass
    // code that may change the program.
    const std::vector<ModuleId> children = ctx.program().modules[id].children;
    for (ModuleId child : children) {
      if (auto r = self().visit_module_tree(child, ctx); !r) return r;
    }
    // Pushed only after the children are done, so a definition's parent entry is its own module,
    // which is what insert_definition looks for one below the top.
    ctx.push_node(NodeId::module(id));
    // The bound counts positions, not ids: with [A, B] and n = 2, a definition appended while A is
    // visited lands at index 2 and is skipped.
    const std::size_t n = ctx.program().module(id).definitions.size();
    for (std::size_t i = 0; i < n; ++i) {
      // Re-read each time: an insertion during the walk may have moved the entries.
      const DefId def = ctx.program().module(id).definitions.at(i);
      if (auto r = self().visit_definition(def, ctx); !r) return r;
    }
    ctx.pop_node();
    return Output{};
  }

  Result visit_module(ModuleId, Context&) { return Output{}; }

  Result visit_definition(DefId id, Context& ctx) {
    ctx.push_node(NodeId::def(id));
    Result r = [&]() -> Result {
      // Case numbers are positions in the definition variant, so reordering its alternatives means
      // renumbering here; the last one falls to default.
      switch (ctx.program().definitions[id].kind.index()) {
        case 0: return self().visit_function(id, ctx);
        case 1: return self().visit_struct(id, ctx);
        case 2: return self().visit_enum(id, ctx);
        case 3: return self().visit_impl(id, ctx);
        case 4: return self().visit_trait_impl(id, ctx);
        case 5: return self().visit_trait(id, ctx);
        case 6: return self().visit_type_alias(id, ctx);
        case 7: return self().visit_const(id, ctx);
        default: return self().visit_use(id, ctx);
      }
    }();
    // On failure the entry stays, so the stack still holds the path to the failing node; a context
    // reused after an error starts with those leftovers.
    if (r) ctx.pop_node();
    return r;
  }

  // Does not enter the body: a pass that needs it overrides this and calls visit_expr itself.
  Result visit_function(DefId, Context&) { return Output{}; }
  Result visit_struct(DefId, Context&) { return Output{}; }
  Result visit_enum(DefId, Context&) { return Output{}; }

  // Inherent impls walk their methods; trait impls do not.
  Result visit_impl(DefId id, Context& ctx) {
    const auto* impl = ctx.program().definitions[id].template get_if<ImplNode>();
    PELKO_CHECK(impl != nullptr, "visit_impl on a definition that is not an impl");
    // Copied because visiting a method may allocate definitions, after which the impl pointer
    // should not be relied on.
    const std::vector<DefId> methods = impl->methods;
    for (DefId method : methods) {
      // Each method is pushed above its impl, so its parent entry is not a module and
      // DefaultVisitorContext's insert_definition fails its check from there.
      if (auto r = self().visit_definition(method, ctx); !r) return r;
    }
    return Output{};
  }

  Result visit_trait_impl(DefId, Context&) { return Output{}; }
  Result visit_trait(DefId, Context&) { return Output{}; }
  Result visit_type_alias(DefId, Context&) { return Output{}; }
  Result visit_const(DefId, Context&) { return Output{}; }
  Result visit_use(DefId, Context&) { return Output{}; }

  Result visit_expr(ExprId id, Context& ctx) {
    ctx.push_node(NodeId::expr(id));
    Result r = [&]() -> Result {
      // Numbered by the expression variant, which differs from NodeType's order: index access is 7
      // and member access 8 here, while NodeType lists member access first.
      switch (ctx.program().expressions[id].kind.index()) {
        case 0: return self().visit_path(id, ctx);
        case 1: return self().visit_value(id, ctx);
        case 2: return self().visit_binary(id, ctx);
        case 3: return self().visit_unary(id, ctx);
        case 4: return self().visit_call(id, ctx);
        case 5: return self().visit_member_call(id, ctx);
        case 6: return self().visit_cast(id, ctx);
        case 7: return self().visit_index_access(id, ctx);
        case 8: return self().visit_member_access(id, ctx);
        case 9: return self().visit_block_expr(id, ctx);
        case 10: return self().visit_if_expr(id, ctx);
        case 11: return self().visit_intrinsic_expr(id, ctx);
        case 12: return self().visit_lambda_function(id, ctx);
        case 13: return self().visit_tuple(id, ctx);
        case 14: return self().visit_tuple_access(id, ctx);
        case 15: return self().visit_match(id, ctx);
        default: return self().visit_parentheses(id, ctx);
      }
    }();
    if (r) ctx.pop_node();
    return r;
  }

  Result visit_path(ExprId, Context&) { return Output{}; }
  Result visit_value(ExprId, Context&) { return Output{}; }
  Result visit_binary(ExprId, Context&) { return Output{}; }
  Result visit_unary(ExprId, Context&) { return Output{}; }
  Result visit_call(ExprId, Context&) { return Output{}; }
  Result visit_member_call(ExprId, Context&) { return Output{}; }
  Result visit_cast(ExprId, Context&) { return Output{}; }
  Result visit_index_access(ExprId, Context&) { return Output{}; }
  Result visit_member_access(ExprId, Context&) { return Output{}; }
  Result visit_block_expr(ExprId, Context&) { return Output{}; }
  Result visit_if_expr(ExprId, Context&) { return Output{}; }
  Result visit_intrinsic_expr(ExprId, Context&) { return Output{}; }
  Result visit_lambda_function(ExprId, Context&) { return Output{}; }
  Result visit_tuple(ExprId, Context&) { return Output{}; }
  Result visit_tuple_access(ExprId, Context&) { return Output{}; }
  Result visit_match(ExprId, Context&) { return Output{}; }

  Result visit_parentheses(ExprId id, Context& ctx) {
    const auto* p = ctx.program().expressions[id].template get_if<ParenthesesNode>();
    PELKO_CHECK(p != nullptr, "visit_parentheses on an expression that is not parenthesised");
    // Goes through visit_expr, so the inner expression gets its own stack entry with the
    // parentheses as parent; its output becomes this one's.
    return self().visit_expr(p->expr, ctx);
  }

  Result visit_intrinsic_stmt(StmtId, Context&) { return Output{}; }

 protected:
  AstVisitor() = default;

 private:
  // Valid only when Derived is the class that inherits from this base. Calling a handler directly
  // instead of through self() would bypass the pass's own version, since none is virtual.
  Derived& self() { return static_cast<Derived&>(*this); }
};

}  // namespace vyn_ast
