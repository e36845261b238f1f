// Native hashing, Merkle proofs and the circuit library: the compression against one
// permutation, zero-hash reads, framed hashes one at a time and in bulk, proof checks
// and leaf writes at height 32, library parsing and verification by circuit type.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "parallel/parallel.hpp"
#include "varnak2/hash/poseidon.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/prover.hpp"
#include "varnak2/plonk/verifier.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"
#include "vyn_crypto/hash/utils.hpp"

namespace vyn_crypto_bench {

namespace {

using field::GoldilocksField;
using vyn_crypto::hash::VHashOut;
namespace vh = vyn_crypto::hash;

// Times hashing, Merkle proof and circuit-library calls with Google Benchmark; each function is
// registered by the BENCHMARK line after its body. Setup sits before the `for (auto _ : state)`
// loop and so stays out of the measured time, while DoNotOptimize keeps results from being
// discarded. Inputs come from generators with fixed seeds or from index formulas, so runs of one
// binary work on the same values. The proof benchmarks draw on height32_proofs, and the library
// benchmarks share one lazily built Library.
VHashOut rand_hash(std::mt19937_64& rng) {
  // Reducing modulo ORDER keeps each element below the field's order. The four draws are arguments
  // of one call, whose evaluation order C++ leaves open, so the elements for a given seed can
  // differ between compilers.
  return VHashOut::from_elements(rng() % GoldilocksField::ORDER, rng() % GoldilocksField::ORDER,
                                 rng() % GoldilocksField::ORDER, rng() % GoldilocksField::ORDER);
}

void BM_CryptoPermutation(benchmark::State& state) {
  varnak2::PoseidonState s{};
  for (size_t i = 0; i < 12; ++i) s[i] = GoldilocksField{i + 1};
  for (auto _ : state) {
    // The output becomes the next input, so each permutation has to wait for the previous one and
    // the loop measures latency, not overlapped work.
    s = varnak2::poseidon_permute(s);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_CryptoPermutation);

void BM_VTwoToOne(benchmark::State& state) {
  std::mt19937_64 rng(1);
  VHashOut a = rand_hash(rng), b = rand_hash(rng);
  for (auto _ : state) {
    // Chained through `a` with `b` fixed, for the same reason as the permutation above; the two
    // times can be compared directly.
    a = vh::v_two_to_one(a, b);
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_VTwoToOne);

void BM_GetZeroHash(benchmark::State& state) {
  size_t level = 0;
  for (auto _ : state) {
    VHashOut z = vh::get_zero_hash(level);
    benchmark::DoNotOptimize(z);
    // 37 is odd and so shares no factor with 128: the walk visits all 128 levels before it
    // repeats, as in 0, 37, 74, 111, then 148 & 127 = 20. The mask keeps the level within 0 to
    // 127.
    level = (level + 37) & 127;
  }
}
BENCHMARK(BM_GetZeroHash);

void BM_SafeHashFixedLength20(benchmark::State& state) {
  std::vector<GoldilocksField> v(20);
  for (size_t i = 0; i < v.size(); ++i) v[i] = GoldilocksField{i * 977 + 3};
  for (auto _ : state) {
    VHashOut h = vh::safe_hash_fixed_length(v);
    benchmark::DoNotOptimize(h);
    // One output element goes back into the input, so successive hashes depend on each other; the
    // other 19 elements stay fixed.
    v[0] = h.hash.elements[0];
  }
}
BENCHMARK(BM_SafeHashFixedLength20);

void BM_SafeHashFixedLength20x100k(benchmark::State& state) {
  const size_t n = 100'000, len = 20;
  // One flat buffer of n * len = 2,000,000 elements; the bulk call gets len to know where one list
  // ends and the next begins.
  std::vector<GoldilocksField> lists(n * len);
  // `*` and `%` group from left to right, so the product first wraps modulo 2^64 and is then
  // reduced below ORDER. This spreads the small indices over the whole field.
  for (size_t i = 0; i < lists.size(); ++i) lists[i] = GoldilocksField{i * 0x9E3779B97F4A7C15ULL % GoldilocksField::ORDER};
  // Allocated once, outside the loop, so that the timing holds hashing and not allocation.
  std::vector<VHashOut> out(n);
  for (auto _ : state) {
    vh::safe_hash_fixed_length_many(lists, len, out);
    benchmark::DoNotOptimize(out.data());
  }
}
// Wall time is used because the default CPU time covers the main thread and would miss work done
// on other threads.
BENCHMARK(BM_SafeHashFixedLength20x100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SafeHashFixedLength20x100kOneThread(benchmark::State& state) {
  const size_t n = 100'000, len = 20;
  std::vector<GoldilocksField> lists(n * len);
  for (size_t i = 0; i < lists.size(); ++i) lists[i] = GoldilocksField{i * 0x9E3779B97F4A7C15ULL % GoldilocksField::ORDER};
  std::vector<VHashOut> out(n);
  for (auto _ : state) {
    // Same input and same call as the benchmark above, so the ratio of the two times shows what
    // the extra threads bring.
    parallel::with_threads(1, [&] { vh::safe_hash_fixed_length_many(lists, len, out); });
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_SafeHashFixedLength20x100kOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

// Makes n independent proofs without building a tree: value, index and siblings are random, and
// the root is folded from them, so it fits its path. Roots differ from proof to proof.
std::vector<vh::MerkleProofCore<>> height32_proofs(size_t n) {
  std::mt19937_64 rng(9);
  std::vector<vh::MerkleProofCore<>> proofs(n);
  for (auto& p : proofs) {
    p.value = rand_hash(rng);
    // The mask leaves 32 bits, one for each of the 32 siblings pushed below.
    p.index = rng() & 0xFFFFFFFFULL;
    for (int i = 0; i < 32; ++i) p.siblings.push_back(rand_hash(rng));
    p.root = vh::fold_merkle_path(p.value, p.index, p.siblings);
  }
  return proofs;
}

void BM_VerifyMerkleProofCore32(benchmark::State& state) {
  auto proofs = height32_proofs(1);
  for (auto _ : state) benchmark::DoNotOptimize(vh::verify_merkle_proof_core(proofs[0]));
}
BENCHMARK(BM_VerifyMerkleProofCore32)->Unit(benchmark::kMicrosecond);

void BM_VerifyMerkleProofCore32x10k(benchmark::State& state) {
  auto proofs = height32_proofs(10'000);
  std::vector<char> ok(proofs.size());
  for (auto _ : state) {
    // The flags are written through a uint8_t span, one per proof. Viewing the char buffer this
    // way is allowed because both are character types of one byte.
    vh::verify_merkle_proofs_core_many(proofs, std::span(reinterpret_cast<uint8_t*>(ok.data()), ok.size()));
    benchmark::DoNotOptimize(ok.data());
  }
}
BENCHMARK(BM_VerifyMerkleProofCore32x10k)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same on one core: the per-core cost, independent of what else the machine runs.
void BM_VerifyMerkleProofCore32x10kOneThread(benchmark::State& state) {
  auto proofs = height32_proofs(10'000);
  std::vector<uint8_t> ok(proofs.size());
  for (auto _ : state) {
    parallel::with_threads(1, [&] { vh::verify_merkle_proofs_core_many(proofs, ok); });
    benchmark::DoNotOptimize(ok.data());
  }
}
BENCHMARK(BM_VerifyMerkleProofCore32x10kOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SetLeaf32(benchmark::State& state) {
  vh::SimpleMerkleTree<> tree(32);
  std::mt19937_64 rng(4);
  // Fills the tree with random leaves first, so that the timed writes don't start from an empty
  // tree.
  for (int i = 0; i < 1000; ++i) tree.set_leaf(rng() & 0xFFFFFFFFULL, rand_hash(rng));
  for (auto _ : state) {
    // The index and value are drawn inside the timed loop, so five generator calls count into each
    // write. Leaves stay in place, so the tree fills further as the iterations go on.
    auto d = tree.set_leaf(rng() & 0xFFFFFFFFULL, rand_hash(rng));
    benchmark::DoNotOptimize(d.new_root);
  }
}
BENCHMARK(BM_SetLeaf32)->Unit(benchmark::kMicrosecond);

// A library of 20 small standard-configuration circuits, as the built-in one is laid out.
struct Library {
  // circuits[i] belongs to entry i of the type table in library(); index 4 is the one that is
  // proven and verified.
  std::vector<varnak2::CircuitData> circuits;
  std::string text;
  varnak2::ProofWithPublicInputs proof;
};

const Library& library() {
  // A function-local static: the first caller pays for building all circuits and the proof, later
  // callers get the same object. The callers here ask for it before their timed loops.
  static const Library lib = [] {
    using T = vyn_core::ProvingJobCircuitType;
    // The order matters: entry 4 is GUTATwoGUTA, the type BM_VerifyProofOfType asks for together
    // with circuits[4]. The loop below reads exactly 20 entries, so the table and its bound must
    // change together.
    const T types[] = {T::AppendUserRegistrationTree, T::AppendUserRegistrationTreeAggregate, T::UserEndCap,
                       T::GUTATwoEndCap, T::GUTATwoGUTA, T::GUTALeftEndCapRightGUTA, T::GUTALeftGUTARightEndCap,
                       T::GUTASingleEndCap, T::GUTARegisterUsers, T::GUTAVerifyToCap, T::GUTAOnlyRegisterUsers,
                       T::GUTANoChange, T::BatchDeployContracts, T::BatchDeployContractsAggregate,
                       T::GenerateRollupStateTransitionProof, T::AggUserRegisterDeployContractsGUTA,
                       T::DummyAppendUserRegistrationTreeAggregate, T::DummyBatchDeployContractsAggregate,
                       T::GUTATwoGUTAWithCheckpointUpgrade, T::GUTAVerifyToCapWithCheckpointUpgrade};
    Library l;
    std::vector<std::pair<T, varnak2::VerifierOnlyCircuitData>> vds;
    for (size_t i = 0; i < 20; ++i) {
      varnak2::CircuitBuilder b(varnak2::CircuitConfig::standard_recursion_config());
      varnak2::Target x = b.new_virtual_target();
      b.append_public_input(x);
      // The constant i + 7 runs from 7 to 26, so no two of the circuits are the same.
      varnak2::Target y = b.arithmetic(GoldilocksField::ONE, GoldilocksField::ONE, x, x, b.constant(GoldilocksField{i + 7}));
      b.append_public_input(y);
      l.circuits.push_back(b.build());
      vds.emplace_back(types[i], l.circuits.back().verifier_data);
    }
    l.text = vyn_crypto::common::assemble_circuit_library(vds)->to_json_string();
    // public_inputs[0] is x, because x was registered first. The witness sets it to 3 and leaves y
    // for the prover to derive.
    varnak2::PartialWitness pw;
    (void)pw.set_target(l.circuits[4].prover_data.public_inputs[0], GoldilocksField{3});
    l.proof = *varnak2::prove(l.circuits[4], std::move(pw));
    return l;
  }();
  return lib;
}

void BM_ParseCircuitLibrary(benchmark::State& state) {
  const auto& l = library();
  for (auto _ : state) {
    // Parsing and conversion are both timed. The parsed form is moved into the library, so every
    // iteration has to start again from the text.
    auto ser = vyn_crypto::common::SerializableSimpleCircuitLibrary::from_json_text(l.text);
    auto lib = vyn_crypto::common::SimpleCircuitLibrary::from_serialized(std::move(*ser));
    benchmark::DoNotOptimize(lib);
  }
  state.counters["bytes"] = static_cast<double>(l.text.size());
}
BENCHMARK(BM_ParseCircuitLibrary)->Unit(benchmark::kMicrosecond);

// Checks the proof directly against its circuit's own verifier data; this is the baseline for
// BM_VerifyProofOfType.
void BM_VerifyStandardProof(benchmark::State& state) {
  const auto& l = library();
  for (auto _ : state)
    benchmark::DoNotOptimize(varnak2::verify_standard_proof(l.proof, l.circuits[4].verifier_data, l.circuits[4].common_data));
}
BENCHMARK(BM_VerifyStandardProof)->Unit(benchmark::kMicrosecond);

void BM_VerifyProofOfType(benchmark::State& state) {
  const auto& l = library();
  // The library is parsed once, ahead of the loop. What the loop then costs beyond
  // BM_VerifyStandardProof is the library's share, since proof and common data are the same.
  auto lib = vyn_crypto::common::SimpleCircuitLibrary::from_serialized(
      *vyn_crypto::common::SerializableSimpleCircuitLibrary::from_json_text(l.text));
  for (auto _ : state)
    benchmark::DoNotOptimize(
        lib.verify_proof_of_type(vyn_core::ProvingJobCircuitType::GUTATwoGUTA, l.circuits[4].common_data, l.proof));
}
BENCHMARK(BM_VerifyProofOfType)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace vyn_crypto_bench
