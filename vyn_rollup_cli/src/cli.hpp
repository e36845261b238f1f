#pragma once
// The command line of the node program: one subcommand per role or tool, with its options.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "vyn_node/config/options.hpp"
#include "vyn_node/watcher/config.hpp"
#include "vyn_node/worker/run.hpp"
#include "vyn_store/store/backend.hpp"

namespace CLI {
class App;
}

namespace vyn_rollup_cli {

struct ApiServicesOptions {
  std::string host = "0.0.0.0";
  uint16_t port = 3000;
  std::string database_url;
  uint32_t max_connections = 10;
  // Bearer token of the admin routes; without one they refuse every call.
  std::optional<std::string> admin_token;
  // Bearer token of the telemetry route, shared with the watchers; without one the service
  // starts only with `telemetry_open`.
  std::optional<std::string> telemetry_token;
  bool telemetry_open = false;
  uint32_t statement_timeout_ms = 10'000;
  uint64_t feed_queue_bytes = 8 * 1024 * 1024;
  uint32_t max_feed_subscribers = 1000;
  uint32_t feed_filter_keys = 1024;
  uint64_t feed_filter_bytes = 128 * 1024;
  uint32_t max_http_connections = 2048;
  uint32_t max_http_connections_per_address = 128;
  // The network's newest checkpoint while the telemetry database holds no worker event.
  int64_t newest_known_checkpoint = 0;
  uint32_t reward_deadline_secs = 600;
};

struct CoordinatorProcessorSyncOptions {
  std::optional<uint64_t> checkpoint;
  std::string aws_bucket;
  vyn_store::store::BackendConfig backend;
  std::string config_path = "config.json";
};

struct RealmProcessorSyncOptions {
  uint32_t realm_id = 0;
  std::optional<uint64_t> checkpoint;
  std::string aws_bucket;
  std::string redis_uri;
  std::string queue_biz_key;
  vyn_store::store::BackendConfig backend;
  std::string config_path = "config.json";
};

using Commands = std::variant<vyn_node::config::CoordinatorEdgeArgs, vyn_node::config::CoordinatorProcessorArgs,
                              vyn_node::config::RealmEdgeConfig, vyn_node::config::RealmNodeConfig,
                              vyn_node::worker::WorkerOptions, ApiServicesOptions, vyn_node::watcher::WatcherArgs,
                              CoordinatorProcessorSyncOptions,
                              RealmProcessorSyncOptions>;

// The default database of "api-services", and the form its help shows (password masked).
std::string default_database_url();
std::string masked_database_url(const std::string& url);

// The program's command definition with every subcommand.
std::unique_ptr<CLI::App> make_command();

// The parsed subcommand, read back after a successful parse; an error is a usage error.
vyn_store::store::ArgsResult<Commands> commands_from(const CLI::App& app);

}  // namespace vyn_rollup_cli
