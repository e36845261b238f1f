/*
 * Stores modules, scopes, types, variables and constants in tables whose ids are positions, so
 * entries are appended and keep their place. Name lookups start at a given scope, or at the top of
 * the scope stack, and follow parent links until a scope kind ends the walk. Values live apart
 * from this in frames: a scope is declared once, but each entry into a function or block gets its
 * own set of values for it. load_modules has to run first, because scopes are numbered after
 * modules.
 */
#include "vyn_sema/symbol_table.hpp"

#include <algorithm>

#include "vyn_common/internal_error.hpp"

namespace vyn_sema {

namespace {

// Scope kinds at which the search for a variable ends, so a nested function does not see the
// locals around it. Lambda is not among them: its body can use the variables of the enclosing
// function.
bool is_variable_stop(ScopeKind k) {
  return k == ScopeKind::Function || k == ScopeKind::ImplMethod || k == ScopeKind::TraitMethod;
}

// A hash of what `eq` compares, or none for values that never compare equal.
std::optional<std::uint64_t> constant_hash(const CheckedValueRef& value) {
  auto g = value.borrow();
  const std::uint64_t kind = g->kind.index();
  // Murmur's finaliser over a running combination: the table probes by the low bits.
  auto mix = [](std::uint64_t a, std::uint64_t b) {
    std::uint64_t x = a ^ (b + 0x9E3779B97F4A7C15ull + (a << 6) + (a >> 2));
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    return x ^ (x >> 33);
  };
  // The tag is mixed in along with the value, so equal numbers with different tags get separate
  // constants.
  if (const auto* f = g->get_if<CheckedValue::Felt>()) return mix(mix(kind, f->value.value), f->value.tag);
  if (const auto* b = g->get_if<CheckedValue::Bool>()) return mix(mix(kind, b->value.value), b->value.tag);
  if (const auto* u = g->get_if<CheckedValue::U32>()) return mix(mix(kind, u->value.value), u->value.tag);
  if (const auto* t = g->get_if<CheckedValue::Type>()) return mix(kind, t->type_id.value);
  // A tuple has no hash, so it is never looked up and gets a new constant each time.
  if (g->get_if<CheckedValue::Tuple>()) return std::nullopt;
  // Other kinds are hashed by the address of their cell: the same cell is found again, while a
  // separate cell with equal contents counts as another constant.
  return mix(kind, reinterpret_cast<std::uintptr_t>(value.cell_address()));
}

}  // namespace

// A scope can be on the frame more than once, for instance when a lambda is entered again from
// within itself. The innermost entry decides: if the name is missing there, the result is null and
// older entries are not tried.
const CheckedValueRef* Frame::get_value(ScopeId scope, IdentId name) const {
  for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
    if (it->scope == scope) return it->values.find(name);
  }
  return nullptr;
}

void Frame::pop_scope() {
  if (!scopes.empty()) scopes.pop_back();
}

// Module n gets scope n, so a parent module's id serves directly as the parent scope's id. This
// holds only if no scope exists yet and the tree yields its nodes in id order.
void SymbolTable::load_modules(const vyn_ast::ModuleTree& tree) {
  for (const auto& node : tree) {
    modules.push_back(Module{node.parent, node.children, node.value.name, node.id,
                             ScopeId{node.id.value}, node.value.file_id, node.value.location,
                             node.value.visibility});
    Scope s;
    if (node.parent) s.parent = ScopeId{node.parent->value};
    s.variables.reserve(10);
    s.kind = ScopeKind::Module;
    scopes.push_back(std::move(s));
  }
}

ScopeId SymbolTable::require_current_scope() const {
  PELKO_CHECK(!scope_stack.empty(), "no current scope: the scope stack is empty");
  return scope_stack.back();
}

// Needs a current scope, which becomes the parent. The new scope stays in the table when it is
// later taken off the stack, so its id remains usable.
void SymbolTable::start_scope(ScopeKind kind) {
  const ScopeId parent = require_current_scope();
  Scope s;
  s.parent = parent;
  s.variables.reserve(10);
  s.kind = kind;
  const ScopeId id{scopes.size()};
  scopes.push_back(std::move(s));
  scope_stack.push_back(id);
}

const Scope& SymbolTable::scope(ScopeId id) const {
  PELKO_CHECK(id.index() < scopes.size(), "scope " + debug_string(id) + " out of range");
  return scopes[id.index()];
}
Scope& SymbolTable::scope_mut(ScopeId id) {
  PELKO_CHECK(id.index() < scopes.size(), "scope " + debug_string(id) + " out of range");
  return scopes[id.index()];
}
const Module& SymbolTable::module(ModuleId id) const {
  PELKO_CHECK(id.index() < modules.size(), "module " + vyn_ast::debug_string(id) + " out of range");
  return modules[id.index()];
}
const Type& SymbolTable::type(TypeId id) const {
  PELKO_CHECK(id.index() < types.size(), "type " + debug_string(id) + " out of range");
  return types[id.index()];
}
Type& SymbolTable::type_mut(TypeId id) {
  PELKO_CHECK(id.index() < types.size(), "type " + debug_string(id) + " out of range");
  return types[id.index()];
}
const Variable& SymbolTable::variable(VarId id) const {
  PELKO_CHECK(id.index() < variables.size(), "variable " + debug_string(id) + " out of range");
  return variables[id.index()];
}

// A private module is seen by its parent and by modules with the same parent: one under module 2
// is visible from 2 and from the children of 2, but not from their children. A private module
// without a parent is visible from other modules without one. With no current module, only public
// ones are visible.
bool SymbolTable::is_module_visible(ModuleId id) const {
  const Module& m = module(id);
  if (m.visibility == Visibility::Public) return true;
  if (module_stack.empty()) return false;
  const ModuleId c = module_stack.back();
  const Module& cur = module(c);
  if (m.parent) return c == *m.parent || cur.parent == m.parent;
  return !cur.parent.has_value();
}

// A given scope is range-checked by the lookup before it is returned; op only names the caller in
// the failure message.
ScopeId SymbolTable::resolve_scope(std::optional<ScopeId> scope, const char* op) const {
  if (scope) {
    (void)this->scope(*scope);
    return *scope;
  }
  PELKO_CHECK(!scope_stack.empty(), std::string(op) + ": no scope given and no current scope");
  return scope_stack.back();
}

// Looks for a duplicate in this one scope only, so a type may shadow one of the same key in an
// outer scope.
std::expected<void, GeneralError> SymbolTable::add_type_id(std::optional<ScopeId> scope,
                                                           TypeKey key, TypeId type_id) {
  Scope& s = scope_mut(resolve_scope(scope, "add_type_id"));
  if (s.types.contains(key)) return std::unexpected(GeneralError("Type already defined"));
  s.types.try_emplace(key, type_id);
  return {};
}

// The id is the next free position, and the type is pushed only once the key has been accepted; on
// a duplicate key the table is left unchanged.
Result<TypeId> SymbolTable::add_type(std::optional<ScopeId> scope, TypeKey key, Type ty) {
  const TypeId n{types.size()};
  if (auto r = add_type_id(scope, std::move(key), n); !r) {
    return std::unexpected(Error(errors::FreeFormError{r.error()}));
  }
  types.push_back(std::move(ty));
  return n;
}

std::optional<TypeId> SymbolTable::get_type_id(std::optional<ScopeId> scope,
                                               const TypeKey& key) const {
  std::optional<ScopeId> s = scope ? scope : current_scope();
  while (s) {
    const Scope& sc = this->scope(*s);
    if (const TypeId* t = sc.types.find(key)) return *t;
    // The nearest module scope is still searched, but the walk ends there: types of a parent
    // module are not found this way.
    if (sc.kind == ScopeKind::Module) return std::nullopt;
    s = sc.parent;
  }
  return std::nullopt;
}

// The search includes the parents, but a missing type is added to the starting scope itself. If
// the key is found, ty is dropped and the existing id returned.
Result<TypeId> SymbolTable::get_or_add_type(std::optional<ScopeId> scope, TypeKey key, Type ty) {
  if (auto found = get_type_id(scope, key)) return *found;
  Scope& s = scope_mut(resolve_scope(scope, "get_or_add_type"));
  const TypeId n{types.size()};
  s.types.try_emplace(key, n);
  types.push_back(std::move(ty));
  return n;
}

// Stricter than add_type_id: the name must be free in every scope from the current one up to and
// including the nearest of the boundary kind. Beyond that, shadowing is allowed.
Result<TypeId> SymbolTable::add_type_variable(ScopeKind boundary, CheckedGenericParameter param) {
  const TypeKey k = TypeKey::named(param.name);
  std::optional<ScopeId> s = current_scope();
  while (s) {
    const Scope& sc = scope(*s);
    if (sc.types.contains(k)) {
      return std::unexpected(Error(errors::TypeAlreadyDefined{param.location, param.name}));
    }
    if (sc.kind == boundary) break;
    s = sc.parent;
  }
  const ScopeId cur = require_current_scope();
  const TypeId n{types.size()};
  types.push_back(Type{std::move(param)});
  scope_mut(cur).types.try_emplace(k, n);
  return n;
}

// Tells whether a type id is reachable, comparing the ids and not the keys. A scope of a stop kind
// is still searched before the walk ends.
std::optional<TypeId> SymbolTable::find(std::optional<ScopeId> scope,
                                        std::span<const ScopeKind> stop_kinds,
                                        TypeId type_id) const {
  std::optional<ScopeId> s = scope ? scope : current_scope();
  while (s) {
    const Scope& sc = this->scope(*s);
    for (const auto& entry : sc.types) {
      if (entry.value == type_id) return type_id;
    }
    if (std::find(stop_kinds.begin(), stop_kinds.end(), sc.kind) != stop_kinds.end()) break;
    s = sc.parent;
  }
  return std::nullopt;
}

// Open addressing with linear probing. A slot holds the constant's id plus one, so that 0 can mean
// free.
void SymbolTable::index_constant(std::uint64_t hash, ConstId id) {
  // Keeps at least half of the slots free, so that probing always meets a free one and ends. With
  // 64 slots the 33rd constant triggers growth, as 33 * 2 = 66 > 64. Sizes start at 64 and double,
  // which keeps them powers of two, as the mask requires.
  if ((indexed_constants_ + 1) * 2 > constant_slots_.size()) {
    std::vector<std::uint64_t> old = std::move(constant_slots_);
    constant_slots_.assign(std::max<std::size_t>(64, old.size() * 2), 0);
    const std::size_t mask = constant_slots_.size() - 1;
    for (std::uint64_t entry : old) {
      if (entry == 0) continue;
      std::size_t s = constant_hashes_[entry - 1] & mask;
      while (constant_slots_[s] != 0) s = (s + 1) & mask;
      constant_slots_[s] = entry;
    }
  }
  const std::size_t mask = constant_slots_.size() - 1;
  std::size_t s = hash & mask;
  while (constant_slots_[s] != 0) s = (s + 1) & mask;
  constant_slots_[s] = id.value + 1;
  ++indexed_constants_;
}

ConstId SymbolTable::get_or_add_constant(CheckedValueRef value) {
  const std::optional<std::uint64_t> h = constant_hash(value);
  if (h && !constant_slots_.empty()) {
    const std::size_t mask = constant_slots_.size() - 1;
    // Probing starts at the low bits, slot 6 for hash 70 in 64 slots, and a free slot proves the
    // value absent. The full hash is compared first to save calls of eq.
    for (std::size_t s = *h & mask; constant_slots_[s] != 0; s = (s + 1) & mask) {
      const std::uint64_t id = constant_slots_[s] - 1;
      if (constant_hashes_[id] == *h && value.eq(constants[id])) return ConstId{id};
    }
  }
  const ConstId id{constants.size()};
  constants.push_back(std::move(value));
  // Stored even without a hash, to keep this list parallel to constants. The 0 is never compared,
  // because such a constant is not put into the slots.
  constant_hashes_.push_back(h.value_or(0));
  if (h) index_constant(*h, id);
  return id;
}

CheckedValueRef SymbolTable::get_constant_value(ConstId id) const {
  PELKO_CHECK(id.index() < constants.size(), "constant " + debug_string(id) + " out of range");
  return constants[id.index()];
}

// Returns nothing if the name is already declared in this very scope; a name from an outer scope
// may be shadowed.
std::optional<VarId> SymbolTable::declare_variable(Variable variable) {
  const ScopeId c = require_current_scope();
  PELKO_CHECK_EQ(variable.scope_id.value, c.value,
                "assertion `left == right` failed: variable scope is not the current scope");
  Scope& s = scope_mut(c);
  if (s.variables.contains(variable.name.id)) return std::nullopt;
  const VarId n{variables.size()};
  s.variables.try_emplace(variable.name.id, n);
  variables.push_back(std::move(variable));
  return n;
}

// Unlike the search for types, this one passes through module scopes to their parents; only the
// function kinds end it, after being searched themselves.
std::optional<VarId> SymbolTable::get_variable(std::optional<ScopeId> scope, IdentId name) const {
  std::optional<ScopeId> s = scope ? scope : current_scope();
  while (s) {
    const Scope& sc = this->scope(*s);
    if (const VarId* v = sc.variables.find(name)) return *v;
    if (is_variable_stop(sc.kind)) return std::nullopt;
    s = sc.parent;
  }
  return std::nullopt;
}

Frame& SymbolTable::last_frame() {
  PELKO_CHECK(!frames.empty(), "no value frame");
  return frames.back();
}

// A lambda adds a scope to the running frame and so still reads the values around it. Any other
// function starts a new frame, which hides the values of its caller.
void SymbolTable::enter_function(ScopeId s) {
  if (scope(s).kind == ScopeKind::Lambda) {
    last_frame().scopes.push_back(Frame::ValueScope{s, {}});
  } else {
    frames.push_back(Frame{{Frame::ValueScope{s, {}}}});
  }
}

// Must get the scope that was passed to enter_function, since its kind decides whether a scope or
// a whole frame is removed.
void SymbolTable::exit_function(ScopeId s) {
  if (scope(s).kind == ScopeKind::Lambda) {
    last_frame().pop_scope();
  } else if (!frames.empty()) {
    frames.pop_back();
  }
}

void SymbolTable::enter_block(ScopeId s) { last_frame().scopes.push_back(Frame::ValueScope{s, {}}); }
void SymbolTable::exit_block() { last_frame().pop_scope(); }

Status SymbolTable::set_variable(ScopeId s, IdentId name, CheckedValueRef value) {
  const VarId* var = scope(s).variables.find(name);
  PELKO_CHECK(var != nullptr, "set_variable: " + vyn_ast::debug_string(name) +
                                 " is not declared in " + debug_string(s));
  return set_value(*var, std::move(value));
}

Status SymbolTable::set_value(VarId var, CheckedValueRef value) {
  const Variable& v = variable(var);
  Frame& f = last_frame();
  // An immutable variable may be set once per entry into its scope. When a block is entered again,
  // its new value scope is empty, so the same variable can be set anew.
  if (f.get_value(v.scope_id, v.name.id) != nullptr && !v.qualifier.is_mutable) {
    return std::unexpected(Error(errors::ImmutableVariable{v.location, v.name.id}));
  }
  // Writes to the innermost entry of the scope, the same one that Frame::get_value reads.
  for (auto it = f.scopes.rbegin(); it != f.scopes.rend(); ++it) {
    if (it->scope == v.scope_id) {
      it->values.insert_or_assign(v.name.id, std::move(value));
      return {};
    }
  }
  return {};
}

// Reads the top frame only; a variable that is declared but not yet set there gives no value.
std::optional<CheckedValueRef> SymbolTable::get_value(VarId var) const {
  const Variable& v = variable(var);
  PELKO_CHECK(!frames.empty(), "no value frame");
  if (const CheckedValueRef* value = frames.back().get_value(v.scope_id, v.name.id)) return *value;
  return std::nullopt;
}

}  // namespace vyn_sema
