// The in-process pipeline over a real redis-server and the in-memory store, every circuit
// built once before the timing: one cycle of the grouping with nothing queued (a realm
// block that changes nothing, a coordinator block, the hand-down); one user's session
// followed by the realm block that carries its end cap into a checkpoint; and a realm
// block of k end caps proven beforehand, with its checkpoint. The block cases report the
// time of each job type from the workers' own timers.

#include <benchmark/benchmark.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "subcommand/pipeline.hpp"
#include "subcommand/test_grouping.hpp"
#include "support/asio_runner.hpp"
#include "support/redis_server_fixture.hpp"

namespace pipeline_bench {

namespace {

using namespace vyn_dev_cli::pipeline;
namespace ups = vyn_dev_cli::test_helpers::ups;
namespace contract = vyn_dev_cli::test_helpers::contract;

// The workers' timers log "process_job - FINISHED job <hex> (<id>): <ms>ms" at debug level;
// the milliseconds summed per circuit type (per topic for the jobs that prove nothing).
class JobTimeSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  struct Total {
    double ms = 0;
    int jobs = 0;
  };
  std::map<std::string, Total> totals() {
    std::lock_guard l(mutex_);
    return totals_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string_view text(msg.payload.data(), msg.payload.size());
    static constexpr std::string_view PREFIX = "process_job - FINISHED job ";
    if (!text.starts_with(PREFIX) || !text.ends_with("ms")) return;
    const auto colon = text.rfind(": ");
    if (colon == std::string_view::npos) return;
    const std::string_view ms = text.substr(colon + 2, text.size() - colon - 4);
    const auto field = [&](std::string_view name) -> std::string_view {
      const auto at = text.find(name);
      if (at == std::string_view::npos) return {};
      const auto start = at + name.size();
      return text.substr(start, text.find(',', start) - start);
    };
    const std::string_view topic = field("topic: ");
    const std::string_view key = topic == "GenerateStandardProof" ? field("circuit_type: ") : topic;
    Total& t = totals_[std::string(key)];
    t.ms += std::stod(std::string(ms));
    ++t.jobs;
  }
  void flush_() override {}

 private:
  std::map<std::string, Total> totals_;
};

// Debug records go to the sink alone while it is installed; the worker threads of a
// cycle are joined before it is removed.
class JobTimes {
 public:
  JobTimes() : sink_(std::make_shared<JobTimeSink>()), previous_(spdlog::default_logger()) {
    auto logger = std::make_shared<spdlog::logger>("job_times", sink_);
    logger->set_level(spdlog::level::debug);
    spdlog::set_default_logger(std::move(logger));
  }
  ~JobTimes() { spdlog::set_default_logger(previous_); }
  JobTimes(const JobTimes&) = delete;
  JobTimes& operator=(const JobTimes&) = delete;

  // One counter per job type: its milliseconds per job, and how many jobs.
  void report(benchmark::State& state) const {
    for (const auto& [type, total] : sink_->totals()) {
      state.counters[type + "_ms"] = total.ms / total.jobs;
      state.counters[type + "_n"] = total.jobs;
    }
  }

 private:
  std::shared_ptr<JobTimeSink> sink_;
  std::shared_ptr<spdlog::logger> previous_;
};

// Stops at the first failed step; its error text.
class Steps {
 public:
  template <class R>
  bool operator()(const R& r) {
    if (!r && !failed_) failed_ = r.error().message;
    return !failed_;
  }
  template <class R>
  bool demo(const R& r) {
    if (!r && !failed_) failed_ = r.error().what();
    return !failed_;
  }
  const std::optional<std::string>& failed() const { return failed_; }

 private:
  std::optional<std::string> failed_;
};

// Set-up, the first requests and blocks and the first hand-down.
std::optional<std::string> up_to_first_hand_down(PipelineRun& run, vyn_test::AsioRunner& runner) {
  Steps check;
  check(runner.run(run.s1_setup())) && check(run.s2_demo_keys()) && check(runner.run(run.s3_first_requests(false))) &&
      check(runner.run(run.s4_coordinator_cycle())) && check(runner.run(run.s5_realm_setup())) &&
      check(runner.run(run.s6_first_hand_down()));
  return check.failed();
}

RunOptions bench_options(const vyn_test::RedisServer& server, size_t num_workers, std::ostream& sink) {
  RunOptions options;
  options.redis_url = server.url();
  options.num_workers = num_workers;
  options.out = &sink;
  return options;
}

void BM_PipelineEmptyCycle(benchmark::State& state) {
  auto server = vyn_test::RedisServer::start();
  vyn_test::AsioRunner runner(2);
  std::ostringstream sink;
  PipelineRun run(bench_options(*server, static_cast<size_t>(state.range(0)), sink));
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
  PipelineRun run(bench_options(*server, static_cast<size_t>(state.range(0)), sink));
  if (auto failed = up_to_first_hand_down(run, runner)) return state.SkipWithError(failed->c_str());
  if (auto r = runner.run(run.s7_realm_cycle(false)); !r) return state.SkipWithError(r.error().message.c_str());
  for (auto _ : state) {
    state.PauseTiming();
    if (auto r = runner.run(run.s9_session_setup()); !r) return state.SkipWithError(r.error().message.c_str());
    state.ResumeTiming();
    const auto start = Clock::now();
    if (auto r = runner.run(run.s10_session()); !r) return state.SkipWithError(r.error().message.c_str());
    const auto proved = Clock::now();
    JobTimes jobs;
    if (auto r = runner.run(run.s7_realm_cycle(false)); !r) return state.SkipWithError(r.error().message.c_str());
    const auto done = Clock::now();
    state.counters["session_s"] = std::chrono::duration<double>(proved - start).count();
    state.counters["block_s"] = std::chrono::duration<double>(done - proved).count();
    jobs.report(state);
  }
}
BENCHMARK(BM_PipelineSessionThenBlock)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(1);

// k demo users each prove a session with one call (untimed) and submit its end cap; the
// timing is the realm block that takes the k end caps, the coordinator's block and the
// hand-down of its checkpoint. Arguments: k, worker loops per role.
void BM_PipelineEndCapBlock(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  using F = field::GoldilocksField;
  const size_t k = static_cast<size_t>(state.range(0));
  auto server = vyn_test::RedisServer::start();
  vyn_test::AsioRunner runner(2);
  std::ostringstream sink;
  PipelineRun run(bench_options(*server, static_cast<size_t>(state.range(1)), sink));
  Steps check;
  if (!check(runner.run(run.setup_stores())) || !check(runner.run(run.setup_verifier())))
    return state.SkipWithError(check.failed()->c_str());
  run.setup_circuits();
  if (!check(runner.run(run.setup_coordinator()))) return state.SkipWithError(check.failed()->c_str());

  ups::ExampleDemoUserInfoStore users;
  vyn_core::VHashOut deployer;
  for (auto& e : deployer.hash.elements) e = varnak2::sample_field(run.random());
  auto built = contract::gen_test_contract(deployer, &sink);
  if (!check.demo(built)) return state.SkipWithError(check.failed()->c_str());
  run.set_contract(std::move(built->contract), built->deploy.code_definition);
  if (!check(runner.run(run.deploy_fee_contract(deployer))) ||
      !check(runner.run(run.coordinator_edge()->handle_deploy_contract(std::move(built->deploy)))))
    return state.SkipWithError(check.failed()->c_str());
  // Registration ids spread users over the realms: twice k of them hold k of realm 0's.
  std::vector<ups::SimpleVYNPrivateKey> keys;
  for (size_t i = 0; i < 2 * k; ++i) keys.push_back(ups::draw_private_key(run.random()));
  auto registered = runner.run(users.register_users(*run.coordinator_edge(), std::move(keys), 0));
  if (!check.demo(registered)) return state.SkipWithError(check.failed()->c_str());
  std::vector<uint64_t> ids;
  const auto realm_0 = vyn_node::realm::processor::RealmConfig::get_standard(REALM_ID);
  for (const uint64_t id : *registered)
    if (realm_0.holds_user(id) && ids.size() < k) ids.push_back(id);
  if (ids.size() < k) return state.SkipWithError("too few users of realm 0");
  // The registration block, then the realm block that writes the users' leaves.
  check(runner.run(run.s4_coordinator_cycle())) && check(runner.run(run.s5_realm_setup())) &&
      check(runner.run(run.s6_first_hand_down())) && check(runner.run(run.s7_realm_cycle(false)));
  if (check.failed()) return state.SkipWithError(check.failed()->c_str());
  run.use_signatures(&users.signatures());
  if (!check(runner.run(run.s9_session_setup(false)))) return state.SkipWithError(check.failed()->c_str());
  std::vector<ups::UserBatchEntry> batch;
  for (const uint64_t id : ids)
    batch.push_back({id, {{std::string(contract::SIMPLE_MINT_DEBUG), std::vector<F>(1, F{1000})}}});
  auto session = users.run_txs_for_users_prep(run.take_session(), run.contract(), run.session_backend(), SESSION_CONTRACT,
                                              batch, &sink);
  if (!check.demo(session)) return state.SkipWithError(check.failed()->c_str());
  run.put_session(std::move(*session));

  for (auto _ : state) {
    state.PauseTiming();
    if (!check.demo(runner.run(users.send_txs_to_edge(*run.realm_edge())))) return state.SkipWithError(check.failed()->c_str());
    state.ResumeTiming();
    JobTimes jobs;
    const auto start = Clock::now();
    if (!check(runner.run(run.s7_realm_cycle(false)))) return state.SkipWithError(check.failed()->c_str());
    state.counters["block_s"] = std::chrono::duration<double>(Clock::now() - start).count();
    jobs.report(state);
  }
  state.counters["end_caps"] = static_cast<double>(k);
}
BENCHMARK(BM_PipelineEndCapBlock)->Args({1, 1})->Args({16, 4})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

}  // namespace pipeline_bench
