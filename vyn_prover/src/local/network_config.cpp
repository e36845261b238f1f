/*
 * Reads a network configuration from JSON and writes it back out as ordered JSON for templates or
 * as one line of debug text. Reading first lays a record's fields out in fixed slots, accepting an
 * object or a positional array, and then passes each slot to a reader for its type. The first
 * failure ends the read and is returned as a ProviderError, never with a partly filled result.
 * Only shape, type and integer width are tested here, so empty lists and a users_per_realm of 0
 * are accepted.
 */
#include "vyn_prover/local/network_config.hpp"

#include <limits>

#include <fmt/format.h>

#include "vyn_rollup_utils/rpc/json.hpp"

namespace vyn_prover::local::provider {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace {

ProviderError missing(std::string_view f) { return ProviderError::config(fmt::format("missing field `{}`", f)); }
ProviderError bad_type(std::string_view f, std::string_view want) {
  return ProviderError::config(fmt::format("invalid type for `{}`, expected {}", f, want));
}

// Accepts only numbers the JSON library stores as unsigned, so -1, 1.0 and "1" are all refused.
// The value is compared at 64 bits before it is narrowed, which keeps the cast from wrapping: for
// uint8_t, 255 passes, while 256 gives an "expected u8" error instead of becoming 0.
template <class T>
ProviderResult<T> read_unsigned(const Json& v, std::string_view name) {
  if (!v.is_number_unsigned() || v.get<uint64_t>() > std::numeric_limits<T>::max())
    return std::unexpected(bad_type(name, fmt::format("u{}", sizeof(T) * 8)));
  return static_cast<T>(v.get<uint64_t>());
}

// Null means the text is absent and is not an error; an empty string stays a present, empty value.
ProviderResult<std::optional<std::string>> read_optional_text(const Json& v, std::string_view name) {
  if (v.is_null()) return std::optional<std::string>();
  if (!v.is_string()) return std::unexpected(bad_type(name, "a string"));
  return std::optional<std::string>(v.get<std::string>());
}

ProviderResult<std::string> read_text(const Json& v, std::string_view name) {
  if (!v.is_string()) return std::unexpected(bad_type(name, "a string"));
  return v.get<std::string>();
}

ProviderResult<std::vector<std::string>> read_urls(const Json& v) {
  if (!v.is_array()) return std::unexpected(bad_type("rpc_url", "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& u : v) {
    if (!u.is_string()) return std::unexpected(bad_type("rpc_url", "a sequence of strings"));
    out.push_back(u.get<std::string>());
  }
  return out;
}

// The object form or the array form of a record of `names.size()` fields: the field
// values in declaration order (absent optional ones as null), or the shape's error.
ProviderResult<std::vector<const Json*>> fields_of(const Json& value, std::string_view record,
                                                   std::span<const std::string_view> names, size_t required) {
  // Static because its address is handed out in the result and must stay valid after the return.
  static const Json null_value;
  std::vector<const Json*> out(names.size(), nullptr);
  if (value.is_array()) {
    if (value.size() != names.size())
      return std::unexpected(ProviderError::config(
          fmt::format("invalid length {}, expected struct {} with {} elements", value.size(), record, names.size())));
    // The slots point into `value` and copy nothing, so the caller must keep that document alive
    // and unchanged while it uses them.
    for (size_t i = 0; i < names.size(); ++i) out[i] = &value[i];
    return out;
  }
  if (!value.is_object()) return std::unexpected(ProviderError::config(fmt::format("invalid type, expected struct {}", record)));
  // Relies on the required names standing first in `names`. A key that is present with a null
  // value counts as found, so for a required field it is the type reader that rejects it, not the
  // missing-field error. Keys outside `names` are ignored.
  for (size_t i = 0; i < names.size(); ++i) {
    auto it = value.find(names[i]);
    if (it != value.end()) out[i] = &*it;
    else if (i < required) return std::unexpected(missing(names[i]));
    else out[i] = &null_value;
  }
  return out;
}

// Both fields are required, and `names` fixes the slots: 0 is the id, 1 the URL list. Entry needs
// only members called `id` and `rpc_url`, which lets realms and coordinators share this code.
template <class Entry>
ProviderResult<Entry> entry_from_json(const Json& value, std::string_view record) {
  static constexpr std::string_view names[] = {"id", "rpc_url"};
  auto f = fields_of(value, record, names, 2);
  if (!f) return std::unexpected(f.error());
  Entry e;
  auto id = read_unsigned<uint64_t>(*(*f)[0], "id");
  if (!id) return std::unexpected(id.error());
  e.id = *id;
  auto urls = read_urls(*(*f)[1]);
  if (!urls) return std::unexpected(urls.error());
  e.rpc_url = std::move(*urls);
  return e;
}

// One bad entry fails the whole list, and its error names the field but not the entry's position.
// An empty array gives an empty list.
template <class Entry>
ProviderResult<std::vector<Entry>> entries_from_json(const Json& v, std::string_view name, std::string_view record) {
  if (!v.is_array()) return std::unexpected(bad_type(name, "a sequence"));
  std::vector<Entry> out;
  out.reserve(v.size());
  for (const Json& e : v) {
    auto entry = entry_from_json<Entry>(e, record);
    if (!entry) return std::unexpected(entry.error());
    out.push_back(std::move(*entry));
  }
  return out;
}

template <class Entry>
OrderedJson entry_values(const Entry& e) {
  OrderedJson o = OrderedJson::object();
  o["id"] = e.id;
  o["rpc_url"] = e.rpc_url;
  return o;
}

std::string quoted_list(const std::vector<std::string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? ", \"" : "\"") + v[i] + "\"";
  return out + "]";
}
std::string optional_debug(const std::optional<std::string>& v) { return v ? "Some(\"" + *v + "\")" : "None"; }
// Two entries come out as `[RealmConfig { id: 0, rpc_url: ["a"] }, RealmConfig { id: 1, rpc_url:
// ["b", "c"] }]`; the doubled braces in the format string print as single ones.
template <class Entry>
std::string entries_debug(const std::vector<Entry>& v, std::string_view name) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i)
    out += fmt::format("{}{} {{ id: {}, rpc_url: {} }}", i ? ", " : "", name, v[i].id, quoted_list(v[i].rpc_url));
  return out + "]";
}

}  // namespace

ProviderResult<RealmConfig> realm_config_from_json(const Json& value) {
  return entry_from_json<RealmConfig>(value, "RealmConfig");
}
ProviderResult<CoordinatorConfig> coordinator_config_from_json(const Json& value) {
  return entry_from_json<CoordinatorConfig>(value, "CoordinatorConfig");
}

ProviderResult<NetworkConfig> NetworkConfig::from_json(const Json& value) {
  static constexpr std::string_view names[] = {"users_per_realm", "global_user_tree_height", "realm_user_tree_height",
                                               "realm_configs",   "coordinator_configs",     "native_currency",
                                               "prover_url",      "prove_proxy_url"};
  // Required first, for the object form's check in field order; the array form is
  // taken in declaration order below.
  Json reordered;
  const Json* source = &value;
  // The positional form has native_currency last, at index 7, while `names` has it in slot 5. So
  // element 7 moves to slot 5, and the two URLs at 5 and 6 move to 6 and 7. An array of another
  // length is left as it is, so that fields_of refuses it and reports its real length.
  if (value.is_array() && value.size() == 8) {
    reordered = Json::array({value[0], value[1], value[2], value[3], value[4], value[7], value[5], value[6]});
    source = &reordered;
  }
  // The first six names are required; the two URLs after them may be absent. The slots point into
  // `*source`, which is why `reordered` is declared outside the block that fills it.
  auto f = fields_of(*source, "NetworkConfig", names, 6);
  if (!f) return std::unexpected(f.error());
  const auto& v = *f;
  NetworkConfig n;
  auto upr = read_unsigned<uint64_t>(*v[0], names[0]);
  if (!upr) return std::unexpected(upr.error());
  n.users_per_realm = *upr;
  auto g = read_unsigned<uint8_t>(*v[1], names[1]);
  if (!g) return std::unexpected(g.error());
  n.global_user_tree_height = *g;
  auto r = read_unsigned<uint8_t>(*v[2], names[2]);
  if (!r) return std::unexpected(r.error());
  n.realm_user_tree_height = *r;
  auto realms = entries_from_json<RealmConfig>(*v[3], names[3], "RealmConfig");
  if (!realms) return std::unexpected(realms.error());
  n.realm_configs = std::move(*realms);
  auto coords = entries_from_json<CoordinatorConfig>(*v[4], names[4], "CoordinatorConfig");
  if (!coords) return std::unexpected(coords.error());
  n.coordinator_configs = std::move(*coords);
  auto nc = read_text(*v[5], names[5]);
  if (!nc) return std::unexpected(nc.error());
  n.native_currency = std::move(*nc);
  auto pu = read_optional_text(*v[6], names[6]);
  if (!pu) return std::unexpected(pu.error());
  n.prover_url = std::move(*pu);
  auto ppu = read_optional_text(*v[7], names[7]);
  if (!ppu) return std::unexpected(ppu.error());
  n.prove_proxy_url = std::move(*ppu);
  return n;
}

// Text that does not parse gives a JSON error, while a well-formed document of the wrong shape
// gives a configuration error from from_json.
ProviderResult<NetworkConfig> NetworkConfig::from_json_text(std::string_view text) {
  auto parsed = vyn_rollup_utils::rpc::parse_json(text);
  if (!parsed) return std::unexpected(ProviderError::json(parsed.error()));
  return from_json(*parsed);
}

// Keys keep their insertion order, which is the order of the positional form, with native_currency
// last. An absent URL is written as null and its key is kept, so a template always finds all eight
// keys.
OrderedJson NetworkConfig::to_template_values() const {
  OrderedJson o = OrderedJson::object();
  o["users_per_realm"] = users_per_realm;
  o["global_user_tree_height"] = global_user_tree_height;
  o["realm_user_tree_height"] = realm_user_tree_height;
  o["realm_configs"] = OrderedJson::array();
  for (const auto& c : realm_configs) o["realm_configs"].push_back(entry_values(c));
  o["coordinator_configs"] = OrderedJson::array();
  for (const auto& c : coordinator_configs) o["coordinator_configs"].push_back(entry_values(c));
  o["prover_url"] = prover_url ? OrderedJson(*prover_url) : OrderedJson(nullptr);
  o["prove_proxy_url"] = prove_proxy_url ? OrderedJson(*prove_proxy_url) : OrderedJson(nullptr);
  o["native_currency"] = native_currency;
  return o;
}

OrderedJson to_template_values(const RealmConfig& c) { return entry_values(c); }
OrderedJson to_template_values(const CoordinatorConfig& c) { return entry_values(c); }

std::string NetworkConfig::debug_string() const {
  return fmt::format(
      "NetworkConfig {{ users_per_realm: {}, global_user_tree_height: {}, realm_user_tree_height: {}, realm_configs: {}, "
      "coordinator_configs: {}, prover_url: {}, prove_proxy_url: {}, native_currency: \"{}\" }}",
      users_per_realm, global_user_tree_height, realm_user_tree_height, entries_debug(realm_configs, "RealmConfig"),
      entries_debug(coordinator_configs, "CoordinatorConfig"), optional_debug(prover_url), optional_debug(prove_proxy_url),
      native_currency);
}

}  // namespace vyn_prover::local::provider
