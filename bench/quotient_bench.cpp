// Quotient polynomials of one proof under the standard configuration (135 wires, 80
// routed, quotient degree factor 8, rate bits 3, two rounds) over random committed
// batches, with a gate set that includes the Poseidon row: the prover's hot path. Also
// the permutation argument's partial products and Z of one round.

#include <benchmark/benchmark.h>

#include <vector>

#include "field/cosets.hpp"
#include "field/goldilocks.hpp"
#include "varnak2/fri/polynomial_batch.hpp"
#include "varnak2/gates/arithmetic_base.hpp"
#include "varnak2/gates/arithmetic_extension.hpp"
#include "varnak2/gates/constant.hpp"
#include "varnak2/gates/noop.hpp"
#include "varnak2/gates/poseidon.hpp"
#include "varnak2/gates/public_input.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_data.hpp"
#include "varnak2/plonk/permutation_polys.hpp"
#include "varnak2/plonk/quotient.hpp"
#include "varnak2/util/timing.hpp"

namespace quotient_bench {

namespace {

using varnak2::GateRef;
using F = field::GoldilocksField;

// Measures two prover steps on made-up data: the quotient polynomials and the permutation
// argument's products. No circuit is built; each benchmark fills by hand just the circuit fields
// and prover data for its step. The fields depend on one another, such as gate order on selector
// groups and batch sizes on constant and product counts, so they must be changed together. Values
// are random from fixed seeds and do not come from a satisfying witness.
varnak2::PolynomialBatch random_batch(varnak2::RandomSource& rng, size_t num_polys, size_t degree_bits) {
  std::vector<field::PolynomialCoeffs<F>> polys(num_polys);
  for (auto& p : polys)
    for (size_t i = 0; i < (size_t{1} << degree_bits); ++i) p.coeffs.push_back(varnak2::sample_field(rng));
  varnak2::TimingTree timing;
  return varnak2::PolynomialBatch::from_coeffs(std::move(polys), 3, false, 4, timing);
}

void BM_ComputeQuotientPolys(benchmark::State& state) {
  const size_t degree_bits = static_cast<size_t>(state.range(0));
  varnak2::SeededRandomSource rng(5);
  varnak2::CommonCircuitData c;
  c.fri_params = c.config.fri_config.fri_params(degree_bits, false);
  // The position in this list is the gate's index in the selector tables below, so reordering
  // means changing both.
  c.gates = {GateRef::make<varnak2::NoopGate>(),           GateRef::make<varnak2::ConstantGate>(2),
             GateRef::make<varnak2::PublicInputGate>(),    GateRef::make<varnak2::ArithmeticGate>(20),
             GateRef::make<varnak2::ArithmeticExtensionGate>(10), GateRef::make<varnak2::PoseidonGate>()};
  // Gates 0 to 4 share group 0, the half-open range 0 to 5. The Poseidon gate, index 5, is alone
  // in group 1, the range 5 to 6.
  c.selectors_info = varnak2::SelectorsInfo{{0, 0, 0, 0, 0, 1}, {varnak2::IndexRange{0, 5}, varnak2::IndexRange{5, 6}}};
  c.quotient_degree_factor = 8;
  // Takes the largest count among the gates, not the sum.
  for (const auto& g : c.gates) c.num_gate_constraints = std::max(c.num_gate_constraints, g->num_constraints());
  c.num_constants = 4;
  // One coset shift for each of the 80 routed wires.
  c.k_is = field::get_unique_coset_shifts(size_t{1} << degree_bits, 80);
  c.num_partial_products = varnak2::num_partial_products(80, 8);

  varnak2::ProverOnlyCircuitData prover;
  // Constants and sigmas share one batch: 4 + 80 = 84 polynomials.
  prover.constants_sigmas_batch = random_batch(rng, c.num_constants + 80, degree_bits);
  const auto wires = random_batch(rng, 135, degree_bits);
  // The count is derived from c, so the partial product count must be set before this line.
  const auto zs = random_batch(rng, c.num_zs_partial_products_polys(), degree_bits);
  std::vector<F> betas, gammas, alphas;
  // One beta, gamma and alpha for each of the two rounds.
  for (int i = 0; i < 2; ++i) {
    betas.push_back(varnak2::sample_field(rng));
    gammas.push_back(varnak2::sample_field(rng));
    alphas.push_back(varnak2::sample_field(rng));
  }
  const varnak2::HashOut pi_hash{};
  for (auto _ : state) {
    auto q = varnak2::compute_quotient_polys(c, prover, pi_hash, wires, zs, betas, gammas, {}, alphas);
    benchmark::DoNotOptimize(q);
  }
  // Items are points of the domain enlarged by the quotient degree factor 8: 8192 for degree_bits
  // 10 and 32768 for 12.
  state.SetItemsProcessed(state.iterations() * (int64_t{8} << degree_bits));
}

void BM_PermutationPartialProductsAndZs(benchmark::State& state) {
  const size_t degree_bits = static_cast<size_t>(state.range(0));
  const size_t n = size_t{1} << degree_bits;
  varnak2::SeededRandomSource rng(6);
  varnak2::CommonCircuitData c;
  c.fri_params = c.config.fri_config.fri_params(degree_bits, false);
  c.quotient_degree_factor = 8;
  c.k_is = field::get_unique_coset_shifts(n, 80);
  c.num_partial_products = varnak2::num_partial_products(80, 8);
  varnak2::ProverOnlyCircuitData prover;
  // Sigmas are stored by row, n rows of 80, while the wires further down are stored by column, 135
  // columns of n. Swapping the two layouts would break the indexing.
  prover.sigma_rows.assign(n, std::vector<F>(80));
  for (auto& row : prover.sigma_rows)
    for (F& x : row) x = varnak2::sample_field(rng);
  // g has order n, so the loop below lists the subgroup as 1, g, g^2 and so on, with entry r
  // belonging to row r.
  const F g = F::primitive_root_of_unity(degree_bits);
  F x = F::ONE;
  for (size_t r = 0; r < n; ++r, x = x * g) prover.subgroup.push_back(x);
  varnak2::MatrixWitness witness;
  witness.wire_columns.assign(135, std::vector<F>(n));
  for (auto& col : witness.wire_columns)
    for (F& v : col) v = varnak2::sample_field(rng);
  // A single beta and gamma, since this measures one round.
  const F beta = varnak2::sample_field(rng), gamma = varnak2::sample_field(rng);
  for (auto _ : state) {
    auto polys = varnak2::wires_permutation_partial_products_and_zs(witness, beta, gamma, prover, c);
    benchmark::DoNotOptimize(polys);
  }
  // Items are rows here, not points of the enlarged domain.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

BENCHMARK(BM_PermutationPartialProductsAndZs)->Arg(12)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_ComputeQuotientPolys)->Arg(10)->Arg(12)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace quotient_bench
