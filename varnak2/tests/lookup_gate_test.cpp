/*
 * Checks the two lookup gates: their ids, their serialized bytes, the wires their generators fill,
 * and the errors and fatal exits on bad input. Trace takes the place of a built circuit: add_row
 * collects a gate's generators for one row, then run indexes what they watch and passes them with
 * the inputs to generate_partial_witness. A LookupGate slot is an input and an output wire; a
 * LookupTableGate slot adds a multiplicity wire, which its generators leave at zero. Rows must be
 * added before run.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "varnak2/gates/lookup.hpp"
#include "varnak2/hash/keccak.hpp"

using namespace varnak2;
using field::GoldilocksField;

namespace {

GoldilocksField f(uint64_t v) { return GoldilocksField{v}; }

LookupTable table_of(std::vector<LookupEntry> e) { return make_lookup_table(std::move(e)); }

// Writes the hash as a decimal list such as "[1, 20, 255]", the form in which the gate ids embed
// it.
std::string hash_text(const LutHash& h) {
  std::string s = "[";
  for (size_t i = 0; i < h.size(); ++i) s += (i ? ", " : "") + std::to_string(h[i]);
  return s + "]";
}

// Runs all generators of the given gate rows over a trace of `rows` rows; every target
// its own partition.
struct Trace {
  CommonCircuitData common;
  ProverOnlyCircuitData prover;
  // The identity map makes each wire its own representative, so no value travels by copy
  // constraint and an output can come only from a generator.
  Trace(size_t wires, size_t degree_bits) {
    common.config.num_wires = wires;
    common.fri_params.degree_bits = degree_bits;
    prover.representatives.resize(wires << degree_bits);
    std::iota(prover.representatives.begin(), prover.representatives.end(), 0);
  }
  void add_row(const Gate& g, size_t row) {
    for (auto& gen : g.generators(row, {})) prover.generators.push_back(std::move(gen));
  }
  // The watcher lists hold positions in prover.generators, so they are rebuilt from empty here;
  // otherwise a second run would list the same generator twice for a target.
  std::expected<PartitionWitness, WitnessError> run(PartialWitness inputs) {
    prover.watchers_by_rep.clear();
    for (size_t g = 0; g < prover.generators.size(); ++g)
      for (const Target& t : prover.generators[g]->watch_list())
        prover.watchers_by_rep[prover.representatives[t.index(common.config.num_wires, common.degree())]].push_back(g);
    return generate_partial_witness(std::move(inputs), prover, common);
  }
};

}  // namespace

TEST(LookupGates, HashAndIds) {
  const LookupTable one = table_of({{1, 2}});
  // The hash input is the entry (1, 2) as two little-endian 16-bit words, input before output.
  const std::array<uint8_t, 4> bytes{1, 0, 2, 0};
  EXPECT_EQ(lut_hash(*one), keccak256(bytes));

  CircuitConfig config;  // 80 routed wires
  const LookupGate lg = LookupGate::new_from_table(config, one);
  const LookupTableGate tg = LookupTableGate::new_from_table(config, one, 7);
  const std::string h = hash_text(lut_hash(*one));
  EXPECT_EQ(lg.id(), "LookupGate {num_slots: 40, lut_hash: " + h + "}");
  EXPECT_EQ(tg.id(), "LookupTableGate {num_slots: 26, lut_hash: " + h + ", last_lut_row: 7}");

  struct Shape {
    const Gate* g;
    size_t wires, ops;
  };
  // Slots are the 80 routed wires divided by the wires a slot takes, rounded down: 80 / 2 = 40
  // uses them all, while 80 / 3 = 26 uses 78 and leaves two over.
  for (const Shape& s : {Shape{&lg, 80, 40}, Shape{&tg, 78, 26}}) {
    EXPECT_EQ(s.g->num_wires(), s.wires);
    EXPECT_EQ(s.g->num_ops(), s.ops);
    EXPECT_EQ(s.g->num_constants(), 0u);
    EXPECT_EQ(s.g->degree(), 0u);
    EXPECT_EQ(s.g->num_constraints(), 0u);
    EXPECT_TRUE(s.g->extra_constant_wires().empty());
  }
  // Equal contents give one gate type; other contents another.
  EXPECT_EQ(GateRef::make<LookupGate>(table_of({{1, 2}}), 40), GateRef::make<LookupGate>(one, 40));
  EXPECT_NE(GateRef::make<LookupGate>(table_of({{1, 3}}), 40), GateRef::make<LookupGate>(one, 40));
}

TEST(LookupGates, Bytes) {
  const LookupTable a = table_of({{0, 5}}), b = table_of({{1, 2}});
  CommonCircuitData common;
  common.luts = {a, b};
  // The table is second in common.luts, so its index must come out as 1; a writer that put 0 there
  // would go unnoticed with the first table.
  const LookupGate lg(b, 3);
  util::ByteWriter w;
  lg.serialize(w, common);
  ASSERT_EQ(w.size(), 8u + 8 + 32);
  EXPECT_EQ(w.bytes()[0], 3);
  EXPECT_EQ(w.bytes()[8], 1);  // table index
  const LutHash h = lut_hash(*b);
  EXPECT_TRUE(std::equal(h.begin(), h.end(), w.bytes().begin() + 16));

  // Found by contents when the handle differs.
  const LookupTableGate tg(table_of({{1, 2}}), 2, 9);
  util::ByteWriter tw;
  tg.serialize(tw, common);
  ASSERT_EQ(tw.size(), 8u * 3 + 32);
  EXPECT_EQ(tw.bytes()[0], 2);
  EXPECT_EQ(tw.bytes()[8], 9);
  EXPECT_EQ(tw.bytes()[16], 1);

  util::ByteWriter gw;
  // Five 8-byte words: row 4, slot 1, slot count 2, last row 9, then table index 1. No hash
  // follows, unlike in the gates.
  LookupTableGenerator(4, b, 1, 2, 9).serialize(gw, common);
  EXPECT_EQ(gw.bytes(), (std::vector<uint8_t>{4, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,
                                              9, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}));
  util::ByteWriter lw;
  LookupGenerator(4, a, 3).serialize(lw, common);
  EXPECT_EQ(lw.size(), 24u);
  EXPECT_EQ(lw.bytes()[16], 0);

  // Its table list is empty, so the gate's table has no index to write and serialization has to
  // stop.
  CommonCircuitData other;
  EXPECT_DEATH(lg.serialize(w, other), "The associated lookup table couldn't be found.");
}

TEST(LookupGates, TableLayoutOverRows) {
  // 5 entries, 2 slots, lowest row 10: rows 10 to 12, filled from the top down.
  const LookupTable t = table_of({{0, 100}, {1, 101}, {2, 102}, {3, 103}, {4, 104}});
  // Entry index is (12 - row) * 2 + slot: row 11, slot 1 holds entry 3. Row 10, slot 1 would be
  // entry 5 of a table of 5, so it repeats entry 0.
  const LookupTableGate g(t, 2, 10);
  Trace trace(6, 4);  // 16 rows
  for (size_t r = 10; r <= 12; ++r) trace.add_row(g, r);
  auto w = trace.run(PartialWitness{});
  ASSERT_TRUE(w) << w.error().what();
  const MatrixWitness m = w->full_witness();
  // A slot's three wires start at 3 * slot: the input, the output, then the multiplicity.
  auto entry = [&](size_t row, size_t slot) {
    return std::make_pair(m.get_wire(row, 3 * slot).to_canonical_u64(), m.get_wire(row, 3 * slot + 1).to_canonical_u64());
  };
  EXPECT_EQ(entry(12, 0), std::make_pair(uint64_t{0}, uint64_t{100}));
  EXPECT_EQ(entry(12, 1), std::make_pair(uint64_t{1}, uint64_t{101}));
  EXPECT_EQ(entry(11, 0), std::make_pair(uint64_t{2}, uint64_t{102}));
  EXPECT_EQ(entry(11, 1), std::make_pair(uint64_t{3}, uint64_t{103}));
  EXPECT_EQ(entry(10, 0), std::make_pair(uint64_t{4}, uint64_t{104}));
  EXPECT_EQ(entry(10, 1), std::make_pair(uint64_t{0}, uint64_t{100}));  // past the end: entry 0
  // Multiplicity wires are the prover's to fill.
  EXPECT_EQ(m.get_wire(12, 2), f(0));

  // A length that is a multiple of the slots repeats nothing: 52 entries over 26 slots.
  std::vector<LookupEntry> big;
  for (uint16_t i = 0; i < 52; ++i) big.emplace_back(i, i * 2);
  const LookupTable bt = make_lookup_table(big);
  std::vector<size_t> seen;
  for (size_t r = 3; r <= 4; ++r)
    for (size_t s = 0; s < 26; ++s) seen.push_back(LookupTableGenerator(r, bt, s, 26, 3).entry_index());
  // Only the set of indices matters here, not their order over the rows; an entry left out or
  // repeated would break the match with 0 to 51.
  std::sort(seen.begin(), seen.end());
  std::vector<size_t> all(52);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(seen, all);
}

TEST(LookupGates, LookupsFillOutputs) {
  // Stored in input order: direct indexing. Out of order with a duplicate: first match.
  const LookupTable ordered = table_of({{0, 7}, {1, 8}, {2, 9}});
  const LookupTable shuffled = table_of({{5, 50}, {3, 30}, {5, 51}});
  Trace trace(4, 1);
  const LookupGate g1(ordered, 2), g2(shuffled, 2);
  trace.add_row(g1, 0);
  trace.add_row(g2, 1);
  PartialWitness in;
  ASSERT_TRUE(in.set_target(Target::wire(0, 0), f(2)));
  ASSERT_TRUE(in.set_target(Target::wire(0, 2), f(0)));
  ASSERT_TRUE(in.set_target(Target::wire(1, 0), f(5)));
  // The wire holds 3 + ORDER, which still fits in 64 bits. Matching on the raw word would miss the
  // entry (3, 30).
  ASSERT_TRUE(in.set_target(Target::wire(1, 2), f(3 + GoldilocksField::ORDER)));  // non-canonical 3
  auto w = trace.run(std::move(in));
  ASSERT_TRUE(w) << w.error().what();
  EXPECT_EQ(w->target_value(Target::wire(0, 1)), f(9));
  EXPECT_EQ(w->target_value(Target::wire(0, 3)), f(7));
  EXPECT_EQ(w->target_value(Target::wire(1, 1)), f(50));
  EXPECT_EQ(w->target_value(Target::wire(1, 3)), f(30));
}

TEST(LookupGates, MissingInputIsAnErrorAndStaysPending) {
  const LookupTable t = table_of({{0, 7}, {1, 8}});
  Trace trace(2, 0);
  trace.add_row(LookupGate(t, 1), 0);
  PartialWitness in;
  // 65537 cut to 16 bits is 1, which is in the table; the lookup must compare the full value and
  // find nothing instead of returning 8.
  ASSERT_TRUE(in.set_target(Target::wire(0, 0), f(65536 + 1)));
  auto w = trace.run(std::move(in));
  ASSERT_FALSE(w);
  // A failing generator does not end the run with its own error; it stays pending and the run
  // reports how many are left.
  EXPECT_EQ(w.error().what(), "1 generators weren't run");

  // The generator's own error text.
  std::vector<size_t> reps{0, 1};
  PartitionWitness pw(2, 1, reps);
  ASSERT_TRUE(pw.set_target(Target::wire(0, 0), f(9)));
  GeneratedValues out;
  auto r = LookupGenerator(0, t, 0).run_once(pw, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "Incorrect input value provided");
  // The failed lookup must not leave a half-made output behind.
  EXPECT_TRUE(out.empty());
}

TEST(LookupGates, EmptyTableAndNoSlotsAreFatal) {
  std::vector<size_t> reps{0};
  PartitionWitness pw(1, 1, reps);
  GeneratedValues out;
  // Making an empty table is allowed and happens outside the death check; it is running the
  // generator that is fatal.
  const LookupTable empty = table_of({});
  EXPECT_DEATH((void)LookupTableGenerator(0, empty, 0, 1, 0).run_once(pw, out), "Empty LUTs are not supported.");
  EXPECT_DEATH((void)LookupTableGenerator(0, table_of({{1, 1}}), 0, 0, 0).run_once(pw, out), "divide by zero");
}

TEST(LookupGates, NoConstraintsInAnyForm) {
  const LookupTable t = table_of({{1, 2}});
  const LookupGate lg(t, 2);
  const LookupTableGate tg(t, 2, 0);
  const HashOut h{};
  // Two rows of six wires, enough for two slots of the three-wire gate. The value 3 is not in the
  // table, yet no form of evaluation may report a constraint for it.
  std::vector<GoldilocksField> c{f(0), f(0)}, w(2 * 6, f(3));
  const EvaluationVarsBaseBatch batch(2, c, w, h);
  for (const Gate* g : {static_cast<const Gate*>(&lg), static_cast<const Gate*>(&tg)}) {
    EXPECT_TRUE(g->eval_unfiltered(EvaluationVars{{}, {}, &h}).empty());
    EXPECT_TRUE(g->eval_unfiltered_base_batch(batch).empty());
    EXPECT_TRUE(g->eval_filtered_base_batch(batch, 0, 0, IndexRange{0, 2}, 1, 0).empty());
    std::vector<GoldilocksField> out(2);
    StridedConstraintSink sink(out, 1, 0);
    EXPECT_DEATH(g->eval_unfiltered_base_one(batch.view(0), sink), "use eval_unfiltered_base_packed instead");
  }
}
