// The node program's realm-processor role, as a program of its own for the tests that
// run it as a child process: options from the command line and the environment, a stop
// flag set by Ctrl-C or SIGTERM, exit 0 after a stop, 1 after an error.
//
// Test-only settings: VYN_REALM_TEST_CLOCK_SPEED=N runs the slot clock N times faster;
// VYN_REALM_TEST_NO_VERIFIER skips building the verifier data (seconds per start);
// VYN_REALM_TEST_BACKUP_LOG=path hands the change sets to a backup channel whose receiver
// appends a line per request to the file ("checkpoint C pairs N removed M", then " state"
// when the set holds its checkpoint's state record) and reports nothing uploaded.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include <CLI/CLI.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <spdlog/spdlog.h>

#include "kvv/base_types.hpp"
#include "support/realm_processor_clock.hpp"
#include "vyn_node/realm/processor/processor.hpp"
#include "vyn_common/logging.hpp"

namespace asio = boost::asio;
namespace rp = vyn_node::realm::processor;

namespace {

// How long a stopped processor may run on before the process ends at a waiting point.
constexpr auto STOP_GRACE = std::chrono::seconds(30);

void end_process(int status) {
  spdlog::default_logger()->flush();
  std::fflush(stdout);
  ::_exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  logging::setup_logging();
  // Tests read the log while the program runs.
  spdlog::flush_on(spdlog::level::trace);
  CLI::App app{"realm-processor"};
  vyn_node::config::RealmNodeConfig::augment_args(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  auto options = vyn_node::config::RealmNodeConfig::from_arg_matches(app);
  if (!options) {
    SPDLOG_ERROR("Realm processor exit error: {}", options.error().message);
    return 1;
  }

  std::optional<rp::RealmBackupReceiver> backups;
  std::optional<rp::RealmBackupSender> backup_sender;
  std::jthread backup_log;
  if (const char* path = std::getenv("VYN_REALM_TEST_BACKUP_LOG")) {
    auto [tx, rx] = rp::RealmBackupChannel::create();
    backups.emplace(std::move(rx));
    backup_log = std::jthread([&receiver = *backups, file = std::string(path)](std::stop_token stop) {
      std::ofstream out(file, std::ios::app);
      while (!stop.stop_requested()) {
        auto r = receiver.receive_for(std::chrono::milliseconds(50));
        if (!r) continue;
        const auto state = kvv::KVVKeyOneId{kvv::tables::CHECKPOINT_SYNC_INFO, r->checkpoint_id}.to_bytes();
        const bool holds_state = std::ranges::any_of(r->pair_to_set, [&](const auto& p) { return p.key == state; });
        out << "checkpoint " << r->checkpoint_id << " pairs " << r->pair_to_set.size() << " removed "
            << r->removed_keys.size() << (holds_state ? " state" : "") << std::endl;
      }
    });
    backup_sender.emplace(std::move(tx));
  }

  asio::io_context io(1);
  auto shutdown = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<rp::RealmProcessor> processor;
  int status = 0;

  asio::signal_set signals(io, SIGINT, SIGTERM);
  asio::steady_timer grace(io);
  signals.async_wait([&](const boost::system::error_code& ec, int sig) {
    if (ec) return;
    if (sig == SIGTERM)
      SPDLOG_INFO("Received SIGTERM, initiating graceful shutdown");
    else
      SPDLOG_INFO("Ctrl-C signal received, cleaning up...");
    shutdown->store(true);
    // After the grace the process ends, but never inside a commit section.
    grace.expires_after(STOP_GRACE);
    grace.async_wait([&](const boost::system::error_code& e) {
      if (e) return;
      asio::co_spawn(
          io,
          [&]() -> asio::awaitable<void> {
            while (processor && processor->open_commit_sections() > 0)
              co_await rp::LocalClock().sleep_for(std::chrono::milliseconds(5));
            SPDLOG_WARN("Realm processor exit.");
            end_process(0);
          },
          asio::detached);
    });
  });

  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        const bool skip_verifier = std::getenv("VYN_REALM_TEST_NO_VERIFIER") != nullptr;
        auto created = co_await rp::RealmProcessor::create(*options, shutdown, !skip_verifier);
        if (!created) {
          SPDLOG_ERROR("Realm processor exit error: {}", created.error().debug());
          status = 1;
        } else {
          processor = *created;
          if (backup_sender) processor->backup_sender = std::move(*backup_sender);
          if (const char* speed = std::getenv("VYN_REALM_TEST_CLOCK_SPEED"); speed && std::atoll(speed) > 0)
            processor->clock = std::make_shared<realm_test::FastClock>(static_cast<uint64_t>(std::atoll(speed)));
          auto r = co_await processor->start();
          if (!r) {
            SPDLOG_ERROR("Realm processor exit error: {}", r.error().debug());
            status = 1;
          } else {
            SPDLOG_WARN("Realm processor exit.");
          }
        }
        signals.cancel();
        grace.cancel();
        // The pools' background work would keep the context running.
        end_process(status);
      },
      asio::detached);
  io.run();
  return status;
}
