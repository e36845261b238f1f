#pragma once
// A hand-laid circuit of 16 rows for the prover's argument polynomials: multiplication
// rows chained by copy constraints, optionally one lookup table with its looking rows,
// the rest empty rows. Routed wires 8 and the default quotient degree factor 4 give two
// chunks per round (one partial product), four looking slots, two table slots and two
// partial-sum polynomials. The witness is honest unless a test breaks it.

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "field/cosets.hpp"
#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "field/polynomial.hpp"
#include "varnak2/fri/polynomial_batch.hpp"
#include "varnak2/gates/gate.hpp"
#include "varnak2/gates/noop.hpp"
#include "varnak2/iop/witness.hpp"
#include "varnak2/plonk/circuit_data.hpp"
#include "varnak2/plonk/permutation_polys.hpp"
#include "varnak2/util/timing.hpp"

namespace varnak2::testing {

using F = field::GoldilocksField;
using FE = field::QuadraticExtension;

inline F random_field(std::mt19937_64& rng) { return F::from_canonical_u64(rng() % F::ORDER); }
inline FE random_ext(std::mt19937_64& rng) { return FE(random_field(rng), random_field(rng)); }

// w0 * w1 = w2.
class MulTestGate final : public Gate {
 public:
  std::string id() const override { return "MulTestGate"; }
  void serialize(util::ByteWriter&, const CommonCircuitData&) const override {}
  std::vector<FE> eval_unfiltered(const EvaluationVars& v) const override {
    return {v.local_wires[0] * v.local_wires[1] - v.local_wires[2]};
  }
  std::vector<WitnessGeneratorRef> generators(size_t, std::span<const F>) const override { return {}; }
  size_t num_wires() const override { return 3; }
  size_t num_constants() const override { return 0; }
  size_t degree() const override { return 2; }
  size_t num_constraints() const override { return 1; }
};

struct TinyCircuit {
  CommonCircuitData common;
  ProverOnlyCircuitData prover;
  MatrixWitness witness;
  // The constant columns (gate selector, then lookup selectors) and the sigma columns.
  std::vector<field::PolynomialValues<F>> constant_polys;
  std::vector<field::PolynomialValues<F>> sigma_polys;
};

inline constexpr size_t kDegreeBits = 4;
inline constexpr size_t kRows = size_t{1} << kDegreeBits;
inline constexpr size_t kMulRows = 4;
// Lookup layout: looking rows 4..6, table rows 7..9, then an empty row.
inline constexpr LookupRowRange kLookupRows{4, 7, 9};

inline TinyCircuit make_tiny_circuit(bool with_lookups, uint64_t seed, size_t rate_bits = 3,
                                     size_t quotient_degree_factor = 4) {
  std::mt19937_64 rng(seed);
  TinyCircuit t;
  CommonCircuitData& c = t.common;
  c.config.num_wires = 9;
  c.config.num_routed_wires = 8;
  c.config.num_constants = 2;
  c.config.num_challenges = 2;
  c.config.max_quotient_degree_factor = quotient_degree_factor;
  c.config.fri_config.rate_bits = rate_bits;
  c.config.fri_config.cap_height = 0;
  c.fri_params = c.config.fri_config.fri_params(kDegreeBits, false);
  c.gates = {GateRef::make<NoopGate>(), GateRef::make<MulTestGate>()};
  c.selectors_info = SelectorsInfo{{0, 0}, {IndexRange{0, 2}}};
  c.quotient_degree_factor = quotient_degree_factor;
  c.num_gate_constraints = 1;
  c.k_is = field::get_unique_coset_shifts(kRows, c.config.num_routed_wires);
  c.num_partial_products = num_partial_products(c.config.num_routed_wires, c.quotient_degree_factor);
  const size_t R = c.config.num_routed_wires;
  const size_t W = c.config.num_wires;

  std::vector<std::vector<F>> w(W, std::vector<F>(kRows));
  for (auto& col : w)
    for (F& v : col) v = random_field(rng);

  std::vector<F> gate_selector(kRows, F::ZERO);
  // Multiplication rows: w1 shared by all, w0 of row r copied from w2 of row r - 1.
  for (size_t r = 0; r < kMulRows; ++r) {
    gate_selector[r] = F::ONE;
    w[1][r] = w[1][0];
    if (r > 0) w[0][r] = w[2][r - 1];
    w[2][r] = w[0][r] * w[1][r];
  }
  w[5][11] = w[1][0];
  std::vector<std::vector<std::pair<size_t, size_t>>> classes;  // (row, column)
  for (size_t r = 1; r < kMulRows; ++r) classes.push_back({{r - 1, 2}, {r, 0}});
  classes.push_back({{0, 1}, {1, 1}, {2, 1}, {3, 1}, {11, 5}});

  std::vector<std::vector<F>> lookup_selectors;
  if (with_lookups) {
    const std::vector<LookupEntry> entries{{3, 9}, {1, 1}, {4, 16}, {7, 49}, {2, 4}};
    c.luts = {make_lookup_table(entries)};
    c.num_lookup_selectors = 5;
    const size_t lut_slots = R / 3, lu_slots = R / 2;
    // The running evaluation, then ceil(looking slots / (factor - 1)) partial sums.
    c.num_lookup_polys = 1 + (lu_slots + quotient_degree_factor - 2) / (quotient_degree_factor - 1);
    // The table padded with its first entry; entry e sits in the row and slot whose
    // power of d3 in the running evaluation matches its coefficient's.
    std::vector<LookupEntry> padded = entries;
    while (padded.size() % lut_slots != 0) padded.push_back(entries[0]);
    const size_t table_rows = padded.size() / lut_slots;
    std::vector<size_t> multiplicity(padded.size(), 0);
    for (size_t r = kLookupRows.first_lookup_row; r < kLookupRows.first_table_row; ++r)
      for (size_t s = 0; s < lu_slots; ++s) {
        const size_t e = rng() % entries.size();
        w[2 * s][r] = F::from_canonical_u64(entries[e].first);
        w[2 * s + 1][r] = F::from_canonical_u64(entries[e].second);
        ++multiplicity[e];
      }
    for (size_t e = 0; e < padded.size(); ++e) {
      const size_t row = kLookupRows.first_table_row + table_rows - 1 - e / lut_slots;
      const size_t s = e % lut_slots;
      w[3 * s][row] = F::from_canonical_u64(padded[e].first);
      w[3 * s + 1][row] = F::from_canonical_u64(padded[e].second);
      w[3 * s + 2][row] = F::from_canonical_u64(multiplicity[e]);
    }
    lookup_selectors.assign(5, std::vector<F>(kRows, F::ZERO));
    for (size_t r = kLookupRows.first_table_row; r <= kLookupRows.last_table_row; ++r) lookup_selectors[0][r] = F::ONE;
    for (size_t r = kLookupRows.first_lookup_row; r < kLookupRows.first_table_row; ++r)
      lookup_selectors[1][r] = F::ONE;
    lookup_selectors[2][kLookupRows.last_table_row + 1] = F::ONE;
    lookup_selectors[3][kLookupRows.first_lookup_row] = F::ONE;
    lookup_selectors[4][kLookupRows.first_table_row] = F::ONE;
    t.prover.lookup_row_ranges = {kLookupRows};
  }
  c.num_constants = 1 + c.num_lookup_selectors;

  // Sigma: each routed cell points at the next cell of its class; singletons at themselves.
  std::map<std::pair<size_t, size_t>, std::pair<size_t, size_t>> next;
  for (const auto& cls : classes)
    for (size_t k = 0; k < cls.size(); ++k) next[cls[k]] = cls[(k + 1) % cls.size()];
  const F g = F::primitive_root_of_unity(kDegreeBits);
  for (size_t r = 0; r < kRows; ++r) t.prover.subgroup.push_back(g.exp_u64(r));
  t.prover.sigma_rows.assign(kRows, std::vector<F>(R));
  t.sigma_polys.assign(R, field::PolynomialValues<F>{std::vector<F>(kRows)});
  for (size_t r = 0; r < kRows; ++r)
    for (size_t col = 0; col < R; ++col) {
      auto it = next.find({r, col});
      const auto [r2, c2] = it == next.end() ? std::pair{r, col} : it->second;
      const F sigma = c.k_is[c2] * t.prover.subgroup[r2];
      t.prover.sigma_rows[r][col] = sigma;
      t.sigma_polys[col].values[r] = sigma;
    }

  t.constant_polys.push_back(field::PolynomialValues<F>{gate_selector});
  for (auto& sel : lookup_selectors) t.constant_polys.push_back(field::PolynomialValues<F>{sel});
  t.witness.wire_columns = std::move(w);

  TimingTree timing;
  std::vector<field::PolynomialValues<F>> preprocessed = t.constant_polys;
  preprocessed.insert(preprocessed.end(), t.sigma_polys.begin(), t.sigma_polys.end());
  t.prover.constants_sigmas_batch =
      PolynomialBatch::from_values(std::move(preprocessed), c.config.fri_config.rate_bits, false, 0, timing);
  return t;
}

// The Zs batch of one proof in oracle order: the Zs, the partial products round by round,
// then the lookup polynomials round by round. deltas: 4 per round.
inline std::vector<field::PolynomialValues<F>> zs_partial_products_lookups(const TinyCircuit& t,
                                                                           std::span<const F> betas,
                                                                           std::span<const F> gammas,
                                                                           std::span<const F> deltas) {
  const size_t c = t.common.config.num_challenges;
  std::vector<field::PolynomialValues<F>> zs, pps, lookups;
  for (size_t i = 0; i < c; ++i) {
    auto polys = wires_permutation_partial_products_and_zs(t.witness, betas[i], gammas[i], t.prover, t.common);
    zs.push_back(polys.back());
    pps.insert(pps.end(), polys.begin(), polys.end() - 1);
    if (t.common.num_lookup_polys != 0) {
      const std::array<F, 4> d{deltas[4 * i], deltas[4 * i + 1], deltas[4 * i + 2], deltas[4 * i + 3]};
      auto l = compute_lookup_polys(t.witness, d, t.prover, t.common);
      lookups.insert(lookups.end(), l.begin(), l.end());
    }
  }
  zs.insert(zs.end(), pps.begin(), pps.end());
  zs.insert(zs.end(), lookups.begin(), lookups.end());
  return zs;
}

// Challenges of one test proof; lookup deltas start with the betas and gammas.
struct TinyChallenges {
  std::vector<F> betas, gammas, alphas, deltas;
};

inline TinyChallenges random_challenges(const TinyCircuit& t, std::mt19937_64& rng) {
  TinyChallenges ch;
  const size_t c = t.common.config.num_challenges;
  for (size_t i = 0; i < c; ++i) {
    ch.betas.push_back(random_field(rng));
    ch.gammas.push_back(random_field(rng));
    ch.alphas.push_back(random_field(rng));
  }
  if (t.common.num_lookup_polys != 0) {
    ch.deltas = ch.betas;
    ch.deltas.insert(ch.deltas.end(), ch.gammas.begin(), ch.gammas.end());
    for (size_t i = 0; i < 2 * c; ++i) ch.deltas.push_back(random_field(rng));
  }
  return ch;
}

}  // namespace varnak2::testing
