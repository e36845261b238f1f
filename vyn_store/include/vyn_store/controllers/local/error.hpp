#pragma once
// The error value of a local proving session: reads of checkpoint state and of the
// session's own trees pass their messages through unchanged; the session adds its own
// refusals (capacity, out-of-tree indices, commands it cannot resolve).

#include <expected>
#include <string>

#include "kvv/traits.hpp"
#include "vyn_data/error.hpp"

namespace vyn_store::controllers::local {

enum class SessionErrorKind {
  Read,         // the state reader or the command store
  Store,        // the session's in-memory trees
  NotFound,     // a debt or a registration that is not there
  Capacity,     // a tree that cannot take another entry
  Invalid,      // a command or argument the session refuses
  Unsupported,  // a command a local session cannot resolve
  Conflict,     // a registration that contradicts an earlier one
};

struct SessionError {
  SessionErrorKind kind = SessionErrorKind::Invalid;
  std::string message;

  const std::string& what() const { return message; }
  friend bool operator==(const SessionError&, const SessionError&) = default;

  static SessionError from(const vyn_data::DataError& e) { return {SessionErrorKind::Read, e.message}; }
  static SessionError from(const kvv::KVVError& e) { return {SessionErrorKind::Store, e.message}; }
};

template <class T>
using SessionResult = std::expected<T, SessionError>;

inline std::unexpected<SessionError> session_error(SessionErrorKind kind, std::string message) {
  return std::unexpected(SessionError{kind, std::move(message)});
}

}  // namespace vyn_store::controllers::local
