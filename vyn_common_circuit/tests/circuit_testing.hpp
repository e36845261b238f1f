#pragma once
// Small helpers of the circuit tests of this library: values of hash targets in the
// evaluator, seeded proving, and random hashes.

#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "circuit_eval_testing.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/prover.hpp"
#include "varnak2/plonk/verifier.hpp"
#include "vyn_core/data/vhashout.hpp"

namespace circuit_testing {

using field::GoldilocksField;
using varnak2::CircuitBuilder;
using varnak2::CircuitConfig;
using varnak2::HashOut;
using varnak2::HashOutTarget;
using varnak2::PartialWitness;
using varnak2::Target;
using vyn_core::VHashOut;
using F = GoldilocksField;

inline HashOut hash_value(const circuit_eval::CircuitEvaluator& ev, const HashOutTarget& h) {
  HashOut out;
  for (size_t i = 0; i < 4; ++i) out.elements[i] = ev.value(h.elements[i]);
  return out;
}
inline VHashOut vhash_value(const circuit_eval::CircuitEvaluator& ev, const HashOutTarget& h) {
  return VHashOut{hash_value(ev, h)};
}

struct Rng {
  std::mt19937_64 gen;
  explicit Rng(uint64_t seed = 7) : gen(seed) {}
  VHashOut hash() {
    return VHashOut::rand_from([this] { return gen(); });
  }
  uint64_t below(uint64_t n) { return gen() % n; }
};

// Builds the circuit (seeded) and proves it; the error when the witness does not satisfy it.
inline varnak2::ProveResult build_and_prove(CircuitBuilder&& builder, const PartialWitness& pw) {
  const varnak2::CircuitData data = builder.build(std::make_shared<varnak2::SeededRandomSource>(1));
  varnak2::SeededRandomSource rng(2);
  auto proof = varnak2::prove(data, pw, &rng);
  if (proof) {
    EXPECT_TRUE(varnak2::verify_standard_proof(*proof, data.verifier_data, data.common_data).has_value());
  }
  return proof;
}

// The witness makes the evaluator's rows and copy constraints hold.
inline void expect_satisfied(const CircuitBuilder& b, const PartialWitness& pw) {
  circuit_eval::CircuitEvaluator ev(b, pw);
  EXPECT_EQ(ev.unfinished_generators(), 0u);
  ev.expect_rows_satisfied();
}

}  // namespace circuit_testing
