/*
 * Proves one user's session step by step: the start, function, step and signature proofs become
 * leaves of a proof tree, and a new step shows that the step before it is in that tree. The order
 * is open, prove_ups_start, the contract calls, prove_end_cap, get_api_input. header_ holds the
 * state after the latest proved step, previous_header_ the state one step earlier, and last_step_
 * what is needed to find the latest step's proof. store_ carries the executed transactions and the
 * deferred call tree, so execution and proving advance together.
 */
#include "vyn_prover/local/wallet/session_manager.hpp"

#include "vyn_data/models/kvv_merkle/model.hpp"

#include <spdlog/spdlog.h>

#include "local/wallet/session_failure.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_data/models/kvv_merkle/model.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_exec/vm/contract_call.hpp"
#include "vynlang_core/zvk/vm/code_definition.hpp"

namespace vyn_prover::local::wallet {

namespace ups = vyn_data::ups;
namespace zvk = vyn_data::zvk;
namespace vstore = vyn_data::vstore;
using vyn_common_circuit::treeprover::vrecursion::LeafProofInput;
using vyn_data::ups::LocalCircuitId;
using vyn_data::ups::LocalCircuitType;

namespace {

using detail::fail;
using detail::fail_with;

// Root of an empty tree of the session proof height. open() gives it to both debt roots: at the
// start no deferred or inline call is outstanding.
VHashOut zero_tree_root() { return vyn_crypto::hash::get_zero_hash<VHashOut>(SESSION_PROOF_TREE_HEIGHT); }

GoldilocksField fadd(uint64_t a, GoldilocksField b) { return GoldilocksField{a} + b; }

const VHashOut& fingerprint_of(const SessionCircuitInfoStore& store, LocalCircuitId id) {
  for (const auto& info : store.infos())
    if (info.circuit_id == id) return info.fingerprint;
  static const VHashOut none{};
  return none;
}

}  // namespace

UserProvingSessionManager::UserProvingSessionManager(std::shared_ptr<VYNLocalProvingSessionCore> store,
                                                     ContractCodeReader code, SessionCircuitInfoStore circuit_info)
    : store_(std::move(store)),
      contract_code_(std::move(code)),
      circuit_info_(std::move(circuit_info)),
      proof_tree_(static_cast<uint8_t>(SESSION_PROOF_TREE_HEIGHT)) {
  last_step_.circuit_id = LocalCircuitId{LocalCircuitType::Unknown, 0};
}

// Makes the reads first and assigns members after the last one has succeeded, so a failed open
// leaves header_ and the cached checkpoint data as they were.
SessionManagerResult<void> UserProvingSessionManager::open(const VHashOut& whitelist_root) {
  auto start = store_->get_ups_start_ctx();
  if (!start) return fail_with(start.error());
  const uint64_t checkpoint_id = store_->checkpoint_id_u64;
  // Debug records, not standard output: that belongs to the tool's own output.
  spdlog::debug("checkpoint_id: {}", checkpoint_id);
  auto leaf = store_->cmd_reads().resolve_get_checkpoint_leaf_mut(checkpoint_id);
  if (!leaf) return fail_with(leaf.error());
  auto roots = store_->get_global_state_tree_roots(checkpoint_id);
  if (!roots) return fail_with(roots.error());
  if (spdlog::should_log(spdlog::level::debug))
    spdlog::debug("current_state_roots: {}", vyn_core::to_json_value(*roots).dump(2));
  checkpoint_leaf_ = *leaf;
  global_state_roots_ = *roots;

  ups::UserProvingSessionHeader h;
  h.ups_step_circuit_whitelist_root = whitelist_root;
  h.session_start_context = *start;
  h.current_state.user_leaf = start->start_session_user_leaf;
  // The current leaf starts as a copy of the start leaf, but with last_checkpoint_id moved to the
  // session's checkpoint. For a leaf last touched at 40 and a session at 55, the start leaf keeps
  // 40 and the current leaf says 55, which get_api_input later reports as the checkpoint id.
  h.current_state.user_leaf.last_checkpoint_id = start->checkpoint_id.to_canonical_u64();
  h.current_state.deferred_tx_debt_tree_root = zero_tree_root();
  h.current_state.inline_tx_debt_tree_root = zero_tree_root();
  h.current_state.tx_hash_stack = VHashOut{};
  h.current_state.tx_count = GoldilocksField{0};
  header_ = h;
  previous_header_ = h;
  return {};
}

// Takes over the proof and verifier data and returns the leaf index that later inclusion proofs
// ask for. The kind is recorded after the tree accepts the leaf, so leaf_kinds_ has no entry for a
// refused proof. Adding a leaf changes the tree's root, so a root needed from before must be read
// first.
SessionManagerResult<uint64_t> UserProvingSessionManager::add_leaf(varnak2::ProofWithPublicInputs proof,
                                                                   varnak2::VerifierOnlyCircuitData vd, uint64_t kind,
                                                                   const VHashOut& fingerprint) {
  auto index = proof_tree_.injest_single_leaf_proof(LeafProofInput{std::move(proof), std::move(vd), kind, fingerprint});
  if (!index) return fail(index.error().message);
  leaf_kinds_.push_back(kind);
  return *index;
}

// Proves the opening step. The Merkle proofs and the user leaf are checked here first, so
// mismatched data ends with a specific error before the costly proof is requested. On success
// last_step_ points to the new leaf, which the first call's step relies on.
SessionManagerResult<void> UserProvingSessionManager::prove_ups_start(const ProveProxyRpcTrait& backend) {
  spdlog::info("get_ups_start_witness");
  const uint64_t checkpoint_id = store_->checkpoint_id_u64;
  const uint64_t start_checkpoint = header_.session_start_context.checkpoint_id.to_canonical_u64();
  spdlog::info("resolve checkpoint tree proof at checkpoint {}, leaf checkpoint {}", checkpoint_id, start_checkpoint);
  auto checkpoint_proof = store_->cmd_reads().resolve_get_merkle_proof_mut(
      vstore::merkle_cmd::CheckpointTree{checkpoint_id, checkpoint_id});
  if (!checkpoint_proof) return fail_with(checkpoint_proof.error());
  const uint64_t user_id = store_->user_id.to_canonical_u64();
  spdlog::info("resolve user tree proof at checkpoint {}, start checkpoint {}, user {}", checkpoint_id, start_checkpoint,
               user_id);
  auto user_proof = store_->cmd_reads().resolve_get_merkle_proof_mut(vstore::merkle_cmd::UserTree{checkpoint_id, user_id});
  if (!user_proof) return fail_with(user_proof.error());

  ups::UPSStartStepInput input{header_, checkpoint_leaf_, global_state_roots_, std::move(*checkpoint_proof),
                               std::move(*user_proof)};
  if (!vyn_crypto::hash::verify_merkle_proof_core(input.checkpoint_tree_proof)) {
    spdlog::error("input.checkpoint_tree_proof {}", vyn_core::to_json_value(input.checkpoint_tree_proof).dump(2));
    return fail("invalid checkpoint tree proof");
  }
  if (!vyn_crypto::hash::verify_merkle_proof_core(input.user_tree_proof)) {
    spdlog::error("input.user_tree_proof {}", vyn_core::to_json_value(input.user_tree_proof).dump(2));
    return fail("invalid user tree proof");
  }
  // A valid Merkle proof shows only that some value is in the user tree. Comparing that value with
  // the hash of the start leaf ties the proof to this session.
  const VHashOut start_leaf_hash = input.ups_header.session_start_context.start_session_user_leaf.vfhash();
  if (!(start_leaf_hash == input.user_tree_proof.value)) {
    spdlog::error(
        "input.ups_header.session_start_context.start_session_user_leaf.vfhash::<VYNHasher>()!= "
        "input.user_tree_proof.value\n\"{}\"!= \"{}\"",
        start_leaf_hash.to_string(), input.user_tree_proof.value.to_string());
    return fail("value doesn't match user leaf");
  }
  spdlog::info("circuit_mgr.ups_start.prove_base start");
  auto proof = backend.prove_ups_start(input);
  if (!proof) return fail(proof.error().message);

  // Read before add_leaf: last_step_ keeps the root from just before the step's own leaf went in.
  // The next step looks up this root to show that the slot was still empty then.
  const VHashOut root = proof_tree_.proof_tree().root();
  const VHashOut header_hash = input.ups_header.vfhash();
  auto index = add_leaf(std::move(*proof), backend.ups_start_circuit_verifier_config(), LEAF_SESSION_STEP,
                        backend.common_circuits_data().ups_start.fingerprint);
  if (!index) return std::unexpected(index.error());
  // The hash, root, circuit id and leaf index describe one proof and are replaced together.
  // header_ must stay the header whose hash is stored here, because the next witness carries both.
  last_step_ = LastStep{header_hash, root, LocalCircuitId{LocalCircuitType::UPSStart, 0}, *index};
  header_ = input.ups_header;
  previous_header_ = input.ups_header;
  return {};
}

// Builds the witness that the latest step's proof is in the tree, was made by a whitelisted
// circuit and commits to header_. Inclusion is shown against the tree as it stands now, so call
// this after the leaves the new step refers to have been added.
SessionManagerResult<ups::VerifyPreviousUPSStepProofInProofTreeInput>
UserProvingSessionManager::get_verify_previous_ups_step_proof() const {
  auto whitelist = circuit_info_.get_whitelist_merkle_proof(last_step_.circuit_id);
  if (!whitelist) return fail_with(whitelist.error());
  auto historical = proof_tree_.find_zero_hash_proof_for_historical_root(last_step_.proof_tree_root);
  if (!historical)
    return fail("could not find historical root proof for root " + last_step_.proof_tree_root.debug_string());
  ups::VerifyPreviousUPSStepProofInProofTreeInput in;
  in.proof_attestation_witness = {whitelist->get().value, last_step_.header_hash, proof_tree_.proof_tree().get_leaf(last_step_.leaf_index),
                                  std::move(*historical)};
  in.previous_step_header = header_;
  in.ups_circuit_whitelist_merkle_proof = whitelist->get();
  return in;
}

// Returns the function's position in the contract's list with its converted definition. Position
// and method id differ: with method ids 7 and 9 in the list, method 9 gives position 1. The
// backend and the function tree are indexed by position. The first match wins if an id is
// repeated.
SessionManagerResult<std::pair<uint32_t, vynlang_core::ZVKFunctionCircuitDefinition>>
UserProvingSessionManager::resolve_contract_function(uint64_t contract_id, uint32_t method_id) {
  auto code = contract_code_(contract_id);
  if (!code) return fail_with(code.error());
  for (uint32_t i = 0; i < code->functions.size(); ++i) {
    if (code->functions[i].method_id != method_id) continue;
    auto definition = vynlang_core::cfc_code_definition_to_zorvik_fc(code->functions[i]);
    if (!definition) return fail_with(definition.error());
    return std::pair{i, std::move(*definition)};
  }
  return fail("method (" + std::to_string(method_id) + ") not found in contract " + std::to_string(contract_id));
}

SessionManagerResult<void> UserProvingSessionManager::register_contract(const ProveProxyRpcTrait& backend, uint64_t contract_id) {
  auto code = contract_code_(contract_id);
  if (!code) return fail_with(code.error());
  if (auto r = backend.register_contract_circuits(contract_id, *code); !r) return fail(r.error().message);
  return {};
}

// Executes one call, proves its function circuit and prepares the input and header for the step
// proof, which the caller makes. header_ and last_step_ are left alone until advance(), but the
// store and the proof tree have already changed when this returns.
SessionManagerResult<UserProvingSessionManager::CallStep> UserProvingSessionManager::prove_call(
    const ProveProxyRpcTrait& backend, uint64_t contract_id, uint32_t position,
    const vynlang_core::ZVKFunctionCircuitDefinition& function, std::vector<GoldilocksField> inputs) {
  // The id is reduced modulo the field order p, as the call carries it as a field element. Lookup,
  // execution and proof then agree on it: p + 5 becomes 5 throughout.
  const uint64_t reduced_id = GoldilocksField{contract_id}.to_canonical_u64();
  auto face = backend.get_contract_method_common_data(reduced_id, position);
  if (!face) {
    // A contract the caller never named (the fee burn's contract 0, a deferred call's
    // callee) gets its circuits registered on first use.
    if (auto r = register_contract(backend, reduced_id); !r) return std::unexpected(r.error());
    face = backend.get_contract_method_common_data(reduced_id, position);
  }
  if (!face) return fail(face.error().message);
  // Put into the store before execution, because the circuit input carries a session proof tree
  // root. The historical proof further down is looked up by that root, which is no longer current
  // once the function proof has been added.
  const VHashOut r0 = proof_tree_.proof_tree().root();
  store_->session_proof_tree_root = r0;
  // Built before inputs is moved into the execution. Its hash is what goes onto the transaction
  // hash stack.
  const zvk::ZVKProvingSessionSimpleMethodCall call{GoldilocksField{reduced_id}, GoldilocksField{function.method_id}, inputs};
  const size_t recorded = store_->transactions.size();
  // The step proves the call appended its deferred calls from this index on and left
  // every leaf before it as it was: the first free index before the call.
  const uint64_t pivot_index = store_->debt_tree.next_index;
  if (pivot_index >= vyn_store::controllers::local::TransactionDebtTreeRef::CAPACITY)
    return fail("the session's deferred call tree is full");
  auto circuit_input =
      vyn_exec::vm::VYNEvalSessionResult::exec_contract_call({}, *store_, GoldilocksField{reduced_id}, function, std::move(inputs));
  if (!circuit_input) return fail_with(circuit_input.error());
  // The call must have added exactly one record, or back() could name another call's transaction.
  // With 3 records before, there have to be 4 now.
  if (store_->transactions.size() != recorded + 1) return fail("the call recorded no transaction");
  const auto& transaction = store_->transactions.back();

  auto proof = backend.prove_contract_call(reduced_id, position, *circuit_input);
  if (!proof) return fail(proof.error().message);
  auto fn_index = add_leaf(std::move(*proof), face->verifier_config.to_verifier_data(), LEAF_CONTRACT_FUNCTION, face->fingerprint);
  if (!fn_index) return std::unexpected(fn_index.error());

  // The function tree holds each function's fingerprint at leaf 2k, its method at 2k + 1.
  auto inclusion = store_->get_contract_function_inclusion_proof(static_cast<uint32_t>(reduced_id), 2 * position);
  if (!inclusion) return fail_with(inclusion.error());
  auto historical = proof_tree_.find_zero_hash_proof_for_historical_root(circuit_input->session_proof_tree_root);
  if (!historical) return fail("error finding historical root proof in proof_tree_state");

  const vyn_data::vdata::VYNCheckpointLeafCompactWithStateRoots checkpoint_state{checkpoint_leaf_.to_compact(),
                                                                                 global_state_roots_};
  // Read after execution at the index that was free before it, so the proof's root covers what the
  // call appended. That root becomes the new header's deferred debt root.
  auto pivot = vyn_data::kvv_merkle::KVVMerkleTreeModelReaderCore::get_leaf(store_->debt_store,
                                                                            store_->debt_tree.leaf_key(pivot_index));
  if (!pivot) return fail_with(pivot.error());
  const auto inline_pivot = VYNLocalProvingSessionCore::get_inline_tx_tree_leaf(0);
  const auto fn_inclusion = proof_tree_.proof_tree().get_leaf(*fn_index);
  const auto& ctx = circuit_input->tx_input_ctx;

  CallStep out;
  // The root with the function proof included and the step proof not yet added. advance() stores
  // it in last_step_, where it again means the root from just before the step's own leaf.
  out.proof_tree_root = fn_inclusion.root;
  out.call = call;
  out.deferred = transaction.added_deferred_tx_items;
  out.input.checkpoint_state = checkpoint_state;
  out.input.verify_cfc_proof_input = {face->fingerprint, ctx.vfhash(), fn_inclusion, std::move(*historical)};
  out.input.cfc_inclusion_proof = std::move(*inclusion);
  out.input.process_cfc_state_delta_input = {ctx, transaction.user_contract_tree_update_proof, *pivot, inline_pivot};

  // A copy, so that a step whose proof fails leaves header_ at the last proved state.
  ups::UserProvingSessionHeader h = header_;
  auto& s = h.current_state;
  // Folds the call in as H(old stack, call hash), so the value depends on the order of calls.
  // After calls with hashes A and B it is H(H(0, A), B), with 0 for the empty start value.
  s.tx_hash_stack = vyn_crypto::hash::PoseidonHash::v_two_to_one(s.tx_hash_stack, call.to_compact().vfhash());
  s.tx_count = s.tx_count + GoldilocksField{1};
  s.user_leaf.user_state_tree_root = transaction.user_contract_tree_update_proof.new_root;
  // This sum and the event index below are field additions, so they wrap at the field order and
  // not at 2^64. They start from the values the call itself began with, not from header_.
  s.user_leaf.balance =
      (ctx.transaction_call_start_ctx.start_user_balance + ctx.transaction_end_ctx.total_balance_spent).to_canonical_u64();
  s.user_leaf.event_index =
      (ctx.transaction_call_start_ctx.start_user_event_index + ctx.transaction_end_ctx.total_events_emitted).to_canonical_u64();
  s.deferred_tx_debt_tree_root = pivot->root;
  s.inline_tx_debt_tree_root = inline_pivot.root;
  out.new_header = std::move(h);
  return out;
}

// Makes a proved step the current one; call it once add_leaf has returned the step's index. The
// old header_ must be saved before it is overwritten, since the end cap needs the hash stack from
// before the last step.
void UserProvingSessionManager::advance(const CallStep& step, LocalCircuitType type, uint64_t leaf_index) {
  last_step_ = LastStep{step.new_header.vfhash(), step.proof_tree_root, LocalCircuitId{type, 0}, leaf_index};
  previous_header_ = header_;
  header_ = step.new_header;
  calls_.push_back(step.call);
}

// Proves one direct call and then the calls it deferred. The previous step's witness is built
// after prove_call on purpose: the function leaf is in the tree by then and the new step's leaf is
// not, so the previous step and the function are shown under the same root.
SessionManagerResult<void> UserProvingSessionManager::prove_standard_call(
    const ProveProxyRpcTrait& backend, uint64_t contract_id, uint32_t position,
    const vynlang_core::ZVKFunctionCircuitDefinition& function, std::vector<GoldilocksField> inputs) {
  auto step = prove_call(backend, contract_id, position, function, std::move(inputs));
  if (!step) return std::unexpected(step.error());
  auto previous = get_verify_previous_ups_step_proof();
  if (!previous) return std::unexpected(previous.error());
  auto proof = backend.prove_ups_cfc_standard_tx({std::move(*previous), step->input});
  if (!proof) return fail(proof.error().message);
  auto index = add_leaf(std::move(*proof), backend.ups_cfc_standard_tx_circuit_verifier_config(), LEAF_SESSION_STEP,
                        backend.common_circuits_data().ups_cfc_standard_tx.fingerprint);
  if (!index) return std::unexpected(index.error());
  advance(*step, LocalCircuitType::UPSCFCStandard, *index);

  // Each deferred call is proven right after the call that made it, followed at once by
  // everything it makes in turn (a stack: the last one a deferred call made goes first).
  for (const auto& item : step->deferred) {
    // If the call deferred D1 and D2, and D1 deferred E1 and E2, the order is D1, E2, E1, D2: D2
    // waits until the stack begun with D1 is empty.
    std::vector<zvk::ZVKTransactionDebtItem> stack{item};
    while (!stack.empty()) {
      const zvk::ZVKTransactionDebtItem top = stack.back();
      stack.pop_back();
      // The debt is repaid before the callee runs and can append deferred calls of its own. The
      // repayment result goes into the deferred step's input next to the call.
      auto repaid = store_->debt_tree.repay_tx_debt(store_->debt_store, top.tree_index);
      if (!repaid) return fail_with(repaid.error());
      const uint64_t callee = top.call_data.contract_id.to_canonical_u64();
      const uint64_t method = top.call_data.method_id.to_canonical_u64();
      // Checked before the cast to 32 bits, which would otherwise turn method 4294967299 into
      // method 3.
      if (method > UINT32_MAX) return fail("method (" + std::to_string(method) + ") not found in contract " + std::to_string(callee));
      auto resolved = resolve_contract_function(callee, static_cast<uint32_t>(method));
      if (!resolved) return std::unexpected(resolved.error());
      if (auto r = register_contract(backend, callee); !r) return r;
      auto deferred = prove_call(backend, callee, resolved->first, resolved->second, top.call_data.inputs);
      if (!deferred) return std::unexpected(deferred.error());
      auto prev = get_verify_previous_ups_step_proof();
      if (!prev) return std::unexpected(prev.error());
      ups::UPSCFCDeferredTransactionCircuitInput input{std::move(*prev), {deferred->input, repaid->second}};
      auto dproof = backend.prove_ups_cfc_deferred_tx(input);
      if (!dproof) return fail(dproof.error().message);
      auto dindex = add_leaf(std::move(*dproof), backend.ups_cfc_deferred_tx_circuit_verifier_config(), LEAF_SESSION_STEP,
                             backend.common_circuits_data().ups_cfc_deferred_tx.fingerprint);
      if (!dindex) return std::unexpected(dindex.error());
      advance(*deferred, LocalCircuitType::UPSCFCDeferred, *dindex);
      stack.insert(stack.end(), deferred->deferred.begin(), deferred->deferred.end());
    }
  }
  return {};
}

// The fee is an ordinary call to the burn contract, with its own function and step proofs and its
// own place in tx_count. It changes the header, so it has to be proved before the session is
// signed.
SessionManagerResult<void> UserProvingSessionManager::prove_burn_fee(const ProveProxyRpcTrait& backend) {
  spdlog::info("Adding burn transaction for GUTA fee: {}", FEE_BURN_AMOUNT);
  auto resolved = resolve_contract_function(FEE_BURN_CONTRACT_ID, FEE_BURN_METHOD_ID);
  if (!resolved) return std::unexpected(resolved.error());
  if (auto r = register_contract(backend, FEE_BURN_CONTRACT_ID); !r) return r;
  spdlog::info("Executing burn transaction: contract_id={}, amount={}", FEE_BURN_CONTRACT_ID, FEE_BURN_AMOUNT);
  return prove_standard_call(backend, FEE_BURN_CONTRACT_ID, resolved->first, resolved->second,
                             {GoldilocksField{FEE_BURN_AMOUNT}});
}

SessionManagerResult<void> UserProvingSessionManager::prove_contract_call(
    const ProveProxyRpcTrait& backend, uint64_t contract_id, uint32_t position,
    const vynlang_core::ZVKFunctionCircuitDefinition& function, std::vector<GoldilocksField> inputs) {
  if (auto r = prove_standard_call(backend, contract_id, position, function, std::move(inputs)); !r) return r;
  return prove_burn_fee(backend);
}

// Derived from the current header, so take it after the last call, fee included. The nonce must be
// the one later given to prove_end_cap, which computes this hash again.
VHashOut UserProvingSessionManager::get_sighash(uint64_t network_id, uint64_t nonce) const {
  const auto data = ups::VYNUserProvingSessionSignatureDataCompact::from_header(header_, nonce);
  const auto ctx = ups::make_sign_context(header_.session_start_context.checkpoint_tree_root, header_.current_state.user_leaf);
  return data.get_sig_action_for_user(network_id, store_->user_id.to_canonical_u64(), nonce, ctx).signed_hash();
}

SessionManagerResult<void> UserProvingSessionManager::finalize_tree(const ProveProxyRpcTrait& backend) {
  auto r = proof_tree_.finalize_tree(backend);
  if (!r) return fail(r.error().message);
  return {};
}

// Checks the signature, adds it as the last leaf, folds the tree into one proof and proves the end
// of the session over it.
SessionManagerResult<varnak2::ProofWithPublicInputs> UserProvingSessionManager::prove_end_cap(
    const ProveProxyRpcTrait& backend, uint64_t network_id, uint64_t nonce, const VHashOut& signature_fingerprint,
    const VHashOut& user_public_key_param, const varnak2::ProofWithPublicInputs& signature_proof,
    const varnak2::VerifierOnlyCircuitData& signature_verifier_data) {
  // The four elements are read by index below, so the size has to be settled first.
  if (signature_proof.public_inputs.size() != 4) return fail("signature proof must have 4 public inputs");
  const VHashOut sighash = get_sighash(network_id, nonce);
  // The signature proof commits to H(sighash, key parameter). Recomputing it here catches a
  // signature made for another header, nonce or key before it enters the tree.
  const VHashOut expected = vyn_crypto::hash::PoseidonHash::v_two_to_one(sighash, user_public_key_param);
  const auto& p = signature_proof.public_inputs;
  const VHashOut actual{varnak2::HashOut{{p[0], p[1], p[2], p[3]}}};
  spdlog::info("Expected public inputs hash: H::v_two_to_one({}, {}) = {}", sighash.to_string(),
               user_public_key_param.to_string(), expected.to_string());
  spdlog::info("Actual proof public inputs: [{}, {}, {}, {}] = {}", p[0].to_canonical_u64(), p[1].to_canonical_u64(),
               p[2].to_canonical_u64(), p[3].to_canonical_u64(), actual.to_string());
  if (!(actual == expected))
    return fail("invalid signature for ups session, likely incorrect sighash\n\"" + actual.to_string() + "\"!= \"" +
                expected.to_string() + "\"");
  spdlog::info("injesting zk signature proof into proof tree, fingerprint: {}", signature_fingerprint.to_string());
  auto sig_index = add_leaf(signature_proof, signature_verifier_data, LEAF_SIGNATURE, signature_fingerprint);
  if (!sig_index) return std::unexpected(sig_index.error());
  spdlog::info("compress all proofs into a sign tree proof");
  if (auto r = finalize_tree(backend); !r) return std::unexpected(r.error());

  // Taken after the signature leaf is in, so the last step and the signature are opened against
  // the same final root.
  auto previous = get_verify_previous_ups_step_proof();
  if (!previous) return std::unexpected(previous.error());
  ups::UPSEndCapFromProofTreeGadgetInput input;
  input.verify_previous_ups_step_input = std::move(*previous);
  input.verify_zk_signature_proof_input = {signature_fingerprint, expected, proof_tree_.proof_tree().get_leaf(*sig_index)};
  input.user_public_key_param = user_public_key_param;
  input.nonce = GoldilocksField{nonce};
  input.slots_modified = GoldilocksField{store_->state_tracker.slots_modified};
  // For a user call without deferred calls followed by the fee, previous_header_ is the state
  // after the user call, so this is the stack before the fee was pushed.
  input.second_to_last_tx_hash_stack = previous_header_.current_state.tx_hash_stack;
  // Finalizing must have used up the leaf proofs and left a single aggregate, which front() then
  // takes as the proof of the whole tree.
  if (!proof_tree_.leaf_proofs().empty() || proof_tree_.agg_proofs().size() != 1) return fail("proof tree not yet finalized");
  auto proof = backend.prove_ups_end_cap(circuit_info_, input, proof_tree_.agg_proofs().front());
  if (!proof) return fail(proof.error().message);
  // Changed only now, because the witness above needs header_ to match the hash in last_step_.
  // After this no further step can build on header_.
  header_.current_state.user_leaf.nonce = nonce;
  return std::move(*proof);
}

// Collects the part of the submission that is not the proof. Call it after prove_end_cap, which
// writes the new nonce into the user leaf; earlier, the end hash would be that of a leaf with the
// old nonce.
SessionManagerResult<vyn_data::guta::end_cap_input::SubmitUserEndCapNonProofInput> UserProvingSessionManager::get_api_input() {
  auto updates = store_->get_all_state_updates();
  if (!updates) return fail_with(updates.error());
  const auto& leaf = header_.current_state.user_leaf;
  const auto& start = header_.session_start_context;
  vyn_data::guta::end_cap_input::SubmitUserEndCapNonProofInput out;
  out.core.checkpoint_id = GoldilocksField{leaf.last_checkpoint_id};
  out.core.stats = {GoldilocksField{FEE_BURN_AMOUNT}, GoldilocksField{1}, header_.current_state.tx_count,
                    GoldilocksField{updates->slots_modified}};
  out.core.state_transition = {start.start_session_user_leaf.vfhash(), leaf.vfhash(), start.checkpoint_tree_root,
                               GoldilocksField{start.start_session_user_leaf.user_id}};
  out.core.new_user_leaf = leaf;
  out.contract_state_updates = std::move(updates->contract_state_updates);
  return out;
}

}  // namespace vyn_prover::local::wallet
