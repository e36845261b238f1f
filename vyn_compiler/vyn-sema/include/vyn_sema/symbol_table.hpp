#pragma once
// The scoped store of names of one type check: scopes, interned types, constants, module
// records, variables and the interpreter's value frames. Every list only grows.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "vyn_ast/module/module.hpp"
#include "vyn_common/indexmap.hpp"
#include "vyn_sema/error.hpp"
#include "vyn_sema/type.hpp"
#include "vyn_sema/value.hpp"

namespace vyn_sema {

enum class ScopeKind : std::uint8_t {
  Module = 0,
  Block = 1,
  Function = 2,
  Lambda = 3,
  Struct = 4,
  Array = 5,
  Enum = 6,
  Impl = 7,
  ImplMethod = 8,
  Trait = 9,
  TraitMethod = 10,
};

struct Scope {
  std::optional<ScopeId> parent;
  vyn_common::IndexMap<IdentId, VarId> variables;
  vyn_common::IndexMap<TypeKey, TypeId, TypeKeyHash> types;
  ScopeKind kind = ScopeKind::Module;
};

struct Module {
  std::optional<ModuleId> parent;
  std::vector<ModuleId> children;
  Identifier name;
  ModuleId id;
  ScopeId scope_id;
  vyn_common::FileId file_id;
  Location location{};
  Visibility visibility = Visibility::Private;
};

struct Variable {
  Identifier name;
  TypeId ty;
  ScopeId scope_id;
  Location location{};
  TypeQualifier qualifier;
};

// One running function call: value scopes, innermost last.
struct Frame {
  struct ValueScope {
    ScopeId scope;
    vyn_common::IndexMap<IdentId, CheckedValueRef> values;
  };
  std::vector<ValueScope> scopes;

  // The value under name in the innermost value scope that mirrors `scope`.
  const CheckedValueRef* get_value(ScopeId scope, IdentId name) const;
  void pop_scope();
};

class SymbolTable {
 public:
  SymbolTable() = default;

  // ---- scopes and modules ---------------------------------------------------------------
  void load_modules(const vyn_ast::ModuleTree& tree);
  void start_scope(ScopeKind kind);
  void pop_scope() {
    if (!scope_stack.empty()) scope_stack.pop_back();
  }
  void push_scope(ScopeId id) { scope_stack.push_back(id); }
  std::optional<ScopeId> current_scope() const {
    if (scope_stack.empty()) return std::nullopt;
    return scope_stack.back();
  }
  ScopeId require_current_scope() const;
  const Scope& scope(ScopeId id) const;
  Scope& scope_mut(ScopeId id);
  bool is_module_visible(ModuleId module) const;
  const Module& module(ModuleId id) const;
  std::optional<ModuleId> current_module() const {
    if (module_stack.empty()) return std::nullopt;
    return module_stack.back();
  }

  // ---- types ------------------------------------------------------------------------------
  // Binds key to an existing type in one scope; "Type already defined" when it is taken.
  std::expected<void, GeneralError> add_type_id(std::optional<ScopeId> scope, TypeKey key,
                                                TypeId type_id);
  std::expected<void, GeneralError> add_type_id(std::optional<ScopeId> scope, IdentId name,
                                                TypeId type_id) {
    return add_type_id(scope, TypeKey::named(name), type_id);
  }
  Result<TypeId> add_type(std::optional<ScopeId> scope, TypeKey key, Type ty);
  Result<TypeId> add_type(std::optional<ScopeId> scope, IdentId name, Type ty) {
    return add_type(scope, TypeKey::named(name), std::move(ty));
  }
  std::optional<TypeId> get_type_id(std::optional<ScopeId> scope, const TypeKey& key) const;
  std::optional<TypeId> get_type_id(std::optional<ScopeId> scope, IdentId name) const {
    return get_type_id(scope, TypeKey::named(name));
  }
  Result<TypeId> get_or_add_type(std::optional<ScopeId> scope, TypeKey key, Type ty);
  Result<TypeId> add_type_variable(ScopeKind boundary, CheckedGenericParameter param);
  template <class Update>
  auto modify_type(TypeId id, Update&& update) {
    return std::forward<Update>(update)(type_mut(id));
  }
  std::optional<TypeId> find(std::optional<ScopeId> scope, std::span<const ScopeKind> stop_kinds,
                             TypeId type_id) const;

  const Type& type(TypeId id) const;
  Type& type_mut(TypeId id);
  std::size_t type_count() const { return types.size(); }

  // ---- constants ----------------------------------------------------------------------------
  ConstId get_or_add_constant(CheckedValueRef value);
  CheckedValueRef get_constant_value(ConstId id) const;

  // ---- variables and frames -------------------------------------------------------------
  std::optional<VarId> declare_variable(Variable variable);
  std::optional<VarId> get_variable(std::optional<ScopeId> scope, IdentId name) const;
  const Variable& variable(VarId id) const;
  void enter_function(ScopeId scope);
  void exit_function(ScopeId scope);
  void enter_block(ScopeId scope);
  void exit_block();
  Status set_variable(ScopeId scope, IdentId name, CheckedValueRef value);
  Status set_value(VarId var, CheckedValueRef value);
  std::optional<CheckedValueRef> get_value(VarId var) const;

  std::vector<Scope> scopes;
  std::vector<ScopeId> scope_stack;
  std::vector<Frame> frames;
  std::vector<Type> types;
  std::vector<CheckedValueRef> constants;
  std::vector<Variable> variables;
  std::vector<Module> modules;
  std::vector<ModuleId> module_stack;

 private:
  ScopeId resolve_scope(std::optional<ScopeId> scope, const char* op) const;
  Frame& last_frame();

  // Where equal constants can be: a hash of what value equality compares. Arrays and
  // structs compare by cell and tuples never compare equal, so only what can match is
  // indexed and the answers are those of a scan in order.
  // Open addressing over constant ids (id + 1; 0 is empty), with each constant's hash kept
  // beside it so that probing compares numbers before it reads a value.
  std::vector<std::uint64_t> constant_slots_;
  std::vector<std::uint64_t> constant_hashes_;
  std::size_t indexed_constants_ = 0;
  void index_constant(std::uint64_t hash, ConstId id);
};

}  // namespace vyn_sema
