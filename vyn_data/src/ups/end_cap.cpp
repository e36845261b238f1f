/*
 * Builds the message a user signs to close a proving session, and maps local circuit types to
 * names and from bytes. from_header reduces a session header to a few hashes, session_digest folds
 * them into one, and get_sig_action_for_user joins that digest with a sign context into an action
 * whose signed_hash covers both. The order of elements in these hashes must be the same wherever
 * they are rebuilt.
 */
#include "vyn_data/ups/end_cap.hpp"

#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_data::ups {

using vyn_crypto::hash::two_to_one;
using vyn_crypto::hash::v_hash_many;

VHashOut VYNSigAction::signed_hash() const {
  // The variable-length action data is hashed first, so the outer hash takes eight elements
  // whatever its length.
  const auto a = v_hash_many(action_data).elements();
  const std::array<GoldilocksField, 8> in{GoldilocksField{network_id}, GoldilocksField{user_id}, GoldilocksField{action_tag},
                                          GoldilocksField{nonce}, a[0], a[1], a[2], a[3]};
  return v_hash_many(in);
}

VHashOut VYNUserProvingSessionSignatureDataCompact::session_digest() const {
  // The digest is H(H(checkpoint leaf, H(start leaf, end leaf)), H(tx_count, stack)). The count
  // comes before the stack here, while UserProvingSessionCurrentState::vfhash puts it last, so the
  // two inner hashes are not interchangeable.
  const VHashOut p = two_to_one(start_user_leaf_hash, end_user_leaf_hash);
  const auto& s = tx_hash_stack.elements();
  const std::array<GoldilocksField, 5> q_in{tx_count, s[0], s[1], s[2], s[3]};
  return two_to_one(two_to_one(checkpoint_leaf_hash, p), v_hash_many(q_in));
}

VYNUserProvingSessionSignatureDataCompact VYNUserProvingSessionSignatureDataCompact::from_header(
    const UserProvingSessionHeader& header, uint64_t nonce) {
  // Works on a copy, so the header keeps its own nonce while the end leaf hash commits to the
  // nonce passed in.
  auto end_leaf = header.current_state.user_leaf;
  end_leaf.nonce = nonce;
  return {header.session_start_context.start_session_user_leaf.vfhash(), end_leaf.vfhash(),
          header.session_start_context.checkpoint_leaf_hash, header.current_state.tx_hash_stack, header.current_state.tx_count};
}

VYNSigAction VYNUserProvingSessionSignatureDataCompact::get_sig_action_for_user(
    uint64_t network_id, uint64_t user_id, uint64_t nonce, const std::array<GoldilocksField, SIGN_CONTEXT_LEN>& sign_context) const {
  VYNSigAction a;
  const auto g = session_digest().elements();
  a.action_data.reserve(4 + SIGN_CONTEXT_LEN);
  a.action_data.assign(g.begin(), g.end());
  a.action_data.insert(a.action_data.end(), sign_context.begin(), sign_context.end());
  a.network_id = network_id;
  a.user_id = user_id;
  a.action_tag = END_CAP_ACTION_TAG;
  a.nonce = nonce;
  return a;
}

std::array<GoldilocksField, SIGN_CONTEXT_LEN> make_sign_context(const VHashOut& checkpoint_tree_root,
                                                               const vdata::VYNUserLeaf& user_leaf) {
  std::array<GoldilocksField, SIGN_CONTEXT_LEN> out{};
  const auto& r = checkpoint_tree_root.elements();
  std::copy(r.begin(), r.end(), out.begin());
  const auto leaf = user_leaf.to_vfelts();
  // The root fills slots 0 to 3 and the leaf starts at 4, so SIGN_CONTEXT_LEN must be at least 4
  // plus the leaf's element count.
  std::copy(leaf.begin(), leaf.end(), out.begin() + 4);
  return out;
}

std::string_view name(LocalCircuitType t) {
  switch (t) {
    case LocalCircuitType::UPSStart: return "UPSStart";
    case LocalCircuitType::UPSCFCStandard: return "UPSCFCStandard";
    case LocalCircuitType::UPSCFCDeferred: return "UPSCFCDeferred";
    case LocalCircuitType::UPSEndCap: return "UPSEndCap";
    case LocalCircuitType::PTAggSingle: return "PTAggSingle";
    case LocalCircuitType::PTAggTwoLeaf: return "PTAggTwoLeaf";
    case LocalCircuitType::PTAggTwoAgg: return "PTAggTwoAgg";
    case LocalCircuitType::PTAggLeftAggRightLeaf: return "PTAggLeftAggRightLeaf";
    case LocalCircuitType::PTAggLeftLeafRightAgg: return "PTAggLeftLeafRightAgg";
    case LocalCircuitType::SimpleZKSignature: return "SimpleZKSignature";
    case LocalCircuitType::SimpleSecp256K1: return "SimpleSecp256K1";
    case LocalCircuitType::GUTATwoEndCap: return "GUTATwoEndCap";
    case LocalCircuitType::GUTATwoGUTA: return "GUTATwoGUTA";
    case LocalCircuitType::GUTALeftEndCapRightGUTA: return "GUTALeftEndCapRightGUTA";
    case LocalCircuitType::GUTALeftGUTARightEndCap: return "GUTALeftGUTARightEndCap";
    case LocalCircuitType::GUTASingleEndCap: return "GUTASingleEndCap";
    case LocalCircuitType::ContractFunctionCircuit: return "ContractFunctionCircuit";
    case LocalCircuitType::Unknown: return "Unknown";
  }
  // Reached by a value cast from a byte that matches no enumerator; local_circuit_type_from_u8
  // relies on this fallback.
  return "Unknown";
}

std::optional<LocalCircuitType> local_circuit_type_from_u8(uint8_t v) {
  const auto t = static_cast<LocalCircuitType>(v);
  // A new enumerator needs its case in name(), or its byte is refused here as unlisted. The second
  // test lets the real Unknown value through.
  if (name(t) == "Unknown" && t != LocalCircuitType::Unknown) return std::nullopt;
  return t;
}

std::string LocalCircuitId::debug_string() const {
  return "LocalCircuitId { circuit_type: " + std::string(name(circuit_type)) + ", variant: " + std::to_string(variant) + " }";
}

}  // namespace vyn_data::ups
