#pragma once
// The server's own sender of kept events: what a request stored but could not report
// (a completion's report mark, an aggregate's kept submission event, a checkpoint's kept
// commit event) is sent from here
// until it is, however the caller's retries end. Marks are read a page at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "vyn_node/common/error.hpp"
#include "vyn_node/watcher_service/watcher.hpp"
#include "vyn_store/queue/pool.hpp"

namespace vyn_node::watcher {

// How long a kept aggregate event lives (the key's expiry set with the aggregate).
inline constexpr std::chrono::seconds KEPT_GUTA_EVENT_TTL{86400};

// The key prefix of a coordinator's kept aggregate events under its queue's biz key.
inline std::string kept_guta_event_prefix(std::string_view biz_key) {
  return "guta-report::" + std::string(biz_key) + "-";
}

// How long a kept commit event lives: far past the reward deadline, which pays a
// checkpoint whose commit never came.
inline constexpr std::chrono::seconds KEPT_COMMIT_EVENT_TTL{86400};

// A coordinator's kept commit events under its queue's biz key, one per checkpoint: each
// is kept before its push and dropped once pushed.
inline std::string kept_commit_event_prefix(std::string_view biz_key) {
  return "commit-report::" + std::string(biz_key) + "-";
}
inline std::string kept_commit_event_key(std::string_view biz_key, uint64_t checkpoint_id) {
  return kept_commit_event_prefix(biz_key) + std::to_string(checkpoint_id);
}

// A realm's kept commit events, one per checkpoint whose block of the realm the
// coordinator took, under the realm's queue biz key.
inline std::string kept_realm_commit_event_prefix(std::string_view biz_key, uint64_t realm_id) {
  return "commit-report::realm-" + std::to_string(realm_id) + "::" + std::string(biz_key) + "-";
}
inline std::string kept_realm_commit_event_key(std::string_view biz_key, uint64_t realm_id, uint64_t checkpoint_id) {
  return kept_realm_commit_event_prefix(biz_key, realm_id) + std::to_string(checkpoint_id);
}

struct KeptEventSettings {
  std::chrono::milliseconds interval{5000};
  // The caller's own retries go first: a mark younger than this is left to them.
  std::chrono::milliseconds min_age{30000};
  size_t page = 100;
  // "guta-report::<biz key>-": the coordinator's kept aggregate events; empty for none.
  std::string guta_prefix;
  // "commit-report::<biz key>-": the coordinator's kept commit events (a realm edge: its
  // realm's, `kept_realm_commit_event_prefix`); empty for none.
  std::string commit_prefix;
};

struct KeptEventPass {
  size_t sent = 0;     // events pushed and their marks dropped
  size_t dropped = 0;  // marks whose job holds no completed record any more
};

// One pass over every kept mark older than `min_age`.
boost::asio::awaitable<NodeResult<KeptEventPass>> send_kept_events(const vyn_store::queue::RedisPool& pool,
                                                                   const watcher_service::WatcherClient& watcher,
                                                                   const KeptEventSettings& settings);

// Runs a pass every `interval` on a strand of its own for as long as the executor runs.
void spawn_kept_event_sender(boost::asio::any_io_executor ex, vyn_store::queue::RedisPool pool,
                             std::shared_ptr<const watcher_service::WatcherClient> watcher, KeptEventSettings settings);

}  // namespace vyn_node::watcher
