// Recursion demonstration: proves a small circuit, then a circuit that verifies that
// proof, then a circuit that verifies the verifier, checking every proof natively and
// printing each phase's figures.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "parallel/parallel.hpp"
#include "varnak2/fri/witness_util.hpp"
#include "varnak2/hash/hashing_circuit.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/config.hpp"
#include "varnak2/plonk/proof_targets.hpp"
#include "varnak2/plonk/prover.hpp"
#include "varnak2/plonk/verifier.hpp"
#include "varnak2/recursion/recursive_verifier.hpp"
#include "vyn_common/logging.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using field::GoldilocksField;
using namespace varnak2;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "error: %s\n", what.c_str());
  std::exit(1);
}

struct Level {
  std::string name;
  CircuitData circuit;
  ProofWithPublicInputs proof;
};

void print_header() {
  std::printf("%-26s %10s %10s %11s %11s %12s %12s\n", "phase", "build ms", "prove ms", "verify ms", "degree bits",
              "gate rows", "proof bytes");
}

void print_level(const std::string& name, double build_ms, double prove_ms, double verify_ms, size_t degree_bits,
                 size_t rows, const ProofWithPublicInputs& proof) {
  const size_t binary = proof.to_bytes().size();
  const size_t json = proof.to_json_text().size();
  std::printf("%-26s %10.1f %10.1f %11.2f %11zu %12zu %12zu  (JSON %zu bytes)\n", name.c_str(), build_ms, prove_ms,
              verify_ms, degree_bits, rows, binary, json);
}

// Proves `circuit` on `inputs`, verifies the proof natively and prints the figures.
Level prove_and_verify(std::string name, CircuitData circuit, size_t rows, double build_ms, PartialWitness inputs) {
  const auto prove_start = Clock::now();
  auto proof = prove(circuit, std::move(inputs));
  const double prove_ms = ms_since(prove_start);
  if (!proof) fail(name + ": proving failed: " + proof.error().what());

  const auto verify_start = Clock::now();
  auto verified = verify_standard_proof(*proof, circuit.verifier_data, circuit.common_data);
  const double verify_ms = ms_since(verify_start);
  if (!verified) fail(name + ": verification failed: " + verified.error().what());

  print_level(name, build_ms, prove_ms, verify_ms, circuit.common_data.degree_bits(), rows, *proof);
  return Level{std::move(name), std::move(circuit), std::move(*proof)};
}

// A small inner circuit: a multiply-add chain and a few hashes, enough rows for FRI to
// fold. Its public inputs are the two start values and the final hash.
Level inner_level() {
  const auto build_start = Clock::now();
  CircuitBuilder builder(CircuitConfig::standard_recursion_config());
  const Target a = builder.new_virtual_target();
  const Target b = builder.new_virtual_target();
  builder.append_public_input(a);
  builder.append_public_input(b);
  Target acc = a;
  for (int i = 0; i < 1200; ++i) acc = builder.arithmetic(GoldilocksField::ONE, GoldilocksField::ONE, acc, b, a);
  const std::vector<Target> start{a, b, acc};
  HashOutTarget h = builder.hash_n_to_hash_no_pad(start);
  for (int i = 0; i < 8; ++i) h = builder.hash_n_to_hash_no_pad(std::span<const Target>(h.elements));
  for (const Target& t : h.elements) builder.append_public_input(t);
  const size_t rows = builder.row_count();
  CircuitData circuit = builder.build();
  const double build_ms = ms_since(build_start);

  PartialWitness inputs;
  if (!inputs.set_target(a, GoldilocksField::from_canonical_u64(3))) fail("inner: witness");
  if (!inputs.set_target(b, GoldilocksField::from_canonical_u64(7))) fail("inner: witness");
  return prove_and_verify("inner circuit", std::move(circuit), rows, build_ms, std::move(inputs));
}

// A standard recursion circuit that verifies `inner`'s proof against its verifier key.
Level recursion_level(std::string name, const Level& inner) {
  const auto build_start = Clock::now();
  CircuitBuilder builder(CircuitConfig::standard_recursion_config());
  const ProofWithPublicInputsTarget proof_target = add_virtual_proof_with_pis(builder, inner.circuit.common_data);
  const VerifierCircuitTarget verifier_data = builder.constant_verifier_data(inner.circuit.verifier_data);
  verify_proof(builder, proof_target, verifier_data, inner.circuit.common_data);
  for (const Target& t : proof_target.public_inputs) builder.append_public_input(t);
  const size_t rows = builder.row_count();
  CircuitData circuit = builder.build();
  const double build_ms = ms_since(build_start);

  PartialWitness inputs;
  if (auto written = set_proof_with_pis_target(inputs, proof_target, inner.proof); !written)
    fail(name + ": writing the inner proof: " + written.error().what());
  return prove_and_verify(std::move(name), std::move(circuit), rows, build_ms, std::move(inputs));
}

}  // namespace

int main() {
  logging::setup_logging();
  std::printf("recursion demonstration, %zu threads\n", parallel::current_num_threads());
  print_header();
  const Level inner = inner_level();
  const Level first = recursion_level("recursion level 1", inner);
  const Level second = recursion_level("recursion level 2", first);
  const Level third = recursion_level("recursion level 3", second);
  // From the second level on, every level verifies a proof of the same shape, so its
  // circuit is the same: the fixed point recursion trees rely on.
  const bool fixed_point = second.circuit.common_data == third.circuit.common_data;
  std::printf("levels 2 and 3 have the same common data: %s\n", fixed_point ? "yes" : "no");
  if (!fixed_point) fail("recursion did not reach its fixed point");
  return 0;
}
