#pragma once
// The live feeds: the envelope of every feed message, and the registries of the worker-
// and user-event feeds. A registry is a map behind a read-write lock that nothing holds
// across a wait: a broadcast only queues on each connection (the server layer bounds a
// connection's queue and drops a connection that stops reading), so ingestion never waits
// for a client.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "vyn_api_services/records.hpp"
#include "vyn_rollup_utils/rpc/websocket.hpp"

namespace vyn_api_services {

using vyn_rollup_utils::rpc::WsConnectionPtr;

enum class EventType { WorkerEvent, UserEvent, TpsUpdate };
std::string_view to_text(EventType t);

// {"event_type":...,"data":...,"timestamp":...}, compact; `data`'s objects sorted by key.
std::string websocket_event_text(EventType type, const nlohmann::json& data, UtcTime timestamp);

struct WorkerEventFilters {
  std::optional<std::string> realm_id;
  std::optional<std::vector<std::string>> worker_pubkey;
};

struct UserEventFilters {
  std::optional<std::string> user_id;
};

// The clients' filter messages; the error is the reader's text.
std::expected<WorkerEventFilters, std::string> parse_worker_event_configuration(std::string_view text);
std::expected<UserEventFilters, std::string> parse_user_event_configuration(std::string_view text);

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
  size_t size() const;

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, WorkerEventConnection> connections_;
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
