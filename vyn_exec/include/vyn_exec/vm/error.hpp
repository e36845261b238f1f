#pragma once
// The error of a contract call: the session's and the evaluator's messages pass through
// unchanged; a failed assertion and a malformed compiled function have their own kinds.

#include <expected>
#include <string>

namespace vyn_exec::vm {

enum class ExecErrorKind {
  Session,    // the session store or its witness resolver
  Evaluator,  // a definition the evaluator refuses
  Assertion,  // an assertion of the function that does not hold
  Malformed,  // a compiled function whose commands and result reads do not fit together
};

struct ExecError {
  ExecErrorKind kind = ExecErrorKind::Malformed;
  std::string message;

  const std::string& what() const { return message; }
  friend bool operator==(const ExecError&, const ExecError&) = default;
};

template <class T>
using ExecResult = std::expected<T, ExecError>;

inline std::unexpected<ExecError> exec_error(ExecErrorKind kind, std::string message) {
  return std::unexpected(ExecError{kind, std::move(message)});
}

}  // namespace vyn_exec::vm
