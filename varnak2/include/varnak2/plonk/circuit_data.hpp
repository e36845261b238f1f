#pragma once
// The data a built circuit is proved and verified with: the common data both sides
// share, what only the prover needs (generators, commitment, permutation), and the
// verifier key (constants-sigmas cap and circuit digest).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "field/extension.hpp"
#include "field/fft.hpp"
#include "field/goldilocks.hpp"
#include "varnak2/fri/fri_params.hpp"
#include "varnak2/fri/polynomial_batch.hpp"
#include "varnak2/fri/structure.hpp"
#include "varnak2/gates/gate.hpp"
#include "varnak2/gates/lookup_types.hpp"
#include "varnak2/gates/selectors.hpp"
#include "varnak2/hash/hash_types.hpp"
#include "varnak2/hash/merkle_proofs.hpp"
#include "varnak2/iop/generator.hpp"
#include "varnak2/iop/target.hpp"
#include "varnak2/plonk/config.hpp"
#include "varnak2/plonk/fri_instance.hpp"

namespace varnak2 {

// ceil(n / max_degree) - 1: the partial products of a permutation argument over n
// columns whose products take max_degree factors each. Fatal division by zero for
// max_degree = 0.
inline size_t num_partial_products(size_t n, size_t max_degree) {
  const size_t q = n / max_degree;
  return n % max_degree == 0 ? q - 1 : q;
}

struct CommonCircuitData {
  using F = field::GoldilocksField;

  CircuitConfig config;
  FriParams fri_params;
  // Sorted by (degree, id); a type's position is the selector value of its rows.
  std::vector<GateRef> gates;
  SelectorsInfo selectors_info;
  size_t quotient_degree_factor = 0;
  // The largest num_constraints over `gates`.
  size_t num_gate_constraints = 0;
  // Gate selectors, then lookup selectors, then constant columns.
  size_t num_constants = 0;
  size_t num_public_inputs = 0;
  // One coset shift per routed column.
  std::vector<F> k_is;
  size_t num_partial_products = 0;
  size_t num_lookup_polys = 0;
  size_t num_lookup_selectors = 0;
  // The circuit's lookup tables in registration order; gates and generators write a
  // table as its position here.
  std::vector<LookupTable> luts;

  size_t degree_bits() const { return fri_params.degree_bits; }
  size_t degree() const { return size_t{1} << degree_bits(); }
  size_t lde_size() const { return size_t{1} << (degree_bits() + config.fri_config.rate_bits); }
  // Generator of the multiplicative coset's LDE subgroup.
  F lde_generator() const { return F::primitive_root_of_unity(degree_bits() + config.fri_config.rate_bits); }
  size_t constraint_degree() const { return quotient_degree_factor + 1; }
  size_t quotient_degree() const { return quotient_degree_factor * degree(); }
  size_t num_selectors() const { return selectors_info.num_selectors(); }

  // Positions within the constants-sigmas oracle.
  IndexRange constants_range() const { return {num_selectors() + num_lookup_selectors, num_constants}; }
  IndexRange sigmas_range() const { return {num_constants, num_constants + config.num_routed_wires}; }
  size_t num_preprocessed_polys() const { return sigmas_range().end; }

  // Positions within the Zs-partial-products-lookups oracle.
  IndexRange zs_range() const { return {0, config.num_challenges}; }
  IndexRange partial_products_range() const {
    return {config.num_challenges, config.num_challenges * (1 + num_partial_products)};
  }
  size_t num_zs_partial_products_polys() const { return config.num_challenges * (1 + num_partial_products); }
  size_t num_all_lookup_polys() const { return config.num_challenges * num_lookup_polys; }
  IndexRange lookup_range() const {
    return {num_zs_partial_products_polys(), num_zs_partial_products_polys() + num_all_lookup_polys()};
  }
  size_t num_quotient_polys() const { return config.num_challenges * quotient_degree_factor; }

  // ---- FRI instance ----------------------------------------------------------------
  CircuitOpeningCounts opening_counts() const { return CircuitOpeningCounts::of(*this); }
  std::vector<FriOracleShape> fri_oracles() const { return varnak2::fri_oracles(opening_counts()); }
  std::vector<FriPolynomialInfo> fri_all_polys() const { return varnak2::fri_all_polys(opening_counts()); }
  std::vector<FriPolynomialInfo> fri_next_batch_polys() const {
    return varnak2::fri_next_batch_polys(opening_counts());
  }
  FriInstanceInfo get_fri_instance(const field::QuadraticExtension& zeta) const {
    return varnak2::get_fri_instance(opening_counts(), zeta);
  }
  // Asks the builder for the constants 0, g, 0 and one extension multiply-add.
  template <class Builder>
  FriInstanceInfoTarget get_fri_instance_target(Builder& builder, const ExtensionTarget& zeta) const {
    return varnak2::get_fri_instance_target(opening_counts(), builder, zeta);
  }

  // Field by field: gate types by id, field elements by canonical value, tables by
  // their pairs.
  friend bool operator==(const CommonCircuitData& a, const CommonCircuitData& b);

  // CommonCircuitData { config: ..., fri_params: ..., gates: [...], ..., luts: [] }.
  // Other components hash this text, so it is fixed to the byte.
  std::string to_debug_string() const;
};

std::ostream& operator<<(std::ostream& os, const CommonCircuitData& c);

struct VerifierOnlyCircuitData {
  // Empty when the constants and sigmas were not committed.
  MerkleCap constants_sigmas_cap;
  HashOut circuit_digest;

  friend bool operator==(const VerifierOnlyCircuitData&, const VerifierOnlyCircuitData&) = default;
};

struct ProverOnlyCircuitData {
  using F = field::GoldilocksField;

  // Position = generator index.
  std::vector<WitnessGeneratorRef> generators;
  // Representative node index -> ascending, distinct indices of the generators watching
  // some target of its class.
  std::map<size_t, std::vector<size_t>> watchers_by_rep;
  // Constant polynomials, then sigma polynomials; or the empty batch.
  PolynomialBatch constants_sigmas_batch = PolynomialBatch::empty();
  // sigma_rows[r][c]: sigma of routed column c at subgroup point r.
  std::vector<std::vector<F>> sigma_rows;
  // g^0 .. g^(degree - 1).
  std::vector<F> subgroup;
  std::vector<Target> public_inputs;
  // Forest node index -> its representative: wire cells row by row, then virtual
  // targets.
  std::vector<size_t> representatives;
  // For 2^(degree_bits + max(rate_bits, log2_ceil(quotient_degree_factor))) points.
  std::optional<field::RootTable<F>> root_table;
  std::vector<LookupRowRange> lookup_row_ranges;
  std::vector<std::vector<std::pair<Target, Target>>> table_lookups;
  HashOut circuit_digest;
  // `generators` and `watchers_by_rep` in flat arrays for witness generation.
  GeneratorIndex generator_index;
};

struct CircuitData {
  ProverOnlyCircuitData prover_data;
  VerifierOnlyCircuitData verifier_data;
  CommonCircuitData common_data;
};

// The circuit digest: hash_no_pad of the cap's elements (entry 0 first), the four
// elements of hash_pad(separator elements, or none), then degree_bits.
HashOut circuit_digest(const MerkleCap& constants_sigmas_cap,
                       std::span<const field::GoldilocksField> separator_elements, uint64_t degree_bits);

}  // namespace varnak2
