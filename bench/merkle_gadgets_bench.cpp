// A batch of 128 chained delta Merkle proofs of height 32 (about 2^14 rows): placing the
// gadgets and building the circuit, setting the witness from the native proofs, and
// proving, on all cores.

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "varnak2/iop/random.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/prover.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/merkle_proof.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"

namespace merkle_gadgets_bench {

namespace {

using vyn_common_circuit::hash::merkle::gadgets::DeltaMerkleProofGadget;
using vyn_core::VHashOut;

// Times the stages of one proving job separately, doing the earlier stages outside the timed loop.
// The native proofs and the circuit must describe the same chain, so both take their count and
// height from the constants here. The witness and proving benchmarks share one circuit, built on
// first use, while the placing and building ones construct theirs afresh in each iteration.
constexpr size_t kProofs = 128;
constexpr uint8_t kHeight = 32;

// All the writes go to one tree in order, so each proof's old root is the new root of the proof
// before it. The circuit demands exactly this, so the order of the result matters. The shift
// leaves a 32-bit index, which fits a tree of height 32.
std::vector<vyn_core::DeltaMerkleProofCore<VHashOut>> native_proofs() {
  std::mt19937_64 rng(17);
  vyn_crypto::hash::SimpleMerkleTree<> tree(kHeight);
  std::vector<vyn_core::DeltaMerkleProofCore<VHashOut>> out;
  for (size_t i = 0; i < kProofs; ++i)
    out.push_back(tree.set_leaf(rng() >> 32, VHashOut::rand_from([&] { return rng(); })));
  return out;
}

// The gadgets hold targets of the circuit in data, so the two must come from the same builder.
struct Batch {
  std::vector<DeltaMerkleProofGadget> gadgets;
  varnak2::CircuitData data;
};

// Each proof starts from the previous one's new root.
Batch build_batch() {
  varnak2::CircuitBuilder b(varnak2::CircuitConfig::standard_recursion_config());
  Batch batch;
  batch.gadgets.reserve(kProofs);
  for (size_t i = 0; i < kProofs; ++i) {
    batch.gadgets.push_back(DeltaMerkleProofGadget::add_virtual_to(b, kHeight));
    if (i > 0) b.connect_hashes(batch.gadgets[i - 1].new_root, batch.gadgets[i].old_root);
  }
  // Only the two ends of the chain are public; the roots between them stay in the witness, tied
  // together by the connections above.
  for (const auto t : batch.gadgets.front().old_root.elements) b.append_public_input(t);
  for (const auto t : batch.gadgets.back().new_root.elements) b.append_public_input(t);
  batch.data = b.build(std::make_shared<varnak2::SeededRandomSource>(1));
  return batch;
}

varnak2::PartialWitness witness(const Batch& batch, const std::vector<vyn_core::DeltaMerkleProofCore<VHashOut>>& proofs) {
  varnak2::PartialWitness pw;
  // Room for 1 + 8 + 4 * 32 = 137 values per proof, 17,536 in all. It is a capacity only and does
  // not limit what can be set.
  pw.values_by_target.reserve(kProofs * (1 + 8 + 4 * kHeight));
  for (size_t i = 0; i < kProofs; ++i) (void)batch.gadgets[i].set_witness_proof(pw, proofs[i]);
  return pw;
}

const Batch& cached_batch() {
  static const Batch batch = build_batch();
  return batch;
}

// The gadgets alone, without the circuit build.
void BM_DeltaProofBatchPlace(benchmark::State& st) {
  for (auto _ : st) {
    varnak2::CircuitBuilder b(varnak2::CircuitConfig::standard_recursion_config());
    for (size_t i = 0; i < kProofs; ++i) benchmark::DoNotOptimize(DeltaMerkleProofGadget::add_virtual_to(b, kHeight));
    // Read before any build, so it counts the rows the gadgets take by themselves.
    st.counters["rows"] = static_cast<double>(b.row_count());
  }
}
BENCHMARK(BM_DeltaProofBatchPlace)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeltaProofBatchBuild(benchmark::State& st) {
  for (auto _ : st) {
    Batch b = build_batch();
    benchmark::DoNotOptimize(b.data.common_data.fri_params.degree_bits);
  }
  // Asked for after the loop, so a first build of the cached circuit is not timed.
  st.counters["degree_bits"] = static_cast<double>(cached_batch().data.common_data.fri_params.degree_bits);
}
BENCHMARK(BM_DeltaProofBatchBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeltaProofBatchSetWitness(benchmark::State& st) {
  const Batch& batch = cached_batch();
  const auto proofs = native_proofs();
  for (auto _ : st) {
    varnak2::PartialWitness pw = witness(batch, proofs);
    benchmark::DoNotOptimize(pw.values_by_target.size());
  }
}
BENCHMARK(BM_DeltaProofBatchSetWitness)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeltaProofBatchProve(benchmark::State& st) {
  const Batch& batch = cached_batch();
  const varnak2::PartialWitness pw = witness(batch, native_proofs());
  for (auto _ : st) {
    // Created anew each time, so every iteration's proof starts from the same random sequence.
    varnak2::SeededRandomSource rng(2);
    auto proof = varnak2::prove(batch.data, pw, &rng);
    if (!proof) st.SkipWithError(proof.error().what().c_str());
    benchmark::DoNotOptimize(proof);
  }
}
BENCHMARK(BM_DeltaProofBatchProve)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace merkle_gadgets_bench
