#pragma once
// The shutdown signals of the long-running roles: Ctrl-C and SIGTERM end them alike.

#include <csignal>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vyn_rollup_cli::subcommand {

// SIGINT and SIGTERM, listened for from construction until destruction: made before a role
// starts, a signal that comes before anyone waits is kept for the next wait, where it would
// otherwise end the process by its default action (status 143, nothing shut down).
class ShutdownSignals {
 public:
  explicit ShutdownSignals(const boost::asio::any_io_executor& ex) : set_(ex) {
    boost::system::error_code ec;
    set_.add(SIGINT, ec);
    if (!ec) set_.add(SIGTERM, ec);
    failed_ = static_cast<bool>(ec);
  }
  ShutdownSignals(const ShutdownSignals&) = delete;
  ShutdownSignals& operator=(const ShutdownSignals&) = delete;

  // Completes with the signal's number. A listener that could not be installed counts as
  // Ctrl-C at once.
  boost::asio::awaitable<int> wait() {
    if (failed_) co_return SIGINT;
    auto [ec, number] = co_await set_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return SIGINT;
    co_return number;
  }

 private:
  boost::asio::signal_set set_;
  bool failed_ = false;
};

inline const char* shutdown_record(int signal_number) {
  return signal_number == SIGTERM ? "Received SIGTERM, initiating graceful shutdown"
                                  : "Ctrl-C signal received, cleaning up...";
}

}  // namespace vyn_rollup_cli::subcommand
