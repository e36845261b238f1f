#pragma once
// The vanishing polynomial: every constraint of a circuit at a point folded into one
// value per challenge round. Terms, in order: Z's start condition per round, the
// permutation argument's chunk checks, the lookup argument's checks, the filtered gate
// constraints; combined by powers of each alpha. At an extension point (the verifier at
// zeta) and at a batch of base points of the LDE coset (the quotient computation); both
// forms give the same terms in the same order.

#include <cstddef>
#include <span>
#include <vector>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "field/zero_poly_coset.hpp"
#include "varnak2/plonk/circuit_data.hpp"
#include "varnak2/plonk/vars.hpp"

namespace varnak2 {

// One value per alpha. Malformed slices (wrong lengths) are fatal: callers check the
// proof's shape first.
std::vector<field::QuadraticExtension> eval_vanishing_poly(
    const CommonCircuitData& common_data, const field::QuadraticExtension& x, const EvaluationVars& vars,
    std::span<const field::QuadraticExtension> local_zs, std::span<const field::QuadraticExtension> next_zs,
    std::span<const field::QuadraticExtension> local_lookup_zs,
    std::span<const field::QuadraticExtension> next_lookup_zs,
    std::span<const field::QuadraticExtension> partial_products, std::span<const field::QuadraticExtension> s_sigmas,
    std::span<const field::GoldilocksField> betas, std::span<const field::GoldilocksField> gammas,
    std::span<const field::GoldilocksField> alphas, std::span<const field::GoldilocksField> deltas);

using BaseSlices = std::span<const std::span<const field::GoldilocksField>>;

// Point k of the batch has LDE index indices_batch[k] and (coset-shifted) point
// xs_batch[k]; the per-point slices are indexed alike. lut_evals[i][r] is table r's
// value at round i's d3. Writes value a of point k to out[k * alphas.size() + a].
void eval_vanishing_poly_base_batch_into(
    const CommonCircuitData& common_data, std::span<const size_t> indices_batch,
    std::span<const field::GoldilocksField> xs_batch, const EvaluationVarsBaseBatch& vars_batch,
    BaseSlices local_zs_batch, BaseSlices next_zs_batch, BaseSlices local_lookup_zs_batch,
    BaseSlices next_lookup_zs_batch, BaseSlices partial_products_batch, BaseSlices s_sigmas_batch,
    std::span<const field::GoldilocksField> betas, std::span<const field::GoldilocksField> gammas,
    std::span<const field::GoldilocksField> deltas, std::span<const field::GoldilocksField> alphas,
    const field::ZeroPolyOnCoset& z_h_on_coset, std::span<const std::vector<field::GoldilocksField>> lut_evals,
    std::span<field::GoldilocksField> out);

// The same, one vector of len(alphas) values per point.
std::vector<std::vector<field::GoldilocksField>> eval_vanishing_poly_base_batch(
    const CommonCircuitData& common_data, std::span<const size_t> indices_batch,
    std::span<const field::GoldilocksField> xs_batch, const EvaluationVarsBaseBatch& vars_batch,
    BaseSlices local_zs_batch, BaseSlices next_zs_batch, BaseSlices local_lookup_zs_batch,
    BaseSlices next_lookup_zs_batch, BaseSlices partial_products_batch, BaseSlices s_sigmas_batch,
    std::span<const field::GoldilocksField> betas, std::span<const field::GoldilocksField> gammas,
    std::span<const field::GoldilocksField> deltas, std::span<const field::GoldilocksField> alphas,
    const field::ZeroPolyOnCoset& z_h_on_coset, std::span<const std::vector<field::GoldilocksField>> lut_evals);

}  // namespace varnak2
