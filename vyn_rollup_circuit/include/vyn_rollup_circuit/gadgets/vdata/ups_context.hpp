#pragma once
// In-circuit forms of the session records: the session header with its start context
// and current state, the compact method call, the three contexts of a contract call and
// the sign context. Their hashes equal the native vfhash of the same records.

#include <array>
#include <string>
#include <vector>

#include "vyn_data/ups/header.hpp"
#include "vyn_data/vdata/records.hpp"
#include "vyn_data/zvk/method_call.hpp"
#include "vyn_rollup_circuit/gadgets/vdata/records.hpp"

namespace vyn_rollup_circuit::gadgets::vdata {

struct UserProvingSessionStartContextGadget {
  Target checkpoint_id;
  HashOutTarget checkpoint_tree_root;
  HashOutTarget checkpoint_leaf_hash;
  VYNUserLeafGadget start_session_user_leaf;
  HashOutTarget start_session_user_leaf_hash;  // computed

  // Hn(checkpoint_id, H(H(tree root, leaf hash), Hn(start user leaf))); the leaf hash is
  // recomputed from the leaf.
  HashOutTarget to_hash(CircuitBuilder& builder) const;
  RollupWitnessResult set_witness(WitnessWrite& witness, const vyn_data::ups::UserProvingSessionStartContext& v) const;
  std::string debug_string() const;
};

struct UserProvingSessionCurrentStateGadget {
  VYNUserLeafGadget user_leaf;
  HashOutTarget deferred_tx_debt_tree_root;
  HashOutTarget inline_tx_debt_tree_root;
  HashOutTarget tx_hash_stack;
  Target tx_count;

  // 26 virtual targets in field order.
  static UserProvingSessionCurrentStateGadget create_virtual(CircuitBuilder& builder);
  // H(Hn(user leaf), H(H(deferred, inline), Hn(tx_hash_stack, tx_count))).
  HashOutTarget to_hash(CircuitBuilder& builder) const;
  RollupWitnessResult set_witness(WitnessWrite& witness, const vyn_data::ups::UserProvingSessionCurrentState& v) const;
  std::string debug_string() const;
};

struct UserProvingSessionHeaderGadget {
  HashOutTarget ups_step_circuit_whitelist_root;
  UserProvingSessionStartContextGadget session_start_context;
  UserProvingSessionCurrentStateGadget current_state;
  HashOutTarget session_start_context_hash;  // computed
  HashOutTarget current_state_hash;          // computed

  // Fresh targets; the current leaf keeps the start leaf's user id and public key.
  static UserProvingSessionHeaderGadget add_virtual_to(CircuitBuilder& builder);
  // A header over existing targets, with both context hashes computed anew.
  static UserProvingSessionHeaderGadget from_parts(CircuitBuilder& builder, const HashOutTarget& whitelist_root,
                                                   const UserProvingSessionStartContextGadget& start,
                                                   const UserProvingSessionCurrentStateGadget& current);
  // H(whitelist root, H(start context hash, current state hash)).
  HashOutTarget to_hash(CircuitBuilder& builder) const;
  RollupWitnessResult set_witness(WitnessWrite& witness, const vyn_data::ups::UserProvingSessionHeader& v) const;
  std::string debug_string() const;
};

struct ZVKProvingSessionCompactMethodCallGadget {
  Target contract_id;
  Target method_id;
  Target inputs_length;
  HashOutTarget inputs_hash;

  static ZVKProvingSessionCompactMethodCallGadget from_targets(std::span<const Target> ts);
  std::vector<Target> to_targets() const;
  // Hn(D, contract_id, method_id, inputs_length, inputs_hash), D the method-call tag.
  HashOutTarget to_hash(CircuitBuilder& builder) const;
  RollupWitnessResult set_witness(WitnessWrite& witness, const vyn_data::zvk::ZVKProvingSessionCompactMethodCall& v) const;
};

struct ZorvikCFCUserTransactionCallStartContextGadget {
  HashOutTarget start_user_contract_tree_root;
  HashOutTarget start_contract_state_tree_root;
  ZVKProvingSessionCompactMethodCallGadget call_data;
  HashOutTarget start_deferred_tx_debt_tree_root;
  Target start_user_balance;
  Target start_user_event_index;

  static constexpr size_t NUM_TARGETS = 21;
  static ZorvikCFCUserTransactionCallStartContextGadget create_virtual(CircuitBuilder& builder);
  std::vector<Target> to_targets() const;
  RollupWitnessResult set_witness(WitnessWrite& witness,
                                  const vyn_data::zvk::ZorvikCFCUserTransactionCallStartContext& v) const;
};

struct ZorvikCFCUserTransactionEndContextGadget {
  HashOutTarget end_contract_state_tree_root;
  HashOutTarget end_deferred_tx_debt_tree_root;
  HashOutTarget outputs_hash;
  Target outputs_length;
  Target total_events_emitted;
  Target total_balance_spent;

  static constexpr size_t NUM_TARGETS = 15;
  static ZorvikCFCUserTransactionEndContextGadget create_virtual(CircuitBuilder& builder);
  std::vector<Target> to_targets() const;
  RollupWitnessResult set_witness(WitnessWrite& witness, const vyn_data::zvk::ZorvikCFCUserTransactionEndContext& v) const;
};

// The session start as a contract-function proof sees it (80 targets).
struct ZorvikCFCProvingSessionStartContextGadget {
  Target checkpoint_id;
  HashOutTarget checkpoint_tree_root;
  VYNCheckpointLeafGadget checkpoint_leaf;
  VYNCheckpointGlobalStateRootsGadget state_roots;
  VYNUserLeafGadget start_session_user_leaf;

  // Equal to the header's start-context hash for the same checkpoint and start leaf.
  HashOutTarget to_hash(CircuitBuilder& builder) const;
};

struct ZorvikCFCUserTransactionInputContextGadget {
  ZorvikCFCProvingSessionStartContextGadget proving_session_start_ctx;
  ZorvikCFCUserTransactionCallStartContextGadget transaction_call_start_ctx;
  ZorvikCFCUserTransactionEndContextGadget transaction_end_ctx;

  // 116 fresh targets; the checkpoint leaf's chain root is tied to the state roots' hash.
  static ZorvikCFCUserTransactionInputContextGadget add_virtual_to(CircuitBuilder& builder);
  HashOutTarget to_hash(CircuitBuilder& builder) const;
  RollupWitnessResult set_witness(WitnessWrite& witness, const vyn_data::zvk::ZorvikCFCUserTransactionInputContext& v) const;
};

// H(session start hash, H(call-start hash, end hash)).
HashOutTarget hash_transaction_input_context(CircuitBuilder& builder, const HashOutTarget& session_start_context_hash,
                                             const ZorvikCFCUserTransactionCallStartContextGadget& call_start,
                                             const ZorvikCFCUserTransactionEndContextGadget& end);

struct SignContextGadget {
  HashOutTarget checkpoint_tree_root;
  VYNUserLeafGadget user_leaf;

  // The tree root, then the 13 leaf targets.
  std::vector<Target> to_targets() const;
};

struct UserContractStateGadget {
  HashOutTarget checkpoint_tree_root;
  VYNUserLeafGadget user_leaf;
  HashOutTarget start_contract_state_root;
  Target contract_id;
  Target checkpoint_id;

  static UserContractStateGadget create_virtual(CircuitBuilder& builder);
  RollupWitnessResult set_witness(WitnessWrite& witness, const vyn_data::vdata::UserContractState& v) const;
};

}  // namespace vyn_rollup_circuit::gadgets::vdata
