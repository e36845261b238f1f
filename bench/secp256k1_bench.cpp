// The secp256k1 signature-check operation and the signature gadget at full size under
// the wide configuration:
// circuit build (gate rows before padding as a counter), witness generation alone, and
// one proof. The machine is shared, so figures are noisy.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include <gmpxx.h>

#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/prover.hpp"
#include "vyn_common_circuit/crypto/secp256k1/ecdsa.hpp"
#include "vyn_common_circuit/crypto/secp256k1/ecdsa_gadget.hpp"
#include "vyn_crypto/signature/secp256k1/core.hpp"

namespace {

using namespace vyn_common_circuit::crypto::secp256k1;
namespace native = vyn_crypto::signature::secp256k1;
using Scalar = NonNativeTarget<Secp256K1Scalar>;

mpz_class from_be(std::span<const uint8_t> bytes) {
  mpz_class v;
  mpz_import(v.get_mpz_t(), bytes.size(), 1, 1, 1, 0, bytes.data());
  return v;
}

struct OpcodeCircuit {
  varnak2::CircuitData data;
  varnak2::PartialWitness witness;
  size_t gate_rows = 0;
  double gadget_ms = 0;  // placing the gates, before the build
};

OpcodeCircuit build_opcode_circuit() {
  const auto start = std::chrono::steady_clock::now();
  varnak2::CircuitBuilder b{varnak2::CircuitConfig::wide_recursion_config()};
  const Scalar z = add_virtual_nonnative_target<Secp256K1Scalar>(b);
  const Scalar r = add_virtual_nonnative_target<Secp256K1Scalar>(b);
  const Scalar s = add_virtual_nonnative_target<Secp256K1Scalar>(b);
  const AffinePointTarget key = add_virtual_affine_point_target(b);
  b.append_public_input(verify_secp_sign_opcode(b, z, {r, s}, key).target);
  const size_t rows = b.row_count();
  const double gadget_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  native::Bytes32 secret{}, message{};
  for (size_t i = 0; i < 32; ++i) {
    secret[i] = static_cast<uint8_t>(i + 1);
    message[i] = static_cast<uint8_t>(0xA5 ^ i);
  }
  const auto pk = native::public_key_from_secret(secret);
  const auto full = native::decompress_public_key(*pk);
  const auto sig = native::sign_ecdsa(message, secret);
  varnak2::PartialWitness pw;
  (void)set_biguint_target(pw, z.value, from_be(message));
  (void)set_biguint_target(pw, r.value, from_be(std::span(*sig).first(32)));
  (void)set_biguint_target(pw, s.value, from_be(std::span(*sig).subspan(32)));
  (void)set_biguint_target(pw, key.x.value, from_be(std::span(*full).subspan(1, 32)));
  (void)set_biguint_target(pw, key.y.value, from_be(std::span(*full).subspan(33, 32)));
  return {b.build(std::make_shared<varnak2::SeededRandomSource>(1)), std::move(pw), rows, gadget_ms};
}

const OpcodeCircuit& opcode_circuit() {
  static const OpcodeCircuit* c = new OpcodeCircuit(build_opcode_circuit());
  return *c;
}

// The three figures of one circuit: its build, its witness generation, its proof.
template <OpcodeCircuit (*Build)()>
void build_figures(benchmark::State& state) {
  size_t rows = 0, degree_bits = 0;
  double gadget_ms = 0;
  for (auto _ : state) {
    OpcodeCircuit c = Build();
    rows = c.gate_rows;
    gadget_ms = c.gadget_ms;
    degree_bits = c.data.common_data.degree_bits();
    benchmark::DoNotOptimize(c);
  }
  state.counters["gate_rows"] = static_cast<double>(rows);
  state.counters["degree_bits"] = static_cast<double>(degree_bits);
  state.counters["gadget_ms"] = gadget_ms;
}

void witness_figures(benchmark::State& state, const OpcodeCircuit& c) {
  state.counters["generators"] = static_cast<double>(c.data.prover_data.generators.size());
  for (auto _ : state) {
    auto w = varnak2::generate_partial_witness(c.witness, c.data.prover_data, c.data.common_data);
    if (!w) state.SkipWithError(w.error().what().c_str());
    benchmark::DoNotOptimize(w);
  }
}

// `expect_valid`: the circuit's first public input is the signature's validity.
void prove_figures(benchmark::State& state, const OpcodeCircuit& c, bool expect_valid) {
  for (auto _ : state) {
    varnak2::SeededRandomSource rng(2);
    auto proof = varnak2::prove(c.data, c.witness, &rng);
    if (!proof) state.SkipWithError(proof.error().what().c_str());
    else if (expect_valid && proof->public_inputs[0] != field::GoldilocksField::ONE)
      state.SkipWithError("signature read as invalid");
    benchmark::DoNotOptimize(proof);
  }
}

void BM_Secp256k1OpcodeBuild(benchmark::State& state) { build_figures<build_opcode_circuit>(state); }
BENCHMARK(BM_Secp256k1OpcodeBuild)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_Secp256k1OpcodeWitness(benchmark::State& state) { witness_figures(state, opcode_circuit()); }
BENCHMARK(BM_Secp256k1OpcodeWitness)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_Secp256k1OpcodeProve(benchmark::State& state) { prove_figures(state, opcode_circuit(), true); }
BENCHMARK(BM_Secp256k1OpcodeProve)->Unit(benchmark::kMillisecond)->Iterations(1);

// The signature gadget with its commitment as the only public inputs: the base circuit of
// an L1 signature proof, before any minifier.
OpcodeCircuit build_gadget_circuit() {
  const auto start = std::chrono::steady_clock::now();
  varnak2::CircuitBuilder b{varnak2::CircuitConfig::wide_recursion_config()};
  const Secp256K1VYNSignatureGadget g = Secp256K1VYNSignatureGadget::add_virtual_to(b);
  for (const varnak2::Target t : g.combined_hash.elements) b.append_public_input(t);
  const size_t rows = b.row_count();
  const double gadget_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  native::Bytes32 secret{}, message{};
  for (size_t i = 0; i < 32; ++i) {
    secret[i] = static_cast<uint8_t>(i + 7);
    message[i] = static_cast<uint8_t>(0x5A ^ i);
  }
  const native::VYNCompressedSecp256K1Signature compressed{*native::public_key_from_secret(secret),
                                                           *native::sign_ecdsa(message, secret), message};
  varnak2::PartialWitness pw;
  (void)g.set_witness(pw, *native::VYNPreparedSecp256K1Signature::try_from(compressed));
  return {b.build(std::make_shared<varnak2::SeededRandomSource>(1)), std::move(pw), rows, gadget_ms};
}

const OpcodeCircuit& gadget_circuit() {
  static const OpcodeCircuit* c = new OpcodeCircuit(build_gadget_circuit());
  return *c;
}

void BM_Secp256k1GadgetBuild(benchmark::State& state) { build_figures<build_gadget_circuit>(state); }
BENCHMARK(BM_Secp256k1GadgetBuild)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_Secp256k1GadgetWitness(benchmark::State& state) { witness_figures(state, gadget_circuit()); }
BENCHMARK(BM_Secp256k1GadgetWitness)->Unit(benchmark::kMillisecond)->Iterations(3);
void BM_Secp256k1GadgetProve(benchmark::State& state) { prove_figures(state, gadget_circuit(), false); }
BENCHMARK(BM_Secp256k1GadgetProve)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
