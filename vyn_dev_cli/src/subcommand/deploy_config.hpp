#pragma once
// The members of the deployment file that `run` reads itself, each checked for its type;
// the launcher's routines read the rest of the document.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyn_rollup_utils/rpc/json.hpp"

namespace vyn_dev_cli::deploy_config {

struct BackendSection {
  std::optional<std::string> type;
  std::optional<std::string> lmdbx_path;
};

struct DeployConfig {
  std::optional<BackendSection> coordinator_backend;
  std::vector<std::optional<BackendSection>> realm_backends;  // per realm node, in order
  vyn_rollup_utils::rpc::Json document;
};

// "nodes" with a "coordinator" object and a "realms" list are required; "backend" sections
// and "global_api_services" are optional. The error is the reader's text, with line and
// column for a text that is not JSON.
std::expected<DeployConfig, std::string> parse(std::string_view text);

}  // namespace vyn_dev_cli::deploy_config
