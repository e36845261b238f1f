// Commitment of a batch the size of a wire oracle: 135 polynomials of 2^13 values,
// rate bits 3, cap height 4.

#include <benchmark/benchmark.h>

#include <vector>

#include "field/fft.hpp"
#include "varnak2/fri/polynomial_batch.hpp"

namespace polynomial_batch_bench {

namespace {

using field::GoldilocksField;
using Values = field::PolynomialValues<GoldilocksField>;

// Times the commitment of a batch of polynomials given by their values. Seeded values and a root
// table are prepared once, and each round commits a fresh copy.
std::vector<Values> wire_values(size_t count, size_t n) {
  varnak2::SeededRandomSource rng(7);
  std::vector<Values> out(count, Values{std::vector<GoldilocksField>(n)});
  for (auto& v : out)
    for (auto& x : v.values) x = varnak2::sample_field(rng);
  return out;
}

void BM_PolynomialBatchFromValues(benchmark::State& state) {
  const size_t num_polys = 135;
  const size_t n = size_t{1} << state.range(0);
  const size_t rate_bits = 3;
  const auto values = wire_values(num_polys, n);
  // Covers the extended domain: for n = 2^13 and 3 rate bits, 2^16 points. Built before the loop,
  // so its cost stays out of the figures.
  const auto table = field::fft_root_table<GoldilocksField>(n << rate_bits);
  for (auto _ : state) {
    state.PauseTiming();
    // from_values consumes its input, so each round needs its own copy, made while the clock is
    // stopped.
    auto input = values;
    state.ResumeTiming();
    varnak2::TimingTree timing;
    auto batch = varnak2::PolynomialBatch::from_values(std::move(input), rate_bits, false, 4, timing, &table);
    benchmark::DoNotOptimize(batch.merkle_tree.cap);
  }
}
BENCHMARK(BM_PolynomialBatchFromValues)->Arg(13)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace polynomial_batch_bench
