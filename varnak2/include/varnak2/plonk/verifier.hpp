#pragma once
// The native verifier of a circuit's proof: shape, Fiat-Shamir challenges, the PLONK
// identity at zeta and the FRI proof of the openings. The proof is read by reference and
// never changed; an invalid or malformed proof is an error, never an abort.

#include <expected>

#include "varnak2/fri/verifier.hpp"
#include "varnak2/plonk/circuit_data.hpp"
#include "varnak2/plonk/proof.hpp"

namespace varnak2 {

std::expected<void, ProofVerifyError> verify_standard_proof(const ProofWithPublicInputs& proof_with_pis,
                                                            const VerifierOnlyCircuitData& verifier_data,
                                                            const CommonCircuitData& common_data);

}  // namespace varnak2
