/*
 * Implements a counting semaphore on a channel: the constructor fills it with count tokens,
 * acquire() waits to take one and release() puts one back.
 */
#include <boost/asio/use_awaitable.hpp>

#include "vyn_store/store/scylla/instance.hpp"

namespace vyn_store::store::scylla {

Permits::Permits(boost::asio::any_io_executor ex, size_t count) : tokens_(ex, count), count_(count) {
  for (size_t i = 0; i < count; ++i) tokens_.try_send(boost::system::error_code{});
}

boost::asio::awaitable<void> Permits::acquire() { co_await tokens_.async_receive(boost::asio::use_awaitable); }

void Permits::release() { tokens_.try_send(boost::system::error_code{}); }

}  // namespace vyn_store::store::scylla
