// vynlang type check of whole programs: the three passes and every node rule over the
// generated benchmark package with the standard library (parsing excluded), one thread.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "../vyn_compiler/vyn-parser/testing/program_gen.hpp"
#include "bench_support.hpp"
#include "vyn_parser/parser.hpp"
#include "vyn_sema/rules.hpp"

namespace vynlang_check_bench {

namespace {

namespace fs = std::filesystem;

// Times visit_program over a package that is generated for the requested line count, written to a
// temporary folder and parsed once. The parsed program is shared by the iterations, while each
// gets its own context and checker, created and destroyed with the timer paused. After the loop
// the folder is removed and the counters are set.
void BM_VynCheckPackage(benchmark::State& state) {
  vyn_bench::find_std(VYN_SOURCE_ROOT);
  const vyn_testing::GeneratedPackage pkg = vyn_testing::generate_package(static_cast<std::size_t>(state.range(0)));
  std::random_device rd;
  const fs::path dir = fs::temp_directory_path() / ("vyn_check_bench_" + std::to_string(rd()));
  const fs::path entry = vyn_testing::write_package(pkg, dir);
  vyn_parser::CrateGraph graph;
  graph.add_node(entry);
  vyn_parser::Program parsed;
  if (auto r = vyn_parser::Parser(parsed, graph).parse(); !r) {
    state.SkipWithError(r.error().what().c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    // The checker collects its results in checked_program, so a reused one would carry over those
    // of the previous iteration.
    auto ctx = std::make_unique<vyn_sema::Ctx>(parsed);
    auto tc = std::make_unique<vyn_sema::TypeChecker>(vyn_sema::CheckedProgram{},
                                                      std::make_unique<vyn_sema::ConstantEvaluator>());
    state.ResumeTiming();
    auto r = vyn_sema::visit_program(*tc, *ctx);
    if (!r) {
      state.SkipWithError(r.error().debug().c_str());
      // Leaves the loop but not the function, so the cleanup below still runs.
      break;
    }
    benchmark::DoNotOptimize(tc->checked_program.expressions.size());
    state.PauseTiming();
    // Released by hand while the timer is paused; left to the end of the scope, the destructors
    // would run inside the timed part.
    tc.reset();
    ctx.reset();
    state.ResumeTiming();
  }
  // With an error_code, remove_all reports failure through it and doesn't throw.
  std::error_code ec;
  fs::remove_all(dir, ec);
  state.counters["lines"] = static_cast<double>(pkg.lines);
  state.counters["peak_rss_MiB"] = vyn_bench::peak_rss_mib();
}
BENCHMARK(BM_VynCheckPackage)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace vynlang_check_bench
