/*
 * Answers questions about a checked type: its kind, lookup key, scope, name, generic parameters
 * and printed form. Type wraps a variant, and its methods either visit it or probe it with get_if;
 * several end in an internal error for variants where the question has no answer. key() and
 * TypeKeyHash together give types an identity that a hash table can use. The scope of primitives
 * and tuples comes from a per-thread slot, so set_primitive_scope must run on a thread before
 * scope_id() is called there for such a type.
 */
#include "vyn_sema/type.hpp"

#include <array>
#include <mutex>

#include "vyn_common/internal_error.hpp"

namespace vyn_sema {

namespace {

// Indexed by the numeric value of TypeKind, so the order must follow that enum and not the order
// of the variant.
constexpr std::array<std::string_view, 15> kKindNames = {
    "Unknown", "VOID",  "Felt",     "Bool",  "U32",            "Array",
    "Struct",  "Enum",  "Tuple",    "Function", "Trait",       "Const",
    "LambdaFunction", "FunctionSignature", "TypeVariable",
};

// Type variant index -> TypeKind (Tuple is the last variant but kind 8).
constexpr std::array<TypeKind, 15> kVariantKinds = {
    TypeKind::Unknown,   TypeKind::VOID,  TypeKind::Felt,  TypeKind::Bool,
    TypeKind::U32,       TypeKind::Array, TypeKind::Struct, TypeKind::Enum,
    TypeKind::Function,  TypeKind::Trait, TypeKind::Const, TypeKind::LambdaFunction,
    TypeKind::FunctionSignature, TypeKind::TypeVariable, TypeKind::Tuple,
};

// The shifted old state takes part in each step, so the order of the mixed values matters. The
// added constant means that even a zero changes a zero state.
void hash_mix(std::uint64_t& h, std::uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
}

// Keeps only the types, in order, so parameter names and qualifiers play no part in a key built
// from them.
std::vector<TypeId> param_types(const std::vector<CheckedFunctionParameter>& ps) {
  std::vector<TypeId> out;
  out.reserve(ps.size());
  for (const auto& p : ps) out.push_back(p.ty);
  return out;
}

}  // namespace

std::string_view debug_name(TypeKind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

// Presence flags and lengths are mixed in ahead of the contents to keep neighbouring fields apart.
// Generic parameters [5] with no constants feed in 1, 5, 0, while no generic parameters with
// constants [5] feed in 0, 1, 5. Likewise an absent name feeds in 0, but a name with id 0 feeds in
// 1, 0.
std::size_t TypeKeyHash::operator()(const TypeKey& key) const noexcept {
  std::uint64_t h = 0;
  hash_mix(h, key.name.has_value());
  if (key.name) hash_mix(h, key.name->value);
  hash_mix(h, key.generic_parameters.size());
  for (TypeId t : key.generic_parameters) hash_mix(h, t.value);
  hash_mix(h, key.constants.size());
  for (ConstId c : key.constants) hash_mix(h, c.value);
  hash_mix(h, key.parameters.size());
  for (TypeId t : key.parameters) hash_mix(h, t.value);
  hash_mix(h, key.return_type.has_value());
  if (key.return_type) hash_mix(h, key.return_type->value);
  return static_cast<std::size_t>(h);
}

// A tuple, for example, has variant index 14, which the table turns into TypeKind::Tuple, number
// 8.
TypeKind Type::type_kind() const { return kVariantKinds[kind.index()]; }

// Builds the key from names and type ids only; bodies, visibility, scope and locations are left
// out. Built-in types use the fixed identifier ids 0 to 6, which name() and the visualizer also
// rely on, so the numbers must change together.
TypeKey Type::key() const {
  TypeKey key;
  std::visit(
      [&](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, Unknown>) key.name = vyn_ast::IdentId{0};
        else if constexpr (std::is_same_v<T, Void>) key.name = vyn_ast::IdentId{1};
        else if constexpr (std::is_same_v<T, Felt>) key.name = vyn_ast::IdentId{3};
        else if constexpr (std::is_same_v<T, Bool>) key.name = vyn_ast::IdentId{2};
        else if constexpr (std::is_same_v<T, U32>) key.name = vyn_ast::IdentId{4};
        else if constexpr (std::is_same_v<T, CheckedArrayNode>) {
          key.name = vyn_ast::IdentId{5};
          // The size is itself a type id, so arrays that differ only in size_ty get different
          // keys.
          key.generic_parameters = {t.inner_ty, t.size_ty};
        } else if constexpr (std::is_same_v<T, CheckedStructNode> ||
                             std::is_same_v<T, CheckedEnumNode> ||
                             std::is_same_v<T, CheckedTraitNode>) {
          key.name = t.name.id;
          key.generic_parameters = t.generic_parameters;
        } else if constexpr (std::is_same_v<T, CheckedFunctionNode>) {
          key.name = t.name.id;
          key.generic_parameters = t.generic_parameters;
          key.parameters = param_types(t.parameters);
          key.return_type = t.return_type;
        } else if constexpr (std::is_same_v<T, CheckedConstNode>) {
          if (t.name) key.name = t.name->id;
        } else if constexpr (std::is_same_v<T, CheckedLambdaFunctionNode>) {
          key.name = t.name.id;
          key.parameters = param_types(t.parameters);
          key.return_type = t.return_type;
        } else if constexpr (std::is_same_v<T, CheckedFunctionSignature>) {
          key.parameters = t.parameters;
          // A VOID return leaves return_type empty here, whereas functions and lambdas store
          // theirs even when it is VOID.
          if (t.return_type != builtin::VOID) key.return_type = t.return_type;
        } else if constexpr (std::is_same_v<T, CheckedGenericParameter>) {
          // A type variable has no key; callers must rule it out first.
          vyn_common::internal_error("Type::key called on TypeVariable type");
        } else {
          key.name = vyn_ast::IdentId{6};
          key.parameters = t.elements;
        }
      },
      kind);
  return key;
}

// Felt, Bool, U32 and tuples have no scope of their own and share the primitive scope, which must
// already be set on this thread. Unknown, Void and function signatures end in an internal error.
ScopeId Type::scope_id() const {
  return std::visit(
      [&](const auto& t) -> ScopeId {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, Felt> || std::is_same_v<T, Bool> ||
                      std::is_same_v<T, U32> || std::is_same_v<T, Tuple>) {
          return ScopeId::primitive();
        } else if constexpr (std::is_same_v<T, Unknown> || std::is_same_v<T, Void> ||
                             std::is_same_v<T, CheckedFunctionSignature>) {
          vyn_common::internal_error("Type::scope_id called on non-composite type: " + debug_string(*this));
        } else {
          return t.scope_id;
        }
      },
      kind);
}

// Unknown, Void, tuples, consts, lambdas and function signatures end in an internal error. Callers
// that may hold one of these must sort them out first, as get_type_name does.
IdentId Type::name() const {
  return std::visit(
      [&](const auto& t) -> IdentId {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, Felt>) return IdentId{3};
        else if constexpr (std::is_same_v<T, Bool>) return IdentId{2};
        else if constexpr (std::is_same_v<T, U32>) return IdentId{4};
        else if constexpr (std::is_same_v<T, CheckedArrayNode>) return IdentId{5};
        else if constexpr (std::is_same_v<T, CheckedStructNode> ||
                           std::is_same_v<T, CheckedEnumNode> ||
                           std::is_same_v<T, CheckedFunctionNode> ||
                           std::is_same_v<T, CheckedTraitNode>)
          return t.name.id;
        else if constexpr (std::is_same_v<T, CheckedGenericParameter>) return t.name;
        else vyn_common::internal_error("internal error: entered unreachable code: Type::name of " +
                         std::string(debug_name(type_kind())));
      },
      kind);
}

// An array reports its element type and then its size type, the same order as in key(). Kinds
// without generic parameters give an empty list and not an error.
std::vector<TypeId> Type::generic_parameters() const {
  if (const auto* a = get_if<CheckedArrayNode>()) return {a->inner_ty, a->size_ty};
  if (const auto* s = get_if<CheckedStructNode>()) return s->generic_parameters;
  if (const auto* e = get_if<CheckedEnumNode>()) return e->generic_parameters;
  if (const auto* f = get_if<CheckedFunctionNode>()) return f->generic_parameters;
  if (const auto* t = get_if<CheckedTraitNode>()) return t->generic_parameters;
  return {};
}

// Works for functions and lambdas only. A function signature holds bare type ids without parameter
// records, so it ends in the error too; use signature() for that.
std::vector<CheckedFunctionParameter> Type::parameters() const {
  if (const auto* f = get_if<CheckedFunctionNode>()) return f->parameters;
  if (const auto* l = get_if<CheckedLambdaFunctionNode>()) return l->parameters;
  vyn_common::internal_error("internal error: entered unreachable code: Type::parameters of " +
              std::string(debug_name(type_kind())));
}

CheckedFunctionSignature Type::signature() const {
  if (const auto* f = get_if<CheckedFunctionNode>()) return f->signature();
  if (const auto* l = get_if<CheckedLambdaFunctionNode>()) return l->signature();
  if (const auto* s = get_if<CheckedFunctionSignature>()) return *s;
  vyn_common::internal_error("internal error: entered unreachable code: Type::signature of " +
              std::string(debug_name(type_kind())));
}

// Kinds that carry no visibility, such as arrays, tuples, primitives and lambdas, count as public.
bool Type::is_public() const {
  if (const auto* s = get_if<CheckedStructNode>()) return s->visibility == Visibility::Public;
  if (const auto* e = get_if<CheckedEnumNode>()) return e->visibility == Visibility::Public;
  if (const auto* f = get_if<CheckedFunctionNode>()) return f->visibility == Visibility::Public;
  if (const auto* t = get_if<CheckedTraitNode>()) return t->visibility == Visibility::Public;
  if (const auto* c = get_if<CheckedConstNode>()) return c->visibility == Visibility::Public;
  return true;
}

std::string debug_string(const CheckedArrayNode& n) {
  return "CheckedArrayNode { inner_ty: " + debug_string(n.inner_ty) +
         ", size_ty: " + debug_string(n.size_ty) + ", scope_id: " + debug_string(n.scope_id) +
         " }";
}

std::string debug_string(const CheckedGenericParameter& p) {
  return "CheckedGenericParameter { constraints: " + debug_string(p.constraints) +
         ", name: " + vyn_ast::debug_string(p.name) + ", scope_id: " + debug_string(p.scope_id) +
         ", location: " + vyn_ast::debug_string(p.location) + " }";
}

std::string debug_string(const Type& type) {
  return std::visit(
      [&](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        const std::string name(debug_name(type.type_kind()));
        if constexpr (std::is_same_v<T, Type::Unknown> || std::is_same_v<T, Type::Void> ||
                      std::is_same_v<T, Type::Felt> || std::is_same_v<T, Type::Bool> ||
                      std::is_same_v<T, Type::U32>) {
          return name;
        } else if constexpr (std::is_same_v<T, Type::Tuple>) {
          return "Tuple(" + debug_string(t.elements) + ")";
        } else {
          return name + "(" + debug_string(t) + ")";
        }
      },
      type.kind);
}

// The order is fixed: positions 2, 3 and 4 hold Bool, Felt and U32, matching the type ids that
// CheckedValueRef::from_value switches on. The variant itself lists Felt before Bool.
const std::vector<Type>& primitive_types() {
  static const std::vector<Type> types = {
      Type{Type::Unknown{}}, Type{Type::Void{}}, Type{Type::Bool{}}, Type{Type::Felt{}},
      Type{Type::U32{}},
  };
  return types;
}

namespace {
// Each thread has its own slot, which starts empty; setting it on one thread does not affect
// another.
thread_local std::optional<ScopeId> t_primitive_scope;
}

// The check fails if set_primitive_scope has not run on the calling thread; has_primitive_scope
// lets a caller test for that beforehand.
ScopeId ScopeId::primitive() {
  PELKO_CHECK(t_primitive_scope.has_value(), "the primitive scope has not been set");
  return *t_primitive_scope;
}
void set_primitive_scope(ScopeId id) { t_primitive_scope = id; }
bool has_primitive_scope() { return t_primitive_scope.has_value(); }

}  // namespace vyn_sema
