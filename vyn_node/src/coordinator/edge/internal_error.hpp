#pragma once
// A failure the edge's RPC methods answer with the internal error object: the message
// alone, no causes.

#include <string>

#include "vyn_node/common/job_scheduler.hpp"

namespace vyn_node::coordinator::edge::detail {

inline rpc::ErrorObject internal(const std::string& message) { return rpc_internal(NodeError(message)); }

}  // namespace vyn_node::coordinator::edge::detail
