#pragma once
// The JSON form of a watcher message and the dead-letter entry that carries it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vyn_node/watcher_service/watcher.hpp"

namespace vyn_node::watcher {

using watcher_service::WatcherMessage;

// {"<variant name>": {record}}; keys of every object in byte order.
nlohmann::json watcher_message_json(const WatcherMessage& m);
// "UserRegistration", "DeployContract", ... by variant index.
std::string_view watcher_message_name(const WatcherMessage& m);

// The id an event is stored once under: the SHA-256 (hex) of the reporting node's id and
// the event's encoded form. A push made twice (its reply lost, or a kept event sent again
// by its server) is one event with one id, whatever queue message carries it.
std::string watcher_event_id(std::string_view node_id, std::span<const uint8_t> encoded);

// Compact JSON with the keys error, failed_at, message, node_id, original_msg_id.
std::string dead_letter_entry(const std::string& message_id, const WatcherMessage& m, const std::string& error,
                              uint64_t failed_at, const std::string& node_id);

}  // namespace vyn_node::watcher
