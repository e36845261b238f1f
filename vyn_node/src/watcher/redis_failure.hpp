#pragma once
// A failed Redis call as the watcher's error: the Redis error's message alone.

#include "vyn_node/common/error.hpp"
#include "vyn_store/queue/error.hpp"

namespace vyn_node::watcher::detail {

inline NodeError redis_failure(const vyn_store::queue::RedisError& e) { return NodeError(e.message); }

}  // namespace vyn_node::watcher::detail
