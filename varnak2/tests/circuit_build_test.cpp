/*
 * Builds circuits with CircuitBuilder and checks the CircuitData that comes out: padding, constant
 * columns, generators, copy-constraint data, digest and debug text. The broadest check is
 * expect_satisfied, which generates a full witness, evaluates the gate constraints row by row and
 * compares wires along the sigma cycles. SmallCircuit is shared by several tests, and seeded gives
 * builds a repeatable random source so that their results can be compared. Configurations that
 * must stop the build are covered by death tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "field/extension.hpp"
#include "field/goldilocks.hpp"
#include "parallel/parallel.hpp"
#include "varnak2/gates/arithmetic_base.hpp"
#include "varnak2/gates/constant.hpp"
#include "varnak2/gates/lookup_types.hpp"
#include "varnak2/gates/noop.hpp"
#include "varnak2/gates/poseidon.hpp"
#include "varnak2/hash/hashing.hpp"
#include "varnak2/iop/generator.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/iop/witness.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/circuit_data.hpp"

namespace varnak2 {
namespace {

using field::GoldilocksField;
using field::QuadraticExtension;
using F = GoldilocksField;

F f(uint64_t v) { return F::from_canonical_u64(v); }

// A call starts a new source at the given seed, so two builds see the same random values. One
// source shared between builds would carry on its sequence instead.
std::shared_ptr<RandomSource> seeded(uint64_t seed = 1) { return std::make_shared<SeededRandomSource>(seed); }

// The constant polynomials (selectors, lookup selectors, constant columns) as values.
std::vector<std::vector<F>> constant_values(const CircuitData& data) {
  // The batch keeps the constant polynomials ahead of the sigmas, in coefficient form. fft()
  // evaluates them over the subgroup, so out[i][r] is column i at row r.
  std::vector<std::vector<F>> out;
  const auto& polys = data.prover_data.constants_sigmas_batch.polynomials;
  for (size_t i = 0; i < data.common_data.num_constants; ++i) out.push_back(polys[i].fft().values);
  return out;
}

size_t count_generators(const CircuitData& data, const std::string& id) {
  return std::count_if(data.prover_data.generators.begin(), data.prover_data.generators.end(),
                       [&](const WitnessGeneratorRef& g) { return g->id() == id; });
}

// A small circuit over every kind of row the build handles: gadget arithmetic, a
// Poseidon hash, constants, public inputs.
struct SmallCircuit {
  // Kept as members so that tests can set them in a PartialWitness or add more gates on them. They
  // are assigned in the constructor body because creating them needs builder.
  Target x, y;
  CircuitBuilder builder{CircuitConfig{}};

  SmallCircuit() {
    x = builder.new_virtual_target();
    y = builder.new_virtual_target();
    const Target z = builder.arithmetic(f(3), f(5), x, y, x);  // 3xy + 5x
    // This is z * z + 9y. With x = 7 and y = 11, z is 3 * 77 + 35 = 266 and w is 70756 + 99 =
    // 70855.
    const Target w = builder.arithmetic(f(1), f(9), z, z, y);
    std::vector<Target> in = {x, y, z, w, builder.constant(f(12345))};
    const HashOutTarget h = builder.hash_n_to_hash_no_pad(in);
    builder.append_public_input(z);
    for (const Target& t : h.elements) builder.append_public_input(t);
  }
};

TEST(CircuitBuild, NumPartialProducts) {
  // 80 factors in chunks of 8 make 10 chunks, and the last needs no stored product, which leaves
  // 9. 81 factors round up to 11 chunks, and a single chunk stores nothing.
  EXPECT_EQ(num_partial_products(80, 8), 9u);
  EXPECT_EQ(num_partial_products(81, 8), 10u);
  EXPECT_EQ(num_partial_products(8, 8), 0u);
}

TEST(CircuitBuild, PadsToPowerOfTwo) {
  // Besides the no-op rows: the public-input row and one constant row (for the constant
  // 0 of the empty public-input hash).
  struct Case {
    size_t noops;
    size_t degree_bits;
  };
  // With the two extra rows these come to 1000, 1024 and 1025 rows. The first pads up to 1024, the
  // second already fits exactly, and the third has to go to 2048.
  for (const Case c : {Case{998, 10}, Case{1022, 10}, Case{1023, 11}}) {
    CircuitBuilder b{CircuitConfig{}};
    for (size_t i = 0; i < c.noops; ++i) b.add_gate(NoopGate{});
    const CircuitData data = b.build(seeded());
    EXPECT_EQ(data.common_data.degree_bits(), c.degree_bits) << c.noops;
    EXPECT_EQ(data.prover_data.subgroup.size(), size_t{1} << c.degree_bits);
    EXPECT_EQ(data.prover_data.sigma_rows.size(), size_t{1} << c.degree_bits);
  }
}

TEST(CircuitBuild, ConstantRowsFilledInAscendingOrder) {
  for (bool five_first : {true, false}) {
    CircuitBuilder b{CircuitConfig{}};
    if (five_first) {
      b.constant(f(5));
      b.constant(f(3));
    } else {
      b.constant(f(3));
      b.constant(f(5));
    }
    const CircuitData data = b.build(seeded());
    const CommonCircuitData& common = data.common_data;
    // Gate types by (degree, id): NoopGate (degree 0), ConstantGate, PublicInputGate.
    ASSERT_EQ(common.gates.size(), 3u);
    EXPECT_EQ(common.gates[0].id(), NoopGate().id());
    EXPECT_EQ(common.gates[1].id(), ConstantGate(2).id());
    const auto cols = constant_values(data);
    // The selector column holds the index of the row's gate type in common.gates, which is why the
    // public-input row reads 2 and padding reads 0.
    ASSERT_EQ(cols.size(), 3u);  // one selector, two constant columns
    // Rows: 0 public input, 1 and 2 constant rows, 3 padding.
    EXPECT_EQ(cols[0], (std::vector<F>{f(2), f(1), f(1), f(0)}));
    // The constants are 0, 3 and 5, two to a row. Row 1 takes 0 and 3 and row 2 takes 5, whatever
    // order they were requested in. The spare slot of row 2 stays 0 and has no generator, hence 3
    // and not 4 below.
    EXPECT_EQ(cols[1][1], f(0));
    EXPECT_EQ(cols[2][1], f(3));
    EXPECT_EQ(cols[1][2], f(5));
    EXPECT_EQ(cols[2][2], f(0));
    EXPECT_EQ(count_generators(data, "ConstantGenerator"), 3u);
    // 131 random wires of the public-input row.
    EXPECT_EQ(count_generators(data, "RandomValueGenerator"), 131u);
  }
}

TEST(CircuitBuild, OpenSlotsKeepOnlyUsedGenerators) {
  CircuitBuilder b{CircuitConfig{}};
  const Target x = b.new_virtual_target();
  const Target y = b.new_virtual_target();
  Target acc = x;
  for (int i = 0; i < 3; ++i) acc = b.arithmetic(f(1), f(1), acc, y, x);  // one shared row, 3 of 20 ops
  const CircuitData data = b.build(seeded());
  // The 17 unused operations of the row must leave no generators behind; otherwise the count would
  // be 20.
  EXPECT_EQ(count_generators(data, "ArithmeticBaseGenerator"), 3u);
}

TEST(CircuitBuild, DebugTextOfCommonData) {
  CircuitBuilder b{CircuitConfig{}};
  const CircuitData data = b.build(seeded());
  const CommonCircuitData& c = data.common_data;
  std::string k_is = "[";
  for (size_t i = 0; i < c.k_is.size(); ++i) k_is += (i ? ", " : "") + std::to_string(c.k_is[i].to_canonical_u64());
  k_is += "]";
  // The expected text below takes its k_is from the circuit itself, so this number is what ties
  // them to a fixed value.
  EXPECT_EQ(c.k_is[1].to_canonical_u64(), 14293326489335486720ULL);
  // Two rows, no padding: the public-input row and one constant row.
  ASSERT_EQ(c.gates.size(), 2u);
  // The config and FRI parts come from their own to_debug_string, so here their place in the text
  // is tested, not their content.
  const std::string expected = "CommonCircuitData { config: " + c.config.to_debug_string() +
                               ", fri_params: " + c.fri_params.to_debug_string() + ", gates: [" + c.gates[0].id() +
                               ", " + c.gates[1].id() +
                               "], selectors_info: SelectorsInfo { selector_indices: [0, 0], groups: [0..2] }, "
                               "quotient_degree_factor: 8, num_gate_constraints: 4, num_constants: 3, "
                               "num_public_inputs: 0, k_is: " +
                               k_is + ", num_partial_products: 9, num_lookup_polys: 0, num_lookup_selectors: 0, luts: [] }";
  EXPECT_EQ(c.to_debug_string(), expected);
}

TEST(CircuitBuild, IdenticalForRepeatedBuildsAndThreadCounts) {
  const auto build = [] { return SmallCircuit().builder.build(seeded()); };
  const CircuitData a = build();
  const CircuitData b = build();
  // Running on one thread shows whether the order in which parallel work finishes leaks into the
  // result.
  const CircuitData c = parallel::with_threads(1, build);
  for (const CircuitData* d : {&b, &c}) {
    EXPECT_EQ(d->verifier_data, a.verifier_data);
    EXPECT_EQ(d->prover_data.circuit_digest, a.verifier_data.circuit_digest);
    EXPECT_EQ(d->prover_data.sigma_rows, a.prover_data.sigma_rows);
    EXPECT_EQ(d->prover_data.representatives, a.prover_data.representatives);
    EXPECT_EQ(d->prover_data.watchers_by_rep, a.prover_data.watchers_by_rep);
    EXPECT_EQ(constant_values(*d), constant_values(a));
    EXPECT_EQ(d->common_data.to_debug_string(), a.common_data.to_debug_string());
    EXPECT_EQ(d->prover_data.generators.size(), a.prover_data.generators.size());
  }
  EXPECT_EQ(a.verifier_data.constants_sigmas_cap.len(), 16u);
}

TEST(CircuitBuild, DigestAndSeparator) {
  CircuitBuilder b1{CircuitConfig{}};
  const CircuitData plain = b1.build(seeded());
  // With no separator set, the digest uses the hash of the padded empty input in its place.
  const HashOut sep = PoseidonHash::hash_pad({});
  // The digest covers the flattened cap, then the separator hash, then the degree bits: 16 hashes
  // of 4 elements, plus 4, plus 1, make 69 elements.
  std::vector<F> parts = plain.verifier_data.constants_sigmas_cap.flatten();
  EXPECT_EQ(parts.size(), 64u);
  parts.insert(parts.end(), sep.elements.begin(), sep.elements.end());
  parts.push_back(f(plain.common_data.degree_bits()));
  EXPECT_EQ(plain.verifier_data.circuit_digest, PoseidonHash::hash_no_pad(parts));

  CircuitBuilder b2{CircuitConfig{}};
  b2.set_separator_elements({f(1), f(2)});
  const CircuitData separated = b2.build(seeded());
  // The separator enters the digest but not the committed polynomials, so the caps agree while the
  // digests differ.
  EXPECT_EQ(separated.verifier_data.constants_sigmas_cap, plain.verifier_data.constants_sigmas_cap);
  EXPECT_NE(separated.verifier_data.circuit_digest, plain.verifier_data.circuit_digest);

  CircuitBuilder b3{CircuitConfig{}};
  // Passing false skips the commitment. The cap is then empty and adds nothing to the digest,
  // which covers 5 elements, while the sigma rows are the same as in a committed build.
  const auto [uncommitted, ok] = b3.try_build_with_options(false, seeded());
  EXPECT_TRUE(ok);
  EXPECT_TRUE(uncommitted.verifier_data.constants_sigmas_cap.is_empty());
  std::vector<F> short_parts(sep.elements.begin(), sep.elements.end());
  short_parts.push_back(f(uncommitted.common_data.degree_bits()));
  EXPECT_EQ(uncommitted.verifier_data.circuit_digest, PoseidonHash::hash_no_pad(short_parts));
  EXPECT_EQ(uncommitted.prover_data.sigma_rows, plain.prover_data.sigma_rows);
}

TEST(CircuitBuild, ExpectedCommonData) {
  const CommonCircuitData common = SmallCircuit().builder.build(seeded()).common_data;
  {
    SmallCircuit c;
    c.builder.set_expected_common_data(common);
    EXPECT_TRUE(c.builder.try_build_with_options(true, seeded()).second);
  }
  CommonCircuitData other = common;
  // One differing field is enough for a mismatch. try_build_with_options reports it through the
  // flag in its result, whereas build ends the process.
  other.num_public_inputs += 1;
  {
    SmallCircuit c;
    c.builder.set_expected_common_data(other);
    EXPECT_FALSE(c.builder.try_build_with_options(true, seeded()).second);
  }
  // The threadsafe style runs the test binary anew for the dying statement instead of continuing
  // from a plain fork, which matters when worker threads may already exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        SmallCircuit c;
        c.builder.set_expected_common_data(other);
        c.builder.build(seeded());
      },
      "Failed to build circuit");
}

TEST(CircuitBuild, NoConstantColumnsWhileConstantsUsedIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CircuitConfig config;
  // Even an empty circuit needs the constant 0 for its public-input hash, so zero columns cannot
  // work.
  config.num_constants = 0;
  EXPECT_DEATH(CircuitBuilder(config).build(seeded()), "no constant columns");
}

// The full witness of a built circuit satisfies every gate's filtered constraints on
// every row, and agrees with itself along every sigma cycle.
void expect_satisfied(const CircuitData& data, const PartialWitness& inputs) {
  const CommonCircuitData& common = data.common_data;
  auto witness = generate_partial_witness(inputs, data.prover_data, common);
  // ASSERT_TRUE needs a function returning void and leaves this one alone; the calling test
  // carries on after a failure.
  ASSERT_TRUE(witness.has_value()) << witness.error().what();
  const MatrixWitness m = witness->full_witness();

  // The hash is recomputed from the public input values, so the public-input row is checked
  // against something other than its own wires.
  std::vector<F> pis;
  for (const Target& t : data.prover_data.public_inputs) pis.push_back(witness->target_value(t));
  const HashOut pi_hash = PoseidonHash::hash_no_pad(pis);

  const auto constants = constant_values(data);
  const size_t degree = common.degree();
  std::vector<QuadraticExtension> local_constants(common.num_constants);
  std::vector<QuadraticExtension> local_wires(common.config.num_wires);
  for (size_t r = 0; r < degree; ++r) {
    // Row values are base field elements, lifted because eval_filtered takes its variables in the
    // extension field. On such inputs a satisfied constraint still evaluates to exactly zero.
    for (size_t i = 0; i < local_constants.size(); ++i) local_constants[i] = QuadraticExtension(constants[i][r]);
    for (size_t c = 0; c < local_wires.size(); ++c) local_wires[c] = QuadraticExtension(m.get_wire(r, c));
    const EvaluationVars vars{local_constants, local_wires, &pi_hash};
    for (size_t g = 0; g < common.gates.size(); ++g) {
      const size_t sel = common.selectors_info.selector_indices[g];
      // The filter is zero where the row's selector names another gate type. The filtered
      // constraints would be zero there as well, so skipping saves work without hiding a failure.
      if (compute_filter(g, common.selectors_info.groups[sel], local_constants[sel], common.num_selectors() > 1) ==
          QuadraticExtension::ZERO)
        continue;  // another gate type's row
      const auto res = common.gates[g]->eval_filtered(vars, g, sel, common.selectors_info.groups[sel],
                                                      common.num_selectors(), common.num_lookup_selectors);
      for (size_t k = 0; k < res.size(); ++k)
        ASSERT_EQ(res[k], QuadraticExtension::ZERO) << "row " << r << " gate " << common.gates[g].id() << " constraint " << k;
    }
  }

  // A sigma entry encodes the wire at column c and row r as k_is[c] times the r-th subgroup
  // element. The k_is place the columns in separate cosets, so the values are distinct and this
  // map can invert them. Nodes are packed as c * degree + r: with degree 8, column 5 and row 3
  // give 43, and 43 % 8 = 3 and 43 / 8 = 5 give them back.
  std::unordered_map<F, size_t> node_of_sigma;
  for (size_t c = 0; c < common.config.num_routed_wires; ++c)
    for (size_t r = 0; r < degree; ++r) node_of_sigma[common.k_is[c] * data.prover_data.subgroup[r]] = c * degree + r;
  for (size_t r = 0; r < degree; ++r)
    for (size_t c = 0; c < common.config.num_routed_wires; ++c) {
      // Comparing a wire with its successor is enough, because equality carries around the cycle
      // to the whole class. at() throws if an entry encodes no routed wire.
      const size_t next = node_of_sigma.at(data.prover_data.sigma_rows[r][c]);
      ASSERT_EQ(m.get_wire(r, c), m.get_wire(next % degree, next / degree)) << r << ", " << c;
    }
}

TEST(CircuitBuild, WitnessSatisfiesEveryRow) {
  SmallCircuit c;
  const Target x = c.x;
  const Target y = c.y;
  const CircuitData data = c.builder.build(seeded());
  EXPECT_GE(count_generators(data, "PoseidonGenerator"), 2u);  // the gadget's hash and the public inputs' hash
  PartialWitness pw;
  ASSERT_TRUE(pw.set_target(x, f(7)).has_value());
  ASSERT_TRUE(pw.set_target(y, f(11)).has_value());
  expect_satisfied(data, pw);
}

TEST(CircuitBuild, ZeroKnowledgeBlinding) {
  // Few query rounds keep the blinding rows (and the test) small.
  CircuitConfig config = CircuitConfig{};
  config.zero_knowledge = true;
  config.fri_config.num_query_rounds = 2;
  // The security target is lowered together with the query rounds, since two rounds cannot support
  // a high one.
  config.security_bits = 20;
  CircuitBuilder b{config};
  const Target x = b.new_virtual_target();
  b.append_public_input(b.arithmetic(f(2), f(0), x, x, x));
  const CircuitData data = b.build(seeded());
  EXPECT_TRUE(data.common_data.fri_params.hiding);
  // The copy generators of the Z blinding pairs, one per routed wire.
  const size_t pairs = count_generators(data, "CopyGenerator") / config.num_routed_wires;
  // The division above rounds down, so this equality holds only when the count is an exact
  // multiple of the routed wires.
  EXPECT_EQ(count_generators(data, "CopyGenerator"), pairs * config.num_routed_wires);
  EXPECT_GT(pairs, 4u);
  PartialWitness pw;
  ASSERT_TRUE(pw.set_target(x, f(3)).has_value());
  expect_satisfied(data, pw);
}

TEST(CircuitBuild, LookupRows) {
  std::vector<LookupEntry> entries;
  // 27 entries are one more than a table row holds, so the table takes two rows. The largest
  // output is 26 * 26 + 1 = 677, well within 16 bits.
  for (uint16_t i = 0; i < 27; ++i) entries.emplace_back(i, static_cast<uint16_t>(i * i + 1));
  const LookupTable table = make_lookup_table(entries);
  // s = 40 lookups per row, 26 table entries per row.
  for (const size_t num_lookups : {size_t{81}, size_t{80}}) {
    CircuitBuilder b{CircuitConfig{}};
    const size_t k = b.add_lookup_table_from_pairs(table);
    std::vector<Target> outs;
    for (size_t i = 0; i < num_lookups; ++i) outs.push_back(b.add_lookup_from_index(b.constant(f(i % 27)), k));
    const CircuitData data = b.build(seeded());
    const size_t lookup_rows = num_lookups == 81 ? 3 : 2;
    // Row 0 is the public-input row.
    ASSERT_EQ(data.prover_data.lookup_row_ranges.size(), 1u);
    // For 81 lookups this is {1, 4, 5}: lookups in rows 1 to 3 and the table in rows 4 and 5, so
    // the last number is inclusive. For 80 it is {1, 3, 4}.
    EXPECT_EQ(data.prover_data.lookup_row_ranges[0], (LookupRowRange{1, 1 + lookup_rows, 2 + lookup_rows}));
    EXPECT_EQ(data.common_data.num_lookup_selectors, 5u);
    EXPECT_EQ(data.common_data.num_lookup_polys, 7u);
    EXPECT_EQ(data.common_data.luts.size(), 1u);
    // Spare slots in the last lookup row have no generator: 81 lookups occupy 3 rows of 40 but
    // give 81 generators, not 120.
    EXPECT_EQ(count_generators(data, "LookupGenerator"), num_lookups);

    // The looked-up values are constants of the circuit, so an empty PartialWitness is enough to
    // generate everything.
    auto witness = generate_partial_witness(PartialWitness{}, data.prover_data, data.common_data);
    ASSERT_TRUE(witness.has_value()) << witness.error().what();
    for (size_t i = 0; i < num_lookups; ++i) EXPECT_EQ(witness->target_value(outs[i]), f((i % 27) * (i % 27) + 1));
    expect_satisfied(data, PartialWitness{});
  }
}

TEST(CircuitBuild, SigmaPointsAtTheNextWireOfTheClass) {
  CircuitBuilder b{CircuitConfig{}};
  // These take rows 0 to 3, whose wires carry no constraints of their own, so the connections
  // below are free to use them.
  for (int i = 0; i < 4; ++i) b.add_gate(NoopGate{});
  // Connected out of order; the class is ordered (0, 5), (3, 1), (3, 2).
  b.connect(Target::wire(3, 2), Target::wire(0, 5));
  b.connect(Target::wire(3, 1), Target::wire(3, 2));
  const CircuitData data = b.build(seeded());
  const auto& k = data.common_data.k_is;
  const auto& g = data.prover_data.subgroup;
  const auto& sigma = data.prover_data.sigma_rows;
  // The class runs by row, then by column, and the last wire closes the cycle by pointing back at
  // the first. An entry is k of the next wire's column times g of its row, so (0, 5) holds k[1] *
  // g[3] for (3, 1).
  EXPECT_EQ(sigma[0][5], k[1] * g[3]);
  EXPECT_EQ(sigma[3][1], k[2] * g[3]);
  EXPECT_EQ(sigma[3][2], k[5] * g[0]);
  EXPECT_EQ(sigma[1][7], k[7] * g[1]);  // a wire in no copy constraint points at itself
}

TEST(CircuitBuild, WatchIndexListsEachWatcherOncePerClass) {
  SmallCircuit c;
  const Target x = c.x;
  c.builder.arithmetic(f(1), f(1), x, x, x);  // one generator watching three wires of x's class
  const CircuitData data = c.builder.build(seeded());
  const auto& p = data.prover_data;
  const auto& common = data.common_data;
  std::map<size_t, std::vector<size_t>> expected;
  for (size_t i = 0; i < p.generators.size(); ++i) {
    // Rebuilds the index from the watch lists: targets are mapped to the representative of their
    // copy class, and repeats within one generator are dropped. Sorting comes first because unique
    // removes adjacent repeats only.
    std::vector<size_t> reps;
    for (const Target& t : p.generators[i]->watch_list())
      reps.push_back(p.representatives[t.index(common.config.num_wires, common.degree())]);
    std::sort(reps.begin(), reps.end());
    reps.erase(std::unique(reps.begin(), reps.end()), reps.end());
    // Generators are visited in ascending order, so these lists come out ascending as well.
    for (size_t r : reps) expected[r].push_back(i);
  }
  EXPECT_EQ(p.watchers_by_rep, expected);
  const size_t x_rep = p.representatives[x.index(common.config.num_wires, common.degree())];
  const auto& list = p.watchers_by_rep.at(x_rep);
  // adjacent_find with greater_equal looks for a neighbour pair that is equal or descending.
  // Reaching the end means the list strictly increases, so the generator watching x three times
  // appears once.
  EXPECT_TRUE(std::adjacent_find(list.begin(), list.end(), std::greater_equal<size_t>()) == list.end());
}

TEST(CircuitBuild, UnusedLookupTableIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CircuitBuilder b{CircuitConfig{}};
  // The table is registered but no lookup refers to it, and the message names it by its index, 0
  // for the first one added.
  b.add_lookup_table_from_pairs(make_lookup_table({{1, 2}}));
  EXPECT_DEATH(b.build(seeded()), "LUT number 0 is unused");
}

}  // namespace
}  // namespace varnak2
