// The two long-running commands: the local prover (one wallet session for clients such as
// a web page, behind an API key) and the prove proxy (proving for other user tools). Both
// stop on Ctrl-C or SIGTERM with status 0; a server that fails ends with status 1, also
// when a signal arrived while it was starting.

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <spdlog/spdlog.h>

#include "subcommand/bodies.hpp"
#include "vyn_core/cli/key_text.hpp"
#include "vyn_core/network.hpp"
#include "vyn_prover/local/native/prove_proxy.hpp"
#include "vyn_prover/local/wallet/local_prover.hpp"

namespace vyn_user_cli::subcommand {

namespace {

namespace asio = boost::asio;
using vyn_core::cli::ErrorReport;
using ServeOutcome = std::expected<void, std::string>;
using OnListening = std::function<void(uint16_t)>;

struct Served {
  ServeOutcome outcome;
  int signal = 0;  // the signal that ended it, if one did
};

// Runs `serve` on a thread of its own while this thread watches SIGINT and SIGTERM. The
// servers stop themselves on those signals once they serve; one that arrives earlier (while
// circuits are built) is passed on as soon as the server listens, so it stops there.
Served serve_until_signal(const std::function<ServeOutcome(const std::atomic<bool>& interrupted, OnListening)>& serve,
                          const std::string& name) {
  asio::io_context ioc;
  asio::signal_set signals(ioc, SIGINT, SIGTERM);
  std::atomic<bool> interrupted{false};
  Served served;
  signals.async_wait([&](const boost::system::error_code& ec, int sig) {
    if (ec) return;
    served.signal = sig;
    interrupted = true;
    if (sig == SIGTERM)
      spdlog::warn("Received SIGTERM, initiating graceful shutdown");
    else
      spdlog::warn("Ctrl-C signal received, cleaning up...");
  });
  auto work = asio::make_work_guard(ioc);
  std::thread server([&] {
    ServeOutcome r = serve(interrupted, [&](uint16_t port) {
      spdlog::info("{} listening on port {}", name, port);
      if (interrupted) ::raise(SIGTERM);
    });
    asio::post(ioc, [&, r = std::move(r)]() mutable {
      served.outcome = std::move(r);
      signals.cancel();
      work.reset();
    });
  });
  ioc.run();
  server.join();
  return served;
}

// The servers' bounds as their libraries take them; a bound of 0 would refuse everything (or,
// for the pool, serve nothing) and is reported instead.
std::expected<vyn_prover::ContractCircuitLimits, std::string> circuit_limits(const vyn_prover::local::args::ServerLimitArgs& a) {
  const std::pair<const char*, uint64_t> named[] = {
      {"--blocking-threads", a.blocking_threads}, {"--blocking-queue", a.blocking_queue},
      {"--max-contracts", a.max_contracts},       {"--max-total-rows", a.max_total_rows},
      {"--max-functions", a.max_functions},       {"--max-operations", a.max_operations},
      {"--max-function-rows", a.max_function_rows}, {"--max-circuit-bytes", a.max_circuit_bytes},
      {"--max-connections-per-address", a.max_connections_per_address}};
  for (const auto& [option, value] : named)
    if (value == 0) return std::unexpected(std::string(option) + " must be at least 1");
  vyn_prover::ContractCircuitLimits l;
  l.max_contracts = a.max_contracts;
  l.max_total_rows = a.max_total_rows;
  l.max_functions = a.max_functions;
  l.max_operations = a.max_operations;
  l.max_function_rows = a.max_function_rows;
  l.max_circuit_bytes = a.max_circuit_bytes;
  return l;
}

}  // namespace

namespace local_prover {

Outcome run(ProverArgs args) {
  // The server holds users' keys: it answers only requests that present this key.
  if (!args.api_key)
    return ErrorReport{"local-prover needs --api-key: 64 hexadecimal digits that every request presents in the x-api-key header",
                       {}};
  // The key plays no part in serving, but one of the wrong form is the user's mistake all
  // the same.
  if (args.private_key)
    if (auto form = vyn_core::cli::private_key_digits(*args.private_key, "--private-key"); !form)
      return ErrorReport{form.error().message, {}};
  auto limits = circuit_limits(args.limits);
  if (!limits) return ErrorReport{limits.error(), {}};
  if (args.max_calls == 0) return ErrorReport{"--max-calls must be at least 1", {}};
  vyn_prover::local::wallet::ProverArgs server_args;
  server_args.rpc_config = args.rpc_config;
  server_args.listen_addr = args.listen_addr;
  server_args.api_key = *args.api_key;
  server_args.blocking_threads = args.limits.blocking_threads;
  server_args.blocking_queue = args.limits.blocking_queue;
  server_args.max_calls = args.max_calls;
  server_args.max_connections_per_address = args.limits.max_connections_per_address;
  server_args.limits = *limits;
  const Served served = serve_until_signal(
      [&](const std::atomic<bool>&, OnListening on_listening) {
        server_args.on_listening = std::move(on_listening);
        return vyn_prover::local::wallet::run_server(server_args, vyn_core::VYN_NETWORK_ID);
      },
      "User prover server");
  if (served.outcome) return std::nullopt;
  return ErrorReport{served.outcome.error(), {}};
}

}  // namespace local_prover

namespace prove_proxy {

Outcome run(ProveProxyArgs args) {
  namespace native = vyn_prover::local::native;
  const auto failed = [](const std::string& message) -> Outcome {
    const ErrorReport report{message, {}};
    spdlog::error("Prove proxy server exit error: {}", vyn_core::cli::format_report(report));
    return report;
  };
  // Checked before the long circuit build.
  if (auto addr = native::parse_listen_addr(args.listen_addr); !addr) return failed(addr.error());
  auto limits = circuit_limits(args.limits);
  if (!limits) return failed(limits.error());
  const Served served = serve_until_signal(
      [&](const std::atomic<bool>& interrupted, OnListening on_listening) -> ServeOutcome {
        auto provider = native::ProveProxyServerProvider::new_with_config(vyn_core::VYN_NETWORK_ID);
        if (interrupted) return {};
        native::ProveProxyRunOptions options;
        options.listen_addr = args.listen_addr;
        options.blocking_threads = args.limits.blocking_threads;
        options.blocking_queue = args.limits.blocking_queue;
        options.max_connections_per_address = args.limits.max_connections_per_address;
        options.limits = *limits;
        options.on_listening = std::move(on_listening);
        return native::run_prove_proxy_server_with(std::move(provider), options);
      },
      "Prove proxy server");
  if (!served.outcome) return failed(served.outcome.error());
  if (served.signal != 0) return std::nullopt;
  spdlog::warn("Prove proxy server exit.");
  return std::nullopt;
}

}  // namespace prove_proxy

}  // namespace vyn_user_cli::subcommand
