/*
 * Records which impls, trait impls and instances exist, and answers lookups against those records.
 * Tables are keyed first by the base of a type and then by its argument list, so a generic impl
 * and one for particular arguments sit side by side under one base. Lookups prefer the entry whose
 * arguments equal the type's own. For another entry they check the arguments through unification
 * and instantiate the impl, which can itself register more entries. Registration therefore has to
 * come before the lookups that depend on it, and loops that check constraints must not hold
 * iterators into the tables.
 */
#include "debug_span.hpp"
#include "vyn_common/internal_error.hpp"
#include "vyn_sema/lib.hpp"

namespace vyn_sema {

using detail::DebugSpan;

namespace {

constexpr const char* kImplementerTarget = "vyn_sema::implementer";
// Passed to the symbol table searches that decide whether a trait can be seen from the current
// scope.
const ScopeKind kModuleStop[] = {ScopeKind::Module};

// The inner entries of impls[b]: the one keyed by the type's own arguments first, then
// the others in insertion order.
std::vector<std::size_t> visiting_order(
    const ImplementerCtxt::ByConstraint<vyn_common::IndexSet<DefId>>& entries,
    const Constraint& args) {
  // With three entries and args equal to the key at index 1 the order is 1, 0, 2. Without an equal
  // key it is 0, 1, 2. This order is what lets an impl for exact arguments win over a generic one.
  std::vector<std::size_t> order;
  order.reserve(entries.size());
  const auto own = entries.index_of(args);
  if (own) order.push_back(*own);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!own || i != *own) order.push_back(i);
  }
  return order;
}

// Position of the first member function called name in a member list.
std::optional<std::size_t> member_position(const CheckedProgram& program,
                                           const std::vector<DefId>& body, IdentId name) {
  // The body must hold function definitions only, since each entry is read as one. The index is
  // returned rather than the id because find_member uses it a second time, in the body of the
  // instantiated impl.
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (program.definition_as<CheckedFunctionNode>(body[i]).name.id == name) return i;
  }
  return std::nullopt;
}

Error not_found(IdentId name, Ctx& ctx) {
  return Error::message(ctx.program().interner[name].str() + " not found");
}

}  // namespace

// An impl for S<u32> and one for S<T> share the outer entry of S and get an inner entry each,
// keyed by the argument list of the self type.
Status TypeChecker::register_impl(DefId def, Ctx& ctx) {
  DebugSpan span(kImplementerTarget, "register_impl");
  const TypeId s = checked_program.definition_as<CheckedImplNode>(def).self_type;
  const Constraint c = ctx.symbol_table.type(s).generic_parameters();
  implementer.impls[implementer.base(s)][c].insert(def);
  return {};
}

// Writes two tables that are read together. impls leads from the self type to the definition,
// while trait_impls leads from the trait and its arguments to the bases of the types implementing
// it. The second holds no arguments of the self type, so those can only be recovered through the
// first.
Status TypeChecker::register_trait_impl(DefId def, Ctx& ctx) {
  DebugSpan span(kImplementerTarget, "register_trait_impl");
  const auto& node = checked_program.definition_as<CheckedTraitImplNode>(def);
  const TypeId t = node.trait_type, s = node.self_type;
  const Constraint ct = ctx.symbol_table.type(t).generic_parameters();
  const Constraint cs = ctx.symbol_table.type(s).generic_parameters();
  const TypeId bt = implementer.base(t), bs = implementer.base(s);
  implementer.trait_impls[bt][ct].insert(bs);
  implementer.impls[bs][cs].insert(def);
  return {};
}

// Links both ways: instances leads from a generic and its arguments to the instance, polys from
// the instance back to its generic. The same pair can arrive many times, because substitution
// registers an array or struct each time it rebuilds one.
Status TypeChecker::register_instance(TypeId instance, TypeId generic, Ctx& ctx) {
  DebugSpan span(kImplementerTarget, "register_instance");
  const Constraint c = ctx.symbol_table.type(instance).generic_parameters();
  implementer.instances[generic].try_emplace(c, instance);
  DebugSpan poly(kImplementerTarget, "register_poly");
  implementer.polys.try_emplace(instance, generic);
  return {};
}

// An unknown generic and unseen arguments give the same empty answer. Substitution asks here
// before instantiating a function or trait, so that one argument list reuses one instance.
std::optional<TypeId> TypeChecker::find_instance(TypeId generic, Constraint arguments) const {
  const auto* inner = implementer.instances.find(generic);
  if (inner == nullptr) return std::nullopt;
  if (const TypeId* t = inner->find(arguments)) return *t;
  return std::nullopt;
}

// ---- trait queries -------------------------------------------------------------------------

std::vector<std::pair<TypeId, Constraint>> TypeChecker::implemented_traits(TypeId ty, Ctx& ctx) {
  const TypeId b = implementer.base(ty);
  // One possible match: p is the argument list the impl was registered under, trait the base of
  // its trait, and ta an argument list of that trait.
  struct Candidate {
    Constraint p;
    TypeId trait;
    Constraint ta;
  };
  // Candidates are copied out before any constraint is checked, because the check can unify and
  // instantiate, and so grow the tables being walked.
  std::vector<Candidate> candidates;
  if (const auto* entries = implementer.impls.find(b)) {
    for (const auto& [p, defs] : *entries) {
      for (DefId d : defs) {
        const auto* ti = checked_program.definitions[d].get_if<CheckedTraitImplNode>();
        if (ti == nullptr) continue;
        const TypeId t = implementer.base(ti->trait_type);
        const auto* by_args = implementer.trait_impls.find(t);
        if (by_args == nullptr) continue;
        for (const auto& [ta, types] : *by_args) {
          if (types.contains(b)) candidates.push_back({p, t, ta});
        }
      }
    }
  }
  std::vector<std::pair<TypeId, Constraint>> out;
  for (const Candidate& c : candidates) {
    // An impl counts only if the type's own arguments fit those of the impl. An impl for S<u32>
    // gives S<bool> nothing, although both share the base S.
    if (satisfies_constraints(ctx.symbol_table.type(ty).generic_parameters(), c.p, ctx)) {
      out.emplace_back(c.trait, c.ta);
    }
  }
  return out;
}

// The bases must be equal and the arguments of the requested trait must satisfy those of the impl.
// One match is enough.
bool TypeChecker::implements_trait(TypeId ty, TypeId trait, Ctx& ctx) {
  const TypeId want = implementer.base(trait);
  for (const auto& [t, ta] : implemented_traits(ty, ctx)) {
    if (t == want && satisfies_constraints(ctx.symbol_table.type(trait).generic_parameters(), ta, ctx)) {
      return true;
    }
  }
  return false;
}

// Compares position by position and stops at the first failure. Two empty lists satisfy each
// other, which is how types without parameters pass; lists of different length do not.
bool TypeChecker::satisfies_constraints(Constraint types, const Constraint& constraints, Ctx& ctx) {
  if (types.size() != constraints.size()) return false;
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (!satisfies_constraint(types[i], constraints[i], ctx)) return false;
  }
  return true;
}

// Tests whether ty may stand where constraint is expected, with a case for each combination of
// generic parameter and concrete type. A substitution that fails answers false and leaves its
// error in unify_error for take_unify_error_or.
bool TypeChecker::satisfies_constraint(TypeId ty, TypeId constraint, Ctx& ctx) {
  (void)infer_ctx.has_equations();  // a current context is required
  auto sty = substitute_all(ty, ctx);
  if (!sty) {
    unify_error = sty.error();
    return false;
  }
  auto sc = substitute_all(constraint, ctx);
  if (!sc) {
    unify_error = sc.error();
    return false;
  }
  ty = *sty;
  constraint = *sc;
  // The unify calls below may bind variables, and this scope encloses those bindings. Each path
  // from here must reach exit_scope, which is why the cases set answer and break instead of
  // returning.
  infer_ctx.enter_scope();
  const auto* cv = ctx.symbol_table.type(constraint).get_if<CheckedGenericParameter>();
  const auto* tv = ctx.symbol_table.type(ty).get_if<CheckedGenericParameter>();
  // The bounds are copied because unify and implements_trait can add types and move the table that
  // cv and tv point into. After this the two pointers are only tested for null.
  const std::vector<TypeId> c_bounds = cv ? cv->constraints : std::vector<TypeId>{};
  const std::vector<TypeId> t_bounds = tv ? tv->constraints : std::vector<TypeId>{};
  auto is_trait = [&](TypeId t) { return ctx.symbol_table.type(t).is<CheckedTraitNode>(); };
  bool answer = true;
  if (cv && tv) {
    // Each bound of the constraint needs some bound of ty that unifies with it. With bounds {A}
    // wanted and {A, B} present the answer is true; extra bounds on ty do no harm, and a
    // constraint without bounds accepts every variable.
    for (TypeId x : c_bounds) {
      bool matched = false;
      for (TypeId y : t_bounds) {
        if (unify(y, x, ctx)) {
          matched = true;
          break;
        }
      }
      if (!matched) {
        answer = false;
        break;
      }
    }
  } else if (cv) {
    // Against a concrete ty all bounds must hold: a trait bound asks for an impl, any other bound
    // has to unify with ty.
    for (TypeId l : c_bounds) {
      if (!(is_trait(l) ? implements_trait(ty, l, ctx) : unify(ty, l, ctx))) {
        answer = false;
        break;
      }
    }
  } else if (tv) {
    // The mirrored case: ty is the variable, so the constraint is tested against the bounds of ty.
    // A variable without bounds passes.
    for (TypeId h : t_bounds) {
      if (!(is_trait(h) ? implements_trait(constraint, h, ctx) : unify(constraint, h, ctx))) {
        answer = false;
        break;
      }
    }
  } else {
    answer = unify(constraint, ty, ctx);
  }
  infer_ctx.exit_scope();
  return answer;
}

// ---- associated types and members -----------------------------------------------------------

Result<TypeId> TypeChecker::find_associated_type(TypeId ty, std::optional<TypeId> trait,
                                                 IdentId name, Ctx& ctx) {
  const Constraint A = ctx.symbol_table.type(ty).generic_parameters();
  const TypeId b = implementer.base(ty);
  const Error missing = Error::message("associated type not found");
  const auto* entries = implementer.impls.find(b);
  if (entries == nullptr) return std::unexpected(missing);
  const Identifier key{name, {}};

  // Inherent impls: the first that defines the name decides.
  for (std::size_t idx : visiting_order(*entries, A)) {
    const auto& [k, defs] = entries->at_index(idx);
    for (DefId d : defs) {
      const auto* impl = checked_program.definitions[d].get_if<CheckedImplNode>();
      if (impl == nullptr || !impl->associated_types.contains(key)) continue;
      // With equal arguments the impl already describes this very type, so its entry is returned
      // without instantiating anything.
      if (k == A) return impl->associated_types.find(key)->ty;
      const Constraint kc = k;  // the registries may grow while constraints are checked
      // A failed check ends the whole search: neither later inherent impls nor trait impls are
      // tried once an inherent impl defines the name.
      if (!satisfies_constraints(A, kc, ctx)) return std::unexpected(missing);
      auto inst = instantiate_impl(d, A, ctx);
      if (!inst) return std::unexpected(inst.error());
      const auto& node = checked_program.definition_as<CheckedImplNode>(*inst);
      const auto* v = node.associated_types.find(key);
      PELKO_CHECK(v != nullptr, "instantiated impl lost an associated type");
      return v->ty;
    }
  }

  struct Match {
    Constraint ta;
    DefId def;
  };
  // Matches are collected first and checked afterwards, since checking and instantiating can
  // change the registries this loop walks.
  std::vector<std::pair<Constraint, std::vector<Match>>> candidates;
  for (std::size_t idx : visiting_order(*entries, A)) {
    const auto& [p, defs] = entries->at_index(idx);
    std::vector<Match> matches;
    for (DefId d : defs) {
      const auto* ti = checked_program.definitions[d].get_if<CheckedTraitImplNode>();
      if (ti == nullptr || !ti->associated_types.contains(key)) continue;
      const TypeId tb = implementer.base(ti->trait_type);
      // An impl whose trait cannot be found from the current scope is passed over, as if it did
      // not exist.
      if (!ctx.symbol_table.find(std::nullopt, kModuleStop, tb)) continue;
      const auto* by_args = implementer.trait_impls.find(tb);
      if (by_args == nullptr) continue;
      for (const auto& [ta, types] : *by_args) {
        if (types.contains(b)) matches.push_back({ta, d});
      }
    }
    if (!matches.empty()) candidates.emplace_back(p, std::move(matches));
  }
  for (const auto& [p, matches] : candidates) {
    for (const Match& m : matches) {
      const auto& node = checked_program.definition_as<CheckedTraitImplNode>(m.def);
      // Only the bases are compared, so a requested trait selects among traits but its arguments
      // play no part in the choice.
      if (trait && implementer.base(*trait) != implementer.base(node.trait_type)) continue;
      if (p == A) return node.associated_types.find(key)->ty;
      if (satisfies_constraints(A, p, ctx)) {
        auto inst = instantiate_trait_impl(m.def, m.ta, A, ctx);
        if (!inst) return std::unexpected(inst.error());
        const auto& in = checked_program.definition_as<CheckedTraitImplNode>(*inst);
        const auto* v = in.associated_types.find(key);
        PELKO_CHECK(v != nullptr, "instantiated trait impl lost an associated type");
        return v->ty;
      }
    }
  }
  // Unlike an inherent impl, a trait impl that does not fit is skipped, so this is reached once
  // all candidates have failed.
  return std::unexpected(missing);
}

// Searches in a fixed order: inherent impls, visible trait impls, the bounds of a type variable,
// then associated types. The optional trait narrows the trait impls and the associated types but
// not the inherent impls, which therefore win even when a trait is named.
Result<TypeId> TypeChecker::find_member(TypeId ty, std::optional<TypeId> trait, IdentId name,
                                        Ctx& ctx) {
  const Constraint A = ctx.symbol_table.type(ty).generic_parameters();
  const TypeId b = implementer.base(ty);
  const auto* entries = implementer.impls.find(b);

  if (entries != nullptr) {
    // Inherent impls (get_impl_id with the member position as the test).
    std::optional<std::tuple<Constraint, DefId, std::size_t>> found;
    for (std::size_t idx : visiting_order(*entries, A)) {
      const auto& [k, defs] = entries->at_index(idx);
      // A lookup walks every impl of the type.
      if (!meter->charge(vyn_common::Resource::Steps, defs.size())) [[unlikely]] {
        // The work is charged before the entry is walked, so a lookup over very many impls stops
        // with a budget error instead of running on.
        return std::unexpected(over_budget(std::nullopt, ctx));
      }
      for (DefId d : defs) {
        const auto* impl = checked_program.definitions[d].get_if<CheckedImplNode>();
        if (impl == nullptr) continue;
        if (auto pos = member_position(checked_program, impl->body, name)) {
          found.emplace(k, d, *pos);
          break;
        }
      }
      if (found) break;
    }
    if (found) {
      auto& [k, d, pos] = *found;
      if (k == A) {
        const auto& impl = checked_program.definition_as<CheckedImplNode>(d);
        return checked_program.definition_as<CheckedFunctionNode>(impl.body[pos]).type_id;
      }
      // The first inherent impl with the name decides, so arguments that do not fit make the
      // member not found, even if a trait impl would offer it.
      if (!satisfies_constraints(A, k, ctx)) return std::unexpected(not_found(name, ctx));
      auto inst = instantiate_impl(d, A, ctx);
      if (!inst) return std::unexpected(inst.error());
      const auto& impl = checked_program.definition_as<CheckedImplNode>(*inst);
      // The position found in the generic impl is used again in the instance, which relies on
      // instantiation keeping the order of members.
      return checked_program.definition_as<CheckedFunctionNode>(impl.body.at(pos)).type_id;
    }

    // Trait impls whose trait is visible here.
    struct Match {
      Constraint ta;
      DefId def;
      std::size_t pos;
    };
    std::vector<std::pair<Constraint, std::vector<Match>>> candidates;
    entries = implementer.impls.find(b);
    for (std::size_t idx : visiting_order(*entries, A)) {
      const auto& [p, defs] = entries->at_index(idx);
      if (!meter->charge(vyn_common::Resource::Steps, defs.size())) [[unlikely]] {
        return std::unexpected(over_budget(std::nullopt, ctx));
      }
      std::vector<Match> matches;
      for (DefId d : defs) {
        const auto* ti = checked_program.definitions[d].get_if<CheckedTraitImplNode>();
        if (ti == nullptr) continue;
        const auto pos = member_position(checked_program, ti->body, name);
        if (!pos) continue;
        const TypeId tb = implementer.base(ti->trait_type);
        if (!ctx.symbol_table.find(std::nullopt, kModuleStop, tb)) continue;
        const auto* by_args = implementer.trait_impls.find(tb);
        if (by_args == nullptr) continue;
        for (const auto& [ta, types] : *by_args) {
          if (types.contains(b)) matches.push_back({ta, d, *pos});
        }
      }
      if (!matches.empty()) candidates.emplace_back(p, std::move(matches));
    }
    if (!candidates.empty()) {
      for (const auto& [p, matches] : candidates) {
        for (const Match& m : matches) {
          const auto& node = checked_program.definition_as<CheckedTraitImplNode>(m.def);
          if (trait && implementer.base(*trait) != implementer.base(node.trait_type)) continue;
          if (p == A) {
            return checked_program.definition_as<CheckedFunctionNode>(node.body[m.pos]).type_id;
          }
          if (satisfies_constraints(A, p, ctx)) {
            auto inst = instantiate_trait_impl(m.def, m.ta, A, ctx);
            if (!inst) return std::unexpected(inst.error());
            const auto& in = checked_program.definition_as<CheckedTraitImplNode>(*inst);
            return checked_program.definition_as<CheckedFunctionNode>(in.body.at(m.pos)).type_id;
          }
        }
      }
      // Once a visible trait impl declares the name the search ends here, fitting or not. Bounds
      // and associated types are reached only when there was no such candidate.
      return std::unexpected(not_found(name, ctx));
    }
  }

  // A type variable: the scopes of its bounds, each alone.
  if (const auto* tv = ctx.symbol_table.type(ty).get_if<CheckedGenericParameter>()) {
    const std::vector<TypeId> bounds = tv->constraints;
    for (TypeId c : bounds) {
      const Type& bound = ctx.symbol_table.type(c);
      // A bound without a scope of its own (a signature) has nothing to search.
      if (bound.is<Type::Unknown>() || bound.is<Type::Void>() || bound.is<CheckedFunctionSignature>()) {
        continue;
      }
      const ScopeId s = bound.scope_id();
      // Bounds are tried in their declared order, and the first whose own scope has the name
      // answers.
      if (const TypeId* t = ctx.symbol_table.scope(s).types.find(TypeKey::named(name))) return *t;
    }
    return std::unexpected(not_found(name, ctx));
  }
  // Whatever error this last attempt gives is replaced by one that names the member asked for.
  auto assoc = find_associated_type(ty, trait, name, ctx);
  if (assoc) return assoc;
  return std::unexpected(not_found(name, ctx));
}

}  // namespace vyn_sema
