#pragma once
// The shutdown signals of the long-running roles: Ctrl-C and SIGTERM end them alike.

#include <csignal>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vyn_rollup_cli::subcommand {

// Completes with the signal's number once SIGINT or SIGTERM arrives. A listener that cannot be
// installed counts as Ctrl-C at once.
inline boost::asio::awaitable<int> wait_for_shutdown_signal() {
  auto ex = co_await boost::asio::this_coro::executor;
  boost::asio::signal_set signals(ex);
  boost::system::error_code ec;
  signals.add(SIGINT, ec);
  if (ec) co_return SIGINT;
  signals.add(SIGTERM, ec);
  if (ec) co_return SIGINT;
  auto [wait_ec, number] = co_await signals.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (wait_ec) co_return SIGINT;
  co_return number;
}

inline const char* shutdown_record(int signal_number) {
  return signal_number == SIGTERM ? "Received SIGTERM, initiating graceful shutdown"
                                  : "Ctrl-C signal received, cleaning up...";
}

}  // namespace vyn_rollup_cli::subcommand
