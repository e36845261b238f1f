/*
 * Turns a written path into a checked one with its type and, where they apply, its variable,
 * owner, member and trait. resolve_path picks one of four cases by the form of the head and leans
 * on the other methods for modules, for types inside a module and for members of a type. Names are
 * resolved relative to the current module, so the module stack must not be empty. Each successful
 * result has its type passed through substitute_all.
 */
#include "vyn_common/internal_error.hpp"
#include "vyn_sema/lib.hpp"

namespace vyn_sema {

namespace {

const vyn_ast::UncheckedType::Basic* plain_name(const UncheckedType& t) {
  return std::get_if<UncheckedType::Basic>(&t.kind);
}

// A path used as a segment has its location in the nested path node.
Location segment_location(const UncheckedType& t) {
  if (const auto* p = std::get_if<UncheckedType::Path>(&t.kind)) return p->path.location;
  return t.location();
}

Error invalid_segment(const UncheckedType& t) {
  return Error(errors::InvalidPathSegment{segment_location(t), vyn_ast::debug_string(t)});
}

ModuleId require_current_module(const Ctx& ctx) {
  const auto m = ctx.symbol_table.current_module();
  PELKO_CHECK(m.has_value(), "path resolution needs a current module: the module stack is empty");
  return *m;
}

}  // namespace

// The three reserved names are tried first, so a module carrying one of them is never found by
// name. Otherwise the first visible module with that name wins, in table order.
Result<ModuleId> TypeChecker::resolve_module(const Identifier& n, Ctx& ctx) {
  const SymbolTable& st = ctx.symbol_table;
  const ModuleId c = require_current_module(ctx);
  if (n.id == vyn_ast::predeclared::SELF_VALUE) return c;
  if (n.id == vyn_ast::predeclared::SUPER) {
    if (const auto& p = st.module(c).parent) return *p;
    return std::unexpected(Error(errors::NoParentModule{n.location}));
  }
  if (n.id == vyn_ast::predeclared::CRATE) {
    // Climbs until a module has no parent. From b in root::a::b this goes through a to root, while
    // `super` stops at a.
    ModuleId m = c;
    while (const auto& p = st.module(m).parent) m = *p;
    return m;
  }
  for (const Module& m : st.modules) {
    if (m.name.id == n.id && st.is_module_visible(m.id)) return m.id;
  }
  return std::unexpected(Error(errors::ModuleNotFound{n.location, n.id}));
}

Result<TypeId> TypeChecker::resolve_module_type(const PathNode& p, ModuleId m,
                                                const UncheckedType& t, Ctx& ctx) {
  (void)require_current_module(ctx);
  SymbolTable& st = ctx.symbol_table;
  // The type is checked inside the target module's scope, so its names mean what they mean there
  // and not at the place of use. The result must be public, with no exception for the current
  // module.
  st.push_scope(st.module(m).scope_id);
  auto id = typecheck(t, ctx);
  if (!id) return id;
  if (!st.type(*id).is_public()) return std::unexpected(Error(errors::TypeNotPublic{p.location, *id}));
  st.pop_scope();
  return id;
}

Result<TypeId> TypeChecker::resolve_member_type(const PathNode& p, TypeId owner, IdentId name,
                                                Ctx& ctx) {
  (void)require_current_module(ctx);
  // Looks the member up without naming a trait. As with module types, a member that is not public
  // is refused even if the lookup succeeds.
  auto member = find_member(owner, std::nullopt, name, ctx);
  if (!member) return member;
  if (!ctx.symbol_table.type(*member).is_public()) {
    return std::unexpected(Error(errors::MemberNotPublic{p.location, owner, name}));
  }
  return member;
}

Result<CheckedPathNode> TypeChecker::resolve_path(const PathNode& p, Ctx& ctx) {
  (void)require_current_module(ctx);
  SymbolTable& st = ctx.symbol_table;
  CheckedPathNode out;
  out.location = p.location;
  auto subst = [&](TypeId t) { return substitute_all(t, ctx); };
  auto fail = [](Error e) -> Result<CheckedPathNode> { return std::unexpected(std::move(e)); };
  const UncheckedType& target = *p.target;

  // 1. A path without head.
  if (!p.root) {
    // Without a head there is nothing the segments could belong to.
    if (!p.segments.empty()) return fail(invalid_segment(p.segments.front()));
    if (const auto* n = plain_name(target)) {
      // Variables come before types, so a local variable hides a type of the same name. Only this
      // branch fills in out.variable.
      if (auto v = st.get_variable(std::nullopt, n->name.id)) {
        auto t = subst(st.variable(*v).ty);
        if (!t) return fail(t.error());
        out.variable = *v;
        out.member = n->name.id;
        out.type_id = *t;
        return out;
      }
      if (auto ty = st.get_type_id(std::nullopt, n->name.id)) {
        auto t = subst(*ty);
        if (!t) return fail(t.error());
        out.member = n->name.id;
        out.type_id = *t;
        return out;
      }
      return fail(errors::UnresolvedType{p.location, n->name.id});
    }
    auto ty = typecheck(target, ctx);
    if (!ty) return fail(ty.error());
    auto t = subst(*ty);
    if (!t) return fail(t.error());
    out.type_id = *t;
    return out;
  }

  const UncheckedType& head = **p.root;
  // 2. A head that names a reachable module.
  if (const auto* h = plain_name(head)) {
    // A failure here is not final for an ordinary name: the head may be a type, as in `S::new`,
    // and is tried again in case 4.
    auto module = resolve_module(h->name, ctx);
    // `self`, `super` and `crate` name nothing but modules: their failure is the answer.
    const IdentId hid = h->name.id;
    if (!module && (hid == vyn_ast::predeclared::SELF_VALUE || hid == vyn_ast::predeclared::SUPER ||
                    hid == vyn_ast::predeclared::CRATE)) {
      return fail(module.error());
    }
    if (module) {
      ModuleId m = *module;
      // Walks down one child module per plain segment. For `a::b::C` the head is a, the only
      // segment is b and the target is C, which is then looked up in b.
      for (std::size_t i = 0; i < p.segments.size(); ++i) {
        const UncheckedType& s = p.segments[i];
        // A plain segment is only searched among the child modules of m. The type in front of a
        // member must therefore have another form, such as one with type arguments.
        if (const auto* n = plain_name(s)) {
          std::optional<ModuleId> child;
          for (ModuleId c : st.module(m).children) {
            if (st.module(c).name.id == n->name.id) {
              child = c;
              break;
            }
          }
          if (!child) {
            return fail(errors::InvalidPathSegment{
                n->name.location, vyn_ast::debug_string(ctx.program().interner[n->name.id])});
          }
          // Each step down is checked on its own, so a single private module blocks the path even
          // if everything below it is public.
          if (st.module(*child).visibility == Visibility::Private) {
            return fail(errors::ModuleNotPublic{p.location, n->name.id});
          }
          m = *child;
          continue;
        }
        if (std::holds_alternative<UncheckedType::Path>(s.kind)) return fail(invalid_segment(s));
        // A type segment: it must be the last, followed by a plain member name.
        if (i + 1 != p.segments.size()) return fail(invalid_segment(p.segments[i + 1]));
        const auto* n = plain_name(target);
        if (n == nullptr) return fail(invalid_segment(target));
        auto o = resolve_module_type(p, m, s, ctx);
        if (!o) return fail(o.error());
        auto t = resolve_member_type(p, *o, n->name.id, ctx);
        if (!t) return fail(t.error());
        auto ts = subst(*t);
        if (!ts) return fail(ts.error());
        out.owner = *o;
        out.member = n->name.id;
        out.type_id = *ts;
        return out;
      }
      auto t = resolve_module_type(p, m, target, ctx);
      if (!t) return fail(t.error());
      // A target that is not a plain name leaves member unset, and the type alone describes the
      // result.
      if (const auto* n = plain_name(target)) out.member = n->name.id;
      auto ts = subst(*t);
      if (!ts) return fail(ts.error());
      out.type_id = *ts;
      return out;
    }
  }

  // 3. A trait-cast head.
  if (const auto* cast = std::get_if<UncheckedType::TraitCast>(&head.kind)) {
    auto tr = typecheck(*cast->trait, ctx);
    if (!tr) return fail(tr.error());
    auto t = typecheck(*cast->type, ctx);
    if (!t) return fail(t.error());
    // The kind test comes first, so implements_trait is only asked about real traits. The error
    // lists the traits that the type does implement as expected and the requested one as found.
    if (!st.type(*tr).is<CheckedTraitNode>() || !implements_trait(*t, *tr, ctx)) {
      std::vector<TypeId> traits;
      for (const auto& [trait, args] : implemented_traits(*t, ctx)) traits.push_back(trait);
      return fail(errors::TypeMismatch{p.location, std::move(traits), *tr});
    }
    // The member is taken straight from the cast, as in `<T as Tr>::f`. Only this form records
    // trait_type.
    if (p.segments.empty()) {
      const auto* n = plain_name(target);
      if (n == nullptr) return fail(invalid_segment(target));
      auto x = find_member(*t, *tr, n->name.id, ctx);
      if (!x) return fail(x.error());
      auto xs = subst(*x);
      if (!xs) return fail(xs.error());
      auto trs = subst(*tr);
      if (!trs) return fail(trs.error());
      out.owner = *t;
      out.member = n->name.id;
      out.trait_type = *trs;
      out.type_id = *xs;
      return out;
    }
    const auto* first = plain_name(p.segments.front());
    if (first == nullptr) return fail(invalid_segment(p.segments.front()));
    // Only the first name is looked up in the trait, and each later one in the result before it.
    // For `<T as Tr>::A::B::c`, A comes from Tr, B from A and c from B, which makes B the owner.
    auto x = find_member(*t, *tr, first->name.id, ctx);
    if (!x) return fail(x.error());
    for (std::size_t i = 1; i < p.segments.size(); ++i) {
      const auto* n = plain_name(p.segments[i]);
      if (n == nullptr) return fail(invalid_segment(p.segments[i]));
      x = find_member(*x, std::nullopt, n->name.id, ctx);
      if (!x) return fail(x.error());
    }
    const auto* n = plain_name(target);
    if (n == nullptr) return fail(invalid_segment(target));
    auto y = find_member(*x, std::nullopt, n->name.id, ctx);
    if (!y) return fail(y.error());
    auto ys = subst(*y);
    if (!ys) return fail(ys.error());
    out.owner = *x;
    out.member = n->name.id;
    out.type_id = *ys;
    return out;
  }

  // 4. A type head.
  if (!p.segments.empty()) return fail(invalid_segment(p.segments.front()));
  const auto* n = plain_name(target);
  if (n == nullptr) return fail(invalid_segment(target));
  auto t = typecheck(head, ctx);
  if (!t) return fail(t.error());
  auto x = find_member(*t, std::nullopt, n->name.id, ctx);
  if (!x) return fail(x.error());
  // Visibility is tested on the member as found, before substitution replaces its type.
  if (!st.type(*x).is_public()) return fail(errors::MemberNotPublic{p.location, *t, n->name.id});
  auto ts = subst(*t);
  if (!ts) return fail(ts.error());
  auto xs = subst(*x);
  if (!xs) return fail(xs.error());
  out.owner = *ts;
  out.member = n->name.id;
  out.type_id = *xs;
  return out;
}

}  // namespace vyn_sema
