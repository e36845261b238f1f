/*
 * Verifies a proof natively. It checks the shape, derives the challenges, evaluates the
 * constraints at zeta from the claimed openings, compares them with the claimed quotient, and
 * lastly has FRI tie those openings to the Merkle caps. The algebraic comparison alone proves
 * little, because until the FRI step the openings are just values supplied by the proof.
 */
#include "varnak2/plonk/verifier.hpp"

#include <algorithm>
#include <span>
#include <vector>

#include "util/assert.hpp"
#include "varnak2/hash/hashing.hpp"
#include "varnak2/plonk/get_challenges.hpp"
#include "varnak2/plonk/openings.hpp"
#include "varnak2/plonk/reducing.hpp"
#include "varnak2/plonk/validate_shape.hpp"
#include "varnak2/plonk/vanishing_poly.hpp"
#include "varnak2/plonk/vars.hpp"

namespace varnak2 {

using field::QuadraticExtension;

std::expected<void, ProofVerifyError> verify_standard_proof(const ProofWithPublicInputs& proof_with_pis,
                                                            const VerifierOnlyCircuitData& verifier_data,
                                                            const CommonCircuitData& common_data) {
  // Must come first: the code below works from the sizes of the proof's own lists.
  if (auto shape = validate_proof_with_pis_shape(proof_with_pis, common_data); !shape)
    return std::unexpected(ProofVerifyError{ProofVerifyErrorKind::Shape, shape.error().message});

  const Proof& proof = proof_with_pis.proof;
  const OpeningSet& o = proof.openings;
  // The hash enters both the challenges and the constraint evaluation. vars keeps a pointer to it,
  // so it has to stay alive through that call.
  const HashOut public_inputs_hash = PoseidonHash::hash_no_pad(proof_with_pis.public_inputs);
  const ProofChallenges challenges =
      get_challenges(proof, public_inputs_hash, verifier_data.circuit_digest, common_data);

  const EvaluationVars vars{o.constants, o.wires, &public_inputs_hash};
  const std::vector<QuadraticExtension> vanishing_polys_zeta = eval_vanishing_poly(
      common_data, challenges.zeta, vars, o.plonk_zs, o.plonk_zs_next, o.lookup_zs, o.lookup_zs_next,
      o.partial_products, o.plonk_sigmas, challenges.betas, challenges.gammas, challenges.alphas, challenges.deltas);

  // Each vanishing value must be Z_H(zeta) times the quotient, whose chunks are joined
  // by powers of zeta^n.
  const size_t chunk_size = common_data.quotient_degree_factor;
  VYN_ASSERT(chunk_size > 0, "chunk size must be non-zero");
  // Repeated squaring gives zeta^n for n = 2^degree_bits.
  const QuadraticExtension zeta_pow_deg = challenges.zeta.exp_power_of_2(common_data.degree_bits());
  const QuadraticExtension z_h_zeta = zeta_pow_deg - QuadraticExtension::ONE;
  const std::span<const QuadraticExtension> quotient_polys(o.quotient_polys);
  // Rounds up, so a short last chunk is still compared: 16 quotient values in chunks of 8 make 2
  // chunks, 17 would make 3.
  const size_t num_chunks = (quotient_polys.size() + chunk_size - 1) / chunk_size;
  VYN_ASSERT(num_chunks <= vanishing_polys_zeta.size(), "more quotient chunks than vanishing values");
  for (size_t i = 0; i < num_chunks; ++i) {
    const auto chunk =
        quotient_polys.subspan(i * chunk_size, std::min(chunk_size, quotient_polys.size() - i * chunk_size));
    if (vanishing_polys_zeta[i] != z_h_zeta * plonk::reduce_with_powers(chunk, zeta_pow_deg))
      return std::unexpected(ProofVerifyError{ProofVerifyErrorKind::QuotientIdentity, {}});
  }

  const FriInstanceInfo instance = common_data.get_fri_instance(challenges.zeta);
  const FriOpenings fri_openings = to_fri_openings(o);
  // The caps are passed by position, in the same order as in the recursive verifier: constants and
  // sigmas, wires, Z with partial products, quotient.
  const MerkleCap* const initial_caps[] = {&verifier_data.constants_sigmas_cap, &proof.wires_cap,
                                           &proof.plonk_zs_partial_products_cap, &proof.quotient_polys_cap};
  return verify_fri_proof(instance, fri_openings, challenges.fri, initial_caps, proof.opening_proof,
                          common_data.fri_params);
}

}  // namespace varnak2
