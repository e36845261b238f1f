#pragma once
// The deployment queue any caller adds to: bounded in items and bytes, and each deployment
// queued once, by its identity, however often it is handed over (a resend after a lost
// reply is answered as the first call, never deployed under a second contract id).

#include <cstddef>
#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "vyn_node/common/error.hpp"
#include "vyn_node/coordinator/state/processor.hpp"
#include "vyn_store/queue/redis_queue.hpp"

namespace vyn_node::coordinator::edge {

inline constexpr size_t DEFAULT_MAX_QUEUED_DEPLOYMENTS = 1024;
inline constexpr size_t DEFAULT_MAX_QUEUED_DEPLOYMENT_BYTES = 16u << 20;

// Beside a bounded list: its items' sizes, oldest first, and their sum.
inline std::string queued_sizes_key(const std::string& list) { return list + "-SIZES"; }
inline std::string queued_bytes_key(const std::string& list) { return list + "-BYTES"; }

// What a bounded push did.
enum class QueuePush { Queued, AlreadyQueued, Full, TreeFull };

// The leaves of a tree of `leaves` left after `next` are taken.
constexpr uint64_t leaves_left(uint64_t leaves, uint64_t next) { return next < leaves ? leaves - next : 0; }

// Pushes `bytes`, the queued form of `item`, onto the deployment channel unless the list
// already holds `tree_room` items, all the contract tree has left (TreeFull), would hold
// more than `max_items` items or `max_bytes` bytes (Full), or the deployment's mark is set
// already (AlreadyQueued); a push sets the mark in the same step.
boost::asio::awaitable<NodeResult<QueuePush>> queue_deployment_once(const vyn_store::queue::ProofStoreRedisAsync& queue,
                                                                    const state::DeployQueueItem& item,
                                                                    std::span<const uint8_t> bytes, size_t max_items,
                                                                    size_t max_bytes, uint64_t tree_room);

}  // namespace vyn_node::coordinator::edge
