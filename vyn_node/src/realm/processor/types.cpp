/*
 * Supplies the realm processor with wall-clock time in milliseconds since the epoch and a sleep
 * that suspends the coroutine instead of its thread, and prints a checkpoint sync outcome on one
 * line.
 */
#include "vyn_node/realm/processor/types.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vyn_node::realm::processor {

uint64_t LocalClock::get_current_timestamp() const {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

boost::asio::awaitable<void> LocalClock::sleep_for(std::chrono::milliseconds d) const {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, d);
  // Taking the error code here keeps a cancelled timer from throwing: the sleep just ends early,
  // and the caller gets no sign that it was shorter than d.
  boost::system::error_code ec;
  co_await timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
}

std::ostream& operator<<(std::ostream& os, const CheckpointSyncOutcome& o) {
  return os << "CheckpointSyncOutcome { checkpoint_id: " << o.checkpoint_id
            << ", latest_checkpoint_id: " << o.latest_checkpoint_id << ", remote_latest_slot: " << o.remote_latest_slot
            << ", expected_realm_root: " << o.expected_realm_root.to_string() << ", up_to_date: " << std::boolalpha
            << o.up_to_date << " }";
}

}  // namespace vyn_node::realm::processor
