#pragma once
// The verifier data a recursion circuit reads its child's proof against, as virtual
// targets: the constants-sigmas cap of 2^cap_height hashes, then the circuit digest.

#include <cstddef>
#include <cstdint>

#include "varnak2/plonk/circuit_builder.hpp"

namespace vyn_common_circuit::treeprover {

inline varnak2::VerifierCircuitTarget virtual_verifier_data(varnak2::CircuitBuilder& b, uint64_t cap_height) {
  varnak2::VerifierCircuitTarget vd;
  const size_t n = size_t{1} << cap_height;
  vd.constants_sigmas_cap.hashes.reserve(n);
  for (size_t i = 0; i < n; ++i) vd.constants_sigmas_cap.hashes.push_back(b.new_virtual_hash());
  vd.circuit_digest = b.new_virtual_hash();
  return vd;
}

}  // namespace vyn_common_circuit::treeprover
