#pragma once
// A committed checkpoint's report to the watcher, kept beside the queues until it is pushed:
// a push that fails past its retries, or a kill before it, leaves the kept copy for the
// edge's kept-event sender (the service stores a commit once, however often it comes).

#include <span>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "vyn_node/watcher/kept_events.hpp"
#include "vyn_store/queue/pool.hpp"
#include "watcher/event_push.hpp"

namespace vyn_node::watcher {

inline boost::asio::awaitable<NodeResult<void>> keep_commit_event(const vyn_store::queue::RedisPool& pool,
                                                                  const std::string& key,
                                                                  const watcher_service::WatcherMessage& event) {
  const auto bytes = watcher_service::encode_watcher_message(event);
  auto conn = co_await pool.get();
  if (!conn) co_return std::unexpected(NodeError(conn.error().message));
  vyn_store::queue::RedisCommand keep("SET");
  keep.arg(key).arg(std::span<const uint8_t>(bytes)).arg("EX").arg(uint64_t(KEPT_COMMIT_EVENT_TTL.count()));
  auto set = co_await (*conn)->command(keep);
  if (!set || set->is_error()) co_return std::unexpected(NodeError(set ? set->str : set.error().message));
  co_return NodeResult<void>{};
}

// What became of a push of a kept commit event.
enum class CommitPush { Pushed, NotPushed, KeptCopyLeft };

// Pushes the event, then drops its kept copy (left behind, it is sent once more and stored
// once); `why` holds the failure's text.
inline boost::asio::awaitable<CommitPush> push_commit_event(const vyn_store::queue::RedisPool& pool,
                                                            const watcher_service::WatcherClient& watcher,
                                                            const std::string& key,
                                                            const watcher_service::WatcherMessage& event, std::string& why) {
  auto sent = co_await push_event(watcher, event);
  if (!sent) {
    why = sent.error().message;
    co_return CommitPush::NotPushed;
  }
  auto conn = co_await pool.get();
  if (!conn) {
    why = conn.error().message;
    co_return CommitPush::KeptCopyLeft;
  }
  vyn_store::queue::RedisCommand drop("DEL");
  drop.arg(key);
  auto dropped = co_await (*conn)->command(drop);
  if (!dropped || dropped->is_error()) {
    why = dropped ? dropped->str : dropped.error().message;
    co_return CommitPush::KeptCopyLeft;
  }
  co_return CommitPush::Pushed;
}

}  // namespace vyn_node::watcher
