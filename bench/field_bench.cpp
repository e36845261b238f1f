#include <benchmark/benchmark.h>

#include <vector>

#include "field/goldilocks.hpp"

using field::F;

static void BM_GoldilocksMul(benchmark::State& state) {
  F a{0x123456789abcdefULL}, b{0xfedcba987654321ULL};
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      a = a * b;
      benchmark::DoNotOptimize(a);
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_GoldilocksMul);

static void BM_GoldilocksInverse(benchmark::State& state) {
  F a{0x123456789abcdefULL};
  for (auto _ : state) {
    a = a.inverse() + F::ONE;
    benchmark::DoNotOptimize(a);
  }
}
BENCHMARK(BM_GoldilocksInverse);
