/*
 * Carries a contract call from full inputs to a fixed-size commitment, and places that commitment
 * among the start and end states of the proof that runs it. The simple form owns the inputs, the
 * signable form adds a user and a checkpoint, and the compact form keeps only a length and a hash.
 * The compact form goes into the call start context, which is combined with the session start and
 * end contexts into one input-context hash. The debt item and the local transaction record keep
 * the simple form, so they still hold the inputs in full.
 */
#pragma once
// A contract call inside a user proving session: the call in its three forms, the
// session store's transaction records, and the context in which the contract-function
// proof of the call is made. Every call hash starts with a fixed domain tag.

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_data/vdata/records.hpp"

namespace vyn_data::zvk {

using field::GoldilocksField;
using vyn_core::DeltaMerkleProofCore;
using vyn_core::VHashOut;
using vyn_data::vdata::VYNCheckpointGlobalStateRoots;
using vyn_data::vdata::VYNCheckpointLeaf;
using vyn_data::vdata::VYNUserLeaf;

// Fits in 56 bits, below the Goldilocks prime 2^64 - 2^32 + 1, so it becomes a field element
// without reduction. Changing it changes every call hash, and hashes already stored or proven
// would no longer match.
inline constexpr uint64_t METHOD_CALL_TAG = 0xdefe1212edca11;

// v_hash_many([tag, contract_id, method_id, inputs_length, inputs_hash]).
VHashOut method_call_hash(GoldilocksField contract_id, GoldilocksField method_id, GoldilocksField inputs_length,
                          const VHashOut& inputs_hash);

// Declared ahead because to_compact() below returns this type by value. An incomplete type is
// enough to declare such a method; its definition and its callers need the complete one.
struct ZVKProvingSessionCompactMethodCall;

struct ZVKProvingSessionSimpleMethodCall {
  GoldilocksField contract_id;
  GoldilocksField method_id;
  std::vector<GoldilocksField> inputs;

  VHashOut vfhash() const;
  // One-way step: the result holds a length and a hash in place of the inputs, so the caller must
  // keep this object if the inputs are needed again.
  ZVKProvingSessionCompactMethodCall to_compact() const;

  static constexpr std::string_view record_name = "ZVKProvingSessionSimpleMethodCall";
  // Lists the members in declaration order. A member added to the struct but not here would still
  // count in the defaulted operator==, yet be absent for code that walks this tuple.
  static constexpr auto fields() {
    using T = ZVKProvingSessionSimpleMethodCall;
    return std::tuple{VYN_F(contract_id), VYN_F(method_id), VYN_F(inputs)};
  }
  friend bool operator==(const ZVKProvingSessionSimpleMethodCall&, const ZVKProvingSessionSimpleMethodCall&) = default;
};

struct ZVKProvingSessionCompactMethodCall {
  GoldilocksField contract_id;
  GoldilocksField method_id;
  // Hashed as an element of its own, so two calls with the same inputs_hash but different lengths
  // still feed different data to method_call_hash.
  GoldilocksField inputs_length;
  VHashOut inputs_hash;  // safe_hash_fixed_length of the inputs

  // Works from the stored length and hash without seeing the inputs, so both must have been taken
  // from the same input list.
  VHashOut vfhash() const { return method_call_hash(contract_id, method_id, inputs_length, inputs_hash); }

  static constexpr std::string_view record_name = "ZVKProvingSessionCompactMethodCall";
  static constexpr auto fields() {
    using T = ZVKProvingSessionCompactMethodCall;
    return std::tuple{VYN_F(contract_id), VYN_F(method_id), VYN_F(inputs_length), VYN_F(inputs_hash)};
  }
  friend bool operator==(const ZVKProvingSessionCompactMethodCall&, const ZVKProvingSessionCompactMethodCall&) = default;
};

// Binds a call to one user and one checkpoint: the same contract, method and inputs give unequal
// records for different users or checkpoints.
struct ZVKProvingSessionSignableMethodCall {
  GoldilocksField checkpoint_id;
  GoldilocksField user_id;
  ZVKProvingSessionSimpleMethodCall call_data;

  static constexpr std::string_view record_name = "ZVKProvingSessionSignableMethodCall";
  static constexpr auto fields() {
    using T = ZVKProvingSessionSignableMethodCall;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(user_id), VYN_F(call_data)};
  }
  friend bool operator==(const ZVKProvingSessionSignableMethodCall&, const ZVKProvingSessionSignableMethodCall&) = default;
};

struct ZVKTransactionDebtItem {
  ZVKProvingSessionSimpleMethodCall call_data;
  // Starts at 0, which is also a real leaf position, so the value alone cannot tell an unset item
  // from one at the first leaf.
  uint64_t tree_index = 0;
  VHashOut hash;
  DeltaMerkleProofCore<> insertion_proof;

  static constexpr std::string_view record_name = "ZVKTransactionDebtItem";
  static constexpr auto fields() {
    using T = ZVKTransactionDebtItem;
    return std::tuple{VYN_F(call_data), VYN_F(tree_index), VYN_F(hash), VYN_F(insertion_proof)};
  }
  friend bool operator==(const ZVKTransactionDebtItem&, const ZVKTransactionDebtItem&) = default;
};

// Records changes on two tree levels: a list of delta proofs for the contract's own state tree,
// and one delta proof for the user contract tree above it. The start and write checkpoints are
// held apart from call_data.checkpoint_id, and the type does not force the three to agree.
struct VYNLocalTransactionRecord {
  GoldilocksField start_checkpoint;
  GoldilocksField write_checkpoint;
  ZVKProvingSessionSignableMethodCall call_data;
  VHashOut start_contract_state_tree_root;
  VHashOut end_contract_state_tree_root;
  std::vector<DeltaMerkleProofCore<>> contract_state_tree_update_proofs;
  DeltaMerkleProofCore<> user_contract_tree_update_proof;
  std::vector<ZVKTransactionDebtItem> added_deferred_tx_items;

  static constexpr std::string_view record_name = "VYNLocalTransactionRecord";
  // Gives eight entries; call_data is one of them and stays a nested record instead of being
  // flattened into its ids and inputs.
  static constexpr auto fields() {
    using T = VYNLocalTransactionRecord;
    return std::tuple{VYN_F(start_checkpoint),
                      VYN_F(write_checkpoint),
                      VYN_F(call_data),
                      VYN_F(start_contract_state_tree_root),
                      VYN_F(end_contract_state_tree_root),
                      VYN_F(contract_state_tree_update_proofs),
                      VYN_F(user_contract_tree_update_proof),
                      VYN_F(added_deferred_tx_items)};
  }
  friend bool operator==(const VYNLocalTransactionRecord&, const VYNLocalTransactionRecord&) = default;
};

struct ZorvikCFCProvingSessionStartContext {
  GoldilocksField checkpoint_id;
  VHashOut checkpoint_tree_root;
  VYNCheckpointLeaf checkpoint_leaf;
  VYNCheckpointGlobalStateRoots state_roots;  // committed only through the checkpoint leaf
  VYNUserLeaf start_session_user_leaf;

  // Because state_roots enters only by way of checkpoint_leaf, a matching hash vouches for the
  // roots only once they have been checked against that leaf.
  VHashOut vfhash() const;

  static constexpr std::string_view record_name = "ZorvikCFCProvingSessionStartContext";
  static constexpr auto fields() {
    using T = ZorvikCFCProvingSessionStartContext;
    return std::tuple{VYN_F(checkpoint_id), VYN_F(checkpoint_tree_root), VYN_F(checkpoint_leaf), VYN_F(state_roots),
                      VYN_F(start_session_user_leaf)};
  }
  friend bool operator==(const ZorvikCFCProvingSessionStartContext&, const ZorvikCFCProvingSessionStartContext&) = default;
};

// Holds the call in compact form, so the context has the same size whatever the number of inputs.
struct ZorvikCFCUserTransactionCallStartContext {
  VHashOut start_user_contract_tree_root;
  VHashOut start_contract_state_tree_root;
  ZVKProvingSessionCompactMethodCall call_data;
  VHashOut start_deferred_tx_debt_tree_root;
  GoldilocksField start_user_balance;
  GoldilocksField start_user_event_index;

  VHashOut vfhash() const;

  static constexpr std::string_view record_name = "ZorvikCFCUserTransactionCallStartContext";
  static constexpr auto fields() {
    using T = ZorvikCFCUserTransactionCallStartContext;
    return std::tuple{VYN_F(start_user_contract_tree_root), VYN_F(start_contract_state_tree_root), VYN_F(call_data),
                      VYN_F(start_deferred_tx_debt_tree_root), VYN_F(start_user_balance), VYN_F(start_user_event_index)};
  }
  friend bool operator==(const ZorvikCFCUserTransactionCallStartContext&, const ZorvikCFCUserTransactionCallStartContext&) = default;
};

// Pairs with the call start context on two roots, contract state and deferred debt, and has no end
// root for the user contract tree. Outputs appear as a hash and a length, as inputs do in the
// compact call, so their number does not change the size.
struct ZorvikCFCUserTransactionEndContext {
  VHashOut end_contract_state_tree_root;
  VHashOut end_deferred_tx_debt_tree_root;
  VHashOut outputs_hash;
  GoldilocksField outputs_length;
  GoldilocksField total_events_emitted;
  GoldilocksField total_balance_spent;

  VHashOut vfhash() const;

  static constexpr std::string_view record_name = "ZorvikCFCUserTransactionEndContext";
  static constexpr auto fields() {
    using T = ZorvikCFCUserTransactionEndContext;
    return std::tuple{VYN_F(end_contract_state_tree_root), VYN_F(end_deferred_tx_debt_tree_root), VYN_F(outputs_hash),
                      VYN_F(outputs_length), VYN_F(total_events_emitted), VYN_F(total_balance_spent)};
  }
  friend bool operator==(const ZorvikCFCUserTransactionEndContext&, const ZorvikCFCUserTransactionEndContext&) = default;
};

// The session start sits alone on the left of the hash, so its part can be reused for several
// calls of one session while the right-hand pair changes. Swapping any two parts gives another
// hash, since two_to_one depends on order.
struct ZorvikCFCUserTransactionInputContext {
  ZorvikCFCProvingSessionStartContext proving_session_start_ctx;
  ZorvikCFCUserTransactionCallStartContext transaction_call_start_ctx;
  ZorvikCFCUserTransactionEndContext transaction_end_ctx;

  // two_to_one(session start, two_to_one(call start, end)).
  VHashOut vfhash() const;

  static constexpr std::string_view record_name = "ZorvikCFCUserTransactionInputContext";
  static constexpr auto fields() {
    using T = ZorvikCFCUserTransactionInputContext;
    return std::tuple{VYN_F(proving_session_start_ctx), VYN_F(transaction_call_start_ctx), VYN_F(transaction_end_ctx)};
  }
  friend bool operator==(const ZorvikCFCUserTransactionInputContext&, const ZorvikCFCUserTransactionInputContext&) = default;
};

}  // namespace vyn_data::zvk
