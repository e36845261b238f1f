#pragma once
// The edges' push of an event that pays a worker: a failed send is tried again over about a
// second (a Redis fail-over, a dropped connection) before the caller is told, so that a
// request is never answered "ok" with its event lost.

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "common/clock.hpp"
#include "vyn_node/watcher_service/watcher.hpp"

namespace vyn_node::watcher {

inline constexpr int EVENT_PUSH_ATTEMPTS = 4;
inline constexpr std::chrono::milliseconds EVENT_PUSH_FIRST_PAUSE{50};

inline boost::asio::awaitable<NodeResult<void>> push_event(const watcher_service::WatcherClient& client,
                                                           const watcher_service::WatcherMessage& message) {
  auto pause = EVENT_PUSH_FIRST_PAUSE;
  for (int attempt = 1;; ++attempt) {
    auto sent = co_await client.send_event(message);
    if (sent || attempt == EVENT_PUSH_ATTEMPTS) co_return sent;
    co_await vyn_node::detail::sleep_for(pause);
    pause *= 4;
  }
}

}  // namespace vyn_node::watcher
