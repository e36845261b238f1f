/*
 * Turns written types into TypeIds and guards the walk of the semantic pass against deep nesting
 * and spent budgets. Types are resolved by typecheck, which picks a case by the written form and
 * calls itself for the parts. Generic and array forms unify a definition's parameters with the
 * given arguments, then substitute to obtain the instance. Types live in the symbol table of the
 * Ctx handed along, while unification works through infer_ctx, whose scopes must be entered and
 * left in step. Expressions go through visit_expr to the installed rules, and traverse_module_tree
 * runs a pass over the modules, children before parents.
 */
#include "vyn_sema/lib.hpp"

#include <set>

#include "debug_span.hpp"
#include "vyn_common/internal_error.hpp"
#include "vyn_common/stack.hpp"

namespace vyn_sema {

using detail::DebugSpan;
using detail::kSemaTarget;

// The checker shares the evaluator's meter, so checking and evaluation draw on one budget. With no
// evaluator, or one that has no meter, it makes its own, and the rest of the code can use meter
// without a null test.
TypeChecker::TypeChecker(CheckedProgram program, std::unique_ptr<Evaluator> eval)
    : checked_program(std::move(program)), evaluator(std::move(eval)) {
  // This reads the member, because the eval parameter has already been moved from and is null
  // here.
  if (evaluator) meter = evaluator->run_meter();
  if (!meter) meter = std::make_shared<vyn_common::Meter>();
}

// Builds the error for recursion that would run out of stack. If no location is given, the node
// stack is searched from the innermost node outwards and the first expression or definition
// supplies it. With no such node the location is a default one.
Error TypeChecker::nests_too_deeply(std::optional<Location> at, const Ctx& ctx) {
  for (auto it = ctx.node_stack.rbegin(); !at && it != ctx.node_stack.rend(); ++it) {
    if (const auto* e = std::get_if<ExprId>(&it->kind)) at = vyn_ast::location_of(ctx.program(), *e);
    if (const auto* d = std::get_if<DefId>(&it->kind)) at = vyn_ast::location_of(ctx.program().definitions[*d]);
  }
  return Error(errors::NestsTooDeeply{at.value_or(Location{})});
}

// Calls nests_too_deeply just for its location search and takes the location back out of the error
// it returns. If the meter names no exhausted resource, the message speaks of Nodes.
Error TypeChecker::over_budget(std::optional<Location> at, const Ctx& ctx) const {
  Error located = nests_too_deeply(at, ctx);
  const Location where = located.get_if<errors::NestsTooDeeply>()->location;
  const vyn_common::Resource r = meter->exhausted().value_or(vyn_common::Resource::Nodes);
  return Error(errors::BudgetExceeded{where, meter->message(r) + " (a budget set by " +
                                                 vyn_common::Meter::setting(r) + ")"});
}

// Entry point for checking an expression. The stack is tested before anything else, since the
// rules call back into this method for subexpressions and each level costs stack.
Result<CheckedExprNode> TypeChecker::visit_expr(ExprId expr, Ctx& ctx) {
  if (!vyn_common::stack_suffices()) {
    return std::unexpected(nests_too_deeply(vyn_ast::location_of(ctx.program(), expr), ctx));
  }
  // Each visit makes a checked node: a repeat's copies are visited one by one.
  if (!meter->charge(vyn_common::Resource::Nodes, 1)) [[unlikely]] {
    return std::unexpected(over_budget(vyn_ast::location_of(ctx.program(), expr), ctx));
  }
  if (rules == nullptr) {
    return std::unexpected(Error::message(
        "expression rules are not available: cannot check expression " + vyn_ast::debug_string(expr)));
  }
  return rules->visit_expr(*this, expr, ctx);
}

// Resolves one written type, recursing into tuple elements, parameters, return types and generic
// arguments. Each call opens its own inference scope, so the parts of a type are resolved in
// scopes nested in that of the whole.
Result<TypeId> TypeChecker::typecheck(const UncheckedType& t, Ctx& ctx) {
  DebugSpan span(kSemaTarget, "typecheck");
  if (!vyn_common::stack_suffices()) return std::unexpected(nests_too_deeply(t.location(), ctx));
  infer_ctx.enter_scope();
  SymbolTable& st = ctx.symbol_table;
  Result<TypeId> id = std::visit(
      [&](const auto& form) -> Result<TypeId> {
        using F = std::decay_t<decltype(form)>;
        if constexpr (std::is_same_v<F, UncheckedType::Basic>) {
          const IdentId n = form.name.id;
          // Identifiers 2 to 4 share their numbers with the types they name, so identifier 3 gives
          // TypeId 3 directly. As this comes before the lookup, a definition in scope cannot take
          // over these names.
          if (n.value >= 2 && n.value <= 4) return TypeId{n.value};
          if (auto found = st.get_type_id(std::nullopt, n)) return *found;
          return std::unexpected(Error(errors::UnresolvedType{form.name.location, n}));
        } else if constexpr (std::is_same_v<F, UncheckedType::Const>) {
          return populate_constant(form.value, ctx);
        } else if constexpr (std::is_same_v<F, UncheckedType::Generic>) {
          return typecheck_generic_form(form, ctx);
        } else if constexpr (std::is_same_v<F, UncheckedType::Array>) {
          return typecheck_array_form(form, ctx);
        } else if constexpr (std::is_same_v<F, UncheckedType::Tuple>) {
          // Elements are resolved first because the key is built from the finished tuple. Placing
          // it in the primitive scope lets the same tuple written in two modules come out as one
          // type.
          Type::Tuple tuple;
          for (const UncheckedType& e : form.elements) {
            auto r = typecheck(e, ctx);
            if (!r) return r;
            tuple.elements.push_back(*r);
          }
          Type built{std::move(tuple)};
          return st.get_or_add_type(ScopeId::primitive(), built.key(), built);
        } else if constexpr (std::is_same_v<F, UncheckedType::FunctionSignature>) {
          CheckedFunctionSignature sig;
          for (const UncheckedType& p : form.signature.parameters) {
            auto r = typecheck(p, ctx);
            if (!r) return r;
            sig.parameters.push_back(*r);
          }
          // Without a written return type, the signature keeps the default that
          // CheckedFunctionSignature starts with.
          if (form.signature.return_type) {
            auto r = typecheck(**form.signature.return_type, ctx);
            if (!r) return r;
            sig.return_type = *r;
          }
          Type built{std::move(sig)};
          return st.get_or_add_type(std::nullopt, built.key(), built);
        } else if constexpr (std::is_same_v<F, UncheckedType::Path>) {
          // Here the type the path leads to is enough. Its owner and member are dropped;
          // check_associated_value resolves paths itself when it needs them.
          auto r = resolve_path(form.path, ctx);
          if (!r) return std::unexpected(r.error());
          return r->type_id;
        } else if constexpr (std::is_same_v<F, UncheckedType::TraitCast>) {
          return typecheck(*form.type, ctx);
        } else {
          return builtin::UNKNOWN;
        }
      },
      t.kind);
  if (!id) return id;
  // References are recorded for types above the built-in range that the source spells out; an
  // omitted type has no text to refer to. The flag marks a type written as Self.
  if (id->value > builtin::LAST_BUILTIN && !t.is_unknown()) {
    const auto* basic = std::get_if<UncheckedType::Basic>(&t.kind);
    const bool is_self = basic != nullptr && basic->name.id == vyn_ast::predeclared::SELF_TYPE;
    ctx.add_reference(ReferenceId::type(*id), t.location(), is_self);
  }
  infer_ctx.exit_scope();
  return id;
}

// Instantiates a named generic. For a struct with parameters [A, B] written with arguments x and
// y, bind unifies A with x and B with y, and substitute_all then rewrites the struct with those
// bindings.
Result<TypeId> TypeChecker::typecheck_generic_form(const UncheckedType::Generic& g, Ctx& ctx) {
  SymbolTable& st = ctx.symbol_table;
  auto named = st.get_type_id(std::nullopt, g.name.id);
  // `[T; N]` with a named length names the built-in array wherever it is written, also in
  // the standard library's own modules, which do not import the prelude.
  if (!named && g.name.id == vyn_ast::predeclared::ARRAY && has_primitive_scope()) {
    named = st.get_type_id(ScopeId::primitive(), g.name.id);
  }
  if (!named) return std::unexpected(Error(errors::UnresolvedType{g.location, g.name.id}));
  std::vector<TypeId> args;
  for (const UncheckedType& a : g.args) {
    auto r = typecheck(a, ctx);
    if (!r) return r;
    args.push_back(*r);
  }
  // Taken by value, so the pointers a, s and tr below stay good while unify and the table work on.
  const Type generic = st.type(*named);
  // Pairs parameters and arguments by position. The caller must have checked that both lists hold
  // at least n entries.
  auto bind = [&](const std::vector<TypeId>& params, std::size_t n) -> Status {
    for (std::size_t i = 0; i < n; ++i) {
      if (!unify(params[i], args[i], ctx)) {
        return std::unexpected(take_unify_error_or(errors::TypeMismatch{g.location, {params[i]}, args[i]}));
      }
    }
    return {};
  };
  auto count_error = [&](std::size_t expected) {
    return Error(errors::InvalidGenericArguments{g.location,
                                                 std::to_string(expected) + " generic parameters",
                                                 std::to_string(args.size())});
  };
  if (const auto* a = generic.get_if<CheckedArrayNode>()) {
    // An array takes exactly an element type and a size. The size is a type as well: a literal one
    // arrives through the Const form as the type of that constant.
    if (args.size() != 2) return std::unexpected(count_error(2));
    if (auto r = bind({a->inner_ty, a->size_ty}, 2); !r) return std::unexpected(r.error());
  } else if (const auto* s = generic.get_if<CheckedStructNode>()) {
    if (args.size() != s->generic_parameters.size()) {
      return std::unexpected(count_error(s->generic_parameters.size()));
    }
    if (auto r = bind(s->generic_parameters, args.size()); !r) return std::unexpected(r.error());
  } else if (const auto* tr = generic.get_if<CheckedTraitNode>()) {
    // Fewer arguments than parameters leave the rest open; more are an error.
    if (args.size() > tr->generic_parameters.size()) {
      return std::unexpected(count_error(tr->generic_parameters.size()));
    }
    if (auto r = bind(tr->generic_parameters, args.size()); !r) return std::unexpected(r.error());
  } else {
    return std::unexpected(Error(errors::InvalidGenericArguments{
        g.location, "an array, struct or trait", std::string(debug_name(generic.type_kind()))}));
  }
  return substitute_all(*named, ctx);
}

// Handles an array whose length is a literal number; a named length takes the generic form. Both
// end the same way, by unifying the two parameters of the built-in Array and substituting.
Result<TypeId> TypeChecker::typecheck_array_form(const UncheckedType::Array& a, Ctx& ctx) {
  SymbolTable& st = ctx.symbol_table;
  const auto array_id = st.get_type_id(ScopeId::primitive(), vyn_ast::predeclared::ARRAY);
  PELKO_CHECK(array_id.has_value(), "no built-in Array type in the primitive scope");
  const auto* array = st.type(*array_id).get_if<CheckedArrayNode>();
  PELKO_CHECK(array != nullptr, "the built-in Array type is not an array");
  // Copied, since the calls below can add types to the table that array points into.
  const CheckedArrayNode node = *array;
  auto te = typecheck(*a.element, ctx);
  if (!te) return te;
  // The length becomes a u32 constant and then a type, so that it can be unified like the element
  // type. A length of 3 yields the type of the constant 3.
  auto tn = populate_constant(ConstValue{ConstValue::U32{a.length}}, ctx);
  if (!tn) return tn;
  if (!unify(node.inner_ty, *te, ctx)) {
    return std::unexpected(take_unify_error_or(errors::TypeMismatch{a.location, {node.inner_ty}, *te}));
  }
  if (!unify(node.size_ty, *tn, ctx)) {
    return std::unexpected(take_unify_error_or(errors::TypeMismatch{a.location, {node.size_ty}, *tn}));
  }
  return substitute_all(*array_id, ctx);
}

// Gives a constant a type of its own, so that values can stand as generic arguments. The evaluator
// makes the value, the table gives it a ConstId, and that id is the key of the type. An evaluator
// must have been passed to the constructor.
Result<TypeId> TypeChecker::populate_constant(const ConstValue& value, Ctx& ctx) {
  DebugSpan span(kSemaTarget, "populate_constant");
  const SymFeltRef s = evaluator->from_constant(value);
  // A value that is neither Felt nor U32 is taken as BOOL, so a new kind of constant needs its own
  // case here.
  const TypeId k = std::holds_alternative<ConstValue::Felt>(value.value)  ? builtin::FELT
                   : std::holds_alternative<ConstValue::U32>(value.value) ? builtin::U32
                                                                          : builtin::BOOL;
  SymbolTable& st = ctx.symbol_table;
  const ConstId cid = st.get_or_add_constant(CheckedValueRef::from_value(s, k));
  const ScopeId ps = ScopeId::primitive();
  return st.get_or_add_type(
      ps, TypeKey::from(cid), Type{CheckedConstNode{std::nullopt, k, cid, Visibility::Public, ps}});
}

// Checks the constraints of a parameter. They may be any number of traits, including none, or else
// a single constant type, which makes the parameter stand for a value.
Result<CheckedGenericParameter> TypeChecker::typecheck_generic_parameter(const GenericParameter& p,
                                                                         Ctx& ctx) {
  std::vector<TypeId> ids;
  for (const UncheckedType& c : p.constraints) {
    auto r = typecheck(c, ctx);
    if (!r) return std::unexpected(r.error());
    ids.push_back(*r);
  }
  for (TypeId id : ids) {
    if (ctx.symbol_table.type(id).is<CheckedTraitNode>()) continue;
    const bool constant_kind = id.value >= 2 && id.value <= 4;
    // The constant type must be the sole constraint: [3] passes, while [3, some trait] and [3, 4]
    // are rejected.
    if (!(constant_kind && ids.size() == 1)) {
      return std::unexpected(Error(errors::InvalidGenericConstraint{p.name.location}));
    }
  }
  return CheckedGenericParameter{std::move(ids), p.name.id,
                                 ctx.symbol_table.require_current_scope(), p.name.location};
}

// Runs pass once for each module reached from the crate graph. A module's children are finished
// before the module itself, and the first error ends the walk.
Status TypeChecker::traverse_module_tree(Ctx& ctx, const ModulePass& pass) {
  std::set<std::uint64_t> visited;
  std::function<Status(ModuleId)> inner = [&](ModuleId m) -> Status {
    if (!vyn_common::stack_suffices()) return std::unexpected(nests_too_deeply(ctx.program().module(m).location, ctx));
    // The module is marked before its children are entered, so a second arrival, even through a
    // cycle, returns at once.
    if (!visited.insert(m.value).second) return {};
    SymbolTable& st = ctx.symbol_table;
    // The scope and the module stack are set before descending. Each child removes its own
    // entries, so this module is current again when pass runs.
    st.push_scope(st.module(m).scope_id);
    st.module_stack.push_back(m);
    const std::vector<ModuleId> children = st.module(m).children;
    for (ModuleId c : children) {
      if (auto r = inner(c); !r) return r;
    }
    // A copy, because a pass may add definitions to the program while it works through this node.
    const ModuleNode node = ctx.program().module(m);
    if (auto r = pass(*this, m, node, ctx); !r) return r;
    st.pop_scope();
    if (!st.module_stack.empty()) st.module_stack.pop_back();
    return {};
  };
  const vyn_common::Graph<vyn_ast::CrateId> crates = ctx.program().crate_graph;
  auto walk = crates.ts([&](const vyn_ast::CrateId& crate) -> std::expected<void, Error> {
    return inner(crate);
  });
  return walk;
}

// Tells whether expr is the receiver path inside an impl method. The scopes are searched outwards
// and the nearest Impl or ImplMethod decides; other kinds, TraitMethod among them, are stepped
// over. From a block in an ImplMethod the answer depends on the path, while from a scope that
// meets Impl first it is false.
bool TypeChecker::typecheck_member_access(ExprId expr, Ctx& ctx) {
  DebugSpan span(kSemaTarget, "typecheck_member_access");
  const SymbolTable& st = ctx.symbol_table;
  std::optional<ScopeId> s = st.current_scope();
  while (s) {
    const Scope& sc = st.scope(*s);
    if (sc.kind == ScopeKind::Impl) return false;
    if (sc.kind == ScopeKind::ImplMethod) {
      const auto* path = ctx.program().expressions[expr].get_if<PathNode>();
      return path != nullptr && path->is_receiver();
    }
    s = sc.parent;
  }
  return false;
}

}  // namespace vyn_sema
