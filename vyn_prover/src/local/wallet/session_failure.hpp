#pragma once
// The failure of a session manager or wallet session step: its own message, or the display
// text of the lower layer's error that stopped it.

#include <expected>
#include <string>
#include <utility>

#include "vyn_prover/local/wallet/session_manager.hpp"

namespace vyn_prover::local::wallet::detail {

inline std::unexpected<SessionManagerError> fail(std::string message) {
  return std::unexpected(SessionManagerError{std::move(message)});
}
template <class E>
std::unexpected<SessionManagerError> fail_with(const E& e) {
  return fail(std::string(e.what()));
}

}  // namespace vyn_prover::local::wallet::detail
