#pragma once
// Type-variable equations in nested scopes, grouped into contexts. Only the current
// (last) context is ever consulted.

#include <optional>
#include <vector>

#include "util/assert.hpp"
#include "vyn_common/indexmap.hpp"
#include "vyn_sema/ids.hpp"

namespace vyn_sema {

class InferCtxt {
 public:
  using Scope = vyn_common::IndexMap<TypeId, TypeId>;

  InferCtxt() { contexts_.emplace_back(1); }

  void enter_context() { contexts_.emplace_back(1); }
  void exit_context() {
    if (!contexts_.empty()) contexts_.pop_back();
  }
  void enter_scope() { current().emplace_back(); }
  void exit_scope() {
    auto& c = current();
    if (!c.empty()) c.pop_back();
  }
  bool has_equations() const {
    for (const Scope& s : current()) {
      if (!s.empty()) return true;
    }
    return false;
  }
  // The innermost binding of a variable in the current context.
  std::optional<TypeId> lookup(TypeId variable) const {
    const auto& c = current();
    for (auto it = c.rbegin(); it != c.rend(); ++it) {
      if (const TypeId* t = it->find(variable)) return *t;
    }
    return std::nullopt;
  }
  // Binds in the innermost scope of the current context, replacing a binding there.
  void bind(TypeId variable, TypeId type) {
    auto& c = current();
    VYN_ASSERT(!c.empty(), "no inference scope to bind in");
    c.back().insert_or_assign(variable, type);
  }
  std::size_t context_count() const { return contexts_.size(); }
  std::size_t scope_count() const { return current().size(); }

 private:
  std::vector<Scope>& current() {
    VYN_ASSERT(!contexts_.empty(), "no inference context");
    return contexts_.back();
  }
  const std::vector<Scope>& current() const {
    VYN_ASSERT(!contexts_.empty(), "no inference context");
    return contexts_.back();
  }
  std::vector<std::vector<Scope>> contexts_;
};

}  // namespace vyn_sema
