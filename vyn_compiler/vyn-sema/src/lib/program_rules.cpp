// The program rule: module registration, the built-in types and the three passes.

#include "rules_internal.hpp"

namespace vyn_sema {

using namespace rules_detail;

namespace {

Status setup_primitive_module(TypeChecker& tc, ModuleId module, Ctx& ctx) {
  DebugSpan span(kTarget, "typecheck_std_primitive_module");
  SymbolTable& st = ctx.symbol_table;
  ctx.add_reference(ReferenceId::module(module), st.module(module).location, false);
  const ScopeId ps = st.require_current_scope();
  set_primitive_scope(ps);
  // Public keys, so that the prelude's glob import re-exports the built-in names.
  for (const Type& t : primitive_types()) {
    TypeKey key = t.key();
    key.visibility = Visibility::Public;
    VYN_RULE_TRY(r, st.add_type(ps, std::move(key), t));
  }
  {
    DebugSpan array_span(kTarget, "typecheck_array");
    st.start_scope(ScopeKind::Array);
    const ScopeId array_scope = st.require_current_scope();
    tc.infer_ctx.enter_context();
    VYN_RULE_TRY(t, st.add_type_variable(
                        ScopeKind::Module,
                        CheckedGenericParameter{{}, vyn_ast::predeclared::T, array_scope, {}}));
    VYN_RULE_TRY(n, st.add_type_variable(ScopeKind::Module,
                                         CheckedGenericParameter{{builtin::U32}, vyn_ast::predeclared::N,
                                                                 array_scope, {}}));
    VYN_RULE_TRY(a, st.add_type(ps, TypeKey::named(vyn_ast::predeclared::ARRAY, Visibility::Public),
                                Type{CheckedArrayNode{*t, *n, array_scope}}));
    tc.infer_ctx.exit_context();
    st.pop_scope();
  }
  UncheckedType felt{UncheckedType::Basic{Identifier{vyn_ast::predeclared::FELT, {}}}};
  UncheckedType hash{UncheckedType::Array{vyn_ast::Box<UncheckedType>(felt), 4, {}}};
  VYN_RULE_TRY(h, tc.typecheck(hash, ctx));
  if (auto b = st.add_type_id(std::nullopt, TypeKey::named(vyn_ast::predeclared::HASH, Visibility::Public), *h);
      !b) {
    return fail(from_general(b.error()));
  }
  return {};
}

template <class F>
Status for_each_definition(const ModuleNode& node, Ctx& ctx, F&& f) {
  for (DefId d : node.definitions) {
    ctx.push_node(NodeId::def(d));
    VYN_RULE_TRY_STATUS(f(d));
    ctx.pop_node();
  }
  return {};
}

std::size_t kind_of(Ctx& ctx, DefId d) { return ctx.program().definitions[d].kind.index(); }

enum DefKind : std::size_t { kFunction, kStruct, kEnum, kImpl, kTraitImpl, kTrait, kAlias, kConst, kUse };

// The bodies of the methods of an impl, trait impl or trait, in their owner's scope.
Status check_method_bodies(TypeChecker& tc, ScopeId scope, std::vector<DefId> methods, Ctx& ctx) {
  ctx.symbol_table.push_scope(scope);
  for (DefId m : methods) {
    ctx.push_node(NodeId::def(m));
    tc.infer_ctx.enter_scope();
    VYN_RULE_TRY_STATUS(tc.typecheck_function_body(m, ctx));
    tc.infer_ctx.exit_scope();
    ctx.pop_node();
  }
  ctx.symbol_table.pop_scope();
  return {};
}

DefId checked_of(TypeChecker& tc, DefId def) {
  auto it = tc.node_map.find(NodeId::def(def));
  VYN_ASSERT(it != tc.node_map.end(), "definition " + vyn_ast::debug_string(def) + " has no checked definition");
  const DefId* d = std::get_if<DefId>(&it->second.kind);
  VYN_ASSERT(d != nullptr, "node map entry is not a definition");
  return *d;
}

}  // namespace

Rules& Rules::instance() {
  static Rules rules;
  return rules;
}

Status visit_program(TypeChecker& tc, Ctx& ctx) {
  DebugSpan span(kTarget, "visit_program");
  if (tc.rules == nullptr) tc.rules = &Rules::instance();
  SymbolTable& st = ctx.symbol_table;
  const vyn_ast::ModuleTree tree = ctx.program().modules;
  st.load_modules(tree);
  bool primitive_done = false;

  auto run_pass = [&](const TypeChecker::ModulePass& pass) -> Status {
    tc.infer_ctx.enter_context();
    tc.infer_ctx.enter_scope();
    VYN_RULE_TRY_STATUS(tc.traverse_module_tree(ctx, pass));
    tc.infer_ctx.exit_scope();
    tc.infer_ctx.exit_context();
    return {};
  };

  auto first = [&](TypeChecker& t, ModuleId m, const ModuleNode& node, Ctx& c) -> Status {
    if (!primitive_done && node.name.id == vyn_ast::predeclared::PRIMITIVE) {
      VYN_RULE_TRY_STATUS(setup_primitive_module(t, m, c));
      primitive_done = true;
    }
    return for_each_definition(node, c, [&](DefId d) -> Status {
      switch (kind_of(c, d)) {
        case kFunction: {
          VYN_RULE_TRY(r, t.typecheck_function_predecl(d, ScopeKind::Function, c));
          return {};
        }
        case kStruct: {
          VYN_RULE_TRY(r, t.typecheck_struct_predecl(d, c));
          return {};
        }
        case kTrait: {
          VYN_RULE_TRY(r, t.typecheck_trait_predecl(d, c));
          return {};
        }
        case kConst: {
          VYN_RULE_TRY(r, visit_const(t, d, c));
          return {};
        }
        default:
          return {};
      }
    });
  };

  auto second = [&](TypeChecker& t, ModuleId, const ModuleNode& node, Ctx& c) -> Status {
    return for_each_definition(node, c, [&](DefId d) -> Status {
      Result<DefId> r = DefId{};
      switch (kind_of(c, d)) {
        case kFunction: {
          t.infer_ctx.enter_context();
          VYN_RULE_TRY_STATUS(t.typecheck_function_signature(d, ScopeKind::Function, c));
          t.infer_ctx.exit_context();
          return {};
        }
        case kStruct: r = visit_struct(t, d, c); break;
        case kImpl: r = visit_impl(t, d, c); break;
        case kTraitImpl: r = visit_trait_impl(t, d, c); break;
        case kTrait: r = visit_trait(t, d, c); break;
        case kAlias: r = visit_type_alias(t, d, c); break;
        case kUse: r = visit_use(t, d, c); break;
        default: break;
      }
      if (!r) return fail(std::move(r).error());
      return {};
    });
  };

  auto third = [&](TypeChecker& t, ModuleId, const ModuleNode& node, Ctx& c) -> Status {
    return for_each_definition(node, c, [&](DefId d) -> Status {
      switch (kind_of(c, d)) {
        case kFunction: {
          t.infer_ctx.enter_context();
          VYN_RULE_TRY_STATUS(t.typecheck_function_body(d, c));
          t.infer_ctx.exit_context();
          return {};
        }
        case kEnum: {
          VYN_RULE_TRY(r, visit_enum(t, d, c));
          return {};
        }
        case kImpl: {
          const DefId n = checked_of(t, d);
          const ScopeId s = t.checked_program.definition_as<CheckedImplNode>(n).scope_id;
          return check_method_bodies(t, s, c.program().definitions[d].get_if<vyn_ast::ImplNode>()->methods, c);
        }
        case kTraitImpl: {
          const DefId n = checked_of(t, d);
          const ScopeId s = t.checked_program.definition_as<CheckedTraitImplNode>(n).scope_id;
          VYN_RULE_TRY_STATUS(check_trait_impl_signatures(t, d, c));
          return check_method_bodies(t, s, c.program().definitions[d].get_if<vyn_ast::TraitImplNode>()->methods, c);
        }
        case kTrait: {
          const DefId n = checked_of(t, d);
          const TypeId tt = t.checked_program.definition_as<CheckedTraitNode>(n).type_id;
          const ScopeId s = c.symbol_table.type(tt).scope_id();
          return check_method_bodies(t, s, c.program().definitions[d].get_if<vyn_ast::TraitNode>()->methods, c);
        }
        default:
          return {};
      }
    });
  };

  VYN_RULE_TRY_STATUS(run_pass(first));
  VYN_RULE_TRY_STATUS(run_pass(second));
  VYN_RULE_TRY_STATUS(run_pass(third));
  return {};
}

}  // namespace vyn_sema
