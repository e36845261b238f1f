// Merkle tree construction: 2^16 rows of 135 elements (a wide trace commitment) with a
// cap of height 4, on all cores and on one, from rows and from columns.
#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <vector>

#include "parallel/parallel.hpp"
#include "varnak2/hash/merkle_tree.hpp"
#include "varnak2/hash/poseidon.hpp"

namespace merkle_bench {

namespace {

using field::GoldilocksField;

std::vector<std::vector<GoldilocksField>> random_leaves(size_t count, size_t len) {
  std::mt19937_64 rng(7);
  std::vector<std::vector<GoldilocksField>> leaves(count, std::vector<GoldilocksField>(len));
  for (auto& leaf : leaves)
    for (auto& x : leaf) x = GoldilocksField{rng() % GoldilocksField::ORDER};
  return leaves;
}

void run_tree(benchmark::State& st, size_t threads) {
  const size_t log_leaves = static_cast<size_t>(st.range(0));
  const size_t leaf_len = static_cast<size_t>(st.range(1));
  const size_t cap_height = static_cast<size_t>(st.range(2));
  varnak2::MerkleLeaves leaves = varnak2::MerkleLeaves::from_rows(random_leaves(size_t{1} << log_leaves, leaf_len));
  // One arena for all iterations, so that its workers stay warm between them.
  tbb::task_arena arena(static_cast<int>(threads));
  for (auto _ : st) {
    // The tree takes its leaves by value; they are moved in and back out, so no copy
    // is measured.
    arena.execute([&] {
      varnak2::MerkleTree tree(std::move(leaves), cap_height);
      benchmark::DoNotOptimize(tree.cap.hashes.data());
      leaves = std::move(tree.leaves);
    });
  }
  st.SetItemsProcessed(st.iterations() * (int64_t{1} << log_leaves));
}

void BM_MerkleTree(benchmark::State& st) { run_tree(st, parallel::current_num_threads()); }
BENCHMARK(BM_MerkleTree)->Args({16, 135, 4})->Args({14, 135, 4})->Args({16, 4, 4})->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MerkleTreeOneThread(benchmark::State& st) { run_tree(st, 1); }
BENCHMARK(BM_MerkleTreeOneThread)->Args({16, 135, 4})->Unit(benchmark::kMillisecond)->UseRealTime();

// The same trees over leaves held as a batch's extension holds them: one column per
// element in natural order, leaf i at point rev(i).
void run_tree_columns(benchmark::State& st, size_t threads) {
  const size_t log_leaves = static_cast<size_t>(st.range(0));
  const size_t width = static_cast<size_t>(st.range(1));
  const size_t cap_height = static_cast<size_t>(st.range(2));
  const std::vector<std::vector<GoldilocksField>> columns = random_leaves(width, size_t{1} << log_leaves);
  std::vector<const GoldilocksField*> data;
  for (const auto& c : columns) data.push_back(c.data());
  tbb::task_arena arena(static_cast<int>(threads));
  for (auto _ : st) {
    arena.execute([&] {
      varnak2::MerkleTree tree =
          varnak2::MerkleTree::from_bit_reversed_columns(data, size_t{1} << log_leaves, cap_height);
      benchmark::DoNotOptimize(tree.cap.hashes.data());
    });
  }
  st.SetItemsProcessed(st.iterations() * (int64_t{1} << log_leaves));
}

void BM_MerkleTreeColumns(benchmark::State& st) { run_tree_columns(st, parallel::current_num_threads()); }
BENCHMARK(BM_MerkleTreeColumns)->Args({16, 135, 4})->Args({14, 135, 4})->Args({16, 20, 4})->Unit(benchmark::kMillisecond)->UseRealTime();

// On one thread, where its time is the work alone even on a loaded machine: against
// BM_MerklePermutationFloorOneThread.
void BM_MerkleTreeColumnsOneThread(benchmark::State& st) { run_tree_columns(st, 1); }
BENCHMARK(BM_MerkleTreeColumnsOneThread)->Args({16, 135, 4})->Unit(benchmark::kMillisecond)->UseRealTime();

// The permutations of the 2^16 x 135 tree alone (17 per leaf, one per inner node), in
// batches of 32 on all cores: the floor the tree construction can approach.
void run_floor(benchmark::State& st, size_t threads) {
  constexpr size_t kLeaves = size_t{1} << 16, kBatch = 32;
  const size_t perms = kLeaves * 17 + kLeaves;
  tbb::task_arena arena(static_cast<int>(threads));
  for (auto _ : st) {
    arena.execute([&] {
      parallel::for_each_index(0, perms / kBatch / 16, [&](size_t) {
        std::array<varnak2::PoseidonState, kBatch> states{};
        for (size_t r = 0; r < 16; ++r) varnak2::poseidon_permute_many(states);
        benchmark::DoNotOptimize(states.data());
      });
    });
  }
}

void BM_MerklePermutationFloor(benchmark::State& st) { run_floor(st, parallel::current_num_threads()); }
BENCHMARK(BM_MerklePermutationFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MerklePermutationFloorOneThread(benchmark::State& st) { run_floor(st, 1); }
BENCHMARK(BM_MerklePermutationFloorOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace merkle_bench
