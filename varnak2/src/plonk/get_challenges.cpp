/*
 * Replays the Fiat-Shamir transcript of a proof to derive its challenges. One Challenger
 * alternately absorbs commitments and yields challenges, so each value depends on everything
 * observed before it. The order of observations and draws is therefore part of the protocol and
 * must stay equal to the prover's and to the in-circuit version. The second overload unpacks a
 * Proof for the first.
 */
#include "varnak2/plonk/get_challenges.hpp"

#include "varnak2/iop/challenger.hpp"
#include "varnak2/plonk/openings.hpp"

namespace varnak2 {

ProofChallenges get_challenges(const HashOut& public_inputs_hash, const MerkleCap& wires_cap,
                               const MerkleCap& plonk_zs_partial_products_cap, const MerkleCap& quotient_polys_cap,
                               const OpeningSet& openings, std::span<const MerkleCap> commit_phase_merkle_caps,
                               const field::PolynomialCoeffs<field::QuadraticExtension>& final_poly,
                               field::GoldilocksField pow_witness, const HashOut& circuit_digest,
                               const CommonCircuitData& common_data) {
  const size_t num_challenges = common_data.config.num_challenges;
  Challenger challenger;
  ProofChallenges out;

  // Observed before any draw, which ties every challenge to this circuit and these public inputs.
  challenger.observe_hash(circuit_digest);
  challenger.observe_hash(public_inputs_hash);

  challenger.observe_cap(wires_cap);
  out.betas = challenger.get_n_challenges(num_challenges);
  out.gammas = challenger.get_n_challenges(num_challenges);

  // With 2 challenges this gives 8 deltas: both betas, both gammas and 4 fresh draws. Without
  // lookups the extra draws must not happen, as they would change the later challenges.
  if (common_data.num_lookup_polys != 0) {
    out.deltas.reserve(4 * num_challenges);
    out.deltas.insert(out.deltas.end(), out.betas.begin(), out.betas.end());
    out.deltas.insert(out.deltas.end(), out.gammas.begin(), out.gammas.end());
    for (size_t i = 0; i < 2 * num_challenges; ++i) out.deltas.push_back(challenger.get_challenge());
  }

  challenger.observe_cap(plonk_zs_partial_products_cap);
  out.alphas = challenger.get_n_challenges(num_challenges);

  // Zeta is drawn after the quotient is committed, so the opening point cannot be known when the
  // quotient is chosen.
  challenger.observe_cap(quotient_polys_cap);
  out.zeta = challenger.get_extension_challenge();

  // Absorbs the values at zeta, then those at the next point, in FRI batch order.
  for (const FriOpeningBatch& batch : to_fri_openings(openings).batches)
    challenger.observe_extension_elements(batch.values);

  // Continues with the same challenger, so the FRI challenges depend on the openings too.
  out.fri = fri_challenges(challenger, commit_phase_merkle_caps, final_poly, pow_witness, common_data.degree_bits(),
                           common_data.config.fri_config);
  return out;
}

ProofChallenges get_challenges(const Proof& proof, const HashOut& public_inputs_hash, const HashOut& circuit_digest,
                               const CommonCircuitData& common_data) {
  return get_challenges(public_inputs_hash, proof.wires_cap, proof.plonk_zs_partial_products_cap,
                        proof.quotient_polys_cap, proof.openings, proof.opening_proof.commit_phase_merkle_caps,
                        proof.opening_proof.final_poly, proof.opening_proof.pow_witness, circuit_digest, common_data);
}

}  // namespace varnak2
