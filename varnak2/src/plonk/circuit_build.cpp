// The build: completes the gate rows (public-input hash, lookups, constants, blinding,
// padding), derives selectors and constant columns, then the permutation, the
// constants-sigmas commitment, the generators and their watch index, and the digest.

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "field/cosets.hpp"
#include "field/fft.hpp"
#include "parallel/parallel.hpp"
#include "util/assert.hpp"
#include "util/bits.hpp"
#include "varnak2/gates/constant.hpp"
#include "varnak2/gates/lookup.hpp"
#include "varnak2/gates/noop.hpp"
#include "varnak2/gates/public_input.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/circuit_data.hpp"
#include "varnak2/plonk/permutation_argument.hpp"
#include "varnak2/util/timing.hpp"

namespace varnak2 {

using field::GoldilocksField;
using field::PolynomialValues;
using Poly = PolynomialValues<GoldilocksField>;

namespace {

// Passed to target_logger, so the build's log lines can be filtered by this name.
constexpr std::string_view LOG_TARGET = "varnak2::plonk::circuit_builder";

// Smallest power of two E >= n whose FRI schedule leaves room for the 3f + 10 blinding
// rows; returns f.
size_t blinding_factor(const CircuitConfig& config, size_t n) {
  // log2_ceil rounds up, so the search starts at the smallest power of two that holds n rows, even
  // before any blinding.
  uint64_t e = uint64_t{1} << util::log2_ceil(n);
  for (;;) {
    // The reduction schedule depends on the size, so it is derived again for each candidate e.
    const FriParams p = config.fri_config.fri_params(util::log2_strict(e), true);
    uint64_t total = 0;
    uint64_t product = 1;
    for (uint64_t b : p.reduction_arity_bits) {
      total += (uint64_t{1} << b) - 1;
      product <<= b;
    }
    // If e = 32768 had arity bits [4, 4, 4], total would be 3 * 15 = 45, product 4096 and e /
    // product 8. With 28 query rounds, f = (1 + 90 + 16) * 28 = 2996, so 8998 blinding rows are
    // needed and n = 20000 fits, since 28998 <= 32768.
    const uint64_t f = (1 + 2 * total + 2 * (e / product)) * config.fri_config.num_query_rounds;
    if (n + 3 * f + 10 <= e) return f;
    e *= 2;
  }
}

// Per representative, the ascending distinct generators watching its class.
std::map<size_t, std::vector<size_t>> watch_index(const std::vector<WitnessGeneratorRef>& generators,
                                                  const Forest& forest) {
  std::vector<std::pair<size_t, size_t>> pairs;  // (rep, generator)
  for (size_t i = 0; i < generators.size(); ++i) {
    for (const Target& t : generators[i]->watch_list()) {
      // parents is read just once per target, without walking up the tree, so the forest's paths
      // must already be compressed. Otherwise a generator could be filed under a node that isn't
      // its class representative.
      const size_t node = forest.target_index(t);
      VYN_ASSERT(node < forest.parents.size(), "index out of bounds: watched target outside the forest");
      pairs.emplace_back(forest.parents[node], i);
    }
  }
  std::sort(pairs.begin(), pairs.end());
  // A generator that watches two targets of one class produces the same pair twice; it must be
  // listed only once.
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());

  std::map<size_t, std::vector<size_t>> index;
  // Pairs are sorted, so each run of equal representatives is one class: (5,0), (5,2), (9,1)
  // becomes 5 -> [0, 2] and 9 -> [1].
  for (size_t a = 0; a < pairs.size();) {
    size_t b = a;
    while (b < pairs.size() && pairs[b].first == pairs[a].first) ++b;
    std::vector<size_t> list;
    list.reserve(b - a);
    for (size_t k = a; k < b; ++k) list.push_back(pairs[k].second);
    // Representatives arrive in ascending order, which makes the end of the map the right hint for
    // each insertion.
    index.emplace_hint(index.end(), pairs[a].first, std::move(list));
    a = b;
  }
  return index;
}

}  // namespace

CircuitData CircuitBuilder::build(std::shared_ptr<RandomSource> rng) {
  auto [data, success] = try_build_with_options(true, std::move(rng));
  if (!success) util::fatal("Failed to build circuit");
  // A structured binding isn't moved implicitly on return, so the move has to be spelled out.
  return std::move(data);
}

// Returns false only when expected common data was set and differs from the result; the data is
// complete in that case too. Without the commitment, the digest is computed over the cap of an
// empty batch. The builder is consumed: members are moved into the result, and at the end it is
// replaced by a fresh builder with the same configuration.
std::pair<CircuitData, bool> CircuitBuilder::try_build_with_options(bool commit_constants_sigmas,
                                                                    std::shared_ptr<RandomSource> rng) {
  // A null source means the shared operating system source. Random generators created below
  // receive this same pointer.
  if (!rng) rng = os_random_source();
  const auto logger = target_logger(LOG_TARGET);

  // ---- 1. entry values ---------------------------------------------------------------
  TimingTree timing("preprocess", LogLevel::Trace);
  const auto start = std::chrono::steady_clock::now();
  const size_t rate_bits = config_.fri_config.rate_bits;
  const size_t cap_height = config_.fri_config.cap_height;
  const size_t num_public_inputs = public_inputs_.size();
  const size_t num_luts = lookup_tables_.size();

  // ---- 2. public-input hash ----------------------------------------------------------
  {
    const std::vector<Target> inputs = public_inputs_;
    // Hashing may add rows of its own, so it runs before the public-input row is placed. from_vec
    // insists on exactly four outputs, which match wires 0 to 3 of that row.
    const HashOutTarget hash = HashOutTarget::from_vec(hash_n_to_m_no_pad(inputs, 4));
    const size_t row = add_gate(PublicInputGate{}, {});
    for (size_t i = 0; i < hash.elements.size(); ++i) connect(hash.elements[i], Target::wire(row, i));
    // The remaining wires of the row take random values, whether or not zero knowledge is enabled.
    for (size_t w = 4; w < config_.num_wires; ++w)
      generators_.push_back(adapt_simple_generator(RandomValueGenerator(Target::wire(row, w), rng)));
  }

  // ---- 3. lookup tables --------------------------------------------------------------
  for (size_t k = 0; k < table_lookups_.size(); ++k) {
    if (table_lookups_[k].empty()) util::fatal("LUT number " + std::to_string(k) + " is unused");
    // Taken before any row of this table's lookups is added, so it marks the start of the range
    // recorded at the end of the iteration.
    const size_t first_lookup_row = row_count();
    if (k >= lookup_tables_.size())
      util::fatal("index idx: " + std::to_string(k) + " greater than the total number of created LUTS: " +
                  std::to_string(lookup_tables_.size()));
    const LookupTable table = lookup_tables_[k];
    VYN_ASSERT(table && !table->empty(), "a lookup table needs at least one entry");
    const std::vector<std::pair<Target, Target>> lookups = table_lookups_[k];

    const GateRef lookup_gate = GateRef::make<LookupGate>(LookupGate::new_from_table(config_, table));
    // A lookup occupies two routed wires, input at 2i and output at 2i + 1. With 80 routed wires a
    // row holds 40 lookups.
    const size_t s = config_.num_routed_wires / 2;
    VYN_ASSERT(s != 0, "chunk size must be non-zero");
    // Whole rows are filled directly and the rest goes through find_slot. For 100 lookups at 40
    // per row, full is 80, giving two direct rows and 20 lookups placed one at a time.
    const size_t full = lookups.size() / s * s;
    for (size_t c = 0; c < full; c += s) {
      const size_t row = add_gate(lookup_gate, {});
      for (size_t i = 0; i < s; ++i) {
        connect(Target::wire(row, 2 * i), lookups[c + i].first);
        connect(Target::wire(row, 2 * i + 1), lookups[c + i].second);
      }
    }
    const GoldilocksField params[1] = {GoldilocksField::from_canonical_u64(k)};
    for (size_t j = full; j < lookups.size(); ++j) {
      const auto [row, i] = find_slot(lookup_gate, params, {});
      connect(Target::wire(row, 2 * i), lookups[j].first);
      connect(Target::wire(row, 2 * i + 1), lookups[j].second);
    }

    // Table rows start only after the table's lookups have been placed, and the table gate below
    // is built with this row number.
    const size_t first_table_row = row_count();
    VYN_ASSERT(config_.num_routed_wires / 3 != 0, "attempt to divide by zero");
    const size_t e = config_.num_routed_wires / 3;
    // Rounds up at three routed wires per entry: 80 routed wires give 26 entries a row, so 256
    // entries need 255 / 26 + 1 = 10 rows. An empty table would make size() - 1 wrap around, which
    // the assertion above rules out.
    const size_t table_rows = (table->size() - 1) / e + 1;
    const GateRef table_gate =
        GateRef::make<LookupTableGate>(LookupTableGate::new_from_table(config_, table, first_table_row));
    for (size_t r = 0; r < table_rows; ++r) add_gate(table_gate, {});
    // Read before the no-op row is added, so that row separates this table from whatever follows
    // without belonging to its range.
    const size_t last_table_row = row_count() - 1;
    add_gate(NoopGate{}, {});
    lookup_row_ranges_.push_back(LookupRowRange{first_lookup_row, first_table_row, last_table_row});
  }

  // ---- 4. constant rows --------------------------------------------------------------
  if (constant_generators_.size() < constant_targets_.size())
    VYN_ASSERT(config_.num_constants > 0, "the circuit uses constants but the configuration has no constant columns");
  // The loop relies on add_gate registering the new row's constant slots. With two constants per
  // row and no free slots, five constants take three rows and leave one slot over. Zero constant
  // columns would add no slots and never finish, hence the assertion.
  while (constant_generators_.size() < constant_targets_.size())
    add_gate(ConstantGate(config_.num_constants), {});

  // ---- 5. constant values, in ascending canonical order ------------------------------
  {
    std::vector<std::pair<GoldilocksField, Target>> constants(constant_targets_.begin(), constant_targets_.end());
    // Sorting makes the slot assignment independent of the container's iteration order. The
    // constants end up in committed columns, so another order would give another digest for the
    // same circuit.
    std::sort(constants.begin(), constants.end(), [](const auto& a, const auto& b) {
      return a.first.to_canonical_u64() < b.first.to_canonical_u64();
    });
    // Slots may outnumber constants; the surplus ones get neither a value nor a connection here.
    const size_t n = std::min(constants.size(), constant_generators_.size());
    for (size_t i = 0; i < n; ++i) {
      const auto& [value, target] = constants[i];
      const ConstantGenerator& slot = constant_generators_[i];
      // The value has to be in the row before the constant columns and the gate generators are
      // derived, because both read the row's constants.
      gate_instances_[slot.row].constants[slot.constant_index] = value;
      connect(Target::wire(slot.row, slot.wire_index), target);
      generators_.push_back(
          adapt_simple_generator(ConstantGenerator(slot.row, slot.constant_index, slot.wire_index, value)));
    }
  }

  // ---- 6-9. blinding, padding, degree ------------------------------------------------
  logger->debug("Degree before blinding & padding: {}", row_count());
  if (config_.zero_knowledge) {
    // Uses the row count before any blinding row is added, since blinding_factor itself reserves
    // room for them.
    const size_t f = blinding_factor(config_, row_count());
    const size_t r = f + 2;
    // r single rows plus z pairs make f + 2 + 2 * (f + 4) = 3f + 10 rows, the amount
    // blinding_factor reserved. For f = 2996 that is 2998 + 6000 = 8998. Changing either count
    // means changing the check there as well.
    const size_t z = f + 4;
    logger->info("Adding {} blinding terms for witness polynomials, and {}*2 for Z polynomials", r, z);
    const GateRef noop = GateRef::make<NoopGate>();
    for (size_t i = 0; i < r; ++i) {
      const size_t row = add_gate(noop, {});
      for (size_t w = 0; w < config_.num_wires; ++w)
        generators_.push_back(adapt_simple_generator(RandomValueGenerator(Target::wire(row, w), rng)));
    }
    for (size_t i = 0; i < z; ++i) {
      const size_t a = add_gate(noop, {});
      const size_t b = add_gate(noop, {});
      // The first row of the pair gets random routed wires and the second repeats them through
      // CopyGenerator. Wires beyond the routed ones are left alone here.
      for (size_t w = 0; w < config_.num_routed_wires; ++w) {
        generators_.push_back(adapt_simple_generator(RandomValueGenerator(Target::wire(a, w), rng)));
        generators_.push_back(adapt_simple_generator(CopyGenerator(Target::wire(a, w), Target::wire(b, w))));
      }
    }
  }
  {
    const GateRef noop = GateRef::make<NoopGate>();
    while (!std::has_single_bit(row_count())) add_gate(noop, {});
  }
  // From here the row count is fixed: the subgroup, columns, forest and FRI parameters are sized
  // by it, so no gate may be added later. Padding made it a power of two, for example 5 rows
  // become 8, as log2_strict requires.
  const size_t degree = row_count();
  logger->debug("Degree after blinding & padding: {}", degree);
  const size_t degree_bits = util::log2_strict(degree);

  // ---- 10. FRI parameters ------------------------------------------------------------
  FriParams fri_params = config_.fri_config.fri_params(degree_bits, config_.zero_knowledge);
  // Folding must not shrink the low-degree extension below the Merkle cap: with degree_bits 12,
  // rate_bits 3 and cap_height 4, the arities may total at most 11 bits.
  if (fri_params.total_arities() > degree_bits + rate_bits - cap_height)
    util::fatal("FRI total reduction arity is too large.");

  // ---- 11-14. gate order, selectors, constant columns --------------------------------
  const size_t quotient_degree_factor = config_.max_quotient_degree_factor;
  std::vector<GateRef> gates(gates_.begin(), gates_.end());
  // Ordering by degree, with the id as tie-break, makes the gate list reproducible. The selectors
  // are computed from this order and stored beside the same list, so it must not be rearranged
  // afterwards.
  std::sort(gates.begin(), gates.end(), [](const GateRef& a, const GateRef& b) {
    const size_t da = a->degree();
    const size_t db = b->degree();
    return da != db ? da < db : a.id() < b.id();
  });

  auto [constant_vecs, selectors_info] = selector_polynomials(gates, gate_instances_, quotient_degree_factor + 1);

  size_t num_lookup_selectors = 0;
  if (num_luts != 0) {
    // Column order matters for the commitment: gate selectors come first, then lookup selectors,
    // then the lookup end selectors, and last the gates' own constants.
    std::vector<Poly> lookup_selectors = selectors_lookup(gates, gate_instances_, lookup_row_ranges_);
    std::vector<Poly> ends = selector_ends_lookups(lookup_row_ranges_, gate_instances_);
    num_lookup_selectors = lookup_selectors.size() + ends.size();
    for (Poly& p : lookup_selectors) constant_vecs.push_back(std::move(p));
    for (Poly& p : ends) constant_vecs.push_back(std::move(p));
  }

  {
    size_t max_constants = 0;
    // The widest gate decides the number of columns; rows with fewer constants keep zero in the
    // remaining ones.
    for (const GateRef& g : gates) max_constants = std::max(max_constants, g->num_constants());
    std::vector<Poly> columns = parallel::map_index(max_constants, [&](size_t j) {
      Poly column;
      column.values.resize(degree, GoldilocksField::ZERO);
      for (size_t r = 0; r < degree; ++r) {
        const auto& row_constants = gate_instances_[r].constants;
        if (j < row_constants.size()) column.values[r] = row_constants[j];
      }
      return column;
    });
    for (Poly& c : columns) constant_vecs.push_back(std::move(c));
  }
  // Counted now because the vector is moved into the commitment or cleared further down.
  const size_t num_constants = constant_vecs.size();

  // ---- 15. subgroup and coset shifts -------------------------------------------------
  std::vector<GoldilocksField> subgroup(degree);
  {
    // Lists the powers of the generator from g^0 up, so entry r is the evaluation point of row r;
    // for degree 8 these are 1, g, ..., g^7.
    const GoldilocksField g = GoldilocksField::primitive_root_of_unity(degree_bits);
    GoldilocksField p = GoldilocksField::ONE;
    for (GoldilocksField& x : subgroup) {
      x = p;
      p = p * g;
    }
  }
  // One shift per routed column keeps the cosets disjoint, so a routed cell has a distinct
  // identifier k * g^row in the permutation.
  std::vector<GoldilocksField> k_is = field::get_unique_coset_shifts(degree, config_.num_routed_wires);

  // ---- II.1 permutation --------------------------------------------------------------
  timing.push("generate sigma polynomials", LogLevel::Debug);
  // Every wire and virtual target must have a node before the copy constraints are merged,
  // including the padding rows. Paths are compressed afterwards because the watch index and the
  // prover's representative table read parents directly.
  Forest forest = Forest::create(config_.num_wires, config_.num_routed_wires, degree, virtual_target_count_);
  for (size_t row = 0; row < degree; ++row)
    for (size_t column = 0; column < config_.num_wires; ++column) forest.add(Target::wire(row, column));
  for (uint64_t index = 0; index < virtual_target_count_; ++index) forest.add(Target::virtual_target(index));
  for (const CopyConstraint& c : copy_constraints_) forest.merge(c.pair.first, c.pair.second);
  forest.compress_paths();
  std::vector<Poly> sigma_vecs = forest.wire_partition().get_sigma_polys(degree_bits, k_is, subgroup);
  timing.pop();

  // ---- II.2-3 root table and commitment ----------------------------------------------
  const size_t max_fft_points =
      size_t{1} << (degree_bits + std::max<size_t>(rate_bits, util::log2_ceil(quotient_degree_factor)));
  // Sized for the larger of two domains, the low-degree extension and the quotient: degree_bits
  // 12, rate_bits 3 and quotient factor 8 give 2^(12 + 3) points.
  field::RootTable<GoldilocksField> root_table = field::fft_root_table<GoldilocksField>(max_fft_points);

  PolynomialBatch constants_sigmas_batch = PolynomialBatch::empty();
  if (commit_constants_sigmas) {
    std::vector<Poly> polys = std::move(constant_vecs);
    // Constants come before sigmas in the batch. The sigma columns are copied and not moved,
    // because the row-wise table for the prover is built from them later.
    polys.insert(polys.end(), sigma_vecs.begin(), sigma_vecs.end());
    constants_sigmas_batch = PolynomialBatch::from_values(std::move(polys), rate_bits, false, cap_height, timing,
                                                          &root_table);
  } else {
    constant_vecs.clear();
  }

  // ---- II.4-5 gate generators, without the never-taken slots of open rows -----------
  std::unordered_map<size_t, size_t> used_ops;
  // Each open slot records a row and how many of its operations are in use. Only partly filled
  // rows appear here, so the others keep their full generator lists.
  for (const auto& [gate, slot] : open_slots_)
    for (const auto& [params, entry] : slot.current_slot) used_ops[entry.first] = entry.second;
  // These join the generators added earlier for public inputs, constants and blinding. The watch
  // index stores positions in this list, so it is built only once the loop has finished.
  for (size_t row = 0; row < degree; ++row) {
    const GateInstance& inst = gate_instances_[row];
    std::vector<WitnessGeneratorRef> gens = inst.gate_type->generators(row, inst.constants);
    if (auto it = used_ops.find(row); it != used_ops.end()) {
      // Without this check, resize could lengthen the list and append null generators instead of
      // trimming it.
      VYN_ASSERT(it->second <= gens.size(), "range end index out of range for slice");
      // Keeps the leading generators: a row with 20 of 40 lookups taken keeps its first 20, and
      // the untaken operations don't wait for inputs that nobody sets.
      gens.resize(it->second);
    }
    for (WitnessGeneratorRef& g : gens) generators_.push_back(std::move(g));
  }

  // ---- II.6-9 watch index and counts -------------------------------------------------
  std::map<size_t, std::vector<size_t>> watchers_by_rep = watch_index(generators_, forest);

  if (gates.empty()) util::fatal("No gates?");
  size_t num_gate_constraints = 0;
  // A row holds one gate, so gates can share constraint positions and the largest count is enough;
  // no sum is needed.
  for (const GateRef& g : gates) num_gate_constraints = std::max(num_gate_constraints, g->num_constraints());
  const size_t num_partial_products_value = num_partial_products(config_.num_routed_wires, quotient_degree_factor);
  size_t num_lookup_polys = 0;
  if (num_luts != 0) {
    const size_t d = config_.max_quotient_degree_factor - 1;
    VYN_ASSERT(d != 0, "attempt to divide by zero");
    const size_t s = config_.num_routed_wires / 2;
    // Rounds s / d up and adds one: 80 routed wires and factor 8 give s = 40 and d = 7, hence 6 +
    // 1 = 7 polynomials.
    num_lookup_polys = (s + d - 1) / d + 1;
  }

  // ---- II.10 circuit digest ----------------------------------------------------------
  MerkleCap constants_sigmas_cap = constants_sigmas_batch.cap();
  const std::vector<GoldilocksField> no_separator;
  // Ties the circuit to its committed columns, the optional separator and the size, so a change in
  // any of these inputs changes what is hashed. The result goes to both the prover's and the
  // verifier's data.
  const HashOut digest = circuit_digest(
      constants_sigmas_cap, separator_elements_ ? std::span<const GoldilocksField>(*separator_elements_) : no_separator,
      degree_bits);

  // ---- II.11-12 common data and the expected-data check ------------------------------
  CommonCircuitData common{
      .config = std::move(config_),
      .fri_params = std::move(fri_params),
      .gates = std::move(gates),
      .selectors_info = std::move(selectors_info),
      .quotient_degree_factor = quotient_degree_factor,
      .num_gate_constraints = num_gate_constraints,
      .num_constants = num_constants,
      .num_public_inputs = num_public_inputs,
      .k_is = std::move(k_is),
      .num_partial_products = num_partial_products_value,
      .num_lookup_polys = num_lookup_polys,
      .num_lookup_selectors = num_lookup_selectors,
      .luts = std::move(lookup_tables_),
  };

  bool success = true;
  if (expected_common_data_) {
    // A mismatch is reported through the flag and not treated as fatal here; build turns it into a
    // fatal error.
    if (!(*expected_common_data_ == common)) {
      logger->warn("The expected circuit data passed to cyclic recursion method did not match the actual circuit");
      success = false;
    }
    expected_common_data_.reset();
  }

  // ---- II.13-14 sigma rows and the prover's data -------------------------------------
  VYN_ASSERT(!sigma_vecs.empty(), "index out of bounds: no routed columns");
  // Transposes the sigma columns so that sigma_rows[r][c] equals sigma_vecs[c].values[r], which
  // keeps one row's values together in memory.
  std::vector<std::vector<GoldilocksField>> sigma_rows = parallel::map_index(degree, [&](size_t r) {
    std::vector<GoldilocksField> row(sigma_vecs.size());
    for (size_t c = 0; c < sigma_vecs.size(); ++c) row[c] = sigma_vecs[c].values[r];
    return row;
  });

  // Moves the generators, watch index, commitment and forest parents into the result, so whatever
  // reads the local copies has to run earlier.
  CircuitData data{
      .prover_data =
          ProverOnlyCircuitData{
              .generators = std::move(generators_),
              .watchers_by_rep = std::move(watchers_by_rep),
              .constants_sigmas_batch = std::move(constants_sigmas_batch),
              .sigma_rows = std::move(sigma_rows),
              .subgroup = std::move(subgroup),
              .public_inputs = std::move(public_inputs_),
              .representatives = std::move(forest.parents),
              .root_table = std::move(root_table),
              .lookup_row_ranges = lookup_row_ranges_,
              .table_lookups = table_lookups_,
              .circuit_digest = digest,
              .generator_index = {},
          },
      .verifier_data = VerifierOnlyCircuitData{.constants_sigmas_cap = std::move(constants_sigmas_cap),
                                               .circuit_digest = digest},
      .common_data = std::move(common),
  };
  {
    // Built last from the stored members, as the locals were moved from. The wire count is also
    // read from common_data because config_ was moved there.
    ProverOnlyCircuitData& p = data.prover_data;
    p.generator_index = GeneratorIndex::build(p.generators, p.representatives, p.watchers_by_rep,
                                              data.common_data.config.num_wires, data.common_data.degree());
  }

  // ---- II.15-17 timing; the rest of the builder is dropped ---------------------------
  timing.print();
  if (logger->should_log(spdlog::level::debug)) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
    // Whole seconds and the remaining nanoseconds are converted separately, so 2.5 s is computed
    // as 2 + 500000000 / 1e9.
    const float seconds = static_cast<float>(secs.count()) + static_cast<float>(nanos.count()) / 1e9f;
    logger->debug("Building circuit took {}s", seconds);
  }
  *this = CircuitBuilder(data.common_data.config);
  return {std::move(data), success};
}

}  // namespace varnak2
