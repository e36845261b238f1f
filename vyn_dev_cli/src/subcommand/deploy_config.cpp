/*
 * Reads the deployment text in one pass from the root down and gives up at the first member that
 * is absent or of the wrong type. parse walks to the coordinator and then to each realm,
 * read_backend takes the optional section out of such a node, and both look members up through
 * member, which also words the error with the place in the document.
 */
#include "subcommand/deploy_config.hpp"

namespace vyn_dev_cli::deploy_config {

namespace {

using Json = vyn_rollup_utils::rpc::Json;

// Three results are possible: an error, a null pointer for an optional member that is absent or
// JSON null, or a pointer into object. The pointer is borrowed, so object must outlive it. A
// required member that is null passes the first test and fails the type test instead.
std::expected<const Json*, std::string> member(const Json& object, const std::string& name, Json::value_t type,
                                               const std::string& where, bool optional) {
  auto it = object.find(name);
  if (it == object.end() || (optional && it->is_null())) {
    if (optional) return nullptr;
    return std::unexpected("missing field `" + name + "` at " + where);
  }
  // With "nodes" given as a list, the text is "invalid type: array at config.nodes".
  if (it->type() != type) return std::unexpected("invalid type: " + std::string(it->type_name()) + " at " + where + "." + name);
  return &*it;
}

// No section and an empty section differ: without "backend" the result is nullopt, while
// "backend": {} gives a section whose two fields are unset.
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
    // The path is required once "lmdbx" is there, so "lmdbx": {} is an error and not a section
    // without a path.
    auto path = member(**lmdbx, "path", Json::value_t::string, at + ".lmdbx", false);
    if (!path) return std::unexpected(path.error());
    s.lmdbx_path = (*path)->get<std::string>();
  }
  return s;
}

}  // namespace

std::expected<DeployConfig, std::string> parse(std::string_view text) {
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
    // A realm without a backend still adds its nullopt, which keeps index i here equal to index i
    // in "realms".
    c.realm_backends.push_back(*rb);
  }
  auto api = member(*doc, "global_api_services", Json::value_t::object, "config", true);
  if (!api) return std::unexpected(api.error());
  // The move comes last because nodes, coordinator and realms point into the document held by doc.
  c.document = std::move(*doc);
  return c;
}

}  // namespace vyn_dev_cli::deploy_config
