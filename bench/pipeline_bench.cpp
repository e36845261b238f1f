// The in-process pipeline over a real redis-server and the in-memory store, every circuit
// built once before the timing: one cycle of the grouping with nothing queued (a realm
// block that changes nothing, a coordinator block, the hand-down), and one user's session
// followed by the realm block that carries its end cap into a checkpoint.

#include <benchmark/benchmark.h>

#include <chrono>
#include <optional>
#include <string>
#include <sstream>

#include "subcommand/pipeline.hpp"
#include "subcommand/test_grouping.hpp"
#include "support/asio_runner.hpp"
#include "support/redis_server_fixture.hpp"

namespace {

using namespace vyn_dev_cli::pipeline;

// Set-up, the first requests and blocks and the first hand-down; the error text if one failed.
std::optional<std::string> up_to_first_hand_down(PipelineRun& run, vyn_test::AsioRunner& runner) {
  std::optional<std::string> failed;
  auto check = [&](const auto& r) {
    if (!r && !failed) failed = r.error().message;
    return !failed;
  };
  check(runner.run(run.s1_setup())) && check(run.s2_demo_keys()) && check(runner.run(run.s3_first_requests(false))) &&
      check(runner.run(run.s4_coordinator_cycle())) && check(runner.run(run.s5_realm_setup())) &&
      check(runner.run(run.s6_first_hand_down()));
  return failed;
}

void BM_PipelineEmptyCycle(benchmark::State& state) {
  auto server = vyn_test::RedisServer::start();
  vyn_test::AsioRunner runner(2);
  std::ostringstream sink;
  RunOptions options;
  options.redis_url = server->url();
  options.num_workers = static_cast<size_t>(state.range(0));
  options.out = &sink;
  PipelineRun run(std::move(options));
  if (auto failed = up_to_first_hand_down(run, runner)) return state.SkipWithError(failed->c_str());
  BenchmarkGrouping grouping = group_roles(run, &sink);
  for (auto _ : state) {
    auto r = runner.run(grouping.produce_block());
    if (!r) return state.SkipWithError(r.error().message.c_str());
  }
}
BENCHMARK(BM_PipelineEmptyCycle)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(3);

// One iteration: the session's nonce is fixed, so a run proves one session.
void BM_PipelineSessionThenBlock(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  auto server = vyn_test::RedisServer::start();
  vyn_test::AsioRunner runner(2);
  std::ostringstream sink;
  RunOptions options;
  options.redis_url = server->url();
  options.num_workers = static_cast<size_t>(state.range(0));
  options.out = &sink;
  PipelineRun run(std::move(options));
  if (auto failed = up_to_first_hand_down(run, runner)) return state.SkipWithError(failed->c_str());
  if (auto r = runner.run(run.s7_realm_cycle(false)); !r) return state.SkipWithError(r.error().message.c_str());
  for (auto _ : state) {
    state.PauseTiming();
    if (auto r = runner.run(run.s9_session_setup()); !r) return state.SkipWithError(r.error().message.c_str());
    state.ResumeTiming();
    const auto start = Clock::now();
    if (auto r = runner.run(run.s10_session()); !r) return state.SkipWithError(r.error().message.c_str());
    const auto proved = Clock::now();
    if (auto r = runner.run(run.s7_realm_cycle(false)); !r) return state.SkipWithError(r.error().message.c_str());
    const auto done = Clock::now();
    state.counters["session_s"] = std::chrono::duration<double>(proved - start).count();
    state.counters["block_s"] = std::chrono::duration<double>(done - proved).count();
  }
}
BENCHMARK(BM_PipelineSessionThenBlock)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
