#pragma once
// Type-variable equations in nested scopes, grouped into contexts. Only the current
// (last) context is ever consulted.

#include <cstdint>
#include <optional>
#include <vector>

#include "vyn_common/internal_error.hpp"
#include "vyn_common/indexmap.hpp"
#include "vyn_sema/ids.hpp"

namespace vyn_sema {

class InferCtxt {
 public:
  using Scope = vyn_common::IndexMap<TypeId, TypeId>;

  InferCtxt() { contexts_.emplace_back(); }

  void enter_context() {
    contexts_.emplace_back();
    ++version_;
  }
  void exit_context() {
    if (!contexts_.empty()) contexts_.pop_back();
    ++version_;
  }
  void enter_scope() { current().scopes.emplace_back(); }
  void exit_scope() {
    Context& c = current();
    if (c.scopes.empty()) return;
    if (!c.bound.empty() && c.bound.back() == c.scopes.size() - 1) {
      c.bound.pop_back();
      ++version_;
    }
    c.scopes.pop_back();
  }
  bool has_equations() const { return !current().bound.empty(); }
  // The innermost binding of a variable in the current context.
  std::optional<TypeId> lookup(TypeId variable) const {
    const Context& c = current();
    for (auto it = c.bound.rbegin(); it != c.bound.rend(); ++it) {
      if (const TypeId* t = c.scopes[*it].find(variable)) return *t;
    }
    return std::nullopt;
  }
  // Binds in the innermost scope of the current context, replacing a binding there.
  void bind(TypeId variable, TypeId type) {
    Context& c = current();
    PELKO_CHECK(!c.scopes.empty(), "no inference scope to bind in");
    if (c.scopes.back().empty()) c.bound.push_back(c.scopes.size() - 1);
    c.scopes.back().insert_or_assign(variable, type);
    ++version_;
  }
  // Changes whenever the equations in force may have: a substitution made under one
  // version holds as long as it lasts.
  std::uint64_t version() const { return version_; }
  std::size_t context_count() const { return contexts_.size(); }
  std::size_t scope_count() const { return current().scopes.size(); }

 private:
  // Every check of an expression opens a scope, so a long operator chain stacks many; the
  // scopes that hold a binding are listed apart, and lookups pass only those.
  struct Context {
    std::vector<Scope> scopes = std::vector<Scope>(1);
    std::vector<std::size_t> bound;  // indices of the scopes with a binding, innermost last
  };

  Context& current() {
    PELKO_CHECK(!contexts_.empty(), "no inference context");
    return contexts_.back();
  }
  const Context& current() const {
    PELKO_CHECK(!contexts_.empty(), "no inference context");
    return contexts_.back();
  }
  std::vector<Context> contexts_;
  std::uint64_t version_ = 0;
};

}  // namespace vyn_sema
