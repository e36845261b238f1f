/*
 * Derives the FRI challenges from one running transcript, so the order of observing and drawing
 * fixes every value; prover and verifier must follow the same sequence.
 */
#include "varnak2/fri/challenges.hpp"

#include "util/assert.hpp"

namespace varnak2 {

FriChallengeSet fri_challenges(Challenger& challenger, std::span<const MerkleCap> commit_phase_merkle_caps,
                               const field::PolynomialCoeffs<field::QuadraticExtension>& final_poly,
                               field::GoldilocksField pow_witness, uint64_t degree_bits, const FriConfig& config) {
  const uint64_t lde_bits = degree_bits + config.rate_bits;
  // A shift by 64 or more would be undefined.
  VYN_ASSERT(lde_bits < 64, "LDE size does not fit in 64 bits");
  const uint64_t lde_size = uint64_t{1} << lde_bits;

  FriChallengeSet out;
  out.alpha = challenger.get_extension_challenge();
  out.betas.reserve(commit_phase_merkle_caps.size());
  for (const MerkleCap& cap : commit_phase_merkle_caps) {
    // Absorbed before the draw, so each beta depends on its own cap and the earlier ones.
    challenger.observe_cap(cap);
    out.betas.push_back(challenger.get_extension_challenge());
  }
  challenger.observe_extension_elements(final_poly.coeffs);
  challenger.observe_element(pow_witness);
  out.pow_response = challenger.get_challenge();
  out.query_indices.reserve(config.num_query_rounds);
  // Modulo a power of two keeps the low lde_bits bits: with lde_bits 13, 8195 gives index 3.
  // Repeated indices are kept.
  for (uint64_t q = 0; q < config.num_query_rounds; ++q)
    out.query_indices.push_back(challenger.get_challenge().to_canonical_u64() % lde_size);
  return out;
}

}  // namespace varnak2
