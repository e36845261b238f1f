#pragma once
// The watcher's log targets; records carry their file and line.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "varnak2/util/timing.hpp"

namespace vyn_node::watcher::detail {

#define VYN_WATCHER_TARGET(fn, name)                              \
  inline spdlog::logger& fn() {                                   \
    static std::shared_ptr<spdlog::logger> l = varnak2::target_logger(name); \
    return *l;                                                    \
  }
VYN_WATCHER_TARGET(service_log, "vyn_node::watcher::watcher_service")
VYN_WATCHER_TARGET(tasks_log, "vyn_node::watcher::schedule_tasks")
VYN_WATCHER_TARGET(height_log, "vyn_node::watcher::block_height")
VYN_WATCHER_TARGET(api_log, "vyn_node::watcher::api_client")
VYN_WATCHER_TARGET(timeout_log, "vyn_node::watcher::watcher")
VYN_WATCHER_TARGET(runner_log, "vyn_rollup_cli::subcommand::watcher")
#undef VYN_WATCHER_TARGET

}  // namespace vyn_node::watcher::detail

namespace vyn_node::watcher::detail {
// Runs `op` out of reach of the caller's cancellation: Redis calls are short and end by
// their own deadlines, and a stop arriving mid-call waits for them rather than reaching
// into the connection's helpers.
template <class T>
boost::asio::awaitable<T> shielded(boost::asio::awaitable<T> op) {
  auto ex = co_await boost::asio::this_coro::executor;
  auto token = boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable);
  T result = co_await boost::asio::co_spawn(ex, std::move(op), token);
  co_return result;
}
}  // namespace vyn_node::watcher::detail

#define WLOG(logger, lvl, ...) SPDLOG_LOGGER_CALL(&::vyn_node::watcher::detail::logger(), spdlog::level::lvl, __VA_ARGS__)
