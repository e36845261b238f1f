// Runs the watcher role from its command line, as the node program's "watcher"
// subcommand will: exit 0 on success (a stop signal included), 1 after an error, 2 for a
// usage error. Extra options shorten the loops' periods for tests.

#include <cstdio>
#include <iostream>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "vyn_common/logging.hpp"
#include "vyn_node/watcher/watcher_service.hpp"

namespace w = vyn_node::watcher;

// Parses the options, sets up logging and runs the role as one coroutine on an io_context. The
// coroutine's completion handler chooses the exit status and stops the context, which lets all the
// threads return.
int main(int argc, char** argv) {
  CLI::App app("watcher role launcher");
  w::WatcherArgs::augment_args(app);
  // Zero stands for an option that was not given and keeps the default timing, so passing 0 on the
  // command line has no effect.
  uint64_t task_period_ms = 0, block_period_ms = 0, visibility_ms = 0, backup_retry_ms = 0, dead_letter_log_ms = 0,
           api_timeout_ms = 0, backoff_max_ms = 0, retry_window_ms = 0;
  // An empty group name keeps these options out of the help text.
  app.add_option("--test-task-period-ms", task_period_ms)->group("");
  app.add_option("--test-block-period-ms", block_period_ms)->group("");
  app.add_option("--test-visibility-ms", visibility_ms)->group("");
  app.add_option("--test-backup-retry-ms", backup_retry_ms)->group("");
  app.add_option("--test-dead-letter-log-ms", dead_letter_log_ms)->group("");
  app.add_option("--test-api-timeout-ms", api_timeout_ms)->group("");
  app.add_option("--test-backoff-max-ms", backoff_max_ms)->group("");
  app.add_option("--test-retry-window-ms", retry_window_ms)->group("");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // exit() prints the help or the error text and gives 0 for a help request. Its various error
    // codes all become 2, for instance for an unknown option.
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  // Options that parse can still fail to make valid arguments; that counts as a usage error too.
  auto args = w::WatcherArgs::from_arg_matches(app);
  if (!args) {
    std::cerr << "error: " << args.error().message << "\n";
    return 2;
  }
  logging::setup_logging();
  // The per-target loggers take the registry's settings: the same filter, form and flushing.
  spdlog::set_level(logging::level_from_env());
  spdlog::set_formatter(logging::make_formatter());
  // Each record is flushed as it is written, so none waits in a buffer when the process leaves
  // through _Exit.
  spdlog::flush_on(spdlog::level::trace);

  w::WatcherTimings timings;
  if (task_period_ms) timings.task_period = std::chrono::milliseconds(task_period_ms);
  if (block_period_ms) timings.block_period = std::chrono::milliseconds(block_period_ms);
  if (visibility_ms) timings.visibility = std::chrono::milliseconds(visibility_ms);
  if (backup_retry_ms) timings.backup_retry_base = std::chrono::milliseconds(backup_retry_ms);
  if (dead_letter_log_ms) timings.dead_letter_log_period = std::chrono::milliseconds(dead_letter_log_ms);
  if (api_timeout_ms) timings.api_request_timeout = std::chrono::milliseconds(api_timeout_ms);
  if (backoff_max_ms) timings.transient_backoff_max = std::chrono::milliseconds(backoff_max_ms);
  if (retry_window_ms) timings.transient_retry_window = std::chrono::milliseconds(retry_window_ms);

  boost::asio::io_context io;
  // Stays 1 unless the handler reports success. The handler writes it on one of the threads, and
  // main reads it only after joining them, so it needs no lock.
  int status = 1;
  boost::asio::co_spawn(io, w::run(std::move(*args), timings),
                        [&](std::exception_ptr e, vyn_node::NodeResult<void> r) {
                          if (e) {
                            std::cerr << "Error: unexpected failure\n";
                            status = 1;
                          } else if (!r) {
                            std::cerr << "Error: " << r.error().debug() << "\n";
                            status = 1;
                          } else {
                            status = 0;
                          }
                          // Without this, run() would go on for as long as any other work is
                          // pending on the context.
                          io.stop();
                        });
  std::vector<std::thread> threads;
  // Three threads and the main one, so four serve the context.
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] { io.run(); });
  io.run();
  for (auto& t : threads) t.join();
  // _Exit runs no destructors or exit handlers and need not flush the standard streams, so this is
  // done by hand.
  std::fflush(stdout);
  std::cerr.flush();
  // Per-message tasks still under way hold sockets of the context; they are abandoned.
  std::_Exit(status);
}
