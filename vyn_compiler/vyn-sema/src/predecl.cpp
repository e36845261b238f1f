/*
 * Brings functions, structs and traits from the parsed program into the checked one, in steps.
 * Predeclaration opens a scope, adds a type under the item's name to the enclosing scope, copies
 * the node into checked_program and links the old id to the new one in node_map, so an item can be
 * referred to before its contents are checked. For functions, the signature and body steps follow
 * that link, enter the saved scope again and fill in the fields left open. Both need
 * predeclaration to have run, and the body step compares against the return type that the
 * signature step stored.
 */
#include "vyn_common/internal_error.hpp"
#include "vyn_sema/lib.hpp"

namespace vyn_sema {

namespace {

// A missing entry and an entry of another kind both give nullopt. The predeclaration methods
// return early on a hit, so a second call for the same definition adds neither a scope nor a type.
std::optional<DefId> recorded(const TypeChecker& tc, DefId def) {
  auto it = tc.node_map.find(NodeId::def(def));
  if (it == tc.node_map.end()) return std::nullopt;
  if (const DefId* d = std::get_if<DefId>(&it->second.kind)) return *d;
  return std::nullopt;
}

// Used by the steps after predeclaration. A missing entry there means the steps ran in the wrong
// order, not that the user's program is wrong, hence a check and not a Result.
DefId require_recorded(const TypeChecker& tc, DefId def) {
  auto it = tc.node_map.find(NodeId::def(def));
  PELKO_CHECK(it != tc.node_map.end(),
             "function " + vyn_ast::debug_string(def) + " was never predeclared");
  const DefId* d = std::get_if<DefId>(&it->second.kind);
  PELKO_CHECK(d != nullptr, "node map entry of " + vyn_ast::debug_string(def) + " is not a definition");
  return *d;
}

template <class T>
const T& definition_as(Ctx& ctx, DefId def, const char* what) {
  const T* node = ctx.program().definitions[def].get_if<T>();
  PELKO_CHECK(node != nullptr, vyn_ast::debug_string(def) + " is not a " + what + " definition");
  return *node;
}

}  // namespace

// The caller picks the scope kind, which also decides the visibility below. Parameters, generic
// parameters and body stay at their defaults until the later steps.
Result<DefId> TypeChecker::typecheck_function_predecl(DefId def, ScopeKind kind, Ctx& ctx) {
  if (auto n = recorded(*this, def)) return *n;
  const vyn_ast::FunctionNode f = definition_as<vyn_ast::FunctionNode>(ctx, def, "function");
  SymbolTable& st = ctx.symbol_table;
  st.start_scope(kind);
  const ScopeId s = st.require_current_scope();
  // The id the next add_type call will hand out, read early because the node must contain its own
  // id. Nothing may add a type between here and add_type, or type_id would name a different type.
  const TypeId t{st.type_count()};
  CheckedFunctionNode node;
  node.name = f.name;
  node.attrs = f.attrs;
  node.comments = f.comments;
  node.qualifier = f.qualifier;
  node.location = f.location;
  // Methods of traits and trait impls are reached through the trait, which is where
  // their visibility is decided: they are public whether or not `pub` was written.
  node.visibility = kind == ScopeKind::TraitMethod ? Visibility::Public : f.visibility;
  // A placeholder that typecheck_function_signature replaces with the checked return type.
  node.return_type = builtin::VOID;
  node.scope_id = s;
  node.type_id = t;
  if (t.value > builtin::LAST_BUILTIN) ctx.add_reference(ReferenceId::type(t), f.name.location, false);
  // The function's own scope is current at this point, but its name has to be found from outside,
  // so it goes into the parent scope.
  auto added = st.add_type(st.scope(s).parent, TypeKey::named(f.name.id, node.visibility), Type{node});
  if (!added) return std::unexpected(added.error());
  const auto* stored = st.type(t).get_if<CheckedFunctionNode>();
  PELKO_CHECK(stored != nullptr, "predeclared function type is not a function");
  // The definition receives its own copy of the node. From now on the type table and
  // checked_program each hold one, and later changes must reach both.
  const DefId n = checked_program.definitions.alloc_item(CheckedDefinitionNode{*stored});
  node_map.insert_or_assign(NodeId::def(def), NodeId::def(n));
  st.pop_scope();
  return n;
}

// Follows the same order as the function version. Fields and generic parameters are not looked at
// here and keep their defaults.
Result<DefId> TypeChecker::typecheck_struct_predecl(DefId def, Ctx& ctx) {
  if (auto n = recorded(*this, def)) return *n;
  const vyn_ast::StructNode& sn = definition_as<vyn_ast::StructNode>(ctx, def, "struct");
  SymbolTable& st = ctx.symbol_table;
  st.start_scope(ScopeKind::Struct);
  const ScopeId s = st.require_current_scope();
  const TypeId t{st.type_count()};
  CheckedStructNode node;
  node.name = sn.name;
  node.attrs = sn.attrs;
  node.comments = sn.comments;
  node.location = sn.location;
  node.visibility = sn.visibility;
  node.scope_id = s;
  node.type_id = t;
  if (t.value > builtin::LAST_BUILTIN) ctx.add_reference(ReferenceId::type(t), sn.name.location, false);
  auto added = st.add_type(st.scope(s).parent, TypeKey::named(sn.name.id, sn.visibility), Type{node});
  if (!added) return std::unexpected(added.error());
  const auto* stored = st.type(t).get_if<CheckedStructNode>();
  PELKO_CHECK(stored != nullptr, "predeclared struct type is not a struct");
  const DefId n = checked_program.definitions.alloc_item(CheckedDefinitionNode{*stored});
  node_map.insert_or_assign(NodeId::def(def), NodeId::def(n));
  st.pop_scope();
  return n;
}

Result<DefId> TypeChecker::typecheck_trait_predecl(DefId def, Ctx& ctx) {
  if (auto n = recorded(*this, def)) return *n;
  const vyn_ast::TraitNode tn = definition_as<vyn_ast::TraitNode>(ctx, def, "trait");
  SymbolTable& st = ctx.symbol_table;
  st.start_scope(ScopeKind::Trait);
  const ScopeId s = st.require_current_scope();
  std::vector<DefId> methods;
  // Methods are predeclared while the trait's scope is current, so their names land in that scope.
  // Each one gets its own node and inference scope around the call.
  for (DefId m : tn.methods) {
    ctx.push_node(NodeId::def(m));
    infer_ctx.enter_scope();
    auto r = typecheck_function_predecl(m, ScopeKind::TraitMethod, ctx);
    if (!r) return r;
    infer_ctx.exit_scope();
    ctx.pop_node();
    methods.push_back(*r);
  }
  // Read after the loop because each newly declared method adds a type too. With 40 types before
  // the loop and two new methods, those take ids 40 and 41 and the trait gets 42.
  const TypeId t{st.type_count()};
  CheckedTraitNode node;
  node.name = tn.name;
  // Both lists keep source order, so index i in body and in unchecked_body is the same method,
  // once checked and once as parsed.
  node.body = std::move(methods);
  node.unchecked_body = tn.methods;
  node.comments = tn.comments;
  node.location = tn.location;
  node.visibility = tn.visibility;
  node.scope_id = s;
  node.type_id = t;
  if (t.value > builtin::LAST_BUILTIN) ctx.add_reference(ReferenceId::type(t), tn.name.location, false);
  auto added = st.add_type(st.scope(s).parent, TypeKey::named(tn.name.id, tn.visibility), Type{node});
  if (!added) return std::unexpected(added.error());
  // Self is a type variable bounded by the trait itself, so it needs t. It must come after the
  // trait's add_type, since it takes a type id as well.
  auto self = st.add_type_variable(
      ScopeKind::Trait, CheckedGenericParameter{{t}, vyn_ast::predeclared::SELF_TYPE, s, Location{}});
  if (!self) return std::unexpected(self.error());
  const auto* stored = st.type(t).get_if<CheckedTraitNode>();
  PELKO_CHECK(stored != nullptr, "predeclared trait type is not a trait");
  const DefId n = checked_program.definitions.alloc_item(CheckedDefinitionNode{*stored});
  node_map.insert_or_assign(NodeId::def(def), NodeId::def(n));
  st.pop_scope();
  return n;
}

Status TypeChecker::typecheck_function_signature(DefId def, ScopeKind boundary, Ctx& ctx) {
  const vyn_ast::FunctionNode f = definition_as<vyn_ast::FunctionNode>(ctx, def, "function");
  const DefId n = require_recorded(*this, def);
  const TypeId ft = checked_program.definition_as<CheckedFunctionNode>(n).type_id;
  SymbolTable& st = ctx.symbol_table;
  const ScopeId fs = st.type(ft).scope_id();
  st.push_scope(fs);

  std::vector<TypeId> generics;
  // Generic parameters are added before any parameter or return type is checked, because those
  // types may name them.
  for (const GenericParameter& g : f.generic_parameters) {
    auto p = typecheck_generic_parameter(g, ctx);
    if (!p) return std::unexpected(p.error());
    auto id = st.add_type_variable(boundary, std::move(*p));
    if (!id) return std::unexpected(id.error());
    generics.push_back(*id);
  }
  std::vector<CheckedFunctionParameter> params;
  for (const vyn_ast::FunctionParameter& p : f.parameters) {
    auto ty = typecheck(p.ty, ctx);
    if (!ty) return std::unexpected(ty.error());
    auto var = st.declare_variable(Variable{p.name, *ty, fs, p.location, p.qualifier});
    if (!var) return std::unexpected(Error(errors::VariableAlreadyDefined{f.location, p.name.id}));
    ctx.add_reference(ReferenceId::variable(*var), p.name.location, false);
    params.push_back(CheckedFunctionParameter{p.name, p.qualifier, *ty, p.location});
  }
  TypeId ret = builtin::VOID;
  if (f.return_type) {
    auto r = typecheck(*f.return_type, ctx);
    if (!r) return std::unexpected(r.error());
    ret = *r;
  }
  // Applied to the definition and to the type so the two copies agree. The lists are copied, not
  // moved, because the lambda runs twice.
  auto update = [&](CheckedFunctionNode& node) {
    node.parameters = params;
    node.return_type = ret;
    node.generic_parameters = generics;
  };
  checked_program.modify_definition<CheckedFunctionNode>(n, update);
  st.modify_type(ft, [&](Type& t) {
    auto* node = t.get_if<CheckedFunctionNode>();
    PELKO_CHECK(node != nullptr, "signature update of a type that is not a function");
    update(*node);
  });
  if (auto r = register_instance(ft, ft, ctx); !r) return r;
  st.pop_scope();
  return {};
}

Status TypeChecker::typecheck_function_body(DefId def, Ctx& ctx) {
  const vyn_ast::FunctionNode& f = definition_as<vyn_ast::FunctionNode>(ctx, def, "function");
  // What is needed after visit_expr is copied out first, so no reference into either program is
  // used once the body has been visited.
  const std::optional<ExprId> body = f.body;
  const Location location = f.location;
  const DefId n = require_recorded(*this, def);
  const auto& checked = checked_program.definition_as<CheckedFunctionNode>(n);
  const TypeId ft = checked.type_id;
  const TypeId r = checked.return_type;
  SymbolTable& st = ctx.symbol_table;
  st.push_scope(st.type(ft).scope_id());
  std::optional<ExprId> stored;
  if (body) {
    auto e = visit_expr(*body, ctx);
    if (!e) return std::unexpected(e.error());
    const TypeId bt = e->ty();
    // The body's type is unified with the declared return type, so a function without a written
    // return type needs a body that unifies with void.
    if (!unify(r, bt, ctx)) {
      return std::unexpected(take_unify_error_or(errors::TypeMismatch{location, {r}, bt}));
    }
    stored = checked_program.expressions.alloc_item(std::move(*e));
  }
  // A function without a body also gets here and stores nullopt.
  checked_program.modify_definition<CheckedFunctionNode>(n, [&](CheckedFunctionNode& node) { node.body = stored; });
  st.modify_type(ft, [&](Type& t) {
    auto* node = t.get_if<CheckedFunctionNode>();
    PELKO_CHECK(node != nullptr, "body update of a type that is not a function");
    node->body = stored;
  });
  st.pop_scope();
  return {};
}

}  // namespace vyn_sema
