#pragma once
// The job time-out monitor: expired "job-timeout::<hex>" keys of the task store become
// JobTimeout events on the watcher's own queue. Redis announces every expiry to every
// subscriber; a 10-second lock per expired key lets one watcher act on it.

#include <chrono>
#include <cstdint>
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

// The expiry announcements of database `db`: a watcher hears those of its own database.
inline std::string expired_channel(uint32_t db) { return "__keyevent@" + std::to_string(db) + "__:expired"; }
// A time-out that could not be reported expires again after this long, under its lapsed
// name: its claim's record stays until the report is made.
inline constexpr std::chrono::milliseconds TIMEOUT_REPORT_RETRY{1000};
inline constexpr std::string_view JOB_TIMEOUT_PREFIX = "job-timeout:";
inline constexpr std::string_view JOB_STATUS_PREFIX = "job-status:";
inline constexpr std::string_view TIMEOUT_LOCK_PREFIX = "lock:timeout:";

class TimeoutWatcher {
 public:
  // `sweep_period`: how often claims left past their time-out unannounced are looked for,
  // beside each subscription.
  TimeoutWatcher(vyn_store::queue::RedisPool pool, std::string redis_url,
                 std::shared_ptr<vyn_store::queue::RsmqQueue> queue, std::shared_ptr<const NodeIdentity> node,
                 std::string queue_name, std::chrono::milliseconds sweep_period = std::chrono::seconds(30));

  // Runs until cancelled (or given a Redis URL that does not parse); a subscription that
  // fails or ends is made again, with a growing pause.
  boost::asio::awaitable<NodeResult<void>> start_monitoring() const;
  boost::asio::awaitable<NodeResult<void>> enable_keyspace_notifications() const;
  boost::asio::awaitable<NodeResult<bool>> try_acquire_lock(const std::string& lock_key) const;
  // `transient`, when given, is set for a failure a later try may not meet (Redis's), unset
  // for one it will (no status record, an unreadable one).
  boost::asio::awaitable<NodeResult<void>> handle_timeout_event(const std::string& timeout_key,
                                                                bool* transient = nullptr) const;
  boost::asio::awaitable<NodeResult<bool>> check_redis_health() const;

  const std::string& watcher_id() const { return watcher_id_; }

 private:
  // A time-out whose report failed: its lock given back and the time-out armed again
  // (false when that failed too).
  boost::asio::awaitable<bool> report_later(const std::string& timeout_key, const std::string& lock_key) const;
  // One subscription, until it fails or ends; `subscription` hears once it is in place.
  boost::asio::awaitable<NodeResult<void>> watch_until_ended(Outage& subscription) const;
  // Reports every claim left Processing past its time-out with no announcement to come
  // (expired while no watcher listened, or heard by one that stopped before its report).
  boost::asio::awaitable<NodeResult<void>> report_unannounced() const;
  // The subscriptions, made again whenever one fails or ends; and the periodic look.
  boost::asio::awaitable<NodeResult<void>> subscribe_until_cancelled() const;
  boost::asio::awaitable<NodeResult<void>> sweep_until_cancelled() const;
  // The report of one expiry, under the lock that makes it one watcher's.
  boost::asio::awaitable<bool> report_locked(const std::string& timeout_key) const;

  vyn_store::queue::RedisPool pool_;
  std::string redis_url_;
  std::shared_ptr<vyn_store::queue::RsmqQueue> queue_;
  std::string queue_name_;
  std::shared_ptr<const NodeIdentity> node_;
  std::string watcher_id_;
  std::chrono::milliseconds sweep_period_;
};

}  // namespace vyn_node::watcher
