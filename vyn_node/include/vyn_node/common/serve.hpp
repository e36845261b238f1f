#pragma once
// How an edge serves once it is up: until its stop flag is set, then no new connection is
// taken and the requests already being read or answered get a short time to finish.

#include <atomic>
#include <chrono>
#include <memory>

#include <boost/asio/awaitable.hpp>

#include "vyn_rollup_utils/rpc/server.hpp"

namespace vyn_node {

inline constexpr std::chrono::milliseconds REQUEST_DRAIN{5000};

// Without a flag it serves until the coroutine is dropped. Returns once every connection
// has closed or `drain` has passed, whichever comes first.
boost::asio::awaitable<void> serve_until_stopped(vyn_rollup_utils::rpc::Server& server,
                                                 std::shared_ptr<std::atomic<bool>> stop,
                                                 std::chrono::milliseconds drain = REQUEST_DRAIN);

}  // namespace vyn_node
