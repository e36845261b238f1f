#pragma once
// The live feeds: the envelope of every feed message, and the registries of the worker-
// and user-event feeds. A registry is a map behind a read-write lock that nothing holds
// across a wait: a broadcast only queues on each connection (the server layer bounds a
// connection's queue and drops a connection that stops reading), so ingestion never waits
// for a client.

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vyn_api_services/records.hpp"
#include "vyn_rollup_utils/rpc/websocket.hpp"

namespace vyn_api_services {

using vyn_rollup_utils::rpc::WsConnectionPtr;

enum class EventType { WorkerEvent, UserEvent, TpsUpdate };
std::string_view to_text(EventType t);

// {"event_type":...,"data":...,"timestamp":...}, compact; `data`'s objects sorted by key.
std::string websocket_event_text(EventType type, const nlohmann::json& data, UtcTime timestamp);

// A key with its hash, worked out once for every subscriber a broadcast looks at.
struct HashedKey {
  explicit HashedKey(std::string_view k) : key(k), hash(std::hash<std::string_view>{}(k)) {}
  std::string_view key;
  size_t hash;
};

struct WorkerKeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view k) const { return std::hash<std::string_view>{}(k); }
  size_t operator()(const HashedKey& k) const { return k.hash; }
};

struct WorkerKeyEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
  bool operator()(const HashedKey& a, std::string_view b) const { return a.key == b; }
  bool operator()(std::string_view a, const HashedKey& b) const { return a == b.key; }
};

// A worker-feed filter's keys: a set, so that a broadcast looks an event's key up rather
// than comparing it with each.
using WorkerKeySet = std::unordered_set<std::string, WorkerKeyHash, WorkerKeyEqual>;

struct WorkerEventFilters {
  std::optional<std::string> realm_id;
  std::optional<WorkerKeySet> worker_pubkey;
};

struct UserEventFilters {
  std::optional<std::string> user_id;
};

// Far above what a dashboard sends: every broadcast looks at each subscriber's filters
// under the registry's lock, and each subscriber's are held for as long as it stays.
inline constexpr size_t DEFAULT_FEED_FILTER_KEYS = 1024;
inline constexpr size_t DEFAULT_FEED_FILTER_BYTES = 128 * 1024;

// What one subscriber's filters may hold: keys in its list, and bytes of all its texts.
struct FeedFilterBounds {
  size_t max_keys = DEFAULT_FEED_FILTER_KEYS;
  size_t max_bytes = DEFAULT_FEED_FILTER_BYTES;
};

// The clients' filter messages; the error is the reader's text. Filters past the bounds
// are refused like a message that does not read.
std::expected<WorkerEventFilters, std::string> parse_worker_event_configuration(std::string_view text,
                                                                              const FeedFilterBounds& bounds = {});
std::expected<UserEventFilters, std::string> parse_user_event_configuration(std::string_view text,
                                                                          const FeedFilterBounds& bounds = {});

// What a subscriber's filters hold in memory: their texts with what the allocator and the
// key set add to each, in the subscriber's account for as long as it keeps them.
size_t held_bytes(const WorkerEventFilters& f);
size_t held_bytes(const UserEventFilters& f);

std::string debug_string(const WorkerEventFilters& f);
std::string debug_string(const UserEventFilters& f);

struct WorkerEventConnection {
  std::optional<std::string> user_id;
  WorkerEventFilters filters;
  WsConnectionPtr sender;
};

struct UserEventConnection {
  std::optional<std::string> user_id;
  UserEventFilters filters;
  WsConnectionPtr sender;
};

class WorkerEventManager {
 public:
  void add_connection(const std::string& id, WorkerEventConnection record);
  void remove_connection(const std::string& id);
  void update_filters(const std::string& id, WorkerEventFilters filters);
  void broadcast_event(const models::WorkerEvent& event);
  static bool should_send_event(const WorkerEventConnection& record, const models::WorkerEvent& event);
  // The same with the event's realm id already written in decimal (empty when it has none)
  // and its key hashed (none when it has none).
  static bool should_send_event(const WorkerEventConnection& record, const models::WorkerEvent& event,
                                std::string_view realm_text, const std::optional<HashedKey>& key);
  size_t size() const;
  // Connections added since the start, and those open now that have sent their filters.
  uint64_t added() const { return added_.load(std::memory_order_relaxed); }
  size_t filtered() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, WorkerEventConnection> connections_;
  std::set<std::string> filtered_;
  std::atomic<uint64_t> added_{0};
};

class UserEventManager {
 public:
  void add_connection(const std::string& id, UserEventConnection record);
  void remove_connection(const std::string& id);
  void update_filters(const std::string& id, UserEventFilters filters);
  void broadcast_event(const models::UserEvent& event);
  size_t size() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, UserEventConnection> connections_;
};

}  // namespace vyn_api_services
