#pragma once
// The first check of a realm's aggregate, shared by the edge's JSON-RPC method and the
// in-process edge: a top-line proof that verifies, and an empty top line.

#include "vyn_core/data/merkle_proof.hpp"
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

}  // namespace vyn_node::coordinator::edge
