#pragma once
// The state records that the rollup hashes into its trees and keeps in its stores:
// user, contract and code records, the checkpoint leaf and its compact forms, the
// checkpoint helper records, and their store keys (tables 10 to 17).
//
// Field order is binding everywhere: JSON key order, compact binary order and the order
// in which elements enter the field hashes that the circuits recompute.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "field/goldilocks.hpp"
#include "kvv/adapters/standard.hpp"
#include "kvv/base_types.hpp"
#include "kvv/traits.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_core/data/sync_records.hpp"
#include "vyn_core/data/vhashout.hpp"
#include "vyn_data/vdata/record_support.hpp"

namespace vyn_data::vdata {

using field::GoldilocksField;
using vyn_core::GUTAStats;
using vyn_core::PMJobsCompletedStats;
using vyn_core::PMRewardCommitment;
using vyn_core::VHashOut;
using vyn_core::VYNCheckpointGlobalStateRoots;
using vyn_core::VYNCheckpointLeafStats;
using vyn_core::VYNL2BlockState;
namespace rec = vyn_core::record;

// Tables of the records beside the state trees.
namespace tables {
inline constexpr uint16_t USER_LEAVES = kvv::tables::USER_LEAVES;                  // 10
inline constexpr uint16_t CHECKPOINT_LEAVES = kvv::tables::CHECKPOINT_LEAVES;      // 11
inline constexpr uint16_t L2_BLOCK_STATES = kvv::tables::CHECKPOINT_BLOCK_STATES;  // 12
inline constexpr uint16_t CONTRACT_LEAVES = kvv::tables::CONTRACT_LEAVES;          // 13
inline constexpr uint16_t CONTRACT_CODES = kvv::tables::CONTRACT_CODES;            // 14
inline constexpr uint16_t CHECKPOINT_HASH_HELPERS = 16;
inline constexpr uint16_t USER_PUBLIC_KEYS = kvv::tables::USER_PUBLIC_KEY_HELPERS;  // 17
}  // namespace tables

// The four elements of a hash, each reduced to canonical form.
inline std::array<uint64_t, 4> canonical_words(const VHashOut& h) {
  const auto& e = h.elements();
  return {e[0].to_canonical_u64(), e[1].to_canonical_u64(), e[2].to_canonical_u64(), e[3].to_canonical_u64()};
}

struct VYNUserLeaf {
  VHashOut public_key;
  VHashOut user_state_tree_root;
  uint64_t balance = 0;
  uint64_t nonce = 0;
  uint64_t last_checkpoint_id = 0;
  uint64_t event_index = 0;
  uint64_t user_id = 0;

  static constexpr size_t VFELTS_LEN = 13;
  std::array<GoldilocksField, VFELTS_LEN> to_vfelts() const;
  // v_hash_many of the 13 elements in field order.
  VHashOut vfhash() const;

  // Table 10: user id, then the checkpoint of the version.
  static kvv::KVVKeyIdPair store_key(uint64_t user_id, uint64_t checkpoint_id) {
    return {tables::USER_LEAVES, user_id, checkpoint_id};
  }

  static constexpr std::string_view record_name = "VYNUserLeaf";
  static constexpr auto fields() {
    using T = VYNUserLeaf;
    return std::tuple{rec::field("public_key", &T::public_key), rec::field("user_state_tree_root", &T::user_state_tree_root),
                      rec::field("balance", &T::balance),       rec::field("nonce", &T::nonce),
                      rec::field("last_checkpoint_id", &T::last_checkpoint_id),
                      rec::field("event_index", &T::event_index), rec::field("user_id", &T::user_id)};
  }
  VYN_COMPACT_RECORD(VYNUserLeaf)
  friend bool operator==(const VYNUserLeaf&, const VYNUserLeaf&) = default;
};

// A contract's state tree has at most this height: the deploy circuit proves no leaf of
// a greater one.
inline constexpr uint64_t MAX_CONTRACT_STATE_TREE_HEIGHT = 32;

struct VYNContractLeaf {
  VHashOut deployer;
  VHashOut function_tree_root;
  uint64_t state_tree_height = 0;

  // v_hash_many(deployer, function_tree_root, state_tree_height): 9 elements.
  VHashOut vfhash() const;

  static kvv::KVVKeyIdPair store_key(uint64_t contract_id, uint64_t checkpoint_id) {
    return {tables::CONTRACT_LEAVES, contract_id, checkpoint_id};
  }

  static constexpr std::string_view record_name = "VYNContractLeaf";
  static constexpr auto fields() {
    using T = VYNContractLeaf;
    return std::tuple{rec::field("deployer", &T::deployer), rec::field("function_tree_root", &T::function_tree_root),
                      rec::field("state_tree_height", &T::state_tree_height)};
  }
  VYN_COMPACT_RECORD(VYNContractLeaf)
  friend bool operator==(const VYNContractLeaf&, const VYNContractLeaf&) = default;
};

struct ContractFunctionCodeDefinition {
  uint32_t method_id = 0;
  uint32_t num_inputs = 0;
  uint32_t num_outputs = 0;
  uint32_t vm_type = 0;  // 1: a compiled contract function
  std::vector<uint8_t> code;

  static constexpr std::string_view record_name = "ContractFunctionCodeDefinition";
  static constexpr auto fields() {
    using T = ContractFunctionCodeDefinition;
    return std::tuple{rec::field("method_id", &T::method_id), rec::field("num_inputs", &T::num_inputs),
                      rec::field("num_outputs", &T::num_outputs), rec::field("vm_type", &T::vm_type),
                      rec::field("code", &T::code)};
  }
  VYN_COMPACT_RECORD(ContractFunctionCodeDefinition)
  friend bool operator==(const ContractFunctionCodeDefinition&, const ContractFunctionCodeDefinition&) = default;
};

struct ContractCodeDefinition {
  uint16_t state_tree_height = 0;
  std::vector<ContractFunctionCodeDefinition> functions;

  static kvv::KVVKeyIdPair store_key(uint64_t contract_id, uint64_t checkpoint_id) {
    return {tables::CONTRACT_CODES, contract_id, checkpoint_id};
  }

  static constexpr std::string_view record_name = "ContractCodeDefinition";
  static constexpr auto fields() {
    using T = ContractCodeDefinition;
    return std::tuple{rec::field("state_tree_height", &T::state_tree_height), rec::field("functions", &T::functions)};
  }
  // The store value is the compact binary form.
  kvv::KVVResult<kvv::Bytes> to_bytes() const { return vyn_core::encode_record(*this); }
  static kvv::KVVResult<ContractCodeDefinition> from_bytes(kvv::BytesView b) {
    auto v = vyn_core::decode_record<ContractCodeDefinition>(b);
    if (!v) return std::unexpected(kvv::decode_error(v.error()));
    return std::move(*v);
  }
  friend bool operator==(const ContractCodeDefinition&, const ContractCodeDefinition&) = default;
};

struct SimpleContractFunctionCodeDefinition {
  uint32_t method_id = 0;
  uint32_t num_inputs = 0;
  uint32_t num_outputs = 0;
  uint32_t vm_type = 0;

  static constexpr std::string_view record_name = "SimpleContractFunctionCodeDefinition";
  static constexpr auto fields() {
    using T = SimpleContractFunctionCodeDefinition;
    return std::tuple{rec::field("method_id", &T::method_id), rec::field("num_inputs", &T::num_inputs),
                      rec::field("num_outputs", &T::num_outputs), rec::field("vm_type", &T::vm_type)};
  }
  friend bool operator==(const SimpleContractFunctionCodeDefinition&, const SimpleContractFunctionCodeDefinition&) = default;
};

struct SimpleContractCodeDefinition {
  uint16_t state_tree_height = 0;
  std::vector<SimpleContractFunctionCodeDefinition> functions;

  static SimpleContractCodeDefinition from(const ContractCodeDefinition& c);

  static constexpr std::string_view record_name = "SimpleContractCodeDefinition";
  static constexpr auto fields() {
    using T = SimpleContractCodeDefinition;
    return std::tuple{rec::field("state_tree_height", &T::state_tree_height), rec::field("functions", &T::functions)};
  }
  friend bool operator==(const SimpleContractCodeDefinition&, const SimpleContractCodeDefinition&) = default;
};

// Finds a user by public key; stored only in compact binary (232 bytes).
struct VYNUserPublicKeyRecord {
  VHashOut public_key_param;
  VHashOut fingerprint;
  VHashOut public_key;  // two_to_one(fingerprint, public_key_param)
  uint64_t user_id = 0;
  uint64_t checkpoint_id = 0;

  // Table 17: the canonical public key words, then the user id (42 bytes).
  static kvv::KVVKeyHashAndId store_key(const VHashOut& public_key, uint64_t user_id) {
    return {tables::USER_PUBLIC_KEYS, canonical_words(public_key), user_id};
  }
  kvv::KVVKeyHashAndId store_key() const { return store_key(public_key, user_id); }

  static constexpr std::string_view record_name = "VYNUserPublicKeyRecord";
  static constexpr auto fields() {
    using T = VYNUserPublicKeyRecord;
    return std::tuple{rec::field("public_key_param", &T::public_key_param), rec::field("fingerprint", &T::fingerprint),
                      rec::field("public_key", &T::public_key), rec::field("user_id", &T::user_id),
                      rec::field("checkpoint_id", &T::checkpoint_id)};
  }
  VYN_COMPACT_RECORD(VYNUserPublicKeyRecord)
  friend bool operator==(const VYNUserPublicKeyRecord&, const VYNUserPublicKeyRecord&) = default;
};

struct UserContractState {
  VHashOut checkpoint_tree_root;
  VYNUserLeaf user_leaf;
  VHashOut start_contract_state_root;
  uint64_t contract_id = 0;
  uint64_t checkpoint_id = 0;

  static constexpr std::string_view record_name = "UserContractState";
  static constexpr auto fields() {
    using T = UserContractState;
    return std::tuple{rec::field("checkpoint_tree_root", &T::checkpoint_tree_root), rec::field("user_leaf", &T::user_leaf),
                      rec::field("start_contract_state_root", &T::start_contract_state_root),
                      rec::field("contract_id", &T::contract_id), rec::field("checkpoint_id", &T::checkpoint_id)};
  }
  friend bool operator==(const UserContractState&, const UserContractState&) = default;
};

struct VYNCheckpointLeafCompact {
  VHashOut global_chain_root;
  VHashOut stats_hash;

  // v_hash_many(global_chain_root ++ stats_hash).
  VHashOut vfhash() const;

  static constexpr std::string_view record_name = "VYNCheckpointLeafCompact";
  static constexpr auto fields() {
    using T = VYNCheckpointLeafCompact;
    return std::tuple{rec::field("global_chain_root", &T::global_chain_root), rec::field("stats_hash", &T::stats_hash)};
  }
  friend bool operator==(const VYNCheckpointLeafCompact&, const VYNCheckpointLeafCompact&) = default;
};

struct VYNCheckpointLeaf {
  VHashOut global_chain_root;
  VYNCheckpointLeafStats stats;

  VHashOut vfhash() const { return to_compact().vfhash(); }
  VYNCheckpointLeafCompact to_compact() const { return {global_chain_root, stats.vfhash()}; }

  // Table 11: the checkpoint id (exact read).
  static kvv::KVVKeyOneId store_key(uint64_t checkpoint_id) { return {tables::CHECKPOINT_LEAVES, checkpoint_id}; }

  static constexpr std::string_view record_name = "VYNCheckpointLeaf";
  static constexpr auto fields() {
    using T = VYNCheckpointLeaf;
    return std::tuple{rec::field("global_chain_root", &T::global_chain_root), rec::field("stats", &T::stats)};
  }
  VYN_COMPACT_RECORD(VYNCheckpointLeaf)
  friend bool operator==(const VYNCheckpointLeaf&, const VYNCheckpointLeaf&) = default;
};

struct VYNCheckpointLeafCompactWithStateRoots {
  VYNCheckpointLeafCompact checkpoint_leaf;
  VYNCheckpointGlobalStateRoots global_state_roots;

  static constexpr std::string_view record_name = "VYNCheckpointLeafCompactWithStateRoots";
  static constexpr auto fields() {
    using T = VYNCheckpointLeafCompactWithStateRoots;
    return std::tuple{rec::field("checkpoint_leaf", &T::checkpoint_leaf),
                      rec::field("global_state_roots", &T::global_state_roots)};
  }
  friend bool operator==(const VYNCheckpointLeafCompactWithStateRoots&, const VYNCheckpointLeafCompactWithStateRoots&) = default;
};

// Table 12: a block state under its own checkpoint id (exact read).
inline kvv::KVVKeyOneId l2_block_state_key(uint64_t checkpoint_id) { return {tables::L2_BLOCK_STATES, checkpoint_id}; }

// ---- checkpoint helper records ------------------------------------------------------

// The value of a checkpoint hash helper entry: 17 bytes, kind then both ids big-endian.
struct VYNHashHelperResult {
  uint64_t first_id = 0;
  uint64_t second_id = 0;
  uint8_t kind = 0;  // 1: checkpoint tree root, 2: checkpoint leaf hash

  static constexpr uint8_t KIND_TREE_ROOT = 1;
  static constexpr uint8_t KIND_LEAF_HASH = 2;
  static constexpr size_t SIZE = 17;

  kvv::KVVResult<kvv::Bytes> to_bytes() const;
  static kvv::KVVResult<VYNHashHelperResult> from_bytes(kvv::BytesView b);
  friend bool operator==(const VYNHashHelperResult&, const VYNHashHelperResult&) = default;
};

// Table 16: the hash's canonical words big-endian (34 bytes).
struct VYNHashHelperKey {
  VHashOut hash;
  kvv::Bytes to_bytes() const;
};

// The error of the checkpoint sync information model.
struct CheckpointError {
  struct NotFound {
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  struct Other {
    std::string message;  // the wrapped error's text
    std::string debug;    // and its debug rendering
    friend bool operator==(const Other&, const Other&) = default;
  };
  std::variant<NotFound, Other> value;

  static CheckpointError not_found() { return {NotFound{}}; }
  static CheckpointError other(std::string message, std::string debug = {}) {
    if (debug.empty()) debug = message;
    return {Other{std::move(message), std::move(debug)}};
  }
  bool is_not_found() const { return std::holds_alternative<NotFound>(value); }
  // "not found", or the wrapped error's text.
  std::string what() const;
  // "NotFound", or "Other(<debug>)".
  std::string debug_string() const;
  friend bool operator==(const CheckpointError&, const CheckpointError&) = default;
};

struct VYNCheckpointHashHelperModelCore {
  // Two entries in one batch: the leaf hash (kind 2), then the tree root (kind 1).
  static kvv::KVVResult<void> set_checkpoint_hash_helper_info(kvv::KVVBinaryStore& store, uint64_t checkpoint_id,
                                                              const VHashOut& checkpoint_leaf_hash,
                                                              const VHashOut& checkpoint_tree_root);
  // The entry under a hash, if any.
  static kvv::KVVResult<std::optional<VYNHashHelperResult>> get_checkpoint_hash_helper_info(const kvv::KVVBinaryStore& store,
                                                                                           const VHashOut& hash);
};

struct VYNUserPublicKeyHelperModelCore {
  // One batch, in list order, keyed by (canonical public key, user id).
  static kvv::KVVResult<void> set_user_public_key_records(kvv::KVVBinaryStore& store,
                                                          std::span<const VYNUserPublicKeyRecord> records);
  // The record of the greatest user id under a public key (the read of (key, 2^24 - 1)
  // with its last 8 bytes fuzzy).
  static kvv::KVVResult<std::optional<VYNUserPublicKeyRecord>> find_user_by_public_key(const kvv::KVVBinaryStore& store,
                                                                                      const VHashOut& public_key);
};

}  // namespace vyn_data::vdata
