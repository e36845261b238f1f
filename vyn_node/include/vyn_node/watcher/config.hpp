#pragma once
// The watcher's options ("watcher" subcommand), the configuration it keeps, and the kind
// of node it follows.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "vyn_node/common/error.hpp"
#include "vyn_store/store/backend.hpp"

namespace CLI {
class App;
}

namespace vyn_node::watcher {

using vyn_store::store::ArgsResult;
using vyn_store::store::BackendConfig;

enum class NodeType : uint8_t { Coordinator, Realm };

// Case-insensitive "coordinator" or "realm"; else "Invalid node type: <text as given>".
NodeResult<NodeType> node_type_from_str(std::string_view text);
// "Coordinator" or "Realm".
std::string_view node_type_name(NodeType t);
std::ostream& operator<<(std::ostream& os, NodeType t);

// A dead-letter entry is its event and a cut of its failure: some KiB, a backup event's
// megabytes.
inline constexpr uint64_t DEFAULT_DEAD_LETTER_BYTES = 256ull << 20;

struct WatcherArgs {
  std::string node_id;
  std::string node_type;
  std::string api_endpoint = "http://localhost:8080";
  // The bearer token the API service takes telemetry with; none for an open service.
  std::optional<std::string> telemetry_token;
  std::string redis_url = "redis://127.0.0.1:6379";
  uint64_t redis_pool_size = 20;
  std::string queue_name = "watcher:queue";
  uint64_t block_sync_interval = 10;
  uint64_t dead_letter_limit = 10'000;
  uint64_t dead_letter_bytes = DEFAULT_DEAD_LETTER_BYTES;
  BackendConfig backend;

  // The group "WatcherArgs", then the backend options flattened in.
  static void augment_args(CLI::App& app);
  static ArgsResult<WatcherArgs> from_arg_matches(const CLI::App& app);
};

struct WatcherConfig {
  std::string node_id;
  NodeType node_type = NodeType::Coordinator;
  std::string api_endpoint;
  std::optional<std::string> telemetry_token;
  std::string redis_url;
  uint64_t redis_pool_size = 20;
  uint64_t block_sync_interval = 10;
  // Entries the dead-letter queue keeps, and the bytes of their bodies; past either the
  // oldest go.
  uint64_t dead_letter_limit = 10'000;
  uint64_t dead_letter_bytes = DEFAULT_DEAD_LETTER_BYTES;
  BackendConfig backend;

  static NodeResult<WatcherConfig> from_args(WatcherArgs args);
};

// Debug forms; a password in `redis_url` and the telemetry token are masked. The pretty
// form spans several lines.
std::ostream& operator<<(std::ostream& os, const WatcherConfig& c);
std::string pretty_debug(const WatcherConfig& c);

}  // namespace vyn_node::watcher
