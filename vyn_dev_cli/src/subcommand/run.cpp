// The local deployment: reads the deployment file, picks the storage backend and makes
// the LMDB folders. Starting the containers and roles is the launcher's, which this build
// does not have: the command says so at the first step that needs it.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <spdlog/spdlog.h>

#include "subcommand/bodies.hpp"
#include "vyn_rollup_utils/rpc/json.hpp"

namespace vyn_dev_cli::subcommand::generate {

namespace {

using Json = vyn_rollup_utils::rpc::Json;

// The members `run` reads of the deployment file.
struct BackendSection {
  std::optional<std::string> type;
  std::optional<std::string> lmdbx_path;
};
struct DeployConfig {
  std::optional<BackendSection> coordinator_backend;
  std::vector<std::optional<BackendSection>> realm_backends;
  Json document;  // handed whole to the launcher's routines
};

std::string os_error_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

std::expected<const Json*, std::string> member(const Json& object, const std::string& name, Json::value_t type,
                                               const std::string& where, bool optional) {
  auto it = object.find(name);
  if (it == object.end() || (optional && it->is_null())) {
    if (optional) return nullptr;
    return std::unexpected("missing field `" + name + "` at " + where);
  }
  if (it->type() != type) return std::unexpected("invalid type: " + std::string(it->type_name()) + " at " + where + "." + name);
  return &*it;
}

std::expected<std::optional<BackendSection>, std::string> read_backend(const Json& node, const std::string& where) {
  auto b = member(node, "backend", Json::value_t::object, where, true);
  if (!b) return std::unexpected(b.error());
  if (*b == nullptr) return std::nullopt;
  BackendSection s;
  const std::string at = where + ".backend";
  auto type = member(**b, "type", Json::value_t::string, at, true);
  if (!type) return std::unexpected(type.error());
  if (*type != nullptr) s.type = (*type)->get<std::string>();
  auto lmdbx = member(**b, "lmdbx", Json::value_t::object, at, true);
  if (!lmdbx) return std::unexpected(lmdbx.error());
  if (*lmdbx != nullptr) {
    auto path = member(**lmdbx, "path", Json::value_t::string, at + ".lmdbx", false);
    if (!path) return std::unexpected(path.error());
    s.lmdbx_path = (*path)->get<std::string>();
  }
  return s;
}

std::expected<DeployConfig, std::string> parse_config(std::string_view text) {
  auto doc = vyn_rollup_utils::rpc::parse_json(text);
  if (!doc) return std::unexpected(doc.error());
  if (!doc->is_object()) return std::unexpected("invalid type: " + std::string(doc->type_name()) + ", expected an object");
  DeployConfig c;
  auto nodes = member(*doc, "nodes", Json::value_t::object, "config", false);
  if (!nodes) return std::unexpected(nodes.error());
  auto coordinator = member(**nodes, "coordinator", Json::value_t::object, "nodes", false);
  if (!coordinator) return std::unexpected(coordinator.error());
  auto cb = read_backend(**coordinator, "nodes.coordinator");
  if (!cb) return std::unexpected(cb.error());
  c.coordinator_backend = *cb;
  auto realms = member(**nodes, "realms", Json::value_t::array, "nodes", false);
  if (!realms) return std::unexpected(realms.error());
  for (size_t i = 0; i < (*realms)->size(); ++i) {
    const Json& r = (**realms)[i];
    const std::string at = "nodes.realms[" + std::to_string(i) + "]";
    if (!r.is_object()) return std::unexpected("invalid type: " + std::string(r.type_name()) + " at " + at);
    auto rb = read_backend(r, at);
    if (!rb) return std::unexpected(rb.error());
    c.realm_backends.push_back(*rb);
  }
  auto api = member(*doc, "global_api_services", Json::value_t::object, "config", true);
  if (!api) return std::unexpected(api.error());
  c.document = std::move(*doc);
  return c;
}

Outcome make_directory(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return ErrorReport{"Failed to create directory: " + path, {os_error_text(ec.value())}};
  return std::nullopt;
}

Outcome run_deployment_impl(const DeployConfig& config, const RunArgs& args) {
  spdlog::info("Starting VYN network deployment...");
  std::string backend = "lmdbx";
  if (args.backend) backend = *args.backend;
  else if (config.coordinator_backend && config.coordinator_backend->type) backend = *config.coordinator_backend->type;

  if (backend == "tikv" || backend == "scylla") return not_in_this_build("run");
  if (backend != "lmdbx") return ErrorReport{"Unsupported database backend: " + backend, {}};
  if (config.coordinator_backend && config.coordinator_backend->lmdbx_path)
    if (auto r = make_directory(*config.coordinator_backend->lmdbx_path)) return r;
  for (const auto& realm : config.realm_backends)
    if (realm && realm->lmdbx_path)
      if (auto r = make_directory(*realm->lmdbx_path)) return r;
  // Next: the Redis instances, the first of the launcher's routines.
  return not_in_this_build("run");
}

}  // namespace

Outcome run_deployment(RunArgs args) {
  std::ifstream in(args.config, std::ios::binary);
  if (!in) return ErrorReport{"Failed to read config file: " + args.config, {os_error_text(errno)}};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return ErrorReport{"Failed to read config file: " + args.config, {os_error_text(errno)}};
  auto config = parse_config(text.str());
  if (!config) return ErrorReport{"Failed to parse config.json", {config.error()}};
  // Stopping is the launcher's too.
  if (args.stop) return not_in_this_build("run");
  return run_deployment_impl(*config, args);
}

}  // namespace vyn_dev_cli::subcommand::generate
