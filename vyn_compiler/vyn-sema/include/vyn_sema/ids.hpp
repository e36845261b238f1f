#pragma once
// Indices into the append-only lists of one type check: types, scopes, constants and
// variables. Plain numbers, copied freely, valid for the whole check.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

namespace vyn_sema {

#define VYN_SEMA_ID(Name)                                                        \
  struct Name {                                                                  \
    std::uint64_t value = 0;                                                     \
    static constexpr Name from_index(std::size_t i) { return Name{i}; }          \
    constexpr std::size_t index() const { return static_cast<std::size_t>(value); } \
    friend constexpr bool operator==(Name, Name) = default;                      \
    friend constexpr auto operator<=>(Name, Name) = default;                     \
  };                                                                             \
  inline std::string debug_string(Name id) {                                     \
    return #Name "(" + std::to_string(id.value) + ")";                           \
  }                                                                              \
  inline std::ostream& operator<<(std::ostream& os, Name id) { return os << debug_string(id); }

VYN_SEMA_ID(TypeId)
VYN_SEMA_ID(ConstId)
VYN_SEMA_ID(VarId)

#undef VYN_SEMA_ID

struct ScopeId {
  std::uint64_t value = 0;
  static constexpr ScopeId from_index(std::size_t i) { return ScopeId{i}; }
  constexpr std::size_t index() const { return static_cast<std::size_t>(value); }
  friend constexpr bool operator==(ScopeId, ScopeId) = default;
  friend constexpr auto operator<=>(ScopeId, ScopeId) = default;

  // The scope of the standard library's primitive module for the check running on this
  // thread; fatal before the program rule has set it.
  static ScopeId primitive();
};

inline std::string debug_string(ScopeId id) { return "ScopeId(" + std::to_string(id.value) + ")"; }
inline std::ostream& operator<<(std::ostream& os, ScopeId id) { return os << debug_string(id); }

// Each check sets the primitive scope again (the language server and tests check many
// programs in one process), and a check belongs to one thread, so it is kept per thread.
void set_primitive_scope(ScopeId id);
bool has_primitive_scope();

// Fixed ids of the built-in types, registered first by every check.
namespace builtin {
inline constexpr TypeId UNKNOWN{0};
inline constexpr TypeId VOID{1};
inline constexpr TypeId BOOL{2};
inline constexpr TypeId FELT{3};
inline constexpr TypeId U32{4};
inline constexpr std::uint64_t LAST_BUILTIN = 9;
}  // namespace builtin

}  // namespace vyn_sema

#define VYN_SEMA_ID_HASH(Name)                                             \
  template <>                                                              \
  struct std::hash<vyn_sema::Name> {                                       \
    std::size_t operator()(vyn_sema::Name id) const noexcept {             \
      return std::hash<std::uint64_t>{}(id.value);                         \
    }                                                                      \
  };
VYN_SEMA_ID_HASH(TypeId)
VYN_SEMA_ID_HASH(ConstId)
VYN_SEMA_ID_HASH(VarId)
VYN_SEMA_ID_HASH(ScopeId)
#undef VYN_SEMA_ID_HASH
