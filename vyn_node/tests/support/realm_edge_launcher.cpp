// Runs the realm edge role from its options, as the node program's dispatcher will: the
// role raced against Ctrl-C and SIGTERM (status 0), a failed start-up logged with status 1.
// Tests start it as a child process. One extra flag, --no-proof-verifier, swaps the
// built-in verifier (seconds to build) for one that knows no circuit, for tests that send
// no real proofs; --small-end-cap-verifier swaps it for one that knows a small circuit in
// the end cap's place (small_end_cap_verifier.hpp).

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <spdlog/cfg/env.h>
#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>

#include "small_end_cap_verifier.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"
#include "vyn_node/realm/edge/mod.hpp"

namespace asio = boost::asio;
using namespace vyn_node::realm::edge;

int main(int argc, char** argv) {
  spdlog::set_pattern("[%Y-%m-%dT%H:%M:%S.%fZ %l %s:%#] %v", spdlog::pattern_time_type::utc);
  spdlog::cfg::load_env_levels();
  CLI::App app{"realm-edge"};
  vyn_node::config::RealmEdgeConfig::augment_args(app);
  bool no_verifier = false;
  app.add_flag("--no-proof-verifier", no_verifier);
  bool small_end_cap = false;
  app.add_flag("--small-end-cap-verifier", small_end_cap);
  CLI11_PARSE(app, argc, argv);
  auto config = vyn_node::config::RealmEdgeConfig::from_arg_matches(app);
  if (!config) {
    std::fprintf(stderr, "error: %s\n", config.error().message.c_str());
    return 2;
  }

  asio::io_context ioc;
  RealmEdgeRunSettings settings;
  if (no_verifier) {
    settings.make_verifier = [] {
      auto common = vyn_crypto::common::GenericCircuitCommonDataLibrary::from_serialized({}, {});
      return GenericCircuitVerifier(vyn_crypto::common::get_cached_circuit_library(), std::move(*common));
    };
  }
  if (small_end_cap) settings.make_verifier = [] { return vyn_edge_test::SmallEndCapCircuit().verifier(); };
  settings.on_serving = [](const asio::ip::tcp::endpoint& ep) {
    // The line tests wait for: the port actually bound (the address may ask for port 0).
    std::printf("REALM_EDGE_PORT=%u\n", static_cast<unsigned>(ep.port()));
    std::fflush(stdout);
  };
  asio::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([](const boost::system::error_code& ec, int sig) {
    if (ec) return;
    spdlog::info("Received {}, shutting down", sig == SIGTERM ? "SIGTERM" : "Ctrl-C");
    spdlog::default_logger()->flush();
    std::fflush(stdout);
    std::_Exit(0);
  });
  asio::co_spawn(asio::make_strand(ioc), run_realm_edge(*config, settings), [](std::exception_ptr e, vyn_node::NodeResult<void> r) {
    if (e) {
      spdlog::error("Realm Edge node failed: unexpected exception");
    } else if (!r) {
      spdlog::error("Realm Edge node failed: {}", r.error().debug());
    } else {
      spdlog::info("Realm Edge node stopped");
      spdlog::default_logger()->flush();
      std::_Exit(0);
    }
    spdlog::default_logger()->flush();
    std::fflush(stdout);
    std::_Exit(1);
  });
  const unsigned threads = std::max(2u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < threads; ++i) pool.emplace_back([&] { ioc.run(); });
  ioc.run();
  for (auto& t : pool) t.join();
  return 0;
}
