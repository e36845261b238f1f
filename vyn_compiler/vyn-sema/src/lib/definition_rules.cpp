// The rules of definitions: use declarations, structs, enums, aliases, constants, traits,
// impls and trait impls.

#include <unordered_set>

#include "rules_internal.hpp"

namespace vyn_sema {

using namespace rules_detail;

namespace {

// Returns the syntax node by value, because checking can add definitions to the program and a
// reference into its storage might not survive that. A node of another kind is an internal error,
// not a mistake in the user's source.
template <class T>
T syntax_copy(Ctx& ctx, DefId def, const char* what) {
  const T* node = ctx.program().definitions[def].get_if<T>();
  PELKO_CHECK(node != nullptr, vyn_ast::debug_string(def) + " is not a " + what + " definition");
  return *node;
}

// Declares the parameters one after another and returns their ids in written order. That order
// matters, as arguments are later matched to parameters by position.
Result<std::vector<TypeId>> declare_generics(TypeChecker& tc, const std::vector<GenericParameter>& params,
                                             ScopeKind boundary, Ctx& ctx) {
  std::vector<TypeId> ids;
  ids.reserve(params.size());
  for (const GenericParameter& g : params) {
    VYN_RULE_TRY(p, tc.typecheck_generic_parameter(g, ctx));
    VYN_RULE_TRY(id, ctx.symbol_table.add_type_variable(boundary, std::move(*p)));
    ids.push_back(*id);
  }
  return ids;
}

// Serves both structs and struct-like enum variants. The owner's scope must be current and its
// generic parameters declared, or a field of type T would not resolve.
Result<IdentMap<CheckedStructField>> check_fields(TypeChecker& tc,
                                                  const vyn_ast::IdentMap<Identifier, vyn_ast::StructField>& fields,
                                                  Ctx& ctx) {
  IdentMap<CheckedStructField> out;
  out.reserve(fields.size());
  for (const auto& [name, field] : fields) {
    VYN_RULE_TRY(t, tc.typecheck(field.ty, ctx));
    out.try_emplace(name, CheckedStructField{*t, field.attrs, field.visibility, field.comments, field.location});
  }
  return out;
}

// The self type S and its generic definition B of an impl block, with the block's type
// variables bound to B's parameters.
struct SelfBinding {
  TypeId self_type;
  TypeId base;
};

// An impl must cover every instance of a type, so each argument has to be a type parameter itself.
// Box<T> passes, Box<u32> is refused, and a type without generic arguments passes trivially.
Status require_type_variables(const SymbolTable& st, TypeId t, const Location& location) {
  for (TypeId a : st.type(t).generic_parameters()) {
    if (!st.type(a).is<CheckedGenericParameter>()) {
      return fail(Error(errors::SpecializationNotAllowed{location}));
    }
  }
  return {};
}

// Ties the definition's own parameters to the arguments used in the impl. For a struct declared as
// Box<A> and an impl on Box<T>, A is unified with T, so types stated in terms of A can be read in
// terms of T. Both lists are copied, as unify works on the table they come from.
Status bind_to_definition(TypeChecker& tc, TypeId instance, TypeId base, const Location& location, Ctx& ctx) {
  const std::vector<TypeId> params = ctx.symbol_table.type(base).generic_parameters();
  const std::vector<TypeId> args = ctx.symbol_table.type(instance).generic_parameters();
  if (params.size() != args.size()) return fail(generic_count_error(location, params.size(), args.size()));
  for (std::size_t i = 0; i < params.size(); ++i) {
    if (!tc.unify(params[i], args[i], ctx)) return fail(unify_failure(tc, location, {params[i]}, args[i]));
  }
  return {};
}

// Makes Self a name for the impl's type. No scope is passed, so the impl's scope must be the
// current one at the time of the call.
Status bind_self(SymbolTable& st, TypeId self_type) {
  if (auto r = st.add_type_id(std::nullopt, vyn_ast::predeclared::SELF_TYPE, self_type); !r) {
    return fail(from_general(r.error()));
  }
  return {};
}

// Resolves the value given to an associated type. A path is resolved here and not through
// typecheck, which would return just the type; base and name keep the owner and the member it was
// reached by. For other forms these two stay unset.
Result<CheckedAssociatedTypeValue> check_associated_value(TypeChecker& tc, const vyn_ast::AssociatedTypeValue& v,
                                                          Ctx& ctx) {
  CheckedAssociatedTypeValue out;
  out.comments = v.comments;
  out.location = v.location;
  if (const auto* p = std::get_if<UncheckedType::Path>(&v.ty.kind)) {
    VYN_RULE_TRY(r, tc.resolve_path(p->path, ctx));
    out.ty = r->type_id;
    out.base = r->owner;
    out.name = r->member;
  } else {
    VYN_RULE_TRY(t, tc.typecheck(v.ty, ctx));
    out.ty = *t;
  }
  return out;
}

// Takes the syntax id of a method and returns the id of its checked definition. The node is pushed
// first so that errors raised further down can find a location on the node stack.
Result<DefId> predeclare_method(TypeChecker& tc, DefId m, ScopeKind kind, Ctx& ctx) {
  ctx.push_node(NodeId::def(m));
  tc.infer_ctx.enter_scope();
  VYN_RULE_TRY(r, tc.typecheck_function_predecl(m, kind, ctx));
  tc.infer_ctx.exit_scope();
  ctx.pop_node();
  return r;
}

// The second step for a method, also called with the syntax id. It comes after predeclare_method,
// once the surrounding trait or impl is known well enough for its types to be named.
Status check_method_signature(TypeChecker& tc, DefId m, ScopeKind boundary, Ctx& ctx) {
  ctx.push_node(NodeId::def(m));
  tc.infer_ctx.enter_scope();
  VYN_RULE_TRY_STATUS(tc.typecheck_function_signature(m, boundary, ctx));
  tc.infer_ctx.exit_scope();
  ctx.pop_node();
  return {};
}

}  // namespace

// ---- use ------------------------------------------------------------------------------------

Result<DefId> visit_use(TypeChecker& tc, DefId def, Ctx& ctx) {
  // Follows the path module by module and then imports one item or everything public. For
  // a::b::Item, a is resolved as the first segment, b is sought among the children of a, and Item
  // in the scope of b.
  DebugSpan span(kTarget, "visit_use");
  const vyn_ast::UseNode use = syntax_copy<vyn_ast::UseNode>(ctx, def, "use");
  SymbolTable& st = ctx.symbol_table;
  VYN_RULE_TRY(root, tc.resolve_module(use.first_segment, ctx));
  ctx.add_reference(ReferenceId::module(*root), use.first_segment.location, false);
  ModuleId m = *root;
  // Looks at direct children alone; deeper modules are reached by one step per segment.
  auto child_named = [&](ModuleId parent, IdentId name) -> std::optional<ModuleId> {
    for (ModuleId c : st.module(parent).children) {
      if (st.module(c).name.id == name) return c;
    }
    return std::nullopt;
  };
  for (const Identifier& seg : use.path) {
    const auto c = child_named(m, seg.id);
    if (!c) return fail(Error(errors::ModuleNotFound{use.location, seg.id}));
    // Visibility is tested at every step, so a private module in the middle of a path blocks it
    // even if the item at the end is public.
    if (!st.is_module_visible(*c)) return fail(Error(errors::ModuleNotPublic{use.location, seg.id}));
    ctx.add_reference(ReferenceId::module(*c), seg.location, false);
    m = *c;
  }
  const ScopeId s = st.module(m).scope_id;
  // Matches are collected before any is added, so the scope being read is not changed while it is
  // walked, even if a module imports from itself.
  std::vector<std::pair<TypeKey, TypeId>> imports;
  if (use.item) {
    const Scope& sc = st.scope(s);
    // A type is preferred to a child module of the same name; the module is tried when no type
    // matches.
    if (const auto pos = sc.types.index_of(TypeKey::named(use.item->id))) {
      const auto& entry = sc.types.at_index(*pos);
      // Both marks must be public. The key carries the visibility of the name in this scope, which
      // for an imported name is that of its use declaration, and the type carries its own.
      if (entry.key.visibility != Visibility::Public || !st.type(entry.value).is_public()) {
        return fail(Error(errors::TypeNotPublic{use.location, entry.value}));
      }
      imports.emplace_back(entry.key, entry.value);
    } else {
      // When the item is a module, its visibility is checked and the reference recorded, and
      // imports stays empty.
      const auto c = child_named(m, use.item->id);
      if (!c) return fail(Error(errors::ModuleNotFound{use.location, use.item->id}));
      if (!st.is_module_visible(*c)) return fail(Error(errors::ModuleNotPublic{use.location, use.item->id}));
      ctx.add_reference(ReferenceId::module(*c), use.item->location, false);
    }
  } else {
    // A glob import walks every name of the module.
    if (!tc.meter->charge(vyn_common::Resource::Steps, st.scope(s).types.size())) [[unlikely]] {
      return fail(tc.over_budget(use.location, ctx));
    }
    for (const auto& entry : st.scope(s).types) {
      // Unlike a named import, a glob passes over private names without an error.
      if (entry.key.visibility == Visibility::Public && st.type(entry.value).is_public()) {
        imports.emplace_back(entry.key, entry.value);
      }
    }
  }
  for (auto& [key, t] : imports) {
    // The imported name takes the visibility of the use declaration. A public use therefore passes
    // the name on to modules that import from this one, and a private use keeps it local.
    key.visibility = use.visibility;
    (void)st.add_type_id(std::nullopt, std::move(key), t);  // a local name wins
  }
  return tc.checked_program.definitions.alloc_item(CheckedDefinitionNode{use});
}

// ---- structs and enums -------------------------------------------------------------------

Result<DefId> visit_struct(TypeChecker& tc, DefId def, Ctx& ctx) {
  // Fills in a struct whose type was created by the predeclaration. As the type id exists before
  // the fields are checked, a field can mention the struct itself. Generic parameters come before
  // fields because field types may name them.
  DebugSpan span(kTarget, "visit_struct");
  const vyn_ast::StructNode sn = syntax_copy<vyn_ast::StructNode>(ctx, def, "struct");
  VYN_RULE_TRY(n, tc.typecheck_struct_predecl(def, ctx));
  const TypeId v = tc.checked_program.definition_as<CheckedStructNode>(*n).type_id;
  SymbolTable& st = ctx.symbol_table;
  st.push_scope(st.type(v).scope_id());
  tc.infer_ctx.enter_context();
  VYN_RULE_TRY(generics, declare_generics(tc, sn.generic_parameters, ScopeKind::Struct, ctx));
  VYN_RULE_TRY(fields, check_fields(tc, sn.fields, ctx));
  // The node is held twice, in the symbol table's type and in the checked definition, and the two
  // must agree. The type is given copies first, since the second update moves the values out.
  st.modify_type(v, [&](Type& t) {
    auto* s = t.get_if<CheckedStructNode>();
    PELKO_CHECK(s != nullptr, "struct type is not a struct");
    s->generic_parameters = *generics;
    s->fields = *fields;
  });
  tc.checked_program.modify_definition<CheckedStructNode>(*n, [&](CheckedStructNode& s) {
    s.generic_parameters = std::move(*generics);
    s.fields = std::move(*fields);
  });
  // The definition is registered as an instance of itself, which has to wait until its parameters
  // and fields are in place.
  VYN_RULE_TRY_STATUS(tc.register_instance(v, v, ctx));
  tc.infer_ctx.exit_context();
  st.pop_scope();
  return *n;
}

// Checks an enum in one go, without a predeclaration. The type is entered with its parameters but
// no variants, the variants are then checked, and the finished list is written back.
Result<DefId> visit_enum(TypeChecker& tc, DefId def, Ctx& ctx) {
  DebugSpan span(kTarget, "visit_enum");
  SymbolTable& st = ctx.symbol_table;
  st.start_scope(ScopeKind::Enum);
  const ScopeId s = st.require_current_scope();
  tc.infer_ctx.enter_context();
  const vyn_ast::EnumNode en = syntax_copy<vyn_ast::EnumNode>(ctx, def, "enum");
  VYN_RULE_TRY(generics, declare_generics(tc, en.generic_parameters, ScopeKind::Enum, ctx));
  CheckedEnumNode node;
  node.name = en.name;
  node.generic_parameters = *generics;
  node.scope_id = s;
  node.visibility = en.visibility;
  node.comments = en.comments;
  node.location = en.location;
  // The current scope is the enum's own, so the name goes explicitly into the parent, where the
  // enum was declared. Adding it before the variants lets a variant refer to the enum.
  VYN_RULE_TRY(t, st.add_type(st.scope(s).parent, TypeKey::named(en.name.id, en.visibility), Type{node}));
  add_type_reference(ctx, *t, en.name.location);
  // Variants are checked in the enum scope, so they may name its generic parameters.
  std::unordered_set<std::uint64_t> seen;
  for (const vyn_ast::EnumVariant& variant : en.variants) {
    const Identifier name = std::visit([](const auto& k) { return k.name; }, variant.kind);
    // The first variant of a name is accepted and a second one is reported at its own position,
    // whatever the forms of the two.
    if (!seen.insert(name.id.value).second) {
      return fail(Error(errors::TypeAlreadyDefined{name.location, name.id}));
    }
    if (std::holds_alternative<vyn_ast::EnumVariant::Basic>(variant.kind)) {
      // A variant without data records the type of the enum itself.
      node.variants.push_back(CheckedEnumVariant{CheckedEnumVariant::Basic{name, *t}});
    } else if (const auto* tuple = std::get_if<vyn_ast::EnumVariant::Tuple>(&variant.kind)) {
      CheckedEnumVariant::Tuple checked{name, {}};
      for (const UncheckedType& u : tuple->types) {
        VYN_RULE_TRY(e, tc.typecheck(u, ctx));
        checked.types.push_back(*e);
      }
      node.variants.push_back(CheckedEnumVariant{std::move(checked)});
    } else {
      const auto& sv = std::get<vyn_ast::EnumVariant::Struct>(variant.kind);
      VYN_RULE_TRY(fields, check_fields(tc, sv.fields, ctx));
      node.variants.push_back(CheckedEnumVariant{CheckedEnumVariant::Struct{name, std::move(*fields)}});
    }
  }
  // The type was entered with an empty variant list and gets the full one here. It is copied,
  // because node moves into the checked definition next.
  st.modify_type(*t, [&](Type& ty) {
    auto* e = ty.get_if<CheckedEnumNode>();
    PELKO_CHECK(e != nullptr, "enum type is not an enum");
    e->variants = node.variants;
  });
  const DefId n = tc.checked_program.definitions.alloc_item(CheckedDefinitionNode{std::move(node)});
  // Leads from the syntax definition to the checked one, for later steps that know just the syntax
  // id.
  tc.node_map.insert_or_assign(NodeId::def(def), NodeId::def(n));
  tc.infer_ctx.exit_context();
  st.pop_scope();
  return n;
}

// ---- aliases and constants --------------------------------------------------------------

Result<DefId> visit_type_alias(TypeChecker& tc, DefId def, Ctx& ctx) {
  // An alias creates no new type. Its name is bound to the id of the written type, so after `type
  // Word = u32` both names give the same TypeId and unify with no conversion. A name that cannot
  // be added is an error, unlike in visit_use, where the clash is ignored.
  DebugSpan span(kTarget, "visit_type_alias");
  const vyn_ast::TypeAliasNode an = syntax_copy<vyn_ast::TypeAliasNode>(ctx, def, "type alias");
  VYN_RULE_TRY(t, tc.typecheck(an.ty, ctx));
  if (auto r = ctx.symbol_table.add_type_id(std::nullopt, TypeKey::named(an.name.id, an.visibility), *t); !r) {
    return fail(from_general(r.error()));
  }
  return tc.checked_program.definitions.alloc_item(
      CheckedDefinitionNode{CheckedTypeAliasNode{an.name, *t, an.visibility, an.comments}});
}

Result<DefId> visit_const(TypeChecker& tc, DefId def, Ctx& ctx) {
  // Checks the written type and the value, unifies them, and evaluates the value at once. The
  // result is stored in three steps: the constant, a type keyed by that constant, and the name
  // bound to that type.
  DebugSpan span(kTarget, "visit_const");
  const vyn_ast::ConstNode cn = syntax_copy<vyn_ast::ConstNode>(ctx, def, "constant");
  SymbolTable& st = ctx.symbol_table;
  VYN_RULE_TRY(d, tc.typecheck(cn.ty, ctx));
  VYN_RULE_TRY(init, tc.visit_expr(cn.value, ctx));
  const TypeId v = init->ty();
  if (!tc.unify(*d, v, ctx)) return fail(unify_failure(tc, cn.location, {v}, *d));
  // Evaluation has to follow unification, so that a value of the wrong type is reported as a
  // mismatch before any work is spent on it.
  VYN_RULE_TRY(value, tc.evaluator->evaluate_expr(tc.checked_program, *init, ctx));
  const ConstId c = st.get_or_add_constant(*value);
  const ScopeId ps = ScopeId::primitive();
  // A value of unknown type takes the type written for it, as a variable's does.
  CheckedConstNode node{cn.name, v == builtin::UNKNOWN ? *d : v, c, cn.visibility, ps};
  // This uses the same scope and kind of key as populate_constant, so a named constant can stand
  // wherever a literal one can, for instance as an array length.
  VYN_RULE_TRY(ct, st.get_or_add_type(ps, TypeKey::from(c), Type{node}));
  if (auto r = st.add_type_id(std::nullopt, TypeKey::named(cn.name.id, Visibility::Public), *ct); !r) {
    return fail(from_general(r.error()));
  }
  return tc.checked_program.definitions.alloc_item(CheckedDefinitionNode{node});
}

// ---- traits -------------------------------------------------------------------------------

Result<DefId> visit_trait(TypeChecker& tc, DefId def, Ctx& ctx) {
  // Works like visit_struct: the predeclaration supplies type and scope, and this fills in the
  // rest. Parameters come first, then associated types, then method signatures, as each may name
  // what precedes it.
  DebugSpan span(kTarget, "visit_trait");
  const vyn_ast::TraitNode tn = syntax_copy<vyn_ast::TraitNode>(ctx, def, "trait");
  VYN_RULE_TRY(n, tc.typecheck_trait_predecl(def, ctx));
  const TypeId t = tc.checked_program.definition_as<CheckedTraitNode>(*n).type_id;
  SymbolTable& st = ctx.symbol_table;
  st.push_scope(st.type(t).scope_id());
  tc.infer_ctx.enter_context();
  VYN_RULE_TRY(generics, declare_generics(tc, tn.generic_parameters, ScopeKind::Trait, ctx));
  IdentMap<CheckedAssociatedType> associated;
  for (const auto& [name, at] : tn.associated_types) {
    // An associated type is treated as one more type variable, so its constraints obey the rules
    // for generic parameters. An impl later unifies this variable with the type it provides.
    VYN_RULE_TRY(p, tc.typecheck_generic_parameter(GenericParameter{name, at.constraints}, ctx));
    // Copied now, because p is moved into the symbol table on the next line.
    std::vector<TypeId> constraints = p->constraints;
    VYN_RULE_TRY(id, st.add_type_variable(ScopeKind::Trait, std::move(*p)));
    associated.try_emplace(name, CheckedAssociatedType{*id, std::move(constraints), at.visibility, at.comments,
                                                       at.location});
  }
  // As with structs, the type receives copies and the checked definition then takes the originals,
  // in that order.
  st.modify_type(t, [&](Type& ty) {
    auto* tr = ty.get_if<CheckedTraitNode>();
    PELKO_CHECK(tr != nullptr, "trait type is not a trait");
    tr->generic_parameters = *generics;
    tr->associated_types = associated;
  });
  tc.checked_program.modify_definition<CheckedTraitNode>(*n, [&](CheckedTraitNode& tr) {
    tr.generic_parameters = std::move(*generics);
    tr.associated_types = std::move(associated);
  });
  // Signatures wait until the associated types are stored in the trait, since a method may use
  // them as parameter or return types.
  for (DefId m : tn.methods) VYN_RULE_TRY_STATUS(check_method_signature(tc, m, ScopeKind::Trait, ctx));
  VYN_RULE_TRY_STATUS(tc.register_instance(t, t, ctx));
  tc.infer_ctx.exit_context();
  st.pop_scope();
  return *n;
}

// ---- impls -------------------------------------------------------------------------------

Result<DefId> visit_impl(TypeChecker& tc, DefId def, Ctx& ctx) {
  // Checks an impl block without a trait. Inside the impl's scope it settles the self type,
  // predeclares the methods and resolves the associated types; after leaving the scope it
  // registers the impl and checks the method signatures.
  DebugSpan span(kTarget, "visit_impl");
  const vyn_ast::ImplNode in = syntax_copy<vyn_ast::ImplNode>(ctx, def, "impl");
  SymbolTable& st = ctx.symbol_table;
  st.start_scope(ScopeKind::Impl);
  const ScopeId s = st.require_current_scope();
  tc.infer_ctx.enter_context();
  VYN_RULE_TRY(generics, declare_generics(tc, in.generic_parameters, ScopeKind::Impl, ctx));
  // The target is resolved after the generics, because in impl<T> Box<T> the T of the target is
  // the parameter just declared.
  VYN_RULE_TRY(self_type, tc.typecheck(in.target, ctx));
  const TypeId base = tc.implementer.base(*self_type);
  VYN_RULE_TRY_STATUS(require_type_variables(st, *self_type, in.location));
  // Self must be bound before the methods and associated types are looked at, since either can
  // mention it.
  VYN_RULE_TRY_STATUS(bind_self(st, *self_type));
  VYN_RULE_TRY_STATUS(bind_to_definition(tc, *self_type, base, in.location, ctx));
  std::vector<DefId> methods;
  for (DefId m : in.methods) {
    // This step makes the checked definitions, which the impl node needs as its body. The
    // signatures follow at the end.
    VYN_RULE_TRY(r, predeclare_method(tc, m, ScopeKind::ImplMethod, ctx));
    methods.push_back(*r);
  }
  CheckedImplNode node;
  node.generic_parameters = std::move(*generics);
  for (const auto& [name, v] : in.associated_types) {
    VYN_RULE_TRY(value, check_associated_value(tc, v, ctx));
    node.associated_types.try_emplace(name, std::move(*value));
  }
  node.body = std::move(methods);
  node.self_type = *self_type;
  node.scope_id = s;
  node.comments = in.comments;
  node.location = in.location;
  tc.infer_ctx.exit_context();
  st.pop_scope();
  const DefId n = tc.checked_program.definitions.alloc_item(CheckedDefinitionNode{std::move(node)});
  // Registration needs the id of the finished node, and it precedes the signature checks so that a
  // signature can rely on this impl being known.
  VYN_RULE_TRY_STATUS(tc.register_impl(n, ctx));
  tc.node_map.insert_or_assign(NodeId::def(def), NodeId::def(n));
  for (DefId m : in.methods) VYN_RULE_TRY_STATUS(check_method_signature(tc, m, ScopeKind::Impl, ctx));
  return n;
}

Result<DefId> visit_trait_impl(TypeChecker& tc, DefId def, Ctx& ctx) {
  // Does the work of visit_impl for a trait: it also matches the block against the trait, takes
  // over default methods, and refuses a second equal impl. Comparing the signatures with the
  // trait's is left to check_trait_impl_signatures.
  DebugSpan span(kTarget, "visit_trait_impl");
  const vyn_ast::TraitImplNode in = syntax_copy<vyn_ast::TraitImplNode>(ctx, def, "trait impl");
  SymbolTable& st = ctx.symbol_table;
  st.start_scope(ScopeKind::Impl);
  const ScopeId s = st.require_current_scope();
  tc.infer_ctx.enter_context();
  VYN_RULE_TRY(generics, declare_generics(tc, in.generic_parameters, ScopeKind::Impl, ctx));
  VYN_RULE_TRY(trait_type, tc.typecheck(in.trait_type, ctx));
  const TypeId trait_base = tc.implementer.base(*trait_type);
  VYN_RULE_TRY(self_type, tc.typecheck(in.target, ctx));
  const TypeId self_base = tc.implementer.base(*self_type);
  // Without this test, the copy of the trait node taken below would read through a null pointer
  // when the name belongs to a struct.
  if (!st.type(trait_base).is<CheckedTraitNode>()) return fail(Error::message("Expected trait type"));
  VYN_RULE_TRY_STATUS(require_type_variables(st, *self_type, in.location));
  // The trait's arguments follow the same rule as those of the self type: Into<T> is accepted and
  // Into<u32> is refused.
  VYN_RULE_TRY_STATUS(require_type_variables(st, *trait_type, in.location));
  VYN_RULE_TRY_STATUS(bind_to_definition(tc, *self_type, self_base, in.location, ctx));
  VYN_RULE_TRY_STATUS(bind_to_definition(tc, *trait_type, trait_base, in.location, ctx));
  VYN_RULE_TRY_STATUS(bind_self(st, *self_type));
  // A copy, as types and definitions are added below while its lists are still being walked.
  const CheckedTraitNode trait = *st.type(trait_base).get_if<CheckedTraitNode>();

  CheckedTraitImplNode node;
  // The loop runs over the trait's associated types and not the block's, which is how a missing
  // one comes to light.
  for (const auto& [name, at] : trait.associated_types) {
    const vyn_ast::AssociatedTypeValue* given = in.associated_types.find(name);
    if (given == nullptr) {
      return fail(Error(errors::MissingAssociatedType{in.location, trait.name.id, name.id}));
    }
    VYN_RULE_TRY(value, check_associated_value(tc, *given, ctx));
    // Unifying the trait's variable with the given type both checks that they fit and binds the
    // variable while the methods are predeclared.
    if (!tc.unify(at.type_id, value->ty, ctx)) return fail(unify_failure(tc, in.location, {at.type_id}, value->ty));
    node.associated_types.try_emplace(name, std::move(*value));
  }

  // Methods the block leaves out are copies of the trait's, made in the trait's order.
  std::vector<bool> provided(trait.body.size(), false);
  std::vector<DefId> methods;
  for (DefId m : in.methods) {
    VYN_RULE_TRY(r, predeclare_method(tc, m, ScopeKind::TraitMethod, ctx));
    const IdentId name = tc.checked_program.definition_as<CheckedFunctionNode>(*r).name.id;
    // Finds the trait method of the same name. If k reaches the end, the trait has no such method
    // and the block may not define it.
    std::size_t k = 0;
    while (k < trait.body.size() &&
           tc.checked_program.definition_as<CheckedFunctionNode>(trait.body[k]).name.id != name) {
      ++k;
    }
    if (k == trait.body.size()) {
      const auto& f = *ctx.program().definitions[m].get_if<vyn_ast::FunctionNode>();
      return fail(Error(errors::UnresolvedTraitMethod{f.location, name, trait.name.id}));
    }
    // For a trait with methods a, b and c and a block that defines b, provided ends as false,
    // true, false, so a and c are copied below.
    provided[k] = true;
    methods.push_back(*r);
  }
  std::vector<DefId> copies;
  for (std::size_t k = 0; k < trait.body.size(); ++k) {
    if (provided[k]) continue;
    // The trait's body and unchecked_body run in parallel: index k means the same method in both,
    // one checked and one as syntax. The node is copied to a local before allocation, which may
    // move the storage it is read from.
    vyn_ast::DefinitionNode copy = ctx.program().definitions[trait.unchecked_body[k]];
    const DefId c = ctx.alloc_definition(std::move(copy));
    // The copy joins the method list of the block's syntax node, so a later walk over that node
    // meets it like a written method. The local in was taken earlier and still lists just the
    // written ones, which is why copies is kept apart.
    ctx.program().definitions[def].get_if<vyn_ast::TraitImplNode>()->methods.push_back(c);
    VYN_RULE_TRY(r, predeclare_method(tc, c, ScopeKind::TraitMethod, ctx));
    methods.push_back(*r);
    copies.push_back(c);
  }
  node.generic_parameters = std::move(*generics);
  node.body = std::move(methods);
  node.self_type = *self_type;
  node.trait_type = *trait_type;
  node.scope_id = s;
  node.comments = in.comments;
  node.location = in.location;
  tc.infer_ctx.exit_context();
  st.pop_scope();

  // A second impl of one trait with the same arguments for one type would never be reached.
  const Constraint trait_args = st.type(*trait_type).generic_parameters();
  const Constraint self_args = st.type(*self_type).generic_parameters();
  // Registered impls are found by the generic self type and then by its arguments. The search runs
  // before this impl is registered, so it cannot find itself.
  if (const auto* by_args = tc.implementer.impls.find(self_base)) {
    if (const auto* defs = by_args->find(self_args)) {
      for (DefId other : *defs) {
        const auto* ti = tc.checked_program.definitions[other].get_if<CheckedTraitImplNode>();
        // Impls without a trait share the list and are skipped by the null test. The same trait
        // with other arguments does not count as a duplicate.
        if (ti != nullptr && tc.implementer.base(ti->trait_type) == trait_base &&
            st.type(ti->trait_type).generic_parameters() == trait_args) {
          return fail(Error(errors::TraitAlreadyImplemented{in.location, *trait_type, *self_type}));
        }
      }
    }
  }
  const DefId n = tc.checked_program.definitions.alloc_item(CheckedDefinitionNode{std::move(node)});
  // As in visit_impl, registration comes before the signatures, which may depend on the impl.
  VYN_RULE_TRY_STATUS(tc.register_trait_impl(n, ctx));
  tc.node_map.insert_or_assign(NodeId::def(def), NodeId::def(n));
  for (DefId m : in.methods) VYN_RULE_TRY_STATUS(check_method_signature(tc, m, ScopeKind::Trait, ctx));
  // Default methods run with `self` and their parameters, so their signatures are checked too.
  for (DefId m : copies) VYN_RULE_TRY_STATUS(check_method_signature(tc, m, ScopeKind::Trait, ctx));
  return n;
}

// Compares the methods of a trait impl with the trait's declarations. It needs the entry
// visit_trait_impl leaves in node_map and the finished signatures of both sides. The trait's
// variables are first bound to the impl's types, and unification then does the comparison.
Status check_trait_impl_signatures(TypeChecker& tc, DefId syntax_def, Ctx& ctx) {
  DebugSpan span(kTarget, "check_trait_impl_signatures");
  auto it = tc.node_map.find(NodeId::def(syntax_def));
  PELKO_CHECK(it != tc.node_map.end(), "trait impl without its checked definition");
  const CheckedTraitImplNode impl =
      tc.checked_program.definition_as<CheckedTraitImplNode>(std::get<DefId>(it->second.kind));
  SymbolTable& st = ctx.symbol_table;
  const TypeId trait_base = tc.implementer.base(impl.trait_type);
  const CheckedTraitNode trait = *st.type(trait_base).get_if<CheckedTraitNode>();
  // Looked up in the trait's own scope, where Self is a type variable; in the impl's scope the
  // same name stands for the concrete type.
  const auto self_var = st.get_type_id(trait.scope_id, vyn_ast::predeclared::SELF_TYPE);
  PELKO_CHECK(self_var.has_value(), "trait without its Self type variable");
  st.push_scope(impl.scope_id);
  tc.infer_ctx.enter_context();
  tc.infer_ctx.enter_scope();
  auto bind = [&](TypeId param, TypeId arg) -> Status {
    if (!tc.unify(param, arg, ctx)) return fail(unify_failure(tc, impl.location, {param}, arg));
    return {};
  };
  // With Self bound to Point, a trait method taking (Self, Self) and returning Self accepts an
  // impl method taking (Point, Point) and returning Point.
  VYN_RULE_TRY_STATUS(bind(*self_var, impl.self_type));
  const std::vector<TypeId> trait_args = st.type(impl.trait_type).generic_parameters();
  // The loop stops at the shorter list, because a trait may be written with fewer arguments than
  // it has parameters.
  for (std::size_t i = 0; i < trait.generic_parameters.size() && i < trait_args.size(); ++i) {
    VYN_RULE_TRY_STATUS(bind(trait.generic_parameters[i], trait_args[i]));
  }
  for (const auto& [name, at] : trait.associated_types) {
    if (const auto* v = impl.associated_types.find(name)) VYN_RULE_TRY_STATUS(bind(at.type_id, v->ty));
  }
  // The body also holds the copied default methods, so they are compared in the same way as
  // written ones.
  for (DefId m : impl.body) {
    const CheckedFunctionNode own = tc.checked_program.definition_as<CheckedFunctionNode>(m);
    for (DefId tm : trait.body) {
      const CheckedFunctionNode& declared = tc.checked_program.definition_as<CheckedFunctionNode>(tm);
      if (declared.name.id != own.name.id) continue;
      // The trait's checked method carries its checked signature in its type.
      const CheckedFunctionSignature want = st.type(declared.type_id).signature();
      const CheckedFunctionSignature have = st.type(own.type_id).signature();
      // The counts are compared first, because the loop below indexes both lists by the length of
      // the trait's.
      if (want.parameters.size() != have.parameters.size()) {
        return fail(Error(errors::InvalidFunctionArguments{own.location, own.type_id,
                                                           std::to_string(want.parameters.size()) + " parameters",
                                                           std::to_string(have.parameters.size())}));
      }
      // The trait's type is passed first and is also the expected one in the error; the impl's
      // type is the one found.
      for (std::size_t i = 0; i < want.parameters.size(); ++i) {
        if (!tc.unify(want.parameters[i], have.parameters[i], ctx)) {
          return fail(unify_failure(tc, own.location, {want.parameters[i]}, have.parameters[i]));
        }
      }
      if (!tc.unify(want.return_type, have.return_type, ctx)) {
        return fail(unify_failure(tc, own.location, {want.return_type}, have.return_type));
      }
      break;
    }
  }
  tc.infer_ctx.exit_scope();
  tc.infer_ctx.exit_context();
  st.pop_scope();
  return {};
}

// ---- definitions in blocks --------------------------------------------------------------

Result<DefId> visit_definition(TypeChecker& tc, DefId def, Ctx& ctx) {
  // Checks one definition of any kind and returns the id of its checked form. It charges the
  // budget first and then pushes the node, which gives errors from deeper down a location to fall
  // back on.
  DebugSpan span(kTarget, "visit_definition");
  if (!tc.meter->charge(vyn_common::Resource::Nodes, 1)) [[unlikely]] {
    return fail(tc.over_budget(vyn_ast::location_of(ctx.program().definitions[def]), ctx));
  }
  ctx.push_node(NodeId::def(def));
  Result<DefId> r = DefId{};
  // The case numbers are the positions of the alternatives in the definition's variant, so
  // reordering or inserting a kind there requires the same change here. Use declarations take the
  // default branch, as would any kind added at the end.
  switch (ctx.program().definitions[def].kind.index()) {
    case 0: {
      DebugSpan fn(kTarget, "visit_function");
      // The three steps of a function share one inference context, so what is learned from the
      // signature is still there for the body. They must run in this order, each building on the
      // one before.
      tc.infer_ctx.enter_context();
      r = tc.typecheck_function_predecl(def, ScopeKind::Function, ctx);
      if (!r) return r;
      VYN_RULE_TRY_STATUS(tc.typecheck_function_signature(def, ScopeKind::Function, ctx));
      VYN_RULE_TRY_STATUS(tc.typecheck_function_body(def, ctx));
      tc.infer_ctx.exit_context();
      break;
    }
    case 1: {
      r = tc.typecheck_struct_predecl(def, ctx);
      if (!r) return r;
      r = visit_struct(tc, def, ctx);
      break;
    }
    case 2: r = visit_enum(tc, def, ctx); break;
    case 3: r = visit_impl(tc, def, ctx); break;
    case 4: r = visit_trait_impl(tc, def, ctx); break;
    case 5: r = visit_trait(tc, def, ctx); break;
    case 6: r = visit_type_alias(tc, def, ctx); break;
    case 7: r = visit_const(tc, def, ctx); break;
    default: r = visit_use(tc, def, ctx); break;
  }
  if (!r) return r;
  ctx.pop_node();
  return r;
}

}  // namespace vyn_sema
