// The user proving session manager over the token checkpoint with a stand-in backend:
// the order of the session tree's leaves and calls (deferred calls nested), the header
// after each step, the refusals of a wrong signature proof and what the end cap submits.
#include <gtest/gtest.h>

#include "prove_proxy_stand_in.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_prover/local/wallet/session_manager.hpp"
#include "zvk_token_fixture.hpp"

namespace wallet = vyn_prover::local::wallet;
using namespace zvk_fixture;
using stand_in::StandInBackend;
using stand_in::stand_in_data;
using stand_in::stand_in_proof;
using vyn_data::ups::LocalCircuitType;

namespace {

// Answers the common data of any contract's function.
class SessionBackend final : public native::ProveProxyRpcTrait {
 public:
  StandInBackend inner;
  // Filled in the order functions are proven. It is mutable because the trait's methods are const.
  // The second number is the id the session passes to the backend, which is the function's
  // position in the code and not its method id.
  mutable std::vector<std::pair<uint64_t, uint32_t>> proven_calls;

  native::BackendResult<ProofWithPublicInputs> prove_ups_start(const vyn_data::ups::UPSStartStepInput& i) const override {
    return inner.prove_ups_start(i);
  }
  native::BackendResult<void> register_contract_circuits(uint64_t id, const vyn_data::vdata::ContractCodeDefinition&) const override {
    // Nothing is built: the id is noted and the call succeeds. Repeats are kept, so a test can
    // count registrations as well as see which contracts they were for.
    registered.push_back(id);
    return {};
  }
  mutable std::vector<uint64_t> registered;
  native::BackendResult<uint64_t> get_method_id(uint64_t c, const std::string& n) const override {
    return inner.get_method_id(c, n);
  }
  native::BackendResult<native::VCommonCircuitData> get_contract_method_common_data(
      uint64_t contract_id, uint32_t method_id) const override {
    // The number picks a separate face per function: contract 8 with id 0 gives 9080, contract 6
    // with id 1 gives 9061. Ids have to stay below 10 for this, since contract 8 with id 10 would
    // give 9090, the same as contract 9 with id 0.
    return stand_in::face(9000 + 10 * contract_id + method_id);
  }
  native::BackendResult<ProofWithPublicInputs> prove_contract_call(
      uint64_t contract_id, uint32_t method_id, const vyn_exec::vm::ZorvikContractFunctionCircuitInput&) const override {
    // The answer is the same proof for any function and input, so proofs can't tell calls apart;
    // tests compare this list instead.
    proven_calls.emplace_back(contract_id, method_id);
    return stand_in_proof(5);
  }
  native::BackendResult<ProofWithPublicInputs> prove_ups_cfc_standard_tx(
      const vyn_data::ups::UPSCFCStandardTransactionCircuitInput& i) const override {
    // A full copy, because the argument is only a reference to the session's input. It is stored
    // as soon as the step is asked for, so it stays readable even when a later part of the same
    // call fails.
    standard_inputs.push_back(i);
    return stand_in_proof(6);
  }
  mutable std::vector<vyn_data::ups::UPSCFCStandardTransactionCircuitInput> standard_inputs;
  native::BackendResult<ProofWithPublicInputs> prove_ups_cfc_deferred_tx(
      const vyn_data::ups::UPSCFCDeferredTransactionCircuitInput&) const override {
    // Deferred steps leave no record here. Tests follow them through the manager's calls() and
    // leaf_kinds().
    return stand_in_proof(7);
  }
  native::BackendResult<ProofWithPublicInputs> prove_zk_sign(const VHashOut& k, const VHashOut& s) const override {
    return inner.prove_zk_sign(k, s);
  }
  native::BackendResult<ProofWithPublicInputs> prove_secp_sign(
      const vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature& s) const override {
    return inner.prove_secp_sign(s);
  }
  native::BackendResult<ProofWithPublicInputs> prove_ups_end_cap(
      const native::SessionCircuitInfoStore& store, const vyn_data::ups::UPSEndCapFromProofTreeGadgetInput& i,
      const native::AggProofRecord& root) const override {
    return inner.prove_ups_end_cap(store, i, root);
  }
  const native::LocalCommonCircuitsData& common_circuits_data() const override { return inner.common_circuits_data(); }
  varnak2::ProveResult prove_single_leaf_circuit(const VHashOut& a, const native::DeltaProof& b,
                                                 const ProofWithPublicInputs& c, const varnak2::VerifierOnlyCircuitData& d) const override {
    return inner.prove_single_leaf_circuit(a, b, c, d);
  }
  varnak2::ProveResult prove_two_leaf_circuit(const VHashOut& a, const native::DeltaProof& b,
                                              const ProofWithPublicInputs& c, const varnak2::VerifierOnlyCircuitData& d,
                                              const native::DeltaProof& e, const ProofWithPublicInputs& f,
                                              const varnak2::VerifierOnlyCircuitData& g) const override {
    return inner.prove_two_leaf_circuit(a, b, c, d, e, f, g);
  }
  varnak2::ProveResult prove_two_agg_circuit(const native::MerkleProof& a,
                                             const vyn_crypto::common::VRecursionAggStandardHeader& b,
                                             const ProofWithPublicInputs& c, const varnak2::VerifierOnlyCircuitData& d,
                                             const native::MerkleProof& e,
                                             const vyn_crypto::common::VRecursionAggStandardHeader& f,
                                             const ProofWithPublicInputs& g, const varnak2::VerifierOnlyCircuitData& h) const override {
    return inner.prove_two_agg_circuit(a, b, c, d, e, f, g, h);
  }
  varnak2::ProveResult prove_left_agg_right_leaf_circuit(const native::MerkleProof& a,
                                                         const vyn_crypto::common::VRecursionAggStandardHeader& b,
                                                         const ProofWithPublicInputs& c, const varnak2::VerifierOnlyCircuitData& d,
                                                         const native::DeltaProof& e, const ProofWithPublicInputs& f,
                                                         const varnak2::VerifierOnlyCircuitData& g) const override {
    return inner.prove_left_agg_right_leaf_circuit(a, b, c, d, e, f, g);
  }
};

constexpr uint64_t NEST = 8;
// These are method ids, a separate numbering from the positions 0 to 3 that the four functions
// take in the deployed code.
constexpr uint32_t FAN = 10, D1 = 11, D2 = 12, E = 13;

// f(x): writes x into `slot`, then defers each call of `defers` with its one input.
ZVKFunctionCircuitDefinition trace_writer(const char* name, uint32_t method, uint64_t slot,
                                          std::vector<std::pair<uint32_t, uint64_t>> defers) {
  VExecContext ctx;
  const SymFeltRef x = ctx.add_input();
  // The input fills element 0 of the slot and the other three elements are zero. Each function of
  // the nested contract is given its own slot, so no call overwrites what another wrote.
  EXPECT_TRUE(ctx.cset_state_hash_at(felt(slot), {x, felt(0), felt(0), felt(0)}));
  for (auto [callee, arg] : defers) {
    const std::vector<SymFeltRef> args{felt(arg)};
    // The target is the running contract's own id, read by an opcode at execution, so the
    // definition never names NEST. The loop keeps the order of `defers`, and that order decides
    // where each call lands in the debt tree.
    EXPECT_TRUE(ctx.cinvoke_external_contract_function_deferred(make_inline_ref(ZVKOpType::GetContractId, 0), felt(callee), args));
  }
  const std::vector<SymFeltRef> outs{x};
  return VYNCompileResult::compile_exec(name, method, ctx, outs).value();
}

// The nested contract: fan defers d1 then d2; d1 defers e(1) then e(2).
void deploy_nested(World& w) {
  vyn_data::vdata::ContractCodeDefinition code;
  code.state_tree_height = 16;
  // The order of this list sets the positions that resolve_contract_function returns: fan 0, d1 1,
  // d2 2, e 3. Moving an entry breaks the check that fan resolves to position 0.
  for (const auto& f : {trace_writer("fan", FAN, 1, {{D1, 7}, {D2, 8}}), trace_writer("d1", D1, 2, {{E, 1}, {E, 2}}),
                        trace_writer("d2", D2, 3, {}), trace_writer("e", E, 4, {})})
    code.functions.push_back(zorvik_fc_to_cfc_code_definition(f));
  ASSERT_TRUE(w.store->set(vyn_data::vdata::ContractCodeDefinition::store_key(NEST, World::C).to_bytes(), *code.to_bytes()));
  // The 16 matches the state_tree_height given to the code above; change both together.
  const vyn_data::vdata::VYNContractLeaf leaf{h(2), h(3), 16};
  w.put(vyn_data::vdata::VYNContractLeaf::store_key(NEST, World::C), leaf);
  // The contract leaf is written twice: whole under its store key, and here as a hash in the
  // contract tree. The two must come from the same `leaf`, or the stored contract no longer
  // matches its tree.
  ASSERT_TRUE(KVVMerkleTreeModelCore::set_leaf(*w.store, {3, 3, 0, 0, 24, NEST, World::C}, leaf.vfhash()));
}

struct SessionSetUp {
  SessionBackend backend;
  native::SessionCircuitInfoStore info;
  // The circuit info has to be registered before open(), which hands `info` to the manager.
  SessionSetUp() { backend.register_info(info); }
  wallet::UserProvingSessionManager open() {
    auto m = wallet::UserProvingSessionManager::create(checkpoint().w->session(), info,
                                                         stand_in_data().ups_circuit_whitelist_root);
    EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().message);
    return std::move(*m);
  }
};

}  // namespace

TEST(WalletSessionManager, NestedDeferredCallsAreProvenDepthFirstLastMadeFirst) {
  // The static makes the deployment run once per process, even when the test is repeated, since
  // the world it writes to belongs to the fixture and not to this test.
  static const bool deployed = [] {
    deploy_nested(*checkpoint().w);
    return true;
  }();
  ASSERT_TRUE(deployed);
  SessionSetUp s;
  auto m = s.open();
  ASSERT_TRUE(m.prove_ups_start(s.backend).has_value());
  EXPECT_EQ(m.last_step().circuit_id.circuit_type, LocalCircuitType::UPSStart);
  auto fan = m.resolve_contract_function(NEST, FAN);
  ASSERT_TRUE(fan.has_value()) << fan.error().message;
  // Position 0 in the code, although fan's method id is 10. The prove calls below take this
  // position together with the definition in `second`.
  EXPECT_EQ(fan->first, 0u);
  auto r = m.prove_standard_call(s.backend, NEST, fan->first, fan->second, {F{5}});
  ASSERT_TRUE(r.has_value()) << r.error().message;

  std::vector<std::pair<uint64_t, uint64_t>> order;  // method, first input
  // With input 5, fan defers d1(7) and d2(8), and d1 defers e(1) and e(2). The expected list puts
  // d1 and all its nested calls before d2, so fan's own calls run in the order made, while d1's
  // pair runs in reverse, e(2) before e(1).
  for (const auto& c : m.calls()) order.emplace_back(c.method_id.to_canonical_u64(), c.inputs.at(0).to_canonical_u64());
  EXPECT_EQ(order, (std::vector<std::pair<uint64_t, uint64_t>>{{FAN, 5}, {D1, 7}, {E, 2}, {E, 1}, {D2, 8}}));
  // Start, then a function proof and a step proof per call.
  EXPECT_EQ(m.leaf_kinds(), (std::vector<uint64_t>{1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1}));
  EXPECT_EQ(m.last_step().circuit_id.circuit_type, LocalCircuitType::UPSCFCDeferred);
  // Each of the five calls adds one, deferred ones included, and the start step adds none. The
  // previous header is the one before the last step, so it reads 4.
  EXPECT_EQ(m.header().current_state.tx_count, F{5});
  EXPECT_EQ(m.previous_header().current_state.tx_count, F{4});
  // The call made two deferred calls: its pivot is the first free index before it, where
  // the leaves from the pivot on read as empty give the call's start root (the step
  // circuit's check) and the proof's own root is its end root.
  ASSERT_EQ(s.backend.standard_inputs.size(), 1u);
  const auto& delta = s.backend.standard_inputs[0].standard_cfc_step.process_cfc_state_delta_input;
  const auto& pivot = delta.deferred_tx_debt_pivot_proof;
  // No debt was open before fan ran, so the first free index is 0.
  EXPECT_EQ(pivot.index, 0u);
  // Starts from an empty leaf in the pivot's place, although the proof itself was taken after
  // fan's calls were added.
  VHashOut historical = vyn_crypto::hash::get_zero_hash<VHashOut>(0);
  for (size_t level = 0; level < pivot.siblings.size(); ++level) {
    // A set bit means the sibling lies to the left, holding entries older than the pivot, and it
    // is kept. A clear bit means it lies to the right, holding later entries, and the empty
    // subtree of that level replaces it. Index 5, binary 101, would keep the siblings at levels 0
    // and 2; index 0 keeps none, so the result is the root of an empty tree.
    const bool right = (pivot.index >> level) & 1;
    historical = right ? vyn_crypto::hash::PoseidonHash::v_two_to_one(pivot.siblings[level], historical)
                       : vyn_crypto::hash::PoseidonHash::v_two_to_one(historical,
                                                                      vyn_crypto::hash::get_zero_hash<VHashOut>(level));
  }
  EXPECT_EQ(historical, delta.cfc_transaction_input_context.transaction_call_start_ctx.start_deferred_tx_debt_tree_root);
  EXPECT_EQ(pivot.root, delta.cfc_transaction_input_context.transaction_end_ctx.end_deferred_tx_debt_tree_root);
  // Guards the two checks above: had fan deferred nothing, both roots would be equal and the
  // checks would pass without showing anything.
  EXPECT_NE(pivot.root, historical);
  // The caller registered no contract: each deferred call's contract is registered before
  // its function is proven.
  EXPECT_EQ(s.backend.registered, (std::vector<uint64_t>(4, NEST)));
  // Every deferred debt was repaid.
  EXPECT_TRUE(m.store().debt_tree.items.empty());
  // The header and the local store each track the debt tree, and after the last repayment they
  // must agree on its root.
  EXPECT_EQ(m.header().current_state.deferred_tx_debt_tree_root,
            m.store().debt_tree.get_latest_tx_debt_leaf(m.store().debt_store).value().root);
}

TEST(WalletSessionManager, UnknownMethodsAndBadSignatureProofsAreRefused) {
  SessionSetUp s;
  auto m = s.open();
  ASSERT_TRUE(m.prove_ups_start(s.backend).has_value());
  EXPECT_EQ(m.resolve_contract_function(TOKEN, 99).error().message, "method (99) not found in contract 6");
  // No fee-burn contract on this checkpoint: the burn call names it.
  EXPECT_FALSE(m.prove_burn_fee(s.backend).has_value());

  const VHashOut key_param = h(42);
  const uint64_t nonce = World::NONCE + 1;
  ProofWithPublicInputs five = stand_in_proof(1);
  // One element too many, to reach the length check, which comes before any comparison of values.
  // The unchanged proof used further down passes that check and fails on its contents.
  five.public_inputs.push_back(F{0});
  const size_t leaves = m.leaf_kinds().size();
  const auto vd = stand_in::face(1).verifier_config.to_verifier_data();
  EXPECT_EQ(m.prove_end_cap(s.backend, 1, nonce, h(5), key_param, five, vd).error().message,
            "signature proof must have 4 public inputs");
  // A refused signature must add no leaf, so the session can still be closed with a correct one.
  EXPECT_EQ(m.leaf_kinds().size(), leaves);
  auto wrong = m.prove_end_cap(s.backend, 1, nonce, h(5), key_param, stand_in_proof(1), vd);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().message.starts_with("invalid signature for ups session, likely incorrect sighash\n\""))
      << wrong.error().message;
  EXPECT_EQ(m.leaf_kinds().size(), leaves);

  // The sighash binds the nonce: a nonce other than the leaf's changes it.
  EXPECT_NE(m.get_sighash(1, nonce), m.get_sighash(1, World::NONCE));
  // The first argument is bound as well, so a signature made for one value does not fit another.
  EXPECT_NE(m.get_sighash(1, nonce), m.get_sighash(2, nonce));
}

TEST(WalletSessionManager, AContractCallIsProvenThenItsFeeBurn) {
  SessionSetUp s;
  auto m = s.open();
  ASSERT_TRUE(m.prove_ups_start(s.backend).has_value());
  auto mint = m.resolve_contract_function(TOKEN, MINT);
  ASSERT_TRUE(mint.has_value()) << mint.error().message;
  // Contract 0 (the fee burn) is not on this checkpoint: the call stays proven, the burn fails.
  auto r = m.prove_contract_call(s.backend, TOKEN, mint->first, mint->second, {F{100}});
  ASSERT_FALSE(r.has_value());
  // The expected text is taken from resolving the burn method directly, which shows that the
  // failure comes from that lookup and not from the mint.
  EXPECT_EQ(r.error().message, m.resolve_contract_function(wallet::FEE_BURN_CONTRACT_ID, wallet::FEE_BURN_METHOD_ID).error().message);
  ASSERT_EQ(m.calls().size(), 1u);
  // The call record holds the method id, while the backend was given the position in the code.
  // Also, an error from prove_contract_call does not mean that nothing was proven: the mint
  // remains in the session.
  EXPECT_EQ(m.calls()[0].method_id, F{MINT});
  EXPECT_EQ(s.backend.proven_calls, (std::vector<std::pair<uint64_t, uint32_t>>{{TOKEN, mint->first}}));
}

TEST(WalletSessionManager, IntoCleanForUserStartsOverOnTheSameStore) {
  SessionSetUp s;
  auto m = s.open();
  ASSERT_TRUE(m.prove_ups_start(s.backend).has_value());
  auto mint = m.resolve_contract_function(TOKEN, MINT);
  ASSERT_TRUE(m.prove_standard_call(s.backend, TOKEN, mint->first, mint->second, {F{100}}).has_value());
  // The user and the start context are read first because into_clean_for_user consumes the
  // manager, and `m` must not be used after the move.
  const uint64_t user = m.store().user_id.to_canonical_u64();
  const auto start = m.header().session_start_context;
  auto fresh = std::move(m).into_clean_for_user(user);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().message;
  EXPECT_TRUE(fresh->calls().empty());
  EXPECT_TRUE(fresh->leaf_kinds().empty());
  EXPECT_EQ(fresh->last_step().circuit_id.circuit_type, LocalCircuitType::Unknown);
  EXPECT_EQ(fresh->header().session_start_context, start) << "the old session's writes are gone";
  EXPECT_EQ(fresh->store().user_id, F{user});
  // The fresh one proves again from the start.
  EXPECT_TRUE(fresh->prove_ups_start(s.backend).has_value());

  // Another user of the same store.
  auto other = std::move(*fresh).into_clean_for_user(World::OTHER);
  ASSERT_TRUE(other.has_value()) << other.error().message;
  EXPECT_EQ(other->store().user_id, F{World::OTHER});
  // The start context depends on the user, so a session can't be carried over from one user to
  // another.
  EXPECT_NE(other->header().session_start_context, start);
}

TEST(WalletSessionManager, TheEndCapSignsTheSessionAndTheSubmissionReportsTheFee) {
  SessionSetUp s;
  auto m = s.open();
  ASSERT_TRUE(m.prove_ups_start(s.backend).has_value());
  auto mint = m.resolve_contract_function(TOKEN, MINT);
  ASSERT_TRUE(mint.has_value()) << mint.error().message;
  ASSERT_TRUE(m.prove_standard_call(s.backend, TOKEN, mint->first, mint->second, {F{100}}).has_value());
  // The start and the mint have left three leaves to aggregate; the signature joins them later, in
  // prove_end_cap.
  ASSERT_TRUE(m.finalize_tree(s.backend).has_value());
  // The function is proven in at its place in the code: leaf 2 x position, whose level-0
  // sibling carries the method id the step circuit reads.
  ASSERT_FALSE(s.backend.standard_inputs.empty());
  const auto& function_proof = s.backend.standard_inputs[0].standard_cfc_step.cfc_inclusion_proof.contract_function_merkle_proof;
  EXPECT_EQ(function_proof.index, 2u * mint->first);
  EXPECT_EQ(function_proof.value, h(0xF00 + MINT));
  // Position p puts the function at leaf 2p and its method id at leaf 2p + 1, so the level-0
  // sibling is the method id's leaf.
  EXPECT_EQ(function_proof.siblings.at(0).elements()[0], F{MINT});

  const uint64_t nonce = World::NONCE + 1;
  const VHashOut key_param = h(42);
  // The manager expects the hash of the sighash and the key parameter, in this order. The 1 and
  // the nonce must be the same values that prove_end_cap receives below, or the signature is
  // refused.
  const VHashOut expected = vyn_crypto::hash::PoseidonHash::v_two_to_one(m.get_sighash(1, nonce), key_param);
  ProofWithPublicInputs signature;
  signature.public_inputs.assign(expected.hash.elements.begin(), expected.hash.elements.end());
  auto end_cap = m.prove_end_cap(s.backend, 1, nonce, stand_in_data().zk_circuit.fingerprint, key_param, signature,
                                 s.backend.zk_circuit_verifier_config());
  ASSERT_TRUE(end_cap.has_value()) << end_cap.error().message;
  // The last leaf, of kind 3, is the signature, added by prove_end_cap after the start, function
  // and step leaves.
  EXPECT_EQ(m.leaf_kinds(), (std::vector<uint64_t>{1, 2, 1, 3}));
  EXPECT_EQ(m.proof_tree().agg_proofs().size(), 1u);
  EXPECT_EQ(m.header().current_state.user_leaf.nonce, nonce);

  auto api = m.get_api_input();
  ASSERT_TRUE(api.has_value()) << api.error().message;
  // The fee is reported although this session proved only the mint: prove_standard_call adds no
  // burn, unlike prove_contract_call, and the transaction count below stays at 1.
  EXPECT_EQ(api->core.stats.fees_collected, F{wallet::FEE_BURN_AMOUNT});
  EXPECT_EQ(api->core.stats.user_ops_processed, F{1});
  EXPECT_EQ(api->core.stats.total_transactions, F{1});
  EXPECT_EQ(api->core.new_user_leaf.nonce, nonce);
  // The hash covers the leaf after the end cap has set the new nonce, so it has to be compared
  // with the header as it is now.
  EXPECT_EQ(api->core.state_transition.end_user_leaf_hash, m.header().current_state.user_leaf.vfhash());
  EXPECT_EQ(api->core.checkpoint_id, F{World::C});
}

// The step circuit's links between two calls on one contract, checked natively on the
// inputs the session gives the backend: each call starts from the user contract tree and
// the contract state the previous call left.
TEST(WalletSessionManager, ASecondCallOnTheSameContractStartsWhereTheFirstEnded) {
  SessionSetUp s;
  auto m = s.open();
  ASSERT_TRUE(m.prove_ups_start(s.backend).has_value());
  auto mint = m.resolve_contract_function(TOKEN, MINT);
  ASSERT_TRUE(mint.has_value()) << mint.error().message;
  ASSERT_TRUE(m.prove_standard_call(s.backend, TOKEN, mint->first, mint->second, {F{100}}).has_value());
  // A copy, because the header moves on with the transfer below and a reference could show the
  // later leaf.
  const auto after_mint = m.header().current_state.user_leaf;
  auto transfer = m.resolve_contract_function(TOKEN, TRANSFER);
  ASSERT_TRUE(transfer.has_value()) << transfer.error().message;
  // The deferred receive is not deployed here: the transfer's own step is proven first.
  (void)m.prove_standard_call(s.backend, TOKEN, transfer->first, transfer->second, {F{30}, F{World::OTHER}});
  ASSERT_EQ(s.backend.standard_inputs.size(), 2u);
  // Both references are taken after the second call, since adding to the vector may move its
  // elements.
  const auto& first = s.backend.standard_inputs[0].standard_cfc_step.process_cfc_state_delta_input;
  const auto& second = s.backend.standard_inputs[1].standard_cfc_step.process_cfc_state_delta_input;
  const auto& previous = s.backend.standard_inputs[1].verify_previous_ups_step.previous_step_header.current_state.user_leaf;
  EXPECT_EQ(previous, after_mint);
  EXPECT_EQ(first.user_contract_tree_update_proof.new_root, after_mint.user_state_tree_root);
  // Together with the line above this closes the chain: the root the mint wrote is the root the
  // transfer replaces. A second call built from the session's start state would fail here.
  EXPECT_EQ(second.user_contract_tree_update_proof.old_root, after_mint.user_state_tree_root);
  EXPECT_EQ(second.cfc_transaction_input_context.transaction_call_start_ctx.start_user_contract_tree_root,
            after_mint.user_state_tree_root);
  // The same link one level down: the contract's entry in the user's tree, as the mint left it, is
  // the old value of the transfer's update.
  EXPECT_EQ(second.user_contract_tree_update_proof.old_value, first.user_contract_tree_update_proof.new_value);
  EXPECT_EQ(second.cfc_transaction_input_context.transaction_call_start_ctx.start_contract_state_tree_root,
            first.cfc_transaction_input_context.transaction_end_ctx.end_contract_state_tree_root);
  // That entry is the contract's state root itself, which ties the user tree's chain to the
  // contract state's chain checked just above.
  EXPECT_EQ(first.user_contract_tree_update_proof.new_value,
            first.cfc_transaction_input_context.transaction_end_ctx.end_contract_state_tree_root);
}
