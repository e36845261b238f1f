#pragma once
// A small, consistent session world built natively: one checkpoint with one or more
// users of the realm (the fixture plays one of them), a contract with one function and
// the fee-burn contract, in-memory trees for the
// checkpoint, user, contract, user-contract, debt and session proof trees, and the step
// inputs of a session over them. Function and signature proofs come from a stand-in
// circuit of the step shape whose public inputs are H(a, b) of its eight inputs.
// Calls that name their state writes change real contract state trees, so that the end
// cap's contract-state updates are the ones a realm edge checks.
//
// Shared by the session tests and the session benchmark.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_crypto/hash/utils.hpp"
#include "vyn_data/guta/end_cap_input.hpp"
#include "vyn_data/ups/end_cap.hpp"
#include "vyn_data/ups/step_inputs.hpp"
#include "vyn_rollup_circuit/gadgets/vdata/records.hpp"
#include "vyn_rollup_circuit/ups/circuits.hpp"
#include "vyn_rollup_circuit/ups/session_circuit_set.hpp"

namespace ups_fixture {

using field::GoldilocksField;
using vyn_core::DeltaMerkleProofCore;
using vyn_core::MerkleProofCore;
using vyn_core::VHashOut;
using F = GoldilocksField;
using Tree = vyn_crypto::hash::SimpleMerkleTree<>;
namespace vd = vyn_data::vdata;
namespace ups = vyn_data::ups;
namespace zvk = vyn_data::zvk;
namespace rc = vyn_rollup_circuit::ups;

inline VHashOut h2(const VHashOut& a, const VHashOut& b) { return vyn_crypto::hash::PoseidonHash::v_two_to_one(a, b); }
inline VHashOut hn(std::vector<F> xs) { return vyn_crypto::hash::v_hash_many(xs); }
inline VHashOut hv(uint64_t a, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0) {
  return VHashOut::from_elements(a, b, c, d);
}

// The stand-in for function and signature proofs: public inputs H(a, b).
struct StandInCircuit {
  varnak2::HashOutTarget a, b;
  rc::BuiltCircuit built;

  static StandInCircuit create() {
    varnak2::CircuitBuilder builder(varnak2::CircuitConfig::standard_recursion_config());
    StandInCircuit c;
    c.a = builder.new_virtual_hash();
    c.b = builder.new_virtual_hash();
    const auto out = vyn_rollup_circuit::gadgets::vdata::hash_two(builder, c.a, c.b);
    for (const auto& t : out.elements) builder.append_public_input(t);
    rc::pad_to_step_shape(builder);
    c.built = rc::build_circuit(std::move(builder));
    return c;
  }
  varnak2::ProveResult prove(const VHashOut& av, const VHashOut& bv, varnak2::RandomSource* rng = nullptr) const {
    varnak2::PartialWitness pw;
    (void)pw.set_hash_target(a, av.hash);
    (void)pw.set_hash_target(b, bv.hash);
    return varnak2::prove(*built.circuit_data, std::move(pw), rng);
  }
};

enum class LeafKind { Start, Standard, Deferred, StandIn };

// One leaf of the session proof tree, with what it takes to prove it.
struct SessionLeaf {
  LeafKind kind;
  VHashOut fingerprint;
  VHashOut public_inputs;
  VHashOut a, b;  // stand-in inputs
  size_t input_index = 0;  // into the fixture's input list of that kind
};

struct CallPlan {
  uint64_t contract_id = 2;
  uint64_t method_id = 0;
  std::vector<F> inputs;
  uint64_t outputs_length = 1;
  VHashOut new_state_root;
  // Deferred calls this call leaves in the debt tree.
  std::vector<zvk::ZVKProvingSessionCompactMethodCall> adds_deferred;
  // When set, the slots the call writes: the new state root is then the contract's
  // state tree after them, not `new_state_root`.
  std::vector<std::pair<uint64_t, VHashOut>> state_writes;
  // The height of a state tree the call starts (0: the contract's own).
  uint8_t state_tree_height = 0;
};

class SessionFixture {
 public:
  static constexpr uint64_t kUserId = 3;
  static constexpr uint64_t kCheckpointId = 2;
  static constexpr uint64_t kContractId = 2;
  static constexpr uint64_t kMethodId = 0x1234;
  static constexpr uint64_t kNumInputs = 2;
  static constexpr uint64_t kNumOutputs = 1;
  static constexpr uint64_t kStateTreeHeight = 8;
  static constexpr uint64_t kStartNonce = 5;

  // The three step fingerprints: start, standard, deferred (any values for witness-only
  // tests, the built circuits' for proving). The checkpoint holds `realm_users` users,
  // ids kUserId, kUserId + 1, ...; the session is the one of `user_id` among them. Two
  // fixtures that differ only in `user_id` are sessions over one and the same state.
  // `registration_root` is the checkpoint's registration tree root.
  SessionFixture(std::array<VHashOut, 3> step_fingerprints, VHashOut stand_in_fingerprint, uint64_t network_id,
                 uint64_t user_last_checkpoint_id = 1, uint64_t user_id = kUserId, size_t realm_users = 1,
                 VHashOut registration_root = hv(3))
      : step_fps_(step_fingerprints),
        stand_in_fp_(stand_in_fingerprint),
        network_id_(network_id),
        user_id_(user_id),
        proof_tree_(16),
        user_contracts_(24),
        deferred_(16),
        inline_(16) {
    auto proofs = Tree::gen_fast_tree_inclusion_proofs(8, std::vector<VHashOut>(step_fps_.begin(), step_fps_.end()));
    step_whitelist_ = std::move(*proofs);

    if (user_id < kUserId || user_id >= kUserId + realm_users) throw std::invalid_argument("user outside the realm");
    key_param_ = key_param_of(user_id);
    user_ = initial_user_leaf(stand_in_fp_, user_id, user_last_checkpoint_id);

    Tree functions(16);
    functions.set_leaf(0, stand_in_fp_);
    functions.set_leaf(1, hv(kMethodId, kNumInputs | (kNumOutputs << 32)));
    Tree fee_functions(16);
    fee_functions.set_leaf(0, stand_in_fp_);
    fee_functions.set_leaf(1, hv(rc::FEE_BURN_METHOD_ID, 1));
    contract_ = {hv(9, 9), functions.root(), kStateTreeHeight};
    fee_contract_ = {hv(8, 8), fee_functions.root(), kStateTreeHeight};
    function_proof_ = functions.get_leaf(0);
    fee_function_proof_ = fee_functions.get_leaf(0);

    Tree contracts(24);
    contracts.set_leaf(0, fee_contract_.vfhash());
    contracts.set_leaf(kContractId, contract_.vfhash());
    Tree users(24);
    for (uint64_t u = kUserId; u < kUserId + realm_users; ++u)
      users.set_leaf(u, initial_user_leaf(stand_in_fp_, u, user_last_checkpoint_id).vfhash());
    // Deposits and withdrawals are empty trees, as the checkpoint circuit requires.
    const VHashOut empty32 = vyn_crypto::hash::get_zero_hash<VHashOut>(32);
    roots_ = {contracts.root(), empty32, users.root(), empty32, registration_root};
    contract_proof_ = contracts.get_leaf(kContractId);
    fee_contract_proof_ = contracts.get_leaf(0);
    user_proof_ = users.get_leaf(user_id);

    checkpoint_leaf_.global_chain_root = roots_.vfhash();
    checkpoint_leaf_.stats.fees_collected = 11;
    checkpoint_leaf_.stats.block_time = 12345;
    checkpoint_leaf_.stats.random_seed = hv(5, 6, 7, 8);
    Tree checkpoints(32);
    checkpoints.set_leaf(0, hv(100));
    checkpoints.set_leaf(1, hv(101));
    checkpoints.set_leaf(kCheckpointId, checkpoint_leaf_.vfhash());
    checkpoint_proof_ = checkpoints.get_leaf(kCheckpointId);
  }

  // A user's leaf at the checkpoint, before any session of it.
  static vd::VYNUserLeaf initial_user_leaf(const VHashOut& stand_in_fingerprint, uint64_t user_id,
                                           uint64_t last_checkpoint_id) {
    vd::VYNUserLeaf leaf;
    leaf.public_key = h2(stand_in_fingerprint, key_param_of(user_id));
    leaf.user_state_tree_root = vyn_crypto::hash::get_zero_hash<VHashOut>(24);
    leaf.balance = 1000;
    leaf.nonce = kStartNonce;
    leaf.last_checkpoint_id = last_checkpoint_id;
    leaf.event_index = 4;
    leaf.user_id = user_id;
    return leaf;
  }
  static VHashOut key_param_of(uint64_t user_id) { return hv(77, 78, 79, 80 + (user_id - kUserId)); }

  uint64_t user_id() const { return user_id_; }
  const std::vector<MerkleProofCore<>>& step_whitelist() const { return step_whitelist_; }
  const vd::VYNUserLeaf& start_user_leaf() const { return user_; }
  const VHashOut& key_param() const { return key_param_; }
  const ups::UserProvingSessionHeader& header() const { return header_; }
  const std::vector<SessionLeaf>& leaves() const { return leaves_; }
  const Tree& proof_tree() const { return proof_tree_; }
  const VHashOut& checkpoint_tree_root() const { return checkpoint_proof_.root; }
  // The realm's view of the session's checkpoint, for carrying it to the next one.
  const vyn_core::VYNCheckpointGlobalStateRoots& state_roots() const { return roots_; }
  const vd::VYNCheckpointLeaf& checkpoint_leaf() const { return checkpoint_leaf_; }
  const MerkleProofCore<>& checkpoint_proof() const { return checkpoint_proof_; }
  const MerkleProofCore<>& user_proof() const { return user_proof_; }

  std::vector<ups::UPSStartStepInput> start_inputs;
  std::vector<ups::UPSCFCStandardTransactionCircuitInput> standard_inputs;
  std::vector<ups::UPSCFCDeferredTransactionCircuitInput> deferred_inputs;
  std::vector<ups::UserProvingSessionHeader> headers;  // after each step
  std::vector<VHashOut> stacks_before;                 // stack before each call

  void start() {
    header_.ups_step_circuit_whitelist_root = step_whitelist_.front().root;
    header_.session_start_context = {F{kCheckpointId}, checkpoint_proof_.root, checkpoint_leaf_.vfhash(), user_};
    header_.current_state.user_leaf = user_;
    header_.current_state.user_leaf.last_checkpoint_id = kCheckpointId;
    header_.current_state.deferred_tx_debt_tree_root = deferred_.root();
    header_.current_state.inline_tx_debt_tree_root = inline_.root();
    header_.current_state.tx_hash_stack = VHashOut{};
    header_.current_state.tx_count = F::ZERO;
    start_inputs.push_back({header_, checkpoint_leaf_, roots_, checkpoint_proof_, user_proof_});
    push_step_leaf(LeafKind::Start, 0, start_inputs.size() - 1);
  }

  static CallPlan simple_call(uint64_t salt) {
    return CallPlan{kContractId, kMethodId, {F{salt}, F{salt + 1}}, kNumOutputs, hv(500 + salt, 1, 2, 3), {}, {}, 0};
  }
  static CallPlan fee_burn() {
    return CallPlan{rc::FEE_BURN_CONTRACT_ID, rc::FEE_BURN_METHOD_ID, {F{rc::FEE_BURN_AMOUNT}}, 0, hv(900), {}, {}, 0};
  }
  // The same calls writing real state: one slot of the contract, one of the fee contract.
  static CallPlan writing_call(uint64_t salt, uint8_t state_tree_height = 0) {
    auto c = simple_call(salt);
    c.state_writes = {{salt % (uint64_t{1} << kStateTreeHeight), hv(700 + salt, 7)}};
    c.state_tree_height = state_tree_height;
    return c;
  }
  static CallPlan writing_fee_burn() {
    auto c = fee_burn();
    c.state_writes = {{0, hv(900, 9)}};
    return c;
  }
  static zvk::ZVKProvingSessionCompactMethodCall compact(const CallPlan& c) {
    return zvk::ZVKProvingSessionSimpleMethodCall{F{c.contract_id}, F{c.method_id}, c.inputs}.to_compact();
  }

  // A call that defers another, then the deferred call paid off.
  void defer_then_pay(uint64_t salt) {
    auto first = simple_call(salt);
    const auto later = simple_call(salt + 6);
    first.adds_deferred.push_back(compact(later));
    standard_call(first);
    deferred_call(later, next_debt_index_ - 1);
  }

  // A standard call; the next leaves are the call's proof and the step's proof.
  void standard_call(const CallPlan& call) {
    auto step = call_step(call, std::nullopt);
    const auto prev = previous_step();
    standard_inputs.push_back({prev, std::move(step)});
    push_step_leaf(LeafKind::Standard, 1, standard_inputs.size() - 1);
  }

  // A call that pays off the deferred call at `debt_index`.
  void deferred_call(const CallPlan& call, uint64_t debt_index) {
    const DeltaMerkleProofCore<> pop = deferred_.set_leaf(debt_index, VHashOut{});
    auto step = call_step(call, pop.new_root);
    const auto prev = previous_step();
    deferred_inputs.push_back({prev, {std::move(step), pop}});
    push_step_leaf(LeafKind::Deferred, 2, deferred_inputs.size() - 1);
  }

  // The signature proof's leaf, then the end-cap input signing `nonce`.
  ups::UPSEndCapFromProofTreeGadgetInput sign_and_end(uint64_t nonce, uint64_t slots_modified = 7) {
    const auto data = ups::VYNUserProvingSessionSignatureDataCompact::from_header(header_, nonce);
    const auto ctx = ups::make_sign_context(header_.session_start_context.checkpoint_tree_root,
                                            header_.current_state.user_leaf);
    const VHashOut signed_hash = data.get_sig_action_for_user(network_id_, user_id_, nonce, ctx).signed_hash();
    const VHashOut sig_pis = h2(signed_hash, key_param_);
    const uint64_t sig_index = push_leaf({LeafKind::StandIn, stand_in_fp_, sig_pis, signed_hash, key_param_, 0});

    ups::UPSEndCapFromProofTreeGadgetInput in;
    in.verify_previous_ups_step_input = previous_step();
    in.verify_zk_signature_proof_input = {stand_in_fp_, sig_pis, proof_tree_.get_leaf(sig_index)};
    in.user_public_key_param = key_param_;
    in.nonce = F{nonce};
    in.slots_modified = F{slots_modified};
    in.second_to_last_tx_hash_stack = stacks_before.empty() ? VHashOut{} : stacks_before.back();
    return in;
  }

  // The native public inputs of an end cap over this session.
  VHashOut end_cap_public_inputs(uint64_t nonce, uint64_t slots_modified) const {
    auto end_leaf = header_.current_state.user_leaf;
    end_leaf.nonce = nonce;
    const vyn_core::UPSEndCapResultCompact result{user_.vfhash(), end_leaf.vfhash(), checkpoint_proof_.root,
                                                  F{user_id_}};
    const VHashOut result_hash = result.vfhash();
    std::vector<F> pis(result_hash.elements().begin(), result_hash.elements().end());
    pis.insert(pis.end(), {F{rc::FEE_BURN_AMOUNT}, F::ONE, header_.current_state.tx_count, F{slots_modified}});
    return hn(pis);
  }

  // What the user submits to the realm edge beside the end-cap proof.
  vyn_data::guta::end_cap_input::SubmitUserEndCapNonProofInput end_cap_submission(uint64_t nonce,
                                                                                  uint64_t slots_modified) const {
    vyn_data::guta::end_cap_input::SubmitUserEndCapNonProofInput in;
    auto& core = in.core;
    core.new_user_leaf = header_.current_state.user_leaf;
    core.new_user_leaf.nonce = nonce;
    core.checkpoint_id = F{kCheckpointId};
    core.stats = {F{rc::FEE_BURN_AMOUNT}, F::ONE, header_.current_state.tx_count, F{slots_modified}};
    core.state_transition = {user_.vfhash(), core.new_user_leaf.vfhash(), checkpoint_proof_.root, F{user_id_}};
    in.contract_state_updates = contract_state_updates_;
    return in;
  }

 private:
  uint64_t push_leaf(SessionLeaf leaf) {
    const uint64_t index = leaves_.size();
    proof_tree_.set_leaf(index, h2(leaf.fingerprint, leaf.public_inputs));
    leaves_.push_back(leaf);
    return index;
  }

  // The step's proof: public inputs H(tree root before it, its header).
  void push_step_leaf(LeafKind kind, size_t whitelist_index, size_t input_index) {
    const VHashOut pis = h2(proof_tree_.root(), header_.vfhash());
    last_step_index_ = push_leaf({kind, step_fps_[whitelist_index], pis, {}, {}, input_index});
    last_step_whitelist_ = whitelist_index;
    headers.push_back(header_);
  }

  ups::VerifyPreviousUPSStepProofInProofTreeInput previous_step() const {
    const auto proof = proof_tree_.get_leaf(last_step_index_);
    ups::VerifyPreviousUPSStepProofInProofTreeInput in;
    in.proof_attestation_witness = {step_fps_[last_step_whitelist_], headers.back().vfhash(), proof, proof};
    in.previous_step_header = headers.back();
    in.ups_circuit_whitelist_merkle_proof = step_whitelist_[last_step_whitelist_];
    return in;
  }

  ups::UPSVerifyCFCStandardStepInput call_step(const CallPlan& call, std::optional<VHashOut> popped_root) {
    const bool fee = call.contract_id == rc::FEE_BURN_CONTRACT_ID;
    auto& state = header_.current_state;
    stacks_before.push_back(state.tx_hash_stack);

    const VHashOut start_deferred = popped_root.value_or(state.deferred_tx_debt_tree_root);
    const auto old_leaf = user_contracts_.get_leaf(call.contract_id);
    const VHashOut start_state_root = old_leaf.value == VHashOut{}
                                          ? vyn_crypto::hash::get_zero_hash<VHashOut>(kStateTreeHeight)
                                          : old_leaf.value;
    const uint64_t pivot = next_debt_index_;
    for (const auto& d : call.adds_deferred) deferred_.set_leaf(next_debt_index_++, d.vfhash());
    VHashOut new_state_root = call.new_state_root;
    std::vector<DeltaMerkleProofCore<>> state_updates;
    if (!call.state_writes.empty()) {
      const uint8_t height = call.state_tree_height ? call.state_tree_height : kStateTreeHeight;
      auto& tree = state_trees_.try_emplace(call.contract_id, height).first->second;
      for (const auto& [slot, value] : call.state_writes) state_updates.push_back(tree.set_leaf(slot, value));
      new_state_root = tree.root();
    }
    const DeltaMerkleProofCore<> update = user_contracts_.set_leaf(call.contract_id, new_state_root);
    contract_state_updates_.push_back({update, std::move(state_updates)});

    zvk::ZorvikCFCUserTransactionInputContext ctx;
    ctx.proving_session_start_ctx = {F{kCheckpointId}, checkpoint_proof_.root, checkpoint_leaf_, roots_, user_};
    ctx.transaction_call_start_ctx = {state.user_leaf.user_state_tree_root, start_state_root, compact(call),
                                      start_deferred, F{state.user_leaf.balance}, F{state.user_leaf.event_index}};
    ctx.transaction_end_ctx = {new_state_root, deferred_.root(), hv(31, 32), F{call.outputs_length}, F::ZERO,
                               F::ZERO};

    // The call's own proof, attested against the tree as it stands.
    const VHashOut ctx_hash = ctx.vfhash();
    const VHashOut root_before = proof_tree_.root();
    const uint64_t fn_index = push_leaf({LeafKind::StandIn, stand_in_fp_, h2(root_before, ctx_hash), root_before,
                                         ctx_hash, 0});
    const auto fn_proof = proof_tree_.get_leaf(fn_index);

    ups::UPSVerifyCFCStandardStepInput step;
    step.checkpoint_state = {checkpoint_leaf_.to_compact(), roots_};
    step.verify_cfc_proof_input = {stand_in_fp_, ctx_hash, fn_proof, fn_proof};
    step.cfc_inclusion_proof = {{fee ? fee_contract_ : contract_, fee ? fee_contract_proof_ : contract_proof_},
                                fee ? fee_function_proof_ : function_proof_};
    step.process_cfc_state_delta_input = {ctx, update, deferred_.get_leaf(pivot), inline_.get_leaf(0)};

    state.user_leaf.user_state_tree_root = update.new_root;
    state.deferred_tx_debt_tree_root = deferred_.root();
    state.tx_hash_stack = h2(state.tx_hash_stack, compact(call).vfhash());
    state.tx_count = state.tx_count + F::ONE;
    return step;
  }

  std::array<VHashOut, 3> step_fps_;
  VHashOut stand_in_fp_;
  uint64_t network_id_;
  uint64_t user_id_;
  std::vector<MerkleProofCore<>> step_whitelist_;
  VHashOut key_param_;
  vd::VYNUserLeaf user_;
  vd::VYNContractLeaf contract_, fee_contract_;
  MerkleProofCore<> function_proof_, fee_function_proof_, contract_proof_, fee_contract_proof_, user_proof_,
      checkpoint_proof_;
  vyn_core::VYNCheckpointGlobalStateRoots roots_;
  vd::VYNCheckpointLeaf checkpoint_leaf_;
  Tree proof_tree_, user_contracts_, deferred_, inline_;
  std::map<uint64_t, Tree> state_trees_;
  std::vector<vyn_data::guta::end_cap_input::VYNContractStateUpdateHistory> contract_state_updates_;
  uint64_t next_debt_index_ = 0;
  ups::UserProvingSessionHeader header_;
  std::vector<SessionLeaf> leaves_;
  uint64_t last_step_index_ = 0;
  size_t last_step_whitelist_ = 0;
};

// Proves every leaf of the fixture's session tree in order with the set's circuits and
// the stand-in, folds them with the session tree's recursion circuits, and returns the
// root aggregate's input for the end cap. Fails the current test on any error.
struct ProvenSession {
  std::vector<varnak2::ProofWithPublicInputs> leaf_proofs;
  std::optional<rc::UPSEndCapAggregateInput> aggregate;
};

inline varnak2::ProveResult prove_leaf(const rc::UPSSessionCircuitSet& set, const StandInCircuit& stand_in,
                                       const SessionFixture& fx, const SessionLeaf& leaf,
                                       varnak2::RandomSource* rng = nullptr) {
  switch (leaf.kind) {
    case LeafKind::Start: return set.start_circuit.prove_base_inner(fx.start_inputs[leaf.input_index], rng);
    case LeafKind::Standard: return set.standard_circuit.prove_base_inner(fx.standard_inputs[leaf.input_index], rng);
    case LeafKind::Deferred: return set.deferred_circuit.prove_base_inner(fx.deferred_inputs[leaf.input_index], rng);
    case LeafKind::StandIn: return stand_in.prove(leaf.a, leaf.b, rng);
  }
  return std::unexpected(varnak2::ProverError{varnak2::ProverErrorKind::Witness, "unknown leaf"});
}

inline const varnak2::VerifierOnlyCircuitData& leaf_verifier_data(const rc::UPSSessionCircuitSet& set,
                                                                  const StandInCircuit& stand_in,
                                                                  const SessionLeaf& leaf) {
  switch (leaf.kind) {
    case LeafKind::Start: return set.start_circuit.built.circuit_data->verifier_data;
    case LeafKind::Standard: return set.standard_circuit.built.circuit_data->verifier_data;
    case LeafKind::Deferred: return set.deferred_circuit.built.circuit_data->verifier_data;
    case LeafKind::StandIn: break;
  }
  return stand_in.built.circuit_data->verifier_data;
}

inline std::optional<rc::UPSEndCapAggregateInput> aggregate_session(
    const rc::UPSSessionCircuitSet& set, const StandInCircuit& stand_in, const SessionFixture& fx,
    const std::vector<varnak2::ProofWithPublicInputs>& proofs) {
  namespace vr = vyn_common_circuit::treeprover::vrecursion;
  vr::PortableVTreeRecursionManager manager(rc::UPS_PROOF_TREE_HEIGHT);
  for (size_t i = 0; i < proofs.size(); ++i) {
    const SessionLeaf& leaf = fx.leaves()[i];
    auto r = manager.injest_single_leaf_proof({proofs[i], leaf_verifier_data(set, stand_in, leaf), i, leaf.fingerprint});
    if (!r) return std::nullopt;
  }
  if (!manager.finalize_tree(set.recursion_circuits) || manager.agg_proofs().size() != 1) return std::nullopt;
  return set.end_cap_aggregate_input(manager.agg_proofs().front());
}

// The whole session of `fx` proven and folded, then its end cap over `end_input`: the
// end-cap proof, or what failed.
inline std::expected<varnak2::ProofWithPublicInputs, std::string> prove_end_cap(
    const rc::UPSSessionCircuitSet& set, const StandInCircuit& stand_in, const SessionFixture& fx,
    const ups::UPSEndCapFromProofTreeGadgetInput& end_input, varnak2::RandomSource* rng = nullptr) {
  std::vector<varnak2::ProofWithPublicInputs> proofs;
  for (const auto& leaf : fx.leaves()) {
    auto p = prove_leaf(set, stand_in, fx, leaf, rng);
    if (!p) return std::unexpected("session step: " + p.error().message);
    proofs.push_back(std::move(*p));
  }
  const auto agg = aggregate_session(set, stand_in, fx, proofs);
  if (!agg) return std::unexpected(std::string("the session tree did not fold to one proof"));
  auto end_cap = set.end_cap_circuit.prove_base(end_input, agg->agg_whitelist_proof, agg->agg_header, agg->agg_proof,
                                                agg->agg_verifier_data, rng);
  if (!end_cap) return std::unexpected("end cap: " + end_cap.error().message);
  return std::move(*end_cap);
}

}  // namespace ups_fixture
