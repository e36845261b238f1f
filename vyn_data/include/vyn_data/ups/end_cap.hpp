#pragma once
// The end of a user proving session: what the user signs, the contract inclusion proofs
// of a call step, and the identifiers of the circuits a session proves with.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_core/data/sync_records.hpp"
#include "vyn_data/ups/header.hpp"
#include "vyn_data/vdata/records.hpp"

namespace vyn_data::ups {

using field::GoldilocksField;
using vyn_core::MerkleProofCore;
using vyn_core::UPSEndCapResultCompact;
using vyn_core::VHashOut;

inline constexpr uint64_t END_CAP_ACTION_TAG = 0x56594E45434150CF;
inline constexpr size_t SIGN_CONTEXT_LEN = 17;

struct VYNSigAction {
  std::vector<GoldilocksField> action_data;  // session digest (4) then sign context (17)
  uint64_t network_id = 0;
  uint64_t user_id = 0;
  uint64_t action_tag = END_CAP_ACTION_TAG;
  uint64_t nonce = 0;

  // v_hash_many([network_id, user_id, action_tag, nonce, v_hash_many(action_data)]).
  VHashOut signed_hash() const;
  friend bool operator==(const VYNSigAction&, const VYNSigAction&) = default;
};

struct VYNUserProvingSessionSignatureDataCompact {
  VHashOut start_user_leaf_hash;
  VHashOut end_user_leaf_hash;  // with the signed nonce in place
  VHashOut checkpoint_leaf_hash;
  VHashOut tx_hash_stack;
  GoldilocksField tx_count;

  // two_to_one(two_to_one(checkpoint leaf hash, two_to_one(start, end)),
  // v_hash_many([tx_count, tx_hash_stack])): the count in front, unlike the header.
  VHashOut session_digest() const;
  // From the session's current header, the end leaf carrying the nonce being signed.
  static VYNUserProvingSessionSignatureDataCompact from_header(const UserProvingSessionHeader& header, uint64_t nonce);
  VYNSigAction get_sig_action_for_user(uint64_t network_id, uint64_t user_id, uint64_t nonce,
                                       const std::array<GoldilocksField, SIGN_CONTEXT_LEN>& sign_context) const;
  friend bool operator==(const VYNUserProvingSessionSignatureDataCompact&, const VYNUserProvingSessionSignatureDataCompact&) = default;
};

// The checkpoint tree root (4) followed by the 13 elements of the user leaf as held.
std::array<GoldilocksField, SIGN_CONTEXT_LEN> make_sign_context(const VHashOut& checkpoint_tree_root,
                                                               const vdata::VYNUserLeaf& user_leaf);

struct VYNContractInclusionProof {
  vdata::VYNContractLeaf contract_leaf;
  MerkleProofCore<> contract_tree_merkle_proof;

  static constexpr std::string_view record_name = "VYNContractInclusionProof";
  static constexpr auto fields() {
    using T = VYNContractInclusionProof;
    return std::tuple{VYN_F(contract_leaf), VYN_F(contract_tree_merkle_proof)};
  }
  friend bool operator==(const VYNContractInclusionProof&, const VYNContractInclusionProof&) = default;
};

struct VYNContractFunctionInclusionProof {
  VYNContractInclusionProof contract_inclusion_proof;
  MerkleProofCore<> contract_function_merkle_proof;

  static constexpr std::string_view record_name = "VYNContractFunctionInclusionProof";
  static constexpr auto fields() {
    using T = VYNContractFunctionInclusionProof;
    return std::tuple{VYN_F(contract_inclusion_proof), VYN_F(contract_function_merkle_proof)};
  }
  friend bool operator==(const VYNContractFunctionInclusionProof&, const VYNContractFunctionInclusionProof&) = default;
};

enum class LocalCircuitType : uint8_t {
  UPSStart = 0,
  UPSCFCStandard = 1,
  UPSCFCDeferred = 2,
  UPSEndCap = 31,
  PTAggSingle = 33,
  PTAggTwoLeaf = 34,
  PTAggTwoAgg = 35,
  PTAggLeftAggRightLeaf = 36,
  PTAggLeftLeafRightAgg = 37,
  SimpleZKSignature = 48,
  SimpleSecp256K1 = 49,
  GUTATwoEndCap = 65,
  GUTATwoGUTA = 66,
  GUTALeftEndCapRightGUTA = 67,
  GUTALeftGUTARightEndCap = 68,
  GUTASingleEndCap = 69,
  ContractFunctionCircuit = 192,
  Unknown = 255,
};

std::string_view name(LocalCircuitType t);
// The type of a byte, or none for a byte that names no type.
std::optional<LocalCircuitType> local_circuit_type_from_u8(uint8_t v);

struct LocalCircuitId {
  LocalCircuitType circuit_type = LocalCircuitType::Unknown;
  uint64_t variant = 0;

  // LocalCircuitId { circuit_type: UPSEndCap, variant: 0 }
  std::string debug_string() const;
  friend bool operator==(const LocalCircuitId&, const LocalCircuitId&) = default;
  friend auto operator<=>(const LocalCircuitId&, const LocalCircuitId&) = default;
};

}  // namespace vyn_data::ups

template <>
struct std::hash<vyn_data::ups::LocalCircuitId> {
  size_t operator()(const vyn_data::ups::LocalCircuitId& id) const noexcept {
    return std::hash<uint64_t>{}(id.variant * 257 + static_cast<uint8_t>(id.circuit_type));
  }
};
