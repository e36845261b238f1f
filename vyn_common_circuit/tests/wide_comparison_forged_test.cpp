// A wide comparison whose 64-bit split is forged to (a + 1, 2^32 - 1), a pair that
// satisfies a = low + high * 2^32 modulo p: the canonical split refuses it.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>

#include "circuit_testing.hpp"
#include "varnak2/gadgets/range_check.hpp"
#include "vyn_common_circuit/builder/comparison.hpp"

namespace {

using namespace circuit_testing;
using varnak2::CircuitData;

// Runs the wrapped generator, then replaces what it wrote to the forged targets.
class ForgingGenerator final : public varnak2::WitnessGenerator {
 public:
  ForgingGenerator(varnak2::WitnessGeneratorRef inner, std::map<Target, F> forged)
      : inner_(std::move(inner)), forged_(std::move(forged)) {}
  std::string to_debug_string() const override { return "Forging(" + inner_->to_debug_string() + ")"; }
  // The wrapper answers with the inner generator's id and watch list, so it is scheduled on the
  // same targets as the one it replaces.
  std::string id() const override { return inner_->id(); }
  std::vector<Target> watch_list() const override { return inner_->watch_list(); }
  bool run(const varnak2::PartitionWitness& witness, varnak2::GeneratedValues& out) const override {
    // The inner writes land in a local buffer first, so that they can be altered before they are
    // passed on.
    varnak2::GeneratedValues own;
    // When the inner generator is not ready, nothing is pushed and the same answer is returned.
    if (!inner_->run(witness, own)) return false;
    for (auto [t, v] : own.writes) {
      // The pair is a copy, so changing v leaves the buffer as it was; targets not in the map keep
      // their honest value.
      if (auto it = forged_.find(t); it != forged_.end()) v = it->second;
      out.push(t, v);
    }
    return true;
  }
  void serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData& c) const override { inner_->serialize(dst, c); }

 private:
  varnak2::WitnessGeneratorRef inner_;
  std::map<Target, F> forged_;
};

varnak2::ProveResult prove_le(uint64_t a, uint64_t b, bool forge) {
  CircuitBuilder builder{CircuitConfig{}};
  const Target ta = builder.new_virtual_target(), tb = builder.new_virtual_target();
  const auto le = vyn_common_circuit::builder::is_less_than_or_equal_split(builder, 64, ta, tb);
  // The comparison bit is the sole public input, so a caller reads the answer at position 0.
  builder.append_public_input(le.target);
  CircuitData data = builder.build(std::make_shared<varnak2::SeededRandomSource>(1));
  if (forge) {
    bool found = false;
    for (auto& g : data.prover_data.generators) {
      const auto* split = dynamic_cast<const varnak2::SimpleGeneratorAdapter<varnak2::LowHighGenerator>*>(g.get());
      // Other generators are passed over, and so is a split of any integer but ta.
      if (split == nullptr || !(split->inner.integer == ta)) continue;
      // The map is filled while g still holds the split; the next line moves it into the wrapper.
      // For a = 5 the pair is low 6 and high 2^32 - 1.
      std::map<Target, F> forged{{split->inner.low, F{a + 1}}, {split->inner.high, F{0xFFFFFFFFULL}}};
      g = std::make_unique<ForgingGenerator>(std::move(g), std::move(forged));
      found = true;
      break;
    }
    // Makes sure that the forgery was really put in place.
    EXPECT_TRUE(found);
  }
  PartialWitness pw;
  EXPECT_TRUE(pw.set_target(ta, F{a}) && pw.set_target(tb, F{b}));
  varnak2::SeededRandomSource rng(2);
  return varnak2::prove(data, pw, &rng);
}

TEST(WideComparisonForged, HighHalfOfAllOnesIsRefused) {
  // Honestly, a has high half 0 and b has 256, so a is the smaller. With the forged high half of
  // 2^32 - 1 the order would turn round.
  const uint64_t a = 5, b = uint64_t{1} << 40;
  // The forged pair holds modulo p and would answer a > b.
  EXPECT_EQ(F{a + 1} + F{0xFFFFFFFFULL} * F{uint64_t{1} << 32}, F{a});

  // The same inputs must prove without the forgery, so that the refusal below can be put down to
  // the forged split alone.
  const auto honest = prove_le(a, b, false);
  ASSERT_TRUE(honest.has_value()) << honest.error().what();
  EXPECT_EQ(honest->public_inputs[0], F{1});

  const auto forged = prove_le(a, b, true);
  ASSERT_FALSE(forged.has_value());
  // The refusal comes as a witness error from the prover itself, so no proof exists that a
  // verifier would have to reject.
  EXPECT_EQ(forged.error().kind, varnak2::ProverErrorKind::Witness) << forged.error().what();
}

}  // namespace
