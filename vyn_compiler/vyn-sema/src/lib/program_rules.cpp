// The program rule: module registration, the built-in types and the three passes.

#include <type_traits>
#include <unordered_set>
#include <variant>

#include "rules_internal.hpp"

namespace vyn_sema {

using namespace rules_detail;

namespace {

// Registers the built-in names in the module's current scope: first the plain types, then the
// generic array, then the hash as a name for an array of felts. The steps depend on this order,
// since the hash is written in terms of the two before it.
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
    // The array's two parameters get an inference context of their own, left again before the hash
    // is resolved.
    tc.infer_ctx.enter_context();
    VYN_RULE_TRY(t, st.add_type_variable(
                        ScopeKind::Module,
                        CheckedGenericParameter{{}, vyn_ast::predeclared::T, array_scope, {}}));
    VYN_RULE_TRY(n, st.add_type_variable(ScopeKind::Module,
                                         CheckedGenericParameter{{builtin::U32}, vyn_ast::predeclared::N,
                                                                 array_scope, {}}));
    // The array is added to the module scope ps although its own scope is the current one, so the
    // name stays visible after pop_scope. Its parameters are tied to array_scope instead.
    VYN_RULE_TRY(a, st.add_type(ps, TypeKey::named(vyn_ast::predeclared::ARRAY, Visibility::Public),
                                Type{CheckedArrayNode{*t, *n, array_scope}}));
    tc.infer_ctx.exit_context();
    st.pop_scope();
  }
  UncheckedType felt{UncheckedType::Basic{Identifier{vyn_ast::predeclared::FELT, {}}}};
  // An array type with a length of 4 and felt as its element, resolved through the same typecheck
  // path as a type written in source.
  UncheckedType hash{UncheckedType::Array{vyn_ast::Box<UncheckedType>(felt), 4, {}}};
  VYN_RULE_TRY(h, tc.typecheck(hash, ctx));
  // Adds a second key for an existing type id and no new type, so a hash and an array of four
  // felts are the same type to unify.
  if (auto b = st.add_type_id(std::nullopt, TypeKey::named(vyn_ast::predeclared::HASH, Visibility::Public), *h);
      !b) {
    return fail(from_general(b.error()));
  }
  return {};
}

// Keeps the definition's node on the context's stack while f runs; rules such as visit_return read
// their ancestors from that stack. The first error ends the walk, so later definitions are not
// visited.
template <class F>
Status for_each_definition(const ModuleNode& node, Ctx& ctx, F&& f) {
  for (DefId d : node.definitions) {
    ctx.push_node(NodeId::def(d));
    VYN_RULE_TRY_STATUS(f(d));
    ctx.pop_node();
  }
  return {};
}

// Returns the position of the alternative in the definition variant, to be compared with DefKind.
std::size_t kind_of(Ctx& ctx, DefId d) { return ctx.program().definitions[d].kind.index(); }

// The order must match the alternatives of the definition variant, because kind_of returns a bare
// index. Inserting a kind in the middle of one but not the other would send definitions to the
// wrong rule.
enum DefKind : std::size_t { kFunction, kStruct, kEnum, kImpl, kTraitImpl, kTrait, kAlias, kConst, kUse };

// The bodies of the methods of an impl, trait impl or trait, in their owner's scope.
Status check_method_bodies(TypeChecker& tc, ScopeId scope, std::vector<DefId> methods, Ctx& ctx) {
  // Enters the owner's existing scope again and starts no new one, so bodies see the names
  // registered there by the second pass.
  ctx.symbol_table.push_scope(scope);
  for (DefId m : methods) {
    ctx.push_node(NodeId::def(m));
    // One inference scope per method: equations made in one body end before the next begins.
    tc.infer_ctx.enter_scope();
    VYN_RULE_TRY_STATUS(tc.typecheck_function_body(m, ctx));
    tc.infer_ctx.exit_scope();
    ctx.pop_node();
  }
  ctx.symbol_table.pop_scope();
  return {};
}

// Maps a source definition to its checked counterpart. The third pass uses it for impls, trait
// impls and traits, which the second pass must have visited; a missing entry is an internal error
// and not a user's.
DefId checked_of(TypeChecker& tc, DefId def) {
  auto it = tc.node_map.find(NodeId::def(def));
  PELKO_CHECK(it != tc.node_map.end(), "definition " + vyn_ast::debug_string(def) + " has no checked definition");
  const DefId* d = std::get_if<DefId>(&it->second.kind);
  PELKO_CHECK(d != nullptr, "node map entry is not a definition");
  return *d;
}

// ---- constants that wait for the second pass ------------------------------------------------

// What the first pass knows of a type: the built-in ones and what is made of them.
bool built_in_only(const UncheckedType& t) {
  namespace p = vyn_ast::predeclared;
  // For example, an array of felts recurses to its element and gives true, while a tuple of a felt
  // and a struct gives false at the struct's name.
  return std::visit(
      [](const auto& k) -> bool {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, UncheckedType::Basic>) {
          const IdentId n = k.name.id;
          // The test is on the identifier alone; no scope is consulted, so it also works before
          // names are resolved.
          return n == p::BOOL || n == p::FELT || n == p::U32 || n == p::HASH || n == p::VOID;
        } else if constexpr (std::is_same_v<K, UncheckedType::Array>) {
          // Only the element decides; the length is not looked at.
          return built_in_only(*k.element);
        } else if constexpr (std::is_same_v<K, UncheckedType::Tuple>) {
          for (const UncheckedType& e : k.elements) {
            if (!built_in_only(e)) return false;
          }
          return true;
        } else {
          // Constants in type position and types left unwritten don't hold a constant back. Every
          // remaining kind counts as not built in, which errs on the side of waiting.
          return std::is_same_v<K, UncheckedType::Const> || std::is_same_v<K, UncheckedType::Unknown>;
        }
      },
      t.kind);
}

// Whether a constant's initializer may read what only the second pass completes: a
// struct's fields (its size, its layout), a function's signature, an impl's methods, an
// alias. Such a constant is checked after that pass; read in the first it would see a
// struct without fields (a size of 0) or a function without parameters. A constant that
// names one of `waiting` waits too. Shared subtrees (a repeat's copies) are walked once.
bool reads_second_pass(const Ctx& ctx, ExprId root, const std::unordered_set<IdentId>& waiting) {
  // The walk uses two work lists in place of recursion. The order of visits doesn't affect the
  // answer, since a single hit anywhere makes the constant wait.
  const auto& program = ctx.program();
  std::vector<ExprId> exprs{root};
  std::vector<StmtId> stmts;
  std::unordered_set<ExprId> seen_exprs;
  std::unordered_set<StmtId> seen_stmts;
  const auto push = [&](ExprId e) { exprs.push_back(e); };
  while (!exprs.empty() || !stmts.empty()) {
    if (!stmts.empty()) {
      const StmtId s = stmts.back();
      stmts.pop_back();
      // insert reports false for an id met before, which skips the shared subtree.
      if (!seen_stmts.insert(s).second) continue;
      const bool later = std::visit(
          [&](const auto& k) -> bool {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, vyn_ast::WhileNode>) {
              push(k.condition), push(k.body);
            } else if constexpr (std::is_same_v<K, vyn_ast::ForNode>) {
              push(k.start), push(k.end), push(k.body);
            } else if constexpr (std::is_same_v<K, vyn_ast::AssignmentNode>) {
              push(k.lhs), push(k.rhs);
            } else if constexpr (std::is_same_v<K, vyn_ast::VariableNode>) {
              // The written type is tested as well as the value: a local declared with a struct
              // type needs that struct's fields even if its value looks simple.
              if (!built_in_only(k.ty)) return true;
              push(k.value);
            } else if constexpr (std::is_same_v<K, DefId>) {
              return true;  // a definition of its own: whatever it declares
            } else if constexpr (std::is_same_v<K, ExprId>) {
              push(k);
            } else if constexpr (std::is_same_v<K, vyn_ast::ReturnNode>) {
              if (k.value) push(*k.value);
            } else {
              // What remains is the intrinsic statement. Its kinds without operands push nothing
              // and so never hold a constant back.
              std::visit(
                  [&](const auto& a) {
                    using A = std::decay_t<decltype(a)>;
                    if constexpr (std::is_same_v<A, vyn_ast::IntrinsicStmtNode::Assert>) push(a.expr);
                    if constexpr (std::is_same_v<A, vyn_ast::IntrinsicStmtNode::AssertEq>) push(a.lhs), push(a.rhs);
                  },
                  k.kind);
            }
            return false;
          },
          program.statements[s].kind);
      if (later) return true;
      continue;
    }
    const ExprId e = exprs.back();
    exprs.pop_back();
    if (!seen_exprs.insert(e).second) continue;
    const bool later = std::visit(
        [&](const auto& k) -> bool {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, PathNode>) {
            // The match is by name, not by resolved definition, so a local that shares its name
            // with a waiting constant also makes the constant wait. Paths whose target is not a
            // basic name don't count as a hit.
            const auto* b = std::get_if<UncheckedType::Basic>(&k.target->kind);
            return b != nullptr && waiting.contains(b->name.id);
          } else if constexpr (std::is_same_v<K, vyn_ast::ValueNode<vyn_ast::SymFeltRef>>) {
            // A struct literal needs the struct's fields. Array literals only pass on their
            // elements, and other values have nothing further to walk.
            if (std::holds_alternative<typename K::Struct>(k.value)) return true;
            if (const auto* a = std::get_if<typename K::Array>(&k.value)) {
              for (ExprId x : a->elements) push(x);
            }
          } else if constexpr (std::is_same_v<K, vyn_ast::BinaryNode>) {
            push(k.lhs), push(k.rhs);
          } else if constexpr (std::is_same_v<K, vyn_ast::UnaryNode>) {
            push(k.rhs);
          } else if constexpr (std::is_same_v<K, vyn_ast::CallNode> || std::is_same_v<K, vyn_ast::MemberCallNode> ||
                               std::is_same_v<K, vyn_ast::LambdaFunctionNode>) {
            // Calls and lambdas wait whatever they name, since a callee's parameters are known
            // only after the second pass. The arguments need no look.
            return true;
          } else if constexpr (std::is_same_v<K, vyn_ast::CastNode>) {
            // A cast to felt goes on to its operand; a cast to any name outside the built-in ones
            // waits at once.
            if (!built_in_only(k.target_type)) return true;
            push(k.value);
          } else if constexpr (std::is_same_v<K, vyn_ast::IndexAccessNode>) {
            push(k.target), push(k.index);
          } else if constexpr (std::is_same_v<K, vyn_ast::MemberAccessNode> ||
                               std::is_same_v<K, vyn_ast::TupleAccessNode>) {
            push(k.target);
          } else if constexpr (std::is_same_v<K, vyn_ast::BlockExprNode>) {
            // The block's statements go to the other work list, which the loop empties before it
            // takes the next expression.
            for (StmtId s : k.stmts) stmts.push_back(s);
            if (k.expr) push(*k.expr);
          } else if constexpr (std::is_same_v<K, vyn_ast::IfExprNode>) {
            push(k.if_branch.predicate), push(k.if_branch.body);
            for (const auto& c : k.elseif_branches) push(c.predicate), push(c.body);
            if (k.else_branch) push(*k.else_branch);
          } else if constexpr (std::is_same_v<K, vyn_ast::IntrinsicExprNode>) {
            return std::visit(
                [&](const auto& i) -> bool {
                  using I = std::decay_t<decltype(i)>;
                  // These three intrinsics carry a type besides their operands. The size of an
                  // array of felts can be computed in the first pass, but the size of a struct
                  // must wait.
                  if constexpr (std::is_same_v<I, vyn_ast::IntrinsicExprNode::MemSizeOf>) {
                    if (!built_in_only(i.query_type)) return true;
                  } else if constexpr (std::is_same_v<I, vyn_ast::IntrinsicExprNode::MemTransmute>) {
                    if (!built_in_only(i.target_type)) return true;
                  } else if constexpr (std::is_same_v<I, vyn_ast::IntrinsicExprNode::InvokeSync>) {
                    if (!built_in_only(i.return_type)) return true;
                  }
                  for (ExprId x : i.exprs()) push(x);
                  return false;
                },
                k.kind);
          } else if constexpr (std::is_same_v<K, vyn_ast::TupleExprNode>) {
            for (ExprId x : k.elements) push(x);
          } else if constexpr (std::is_same_v<K, vyn_ast::MatchNode>) {
            push(k.scrutinee);
            for (const auto& arm : k.arms) {
              // Of the patterns, only a value pattern holds an expression to walk.
              if (const auto* v = std::get_if<vyn_ast::MatchPattern::Value>(&arm.pattern.pattern)) push(v->expr);
              push(arm.body);
            }
          } else if constexpr (std::is_same_v<K, vyn_ast::ParenthesesNode>) {
            push(k.expr);
          } else {
            // The condition depends on K, so it fails the build only if the visitor is
            // instantiated with a kind no branch handles. A new expression kind must be given a
            // branch here.
            static_assert(sizeof(K) == 0, "an expression kind the walk does not know");
          }
          return false;
        },
        program.expressions[e].kind);
    if (later) return true;
  }
  return false;
}

// The constants checked after the second pass, the names they bind, the uses that import
// such a name (those wait for them) and the names of the modules that gain names then.
struct LaterConstants {
  // Filled by the first pass and read by the pass after the second, which is skipped when this set
  // is empty.
  std::unordered_set<DefId> constants;
  // Grows while the first pass runs, which makes waiting spread: if A holds the size of a struct,
  // A's name is added, and a constant B = A + 1 visited afterwards finds it and waits too.
  std::unordered_set<IdentId> names;
  // Uses of a single item whose name is in names; the second pass skips them and leaves them to
  // the constants pass.
  std::unordered_set<DefId> uses;
  // Starts with the modules that own a waiting constant and grows in the constants pass with
  // modules whose uses were run there.
  std::unordered_set<IdentId> modules;

  // Whether a glob use may import from such a module: by the module's name, or through a
  // path that names no module itself.
  bool may_import(const vyn_ast::UseNode& use) const {
    namespace p = vyn_ast::predeclared;
    // The last path segment names the module; with an empty path, the first segment does.
    const IdentId named = use.path.empty() ? use.first_segment.id : use.path.back().id;
    // super, crate and self don't say which module they mean, so they count as a possible match
    // once constants wait.
    return modules.contains(named) || named == p::SUPER || named == p::CRATE || named == p::SELF_VALUE;
  }
};

}  // namespace

// A function-local static: built on the first call and shared by every checker that comes without
// rules of its own.
Rules& Rules::instance() {
  static Rules rules;
  return rules;
}

// Runs the passes over the whole module tree in turn, so definitions can refer to each other
// whatever their order in the source. The first pass announces functions, structs and traits and
// checks simple constants, the second completes signatures, structs, impls, aliases and uses, an
// optional pass handles what waited, and the third checks bodies. Any error ends the run.
Status visit_program(TypeChecker& tc, Ctx& ctx) {
  DebugSpan span(kTarget, "visit_program");
  // Rules set by the caller are kept; the shared instance only fills the gap.
  if (tc.rules == nullptr) tc.rules = &Rules::instance();
  SymbolTable& st = ctx.symbol_table;
  const vyn_ast::ModuleTree tree = ctx.program().modules;
  st.load_modules(tree);
  bool primitive_done = false;
  LaterConstants later;

  // Wraps a pass in an inference context and scope of its own, so equations from one pass don't
  // carry over to the next. What passes share lives in the symbol table, the checked program and
  // the later sets.
  auto run_pass = [&](const TypeChecker::ModulePass& pass) -> Status {
    tc.infer_ctx.enter_context();
    tc.infer_ctx.enter_scope();
    VYN_RULE_TRY_STATUS(tc.traverse_module_tree(ctx, pass));
    tc.infer_ctx.exit_scope();
    tc.infer_ctx.exit_context();
    return {};
  };

  auto first = [&](TypeChecker& t, ModuleId m, const ModuleNode& node, Ctx& c) -> Status {
    // Runs before the module's own definitions, which may already use built-in names. The flag
    // limits the setup to the first module with that name.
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
          const auto* cn = c.program().definitions[d].get_if<vyn_ast::ConstNode>();
          PELKO_CHECK(cn != nullptr, "constant definition is not a constant");
          // later.names holds only what the traversal has met so far, so the answer depends on the
          // order of modules and definitions.
          if (reads_second_pass(c, cn->value, later.names)) {
            later.constants.insert(d);
            later.names.insert(cn->name.id);
            // Recorded by module name, so that glob uses of this module are run again once the
            // constant exists.
            later.modules.insert(node.name.id);
            return {};
          }
          VYN_RULE_TRY(r, visit_const(t, d, c));
          return {};
        }
        // Enums, impls, aliases and uses need the announced names and are left to the later
        // passes.
        default:
          return {};
      }
    });
  };

  auto second = [&](TypeChecker& t, ModuleId, const ModuleNode& node, Ctx& c) -> Status {
    return for_each_definition(node, c, [&](DefId d) -> Status {
      // Starts as a success, so that the kinds in the default branch, enums and constants, pass
      // through without error.
      Result<DefId> r = DefId{};
      switch (kind_of(c, d)) {
        case kFunction: {
          // Each signature is resolved in its own inference context, so the equations for one
          // function's generics stay out of the next.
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
        case kUse: {
          const auto* use = c.program().definitions[d].get_if<vyn_ast::UseNode>();
          PELKO_CHECK(use != nullptr, "use definition is not a use");
          // The imported constant is not bound yet, so visiting the use now would fail to find it.
          // The comparison is by item name and ignores the module it comes from.
          if (use->item && later.names.contains(use->item->id)) {
            later.uses.insert(d);
            return {};
          }
          r = visit_use(t, d, c);
          break;
        }
        default: break;
      }
      if (!r) return fail(std::move(r).error());
      return {};
    });
  };

  // The constants that waited, now that every struct, signature and impl is complete, in
  // the same order as the first pass; the uses that import them; and the source's own glob
  // uses of modules that gained names, again: they bind only the names that were missing.
  auto constants = [&](TypeChecker& t, ModuleId, const ModuleNode& node, Ctx& c) -> Status {
    return for_each_definition(node, c, [&](DefId d) -> Status {
      Result<DefId> r = DefId{};
      // Null for any definition that is not a use; the constants branch below doesn't need it.
      const auto* use = c.program().definitions[d].get_if<vyn_ast::UseNode>();
      if (later.constants.contains(d)) {
        r = visit_const(t, d, c);
      } else if (later.uses.contains(d) ||
                 (use != nullptr && !use->item && !use->is_implicit && later.may_import(*use))) {
        r = visit_use(t, d, c);
        // This module may have gained names through the use, so globs that import from it and are
        // reached later in this pass run again as well. That carries a constant from one module
        // through a second to a third.
        later.modules.insert(node.name.id);
      }
      if (!r) return fail(std::move(r).error());
      return {};
    });
  };

  auto third = [&](TypeChecker& t, ModuleId, const ModuleNode& node, Ctx& c) -> Status {
    return for_each_definition(node, c, [&](DefId d) -> Status {
      switch (kind_of(c, d)) {
        case kFunction: {
          // The context matches the one used for signatures, but is a fresh one: equations from
          // the signature pass are not available to the body.
          t.infer_ctx.enter_context();
          VYN_RULE_TRY_STATUS(t.typecheck_function_body(d, c));
          t.infer_ctx.exit_context();
          return {};
        }
        // Enums are checked entirely in this pass, when any constant they refer to has been bound.
        case kEnum: {
          VYN_RULE_TRY(r, visit_enum(t, d, c));
          return {};
        }
        case kImpl: {
          const DefId n = checked_of(t, d);
          // The scope comes from the checked node of the second pass, not from the source node,
          // which supplies only the list of methods.
          const ScopeId s = t.checked_program.definition_as<CheckedImplNode>(n).scope_id;
          return check_method_bodies(t, s, c.program().definitions[d].get_if<vyn_ast::ImplNode>()->methods, c);
        }
        case kTraitImpl: {
          const DefId n = checked_of(t, d);
          const ScopeId s = t.checked_program.definition_as<CheckedTraitImplNode>(n).scope_id;
          // The signatures are compared with the trait before any body is checked, so a wrong
          // signature is reported ahead of errors inside the methods.
          VYN_RULE_TRY_STATUS(check_trait_impl_signatures(t, d, c));
          return check_method_bodies(t, s, c.program().definitions[d].get_if<vyn_ast::TraitImplNode>()->methods, c);
        }
        case kTrait: {
          const DefId n = checked_of(t, d);
          const TypeId tt = t.checked_program.definition_as<CheckedTraitNode>(n).type_id;
          // A trait's scope is reached through its type, unlike that of an impl, which the checked
          // node stores itself.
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
  // Must sit between the second and third pass: the waiting constants need complete structs and
  // signatures, and the bodies need the constants. With no waiting constant there are no waiting
  // uses or modules either.
  if (!later.constants.empty()) VYN_RULE_TRY_STATUS(run_pass(constants));
  VYN_RULE_TRY_STATUS(run_pass(third));
  return {};
}

}  // namespace vyn_sema
