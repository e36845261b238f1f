#pragma once
// The interpreter's error, and the general error value its entries hand to the toolchain.

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <variant>

#include "vyn_ast/ident.hpp"
#include "vyn_parser/error.hpp"
#include "vyn_sema/error.hpp"

namespace vyn_interpreter {

using vyn_ast::Location;

namespace errors {
struct ParseError { vyn_parser::Error error; };
struct IoError { std::error_code error; };
struct SemaError { vyn_sema::Error error; };
struct UndefinedFunction {};
struct UncertainLoopCondition { Location loop_location; };
struct AssertionFailure { std::string message; std::optional<Location> location; };
// A stop that only a program the checker should have refused, or input the interpreter
// cannot handle, reaches; the message says which.
struct InvalidProgram {
  std::string message;
  std::optional<Location> location;
  // Set when a budget stopped the program: the setting that changes it.
  const char* setting = nullptr;
};
}  // namespace errors

struct Error {
  using Kind = std::variant<errors::ParseError, errors::IoError, errors::SemaError,
                            errors::UndefinedFunction, errors::UncertainLoopCondition,
                            errors::AssertionFailure, errors::InvalidProgram>;
  Kind kind;

  template <class T>
    requires std::is_constructible_v<Kind, T>
  Error(T value) : kind(std::move(value)) {}  // NOLINT: every case converts

  static Error invalid(std::string message, std::optional<Location> location = std::nullopt) {
    return Error(errors::InvalidProgram{std::move(message), location});
  }
  static Error sema(vyn_sema::Error e) { return Error(errors::SemaError{std::move(e)}); }
  // A budget ran out; `setting` names the setting that changes it.
  static Error budget(std::string message, const char* setting, std::optional<Location> location = std::nullopt) {
    return Error(errors::InvalidProgram{std::move(message), location, setting});
  }

  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&kind);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(kind);
  }

  // "assertion failure: <message>", "undefined function", ...; locations are not shown.
  std::string what() const;
  // The case name with its payload: ParseError(..), UncertainLoopCondition { loop_location: .. }.
  std::string debug() const;
  // The display text of the wrapped error of the first three cases.
  std::optional<std::string> source() const;
};

std::ostream& operator<<(std::ostream& os, const Error& e);

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// What the entries return: a message with its chain of causes. `test_failed` marks a
// failed test run, which the test command reports with its own exit status.
struct GeneralError {
  std::string message;
  std::shared_ptr<const GeneralError> cause;
  bool test_failed = false;

  GeneralError() = default;
  explicit GeneralError(std::string msg) : message(std::move(msg)) {}
  GeneralError(std::string msg, GeneralError inner)
      : message(std::move(msg)), cause(std::make_shared<const GeneralError>(std::move(inner))) {}
  // An interpreter error: its display text, with its wrapped error as the cause.
  static GeneralError from(const Error& e);

  const std::string& what() const { return message; }
  // The message, then each cause after ": " in turn.
  std::string detailed() const;
};

template <class T>
using GeneralResult = std::expected<T, GeneralError>;

}  // namespace vyn_interpreter
