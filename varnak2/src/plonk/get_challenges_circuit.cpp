/*
 * Derives the challenges of an inner proof inside a circuit, working on targets instead of field
 * values, so that the proof can be verified recursively. get_challenges absorbs the commitments
 * and openings, then passes its RecursiveChallenger on to fri_challenges, which continues from
 * that state. Observations and draws have to follow the same sequence as the native
 * get_challenges; a single swap would make the circuit compute different challenges from the same
 * proof.
 */
#include "varnak2/plonk/get_challenges_circuit.hpp"

#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/circuit_data.hpp"

namespace varnak2 {

// Expects a challenger that has already observed the openings, since alpha is drawn before
// anything is absorbed here.
FriChallengeSetTarget fri_challenges(RecursiveChallenger& challenger, CircuitBuilder& builder,
                                     std::span<const MerkleCapTarget> commit_phase_merkle_caps,
                                     const PolynomialCoeffsExtTarget& final_poly, Target pow_witness,
                                     const FriConfig& inner_fri_config) {
  FriChallengeSetTarget out;
  out.alpha = challenger.get_extension_challenge(builder);
  out.betas.reserve(commit_phase_merkle_caps.size());
  // Each beta is drawn right after its own cap, so it depends on that cap and all earlier ones but
  // not on later ones. No caps means no betas.
  for (const MerkleCapTarget& cap : commit_phase_merkle_caps) {
    challenger.observe_cap(cap);
    out.betas.push_back(challenger.get_extension_challenge(builder));
  }
  challenger.observe_extension_elements(final_poly.coeffs);
  // The witness must go in before the next draw, because pow_response is the challenge that
  // depends on it.
  challenger.observe_element(pow_witness);
  out.pow_response = challenger.get_challenge(builder);
  // These are full challenges, one per query round; they are not reduced to a domain index here.
  out.query_indices = challenger.get_n_challenges(builder, inner_fri_config.num_query_rounds);
  return out;
}

// The loops and the lookup branch run while the circuit is being built and depend on common_data
// alone, so the resulting circuit is fixed for one kind of inner proof.
ProofChallengesTarget get_challenges(CircuitBuilder& builder, const HashOutTarget& public_inputs_hash,
                                     const MerkleCapTarget& wires_cap,
                                     const MerkleCapTarget& plonk_zs_partial_products_cap,
                                     const MerkleCapTarget& quotient_polys_cap, const OpeningSetTarget& openings,
                                     std::span<const MerkleCapTarget> commit_phase_merkle_caps,
                                     const PolynomialCoeffsExtTarget& final_poly, Target pow_witness,
                                     const HashOutTarget& inner_circuit_digest,
                                     const CommonCircuitData& common_data) {
  const size_t num_challenges = common_data.config.num_challenges;
  RecursiveChallenger challenger(builder);
  ProofChallengesTarget out;

  challenger.observe_hash(inner_circuit_digest);
  challenger.observe_hash(public_inputs_hash);

  challenger.observe_cap(wires_cap);
  out.betas = challenger.get_n_challenges(builder, num_challenges);
  out.gammas = challenger.get_n_challenges(builder, num_challenges);

  // The first 2 * num_challenges deltas reuse the beta and gamma targets, and the rest are new
  // draws. With 2 challenges that makes 4 reused and 4 new, the same layout as in the native
  // version.
  if (common_data.num_lookup_polys != 0) {
    out.deltas.reserve(4 * num_challenges);
    out.deltas.insert(out.deltas.end(), out.betas.begin(), out.betas.end());
    out.deltas.insert(out.deltas.end(), out.gammas.begin(), out.gammas.end());
    for (size_t i = 0; i < 2 * num_challenges; ++i) out.deltas.push_back(challenger.get_challenge(builder));
  }

  // The alphas must follow this cap, which commits to polynomials that were themselves built from
  // the betas and gammas.
  challenger.observe_cap(plonk_zs_partial_products_cap);
  out.alphas = challenger.get_n_challenges(builder, num_challenges);

  challenger.observe_cap(quotient_polys_cap);
  out.zeta = challenger.get_extension_challenge(builder);

  // The values at zeta go in before those at the next point; the batch order counts as much as the
  // order inside a batch.
  for (const FriOpeningBatchTarget& batch : openings.to_fri_openings().batches)
    challenger.observe_extension_elements(batch.values);

  // Has to come last, as it carries on from the challenger state left by the openings.
  out.fri = fri_challenges(challenger, builder, commit_phase_merkle_caps, final_poly, pow_witness,
                           common_data.config.fri_config);
  return out;
}

ProofChallengesTarget get_challenges(CircuitBuilder& builder, const ProofTarget& proof,
                                     const HashOutTarget& public_inputs_hash,
                                     const HashOutTarget& inner_circuit_digest,
                                     const CommonCircuitData& common_data) {
  return get_challenges(builder, public_inputs_hash, proof.wires_cap, proof.plonk_zs_partial_products_cap,
                        proof.quotient_polys_cap, proof.openings, proof.opening_proof.commit_phase_merkle_caps,
                        proof.opening_proof.final_poly, proof.opening_proof.pow_witness, inner_circuit_digest,
                        common_data);
}

}  // namespace varnak2
