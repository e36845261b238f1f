#pragma once
// The shared retry routine: runs an attempt until it succeeds or the policy is spent and
// returns the first success or the last attempt's error, unchanged.

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "util/log_text.hpp"

namespace vyn_node {

struct RetryConfig {
  uint64_t base_delay_ms = 1000;
  uint32_t max_attempts = 5;
  bool exponential = true;
};

// `attempt` is called anew for every try and returns an awaitable of a std::expected
// whose error has `debug()` or `message`.
template <class Attempt>
auto retry_with_backoff(std::string operation_name, RetryConfig policy, Attempt attempt)
    -> decltype(attempt()) {
  using Awaitable = decltype(attempt());
  using Result = typename Awaitable::value_type;
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  const uint32_t attempts = policy.max_attempts == 0 ? 1 : policy.max_attempts;
  for (uint32_t n = 0;; ++n) {
    Result r = co_await attempt();
    if (r) co_return r;
    // A peer's words reach the log cut.
    if constexpr (requires { r.error().debug(); }) {
      spdlog::error("{} failed: {}, attempt {}/{}", operation_name, util::log_text(r.error().debug()), n + 1, attempts);
    } else {
      spdlog::error("{} failed: {}, attempt {}/{}", operation_name, util::log_text(r.error().message), n + 1, attempts);
    }
    if (n + 1 >= attempts) co_return r;
    const uint64_t shift = n < 63 ? n : 63;
    const uint64_t delay = policy.exponential ? policy.base_delay_ms << shift : policy.base_delay_ms;
    timer.expires_after(std::chrono::milliseconds(delay));
    co_await timer.async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace vyn_node
