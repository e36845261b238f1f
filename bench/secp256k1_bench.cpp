// The secp256k1 signature-check operation and the signature gadget at full size under
// the wide configuration:
// circuit build (gate rows before padding as a counter), witness generation alone, and
// one proof. Then both signature circuits as users prove them: the L1 circuit built with
// its two minifiers and proved phase by phase (with one timing tree of the base proof
// and the peak resident set), and a zero-knowledge signature through its chain. The
// machine is shared, so figures are noisy.

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include <gmpxx.h>
#include <tbb/task_arena.h>

#include "bench_support.hpp"
#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/prover.hpp"
#include "vyn_common_circuit/circuits/l1_secp256k1_signature.hpp"
#include "vyn_common_circuit/circuits/zk_signature.hpp"
#include "vyn_common_circuit/crypto/secp256k1/ecdsa.hpp"
#include "vyn_common_circuit/crypto/secp256k1/ecdsa_gadget.hpp"
#include "vyn_crypto/signature/secp256k1/core.hpp"

namespace secp256k1_bench {

namespace {

using namespace vyn_common_circuit::crypto::secp256k1;
namespace native = vyn_crypto::signature::secp256k1;
using Scalar = NonNativeTarget<Secp256K1Scalar>;

mpz_class from_be(std::span<const uint8_t> bytes) {
  mpz_class v;
  // Reads the bytes as one big-endian number: most significant word first, words of one byte, no
  // unused bits. The bytes 01 02 give 258.
  mpz_import(v.get_mpz_t(), bytes.size(), 1, 1, 1, 0, bytes.data());
  return v;
}

// Builds a fixed key and message so that runs stay comparable. The secret's bytes run from 7 to
// 38; read as a big-endian number it is non-zero and below the curve order, as a secp256k1 secret
// key must be.
native::VYNCompressedSecp256K1Signature sample_signature() {
  native::Bytes32 secret{}, message{};
  for (size_t i = 0; i < 32; ++i) {
    secret[i] = static_cast<uint8_t>(i + 7);
    message[i] = static_cast<uint8_t>(0x5A ^ i);
  }
  return {*native::public_key_from_secret(secret), *native::sign_ecdsa(message, secret), message};
}

// A built circuit together with the inputs needed to prove it. The opcode circuit and the gadget
// circuit both use it, which lets them share the three measuring functions below. The witness
// holds just the values set by hand; generators have not run on it.
struct OpcodeCircuit {
  varnak2::CircuitData data;
  varnak2::PartialWitness witness;
  size_t gate_rows = 0;
  double gadget_ms = 0;  // placing the gates, before the build
};

// Places the signature check in a wide circuit, signs a fixed message natively, and sets the same
// numbers as circuit inputs.
OpcodeCircuit build_opcode_circuit() {
  const auto start = std::chrono::steady_clock::now();
  varnak2::CircuitBuilder b{varnak2::CircuitConfig::wide_recursion_config()};
  const Scalar z = add_virtual_nonnative_target<Secp256K1Scalar>(b);
  const Scalar r = add_virtual_nonnative_target<Secp256K1Scalar>(b);
  const Scalar s = add_virtual_nonnative_target<Secp256K1Scalar>(b);
  const AffinePointTarget key = add_virtual_affine_point_target(b);
  // The check's result is exposed as the first public input, which prove_figures later compares
  // with one to see that the signature was accepted.
  b.append_public_input(verify_secp_sign_opcode(b, z, {r, s}, key).target);
  // Rows are read before build is called, so this count excludes whatever rows the build adds. The
  // clock stops here too, which leaves the native signing below out of gadget_ms.
  const size_t rows = b.row_count();
  const double gadget_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  native::Bytes32 secret{}, message{};
  for (size_t i = 0; i < 32; ++i) {
    secret[i] = static_cast<uint8_t>(i + 1);
    message[i] = static_cast<uint8_t>(0xA5 ^ i);
  }
  const auto pk = native::public_key_from_secret(secret);
  // The uncompressed key is 65 bytes: a prefix byte, then x in bytes 1 to 32 and y in bytes 33 to
  // 64. This is why the spans below start at 1 and 33.
  const auto full = native::decompress_public_key(*pk);
  const auto sig = native::sign_ecdsa(message, secret);
  // The message bytes go in as z directly, with no hashing in between. The signature is split into
  // r, its first 32 bytes, and s, the rest.
  varnak2::PartialWitness pw;
  (void)set_biguint_target(pw, z.value, from_be(message));
  (void)set_biguint_target(pw, r.value, from_be(std::span(*sig).first(32)));
  (void)set_biguint_target(pw, s.value, from_be(std::span(*sig).subspan(32)));
  (void)set_biguint_target(pw, key.x.value, from_be(std::span(*full).subspan(1, 32)));
  (void)set_biguint_target(pw, key.y.value, from_be(std::span(*full).subspan(33, 32)));
  // A fixed seed gives the build the same random draws in each run.
  return {b.build(std::make_shared<varnak2::SeededRandomSource>(1)), std::move(pw), rows, gadget_ms};
}

// Built on first use and shared by the witness and proving benchmarks. The build benchmark does
// not go through here, as it needs a new circuit per pass.
const OpcodeCircuit& opcode_circuit() {
  static const OpcodeCircuit* c = new OpcodeCircuit(build_opcode_circuit());
  return *c;
}

// The three figures of one circuit: its build, its witness generation, its proof.
template <OpcodeCircuit (*Build)()>
void build_figures(benchmark::State& state) {
  // Kept outside the loop because the circuit is gone at the end of a pass; the counters show the
  // last one built.
  size_t rows = 0, degree_bits = 0;
  double gadget_ms = 0;
  for (auto _ : state) {
    // The timed pass covers the whole builder function, including native signing and setting the
    // inputs. The gadget_ms counter singles out the gate placement within it.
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

// Arg 1: on one thread; arg 0: on the whole pool.
void witness_figures(benchmark::State& state, const OpcodeCircuit& c) {
  state.counters["generators"] = static_cast<double>(c.data.prover_data.generators.size());
  // An argument of 0 leaves the thread count to TBB, and another value is used as the count
  // itself, so Arg(1) runs on one thread.
  const int threads = state.range(0) == 0 ? tbb::task_arena::automatic : static_cast<int>(state.range(0));
  tbb::task_arena arena(threads);
  for (auto _ : state) {
    // Parallel TBB work started inside execute stays within this arena, which is how the thread
    // limit reaches the generators. The stored witness is const here and stays usable for the next
    // pass.
    auto w = arena.execute(
        [&] { return varnak2::generate_partial_witness(c.witness, c.data.prover_data, c.data.common_data); });
    if (!w) state.SkipWithError(w.error().what().c_str());
    benchmark::DoNotOptimize(w);
  }
}

// `expect_valid`: the circuit's first public input is the signature's validity.
void prove_figures(benchmark::State& state, const OpcodeCircuit& c, bool expect_valid) {
  for (auto _ : state) {
    // Created anew in each pass with the same seed, so repeated proofs draw the same random values
    // and do the same work.
    varnak2::SeededRandomSource rng(2);
    auto proof = varnak2::prove(c.data, c.witness, &rng);
    // The failure test has to come first, since the public inputs can be read only from a proof
    // that exists.
    if (!proof) state.SkipWithError(proof.error().what().c_str());
    else if (expect_valid && proof->public_inputs[0] != field::GoldilocksField::ONE)
      state.SkipWithError("signature read as invalid");
    benchmark::DoNotOptimize(proof);
  }
}

void BM_Secp256k1OpcodeBuild(benchmark::State& state) { build_figures<build_opcode_circuit>(state); }
BENCHMARK(BM_Secp256k1OpcodeBuild)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_Secp256k1OpcodeWitness(benchmark::State& state) { witness_figures(state, opcode_circuit()); }
BENCHMARK(BM_Secp256k1OpcodeWitness)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// Passes true because the first public input of this circuit is the validity flag.
void BM_Secp256k1OpcodeProve(benchmark::State& state) { prove_figures(state, opcode_circuit(), true); }
BENCHMARK(BM_Secp256k1OpcodeProve)->Unit(benchmark::kMillisecond)->Iterations(1);

// The signature gadget with its commitment as the only public inputs: the base circuit of
// an L1 signature proof, before any minifier.
OpcodeCircuit build_gadget_circuit() {
  // Unlike the opcode circuit, this one takes its inputs through the gadget's own writer, from a
  // prepared form of the sample signature. It exposes the elements of combined_hash and has no
  // validity flag among its public inputs.
  const auto start = std::chrono::steady_clock::now();
  varnak2::CircuitBuilder b{varnak2::CircuitConfig::wide_recursion_config()};
  const Secp256K1VYNSignatureGadget g = Secp256K1VYNSignatureGadget::add_virtual_to(b);
  for (const varnak2::Target t : g.combined_hash.elements) b.append_public_input(t);
  const size_t rows = b.row_count();
  const double gadget_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  varnak2::PartialWitness pw;
  (void)g.set_witness(pw, *native::VYNPreparedSecp256K1Signature::try_from(sample_signature()));
  return {b.build(std::make_shared<varnak2::SeededRandomSource>(1)), std::move(pw), rows, gadget_ms};
}

const OpcodeCircuit& gadget_circuit() {
  static const OpcodeCircuit* c = new OpcodeCircuit(build_gadget_circuit());
  return *c;
}

void BM_Secp256k1GadgetBuild(benchmark::State& state) { build_figures<build_gadget_circuit>(state); }
BENCHMARK(BM_Secp256k1GadgetBuild)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_Secp256k1GadgetWitness(benchmark::State& state) { witness_figures(state, gadget_circuit()); }
BENCHMARK(BM_Secp256k1GadgetWitness)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// Passes false because the first public input here is a hash element, which has no reason to equal
// one.
void BM_Secp256k1GadgetProve(benchmark::State& state) { prove_figures(state, gadget_circuit(), false); }
BENCHMARK(BM_Secp256k1GadgetProve)->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- the signature circuits ----------------------------------------------------------

using vyn_common_circuit::circuits::L1Secp256K1SignatureCircuit;
using vyn_common_circuit::circuits::VYNBasicZKSignatureCircuit;

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Created with the same seed as in the build benchmark and kept for the life of the process. The
// proving benchmark obtains it before its loop, so creation is not in its times.
const L1Secp256K1SignatureCircuit& l1_circuit() {
  static const auto* c = new L1Secp256K1SignatureCircuit(
      L1Secp256K1SignatureCircuit::create(std::make_shared<varnak2::SeededRandomSource>(1)));
  return *c;
}

// Base circuit and both minifiers.
void BM_L1SignatureCircuitBuild(benchmark::State& state) {
  size_t base_bits = 0, last_bits = 0;
  for (auto _ : state) {
    const auto c = L1Secp256K1SignatureCircuit::create(std::make_shared<varnak2::SeededRandomSource>(1));
    // The first degree is that of the base signature circuit, the second that of the circuit at
    // the end of the minifier chain, so the two counters show how far the chain shrinks it.
    base_bits = c.circuit_data().common_data.degree_bits();
    last_bits = c.minifier_chain().circuit_data().common_data.degree_bits();
    benchmark::DoNotOptimize(c);
  }
  state.counters["base_degree_bits"] = static_cast<double>(base_bits);
  state.counters["last_minifier_degree_bits"] = static_cast<double>(last_bits);
}
BENCHMARK(BM_L1SignatureCircuitBuild)->Unit(benchmark::kMillisecond)->Iterations(1);

// The phases of `prove`: witness generation alone, the base proof (witness included),
// both minifiers. Peak resident set while proving, and the resident set before it (the
// built circuit's share).
void BM_L1SignatureProve(benchmark::State& state) {
  const L1Secp256K1SignatureCircuit& c = l1_circuit();
  const auto prepared = *native::VYNPreparedSecp256K1Signature::try_from(sample_signature());
  // Each use hands a witness over to a consumer, so it is filled anew every time. The calls inside
  // the loop come after the clock starts, so witness_ms and base_ms both include this filling.
  const auto witness = [&] {
    varnak2::PartialWitness pw;
    (void)c.gadget().set_witness(pw, prepared);
    return pw;
  };
  {
    // An extra base proof made just to print its timing breakdown. It sits before the loop and so
    // adds nothing to the reported times.
    varnak2::TimingTree timing("prove base secp256k1 signature", varnak2::LogLevel::Info);
    varnak2::SeededRandomSource rng(2);
    const auto proof = varnak2::prover::prove(c.circuit_data().prover_data, c.circuit_data().common_data, witness(),
                                              timing, &rng);
    // Closes the root scope, so its duration is complete before the tree is printed.
    timing.pop();
    if (proof) vyn_bench::print_timing_tree(timing);
  }
  // Must come after the extra proof above and before the loop; otherwise that proof's memory would
  // count towards the peak reported for the loop.
  vyn_bench::reset_peak_rss();
  const size_t rss_before = vyn_bench::rss_bytes();
  // Overwritten in each pass, not summed, so the counters describe the last pass; the benchmark is
  // registered with one iteration.
  double witness_ms = 0, base_ms = 0, minifiers_ms = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto w = varnak2::generate_partial_witness(witness(), c.circuit_data().prover_data, c.circuit_data().common_data);
    witness_ms = ms_since(start);
    if (!w) state.SkipWithError(w.error().what().c_str());
    // One source serves the base proof and then the minifiers, which continue from where the base
    // proof stopped drawing.
    varnak2::SeededRandomSource rng(3);
    // The same clock variable is restarted before each phase, so the witness run above is not
    // counted in base_ms. The base proof generates its own witness again.
    start = std::chrono::steady_clock::now();
    auto base = varnak2::prove(c.circuit_data(), witness(), &rng);
    base_ms = ms_since(start);
    if (!base) {
      state.SkipWithError(base.error().what().c_str());
      // Leaves the loop because the minifiers need the base proof, which does not exist here.
      break;
    }
    start = std::chrono::steady_clock::now();
    auto last = c.minifier_chain().prove(*base, &rng);
    minifiers_ms = ms_since(start);
    if (!last) state.SkipWithError(last.error().what().c_str());
    benchmark::DoNotOptimize(last);
  }
  state.counters["witness_ms"] = witness_ms;
  state.counters["base_ms"] = base_ms;
  state.counters["minifiers_ms"] = minifiers_ms;
  // Run alone for the figure: earlier benchmarks' circuits stay resident.
  state.counters["peak_rss_mb"] = static_cast<double>(vyn_bench::peak_rss_bytes()) / (1 << 20);
  // Dividing by 1048576 gives MiB: 1610612736 bytes are shown as 1536. Setting this against the
  // peak shows what proving adds to the memory already held.
  state.counters["rss_before_mb"] = static_cast<double>(rss_before) / (1 << 20);
}
BENCHMARK(BM_L1SignatureProve)->Unit(benchmark::kMillisecond)->Iterations(1);

// `prove_base`: the blinded base proof and both minifiers.
void BM_ZkSignatureProve(benchmark::State& state) {
  // Creation happens before the loop and once per process, so the measured time is proving alone.
  static const auto* c = new VYNBasicZKSignatureCircuit(
      VYNBasicZKSignatureCircuit::create(std::make_shared<varnak2::SeededRandomSource>(1)));
  const vyn_crypto::signature::SimpleVYNPrivateKey key{
      {field::GoldilocksField{1}, field::GoldilocksField{2}, field::GoldilocksField{3}, field::GoldilocksField{4}}};
  const auto message = vyn_core::VHashOut::from_elements(5, 6, 7, 8);
  // Key, message and seed are the same in each pass, so the three iterations repeat identical
  // work.
  for (auto _ : state) {
    varnak2::SeededRandomSource rng(4);
    auto proof = c->prove_base(key, message, &rng);
    if (!proof) state.SkipWithError(proof.error().what().c_str());
    benchmark::DoNotOptimize(proof);
  }
}
BENCHMARK(BM_ZkSignatureProve)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

}  // namespace secp256k1_bench
