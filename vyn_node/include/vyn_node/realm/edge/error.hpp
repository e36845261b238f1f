#pragma once
// The realm edge's method error: any internal failure, answered as JSON-RPC code -32001
// with its outermost message (the causes stay in the logs).

#include <string>

#include "vyn_node/common/error.hpp"
#include "vyn_rollup_utils/rpc/jsonrpc.hpp"

namespace vyn_node::realm::edge {

inline constexpr int64_t REALM_EDGE_ERROR_CODE = -32001;
// The code of refused job submissions and failed claims.
inline constexpr int64_t REJECTION_CODE = 1;

struct RpcError {
  NodeError inner;

  RpcError() = default;
  explicit RpcError(NodeError e) : inner(std::move(e)) {}
  explicit RpcError(std::string message) : inner(std::move(message)) {}

  const std::string& what() const { return inner.message; }
  vyn_rollup_utils::rpc::ErrorObject to_error_object() const {
    return {REALM_EDGE_ERROR_CODE, inner.message, std::nullopt};
  }
};

inline vyn_rollup_utils::rpc::ErrorObject internal_error(std::string message) {
  return {REALM_EDGE_ERROR_CODE, std::move(message), std::nullopt};
}
inline vyn_rollup_utils::rpc::ErrorObject rejection(std::string message) {
  return {REJECTION_CODE, std::move(message), std::nullopt};
}

}  // namespace vyn_node::realm::edge
