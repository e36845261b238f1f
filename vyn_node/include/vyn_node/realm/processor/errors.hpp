#pragma once
// Turning the errors of the stores and records below into the node's error, and the
// named crash points of the kill tests.

#include <string>
#include <string_view>

#include "kvv/traits.hpp"
#include "util/codec.hpp"
#include "vyn_core/error.hpp"
#include "vyn_crypto/error.hpp"
#include "vyn_data/error.hpp"
#include "vyn_node/common/error.hpp"
#include "vyn_store/queue/error.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"

namespace vyn_node::realm::processor {

inline NodeError node_error(const vyn_core::CoreError& e) { return NodeError(e.message); }
inline NodeError node_error(const kvv::KVVError& e) { return NodeError(e.message); }
inline NodeError node_error(const vyn_store::queue::task_queue::TaskStoreError& e) { return NodeError(e.message); }
inline NodeError node_error(const util::DecodeError& e) { return NodeError(e.what()); }
inline NodeError node_error(const vyn_data::DataError& e) { return NodeError(e.message); }
inline NodeError node_error(const vyn_crypto::CryptoError& e) { return NodeError(e.message); }
inline NodeError node_error(const vyn_store::queue::RedisError& e) { return NodeError(e.message); }
inline NodeError node_error(const NodeError& e) { return e; }

template <class E>
std::unexpected<NodeError> fail(const E& e) {
  return std::unexpected(node_error(e));
}
inline std::unexpected<NodeError> fail_msg(std::string message) { return std::unexpected(NodeError(std::move(message))); }

// The environment variable that names the one active crash point.
inline constexpr const char* CRASH_POINT_ENV = "VYN_REALM_CRASH_POINT";

// Kills the process with SIGKILL when the environment names this point; otherwise
// nothing. Points: "after_publication", "after_snapshot", "after_push",
// "after_sync_flush", "after_pending_users_push", "after_commit_flush",
// "after_drain_trim" (a commit that consumed drain items), "after_offset_commits",
// "mid_sync_flush" and "mid_commit_flush" (every change of the flush written but the one
// that marks it applied).
void crash_point(std::string_view name);

// The environment variable that names one step to fail once, as a store failing there would.
inline constexpr const char* FAIL_ONCE_ENV = "VYN_REALM_FAIL_ONCE";
// True the first time it is called for the step the environment names. Steps: "history_push".
bool fail_once(std::string_view name);

}  // namespace vyn_node::realm::processor
