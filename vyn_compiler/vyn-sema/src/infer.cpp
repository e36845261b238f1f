/*
 * Resolves type variables and decides whether two types agree. Unification records bindings in
 * infer_ctx, and substitution replaces variables by their bindings, rebuilding compound types from
 * resolved parts and interning the result. The two depend on each other: unify substitutes both
 * sides before comparing, and binding a variable first checks its constraints, which unifies
 * again. Errors met on the way are parked in unify_error, because unify itself answers only true
 * or false.
 */
#include <algorithm>

#include "depth_guard.hpp"
#include "vyn_common/internal_error.hpp"
#include "vyn_common/stack.hpp"
#include "vyn_sema/lib.hpp"

namespace vyn_sema {

namespace {

// Limits of one chain of substitutions: steps of the fixed-point walk on one id, and
// nesting of substitutions inside the parts of a type (a variable bound to a type that
// contains it would otherwise never end).
constexpr std::size_t kMaxSubstitutionSteps = 64;
constexpr std::size_t kMaxSubstitutionDepth = 256;

using detail::DepthGuard;

// Compares type ids exactly and binds nothing, so a variable in one signature does not match a
// concrete type in the other unless substitution has already replaced it.
bool same_signature(const CheckedFunctionSignature& a, const CheckedFunctionSignature& b) {
  return a.parameters == b.parameters && a.return_type == b.return_type;
}

}  // namespace

// Hands out the parked error once and clears it. A caller passes its plain mismatch message, which
// is used only when no deeper cause was recorded.
Error TypeChecker::take_unify_error_or(Error mismatch) {
  if (unify_error) {
    Error e = std::move(*unify_error);
    unify_error.reset();
    return e;
  }
  return mismatch;
}

Result<TypeId> TypeChecker::substitute_all(TypeId t, Ctx& ctx) {
  // Without equations there is nothing to replace, so the type is returned without being rebuilt
  // or cached.
  if (!infer_ctx.has_equations()) return t;
  const std::uint64_t version = infer_ctx.version();
  // Cached answers hold for one version of the equations only. A new binding changes the version,
  // and older results could still contain the variable just bound.
  if (substitutions_version_ != version) {
    substitutions_.clear();
    substitutions_version_ = version;
  }
  if (auto it = substitutions_.find(t); it != substitutions_.end()) return it->second;
  auto done = substitute_fixed_point(t, ctx);
  // Rebuilding a type can instantiate definitions and so change the equations. A result computed
  // across such a change is returned but not cached under the old version.
  if (done && infer_ctx.version() == version) substitutions_.insert_or_assign(t, *done);
  return done;
}

// Repeats single substitutions until the type stops changing. With a bound to b and b bound to u32
// it visits a, b, u32, and returns when u32 maps to itself. With a bound to b and b to a, the
// second step comes back to a, which is in seen, and reports a cycle.
Result<TypeId> TypeChecker::substitute_fixed_point(TypeId t, Ctx& ctx) {
  // Counts nesting through the parts of a type. A variable bound to an array of itself goes one
  // level deeper for each element type, which the seen list of a single call cannot notice.
  DepthGuard guard(substitution_depth_);
  if (substitution_depth_ > kMaxSubstitutionDepth) {
    return std::unexpected(Error::message("type substitution does not terminate for " +
                                          debug_string(t)));
  }
  std::vector<TypeId> seen{t};
  auto current = substitute_type(t, ctx);
  if (!current) return current;
  for (std::size_t step = 0; step < kMaxSubstitutionSteps; ++step) {
    // Must precede the search in seen, because a finished type equals the last entry and would
    // otherwise be taken for a cycle.
    if (*current == seen.back()) return current;
    if (std::find(seen.begin(), seen.end(), *current) != seen.end()) {
      return std::unexpected(Error::message("cyclic type substitution through " +
                                            debug_string(*current)));
    }
    seen.push_back(*current);
    current = substitute_type(*current, ctx);
    if (!current) return current;
  }
  return std::unexpected(Error::message("type substitution does not terminate for " +
                                        debug_string(t)));
}

// Performs one step: a bound variable gives its binding as it stands, and a compound type is
// rebuilt from fully resolved parts. substitute_fixed_point repeats this until nothing changes.
Result<TypeId> TypeChecker::substitute_type(TypeId t, Ctx& ctx) {
  if (auto bound = infer_ctx.lookup(t)) return *bound;
  if (!vyn_common::stack_suffices()) return std::unexpected(nests_too_deeply(std::nullopt, ctx));
  SymbolTable& st = ctx.symbol_table;
  // A copy, because resolving the parts can intern types and move the table a reference would
  // point into.
  const Type T = st.type(t);
  // Overwrites the ids in place and stops at the first error with the list half done, so callers
  // pass lists of their own copy.
  auto resolve_list = [&](std::vector<TypeId>& ids) -> Status {
    for (TypeId& id : ids) {
      auto r = substitute_all(id, ctx);
      if (!r) return std::unexpected(r.error());
      id = *r;
    }
    return {};
  };

  if (const auto* a = T.get_if<CheckedArrayNode>()) {
    auto inner = substitute_all(a->inner_ty, ctx);
    if (!inner) return inner;
    auto size = substitute_all(a->size_ty, ctx);
    if (!size) return size;
    Type built{CheckedArrayNode{*inner, *size, a->scope_id}};
    const ScopeId ps = ScopeId::primitive();
    // Interning by key makes an unchanged type come back under its old id, and that equality is
    // what ends the fixed-point walk.
    auto id = st.get_or_add_type(ps, built.key(), built);
    if (!id) return id;
    const auto generic = st.get_type_id(ps, vyn_ast::predeclared::ARRAY);
    PELKO_CHECK(generic.has_value(), "no generic Array type in the primitive scope");
    if (auto r = register_instance(*id, *generic, ctx); !r) return std::unexpected(r.error());
    return id;
  }
  if (const auto* tu = T.get_if<Type::Tuple>()) {
    Type::Tuple out = *tu;
    if (auto r = resolve_list(out.elements); !r) return std::unexpected(r.error());
    Type built{std::move(out)};
    return st.get_or_add_type(ScopeId::primitive(), built.key(), built);
  }
  if (const auto* sig = T.get_if<CheckedFunctionSignature>()) {
    CheckedFunctionSignature out = *sig;
    if (auto r = resolve_list(out.parameters); !r) return std::unexpected(r.error());
    auto ret = substitute_all(out.return_type, ctx);
    if (!ret) return ret;
    out.return_type = *ret;
    Type built{std::move(out)};
    return st.get_or_add_type(std::nullopt, built.key(), built);
  }
  if (const auto* s = T.get_if<CheckedStructNode>()) {
    CheckedStructNode node = *s;
    for (auto& entry : node.fields) {
      auto r = substitute_all(entry.value.ty, ctx);
      if (!r) return r;
      entry.value.ty = *r;
    }
    if (auto r = resolve_list(node.generic_parameters); !r) return std::unexpected(r.error());
    const std::optional<ScopeId> parent = st.scope(node.scope_id).parent;
    const IdentId name = node.name.id;
    Type built{std::move(node)};
    auto id = st.get_or_add_type(parent, built.key(), built);
    if (!id) return id;
    // The struct is interned in the parent of its own scope, and the generic it came from is found
    // there by name, so the instance can be registered under it.
    const auto generic = st.get_type_id(parent, name);
    PELKO_CHECK(generic.has_value(), "no generic struct " + vyn_ast::debug_string(name) +
                                        " in the parent of its scope");
    if (auto r = register_instance(*id, *generic, ctx); !r) return std::unexpected(r.error());
    return id;
  }
  const bool is_function = T.is<CheckedFunctionNode>();
  if (is_function || T.is<CheckedTraitNode>()) {
    std::vector<TypeId> args = T.generic_parameters();
    if (auto r = resolve_list(args); !r) return std::unexpected(r.error());
    // Functions and traits have definitions of their own, so new arguments need a whole
    // instantiated definition and not just a rebuilt type. An existing instance with these
    // arguments is reused first.
    const TypeId g = implementer.base(t);
    if (auto found = find_instance(g, args)) return *found;
    auto def = is_function ? instantiate_function(g, std::move(args), ctx)
                           : instantiate_trait(g, std::move(args), ctx);
    if (!def) return std::unexpected(def.error());
    const CheckedDefinitionNode& d = checked_program.definitions[*def];
    if (is_function) return checked_program.definition_as<CheckedFunctionNode>(*def).type_id;
    PELKO_CHECK(d.get_if<CheckedTraitNode>() != nullptr, "instantiate_trait answered another kind");
    return d.get_if<CheckedTraitNode>()->type_id;
  }
  // Scalars, unbound variables and other kinds have no parts to resolve here. Returning the same
  // id tells the fixed-point walk that it is done.
  return t;
}

bool TypeChecker::unify(TypeId a, TypeId b, Ctx& ctx) {
  // An outermost unification starts clean, so that a rule never reports the error of an
  // earlier unification it did not ask about.
  if (unify_depth_ == 0) unify_error.reset();
  DepthGuard guard(unify_depth_);
  return unify_inner(a, b, ctx);
}

bool TypeChecker::unify_inner(TypeId a, TypeId b, Ctx& ctx) {
  if (!vyn_common::stack_suffices()) {
    unify_error = nests_too_deeply(std::nullopt, ctx);
    return false;
  }
  if (infer_ctx.has_equations()) {
    auto ra = substitute_all(a, ctx);
    if (!ra) {
      unify_error = ra.error();
      return false;
    }
    auto rb = substitute_all(b, ctx);
    if (!rb) {
      unify_error = rb.error();
      return false;
    }
    a = *ra;
    b = *rb;
  }
  if (a == b) return true;
  const SymbolTable& st = ctx.symbol_table;
  const Type& A = st.type(a);
  const Type& B = st.type(b);
  // An unknown type agrees with any known one and binds nothing. Two unknown types with different
  // ids do not agree, while the same id has already passed above.
  if (A.is<Type::Unknown>()) return !B.is<Type::Unknown>();
  if (B.is<Type::Unknown>()) return true;
  if (A.is<CheckedGenericParameter>()) {
    // The constraint is checked before the binding is recorded, so a type that breaks the
    // variable's bounds is not bound to it. If both sides are variables, a is bound to b.
    if (!satisfies_constraint(b, a, ctx)) return false;
    infer_ctx.bind(a, b);
    return true;
  }
  // Goes through unify, where the depth is above zero, so an error parked by one pair survives.
  // Bindings made by earlier pairs remain when a later pair fails.
  auto unify_lists = [&](const std::vector<TypeId>& x, const std::vector<TypeId>& y) {
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!unify(x[i], y[i], ctx)) return false;
    }
    return true;
  };
  // Copies: unifying parts may intern types and move the table.
  if (const auto* bb = B.get_if<CheckedArrayNode>()) {
    if (const auto* aa = A.get_if<CheckedArrayNode>()) {
      const CheckedArrayNode x = *aa, y = *bb;
      if (!unify(x.inner_ty, y.inner_ty, ctx)) return false;
      return unify(x.size_ty, y.size_ty, ctx);
    }
  } else if (B.is<CheckedStructNode>() || B.is<CheckedTraitNode>()) {
    if (A.kind.index() == B.kind.index()) {
      // Two instances agree only if they come from the same generic, and then their arguments are
      // unified in order: S<T> with S<u32> binds T to u32.
      if (implementer.base(a) != implementer.base(b)) return false;
      return unify_lists(A.generic_parameters(), B.generic_parameters());
    }
  } else if (const auto* tb = B.get_if<Type::Tuple>()) {
    if (const auto* ta = A.get_if<Type::Tuple>()) {
      const std::vector<TypeId> x = ta->elements, y = tb->elements;
      return unify_lists(x, y);
    }
  } else if (const auto* cb = B.get_if<CheckedConstNode>()) {
    if (const auto* ca = A.get_if<CheckedConstNode>()) {
      // Two constant types agree only for the same constant of the same value type.
      return ca->ty == cb->ty && ca->value == cb->value;
    }
  } else if (const auto* sb = B.get_if<CheckedFunctionSignature>()) {
    if (const auto* fa = A.get_if<CheckedFunctionNode>()) return same_signature(fa->signature(), *sb);
    if (const auto* la = A.get_if<CheckedLambdaFunctionNode>()) {
      return same_signature(la->signature(), *sb);
    }
  } else if (B.is<CheckedFunctionNode>() || B.is<CheckedLambdaFunctionNode>()) {
    if (const auto* sa = A.get_if<CheckedFunctionSignature>()) return same_signature(B.signature(), *sa);
  } else if (B.is<CheckedGenericParameter>()) {
    // The mirror of the case for a, reached when only b is a variable.
    if (!satisfies_constraint(a, b, ctx)) return false;
    infer_ctx.bind(b, a);
    return true;
  }
  // A constant's type also agrees with the type of its value, so a constant of type u32 matches
  // u32. Two constant types were settled above and do not get here.
  if (const auto* ca = A.get_if<CheckedConstNode>()) return ca->ty == b;
  if (const auto* cb = B.get_if<CheckedConstNode>()) return cb->ty == a;
  return false;
}

}  // namespace vyn_sema
