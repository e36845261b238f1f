/*
 * Produces a proof from a circuit and its inputs. The generators complete a partial witness,
 * lookup wires are added to it, and the result becomes column polynomials that are committed in
 * three stages: wires, then Z's with partial products and lookups, then the quotient. One
 * challenger runs through all stages, and each challenge is drawn after the commitments it must
 * depend on, so the order of observing and drawing is part of the protocol. Missing values, inputs
 * outside a table and an indivisible quotient come back as errors, while mismatched circuit data
 * trips assertions. Large buffers are released as soon as later stages can do without them.
 */
#include "varnak2/plonk/prover.hpp"

#include <spdlog/fmt/fmt.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "field/polynomial.hpp"
#include "parallel/parallel.hpp"
#include "util/assert.hpp"
#include "varnak2/fri/oracle.hpp"
#include "varnak2/fri/polynomial_batch.hpp"
#include "varnak2/hash/hashing.hpp"
#include "varnak2/iop/challenger.hpp"
#include "varnak2/iop/generator.hpp"
#include "varnak2/plonk/opening_set.hpp"
#include "varnak2/plonk/openings.hpp"
#include "varnak2/plonk/permutation_polys.hpp"
#include "varnak2/plonk/quotient.hpp"

namespace varnak2 {
namespace {

using F = field::GoldilocksField;
using FE = field::QuadraticExtension;
using BaseValues = field::PolynomialValues<F>;
using BaseCoeffs = field::PolynomialCoeffs<F>;

// Marks an input value that has no table entry. No table can be long enough for this to be a real
// index.
constexpr size_t NO_ENTRY = SIZE_MAX;

// Returns the bare unexpected rather than a full expected, so functions with different result
// types can all return it directly.
std::unexpected<ProverError> fail(ProverErrorKind kind, std::string message) {
  return std::unexpected(ProverError{kind, std::move(message)});
}

// The writes that bind the looked-up values to their tables: padding of each table's
// last looking row with its first entry, and every entry's multiplicity.
std::expected<void, ProverError> set_lookup_wires(const ProverOnlyCircuitData& prover_data,
                                                  const CommonCircuitData& common_data, PartitionWitness& witness) {
  // A looking slot takes two wires, input and output; a table slot takes three, the last of which
  // holds the multiplicity. With 80 routed wires that makes 40 looking slots and 26 table slots
  // per row.
  const size_t looking_slots = common_data.config.num_routed_wires / 2;
  const size_t table_slots = common_data.config.num_routed_wires / 3;
  const auto set = [&](size_t row, size_t column, F value) -> std::expected<void, ProverError> {
    if (auto r = witness.set_target_returning_rep(Target::wire(row, column), value); !r) {
      return std::unexpected(ProverError::from_witness(std::move(r.error())));
    }
    return {};
  };

  // Maps an input from 0 to 65535 straight to its entry index. It is allocated once and refilled
  // for each table, so entries of the previous table cannot leak into the next.
  std::vector<size_t> entry_of_input(size_t{1} << 16);
  for (size_t t = 0; t < prover_data.lookup_row_ranges.size(); ++t) {
    VYN_ASSERT(t < common_data.luts.size(), "lookup rows without a table");
    VYN_ASSERT(t < prover_data.table_lookups.size(), "lookup rows without a lookup list");
    VYN_ASSERT(looking_slots > 0, "too few routed wires for the lookup gates");
    const std::vector<LookupEntry>& table = *common_data.luts[t];
    const auto& lookups = prover_data.table_lookups[t];
    const LookupRowRange& rows = prover_data.lookup_row_ranges[t];
    VYN_ASSERT(table.empty() || table_slots > 0, "too few routed wires for the lookup table gates");

    std::fill(entry_of_input.begin(), entry_of_input.end(), NO_ENTRY);
    // A repeated input counts on its later entry.
    for (size_t e = 0; e < table.size(); ++e) entry_of_input[table[e].first] = e;

    std::vector<uint64_t> multiplicities(table.size(), 0);
    for (size_t k = 0; k < lookups.size(); ++k) {
      const std::optional<F> input = witness.find_target_value(lookups[k].first);
      if (!input) {
        return fail(ProverErrorKind::MissingValue, fmt::format("lookup {} into table {} has no input value", k, t));
      }
      const uint64_t v = input->to_canonical_u64();
      // The bound is tested before indexing because a field element can be far larger than 65535;
      // such a value is treated like any other input missing from the table.
      const size_t e = v < entry_of_input.size() ? entry_of_input[v] : NO_ENTRY;
      if (e == NO_ENTRY) {
        return fail(ProverErrorKind::LookupInputNotInTable,
                    fmt::format("lookup {} into table {}: input {} is not in the table", k, t, v));
      }
      ++multiplicities[e];
    }

    // Counts the unused slots of the last looking row. With 40 slots and 45 lookups, 45 % 40 = 5
    // and 35 stay free. The outer remainder turns 40 into 0 when the row is exactly full, and also
    // when there are no lookups.
    const size_t free_slots = (looking_slots - lookups.size() % looking_slots) % looking_slots;
    if (free_slots > 0) {
      VYN_ASSERT(rows.first_table_row > 0 && !table.empty(), "lookup padding without a looking row");
      // The last looking row sits directly before the first table row. The assertion above keeps
      // this subtraction from wrapping below zero.
      const size_t row = rows.first_table_row - 1;
      for (size_t s = looking_slots - free_slots; s < looking_slots; ++s) {
        if (auto r = set(row, 2 * s, F::from_canonical_u64(table[0].first)); !r) return r;
        if (auto r = set(row, 2 * s + 1, F::from_canonical_u64(table[0].second)); !r) return r;
        // Padding is a real lookup of entry 0 as far as the argument is concerned, so it has to be
        // counted, or the two sides would not balance.
        ++multiplicities[0];
      }
    }

    // Runs after the padding, when the counts are final. Entries fill the table rows from the last
    // one upwards: with 26 slots, entry 0 goes to the last table row at column 2, and entry 27 to
    // the row before it, slot 1, column 5. Entries that were never looked up get an explicit zero.
    for (size_t e = 0; e < table.size(); ++e) {
      const size_t row = rows.last_table_row - e / table_slots;
      if (auto r = set(row, 3 * (e % table_slots) + 2, F::from_canonical_u64(multiplicities[e])); !r) return r;
    }
  }
  return {};
}

// Cuts each round's quotient to q chunks of n coefficients, round 0's chunks first.
//
// Beyond the q·n bound, the top q coefficients are checked too: the constraints have
// degree at most q + 1 in polynomials of degree n - 1, so a true quotient has degree
// below q·(n - 1). With q a power of two the q·n bound alone says nothing (the quotient
// domain has exactly q·n points), and an unsatisfied witness would yield a proof that
// merely fails to verify instead of an error.
std::expected<std::vector<BaseCoeffs>, ProverError> split_quotient_polys(std::vector<BaseCoeffs> quotients, size_t q,
                                                                     size_t n) {
  const size_t len = q * n;
  // For q = 8 and n = 8 the length is 64 and this bound is 56, so coefficients 56 to 63 must be
  // zero as well.
  const size_t degree_bound = q * (n - 1);
  const auto all_zero_from = [](const std::vector<F>& c, size_t from) {
    return std::all_of(c.begin() + static_cast<std::ptrdiff_t>(from), c.end(), [](F x) { return x.is_zero(); });
  };
  const std::vector<uint8_t> failed = parallel::map_index(quotients.size(), [&](size_t i) -> uint8_t {
    const auto& c = quotients[i].coeffs;
    // The length test has to come first, since the scans below start at an offset that would lie
    // past the end of a shorter vector. The codes 1 to 3 select the message further down.
    if (c.size() < len) return 1;
    if (!all_zero_from(c, len)) return 2;
    return all_zero_from(c, degree_bound) ? 0 : 3;
  });
  // Goes through the results in index order, so the error describes the first failing round
  // however the parallel work was scheduled.
  for (const uint8_t f : failed) {
    if (f == 0) continue;
    const char* condition = f == 1   ? "Condition failed: `self.len() >= len`"
                            : f == 2 ? "Condition failed: `self.coeffs[len..].iter().all(F::is_zero)`"
                                     : "Condition failed: `self.coeffs[q * (n - 1)..].iter().all(F::is_zero)`";
    return fail(ProverErrorKind::QuotientNotDivisible,
                fmt::format("Quotient has failed, the vanishing polynomial is not divisible by Z_H: {}", condition));
  }
  return parallel::map_index(quotients.size() * q, [&](size_t k) {
    // Chunk k comes from round k / q and starts at coefficient (k % q) * n. With q = 8, k = 11 is
    // round 1, coefficients 3n up to 4n. Leaving out the tail loses nothing, because it was
    // checked to be zero.
    const auto first = quotients[k / q].coeffs.begin() + static_cast<std::ptrdiff_t>((k % q) * n);
    return BaseCoeffs{std::vector<F>(first, first + static_cast<std::ptrdiff_t>(n))};
  });
}

}  // namespace

namespace prover {

// Runs the generators on the inputs to obtain the witness, then hands over to the function below,
// which also accepts a witness made elsewhere.
ProveResult prove(const ProverOnlyCircuitData& prover_data, const CommonCircuitData& common_data, PartialWitness inputs,
                  TimingTree& timing, RandomSource* rng) {
  timing.push(fmt::format("run {} generators", prover_data.generators.size()), LogLevel::Debug);
  auto witness = generate_partial_witness(std::move(inputs), prover_data, common_data);
  if (!witness) return std::unexpected(ProverError::from_witness(std::move(witness.error())));
  timing.pop();
  return prove_with_partition_witness(prover_data, common_data, std::move(*witness), timing, rng);
}

// Takes the witness by value because it writes the lookup wires into it and then consumes it. The
// witness must have this circuit's number of wires and rows.
ProveResult prove_with_partition_witness(const ProverOnlyCircuitData& prover_data, const CommonCircuitData& common_data,
                                         PartitionWitness witness, TimingTree& timing, RandomSource* rng) {
  const CircuitConfig& config = common_data.config;
  const size_t c = config.num_challenges;
  const size_t n = common_data.degree();
  const size_t q = common_data.quotient_degree_factor;
  const size_t rate_bits = config.fri_config.rate_bits;
  const size_t cap_height = config.fri_config.cap_height;
  const bool blinding = config.zero_knowledge;
  // A null pointer stands for prover data without a precomputed root table; the same pointer goes
  // to all three commitments.
  const field::RootTable<F>* root_table = prover_data.root_table ? &*prover_data.root_table : nullptr;
  const bool has_lookups = !common_data.luts.empty();
  VYN_ASSERT(witness.num_wires() == config.num_wires && witness.num_rows() == n,
             "the partition witness is not of this circuit");

  // Has to come before the full witness is built, because these writes would otherwise be missing
  // from the committed wire columns.
  if (auto r = set_lookup_wires(prover_data, common_data, witness); !r) return std::unexpected(std::move(r.error()));

  std::vector<F> public_inputs;
  public_inputs.reserve(prover_data.public_inputs.size());
  for (size_t i = 0; i < prover_data.public_inputs.size(); ++i) {
    const std::optional<F> v = witness.find_target_value(prover_data.public_inputs[i]);
    if (!v) return fail(ProverErrorKind::MissingValue, fmt::format("public input {} has no value", i));
    public_inputs.push_back(*v);
  }
  // The hash, not the list itself, enters the transcript and the quotient, which ties the proof to
  // these exact values in this order.
  const HashOut public_inputs_hash = PoseidonHash::hash_no_pad(public_inputs);

  MatrixWitness matrix;
  {
    TimingScope scope(timing, "compute full witness");
    // Moving into a local frees the partition form at the end of this block, leaving only the
    // matrix in memory.
    const PartitionWitness consumed = std::move(witness);
    matrix = consumed.full_witness();
  }

  std::vector<BaseValues> wire_values;
  {
    TimingScope scope(timing, "compute wire polynomials");
    // The permutation and lookup arguments read only the routed wires: the other columns
    // move into the commitment instead of being held twice over.
    const size_t routed = config.num_routed_wires;
    // Each index touches its own column alone, so moving columns out inside the parallel loop does
    // not conflict with the other indices.
    wire_values = parallel::map_index(matrix.wire_columns.size(), [&](size_t j) {
      return j < routed ? BaseValues{matrix.wire_columns[j]} : BaseValues{std::move(matrix.wire_columns[j])};
    });
    // Drops the columns that were just emptied. The minimum keeps resize from adding columns when
    // there are fewer than the routed count.
    matrix.wire_columns.resize(std::min(routed, matrix.wire_columns.size()));
    matrix.wire_columns.shrink_to_fit();
  }

  PolynomialBatch wires_batch = PolynomialBatch::empty();
  {
    TimingScope scope(timing, "compute wires commitment");
    wires_batch =
        PolynomialBatch::from_values(std::move(wire_values), rate_bits, blinding, cap_height, timing, root_table, rng);
  }

  // The circuit digest and the public input hash go in before the first commitment, so every
  // challenge depends on which circuit and which inputs are being proved. A verifier has to repeat
  // the same sequence to get the same challenges.
  Challenger challenger;
  challenger.observe_hash(prover_data.circuit_digest);
  challenger.observe_hash(public_inputs_hash);
  challenger.observe_cap(wires_batch.cap());

  const std::vector<F> betas = challenger.get_n_challenges(c);
  const std::vector<F> gammas = challenger.get_n_challenges(c);
  std::vector<F> deltas;
  // Lookups need four challenges per round. The betas and gammas supply the first 2c and only the
  // other 2c are drawn anew, and only if the circuit has tables. For c = 2 the list is b0, b1, g0,
  // g1 and four new ones, so round 0 uses b0, b1, g0, g1 and round 1 uses the new four.
  if (has_lookups) {
    deltas.reserve(4 * c);
    deltas.insert(deltas.end(), betas.begin(), betas.end());
    deltas.insert(deltas.end(), gammas.begin(), gammas.end());
    const std::vector<F> more = challenger.get_n_challenges(2 * c);
    deltas.insert(deltas.end(), more.begin(), more.end());
  }

  VYN_ASSERT(q < config.num_routed_wires,
             "When the number of routed wires is smaller that the degree, we should change the logic to avoid "
             "computing partial products.");

  std::vector<BaseValues> zs_polys;
  {
    TimingScope scope(timing, "compute partial products");
    std::vector<std::vector<BaseValues>> rounds;
    rounds.reserve(c);
    for (size_t i = 0; i < c; ++i) {
      rounds.push_back(
          wires_permutation_partial_products_and_zs(matrix, betas[i], gammas[i], prover_data, common_data));
      VYN_ASSERT(!rounds.back().empty(), "a permutation round without its Z polynomial");
    }
    zs_polys.reserve(c * (1 + common_data.num_partial_products) + common_data.num_all_lookup_polys());
    // Each round ends with its Z, but the commitment wants all Z's first. Two rounds of [p0, p1,
    // Z] and [r0, r1, Y] become Z, Y, p0, p1, r0, r1, with lookup polynomials after them.
    for (auto& round : rounds) zs_polys.push_back(std::move(round.back()));
    for (auto& round : rounds) {
      // Stops one short of the end because the last element, the Z, has already been moved out.
      for (size_t j = 0; j + 1 < round.size(); ++j) zs_polys.push_back(std::move(round[j]));
    }
  }

  if (has_lookups) {
    for (size_t i = 0; i < c; ++i) {
      const std::array<F, 4> round_deltas{deltas[4 * i], deltas[4 * i + 1], deltas[4 * i + 2], deltas[4 * i + 3]};
      for (auto& p : compute_lookup_polys(matrix, round_deltas, prover_data, common_data)) {
        zs_polys.push_back(std::move(p));
      }
    }
  }

  // The wire values are all in the polynomials now.
  matrix = {};

  PolynomialBatch zs_batch = PolynomialBatch::empty();
  {
    TimingScope scope(timing, "commit to partial products, Z's and, if any, lookup polynomials");
    zs_batch =
        PolynomialBatch::from_values(std::move(zs_polys), rate_bits, blinding, cap_height, timing, root_table, rng);
  }

  challenger.observe_cap(zs_batch.cap());
  // The alphas combine the constraints, so they are drawn only once the Z commitment is fixed;
  // known earlier, they could influence the polynomials they are meant to test.
  const std::vector<F> alphas = challenger.get_n_challenges(c);

  std::vector<BaseCoeffs> quotient_polys;
  {
    TimingScope scope(timing, "compute quotient polys");
    quotient_polys = compute_quotient_polys(common_data, prover_data, public_inputs_hash, wires_batch, zs_batch, betas,
                                            gammas, deltas, alphas);
  }
  // From here on only the rows the openings query are read from these two; the
  // quotient's commitment would otherwise sit beside both extensions whole.
  wires_batch.release_lde();
  zs_batch.release_lde();

  std::vector<BaseCoeffs> quotient_chunks;
  {
    TimingScope scope(timing, "split up quotient polys");
    auto split = split_quotient_polys(std::move(quotient_polys), q, n);
    if (!split) return std::unexpected(std::move(split.error()));
    quotient_chunks = std::move(*split);
  }

  PolynomialBatch quotient_batch = PolynomialBatch::empty();
  {
    TimingScope scope(timing, "commit to quotient polys");
    quotient_batch = PolynomialBatch::from_coeffs(std::move(quotient_chunks), rate_bits, blinding, cap_height, timing,
                                                  root_table, rng);
  }

  challenger.observe_cap(quotient_batch.cap());
  // The opening point comes after all three commitments, so no committed polynomial can depend on
  // it.
  const FE zeta = challenger.get_extension_challenge();

  VYN_ASSERT(common_data.degree_bits() <= FE::TWO_ADICITY, "assertion failed: n_log <= Self::TWO_ADICITY");
  // Generates the subgroup of the rows, so g * zeta is the point one row after zeta, where the
  // next values are opened. The assertion comes first because the field has no root of unity of a
  // higher order.
  const FE g = FE::primitive_root_of_unity(common_data.degree_bits());
  // Raising zeta to the power 2^degree_bits gives one exactly when zeta lies in the subgroup. The
  // vanishing polynomial is zero there, so the quotient relation could not be checked at that
  // point.
  if (zeta.exp_power_of_2(common_data.degree_bits()).is_one()) {
    return fail(ProverErrorKind::OpeningPointInSubgroup, "Opening point is in the subgroup.");
  }

  OpeningSet openings;
  {
    TimingScope scope(timing, "construct the opening set, including lookups");
    openings = new_opening_set(zeta, g, prover_data.constants_sigmas_batch, wires_batch, zs_batch, quotient_batch,
                               common_data);
  }

  // The opened values are observed before the FRI proof starts, so its challenges depend on the
  // claimed values as well as on the caps.
  for (const FriOpeningBatch& batch : to_fri_openings(openings).batches) {
    challenger.observe_extension_elements(batch.values);
  }

  const FriInstanceInfo instance = common_data.get_fri_instance(zeta);
  FriProof opening_proof;
  {
    TimingScope scope(timing, "compute opening proofs");
    // The position in this array is the oracle's number in the FRI instance and matches the order
    // in num_leaves_per_oracle.
    const std::array<const PolynomialBatch*, 4> oracles{&prover_data.constants_sigmas_batch, &wires_batch, &zs_batch,
                                                        &quotient_batch};
    opening_proof = prove_openings(instance, oracles, challenger, common_data.fri_params, timing);
  }

  // The caps are moved out only now, because the opening proof still needed the batches whole. The
  // cap of the constants and sigmas is not included, since it belongs to the circuit and not to a
  // single proof.
  return ProofWithPublicInputs{
      Proof{
          std::move(wires_batch.merkle_tree.cap),
          std::move(zs_batch.merkle_tree.cap),
          std::move(quotient_batch.merkle_tree.cap),
          std::move(openings),
          std::move(opening_proof),
      },
      std::move(public_inputs),
  };
}

}  // namespace prover

// Convenience form for callers who need no timings: the tree is local and is dropped on return.
ProveResult prove(const CircuitData& circuit, PartialWitness inputs, RandomSource* rng) {
  TimingTree timing;
  return prover::prove(circuit.prover_data, circuit.common_data, std::move(inputs), timing, rng);
}

}  // namespace varnak2
