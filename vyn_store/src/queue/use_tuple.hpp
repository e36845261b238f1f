#pragma once
// The completion token of the Redis code's awaited operations: the operation's error code
// (and results) come back as a tuple instead of an exception.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vyn_store::queue::detail {

inline constexpr auto use_tuple = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace vyn_store::queue::detail
