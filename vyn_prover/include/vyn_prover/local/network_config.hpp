#pragma once
// The node-side "network" object of the configuration files: the network's shape and
// every edge's URLs. The worker reads it from its configuration file and the developer
// tool's deployment generator renders it into its templates. The user-side client reads
// the same object through its narrower `RpcConfig`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vyn_prover/local/error.hpp"

namespace vyn_prover::local::provider {

struct RealmConfig {
  uint64_t id = 0;
  std::vector<std::string> rpc_url;
  friend bool operator==(const RealmConfig&, const RealmConfig&) = default;
};

struct CoordinatorConfig {
  uint64_t id = 0;
  std::vector<std::string> rpc_url;
  friend bool operator==(const CoordinatorConfig&, const CoordinatorConfig&) = default;
};

struct NetworkConfig {
  uint64_t users_per_realm = 0;
  uint8_t global_user_tree_height = 0;
  uint8_t realm_user_tree_height = 0;
  std::vector<RealmConfig> realm_configs;
  std::vector<CoordinatorConfig> coordinator_configs;
  std::optional<std::string> prover_url;       // absent or null: none
  std::optional<std::string> prove_proxy_url;  // absent or null: none
  std::string native_currency;
  friend bool operator==(const NetworkConfig&, const NetworkConfig&) = default;

  // An object (unknown members skipped, every required field present) or an array of
  // all eight fields in order. The value should come from a reader that refuses
  // repeated members (`vyn_rollup_utils::rpc::parse_json`): a repeat is then refused
  // with that reader's "duplicate field `name`".
  static ProviderResult<NetworkConfig> from_json(const nlohmann::json& value);
  static ProviderResult<NetworkConfig> from_json_text(std::string_view text);

  // The template engine's values: the eight members in field order, absent URLs null.
  nlohmann::ordered_json to_template_values() const;
  std::string debug_string() const;
};

ProviderResult<RealmConfig> realm_config_from_json(const nlohmann::json& value);
ProviderResult<CoordinatorConfig> coordinator_config_from_json(const nlohmann::json& value);
nlohmann::ordered_json to_template_values(const RealmConfig& c);
nlohmann::ordered_json to_template_values(const CoordinatorConfig& c);

}  // namespace vyn_prover::local::provider
