/*
 * Holds a coroutine until a shared flag is set, then stops the server and gives its open
 * connections a limited time to finish.
 */
#include "vyn_node/common/serve.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

namespace vyn_node {

namespace asio = boost::asio;
using namespace std::chrono_literals;

asio::awaitable<void> serve_until_stopped(vyn_rollup_utils::rpc::Server& server, std::shared_ptr<std::atomic<bool>> stop,
                                          std::chrono::milliseconds drain) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  // With a null flag this loop has no end of its own, and the coroutine just wakes once a minute.
  // With one, the flag is polled, so a stop is noticed after about 50 ms at most.
  while (!stop || !stop->load()) {
    timer.expires_after(stop ? std::chrono::milliseconds(50) : std::chrono::milliseconds(60s));
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  // Idle connections close now; a busy one sends its reply and then closes.
  server.stop();
  const auto until = std::chrono::steady_clock::now() + drain;
  size_t open = server.open_connections();
  if (open > 0) spdlog::info("Waiting for {} open connections to finish", open);
  // The count is read before the deadline is tested, so open is current when the loop ends. With a
  // drain of zero the body does not run, and the warning still has the right number.
  while ((open = server.open_connections()) > 0 && std::chrono::steady_clock::now() < until) {
    timer.expires_after(20ms);
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  if (open > 0)
    spdlog::warn("{} connections still open after {} ms, closing them", open, drain.count());
}

}  // namespace vyn_node
