#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "field/fft.hpp"
#include "field/goldilocks.hpp"
#include "field/polynomial.hpp"
#include "parallel/parallel.hpp"

namespace fft_bench {

namespace {

using field::F;

std::vector<F> random_field_vec(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<F> v(n);
  for (auto& x : v) x = F{rng() % F::ORDER};
  return v;
}

// One transform of size 2^lg on the calling thread, table built once.
void BM_Fft(benchmark::State& state) {
  const size_t n = size_t{1} << state.range(0);
  const auto table = field::fft_root_table<F>(n);
  const auto input = random_field_vec(n, 1);
  std::vector<F> buf(n);
  for (auto _ : state) {
    state.PauseTiming();
    buf = input;
    state.ResumeTiming();
    field::fft_classic(std::span<F>(buf), 0, table);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}
BENCHMARK(BM_Fft)->Arg(13)->Arg(16)->Arg(20)->Unit(benchmark::kMillisecond);

void BM_Ifft(benchmark::State& state) {
  const size_t n = size_t{1} << state.range(0);
  const auto table = field::fft_root_table<F>(n);
  const auto input = random_field_vec(n, 2);
  for (auto _ : state) {
    state.PauseTiming();
    field::PolynomialValues<F> v{input};
    state.ResumeTiming();
    auto c = field::ifft_with_options(std::move(v), std::nullopt, &table);
    benchmark::DoNotOptimize(c.coeffs.data());
  }
}
BENCHMARK(BM_Ifft)->Arg(20)->Unit(benchmark::kMillisecond);

// The commitment's low-degree extension: polynomials of 2^lg coefficients to rate bits 3
// on the coset of the multiplicative generator, one polynomial per task: the wires of a
// 2^13-row proof, and a share of those of a 2^17-row one.
void BM_CosetLdeBatch(benchmark::State& state) {
  const size_t lg_n = static_cast<size_t>(state.range(0)), num_polys = static_cast<size_t>(state.range(1));
  const size_t rate_bits = 3;
  const size_t n = size_t{1} << lg_n;
  const auto table = field::fft_root_table<F>(n << rate_bits);
  std::vector<field::PolynomialCoeffs<F>> polys;
  for (size_t i = 0; i < num_polys; ++i) polys.push_back({random_field_vec(n, 10 + i)});
  for (auto _ : state) {
    auto out = field::coset_lde_batch(std::span<const field::PolynomialCoeffs<F>>(polys), rate_bits,
                                      F::MULTIPLICATIVE_GROUP_GENERATOR, &table);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["threads"] = static_cast<double>(parallel::current_num_threads());
}
BENCHMARK(BM_CosetLdeBatch)->Args({13, 135})->Args({17, 30})->Unit(benchmark::kMillisecond)->UseRealTime();

// The same through the generic per-polynomial path (padded copy + coset transform).
void BM_CosetLdeGenericPath(benchmark::State& state) {
  const size_t num_polys = 135, lg_n = 13, rate_bits = 3;
  const size_t n = size_t{1} << lg_n;
  const auto table = field::fft_root_table<F>(n << rate_bits);
  std::vector<field::PolynomialCoeffs<F>> polys;
  for (size_t i = 0; i < num_polys; ++i) polys.push_back({random_field_vec(n, 10 + i)});
  for (auto _ : state) {
    auto out = parallel::map_index(num_polys, [&](size_t i) {
      return polys[i].padded(n << rate_bits).coset_fft_with_options(F::MULTIPLICATIVE_GROUP_GENERATOR, rate_bits,
                                                                    &table);
    });
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_CosetLdeGenericPath)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace fft_bench
