// The coordinator processor as a process of its own, for the reliability tests:
//   coordinator_processor_launcher <redis url> <lmdb path> <biz key> <config path> <job wait ms> [clock speed]
// A clock speed above 1 runs the slot clock that many times faster than the wall clock.
// SIGINT and SIGTERM stop it at its next waiting point (status 0); a failure is status 1.

#include <spdlog/spdlog.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_future.hpp>

#include "vyn_node/coordinator/processor/node.hpp"

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7) {
    std::fprintf(stderr, "usage: %s <redis url> <lmdb path> <biz key> <config path> <job wait ms>\n", argv[0]);
    return 2;
  }
  spdlog::set_level(spdlog::level::info);
  vyn_node::config::CoordinatorProcessorArgs args;
  args.redis_uri = argv[1];
  args.redis_pool_size = 4;
  args.backend.database = vyn_store::store::DatabaseKind::Lmdbx;
  args.backend.lmdbx.lmdbx_path = argv[2];
  args.backend.lmdbx.lmdbx_mmap_size_gb = 1;
  args.queue_args.queue_biz_key = argv[3];
  args.config_path = argv[4];
  vyn_node::coordinator::processor::ProcessorSettings settings;
  settings.build_circuit_manager = false;
  settings.job_wait = std::chrono::milliseconds(std::stoull(argv[5]));
  settings.declined_request_pause = std::chrono::milliseconds(100);
  auto stop = settings.stop;
  const uint64_t speed = argc == 7 ? std::stoull(argv[6]) : 1;
  if (speed > 1) {
    const auto wall = [] {
      return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::system_clock::now().time_since_epoch())
                                       .count());
    };
    const uint64_t start = wall();
    settings.now_ms = [wall, start, speed] { return start + (wall() - start) * speed; };
    // A lost Redis shows within a second.
    settings.redis_connection_timeout = std::chrono::milliseconds(1000);
  }

  boost::asio::io_context io;
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([stop](const boost::system::error_code& ec, int) {
    if (!ec) *stop = true;
  });
  boost::asio::co_spawn(io, vyn_node::coordinator::processor::run_processor(args, settings),
                                    [&](std::exception_ptr e, vyn_core::CoreResult<void> r) {
                                      signals.cancel();
                                      if (e || !r) {
                                        spdlog::error("Coordinator processor exit error: {}",
                                                      e ? "exception" : r.error().message);
                                        std::exit(1);
                                      }
                                    });
  io.run();
  return 0;
}
