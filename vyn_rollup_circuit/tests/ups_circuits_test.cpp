// The session step circuits on completed witnesses of a small native session (no
// proofs), the end-cap checks, the end-cap hashes against the native records, and the
// shape the three step circuits share.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ups_session_fixture.hpp"
#include "ups_witness_check.hpp"
#include "vyn_core/network.hpp"
#include "vyn_rollup_circuit/ups/circuits.hpp"
#include "vyn_rollup_circuit/ups/end_cap_gadgets.hpp"

namespace {

using namespace vyn_rollup_circuit::ups;
using ups_check::CompletedWitness;
using ups_fixture::SessionFixture;
using varnak2::CircuitConfig;
using varnak2::PartialWitness;
using F = field::GoldilocksField;
namespace vups = vyn_data::ups;

// Runs small native sessions through SessionFixture, feeds the step inputs it records into freshly
// built circuits, and compares the computed targets with the native headers and hashes. A fixture
// is stateful: start() comes first, then the calls, then sign_and_end(), and each step appends to
// the input and header lists the tests index. Refusal tests edit a copy of an accepted input, or
// drive the fixture into a state the circuit must reject, and expect the witness not to complete.
// The shape test builds whole circuits and compares their common data and fingerprints.
constexpr uint64_t kNetwork = vyn_core::VYN_NETWORK_ID;

CircuitBuilder new_builder() { return CircuitBuilder(CircuitConfig::standard_recursion_config()); }

// The fingerprints are arbitrary because no proof is made here; the fixture uses the same values
// in its whitelist and in its proof tree leaves, so the inputs still agree. The default last
// checkpoint, 1, is below the session's checkpoint, 2.
SessionFixture fixture(uint64_t last_checkpoint = 1) {
  return SessionFixture({ups_fixture::hv(1, 0, 0, 1), ups_fixture::hv(2, 0, 0, 2), ups_fixture::hv(3, 0, 0, 3)},
                        ups_fixture::hv(4, 4, 4, 4), kNetwork, last_checkpoint);
}

template <class Circuit, class Input>
CompletedWitness complete(const Circuit& c, const CircuitBuilder& b, const Input& input) {
  PartialWitness w;
  const auto r = c.set_witness(w, input);
  // A writer error is recorded as a test failure but does not stop the helper. Refusal tests that
  // call complete() therefore need inputs the writer accepts, so that the refusal comes from
  // completing the witness.
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().what());
  return CompletedWitness(b, w);
}

// ---- hashes -----------------------------------------------------------------------------

TEST(UpsEndCapHashes, ResultAndSignatureActionEqualTheNativeHashes) {
  ups_check::Rng r(21);
  for (int round = 0; round < 3; ++round) {
    const vyn_core::UPSEndCapResultCompact result{r.hash(), r.hash(), r.hash(), F{r.u32()}};
    auto b = new_builder();
    PartialWitness w;
    // The result gadget and the signature gadgets below share one builder and one witness, so a
    // single completion yields all the hashes compared at the end of the round.
    UPSEndCapResultCompactGadget g{b.new_virtual_hash(), b.new_virtual_hash(), b.new_virtual_hash(),
                                   b.new_virtual_target()};
    ASSERT_TRUE(g.set_witness(w, result));
    const auto h = g.to_hash(b);

    // Signature data over a random header, against the native signer.
    auto fx = fixture();
    // The header is filled in by start(); before that call it holds no session context to hash.
    fx.start();
    const auto& header = fx.header();
    // The nonce may be lower than the leaf's own nonce, 5. That is fine here, since this test only
    // compares hashes and builds no end cap.
    const uint64_t nonce = r.u32();
    const auto data = vups::VYNUserProvingSessionSignatureDataCompact::from_header(header, nonce);
    const auto ctx = vups::make_sign_context(header.session_start_context.checkpoint_tree_root,
                                             header.current_state.user_leaf);
    const VHashOut native = data.get_sig_action_for_user(kNetwork, SessionFixture::kUserId, nonce, ctx).signed_hash();

    auto header_g = UserProvingSessionHeaderGadget::add_virtual_to(b);
    ASSERT_TRUE(header_g.set_witness(w, header));
    const auto nonce_t = b.new_virtual_target();
    ASSERT_TRUE(w.set_target(nonce_t, F{nonce}));
    // This copies targets, not values. Only the copy gets the new nonce, so the end leaf hash
    // covers it, while the sign context below still takes the header's leaf with the old nonce, as
    // make_sign_context does natively.
    auto end_leaf = header_g.current_state.user_leaf;
    end_leaf.nonce = nonce_t;
    const VYNUserProvingSessionSignatureDataCompactGadget sig{
        header_g.session_start_context.start_session_user_leaf_hash, end_leaf.to_hash(b),
        header_g.session_start_context.checkpoint_leaf_hash, header_g.current_state.tx_hash_stack,
        header_g.current_state.tx_count};
    const auto action = sig.get_sig_action_with_user_info(
        b, kNetwork, header_g.session_start_context.start_session_user_leaf.user_id, nonce_t,
        {header_g.session_start_context.checkpoint_tree_root, header_g.current_state.user_leaf});
    // Every argument but the network id is the same as above, so a different hash shows that the
    // id is part of what is signed.
    const auto other_network =
        sig.get_sig_action_with_user_info(b, kNetwork + 1, header_g.session_start_context.start_session_user_leaf.user_id,
                                          nonce_t,
                                          {header_g.session_start_context.checkpoint_tree_root,
                                           header_g.current_state.user_leaf});

    const CompletedWitness cw(b, w);
    // The hash comparisons mean nothing on a witness that did not complete, so the test stops
    // here.
    ASSERT_TRUE(cw.ok()) << *cw.failure();
    EXPECT_EQ(cw.hash(h), result.vfhash());
    EXPECT_EQ(cw.hash(action.sig_action_hash), native);
    EXPECT_NE(cw.hash(other_network.sig_action_hash), native);
    auto swapped = result;
    // Swapping two random leaf hashes must change the result, which shows that start and end have
    // fixed places in the preimage.
    std::swap(swapped.start_user_leaf_hash, swapped.end_user_leaf_hash);
    EXPECT_NE(swapped.vfhash(), result.vfhash());
  }
  // The constant 24 is the tenth element of the inner sponge.
  const vyn_core::UPSEndCapResultCompact result{r.hash(), r.hash(), r.hash(), F{9}};
  // The user id takes place one and the two leaf hashes, four elements each, take places two to
  // nine. Start must come before end.
  std::vector<F> inner{result.user_id};
  for (const auto* h : {&result.start_user_leaf_hash, &result.end_user_leaf_hash})
    inner.insert(inner.end(), h->elements().begin(), h->elements().end());
  inner.push_back(F{24});
  // The checkpoint root stays outside the inner sponge and is the left input of the final
  // two-to-one hash.
  EXPECT_EQ(result.vfhash(), ups_fixture::h2(result.checkpoint_tree_root_hash, ups_fixture::hn(inner)));
}

// ---- step circuits on completed witnesses -------------------------------------------------

TEST(UpsStepCircuits, StartAndStandardStepAcceptTheSessionAndRefuseSpending) {
  auto fx = fixture();
  fx.start();
  // The contract's leaf is still zero here, so call_step starts from the empty root of a tree of
  // height 8. The next call starts from the root this one leaves, hv(501, 1, 2, 3).
  fx.standard_call(SessionFixture::simple_call(1));
  fx.standard_call(SessionFixture::simple_call(3));  // the contract's leaf is no longer empty

  {
    auto b = new_builder();
    // The constant is the root of an empty tree of height 16, which is what the fixture's
    // untouched debt trees have at the start.
    const auto c = UPSStartSessionCircuit::define(b, vyn_crypto::hash::get_zero_hash<VHashOut>(16));
    const auto cw = complete(c, b, fx.start_inputs[0]);
    ASSERT_TRUE(cw.ok()) << *cw.failure();
    EXPECT_EQ(cw.hash(c.start_step.header_gadget.current_state_hash), fx.headers[0].current_state.vfhash());
  }
  auto b = new_builder();
  // One definition serves both accepted inputs and all the refused ones, since only the witness
  // changes between them.
  const auto c = UPSCFCStandardTransactionCircuit::define(b, 16, 8);
  for (size_t i = 0; i < 2; ++i) {
    const auto cw = complete(c, b, fx.standard_inputs[i]);
    ASSERT_TRUE(cw.ok()) << i << ": " << *cw.failure();
    // The header list has one more entry than the standard inputs because start() adds the first.
    // Input 0 therefore ends in headers[1] and input 1 in headers[2].
    EXPECT_EQ(cw.hash(c.standard_cfc_step.new_header.current_state_hash), fx.headers[i + 1].current_state.vfhash());
  }

  struct Bad {
    std::string name;
    std::function<void(vups::UPSCFCStandardTransactionCircuitInput&)> apply;
  };
  const std::vector<Bad> bad{
      {"balance spent", [](auto& in) {
         // The fixture's contexts carry zero in this field and in the events field below, so any
         // other value departs from an accepted session.
         in.standard_cfc_step.process_cfc_state_delta_input.cfc_transaction_input_context.transaction_end_ctx
             .total_balance_spent = F{1};
       }},
      {"events emitted", [](auto& in) {
         in.standard_cfc_step.process_cfc_state_delta_input.cfc_transaction_input_context.transaction_end_ctx
             .total_events_emitted = F{2};
       }},
      {"another user in the previous header", [](auto& in) {
         // User 3 becomes user 4 in the header alone; the attested public inputs still hash the
         // header with user 3.
         in.verify_previous_ups_step.previous_step_header.current_state.user_leaf.user_id += 1;
       }},
      {"another method than the function's", [](auto& in) {
         // The method id becomes 0x1235, while the contract's function tree still holds 0x1234.
         in.standard_cfc_step.process_cfc_state_delta_input.cfc_transaction_input_context.transaction_call_start_ctx
             .call_data.method_id = F{SessionFixture::kMethodId + 1};
       }},
  };
  for (const Bad& x : bad) {
    SCOPED_TRACE(x.name);
    // Each case edits its own copy of an input accepted above, so changes do not add up across
    // cases.
    auto in = fx.standard_inputs[0];
    x.apply(in);
    EXPECT_FALSE(complete(c, b, in).ok());
  }
}

TEST(UpsStepCircuits, DeferredStepPopsExactlyTheStoredCall) {
  auto fx = fixture();
  fx.start();
  // The first call stores the compact form of simple_call(7), salt 1 plus 6, in debt leaf 0, and
  // the second pops it. With start() that makes three headers, the last being headers[2].
  fx.defer_then_pay(1);

  auto b = new_builder();
  const auto c = UPSCFCDeferredTransactionCircuit::define(b, 16, 8);
  const auto cw = complete(c, b, fx.deferred_inputs[0]);
  ASSERT_TRUE(cw.ok()) << *cw.failure();
  EXPECT_EQ(cw.hash(c.deferred_tx_cfc_step.standard_cfc_step.new_header.current_state_hash),
            fx.headers[2].current_state.vfhash());
  // Clearing the only debt leaf brings the tree back to its empty root, which shows that the debt
  // is fully paid.
  EXPECT_EQ(fx.headers[2].current_state.deferred_tx_debt_tree_root, vyn_crypto::hash::get_zero_hash<VHashOut>(16));

  // The same pop, but the call proven is another one.
  auto first = SessionFixture::simple_call(1);
  // This leaves the same debt as defer_then_pay(1), call 7 in leaf 0, but lets the test choose
  // what is proven against it.
  first.adds_deferred.push_back(SessionFixture::compact(SessionFixture::simple_call(7)));
  auto other = fixture();
  other.start();
  other.standard_call(first);
  // The fixture does not compare the call with the popped leaf, so it builds this input without
  // complaint and leaves the mismatch for the circuit to find.
  other.deferred_call(SessionFixture::simple_call(8), 0);
  EXPECT_FALSE(complete(c, b, other.deferred_inputs[0]).ok());

  // A pop that leaves the leaf set.
  auto kept = fx.deferred_inputs[0];
  // A real pop writes the zero hash; here the new value is nonzero while the roots and siblings
  // stay as they were.
  kept.deferred_tx_cfc_step.ups_pop_deferred_tx_proof.new_value = ups_fixture::hv(1);
  EXPECT_FALSE(complete(c, b, kept).ok());

  // A pop proof one sibling short fails in the writer.
  auto short_pop = fx.deferred_inputs[0];
  short_pop.deferred_tx_cfc_step.ups_pop_deferred_tx_proof.siblings.pop_back();
  PartialWitness w;
  // The writer is called directly because complete() would report its expected error as a test
  // failure.
  EXPECT_FALSE(c.set_witness(w, short_pop).has_value());
}

// ---- end cap --------------------------------------------------------------------------------

struct EndCapCase {
  std::string name;
  // Goes into the user's leaf as its last checkpoint id and must be below the session's
  // checkpoint, 2, for the end cap to accept.
  uint64_t last_checkpoint = 1;
  // Runs between start() and sign_and_end() on a fixture made for this case alone.
  std::function<void(SessionFixture&)> calls;
  // The nonce that gets signed. The leaf starts at 5, so 6 and 14 are accepted and 5 is refused:
  // it must grow, but may skip values.
  uint64_t nonce = SessionFixture::kStartNonce + 1;
  // Says whether the witness completes. The writer has to take the input in either case.
  bool accepted;
};

TEST(UpsEndCap, ClosingChecks) {
  // The fee burn has to be the last call. sign_and_end() passes on the stack from before the last
  // call, from which the final entry can be recomputed.
  const auto one_call_then_fee = [](SessionFixture& fx) {
    fx.standard_call(SessionFixture::simple_call(1));
    fx.standard_call(SessionFixture::fee_burn());
  };
  const std::vector<EndCapCase> cases{
      {"one call and the fee burn", 1, one_call_then_fee, SessionFixture::kStartNonce + 1, true},
      {"nonce jumps ahead", 1, one_call_then_fee, SessionFixture::kStartNonce + 9, true},
      {"a lone fee burn", 1, [](SessionFixture& fx) { fx.standard_call(SessionFixture::fee_burn()); },
       SessionFixture::kStartNonce + 1, false},
      {"the nonce reused", 1, one_call_then_fee, SessionFixture::kStartNonce, false},
      {"a checkpoint not newer than the user's last", SessionFixture::kCheckpointId, one_call_then_fee,
       SessionFixture::kStartNonce + 1, false},
      {"no fee burn last", 1,
       [](SessionFixture& fx) {
         // The same two calls as the accepted case in reverse order, so only the position of the
         // fee burn differs.
         fx.standard_call(SessionFixture::fee_burn());
         fx.standard_call(SessionFixture::simple_call(1));
       },
       SessionFixture::kStartNonce + 1, false},
      {"a deferred call left unpaid", 1,
       [](SessionFixture& fx) {
         auto call = SessionFixture::simple_call(1);
         // Call 5 stays in the debt tree to the end. The fee burn still comes last, which leaves
         // the open debt as the difference from the accepted case.
         call.adds_deferred.push_back(SessionFixture::compact(SessionFixture::simple_call(5)));
         fx.standard_call(call);
         fx.standard_call(SessionFixture::fee_burn());
       },
       SessionFixture::kStartNonce + 1, false},
  };
  for (const EndCapCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto fx = fixture(c.last_checkpoint);
    fx.start();
    c.calls(fx);
    // Signing comes after the calls because it covers the final header and adds the signature's
    // leaf behind the last step. The fixture signs whatever nonce it is given, so a bad one
    // reaches the end cap with a matching signature.
    const auto input = fx.sign_and_end(c.nonce, 7);
    auto b = new_builder();
    const auto g = UPSEndCapFromProofTreeGadget::add_virtual_to(b, 16, 8, kNetwork);
    PartialWitness w;
    ASSERT_TRUE(g.set_witness(w, input));
    const CompletedWitness cw(b, w);
    EXPECT_EQ(cw.ok(), c.accepted) << cw.failure().value_or("");
    if (c.accepted) {
      const auto s = g.core.stats;
      EXPECT_EQ(cw.value(s.fees_collected), F{FEE_BURN_AMOUNT});
      // A session counts as one user operation however many calls it holds; the accepted cases
      // here have two transactions.
      EXPECT_EQ(cw.value(s.user_ops_processed), F::ONE);
      EXPECT_EQ(cw.value(s.total_transactions), fx.header().current_state.tx_count);
      // The slot count is the number handed to sign_and_end(), not one derived from the calls,
      // which list no state writes here.
      EXPECT_EQ(cw.value(s.slots_modified), F{7});
    }
  }
}

TEST(UpsEndCap, AnotherNetworkIdRefusesTheSignature) {
  auto fx = fixture();
  fx.start();
  fx.standard_call(SessionFixture::simple_call(1));
  fx.standard_call(SessionFixture::fee_burn());
  const auto input = fx.sign_and_end(SessionFixture::kStartNonce + 1);
  // The fixture signs once, under kNetwork, and both circuits get that same input. The network id
  // is fixed when the gadget is built, so each value needs its own builder.
  for (const auto& [network, accepted] : std::vector<std::pair<uint64_t, bool>>{{kNetwork, true}, {kNetwork + 1, false}}) {
    auto b = new_builder();
    const auto g = UPSEndCapFromProofTreeGadget::add_virtual_to(b, 16, 8, network);
    PartialWitness w;
    ASSERT_TRUE(g.set_witness(w, input));
    EXPECT_EQ(CompletedWitness(b, w).ok(), accepted);
  }
}

// ---- shapes -------------------------------------------------------------------------------

TEST(UpsStepCircuits, ThreeStepsAndTheStandInShareOneShape) {
  const auto start = UPSStartSessionCircuit::new_with_config(vyn_crypto::hash::get_zero_hash<VHashOut>(16));
  const auto standard = UPSCFCStandardTransactionCircuit::new_with_config(16, 8);
  const auto deferred = UPSCFCDeferredTransactionCircuit::new_with_config(16, 8);
  const auto stand_in = ups_fixture::StandInCircuit::create();
  for (const BuiltCircuit* c : {&start.built, &standard.built, &deferred.built}) {
    EXPECT_GE(c->gates_before_build, UPS_STEP_MIN_GATES);
    // Four public inputs are the four elements of one hash.
    EXPECT_EQ(c->circuit_data->common_data.num_public_inputs, 4u);
  }
  // Equality with one reference is enough to show that all four circuits agree. aggregate_session
  // folds leaves of every kind with one set of recursion circuits, so a circuit that drifts in
  // shape would no longer fit.
  const auto& common = deferred.built.circuit_data->common_data;
  EXPECT_TRUE(start.built.circuit_data->common_data == common);
  EXPECT_TRUE(standard.built.circuit_data->common_data == common);
  EXPECT_TRUE(stand_in.built.circuit_data->common_data == common);
  // Another empty-tree constant is another start circuit.
  const auto other = UPSStartSessionCircuit::new_with_config(ups_fixture::hv(1));
  EXPECT_NE(other.built.fingerprint, start.built.fingerprint);
  // Building again from the same constant must give the same fingerprint, since the step whitelist
  // identifies circuits by it.
  EXPECT_EQ(UPSStartSessionCircuit::new_with_config(vyn_crypto::hash::get_zero_hash<VHashOut>(16)).built.fingerprint,
            start.built.fingerprint);
}

}  // namespace

// Two users' sessions over one checkpoint: each closes, and what each submits beside its
// proof passes the checks a realm edge makes before it verifies the proof.
TEST(UpsEndCap, TwoUsersOfOneCheckpointCloseWithRealStateUpdates) {
  std::vector<SessionFixture> users;
  // Both fixtures hold users 3 and 4 in their user tree and differ only in whose session they
  // play.
  for (uint64_t u : {SessionFixture::kUserId, SessionFixture::kUserId + 1})
    users.emplace_back(std::array{ups_fixture::hv(1, 0, 0, 1), ups_fixture::hv(2, 0, 0, 2), ups_fixture::hv(3, 0, 0, 3)},
                       ups_fixture::hv(4, 4, 4, 4), kNetwork, 1, u, 2);
  EXPECT_EQ(users[0].checkpoint_tree_root(), users[1].checkpoint_tree_root());
  EXPECT_EQ(users[0].state_roots().user_tree_root, users[1].state_roots().user_tree_root);
  // The keys differ because the last element of the key parameter is 80 for user 3 and 81 for user
  // 4.
  EXPECT_NE(users[0].start_user_leaf().public_key, users[1].start_user_leaf().public_key);
  // The single-user world is another checkpoint.
  EXPECT_NE(fixture().checkpoint_tree_root(), users[0].checkpoint_tree_root());
  // With two users the valid ids are 3 and 4, so id 5 is rejected by the constructor.
  EXPECT_THROW(SessionFixture({}, {}, kNetwork, 1, SessionFixture::kUserId + 2, 2), std::invalid_argument);

  constexpr uint64_t kNonce = SessionFixture::kStartNonce + 1, kSlots = 3;
  for (auto& fx : users) {
    SCOPED_TRACE(fx.user_id());
    fx.start();
    // The user id serves as salt: user 3 writes slot 3 and user 4 slot 4 of a real state tree,
    // whose root becomes the call's new state root.
    fx.standard_call(SessionFixture::writing_call(fx.user_id()));
    fx.standard_call(SessionFixture::writing_fee_burn());
    const auto input = fx.sign_and_end(kNonce, kSlots);
    auto b = new_builder();
    const auto g = UPSEndCapFromProofTreeGadget::add_virtual_to(b, 16, 8, kNetwork);
    PartialWitness w;
    ASSERT_TRUE(g.set_witness(w, input));
    const CompletedWitness cw(b, w);
    EXPECT_TRUE(cw.ok()) << cw.failure().value_or("");

    // The nonce and slot count must be the ones given to sign_and_end(), because both enter the
    // public inputs hash.
    const auto submission = fx.end_cap_submission(kNonce, kSlots);
    EXPECT_EQ(submission.core.get_proof_public_inputs_hash(), fx.end_cap_public_inputs(kNonce, kSlots));
    EXPECT_EQ(submission.core.state_transition.start_user_leaf_hash, fx.start_user_leaf().vfhash());
    // call_step records one contract update per call, here the writing call and the fee burn.
    ASSERT_EQ(submission.contract_state_updates.size(), 2u);
    // No proof exists in this test, so the submission's own hash, already matched to the native
    // one above, stands where a proof's public inputs would go.
    const auto consistent = submission.ensure_simple_self_consistent(submission.core.get_proof_public_inputs_hash(),
                                                                     submission.make_height_cache());
    EXPECT_TRUE(consistent.has_value()) << consistent.error().message;
    const auto updates =
        submission.verify_and_generate_cst_updates(3, fx.start_user_leaf().user_state_tree_root);
    ASSERT_TRUE(updates.has_value()) << updates.error().message;
    EXPECT_EQ(updates->user_id, fx.user_id());
  }
}
