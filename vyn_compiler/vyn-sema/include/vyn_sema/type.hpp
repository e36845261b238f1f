#pragma once
// Semantic types. Every type is stored once in the symbol table and named by its TypeId;
// TypeKey is the identity under which a scope interns it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vyn_sema/definition/definition.hpp"
#include "vyn_sema/expr/expr.hpp"

namespace vyn_sema {

enum class TypeKind : std::uint8_t {
  Unknown = 0,
  VOID = 1,
  Felt = 2,
  Bool = 3,
  U32 = 4,
  Array = 5,
  Struct = 6,
  Enum = 7,
  Tuple = 8,
  Function = 9,
  Trait = 10,
  Const = 11,
  LambdaFunction = 12,
  FunctionSignature = 13,
  TypeVariable = 14,
};

std::string_view debug_name(TypeKind kind);

struct CheckedArrayNode {
  TypeId inner_ty;
  TypeId size_ty;
  ScopeId scope_id;
};

struct CheckedGenericParameter {
  std::vector<TypeId> constraints;
  IdentId name;
  ScopeId scope_id;
  Location location{};
};

struct TypeKey {
  std::optional<IdentId> name;
  std::vector<TypeId> generic_parameters;
  std::vector<ConstId> constants;
  std::vector<TypeId> parameters;
  std::optional<TypeId> return_type;
  // Whether the binding is public. Not part of the identity: equality and hashing skip it.
  // Structural keys (tuples, constants, instances) are never public.
  Visibility visibility = Visibility::Private;

  static TypeKey named(IdentId name, Visibility visibility = Visibility::Private) {
    TypeKey key;
    key.name = name;
    key.visibility = visibility;
    return key;
  }
  // The key of the constant type of one constant.
  static TypeKey from(ConstId constant) {
    TypeKey key;
    key.constants.push_back(constant);
    return key;
  }

  friend bool operator==(const TypeKey& a, const TypeKey& b) {
    return a.name == b.name && a.generic_parameters == b.generic_parameters &&
           a.constants == b.constants && a.parameters == b.parameters &&
           a.return_type == b.return_type;
  }
};

struct TypeKeyHash {
  std::size_t operator()(const TypeKey& key) const noexcept;
};

struct Type {
  struct Unknown {};
  struct Void {};
  struct Felt {};
  struct Bool {};
  struct U32 {};
  struct Tuple {
    std::vector<TypeId> elements;
  };

  using Kind = std::variant<Unknown, Void, Felt, Bool, U32, CheckedArrayNode, CheckedStructNode,
                            CheckedEnumNode, CheckedFunctionNode, CheckedTraitNode,
                            CheckedConstNode, CheckedLambdaFunctionNode, CheckedFunctionSignature,
                            CheckedGenericParameter, Tuple>;
  Kind kind;

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&kind);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&kind);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(kind);
  }

  TypeKind type_kind() const;
  TypeKey key() const;
  ScopeId scope_id() const;
  IdentId name() const;
  std::vector<TypeId> generic_parameters() const;
  std::vector<CheckedFunctionParameter> parameters() const;
  CheckedFunctionSignature signature() const;
  // Struct, enum, function, trait and constant types carry a visibility; the others
  // have none and count as public.
  bool is_public() const;
};

std::string debug_string(const CheckedArrayNode& n);
std::string debug_string(const CheckedGenericParameter& p);
std::string debug_string(const Type& type);

// The five primitive types in registration order: Unknown, VOID, Bool, Felt, U32.
const std::vector<Type>& primitive_types();

}  // namespace vyn_sema
