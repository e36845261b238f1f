// Contract function circuits: building the token transfer's circuit with its minifiers,
// placing a long traced body (no build), a 3-function contract built side by side, the
// state reader's witness of 100 commands, and prove_base of a transfer.

#include <benchmark/benchmark.h>

#include <future>

#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_prover/zvk/circuit.hpp"
#include "zvk_token_fixture.hpp"

namespace function_circuit_bench {

namespace {

using namespace zvk_fixture;
using vyn_prover::zvk::ZorvikContractFunctionCircuit;

// The data type follows from the op, so callers give only the op and its inputs. What an input
// number means depends on the op: a plain value for Constant, an index of an earlier definition
// for Add and Mul.
ZVKIndexedVarDef def(ZVKOpType op, std::vector<std::uint64_t> in = {}) { return {get_data_type(op), 0, op, std::move(in)}; }

// The trace is taken once before the loop, so an iteration times only the circuit's creation.
void BM_FunctionCircuitCreateTransfer(benchmark::State& state) {
  const auto transfer = trace_transfer();
  for (auto _ : state) {
    auto c = ZorvikContractFunctionCircuit::create(transfer, TOKEN_HEIGHT, 16, false);
    benchmark::DoNotOptimize(c->fingerprint());
  }
}
BENCHMARK(BM_FunctionCircuitCreateTransfer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Three functions of one contract, each built on its own thread.
void BM_FunctionCircuitCreateContractSideBySide(benchmark::State& state) {
  const std::vector<ZVKFunctionCircuitDefinition> fns{trace_mint(), trace_transfer(), trace_mint()};
  for (auto _ : state) {
    // std::launch::async forces a thread per build; the default policy may defer the work to get()
    // and run the builds one after another. The lambdas hold references into fns, which stays
    // alive because every job is joined within the iteration.
    std::vector<std::future<vyn_prover::zvk::ZVKCircuitResult<ZorvikContractFunctionCircuit>>> jobs;
    for (const auto& f : fns)
      jobs.push_back(std::async(std::launch::async, [&f] { return ZorvikContractFunctionCircuit::create(f, TOKEN_HEIGHT, 16, false); }));
    for (auto& j : jobs) benchmark::DoNotOptimize(j.get()->fingerprint());
  }
}
// Real time is needed here: the calling thread mostly waits in get(), so its CPU time would miss
// the builds.
BENCHMARK(BM_FunctionCircuitCreateContractSideBySide)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// 10,000 traced definitions written into a builder: the operation builder alone.
void BM_FunctionCircuitPlaceDefinitions(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  ZVKFunctionCircuitDefinition f;
  f.circuit_inputs = {0};
  f.definitions.push_back(def(ZVKOpType::InputTarget, {0}));
  // Both operands point to earlier definitions, since i - 1 and i / 2 are below i from 1 on: 1 is
  // Add(0, 0), 2 is Mul(1, 1), 3 is Add(2, 1). Each definition uses the one before it, so the last
  // one, the output, depends on all.
  for (std::size_t i = 1; i < n; ++i) f.definitions.push_back(def(i % 2 ? ZVKOpType::Add : ZVKOpType::Mul, {i - 1, i / 2}));
  f.circuit_outputs = {n - 1};
  for (auto _ : state) {
    // A fresh builder for each iteration, or the definitions of earlier iterations would pile up
    // in it.
    varnak2::CircuitBuilder b(vyn_prover::zvk::function_circuit_config());
    auto ins = b.new_virtual_targets(1);
    auto g = vyn_prover::zvk::VYNContractFunctionBuilderGadget::add_virtual_to(b, f, 8, 16, ins, false);
    benchmark::DoNotOptimize(g->outputs.size());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}
BENCHMARK(BM_FunctionCircuitPlaceDefinitions)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// 100 reads of distinct sub-slots of contract 3, assigned from an executed call.
void BM_FunctionCircuitSetWitness100(benchmark::State& state) {
  ZVKFunctionCircuitDefinition f;
  f.name = "reads";
  // Definition i is the constant i and command i takes it as its slot. The resolution index is the
  // number of definitions present at that point: command 2 reads definition 2 and gets index 3.
  for (std::uint64_t i = 0; i < 100; ++i) {
    f.definitions.push_back(def(ZVKOpType::Constant, {i}));
    f.state_commands.push_back({ZVKStateCmdKind::GetSelfUserCurrentContractStateSlotSingle, {i}, 0, 0, 0});
    f.state_command_resolution_indices.push_back(i + 1);
  }
  auto in = call(f, {});
  auto c = ZorvikContractFunctionCircuit::create_base(f, 8, 16, false);
  if (!in || !c) {
    state.SkipWithError("setup failed");
    return;
  }
  for (auto _ : state) {
    varnak2::PartialWitness pw;
    auto r = c->gadget.state_reader.set_witness(pw, *in, f);
    benchmark::DoNotOptimize(r.has_value());
  }
}
BENCHMARK(BM_FunctionCircuitSetWitness100)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FunctionCircuitProveBaseTransfer(benchmark::State& state) {
  const auto mint = trace_mint(), transfer = trace_transfer();
  Session s = checkpoint().w->session();
  // The mint of 100 runs first in the same session, so the transfer of 30 starts from the state it
  // leaves.
  auto m = VYNEvalSessionResult::exec_contract_call({}, s, F{TOKEN}, mint, {F{100}});
  auto t = VYNEvalSessionResult::exec_contract_call({}, s, F{TOKEN}, transfer, {F{30}, F{World::OTHER}});
  auto c = ZorvikContractFunctionCircuit::create(transfer, TOKEN_HEIGHT, 16, false);
  if (!m || !t || !c) {
    state.SkipWithError("setup failed");
    return;
  }
  for (auto _ : state) {
    auto p = c->prove_base(*t);
    benchmark::DoNotOptimize(p.has_value());
  }
}
BENCHMARK(BM_FunctionCircuitProveBaseTransfer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

}  // namespace function_circuit_bench
