#pragma once
// The job time-out monitor: expired "job-timeout::<hex>" keys of the task store become
// JobTimeout events on the watcher's own queue. Redis announces every expiry to every
// subscriber; a 10-second lock per expired key lets one watcher act on it.

#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "vyn_node/common/error.hpp"
#include "vyn_node/common/outage.hpp"
#include "vyn_node/watcher/config.hpp"
#include "vyn_store/queue/pool.hpp"
#include "vyn_store/queue/rsmq_queue.hpp"

namespace vyn_node::watcher {

struct NodeIdentity {
  std::string node_id;
  NodeType node_type = NodeType::Coordinator;
};

inline constexpr std::string_view EXPIRED_CHANNEL = "__keyevent@0__:expired";
inline constexpr std::string_view JOB_TIMEOUT_PREFIX = "job-timeout:";
inline constexpr std::string_view JOB_STATUS_PREFIX = "job-status:";
inline constexpr std::string_view TIMEOUT_LOCK_PREFIX = "lock:timeout:";

class TimeoutWatcher {
 public:
  TimeoutWatcher(vyn_store::queue::RedisPool pool, std::string redis_url,
                 std::shared_ptr<vyn_store::queue::RsmqQueue> queue, std::shared_ptr<const NodeIdentity> node,
                 std::string queue_name);

  // Runs until cancelled (or given a Redis URL that does not parse); a subscription that
  // fails or ends is made again, with a growing pause.
  boost::asio::awaitable<NodeResult<void>> start_monitoring() const;
  boost::asio::awaitable<NodeResult<void>> enable_keyspace_notifications() const;
  boost::asio::awaitable<NodeResult<bool>> try_acquire_lock(const std::string& lock_key) const;
  boost::asio::awaitable<NodeResult<void>> handle_timeout_event(const std::string& timeout_key) const;
  boost::asio::awaitable<NodeResult<bool>> check_redis_health() const;

  const std::string& watcher_id() const { return watcher_id_; }

 private:
  // One subscription, until it fails or ends; `subscription` hears once it is in place.
  boost::asio::awaitable<NodeResult<void>> watch_until_ended(Outage& subscription) const;

  vyn_store::queue::RedisPool pool_;
  std::string redis_url_;
  std::shared_ptr<vyn_store::queue::RsmqQueue> queue_;
  std::string queue_name_;
  std::shared_ptr<const NodeIdentity> node_;
  std::string watcher_id_;
};

}  // namespace vyn_node::watcher
