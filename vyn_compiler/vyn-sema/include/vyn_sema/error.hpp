#pragma once
// The type checker's one error type. Each case carries what the diagnostics need; its
// display text is short and fixed.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "vyn_ast/ident.hpp"
#include "vyn_common/error.hpp"
#include "vyn_sema/ids.hpp"

namespace vyn_sema {

using vyn_ast::IdentId;
using vyn_ast::Location;

// An ad-hoc failure: a message with an optional chain of causes.
struct GeneralError {
  std::string message;
  std::shared_ptr<const GeneralError> cause;

  GeneralError() = default;
  explicit GeneralError(std::string msg) : message(std::move(msg)) {}
  GeneralError(std::string msg, GeneralError inner)
      : message(std::move(msg)), cause(std::make_shared<const GeneralError>(std::move(inner))) {}

  // The message, then each cause on its own lines.
  std::string detailed() const;
};

namespace errors {
struct FreeFormError { GeneralError error; };
struct CommonError { vyn_common::Error error; };
struct TypeMismatch { Location location; std::vector<TypeId> expected; TypeId found; };
struct InvalidPathSegment { Location location; std::string segment; };
struct UnresolvedType { Location location; IdentId resolved_type; };
struct VariableAlreadyDefined { Location location; IdentId variable; };
struct ImmutableVariable { Location location; IdentId variable; };
struct UnresolvedMember { Location location; IdentId member_name; };
struct UnresolvedTraitMethod { Location method_location; IdentId method_name; IdentId trait_name; };
struct InvalidGenericArguments { Location location; std::string expected; std::string found; };
struct InvalidFunctionArguments { Location location; TypeId method_name; std::string expected; std::string found; };
struct InvalidReturn { Location location; std::string message; };
struct InvalidGenericConstraint { Location location; };
struct UnreachableExpression { Location location; };
struct TypeAlreadyDefined { Location location; IdentId type_name; };
struct MemberNotPublic { Location location; TypeId ty; IdentId field; };
struct ModuleNotPublic { Location location; IdentId module; };
struct TypeNotPublic { Location location; TypeId ty; };
struct TraitAlreadyImplemented { Location location; TypeId trait_ty; TypeId ty; };
struct MissingAssociatedType { Location location; IdentId trait_name; IdentId type_name; };
struct IndexOutOfBounds { Location location; std::uint64_t index; std::uint64_t length; };
struct InvalidCast { Location location; std::string expected; std::string found; };
struct NoParentModule { Location location; };
struct ModuleNotFound { Location location; IdentId module; };
struct DuplicateWildcard { Location location; };
struct IncompleteMatch { Location location; std::string message; };
struct SpecializationNotAllowed { Location location; };
// A walk over the program ran short of stack at this construct.
struct NestsTooDeeply { Location location; };
// The run's meter ran out here; the message names the resource, its limit and setting.
struct BudgetExceeded { Location location; std::string message; };
// A program stopped while it ran (a constant the checker evaluates), where it stopped.
struct RunError { Location location; std::string message; };
}  // namespace errors

struct Error {
  using Kind = std::variant<
      errors::FreeFormError, errors::CommonError, errors::TypeMismatch,
      errors::InvalidPathSegment, errors::UnresolvedType, errors::VariableAlreadyDefined,
      errors::ImmutableVariable, errors::UnresolvedMember, errors::UnresolvedTraitMethod,
      errors::InvalidGenericArguments, errors::InvalidFunctionArguments, errors::InvalidReturn,
      errors::InvalidGenericConstraint, errors::UnreachableExpression,
      errors::TypeAlreadyDefined, errors::MemberNotPublic, errors::ModuleNotPublic,
      errors::TypeNotPublic, errors::TraitAlreadyImplemented, errors::MissingAssociatedType,
      errors::IndexOutOfBounds, errors::InvalidCast, errors::NoParentModule,
      errors::ModuleNotFound, errors::DuplicateWildcard, errors::IncompleteMatch,
      errors::SpecializationNotAllowed, errors::NestsTooDeeply, errors::BudgetExceeded,
      errors::RunError>;
  Kind kind;

  template <class T>
    requires std::is_constructible_v<Kind, T>
  Error(T value) : kind(std::move(value)) {}  // NOLINT: every case converts

  // A utilities error (a cycle in a graph walk) arrives wrapped; a walk short of stack
  // keeps its place.
  Error(vyn_common::Error e);  // NOLINT

  // A free-form error with this message.
  static Error message(std::string text) { return Error(errors::FreeFormError{GeneralError(std::move(text))}); }

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&kind);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(kind);
  }
  std::size_t index() const { return kind.index(); }

  std::string what() const;
  std::string debug() const;
  std::string_view case_name() const;

  // The wrapped error of the two wrapping cases, as its debug text; none otherwise.
  std::optional<std::string> source() const;
};

std::ostream& operator<<(std::ostream& os, const Error& e);

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

}  // namespace vyn_sema
