#include "vyn_node/worker/provider_config.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "vyn_rollup_utils/rpc/json.hpp"

namespace vyn_node::provider {

using Json = nlohmann::json;

namespace {

NodeError missing(std::string_view f) { return NodeError(fmt::format("missing field `{}`", f)); }
NodeError bad_type(std::string_view f, std::string_view want) {
  return NodeError(fmt::format("invalid type for `{}`, expected {}", f, want));
}

template <class T>
NodeResult<T> unsigned_field(const Json& obj, std::string_view name) {
  auto it = obj.find(name);
  if (it == obj.end()) return std::unexpected(missing(name));
  if (!it->is_number_unsigned() || it->get<uint64_t>() > std::numeric_limits<T>::max())
    return std::unexpected(bad_type(name, fmt::format("u{}", sizeof(T) * 8)));
  return static_cast<T>(it->get<uint64_t>());
}

NodeResult<std::optional<std::string>> optional_text(const Json& obj, std::string_view name) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return std::unexpected(bad_type(name, "a string"));
  return std::optional<std::string>(it->get<std::string>());
}

NodeResult<std::vector<EdgeEntry>> entries(const Json& obj, std::string_view name) {
  auto it = obj.find(name);
  if (it == obj.end()) return std::unexpected(missing(name));
  if (!it->is_array()) return std::unexpected(bad_type(name, "a sequence"));
  std::vector<EdgeEntry> out;
  for (const Json& e : *it) {
    if (!e.is_object()) return std::unexpected(bad_type(name, "a sequence of objects"));
    EdgeEntry entry;
    auto id = unsigned_field<uint64_t>(e, "id");
    if (!id) return std::unexpected(id.error());
    entry.id = *id;
    auto urls = e.find("rpc_url");
    if (urls == e.end()) return std::unexpected(missing("rpc_url"));
    if (!urls->is_array()) return std::unexpected(bad_type("rpc_url", "a sequence"));
    for (const Json& u : *urls) {
      if (!u.is_string()) return std::unexpected(bad_type("rpc_url", "a sequence of strings"));
      entry.rpc_url.push_back(u.get<std::string>());
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

NodeResult<Config> Config::from_json_text(std::string_view text) {
  auto parsed = vyn_rollup_utils::rpc::parse_json(text);
  if (!parsed) return std::unexpected(NodeError(parsed.error()));
  if (!parsed->is_object()) return std::unexpected(NodeError("invalid type, expected struct Config"));
  auto net = parsed->find("network");
  if (net == parsed->end()) return std::unexpected(missing("network"));
  if (!net->is_object()) return std::unexpected(NodeError("invalid type, expected struct NetworkConfig"));
  Config c;
  NetworkConfig& n = c.network;
  auto upr = unsigned_field<uint64_t>(*net, "users_per_realm");
  if (!upr) return std::unexpected(upr.error());
  n.users_per_realm = *upr;
  auto g = unsigned_field<uint8_t>(*net, "global_user_tree_height");
  if (!g) return std::unexpected(g.error());
  n.global_user_tree_height = *g;
  auto r = unsigned_field<uint8_t>(*net, "realm_user_tree_height");
  if (!r) return std::unexpected(r.error());
  n.realm_user_tree_height = *r;
  auto realms = entries(*net, "realm_configs");
  if (!realms) return std::unexpected(realms.error());
  n.realm_configs = std::move(*realms);
  auto coords = entries(*net, "coordinator_configs");
  if (!coords) return std::unexpected(coords.error());
  n.coordinator_configs = std::move(*coords);
  auto pu = optional_text(*net, "prover_url");
  if (!pu) return std::unexpected(pu.error());
  n.prover_url = *pu;
  auto ppu = optional_text(*net, "prove_proxy_url");
  if (!ppu) return std::unexpected(ppu.error());
  n.prove_proxy_url = *ppu;
  auto nc = net->find("native_currency");
  if (nc == net->end()) return std::unexpected(missing("native_currency"));
  if (!nc->is_string()) return std::unexpected(bad_type("native_currency", "a string"));
  n.native_currency = nc->get<std::string>();
  if (n.coordinator_configs.empty() || n.coordinator_configs[0].rpc_url.empty())
    return std::unexpected(NodeError("the network configuration names no coordinator address"));
  return c;
}

NodeResult<Config> Config::from_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(NodeError(fmt::format("cannot read {}: {}", path, std::strerror(errno))));
  std::ostringstream ss;
  ss << in.rdbuf();
  return from_json_text(ss.str());
}

}  // namespace vyn_node::provider

namespace vyn_node::worker {

namespace asio = boost::asio;

NodeResult<WorkerCoordinatorClient> WorkerCoordinatorClient::create(std::string url, RetryConfig retry) {
  auto c = vyn_rollup_utils::rpc::RpcClient::create(std::move(url), vyn_rollup_utils::rpc::node_client_config());
  if (!c) return std::unexpected(NodeError("cannot build the JSON-RPC client", c.error().message));
  return WorkerCoordinatorClient(std::move(*c), retry);
}

asio::awaitable<NodeResult<uint64_t>> WorkerCoordinatorClient::get_user_id(std::string pk) const {
  spdlog::debug("Requesting user ID for public key: {}", pk);
  auto client = client_;
  auto attempt = [client, pk]() -> asio::awaitable<NodeResult<uint64_t>> {
    nlohmann::json params = nlohmann::json::array();
    params.push_back(pk);
    std::string method = "vyn_get_user_id";
    auto r = co_await client.async_call(std::move(method), std::move(params));
    if (!r) co_return std::unexpected(NodeError(std::string("vyn_get_user_id failed"), r.error().message));
    if (!r->is_number_unsigned())
      co_return std::unexpected(NodeError(std::string("vyn_get_user_id failed"), std::string("expected an unsigned integer")));
    const uint64_t id = r->get<uint64_t>();
    co_return id;
  };
  std::string op = "get_user_id for " + pk;
  auto id = co_await retry_with_backoff(std::move(op), retry_, attempt);
  if (!id) {
    spdlog::error("❌ Failed to get user_id after all retries - public key: {}", pk);
    co_return std::unexpected(NodeError("User not whitelisted or coordinator unreachable: " + id.error().debug()));
  }
  spdlog::info("✅ Retrieved user_id: {} for public key: {}", *id, pk);
  co_return *id;
}

}  // namespace vyn_node::worker
