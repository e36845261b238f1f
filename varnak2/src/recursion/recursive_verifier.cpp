/*
 * Adds to a circuit the gates and connections that verify a proof of another circuit. The steps
 * follow the native verifier: hash the public inputs, derive the challenges, evaluate the
 * constraints at zeta, compare with the quotient, check FRI. No verdict is returned; a bad proof
 * shows up as constraints that no witness can satisfy.
 */
#include "varnak2/recursion/recursive_verifier.hpp"

#include <array>
#include <span>
#include <vector>

#include "util/assert.hpp"
#include "varnak2/fri/recursive_verifier.hpp"
#include "varnak2/hash/hashing_circuit.hpp"
#include "varnak2/plonk/get_challenges_circuit.hpp"
#include "varnak2/plonk/vanishing_poly_circuit.hpp"
#include "varnak2/util/reducing_target.hpp"
#include "varnak2/util/timing.hpp"

namespace varnak2 {

// inner_common is plain data that fixes the size and layout of the added gates when the outer
// circuit is built, whereas the proof and inner_verifier_data are targets that receive values with
// the witness.
void verify_proof(CircuitBuilder& builder, const ProofWithPublicInputsTarget& proof_with_pis,
                  const VerifierCircuitTarget& inner_verifier_data, const CommonCircuitData& inner_common) {
  using F = field::GoldilocksField;
  VYN_ASSERT_EQ(proof_with_pis.public_inputs.size(), inner_common.num_public_inputs,
                "assertion `left == right` failed: public inputs of the proof targets vs the inner circuit");
  const ProofTarget& proof = proof_with_pis.proof;
  const OpeningSetTarget& openings = proof.openings;

  const HashOutTarget public_inputs_hash = hash_n_to_hash_no_pad(builder, proof_with_pis.public_inputs);
  const ProofChallengesTarget challenges =
      get_challenges(builder, proof, public_inputs_hash, inner_verifier_data.circuit_digest, inner_common);

  const ExtensionTarget one = builder.one_extension();
  ExtensionTarget zeta_pow_deg = challenges.zeta;
  // Each pass squares, so degree_bits = 3 goes through zeta^2 and zeta^4 to zeta^8. The result
  // serves both the first-row Lagrange value and the quotient check.
  for (size_t i = 0; i < inner_common.degree_bits(); ++i)
    zeta_pow_deg =
        builder.arithmetic_extension(F::ONE, F::ZERO, zeta_pow_deg, zeta_pow_deg, builder.zero_extension());

  builder.open_context("evaluate the vanishing polynomial at our challenge point, zeta.", LogLevel::Debug);
  const EvaluationVarsTarget vars{openings.constants, openings.wires, public_inputs_hash};
  const std::vector<ExtensionTarget> vanishing_polys_zeta = eval_vanishing_poly_circuit(
      builder, inner_common, challenges.zeta, zeta_pow_deg, vars, openings.plonk_zs, openings.plonk_zs_next,
      openings.lookup_zs, openings.next_lookup_zs, openings.partial_products, openings.plonk_sigmas,
      challenges.betas, challenges.gammas, challenges.alphas, challenges.deltas);
  builder.close_context();

  builder.open_context("check vanishing and quotient polynomials.", LogLevel::Debug);
  {
    // The base is zeta^n, not zeta, because neighbouring quotient chunks are n degrees apart. One
    // object can serve all rounds, since each reduce call starts its accumulator from zero.
    ReducingFactorTarget zeta_powers(zeta_pow_deg);
    const ExtensionTarget one_again = builder.one_extension();
    // Z_H(zeta) = zeta^n - 1, formed as 1*1*zeta^n + (-1)*1.
    const ExtensionTarget z_h_zeta = builder.arithmetic_extension(F::ONE, F::NEG_ONE, one_again, zeta_pow_deg, one);
    const size_t chunk = inner_common.quotient_degree_factor;
    VYN_ASSERT(chunk != 0, "chunk size must be non-zero");
    const std::span<const ExtensionTarget> quotient(openings.quotient_polys);
    // Step i takes the quotient pieces of round i: with a factor of 8, round 1 uses entries 8 to
    // 15 and is compared with the second vanishing value.
    for (size_t start = 0, i = 0; start < quotient.size(); start += chunk, ++i) {
      const std::span<const ExtensionTarget> part = quotient.subspan(start, std::min(chunk, quotient.size() - start));
      const ExtensionTarget recombined = zeta_powers.reduce(part, builder);
      const ExtensionTarget computed =
          builder.arithmetic_extension(F::ONE, F::ZERO, z_h_zeta, recombined, builder.zero_extension());
      VYN_ASSERT(i < vanishing_polys_zeta.size(), "index out of bounds: more quotient chunks than challenges");
      // An extension element is two base-field targets, and both have to be tied for the values to
      // be equal.
      builder.connect(vanishing_polys_zeta[i][0], computed[0]);
      builder.connect(vanishing_polys_zeta[i][1], computed[1]);
    }
  }
  builder.close_context();

  const std::array<MerkleCapTarget, 4> merkle_caps{inner_verifier_data.constants_sigmas_cap, proof.wires_cap,
                                                   proof.plonk_zs_partial_products_cap, proof.quotient_polys_cap};

  const FriInstanceInfoTarget fri_instance = inner_common.get_fri_instance_target(builder, challenges.zeta);

  builder.open_context("verify FRI proof", LogLevel::Debug);
  // Binds the openings used above to the commitments; without it they would be free values in the
  // witness.
  verify_fri_proof(builder, fri_instance, openings.to_fri_openings(), challenges.fri, merkle_caps,
                   proof.opening_proof, inner_common.fri_params);
  builder.close_context();
}

}  // namespace varnak2
