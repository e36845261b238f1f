/*
 * Builds tiny circuits by hand and runs generate_partial_witness on them, checking the values
 * reached, the order of the runs and the errors returned. A Circuit owns the partition table, the
 * generators and a run log that it shares with its LoggingCopy generators, so a test can look at
 * the log after generate returns. Joins and generators have to be in place before generate is
 * called, because the watch lists are derived from them there. The last tests turn to single
 * pieces: seeded random values, rejection sampling of field elements, and the ids, debug text and
 * byte layout of generators.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "varnak2/iop/generator.hpp"
#include "varnak2/plonk/circuit_data_min.hpp"

using namespace varnak2;
using field::GoldilocksField;

namespace {

GoldilocksField f(uint64_t v) { return GoldilocksField{v}; }

// A copy generator that logs each run (generation tests readiness from its index, so only
// runs reach the generator) and can be told to fail after writing.
class LoggingCopy final : public SimpleGenerator {
 public:
  LoggingCopy(std::string name, Target src, Target dst, std::shared_ptr<std::vector<std::string>> log,
              bool fail = false)
      : name_(std::move(name)), src_(src), dst_(dst), log_(std::move(log)), fail_(fail) {}
  std::string to_debug_string() const override { return name_; }
  std::string id() const override { return "LoggingCopy"; }
  std::vector<Target> dependencies() const override { return {src_}; }
  // The value is pushed before fail_ is looked at, so a failing run still leaves its write in
  // `out`. The test of failed runs depends on this order.
  WitnessResult run_once(const PartitionWitness& w, GeneratedValues& out) const override {
    log_->push_back(name_);
    out.push(dst_, w.target_value(src_));
    if (fail_) return std::unexpected(WitnessError::generator_failed("deliberate"));
    return {};
  }
  void serialize(util::ByteWriter&, const CommonCircuitData&) const override {}

 private:
  std::string name_;
  Target src_, dst_;
  // Shared with the Circuit, because the generator itself is moved into an adapter and the test
  // keeps no handle on it.
  std::shared_ptr<std::vector<std::string>> log_;
  bool fail_;
};

// A circuit of 2 rows of 3 wires and 8 virtual targets; partitions joined by `join`;
// watchers built as the build step builds them.
struct Circuit {
  CommonCircuitData common;
  ProverOnlyCircuitData prover;
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();

  Circuit() {
    // With degree_bits = 1 there are 2^1 = 2 rows of 3 wires, which gives the 6 wire slots below;
    // 8 more are for virtual targets.
    common.config.num_wires = 3;
    common.fri_params.degree_bits = 1;
    prover.representatives.resize(6 + 8);
    // Slot i starts out holding i, so at first a target is alone in its partition and represents
    // itself.
    std::iota(prover.representatives.begin(), prover.representatives.end(), 0);
  }
  // The arguments 3 and 2 repeat the wire and row counts set in the constructor and must change
  // together with them.
  size_t idx(Target t) const { return t.index(3, 2); }
  // Only b's slot is rewritten, so b should not yet represent other targets. Joining outwards
  // works: join(A, B) and then join(B, C) leaves A, B and C with A's representative.
  void join(Target a, Target b) { prover.representatives[idx(b)] = prover.representatives[idx(a)]; }
  template <class G>
  void add(G g) { prover.generators.push_back(adapt_simple_generator(std::move(g))); }
  void copy(const std::string& name, Target a, Target b, bool fail = false) { add(LoggingCopy(name, a, b, log, fail)); }

  std::expected<PartitionWitness, WitnessError> generate(PartialWitness inputs) {
    // Cleared first because the loop appends: a second call would otherwise list the generators
    // twice.
    prover.watchers_by_rep.clear();
    for (size_t g = 0; g < prover.generators.size(); ++g)
      for (const Target& t : prover.generators[g]->watch_list())
        prover.watchers_by_rep[prover.representatives[idx(t)]].push_back(g);
    // std::unique drops only neighbouring duplicates. That is enough here, since generators are
    // visited by rising index: if generator 2 watches two targets of one partition, the list holds
    // 2, 2 side by side and becomes a single 2.
    for (auto& [rep, list] : prover.watchers_by_rep) list.erase(std::unique(list.begin(), list.end()), list.end());
    // Emptied in place, not replaced, because the generators hold a pointer to this same vector.
    log->clear();
    return generate_partial_witness(std::move(inputs), prover, common);
  }
};

const Target A = Target::virtual_target(0), B = Target::virtual_target(1), C = Target::virtual_target(2);

PartialWitness given(std::initializer_list<std::pair<Target, uint64_t>> values) {
  PartialWitness pw;
  // EXPECT is used because gtest's ASSERT macros return without a value and so cannot stand in a
  // function that returns one.
  for (auto [t, v] : values) EXPECT_TRUE(pw.set_target(t, f(v)));
  return pw;
}

}  // namespace

TEST(GeneratePartialWitness, NoGeneratorsReturnsSeededWitness) {
  Circuit c;
  auto w = c.generate(given({{A, 7}, {Target::wire(1, 2), 3}}));
  ASSERT_TRUE(w);
  EXPECT_EQ(w->target_value(A), f(7));
  EXPECT_EQ(w->full_witness().get_wire(1, 2), f(3));
}

TEST(GeneratePartialWitness, ConflictingInputsFailBeforeAnyGeneratorRuns) {
  Circuit c;
  // A and B now share one partition, so the inputs 1 and 2 collide while the witness is being
  // seeded. The copy from A would have its input, and the empty log shows that it was never
  // started.
  c.join(A, B);
  c.copy("a->c", A, C);
  auto w = c.generate(given({{A, 1}, {B, 2}}));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind, WitnessErrorKind::PartitionSetTwice);
  // Only the start of the message is compared, so the test does not depend on which of the two
  // joined targets is named.
  EXPECT_TRUE(w.error().what().starts_with("Partition containing VirtualTarget { index: "));
  EXPECT_TRUE(c.log->empty());
}

TEST(GeneratePartialWitness, ChainRunsInWatchOrder) {
  Circuit c;
  c.copy("b->c", B, C);
  c.copy("a->b", A, B);
  auto w = c.generate(given({{A, 42}}));
  ASSERT_TRUE(w) << w.error().what();
  EXPECT_EQ(w->target_value(C), f(42));
  // Pass 1 runs only a->b (b->c is not ready); pass 2 the one woken by b.
  EXPECT_EQ(*c.log, (std::vector<std::string>{"a->b", "b->c"}));
}

TEST(GeneratePartialWitness, UnfinishedGeneratorsAreCounted) {
  Circuit c;
  c.copy("b->c", B, C);
  c.copy("a->b", A, B);
  // Without inputs neither copy can start: a->b waits for A, and b->c waits for the B that a->b
  // would have written. Hence the count of 2.
  auto w = c.generate(PartialWitness{});
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().kind, WitnessErrorKind::GeneratorsNotRun);
  EXPECT_EQ(w.error().what(), "2 generators weren't run");
}

TEST(GeneratePartialWitness, RewritingAKnownValueWakesNobody) {
  Circuit c;
  c.copy("a->b", A, B);
  c.copy("b->c", B, C);  // runs in pass 1 already
  // Writes 5 to B, which already holds 5. An equal value is no conflict, and the log below shows
  // that b->c does not run a second time.
  c.copy("a->b again", A, B);
  auto w = c.generate(given({{A, 5}}));
  ASSERT_TRUE(w);
  EXPECT_EQ(*c.log, (std::vector<std::string>{"a->b", "b->c", "a->b again"}));
}

TEST(GeneratePartialWitness, ConflictFromAGeneratorIsAnError) {
  Circuit c;
  c.copy("a->b", A, B);
  // A and B are separate partitions here, so seeding succeeds and the clash comes only when the
  // copy brings 5 to B. The message gives the value already held first, then the new one: 6 != 5.
  auto w = c.generate(given({{A, 5}, {B, 6}}));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().what(),
            "Partition containing VirtualTarget { index: 1 } was set twice with different values: 6 != 5");
}

TEST(GeneratePartialWitness, FailedRunStaysPendingButItsWritesMerge) {
  Circuit c;
  c.copy("a->b fails", A, B, /*fail=*/true);
  c.copy("b->c", B, C);
  auto w = c.generate(given({{A, 9}}));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().what(), "1 generators weren't run");
  // b was written by the failing run and woke b->c, which ran; the failing generator
  // watches only a, which never changes again.
  EXPECT_EQ(*c.log, (std::vector<std::string>{"a->b fails", "b->c"}));
}

TEST(GeneratePartialWitness, CopiesAcrossPartitionsAndConstants) {
  Circuit c;
  c.join(Target::wire(0, 0), A);  // a constant wire copied to a virtual target
  c.add(ConstantGenerator(0, 0, 0, f(11)));
  // Watches A, but is filed under the representative of wire (0, 0) because of the join. The
  // constant written to that wire is therefore what makes this copy ready, without any input.
  c.add(CopyGenerator(A, Target::wire(1, 1)));
  auto w = c.generate(PartialWitness{});
  ASSERT_TRUE(w) << w.error().what();
  EXPECT_EQ(w->target_value(A), f(11));
  EXPECT_EQ(w->full_witness().get_wire(1, 1), f(11));
}

TEST(Generators, RandomValuesAreSeededAndBelowP) {
  auto draw = [](uint64_t seed) {
    Circuit c;
    // One source serves the four generators, so their values are successive draws from one stream.
    // It is created anew per call, which lets equal seeds give equal lists.
    auto rng = std::make_shared<SeededRandomSource>(seed);
    for (uint64_t i = 0; i < 4; ++i) c.add(RandomValueGenerator(Target::virtual_target(i), rng));
    auto w = c.generate(PartialWitness{});
    EXPECT_TRUE(w);
    std::vector<uint64_t> vs;
    for (uint64_t i = 0; i < 4; ++i) vs.push_back(w->target_value(Target::virtual_target(i)).value);
    return vs;
  };
  const auto a = draw(1), b = draw(1), c = draw(2);
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  for (uint64_t v : a) EXPECT_LT(v, GoldilocksField::ORDER);
  // Drawn from the operating system by default.
  RandomValueGenerator os(Target::virtual_target(0));
  EXPECT_EQ(os.rng, os_random_source());
}

// A source that first offers a word whose product with p has a low word above p - 1.
class ScriptedSource final : public RandomSource {
 public:
  std::vector<uint64_t> words;
  // Doubles as the count of words consumed; it must go back to 0 when a new script is loaded.
  size_t next = 0;
  // at() throws once the script is used up, so a sampler that draws more words than planned fails
  // the test.
  uint64_t next_u64() override { return words.at(next++); }
};

TEST(Generators, SampleFieldRejectsHighLowWords) {
  ScriptedSource s;
  // w = 2^64 - 1: w * p = p * 2^64 - p, low word 2^64 - p = 2^32 - 1 <= p - 1: accepted.
  s.words = {~uint64_t{0}};
  // The result is the high word of w * p, here p - 1. Multiples of p lie p apart, so for a given
  // high word exactly one has a low word in 0..p - 1; rejecting the others keeps the results
  // uniform.
  EXPECT_EQ(sample_field(s).value, GoldilocksField::ORDER - 1);
  // w = 1: the low word is p itself, rejected; then w = 2^32: w * p = 2^96 - 2^64 + 2^32,
  // low word 2^32, accepted with the high word 2^32 - 1.
  s.words = {1, uint64_t{1} << 32};
  s.next = 0;
  EXPECT_EQ(sample_field(s).value, (uint64_t{1} << 32) - 1);
  // Two words were used up: the rejected 1 and the accepted 2^32.
  EXPECT_EQ(s.next, 2u);
}

TEST(Generators, IdsDebugAndBytes) {
  CommonCircuitData common;
  auto copy = adapt_simple_generator(CopyGenerator(Target::virtual_target(5), Target::wire(1, 2)));
  EXPECT_EQ(copy->id(), "CopyGenerator");
  EXPECT_EQ(copy->to_debug_string(),
            "SimpleGeneratorAdapter { _phantom: PhantomData<GoldilocksField>, inner: CopyGenerator { src: "
            "VirtualTarget { index: 5 }, dst: Wire(Wire { row: 1, column: 2 }) } }");
  EXPECT_EQ(copy->watch_list(), std::vector<Target>{Target::virtual_target(5)});
  util::ByteWriter w;
  copy->serialize(w, common);
  // 9 bytes for the virtual target and 17 for the wire, which has both a row and a column to
  // store.
  EXPECT_EQ(w.size(), 9u + 17u);

  auto cg = adapt_simple_generator(ConstantGenerator(3, 1, 4, f(GoldilocksField::ORDER + 2)));
  EXPECT_EQ(cg->id(), "ConstantGenerator");
  // A constant depends on no target, so nothing has to be known before it can run.
  EXPECT_TRUE(cg->watch_list().empty());
  util::ByteWriter cw;
  cg->serialize(cw, common);
  // Four little-endian 8-byte words: the three indexes start at bytes 0, 8 and 16, and the
  // constant at byte 24, where ORDER + 2 is stored as 2.
  std::vector<uint8_t> expect(32, 0);
  expect[0] = 3, expect[8] = 1, expect[16] = 4, expect[24] = 2;  // the constant canonical
  EXPECT_EQ(cw.bytes(), expect);

  auto rv = adapt_simple_generator(RandomValueGenerator(Target::wire(0, 1)));
  EXPECT_EQ(rv->id(), "RandomValueGenerator");
  util::ByteWriter rw;
  rv->serialize(rw, common);
  EXPECT_EQ(rw.size(), 17u);
}
