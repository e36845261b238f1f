#pragma once
// The worker's start-up: its configuration, key, public key and user id, its job record,
// then one proving task per edge address, supervised until every task has ended.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "vyn_core/network.hpp"
#include "vyn_node/common/retry.hpp"
#include "vyn_node/common/signed_request.hpp"
#include "vyn_node/worker/provider_config.hpp"
#include "vyn_node/worker/run_worker.hpp"
#include "vyn_prover/wallet.hpp"

namespace vyn_node::worker {

// The options of the "worker" command.
struct WorkerOptions {
  std::string config = "./config.json";
  std::optional<std::string> private_key;
  std::optional<std::filesystem::path> keystore_path;
  std::optional<std::string> wallet_password;
  // The user id the rewards go to; the worker's own when absent.
  std::optional<uint64_t> recipient;
  // The waits between claims: after a claim that found no job, and before every claim.
  // A local network shortens them so that a chain of one-job layers is not paced by them.
  std::chrono::milliseconds no_job_pause{1000};
  std::chrono::milliseconds cycle_pause{200};
};

// What the program leaves at its defaults and tests change.
struct WorkerRunSettings {
  std::filesystem::path tracker_dir = ".";
  // The chain id requests are signed for; the configuration file's when unset.
  std::optional<uint64_t> chain_id;
  RetryConfig user_id_retry{1000, 5, true};
  WorkerTimings timings;
  JobClientTimings client_timings;
  vyn_prover::WalletLoadEnv wallet_env;
  // Set to stop every task at its next waiting point.
  std::shared_ptr<const std::atomic<bool>> stop;
};

// The worker's identity, derived once from its key.
struct WorkerIdentity {
  std::shared_ptr<const vyn_prover::Wallet> wallet;
  std::shared_ptr<const SecretKeySigner> signer;
  VHashOut public_key;  // the hash of the key's rollup public-key record, named in requests
};

// The reward identity handed to the circuits: [user id, 0, 0, 0].
VHashOut reward_identity(uint64_t user_id);

// Reads the configuration file; a network without a coordinator address is refused.
NodeResult<provider::Config> load_worker_config(const std::string& path);
// Loads the key and derives the public key.
NodeResult<WorkerIdentity> load_worker_identity(const WorkerOptions& options, const vyn_prover::WalletLoadEnv& env);
// A missing file gives an empty record; one that cannot be read or parsed is an error and
// is left untouched, since the next save would overwrite the reward record.
NodeResult<std::shared_ptr<SharedTracker>> load_shared_tracker(const std::string& public_key_text,
                                                               const std::filesystem::path& dir);
// One task context per edge address: every coordinator address, then every realm address.
template <class Prover, class Library>
std::vector<WorkerContext<Prover, Library>> worker_contexts(const provider::NetworkConfig& network,
                                                            const WorkerContext<Prover, Library>& common) {
  std::vector<WorkerContext<Prover, Library>> out;
  for (const auto& entry : network.coordinator_configs)
    for (const auto& url : entry.rpc_url) {
      auto c = common;
      c.location = JobLocation::coordinator();
      c.rpc_url = url;
      out.push_back(std::move(c));
    }
  for (const auto& entry : network.realm_configs)
    for (const auto& url : entry.rpc_url) {
      auto c = common;
      c.location = JobLocation::realm(entry.id);
      c.rpc_url = url;
      out.push_back(std::move(c));
    }
  return out;
}

// Starts one `run_worker` task per context and waits until all have ended. A task that
// ends with an error leaves the others running; when every one ended so, so does the run.
template <class Prover, class Library>
boost::asio::awaitable<NodeResult<void>> run_worker_tasks(std::vector<WorkerContext<Prover, Library>> contexts, uint64_t chain_id,
                                              JobClientTimings client_timings) {
  namespace asio = boost::asio;
  using Done = asio::experimental::concurrent_channel<void(boost::system::error_code, bool)>;
  auto ex = co_await asio::this_coro::executor;
  const size_t n = contexts.size();
  // Room for every task's report, so that no task waits to end.
  auto done = std::make_shared<Done>(ex, n);
  for (auto& context : contexts) {
    auto task = [ctx = std::move(context), done, chain_id, client_timings]() -> asio::awaitable<void> {
      bool ok = false;
      try {
        auto r = co_await run_worker(ctx, chain_id, client_timings);
        ok = r.has_value();
        if (!ok) spdlog::error("Worker thread ended with error: {}", r.error().debug());
      } catch (const std::exception& e) {
        spdlog::error("Worker thread failed: {}", e.what());
      }
      const boost::system::error_code no_error;
      co_await done->async_send(no_error, ok, asio::use_awaitable);
    };
    asio::co_spawn(ex, std::move(task), asio::detached);
  }
  spdlog::info("Started {} worker threads", n);
  size_t failed = 0;
  for (size_t i = 0; i < n; ++i) {
    auto [ec, ok] = co_await done->async_receive(asio::as_tuple(asio::use_awaitable));
    if (ec || !ok) ++failed;
  }
  spdlog::info("All worker threads completed");
  if (n > 0 && failed == n) co_return std::unexpected(NodeError("every worker task ended with an error"));
  co_return NodeResult<void>{};
}

// The start-up over a prover of the caller's choice: `make_provers(reward identity)`
// returns the shared prover and circuit library, built once after the user id is known.
template <class MakeProvers>
boost::asio::awaitable<NodeResult<void>> run_with(WorkerOptions options, WorkerRunSettings settings,
                                                  MakeProvers make_provers) {
  spdlog::info("Worker starting...");
  spdlog::info("Loading config from: {}", options.config);
  auto config = load_worker_config(options.config);
  if (!config) co_return std::unexpected(config.error());
  auto identity = load_worker_identity(options, settings.wallet_env);
  if (!identity) co_return std::unexpected(identity.error());
  spdlog::info("Worker ETH Address: {}", identity->wallet->address());
  const std::string pk_text = identity->public_key.to_string();

  auto coordinator = WorkerCoordinatorClient::create(config->network.coordinator_configs.front().rpc_url.front(),
                                                     settings.user_id_retry);
  if (!coordinator) co_return std::unexpected(coordinator.error());
  auto user_id = co_await coordinator->get_user_id(pk_text);
  if (!user_id) co_return std::unexpected(user_id.error());

  // Read before the circuits are built: a broken record should not cost their build.
  auto tracker = load_shared_tracker(pk_text, settings.tracker_dir);
  if (!tracker) co_return std::unexpected(tracker.error());

  auto [prover, library] = make_provers(reward_identity(options.recipient.value_or(*user_id)));
  using Prover = typename decltype(prover)::element_type;
  using Library = typename decltype(library)::element_type;
  WorkerContext<std::remove_const_t<Prover>, std::remove_const_t<Library>> common;
  common.tracker = std::move(*tracker);
  common.prover = std::move(prover);
  common.library = std::move(library);
  common.signer = identity->signer;
  common.public_key = identity->public_key;
  common.user_id = *user_id;
  common.timings = settings.timings;
  common.stop = settings.stop;
  const uint64_t chain_id = settings.chain_id.value_or(config->requests.chain_id);
  spdlog::info("Signing requests for chain id {}", chain_id);
  auto tasks = co_await run_worker_tasks(worker_contexts(config->network, common), chain_id,
                                        settings.client_timings);
  if (!tasks) co_return std::unexpected(tasks.error());
  spdlog::info("Worker exit.");
  co_return NodeResult<void>{};
}

// The worker with the coordinator circuit manager, which proves any job of the rollup.
boost::asio::awaitable<NodeResult<void>> run(WorkerOptions options, WorkerRunSettings settings = {});

}  // namespace vyn_node::worker
