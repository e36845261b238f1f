// Contract machine: tracing, compiling, reading and evaluating compiled functions.
#include <benchmark/benchmark.h>

#include "vynlang_core/zvk/vm/compile.hpp"
#include "vynlang_core/zvk/vm/executor.hpp"

namespace contract_vm_bench {

using namespace vynlang_core;

namespace {

// A trace of n distinct nodes: a running sum mixed with products of the inputs.
VExecContext trace(std::size_t n, SymFeltRef& out) {
  VExecContext ctx;
  SymFeltRef a = ctx.add_input(), b = ctx.add_input();
  // Each round adds two nodes, so an odd n yields n - 1. Every operand is a result of the round
  // before, so no node repeats an earlier one: inputs 3 and 5 give 8 and 40, then 48 and 1920.
  for (std::size_t i = 0; i < n / 2; ++i) {
    a = *ctx.op_add(a, b);
    b = *ctx.op_mul(a, b);
  }
  // The last product depends on every node before it; for n below 2 it is simply the second input.
  out = b;
  return ctx;
}

void BM_TraceNodes(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    SymFeltRef out;
    // The context is built and destroyed inside the loop, so its release is part of the time.
    auto ctx = trace(n, out);
    benchmark::DoNotOptimize(out);
  }
  // A rate counter divides the total over all iterations by the elapsed time.
  state.counters["nodes/s"] = benchmark::Counter(static_cast<double>(n) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TraceNodes)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_Compile(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  SymFeltRef out;
  // Traced once before the loop, so only the compilation is timed.
  auto ctx = trace(n, out);
  const std::vector<SymFeltRef> outs{out};
  for (auto _ : state) {
    auto f = VYNCompileResult::compile_exec("f", 1, ctx, outs);
    benchmark::DoNotOptimize(f);
  }
  state.counters["defs/s"] = benchmark::Counter(static_cast<double>(n) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Compile)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Gives the readers and the evaluator a real compiled function; they call it before their loops,
// outside the timing.
ZVKFunctionCircuitDefinition compiled(std::size_t n) {
  SymFeltRef out;
  auto ctx = trace(n, out);
  const std::vector<SymFeltRef> outs{out};
  return *VYNCompileResult::compile_exec("f", 1, ctx, outs);
}

void BM_ReadCbor(benchmark::State& state) {
  const auto bytes = to_cbor(compiled(200'000));
  for (auto _ : state) benchmark::DoNotOptimize(read_function_cbor(bytes));
  // Throughput is per encoded byte, so it does not compare directly with the JSON reader, whose
  // text for the same function has another size.
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes.size()) * state.iterations());
}
BENCHMARK(BM_ReadCbor)->Unit(benchmark::kMillisecond);

void BM_ReadJson(benchmark::State& state) {
  const auto text = to_json_text(compiled(200'000));
  for (auto _ : state) benchmark::DoNotOptimize(read_function_json(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ReadJson)->Unit(benchmark::kMillisecond);

// Field definitions evaluated natively: the inputs, then the chain of sums and products.
void BM_EvaluateDefinitions(benchmark::State& state) {
  const auto f = compiled(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // A new executor each time, because targets gathers the results of a run.
    SimpleZVKExecutor ex;
    // In the order of trace's add_input calls: a is 3, b is 5.
    ex.inputs = {Felt{3}, Felt{5}};
    ex.reserve_for(f.definitions);
    for (const auto& d : f.definitions)
      if (!ex.process_var_def(d)) state.SkipWithError("evaluation refused");
    benchmark::DoNotOptimize(ex.targets.back());
  }
  // Uses the real number of definitions, which includes the inputs, rather than the argument.
  state.counters["defs/s"] = benchmark::Counter(static_cast<double>(f.definitions.size()) * state.iterations(),
                                                benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EvaluateDefinitions)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace contract_vm_bench
