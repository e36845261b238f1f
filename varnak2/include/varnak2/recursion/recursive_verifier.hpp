#pragma once
// Verifying one circuit's proof inside another: constraints that hold exactly when the
// proof targets carry a valid proof of the inner circuit. Nothing about values is
// decided while building; an invalid proof leaves the outer circuit unsatisfiable, so
// outer witness generation or proving fails with an error.

#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/circuit_data.hpp"
#include "varnak2/plonk/proof_targets.hpp"

namespace varnak2 {

// `proof` must be allocated for `inner_common` (fatal otherwise). The verifier data and
// the public inputs are left unconstrained: callers fix them to constants, bind them to
// a known circuit, or expose them.
void verify_proof(CircuitBuilder& builder, const ProofWithPublicInputsTarget& proof,
                  const VerifierCircuitTarget& inner_verifier_data, const CommonCircuitData& inner_common);

}  // namespace varnak2
