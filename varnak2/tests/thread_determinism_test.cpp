// Witness generation and proving give the same witness, the same error and the same
// proof bytes on one thread and on all threads: ready generators run side by side, but
// their writes merge in list order and random draws stay in list order.

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "field/goldilocks.hpp"
#include "varnak2/fri/witness_util.hpp"
#include "varnak2/hash/hashing_circuit.hpp"
#include "varnak2/iop/generator.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/proof_targets.hpp"
#include "varnak2/plonk/prover.hpp"
#include "varnak2/plonk/verifier.hpp"
#include "varnak2/recursion/recursive_verifier.hpp"

namespace varnak2 {
namespace {

using F = field::GoldilocksField;
constexpr int ALL = tbb::task_arena::automatic;

F f(uint64_t v) { return F::from_canonical_u64(v); }

template <class Fn>
auto on_threads(int threads, Fn&& fn) {
  tbb::task_arena arena(threads);
  return arena.execute(fn);
}

struct Built {
  CircuitData data;
  PartialWitness inputs;
  std::vector<HashOutTarget> hashes;
};

// Many hashes that are ready at once (each of its own input) and a chained tail, with
// arithmetic rows; unused public-input wires get random values at proving.
Built wide_circuit(CircuitConfig config, size_t independent) {
  CircuitBuilder b(config);
  Built out;
  const Target y = b.new_virtual_target();
  (void)out.inputs.set_target(y, f(7));
  HashOutTarget acc = hash_n_to_hash_no_pad(b, std::vector<Target>{y});
  for (size_t i = 0; i < independent; ++i) {
    const Target x = b.new_virtual_target();
    (void)out.inputs.set_target(x, f(1000 + i));
    const Target z = b.arithmetic(f(3), f(5), x, y, x);
    out.hashes.push_back(hash_n_to_hash_no_pad(b, std::vector<Target>{x, z}));
  }
  for (size_t i = 0; i < 20; ++i) acc = hash_n_to_hash_no_pad(b, acc.elements);
  for (const Target& t : acc.elements) b.append_public_input(t);
  b.append_public_input(out.hashes.back().elements[0]);
  out.data = b.build(std::make_shared<SeededRandomSource>(3));
  return out;
}

// The prover benchmark's circuit: arithmetic head, then one Poseidon chain.
Built chain_circuit(size_t degree_bits) {
  CircuitBuilder b(CircuitConfig::standard_recursion_config());
  Built out;
  const Target x = b.new_virtual_target();
  const Target y = b.new_virtual_target();
  (void)out.inputs.set_target(x, f(3));
  (void)out.inputs.set_target(y, f(4));
  Target acc = x;
  for (int i = 0; i < 200; ++i) acc = b.arithmetic(F::ONE, F::ONE, acc, y, x);
  HashOutTarget h = hash_n_to_hash_no_pad(b, std::vector<Target>{x, y, acc});
  const size_t hashes = (size_t{1} << degree_bits) - 64;
  for (size_t i = 0; i < hashes; ++i) h = hash_n_to_hash_no_pad(b, h.elements);
  for (const Target& t : h.elements) b.append_public_input(t);
  out.data = b.build(std::make_shared<SeededRandomSource>(1));
  return out;
}

// Random-value generators share the build's seeded source, so every run builds afresh.
template <class Make>
std::vector<std::vector<F>> witness_on(int threads, Make make) {
  return on_threads(threads, [&] {
    const Built c = make();
    auto w = generate_partial_witness(c.inputs, c.data.prover_data, c.data.common_data);
    EXPECT_TRUE(w) << w.error().what();
    return w ? w->full_witness().wire_columns : std::vector<std::vector<F>>{};
  });
}

template <class Make>
std::vector<uint8_t> proof_bytes_on(int threads, Make make, uint64_t salt_seed) {
  return on_threads(threads, [&] {
    const Built c = make();
    const CircuitData& data = c.data;
    SeededRandomSource salt(salt_seed);
    auto proof = prove(data, c.inputs, &salt);
    EXPECT_TRUE(proof) << proof.error().what();
    if (!proof) return std::vector<uint8_t>{};
    EXPECT_TRUE(verify_standard_proof(*proof, data.verifier_data, data.common_data).has_value());
    return proof->to_bytes();
  });
}

// The proof on one thread and on all threads, from freshly built circuits: the same bytes.
template <class Make>
void expect_same_proof_bytes(Make make, uint64_t salt_seed) {
  const auto serial = proof_bytes_on(1, make, salt_seed);
  ASSERT_FALSE(serial.empty());
  EXPECT_EQ(serial, proof_bytes_on(ALL, make, salt_seed));
}

TEST(ThreadDeterminism, WideCircuitSameWitness) {
  auto make = [] { return wide_circuit(CircuitConfig::standard_recursion_config(), 600); };
  const auto serial = witness_on(1, make);
  ASSERT_FALSE(serial.empty());
  EXPECT_EQ(serial, witness_on(ALL, make));
  EXPECT_EQ(serial, witness_on(3, make));
}

TEST(ThreadDeterminism, BenchmarkCircuitSameWitness) {
  auto make = [] {
    Built c = chain_circuit(13);
    EXPECT_EQ(c.data.common_data.degree_bits(), 13u);
    return c;
  };
  const auto serial = witness_on(1, make);
  ASSERT_FALSE(serial.empty());
  EXPECT_EQ(serial, witness_on(ALL, make));
}

// Two wrong values given for outputs of generators that run side by side: the error
// names the one earlier in list order, whatever the thread count.
TEST(ThreadDeterminism, FirstConflictInListOrder) {
  Built c = wide_circuit(CircuitConfig::standard_recursion_config(), 600);
  (void)c.inputs.set_target(c.hashes[400].elements[1], f(1));
  (void)c.inputs.set_target(c.hashes[100].elements[2], f(2));
  auto error_on = [&](int threads) {
    return on_threads(threads, [&] {
      auto w = generate_partial_witness(c.inputs, c.data.prover_data, c.data.common_data);
      EXPECT_FALSE(w);
      return w ? std::string() : w.error().what();
    });
  };
  const std::string serial = error_on(1);
  EXPECT_TRUE(serial.starts_with("Partition containing ")) << serial;
  EXPECT_TRUE(serial.ends_with(" != 2") || serial.find("was set twice with different values: 2 != ") != std::string::npos)
      << serial;
  EXPECT_EQ(serial, error_on(ALL));
}

// One case per circuit, so that a parallel run proves them side by side.
TEST(ThreadDeterminism, SameProofBytesStandard) {
  expect_same_proof_bytes([] { return wide_circuit(CircuitConfig::standard_recursion_config(), 300); }, 9);
}

TEST(ThreadDeterminism, SameProofBytesZeroKnowledge) {
  expect_same_proof_bytes([] { return wide_circuit(CircuitConfig::zero_knowledge_recursion_config(), 300); }, 9);
}

TEST(ThreadDeterminism, SameProofBytesBenchmarkCircuit) {
  expect_same_proof_bytes([] { return chain_circuit(12); }, 4);
}

TEST(ThreadDeterminism, RecursionCircuitSameProofBytes) {
  CircuitConfig inner_config;
  inner_config.fri_config.num_query_rounds = 3;
  inner_config.fri_config.proof_of_work_bits = 4;
  inner_config.security_bits = 8;
  const Built inner = wide_circuit(inner_config, 40);
  SeededRandomSource inner_salt(2);
  const auto inner_proof = prove(inner.data, inner.inputs, &inner_salt);
  ASSERT_TRUE(inner_proof) << inner_proof.error().what();

  auto make = [&] {
    CircuitBuilder b(CircuitConfig::standard_recursion_config());
    const ProofWithPublicInputsTarget pt = add_virtual_proof_with_pis(b, inner.data.common_data);
    const VerifierCircuitTarget vd = b.constant_verifier_data(inner.data.verifier_data);
    verify_proof(b, pt, vd, inner.data.common_data);
    for (const Target& t : pt.public_inputs) b.append_public_input(t);
    Built outer{b.build(std::make_shared<SeededRandomSource>(5)), {}, {}};
    EXPECT_TRUE(set_proof_with_pis_target(outer.inputs, pt, *inner_proof).has_value());
    return outer;
  };
  expect_same_proof_bytes(make, 6);
}

}  // namespace
}  // namespace varnak2
