#pragma once
// The vanishing polynomial at one extension point as circuit operations: the terms of
// `eval_vanishing_poly`, in the same order, folded by powers of each alpha. The order of
// the builder calls fixes the verifying circuit's layout.

#include <span>
#include <vector>

#include "varnak2/iop/ext_target.hpp"
#include "varnak2/iop/target.hpp"
#include "varnak2/plonk/circuit_builder_fwd.hpp"
#include "varnak2/plonk/vars.hpp"

namespace varnak2 {

struct CommonCircuitData;

using EvaluationVarsTarget = EvaluationTargets;

// One value per alpha. `x_pow_deg` is x^(2^degree_bits). Slices are indexed as the
// native form's; a malformed one is fatal while the circuit is built.
std::vector<ExtensionTarget> eval_vanishing_poly_circuit(
    CircuitBuilder& builder, const CommonCircuitData& common_data, const ExtensionTarget& x,
    const ExtensionTarget& x_pow_deg, const EvaluationVarsTarget& vars, std::span<const ExtensionTarget> local_zs,
    std::span<const ExtensionTarget> next_zs, std::span<const ExtensionTarget> local_lookup_zs,
    std::span<const ExtensionTarget> next_lookup_zs, std::span<const ExtensionTarget> partial_products,
    std::span<const ExtensionTarget> s_sigmas, std::span<const Target> betas, std::span<const Target> gammas,
    std::span<const Target> alphas, std::span<const Target> deltas);

}  // namespace varnak2
