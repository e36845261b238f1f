#pragma once
// Parameter decoding shared by the realm edge's methods: by position, or by name in
// snake_case or lowerCamelCase; a name given twice, a missing or undecodable value is
// the invalid-params error.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "vyn_rollup_utils/rpc/jsonrpc.hpp"

namespace vyn_node::realm::edge::params {

namespace rpc = vyn_rollup_utils::rpc;
using rpc::Json;

// "leaf_index" -> "leafIndex".
std::string lower_camel(std::string_view snake);

// The value of parameter `name` at `index`; null when absent and `optional`.
std::expected<const Json*, rpc::ErrorObject> find(const Json& params, size_t index, std::string_view name,
                                                  bool optional = false);

// An unsigned JSON integer no wider than `bits`.
std::expected<uint64_t, rpc::ErrorObject> read_uint(const Json& v, std::string_view name, unsigned bits);
// A field element argument: any JSON integer from 0 to 2^64 - 1, reduced modulo p.
std::expected<uint64_t, rpc::ErrorObject> read_field(const Json& v, std::string_view name);

}  // namespace vyn_node::realm::edge::params
