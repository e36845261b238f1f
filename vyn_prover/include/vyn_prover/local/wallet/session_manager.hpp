#pragma once
// One user's proving session at one checkpoint: the start, each contract call with the
// deferred calls it leaves behind, the fee burn, and the end cap over the signed session.
// Every proof becomes a leaf of the session proof tree, which folds into the root proof
// the end cap verifies. Works over any state reader through the session store.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vyn_common_circuit/treeprover/vrecursion/manager.hpp"
#include "vyn_data/guta/end_cap_input.hpp"
#include "vyn_data/ups/step_inputs.hpp"
#include "vyn_prover/circuit_manager.hpp"
#include "vyn_store/controllers/local/proving_session.hpp"
#include "vynlang_core/zvk/vm/compile.hpp"

namespace vyn_prover::local::wallet {

using field::GoldilocksField;
using vyn_core::VHashOut;
using vyn_store::controllers::local::VYNLocalProvingSessionCore;
using vyn_store::controllers::local::session_info::SessionCircuitInfoStore;

inline constexpr uint64_t SESSION_PROOF_TREE_HEIGHT = 16;
inline constexpr uint64_t FEE_BURN_CONTRACT_ID = 0;
inline constexpr uint32_t FEE_BURN_METHOD_ID = 0xae489a2f;
inline constexpr uint64_t FEE_BURN_AMOUNT = 5'000'000'000;

// Leaf kinds of the session proof tree.
inline constexpr uint64_t LEAF_SESSION_STEP = 1;
inline constexpr uint64_t LEAF_CONTRACT_FUNCTION = 2;
inline constexpr uint64_t LEAF_SIGNATURE = 3;

struct SessionManagerError {
  std::string message;
  const std::string& what() const { return message; }
};
template <class T>
using SessionManagerResult = std::expected<T, SessionManagerError>;

using ContractCodeReader =
    std::function<vyn_data::DataResult<vyn_data::vdata::ContractCodeDefinition>(uint64_t contract_id)>;

struct LastStep {
  VHashOut header_hash;
  VHashOut proof_tree_root;
  vyn_data::ups::LocalCircuitId circuit_id;  // type Unknown (255): no step yet
  uint64_t leaf_index = 0;
};

class UserProvingSessionManager {
 public:
  // Opens the session over `store`, a `VYNLocalProvingSessionStore` of any reader.
  template <class Store>
  static SessionManagerResult<UserProvingSessionManager> create(Store store, SessionCircuitInfoStore circuit_info,
                                                                const VHashOut& ups_step_circuit_whitelist_root) {
    auto owned = std::make_shared<Store>(std::move(store));
    Store* raw = owned.get();
    ContractCodeReader code = [raw](uint64_t id) { return raw->cmd_store().resolve_get_contract_code_mut(id); };
    UserProvingSessionManager m(std::move(owned), std::move(code), std::move(circuit_info));
    m.keep_cleaner<Store>(ups_step_circuit_whitelist_root);
    if (auto r = m.open(ups_step_circuit_whitelist_root); !r) return std::unexpected(r.error());
    return m;
  }
  // A placeholder on which no session has started.
  template <class Store>
  static UserProvingSessionManager new_dummy(Store store, SessionCircuitInfoStore circuit_info) {
    auto owned = std::make_shared<Store>(std::move(store));
    Store* raw = owned.get();
    ContractCodeReader code = [raw](uint64_t id) { return raw->cmd_store().resolve_get_contract_code_mut(id); };
    return UserProvingSessionManager(std::move(owned), std::move(code), std::move(circuit_info));
  }

  SessionManagerResult<void> prove_ups_start(const ProveProxyRpcTrait& backend);
  // `position`: the function's place in the contract's code definition.
  SessionManagerResult<void> prove_standard_call(const ProveProxyRpcTrait& backend, uint64_t contract_id, uint32_t position,
                                                 const vynlang_core::ZVKFunctionCircuitDefinition& function,
                                                 std::vector<GoldilocksField> inputs);
  SessionManagerResult<std::pair<uint32_t, vynlang_core::ZVKFunctionCircuitDefinition>> resolve_contract_function(
      uint64_t contract_id, uint32_t method_id);
  SessionManagerResult<void> prove_burn_fee(const ProveProxyRpcTrait& backend);
  // One call as a standard step, then its fee burn: two steps per call. A failed burn
  // leaves the call proven.
  SessionManagerResult<void> prove_contract_call(const ProveProxyRpcTrait& backend, uint64_t contract_id, uint32_t position,
                                                 const vynlang_core::ZVKFunctionCircuitDefinition& function,
                                                 std::vector<GoldilocksField> inputs);
  // A fresh session for `user_id` at the newest checkpoint of the same command store
  // (caches kept) with the same circuit information; this one is consumed either way.
  // Only sessions over a key-value state store can start over.
  SessionManagerResult<UserProvingSessionManager> into_clean_for_user(uint64_t user_id) && {
    UserProvingSessionManager old = std::move(*this);
    if (!old.clean_) return std::unexpected(SessionManagerError{"this session's store cannot start over for another user"});
    return old.clean_(*old.store_, user_id, std::move(old.circuit_info_));
  }
  VHashOut get_sighash(uint64_t network_id, uint64_t nonce) const;
  SessionManagerResult<varnak2::ProofWithPublicInputs> prove_end_cap(
      const ProveProxyRpcTrait& backend, uint64_t network_id, uint64_t nonce, const VHashOut& signature_fingerprint,
      const VHashOut& user_public_key_param, const varnak2::ProofWithPublicInputs& signature_proof,
      const varnak2::VerifierOnlyCircuitData& signature_verifier_data);
  SessionManagerResult<vyn_data::guta::end_cap_input::SubmitUserEndCapNonProofInput> get_api_input();
  SessionManagerResult<vyn_data::ups::VerifyPreviousUPSStepProofInProofTreeInput> get_verify_previous_ups_step_proof() const;

  // Folds the tree's pending leaves (the caller does so once before signing).
  SessionManagerResult<void> finalize_tree(const ProveProxyRpcTrait& backend);

  VYNLocalProvingSessionCore& store() { return *store_; }
  const vyn_common_circuit::treeprover::vrecursion::PortableVTreeRecursionManager& proof_tree() const { return proof_tree_; }
  const vyn_data::ups::UserProvingSessionHeader& header() const { return header_; }
  const vyn_data::ups::UserProvingSessionHeader& previous_header() const { return previous_header_; }
  const std::vector<vyn_data::zvk::ZVKProvingSessionSimpleMethodCall>& calls() const { return calls_; }
  const LastStep& last_step() const { return last_step_; }
  // Kinds of the leaves added, in order.
  const std::vector<uint64_t>& leaf_kinds() const { return leaf_kinds_; }

 private:
  UserProvingSessionManager(std::shared_ptr<VYNLocalProvingSessionCore> store, ContractCodeReader code,
                            SessionCircuitInfoStore circuit_info);
  SessionManagerResult<void> open(const VHashOut& whitelist_root);
  // The callers name only the contracts they call: the fee burn's and the callees of
  // deferred calls are registered here (a contract already registered costs a lookup).
  SessionManagerResult<void> register_contract(const ProveProxyRpcTrait& backend, uint64_t contract_id);
  SessionManagerResult<uint64_t> add_leaf(varnak2::ProofWithPublicInputs proof, varnak2::VerifierOnlyCircuitData vd,
                                          uint64_t kind, const VHashOut& fingerprint);
  // One call's contract proof and its step input; the header moves to the call's end.
  struct CallStep {
    vyn_data::ups::UPSVerifyCFCStandardStepInput input;
    vyn_data::ups::UserProvingSessionHeader new_header;
    VHashOut proof_tree_root;
    std::vector<vyn_data::zvk::ZVKTransactionDebtItem> deferred;
    vyn_data::zvk::ZVKProvingSessionSimpleMethodCall call;
  };
  SessionManagerResult<CallStep> prove_call(const ProveProxyRpcTrait& backend, uint64_t contract_id, uint32_t position,
                                            const vynlang_core::ZVKFunctionCircuitDefinition& function,
                                            std::vector<GoldilocksField> inputs);
  void advance(const CallStep& step, vyn_data::ups::LocalCircuitType type, uint64_t leaf_index);

  using Cleaner = std::function<SessionManagerResult<UserProvingSessionManager>(VYNLocalProvingSessionCore&, uint64_t,
                                                                                SessionCircuitInfoStore)>;
  template <class Store>
  void keep_cleaner(const VHashOut& root) {
    if constexpr (requires(Store st) { std::move(st).into_clean_for_user(GoldilocksField{}); })
      clean_ = [root](VYNLocalProvingSessionCore& core, uint64_t user_id,
                      SessionCircuitInfoStore info) -> SessionManagerResult<UserProvingSessionManager> {
        auto fresh = std::move(static_cast<Store&>(core)).into_clean_for_user(GoldilocksField{user_id});
        if (!fresh) return std::unexpected(SessionManagerError{fresh.error().message});
        return create(std::move(*fresh), std::move(info), root);
      };
  }

  std::shared_ptr<VYNLocalProvingSessionCore> store_;
  ContractCodeReader contract_code_;
  SessionCircuitInfoStore circuit_info_;
  vyn_common_circuit::treeprover::vrecursion::PortableVTreeRecursionManager proof_tree_;
  std::vector<vyn_data::zvk::ZVKProvingSessionSimpleMethodCall> calls_;
  vyn_data::ups::UserProvingSessionHeader header_;
  vyn_data::ups::UserProvingSessionHeader previous_header_;
  vyn_data::vdata::VYNCheckpointLeaf checkpoint_leaf_;
  vyn_data::vdata::VYNCheckpointGlobalStateRoots global_state_roots_;
  LastStep last_step_;
  std::vector<uint64_t> leaf_kinds_;
  Cleaner clean_;
};

}  // namespace vyn_prover::local::wallet
