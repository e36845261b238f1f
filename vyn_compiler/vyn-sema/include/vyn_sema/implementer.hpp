#pragma once
// Registries of one check: impls and trait impls per type, implementers per trait,
// instances per generic type, and the generic each instance came from.

#include <optional>
#include <vector>

#include "vyn_ast/ids.hpp"
#include "vyn_common/indexmap.hpp"
#include "vyn_sema/ids.hpp"

namespace vyn_sema {

using Constraint = std::vector<TypeId>;

struct ConstraintHash {
  std::size_t operator()(const Constraint& c) const noexcept {
    std::uint64_t h = c.size();
    for (TypeId t : c) h = (h ^ (t.value + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2)));
    return static_cast<std::size_t>(h);
  }
};

struct ImplementerCtxt {
  template <class V>
  using ByConstraint = vyn_common::IndexMap<Constraint, V, ConstraintHash>;

  vyn_common::IndexMap<TypeId, ByConstraint<vyn_common::IndexSet<vyn_ast::DefId>>> impls;
  vyn_common::IndexMap<TypeId, ByConstraint<vyn_common::IndexSet<TypeId>>> trait_impls;
  vyn_common::IndexMap<TypeId, ByConstraint<TypeId>> instances;
  vyn_common::IndexMap<TypeId, TypeId> polys;

  // The generic an instance came from, or the id itself.
  TypeId base(TypeId t) const {
    if (const TypeId* g = polys.find(t)) return *g;
    return t;
  }
};

}  // namespace vyn_sema
