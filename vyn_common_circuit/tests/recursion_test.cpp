// A small circuit with every 32-bit gate proves, verifies natively, and verifies inside
// a standard recursion circuit, whose verifier runs each gate's circuit form.

#include <gtest/gtest.h>

#include <memory>

#include "varnak2/fri/witness_util.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/proof_targets.hpp"
#include "varnak2/plonk/prover.hpp"
#include "varnak2/plonk/verifier.hpp"
#include "varnak2/recursion/recursive_verifier.hpp"
#include "vyn_common_circuit/u32/gadgets/arithmetic_u32.hpp"
#include "vyn_common_circuit/u32/gadgets/interleaved_u32.hpp"
#include "vyn_common_circuit/u32/gadgets/multiple_comparison.hpp"
#include "vyn_common_circuit/u32/gadgets/range_check.hpp"
#include "vyn_common_circuit/u32/gates/add_many_u32.hpp"
#include "vyn_common_circuit/u32/gates/arithmetic_u32.hpp"
#include "vyn_common_circuit/u32/gates/comparison.hpp"
#include "vyn_common_circuit/u32/gates/interleave_u32.hpp"
#include "vyn_common_circuit/u32/gates/range_check_u32.hpp"
#include "vyn_common_circuit/u32/gates/subtraction_u32.hpp"
#include "vyn_common_circuit/u32/gates/uninterleave_to_u32.hpp"

namespace {

using namespace vyn_common_circuit::u32::gadgets;
using namespace vyn_common_circuit::u32::gates;
using field::GoldilocksField;
using varnak2::CircuitBuilder;
using varnak2::CircuitConfig;
using varnak2::Target;

using F = GoldilocksField;

// Few queries keep the verifying circuit small.
CircuitConfig inner_config() {
  // Starts from the default configuration and sets the query count, proof of work and security
  // level together. This applies to the inner proof; the outer circuit uses the standard recursion
  // configuration.
  CircuitConfig c;
  c.fri_config.num_query_rounds = 3;
  c.fri_config.proof_of_work_bits = 4;
  c.security_bits = 8;
  return c;
}

TEST(U32Recursion, GadgetCircuitVerifiesInsideARecursionCircuit) {
  CircuitBuilder b(inner_config());
  varnak2::PartialWitness pw;
  std::vector<U32Target> xs;
  for (uint64_t v : {0x12345678ULL, 0x9abcdef0ULL, 0xffffffffULL, 7ULL, 0x0f0f0f0fULL, 0x80000000ULL}) {
    xs.push_back(U32Target{b.new_virtual_target()});
    ASSERT_TRUE(pw.set_target(xs.back().target, F{v}).has_value());
  }
  // Forty passes, 8 rounds over xs[1] to xs[5], each feeding acc into the next. A wrong result in
  // one gadget therefore carries on towards the public input acc.
  U32Target acc = xs[0];
  for (int round = 0; round < 8; ++round)
    for (size_t i = 1; i < xs.size(); ++i) {
      const auto [and_t, xor_t] = and_xor_u32_to_u32(b, acc, xs[i]);
      // The product plus the addend fits in 64 bits even at the maximum: (2^32 - 1)^2 + (2^32 - 1)
      // = 2^64 - 2^32. So lo and hi hold it without loss.
      const auto [lo, hi] = mul_add_u32(b, xor_t, xs[i], and_t);
      // The difference wraps modulo 2^32, so lo may be smaller than hi: 1 - 2 gives 0xffffffff.
      // The borrow goes no further.
      const auto [diff, borrow] = sub_u32(b, lo, hi, U32Target{b.zero()});
      // For diff = 1 the shifts give 8 and then 4, and the complement is 0xfffffffb.
      acc = not_u32(b, rsh_u32(b, lsh_u32(b, diff, 3), 1));
    }
  // The number of inputs is a parameter of the gate, so three values here match the
  // U32RangeCheckGate(3) looked up below.
  range_check_u32_circuit(b, {acc, xs[1], xs[2]});
  const varnak2::BoolTarget le = list_lte_circuit(b, {acc.target, xs[1].target}, {xs[2].target, xs[2].target}, 32);

  // The add-many gate has no gadget here: one operation by hand.
  const U32AddManyGate add = U32AddManyGate::new_from_config(b.config(), 3);
  const size_t row = b.add_gate(add, {});
  // The addends are xs[2], xs[3] and xs[4]: 0xffffffff, 7 and 0x0f0f0f0f.
  for (size_t j = 0; j < 3; ++j) b.connect(Target::wire(row, add.wire_ith_op_jth_addend(0, j)), xs[j + 2].target);
  b.connect(Target::wire(row, add.wire_ith_carry(0)), b.zero());
  // The unused operations in the row need inputs too, or their outputs could not be computed. Each
  // operation takes six wires: three addends, the carry in and two outputs. Here j runs over the
  // first four, so for i = 1 it sets wires 6 to 9. The outputs are left to the gate's generator.
  for (size_t i = 1; i < add.ops(); ++i)
    for (size_t j = 0; j <= 3; ++j) b.connect(Target::wire(row, (3 + 3) * i + j), b.zero());

  // The order matters, as the checks below read the public inputs by index: 0 is acc, 1 the
  // comparison, 2 the sum and 3 its carry.
  b.append_public_input(acc.target);
  b.append_public_input(le.target);
  b.append_public_input(Target::wire(row, add.wire_ith_output_result(0)));
  b.append_public_input(Target::wire(row, add.wire_ith_output_carry(0)));
  for (const std::string& id :
       {U32ArithmeticGate::new_from_config(b.config()).id(), add.id(),
        U32SubtractionGate::new_from_config(b.config()).id(), U32RangeCheckGate(3).id(), ComparisonGate(32, 16).id(),
        U32InterleaveGate::new_from_config(b.config()).id(), UninterleaveToU32Gate::new_from_config(b.config()).id()}) {
    bool found = false;
    // Guards the test's reach: if a gadget stopped using one of these gates, the recursion below
    // would still pass but no longer cover it.
    for (const auto& g : b.gates()) found |= g.id() == id;
    EXPECT_TRUE(found) << id;
  }

  const varnak2::CircuitData inner = b.build(std::make_shared<varnak2::SeededRandomSource>(1));
  varnak2::SeededRandomSource rng(2);
  const auto proof = varnak2::prove(inner, pw, &rng);
  ASSERT_TRUE(proof.has_value()) << proof.error().what();
  ASSERT_TRUE(varnak2::verify_standard_proof(*proof, inner.verifier_data, inner.common_data).has_value());
  EXPECT_EQ(proof->public_inputs[1], F::ONE);  // acc <= 0xffffffff, 0x9abcdef0 <= 0xffffffff
  // The full sum is 0x10f0f0f15, so the low word is 0x0f0f0f15 and the carry checked next is 1.
  EXPECT_EQ(proof->public_inputs[2], F{(0xffffffffULL + 7 + 0x0f0f0f0f) & 0xffffffff});
  EXPECT_EQ(proof->public_inputs[3], F{1});

  CircuitBuilder outer_b(CircuitConfig::standard_recursion_config());
  const auto pt = varnak2::add_virtual_proof_with_pis(outer_b, inner.common_data);
  // The verifier data is built in as constants, which ties the outer circuit to this one inner
  // circuit. The witness then has to supply just the proof and its public inputs.
  const auto vd = outer_b.constant_verifier_data(inner.verifier_data);
  // Adds constraints but decides nothing yet; a bad inner proof shows up when the outer circuit is
  // proved.
  varnak2::verify_proof(outer_b, pt, vd, inner.common_data);
  for (const Target& t : pt.public_inputs) outer_b.append_public_input(t);
  const varnak2::CircuitData outer = outer_b.build(std::make_shared<varnak2::SeededRandomSource>(5));

  varnak2::PartialWitness opw;
  ASSERT_TRUE(varnak2::set_proof_with_pis_target(opw, pt, *proof).has_value());
  varnak2::SeededRandomSource orng(6);
  const auto outer_proof = varnak2::prove(outer, std::move(opw), &orng);
  ASSERT_TRUE(outer_proof.has_value()) << outer_proof.error().what();
  EXPECT_EQ(outer_proof->public_inputs, proof->public_inputs);
  EXPECT_TRUE(varnak2::verify_standard_proof(*outer_proof, outer.verifier_data, outer.common_data).has_value());

  // A changed public input of the inner proof no longer verifies inside.
  auto tampered = *proof;
  tampered.public_inputs[0] = tampered.public_inputs[0] + F::ONE;
  varnak2::PartialWitness tpw;
  // Setting the targets still succeeds, because the changed proof keeps its shape. The refusal
  // comes from proving, where the constraints no longer hold.
  ASSERT_TRUE(varnak2::set_proof_with_pis_target(tpw, pt, tampered).has_value());
  EXPECT_FALSE(varnak2::prove(outer, std::move(tpw), &orng).has_value());
}

}  // namespace
