/*
 * Renders a wallet error with its numbered chain of causes. Wrapping puts the old message at the
 * front of the new chain, ahead of its own causes.
 */
#include "vyn_prover/error.hpp"

namespace vyn_prover {

std::string WalletError::debug_string() const {
  std::string out = message;
  if (causes.empty()) return out;
  out += "\n\nCaused by:";
  for (size_t i = 0; i < causes.size(); ++i) out += "\n    " + std::to_string(i) + ": " + causes[i];
  return out;
}

WalletError WalletError::wrapped(WalletErrorKind outer_kind, std::string outer_message) const {
  WalletError outer{outer_kind, std::move(outer_message), {message}};
  outer.causes.insert(outer.causes.end(), causes.begin(), causes.end());
  return outer;
}

}  // namespace vyn_prover
