// Goldilocks and extension arithmetic: multiplication (latency and throughput),
// inversion by the fixed chain, batch inversion of 2^16 elements.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "field/extension.hpp"
#include "field/field.hpp"
#include "field/goldilocks.hpp"

namespace field_bench {

using field::F;
using field::FE;

namespace {

std::vector<F> random_base(size_t n, uint64_t seed) {
  std::mt19937_64 g(seed);
  std::vector<F> v(n);
  for (auto& x : v) {
    do x = F{g()}; while (x.is_zero());
  }
  return v;
}

std::vector<FE> random_ext(size_t n, uint64_t seed) {
  std::mt19937_64 g(seed);
  std::vector<FE> v(n);
  for (auto& x : v) {
    do x = FE{F{g()}, F{g()}}; while (x.is_zero());
  }
  return v;
}

// A field type that counts the multiplications made through it, to count those of the
// generic batch inversion by construction (the single inversion is counted apart: it is
// the fixed chain of 72 products and squarings).
struct CountingF {
  F v;
  static inline uint64_t muls = 0;
  static inline uint64_t inversions = 0;
  static const CountingF ONE;
  friend CountingF operator*(CountingF a, CountingF b) {
    ++muls;
    return {a.v * b.v};
  }
  CountingF square() const {
    ++muls;
    return {v.square()};
  }
  std::optional<CountingF> try_inverse() const {
    ++inversions;
    auto r = v.try_inverse();
    if (!r) return std::nullopt;
    return CountingF{*r};
  }
};
inline const CountingF CountingF::ONE{F::ONE};

}  // namespace

// Latency: a chain of dependent products.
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

// Throughput: independent products over a slice (a[i] *= b[i]).
static void BM_GoldilocksMulThroughput(benchmark::State& state) {
  auto a = random_base(1024, 1), b = random_base(1024, 2);
  for (auto _ : state) {
    for (size_t i = 0; i < a.size(); ++i) a[i] = a[i] * b[i];
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * a.size());
}
BENCHMARK(BM_GoldilocksMulThroughput);

static void BM_ExtensionMul(benchmark::State& state) {
  FE a{F{0x123456789abcdefULL}, F{0x1111111111ULL}}, b{F{0xfedcba987654321ULL}, F{0x2222222222ULL}};
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      a = a * b;
      benchmark::DoNotOptimize(a);
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ExtensionMul);

static void BM_ExtensionMulThroughput(benchmark::State& state) {
  auto a = random_ext(1024, 3), b = random_ext(1024, 4);
  for (auto _ : state) {
    for (size_t i = 0; i < a.size(); ++i) a[i] = a[i] * b[i];
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * a.size());
}
BENCHMARK(BM_ExtensionMulThroughput);

static void BM_ExtensionSquare(benchmark::State& state) {
  FE a{F{0x123456789abcdefULL}, F{0x1111111111ULL}};
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      a = a.square();
      benchmark::DoNotOptimize(a);
    }
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ExtensionSquare);

static void BM_GoldilocksInverse(benchmark::State& state) {
  F a{0x123456789abcdefULL};
  for (auto _ : state) {
    a = a.inverse() + F::ONE;
    benchmark::DoNotOptimize(a);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GoldilocksInverse);

static void BM_ExtensionInverse(benchmark::State& state) {
  FE a{F{0x123456789abcdefULL}, F{0x42ULL}};
  for (auto _ : state) {
    a = a.inverse() + FE::ONE;
    benchmark::DoNotOptimize(a);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExtensionInverse);

// Batch inversion of 2^16 elements; items = elements, so the rate is per element. The
// counters give the multiplications per element, counted through CountingF: those of the
// two passes and around the inversion, then with the inversion's 72 added.
static void BM_GoldilocksBatchInverse(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto xs = random_base(n, 5);
  for (auto _ : state) {
    auto inv = F::batch_multiplicative_inverse(xs);
    benchmark::DoNotOptimize(inv.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);

  std::vector<CountingF> cx(n);
  for (size_t i = 0; i < n; ++i) cx[i] = CountingF{xs[i]};
  CountingF::muls = 0;
  CountingF::inversions = 0;
  auto cinv = field::batch_multiplicative_inverse<CountingF>(std::span<const CountingF>(cx));
  benchmark::DoNotOptimize(cinv.data());
  state.counters["muls_per_elem"] = static_cast<double>(CountingF::muls) / n;
  state.counters["muls_per_elem_with_inv"] = static_cast<double>(CountingF::muls + 72 * CountingF::inversions) / n;
  state.counters["inversions"] = static_cast<double>(CountingF::inversions);
}
BENCHMARK(BM_GoldilocksBatchInverse)->Arg(1 << 16);

static void BM_ExtensionBatchInverse(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto xs = random_ext(n, 6);
  for (auto _ : state) {
    auto inv = FE::batch_multiplicative_inverse(xs);
    benchmark::DoNotOptimize(inv.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ExtensionBatchInverse)->Arg(1 << 16);

// Element-wise inversion of the same 2^16 elements, for comparison.
static void BM_GoldilocksInverseEach(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto xs = random_base(n, 5);
  std::vector<F> out(n);
  for (auto _ : state) {
    for (size_t i = 0; i < n; ++i) out[i] = xs[i].inverse();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_GoldilocksInverseEach)->Arg(1 << 16);

}  // namespace field_bench
