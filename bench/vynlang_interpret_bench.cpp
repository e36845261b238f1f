// vynlang compile entry: `interpret` of `main` of the generated package, front end
// included; and a method unrolling to about 10^6 recorded operations, interpreted, then
// compiled into its circuit definition. One thread.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "../vyn_compiler/vyn-parser/testing/program_gen.hpp"
#include "bench_support.hpp"
#include "vyn_interpreter/interpreter.hpp"

namespace vynlang_interpret_bench {

namespace {

namespace fs = std::filesystem;

// Runs `interpret` on `main` of sources written to fresh temporary folders: a generated package in
// two sizes, and one fixed program with a long loop. Each iteration builds a new CrateGraph, since
// the graph is moved into the call. A failed run marks the benchmark as skipped and breaks out, so
// the folder is still removed and the counters are still set.
fs::path fresh_dir(const char* stem) {
  std::random_device rd;
  // Only names a path, without creating it. Two random draws are joined to make a clash with
  // another run unlikely.
  return fs::temp_directory_path() / (std::string(stem) + std::to_string(rd()) + std::to_string(rd()));
}

void BM_VynInterpretPackage(benchmark::State& state) {
  vyn_bench::find_std(VYN_SOURCE_ROOT);
  const auto pkg = vyn_testing::generate_package(static_cast<std::size_t>(state.range(0)));
  const fs::path dir = fresh_dir("vyn_interpret_bench_");
  const fs::path entry = vyn_testing::write_package(pkg, dir);
  for (auto _ : state) {
    vyn_interpreter::CrateGraph graph;
    graph.add_node(entry);
    auto r = vyn_interpreter::interpret(std::nullopt, {"main"}, std::move(graph));
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(r->definitions.front().definitions.size());
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  state.counters["lines"] = static_cast<double>(pkg.lines);
  state.counters["peak_rss_MiB"] = vyn_bench::peak_rss_mib();
}
BENCHMARK(BM_VynInterpretPackage)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Each iteration of the loop records a multiplication, an addition and a comparison's
// operations over the running symbolic value.
constexpr const char* kUnrolled =
    "fn main(x: Felt, y: Felt) -> Felt {\n"
    "    let mut s = x;\n"
    "    for i in 0u32..333333u32 {\n"
    "        s = s * y + x;\n"
    "        s = s - y;\n"
    "    }\n"
    "    s\n"
    "}\n";

void BM_VynInterpretUnrolled(benchmark::State& state) {
  vyn_bench::find_std(VYN_SOURCE_ROOT);
  const fs::path dir = fresh_dir("vyn_interpret_unrolled_");
  // The folders must exist first, because ofstream doesn't create them and would fail without an
  // exception.
  fs::create_directories(dir / "u" / "src");
  const fs::path entry = dir / "u" / "src" / "main.vyn";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the interpreter reads it.
  std::ofstream(entry) << kUnrolled;
  // Declared outside the loop for the counters below; it stays 0 if the first run fails.
  std::size_t ops = 0;
  for (auto _ : state) {
    vyn_interpreter::CrateGraph graph;
    graph.add_node(entry);
    auto r = vyn_interpreter::interpret(std::nullopt, {"main"}, std::move(graph));
    if (!r) {
      state.SkipWithError(r.error().message.c_str());
      break;
    }
    // Overwritten, not summed: the count of a single run. The source's 333,333 rounds of a
    // multiplication, an addition and a subtraction alone make 999,999 operations.
    ops = r->definitions.front().definitions.size();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  state.counters["recorded_ops"] = static_cast<double>(ops);
  // kIsRate divides by the measured time, so the value must be the total over all iterations:
  // 1,000,000 operations in 2 iterations taking 4 s give 500,000 per second.
  state.counters["ops_per_s"] = benchmark::Counter(static_cast<double>(ops) * static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = vyn_bench::peak_rss_mib();
}
// The fixed count of two spares this slow benchmark the trial runs that would otherwise choose
// one.
BENCHMARK(BM_VynInterpretUnrolled)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

}  // namespace vynlang_interpret_bench
