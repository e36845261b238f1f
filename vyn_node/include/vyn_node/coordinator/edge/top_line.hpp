#pragma once
// The first checks of a realm's aggregate, shared by the edge's JSON-RPC method and the
// in-process edge: a circuit type the coordinator aggregates, a top-line proof that
// verifies, and an empty top line.

#include <algorithm>

#include <fmt/format.h>

#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_core/job/traits.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_node/common/error.hpp"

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

}  // namespace vyn_node::coordinator::edge
