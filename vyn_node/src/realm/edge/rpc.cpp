/*
 * Looks up JSON-RPC parameters by name or position and turns them into bounded integers. The
 * pointer a lookup yields points into the caller's params, which must outlive it, and is null just
 * for an absent optional one; the readers then refuse negatives, fractions and strings with an
 * invalid-params error.
 */
#include "vyn_node/realm/edge/rpc.hpp"

#include <fmt/format.h>

namespace vyn_node::realm::edge::params {

std::string lower_camel(std::string_view snake) {
  std::string out;
  out.reserve(snake.size());
  bool upper = false;
  for (char c : snake) {
    if (c == '_') {
      // A leading underscore raises nothing: `_realm_id` gives `realmId`.
      upper = !out.empty();
      continue;
    }
    out.push_back(upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    upper = false;
  }
  return out;
}

std::expected<const Json*, rpc::ErrorObject> find(const Json& params, size_t index, std::string_view name,
                                                  bool optional) {
  if (params.is_object()) {
    const std::string camel = lower_camel(name);
    const Json* found = nullptr;
    auto a = params.find(std::string(name));
    if (a != params.end()) found = &*a;
    // A one-word name has a single spelling; looking it up twice would report it as its own
    // duplicate.
    if (camel != name) {
      auto b = params.find(camel);
      if (b != params.end()) {
        if (found) return std::unexpected(rpc::ErrorObject::invalid_params(fmt::format("duplicate field `{}`", name)));
        found = &*b;
      }
    }
    if (!found && !optional)
      return std::unexpected(rpc::ErrorObject::invalid_params(fmt::format("missing field `{}`", name)));
    return found;
  }
  if (params.is_array() && index < params.size()) return &params[index];
  if (optional) return nullptr;
  return std::unexpected(rpc::ErrorObject::invalid_params(
      fmt::format("missing value for parameter `{}` at position {}", name, index)));
}

namespace {
std::expected<uint64_t, rpc::ErrorObject> read_u64(const Json& v, std::string_view name) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
  return std::unexpected(rpc::ErrorObject::invalid_params(
      fmt::format("invalid value for `{}`: expected an unsigned integer, got {}", name, v.dump())));
}
}  // namespace

std::expected<uint64_t, rpc::ErrorObject> read_uint(const Json& v, std::string_view name, unsigned bits) {
  auto x = read_u64(v, name);
  if (!x) return x;
  // Shifting by 64 is undefined, hence the guard. For 8 bits, 255 >> 8 is 0 and passes, while 256
  // >> 8 is 1 and is refused.
  if (bits < 64 && *x >> bits)
    return std::unexpected(rpc::ErrorObject::invalid_params(
        fmt::format("invalid value for `{}`: {} does not fit in u{}", name, *x, bits)));
  return x;
}

std::expected<uint64_t, rpc::ErrorObject> read_field(const Json& v, std::string_view name) {
  auto x = read_u64(v, name);
  if (!x) return x;
  // One subtraction is enough, since twice the modulus exceeds 2^64: P + 5 becomes 5.
  return *x >= rpc::GOLDILOCKS_P ? *x - rpc::GOLDILOCKS_P : *x;
}

}  // namespace vyn_node::realm::edge::params
