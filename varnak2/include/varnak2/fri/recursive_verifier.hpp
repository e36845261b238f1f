#pragma once
// The FRI verifier as circuit operations. The proof's shape is fixed by its targets; an
// invalid proof is never reported here: its values simply cannot satisfy the copy
// constraints and gates added, so the outer witness or proof cannot be produced.

#include <span>

#include "varnak2/fri/fri_params.hpp"
#include "varnak2/fri/proof_targets.hpp"
#include "varnak2/fri/structure.hpp"
#include "varnak2/hash/hash_targets.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"
#include "varnak2/plonk/get_challenges_circuit.hpp"

namespace varnak2 {

// Fatal when the builder's configuration has too few wires or routed wires for the
// random-access and coset-interpolation rows of the largest arity of `params`.
void check_recursion_config(const CircuitBuilder& builder, const FriParams& params);

// `initial_merkle_caps` commit the instance's oracles in order (constants-sigmas, wires,
// Zs-partial-products, quotient); `challenges` come from the in-circuit transcript of
// the same proof. The builder's own configuration sizes the gates.
void verify_fri_proof(CircuitBuilder& builder, const FriInstanceInfoTarget& instance,
                      const FriOpeningsTarget& openings, const FriChallengeSetTarget& challenges,
                      std::span<const MerkleCapTarget> initial_merkle_caps, const FriProofTarget& proof,
                      const FriParams& params);

}  // namespace varnak2
