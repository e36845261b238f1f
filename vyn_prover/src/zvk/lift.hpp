#pragma once
// A void result of a lower layer (a witness write, a gadget's setter) as the circuit
// compiler's, with its error's display text unchanged.

#include <string>

#include "vyn_prover/zvk/error.hpp"

namespace vyn_prover::zvk::detail {

template <class R>
ZVKCircuitResult<void> lift(R r) {
  if (!r) return zvk_circuit_error(std::string(r.error().what()));
  return {};
}

}  // namespace vyn_prover::zvk::detail
