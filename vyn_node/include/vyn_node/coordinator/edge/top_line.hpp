#pragma once

#include <array>
// What the edge's JSON-RPC methods and the in-process edge both do to their inputs: the
// first checks of a realm's aggregate (a circuit type the coordinator aggregates, a realm
// the user tree holds, a top-line proof that verifies, an empty top line) and the queue
// item of a contract deployment.

#include <algorithm>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_data/vblock/deploy_contract.hpp"
#include "vyn_core/job/traits.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_node/common/error.hpp"
#include "vyn_node/coordinator/processor/config.hpp"
#include "vyn_node/coordinator/state/processor.hpp"

namespace vyn_node::coordinator::edge {

inline constexpr const char* INVALID_TOP_LINE_PROOF = "invalid top line proof from realm";
inline constexpr const char* TOP_LINE_NOT_SUPPORTED = "top line not currently supported for guta proofs";

// More than 64 siblings never verify.
inline NodeResult<void> check_realm_top_line(const vyn_core::DeltaMerkleProofCore<vyn_core::VHashOut>& tl) {
  if (!vyn_crypto::hash::verify_delta_merkle_proof_core(tl)) return std::unexpected(NodeError(INVALID_TOP_LINE_PROOF));
  if (!(tl.old_root == tl.old_value) || !(tl.new_root == tl.new_value))
    return std::unexpected(NodeError(TOP_LINE_NOT_SUPPORTED));
  return {};
}

// The coordinator's aggregation verifies a realm's proof as one of the user-tree
// aggregation circuits of its whitelist; a proof of any other type, however valid, would
// be queued and fail every later block.
inline NodeResult<void> check_realm_aggregate_type(vyn_core::ProvingJobCircuitType t) {
  const auto& types = vyn_crypto::common::AGG_WHITELIST_LEAF_ORDER;
  if (std::find(types.begin(), types.end(), t) != types.end()) return {};
  return std::unexpected(NodeError(fmt::format("circuit type {} ({}) is not a realm aggregate the coordinator aggregates",
                                               vyn_core::name(t), vyn_core::to_u8(t))));
}

// The proof id of a realm's aggregate holds 32 bits of the realm, and the processor plans
// only the realms of the user tree.
inline NodeResult<void> check_realm_in_tree(uint64_t realm_id, const processor::CoordinatorConfig& config) {
  if (realm_id >= config.realm_count())
    return std::unexpected(NodeError(fmt::format("realm {} outside the user tree", realm_id)));
  return {};
}

// The set of realms that have an aggregate queued for a checkpoint: one each.
inline std::string realm_aggregates_key(std::string_view biz_key, uint64_t checkpoint_id) {
  return fmt::format("GUTAREALMS-{}-{}", biz_key, checkpoint_id);
}

// The realms that told the coordinator they are building their block for a checkpoint:
// each realm's last notice, "<milliseconds> <jobs its store has completed>".
inline std::string realm_notices_key(std::string_view biz_key, uint64_t checkpoint_id) {
  return fmt::format("GUTABUILDING-{}-{}", biz_key, checkpoint_id);
}
// A realm's notice holds its checkpoint this long: the realm sends one every second or so
// while it builds, and none once it is down.
inline constexpr uint64_t REALM_NOTICE_HOLD_MS = 5000;

inline std::string already_submitted_message(uint64_t realm_id, uint64_t checkpoint_id) {
  return fmt::format("realm {} already submitted an aggregate for checkpoint {}", realm_id, checkpoint_id);
}

// What a deployment asks, its contract and its deployer: a resend of it has the same.
std::array<uint8_t, 32> deployment_identity(const state::DeployQueueItem& item);

// A deployment for `checkpoint_id` with its function whitelist root on the deploy-contract
// channel, its item id taken from its identity. A whitelist over the function tree's
// capacity is refused.
NodeResult<state::DeployQueueItem> deploy_queue_item(vyn_data::vblock::cmds::deploy_contract::VBCDeployContract cmd,
                                                     const processor::CoordinatorConfig& config, uint64_t checkpoint_id);

}  // namespace vyn_node::coordinator::edge
