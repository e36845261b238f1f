// Two splits that hold only modulo p, forged by a prover that writes x + p in place of x:
// without their closing constraint the forged witness proves, with it proving fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

#include "varnak2/gadgets/range_check.hpp"
#include "varnak2/gadgets/split_base.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/prover.hpp"
#include "varnak2/plonk/verifier.hpp"
#include "vyn_common_circuit/u32/gadgets/interleaved_u32.hpp"
#include "vyn_common_circuit/u32/gates/uninterleave_to_u32.hpp"

namespace {

using namespace vyn_common_circuit::u32::gadgets;
using field::GoldilocksField;
using varnak2::CircuitBuilder;
using varnak2::CircuitConfig;
using varnak2::CircuitData;
using varnak2::Target;
using vyn_common_circuit::u32::gates::UninterleaveToU32Gate;

using F = GoldilocksField;
constexpr uint64_t P = F::ORDER;

// Runs the wrapped generator, then replaces the values it wrote to the forged targets:
// the circuit's own generators fill everything else.
class ForgingGenerator final : public varnak2::WitnessGenerator {
 public:
  using Forge = std::function<std::map<Target, F>(const varnak2::PartitionWitness&)>;
  ForgingGenerator(varnak2::WitnessGeneratorRef inner, Forge forge)
      : inner_(std::move(inner)), forge_(std::move(forge)) {}

  std::string to_debug_string() const override { return "Forging(" + inner_->to_debug_string() + ")"; }
  std::string id() const override { return inner_->id(); }
  std::vector<Target> watch_list() const override { return inner_->watch_list(); }
  bool run(const varnak2::PartitionWitness& witness, varnak2::GeneratedValues& out) const override {
    varnak2::GeneratedValues own;
    if (!inner_->run(witness, own)) return false;
    const std::map<Target, F> forged = forge_(witness);
    for (auto& [t, v] : own.writes)
      if (auto it = forged.find(t); it != forged.end()) v = it->second;
    for (const auto& [t, v] : own.writes) out.push(t, v);
    return true;
  }
  void serialize(util::ByteWriter& dst, const varnak2::CommonCircuitData& common) const override {
    inner_->serialize(dst, common);
  }

 private:
  varnak2::WitnessGeneratorRef inner_;
  Forge forge_;
};

// Wraps the first generator with this id.
void forge_generator(CircuitData& data, const std::string& id, ForgingGenerator::Forge forge) {
  for (auto& g : data.prover_data.generators)
    if (g->id() == id) {
      g = std::make_unique<ForgingGenerator>(std::move(g), std::move(forge));
      return;
    }
  FAIL() << "no generator " << id;
}

varnak2::ProveResult prove_seeded(const CircuitData& data, const varnak2::PartialWitness& pw) {
  varnak2::SeededRandomSource rng(2);
  return varnak2::prove(data, pw, &rng);
}

// ---- AND and XOR from a forged uninterleaving -------------------------------------------

struct BitwiseCircuit {
  CircuitData data;
  varnak2::PartialWitness pw;
  size_t row = 0;  // of the uninterleave operation (operation 0)
};

// a AND b and a XOR b as public inputs; `guarded` builds the gadget, otherwise its
// steps without the closing relation.
BitwiseCircuit bitwise_circuit(uint64_t a, uint64_t b, bool guarded) {
  CircuitBuilder builder{CircuitConfig{}};
  const U32Target ta{builder.new_virtual_target()}, tb{builder.new_virtual_target()};
  std::pair<U32Target, U32Target> out;
  size_t row;
  if (guarded) {
    out = and_xor_u32_to_u32(builder, ta, tb);
    row = out.first.target.as_wire().row;
  } else {
    const B32Target ia = interleave_u32(builder, ta), ib = interleave_u32(builder, tb);
    const Target s = builder.arithmetic(F::ONE, F::ONE, ia.target, builder.one(), ib.target);
    const auto [r, k] = builder.find_slot(
        varnak2::GateRef::make<UninterleaveToU32Gate>(UninterleaveToU32Gate::new_from_config(builder.config())), {},
        {});
    builder.connect(Target::wire(r, UninterleaveToU32Gate::wire_ith_x_interleaved(k)), s);
    out = {U32Target{Target::wire(r, UninterleaveToU32Gate::wire_ith_x_odds(k))},
           U32Target{Target::wire(r, UninterleaveToU32Gate::wire_ith_x_evens(k))}};
    row = r;
  }
  builder.append_public_input(out.first.target);
  builder.append_public_input(out.second.target);
  BitwiseCircuit c{builder.build(std::make_shared<varnak2::SeededRandomSource>(1)), {}, row};
  EXPECT_TRUE(c.pw.set_target(ta.target, F{a}).has_value());
  EXPECT_TRUE(c.pw.set_target(tb.target, F{b}).has_value());
  return c;
}

// The bits and words of z + p in place of z's.
void forge_uninterleave(BitwiseCircuit& c) {
  const UninterleaveToU32Gate gate = UninterleaveToU32Gate::new_from_config(CircuitConfig{});
  const size_t row = c.row;
  forge_generator(c.data, "UninterleaveToU32Generator", [gate, row](const varnak2::PartitionWitness& w) {
    const uint64_t z =
        w.target_value(Target::wire(row, UninterleaveToU32Gate::wire_ith_x_interleaved(0))).to_canonical_u64();
    EXPECT_LT(z, 0xFFFFFFFFULL);
    const uint64_t v = z + P;
    std::map<Target, F> forged;
    uint64_t odds = 0, evens = 0;
    for (size_t p = 0; p < 64; ++p) forged[Target::wire(row, gate.wire_ith_bit(0, p))] = F{(v >> (63 - p)) & 1};
    for (size_t m = 0; m < 32; ++m) {
      odds |= ((v >> (2 * m + 1)) & 1) << m;
      evens |= ((v >> (2 * m)) & 1) << m;
    }
    forged[Target::wire(row, UninterleaveToU32Gate::wire_ith_x_odds(0))] = F{odds};
    forged[Target::wire(row, UninterleaveToU32Gate::wire_ith_x_evens(0))] = F{evens};
    return forged;
  });
}

TEST(ForgedWitness, UninterleavedSumPlusPIsRefused) {
  // Both operands below 2^16, so the interleaved sum is below 2^32 - 1.
  struct Case {
    uint64_t a, b, forged_and, forged_xor;  // forged words, where checked
  };
  for (const Case& k :
       {Case{3, 5, 0xffff0001, 0xffff0007}, Case{0, 0, 0xffff0000, 0xffff0001}, Case{0xffff, 0xfffe, 0, 0}}) {
    SCOPED_TRACE(std::to_string(k.a) + " " + std::to_string(k.b));
    // The hole: the unguarded split proves a false AND and XOR.
    BitwiseCircuit open = bitwise_circuit(k.a, k.b, false);
    forge_uninterleave(open);
    const auto proof = prove_seeded(open.data, open.pw);
    ASSERT_TRUE(proof.has_value()) << proof.error().what();
    EXPECT_TRUE(varnak2::verify_standard_proof(*proof, open.data.verifier_data, open.data.common_data).has_value());
    EXPECT_EQ(proof->public_inputs[0].to_canonical_u64() >> 16, 0xffffu);
    EXPECT_EQ(proof->public_inputs[1].to_canonical_u64() >> 16, 0xffffu);
    if (k.forged_and != 0) {
      EXPECT_EQ(proof->public_inputs[0], F{k.forged_and});
      EXPECT_EQ(proof->public_inputs[1], F{k.forged_xor});
    }

    // The gadget: the honest witness proves the true words, the forged one fails.
    BitwiseCircuit honest = bitwise_circuit(k.a, k.b, true);
    const auto good = prove_seeded(honest.data, honest.pw);
    ASSERT_TRUE(good.has_value()) << good.error().what();
    EXPECT_EQ(good->public_inputs[0], F{k.a & k.b});
    EXPECT_EQ(good->public_inputs[1], F{k.a ^ k.b});
    BitwiseCircuit closed = bitwise_circuit(k.a, k.b, true);
    forge_uninterleave(closed);
    const auto refused = prove_seeded(closed.data, closed.pw);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, varnak2::ProverErrorKind::Witness) << refused.error().what();
  }
}

// ---- a 64-bit split forged to x + p -------------------------------------------------------

struct SplitCircuit {
  CircuitData data;
  varnak2::PartialWitness pw;
};

// low and high as public inputs; unguarded: the split as it was before its canonicity
// check.
SplitCircuit split_circuit(uint64_t x, size_t n_log, bool guarded) {
  CircuitBuilder b{CircuitConfig{}};
  const Target tx = b.new_virtual_target();
  Target low, high;
  if (guarded) {
    std::tie(low, high) = varnak2::split_low_high(b, tx, n_log, 64);
  } else {
    low = b.new_virtual_target();
    high = b.new_virtual_target();
    b.add_simple_generator(varnak2::LowHighGenerator(tx, n_log, low, high));
    varnak2::range_check(b, low, n_log);
    varnak2::range_check(b, high, 64 - n_log);
    const Target comp = b.arithmetic(F::ONE, F::ONE, high, b.constant(F{uint64_t{1} << n_log}), low);
    b.connect(tx, comp);
  }
  b.append_public_input(low);
  b.append_public_input(high);
  SplitCircuit c{b.build(std::make_shared<varnak2::SeededRandomSource>(1)), {}};
  EXPECT_TRUE(c.pw.set_target(tx, F{x}).has_value());
  return c;
}

void forge_split(SplitCircuit& c, uint64_t x, size_t n_log) {
  const auto& g = *std::find_if(c.data.prover_data.generators.begin(), c.data.prover_data.generators.end(),
                                [](const auto& g) { return g->id() == "LowHighGenerator"; });
  const auto* low_high = dynamic_cast<const varnak2::SimpleGeneratorAdapter<varnak2::LowHighGenerator>*>(g.get());
  ASSERT_NE(low_high, nullptr);
  const Target low = low_high->inner.low, high = low_high->inner.high;
  const uint64_t v = x + P;
  forge_generator(c.data, "LowHighGenerator", [=](const varnak2::PartitionWitness&) {
    return std::map<Target, F>{{low, F{v & ((uint64_t{1} << n_log) - 1)}}, {high, F{v >> n_log}}};
  });
}

TEST(ForgedWitness, SixtyFourBitSplitPlusPIsRefused) {
  for (size_t n_log : {32, 16}) {
    for (uint64_t x : {uint64_t{0}, uint64_t{5}, uint64_t{0xFFFFFFFD}}) {
      SCOPED_TRACE(std::to_string(n_log) + " " + std::to_string(x));
      const uint64_t v = x + P;
      SplitCircuit open = split_circuit(x, n_log, false);
      forge_split(open, x, n_log);
      const auto proof = prove_seeded(open.data, open.pw);
      ASSERT_TRUE(proof.has_value()) << proof.error().what();
      EXPECT_TRUE(varnak2::verify_standard_proof(*proof, open.data.verifier_data, open.data.common_data).has_value());
      EXPECT_EQ(proof->public_inputs[1], F{v >> n_log});
      if (n_log == 32) {
        EXPECT_EQ(proof->public_inputs, (std::vector<F>{F{x + 1}, F{0xFFFFFFFF}}));
      }

      SplitCircuit honest = split_circuit(x, n_log, true);
      const auto good = prove_seeded(honest.data, honest.pw);
      ASSERT_TRUE(good.has_value()) << good.error().what();
      EXPECT_EQ(good->public_inputs, (std::vector<F>{F{x & ((uint64_t{1} << n_log) - 1)}, F{x >> n_log}}));
      SplitCircuit closed = split_circuit(x, n_log, true);
      forge_split(closed, x, n_log);
      const auto refused = prove_seeded(closed.data, closed.pw);
      ASSERT_FALSE(refused.has_value());
      EXPECT_EQ(refused.error().kind, varnak2::ProverErrorKind::Witness) << refused.error().what();
    }
  }
  // The largest canonical value, whose top half is 2^32 - 1, still proves.
  SplitCircuit top = split_circuit(P - 1, 32, true);
  const auto proof = prove_seeded(top.data, top.pw);
  ASSERT_TRUE(proof.has_value()) << proof.error().what();
  EXPECT_EQ(proof->public_inputs, (std::vector<F>{F{0}, F{0xFFFFFFFF}}));
}

}  // namespace
