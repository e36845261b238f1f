/*
 * Pins the hash formulas, wire forms and consistency checks of the proving-session, aggregation
 * and checkpoint records. The hash tests rebuild an expected value by hand from two_to_one and
 * v_hash_many, compare it with the record's own vfhash, and then alter one field to show whether
 * the hash depends on it. Small helpers build fixed records that several tests share, so a change
 * to a helper also changes the golden entries made from it. The last test compares records and
 * hashes with a checked-in JSON file, which it can first rewrite on request.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_crypto/hash/utils.hpp"
#include "vyn_data/guta/proof_input.hpp"
#include "vyn_data/proof_store/builder.hpp"
#include "vyn_data/protocol/circuit_inputs.hpp"
#include "vyn_data/ups/step_inputs.hpp"
#include "vyn_data/vblock/deploy_contract.hpp"
#include "vyn_data/vsync/coordinator.hpp"

using namespace vyn_data;
using vyn_crypto::hash::get_zero_hash;
using vyn_crypto::hash::safe_hash_fixed_length;
using vyn_crypto::hash::two_to_one;
using vyn_crypto::hash::v_hash_many;
using F = field::GoldilocksField;
using vyn_core::VHashOut;

namespace {

// Omitted elements are zero, so h(5) is (5, 0, 0, 0) and h(0) is four zeros. The expected
// preimages below spell hashes out in this form.
VHashOut h(uint64_t a, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0) { return VHashOut::from_elements(a, b, c, d); }
// For seed 1 the hashes are (1, 1, 0, 0) and (1, 2, 0, 0) and the numbers run from 4 to 8. No two
// fields are equal, so exchanging two of them changes what is hashed.
vdata::VYNUserLeaf leaf(uint64_t seed) { return {h(seed, 1), h(seed, 2), seed + 3, seed + 4, seed + 5, seed + 6, seed + 7}; }

// The start context and the current state carry different leaves, seeds 10 and 20, so a formula
// that takes the leaf from the wrong half gives a different hash.
ups::UserProvingSessionHeader header() {
  ups::UserProvingSessionHeader x;
  x.ups_step_circuit_whitelist_root = h(1);
  x.session_start_context = {F{7}, h(2), h(3), leaf(10)};
  x.current_state = {leaf(20), h(4), h(5), h(6), F{3}};
  return x;
}

// The call and end contexts are filled by position. Reordering members of the same type would
// still compile here but would move the values to other fields and change the golden hash.
zvk::ZorvikCFCUserTransactionInputContext input_context() {
  zvk::ZorvikCFCUserTransactionInputContext c;
  c.proving_session_start_ctx.checkpoint_id = F{9};
  c.proving_session_start_ctx.checkpoint_tree_root = h(11);
  c.proving_session_start_ctx.checkpoint_leaf.global_chain_root = h(12);
  c.proving_session_start_ctx.state_roots.user_tree_root = h(13);
  c.proving_session_start_ctx.start_session_user_leaf = leaf(30);
  c.transaction_call_start_ctx = {h(14), h(15), {F{2}, F{3}, F{2}, h(16)}, h(17), F{100}, F{5}};
  c.transaction_end_ctx = {h(18), h(19), h(20), F{1}, F{2}, F{3}};
  return c;
}

// Lists keys in the order the JSON object yields them. The tests rely on that being field order
// and not alphabetical order: verify_previous_ups_step is expected before standard_cfc_step.
std::vector<std::string> keys_of(const vyn_core::record::Json& j) {
  std::vector<std::string> out;
  for (auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

// A second write to the same id appends instead of replacing, so both byte strings stay in
// entries() while position_of moves from 0 to 1.
TEST(ProofStoreBuilder, KeepsEveryWriteIndexesTheLatest) {
  proof_store::ProofStoreBuilder b;
  vyn_core::VProvingJobDataID id{};
  id.goal_id = 4;
  const std::vector<uint8_t> one{1}, two{2, 2};
  ASSERT_TRUE(b.set_bytes_by_id(id, one));
  ASSERT_TRUE(b.set_bytes_by_id(id, two));
  ASSERT_EQ(b.entries().size(), 2u);
  EXPECT_EQ(b.entries()[0].first, one);
  EXPECT_EQ(*b.position_of(id), 1u);
  EXPECT_EQ(*b.latest(id), two);
  // The counter ids of a job keep its topic, goal, type, group and sub-group.
  id.task_index = 9;
  id.data_index = 7;
  // Task 9 and data index 7 are dropped: the counter id has task 0 and the requested index 2. Jobs
  // that differ only in those fields therefore share one counter.
  auto c = vyn_core::goal_counter_id(id, 2);
  EXPECT_EQ(c.task_index, 0u);
  EXPECT_EQ(c.data_type, vyn_core::ProvingJobDataType::Counter);
  EXPECT_EQ(c.data_index, 2);
  EXPECT_EQ(c.goal_id, 4u);
}

// The expected hash is two_to_one(whitelist root, two_to_one(start, current)). The start half
// hashes the checkpoint id in front of the four digest elements, while the current half hashes
// tx_count behind the four stack elements, so the two five-element preimages are laid out
// differently.
TEST(SessionHeader, HashComposition) {
  const auto x = header();
  const auto& sc = x.session_start_context;
  const auto& cs = x.current_state;
  const auto b = two_to_one(two_to_one(sc.checkpoint_tree_root, sc.checkpoint_leaf_hash), sc.start_session_user_leaf.vfhash());
  const auto s = v_hash_many(std::vector<F>{sc.checkpoint_id, b.elements()[0], b.elements()[1], b.elements()[2], b.elements()[3]});
  const auto d = two_to_one(cs.deferred_tx_debt_tree_root, cs.inline_tx_debt_tree_root);
  const auto& st = cs.tx_hash_stack.elements();
  const auto t = v_hash_many(std::vector<F>{st[0], st[1], st[2], st[3], cs.tx_count});
  const auto c = two_to_one(cs.user_leaf.vfhash(), two_to_one(d, t));
  EXPECT_EQ(x.vfhash(), two_to_one(x.ups_step_circuit_whitelist_root, two_to_one(s, c)));

  auto y = x;
  y.current_state.tx_count = F{4};
  EXPECT_NE(y.vfhash(), x.vfhash());
  y = x;
  // Both debt roots have the same type and enter one two_to_one, so only their order tells them
  // apart; a formula blind to order would miss this swap.
  std::swap(y.current_state.deferred_tx_debt_tree_root, y.current_state.inline_tx_debt_tree_root);
  EXPECT_NE(y.vfhash(), x.vfhash());
  y = x;
  // Only the start half may move. The unchanged current-state hash shows that the halves are
  // computed independently.
  y.session_start_context.checkpoint_id = F{8};
  EXPECT_NE(y.session_start_context.vfhash(), x.session_start_context.vfhash());
  EXPECT_EQ(y.current_state.vfhash(), x.current_state.vfhash());

  EXPECT_EQ(keys_of(vyn_core::to_json_value(sc)).front(), "checkpoint_id");
  EXPECT_EQ(keys_of(vyn_core::to_json_value(cs)).front(), "user_leaf");
}

TEST(MethodCall, TagFramingAndCompactForm) {
  const F tag{zvk::METHOD_CALL_TAG};
  EXPECT_EQ(zvk::METHOD_CALL_TAG, 0xdefe1212edca11u);
  zvk::ZVKProvingSessionSimpleMethodCall empty{F{5}, F{6}, {}};
  // An empty input list is hashed as the two elements (0, 0). The full preimage is the tag, the
  // two call fields 5 and 6, the input count 0 and then the four digest elements.
  const auto z = v_hash_many(std::vector<F>{F{0}, F{0}}).elements();
  EXPECT_EQ(empty.vfhash(), v_hash_many(std::vector<F>{tag, F{5}, F{6}, F{0}, z[0], z[1], z[2], z[3]}));

  // The two lists differ only by a trailing zero. The count in the preimage, 2 against 3, keeps
  // the calls apart even if the list digests were to coincide.
  zvk::ZVKProvingSessionSimpleMethodCall a{F{5}, F{6}, {F{1}, F{2}}}, b{F{5}, F{6}, {F{1}, F{2}, F{0}}};
  EXPECT_NE(a.vfhash(), b.vfhash());
  auto compact = a.to_compact();
  EXPECT_EQ(compact.inputs_hash, safe_hash_fixed_length(a.inputs));
  EXPECT_EQ(compact.vfhash(), a.vfhash());
  // The digest stays and only the count changes, which shows that the compact form hashes the
  // length as a value of its own.
  compact.inputs_length = F{3};
  EXPECT_NE(compact.vfhash(), a.vfhash());

  // Input context: composition, state_roots outside the hash.
  const auto c = input_context();
  const auto& ps = c.proving_session_start_ctx;
  const auto x = two_to_one(two_to_one(ps.checkpoint_tree_root, ps.checkpoint_leaf.vfhash()), ps.start_session_user_leaf.vfhash()).elements();
  const auto s = v_hash_many(std::vector<F>{ps.checkpoint_id, x[0], x[1], x[2], x[3]});
  const auto& cs = c.transaction_call_start_ctx;
  const auto y = two_to_one(two_to_one(cs.start_user_contract_tree_root, cs.start_contract_state_tree_root),
                            two_to_one(cs.call_data.vfhash(), cs.start_deferred_tx_debt_tree_root)).elements();
  // Balance 100 and event index 5 follow the four digest elements. The end context below puts its
  // three numbers behind the outputs hash in the same way, and the parts are then joined as
  // two_to_one(start, two_to_one(call, end)).
  const auto t = v_hash_many(std::vector<F>{y[0], y[1], y[2], y[3], cs.start_user_balance, cs.start_user_event_index});
  const auto& ec = c.transaction_end_ctx;
  const auto o = ec.outputs_hash.elements();
  const auto e = two_to_one(two_to_one(ec.end_contract_state_tree_root, ec.end_deferred_tx_debt_tree_root),
                            v_hash_many(std::vector<F>{o[0], o[1], o[2], o[3], ec.outputs_length, ec.total_events_emitted, ec.total_balance_spent}));
  EXPECT_EQ(c.vfhash(), two_to_one(s, two_to_one(t, e)));
  auto c2 = c;
  c2.proving_session_start_ctx.state_roots.contract_tree_root = h(99);
  EXPECT_EQ(c2.vfhash(), c.vfhash());
  // c2 still carries the changed contract root, which left the hash alone, so the difference now
  // comes from the balance: 4 in place of 3.
  c2.transaction_end_ctx.total_balance_spent = F{4};
  EXPECT_NE(c2.vfhash(), c.vfhash());

  // Matches the session header's start context when the leaf hash is G(leaf).
  ups::UserProvingSessionStartContext hc{ps.checkpoint_id, ps.checkpoint_tree_root, ps.checkpoint_leaf.vfhash(),
                                         ps.start_session_user_leaf};
  EXPECT_EQ(hc.vfhash(), ps.vfhash());

  zvk::VYNLocalTransactionRecord rec;
  auto j = vyn_core::to_json_value(rec);
  // An empty list has to be written as [] and not as null. The type is checked first because
  // empty() is also true for a JSON null, which operator[] would create if the key were absent.
  EXPECT_TRUE(j["contract_state_tree_update_proofs"].is_array());
  EXPECT_TRUE(j["contract_state_tree_update_proofs"].empty());
  zvk::ZVKTransactionDebtItem item;
  item.tree_index = 12;
  EXPECT_TRUE(vyn_core::to_json_value(item)["tree_index"].is_number_unsigned());
}

// The signed hash covers network, user, action tag, nonce and the digest of the action data, in
// that order. The first four of the 21 data elements bind the checkpoint-side hash h(3), both leaf
// hashes, the transaction count and the stack.
TEST(EndCap, SignatureActionAndResultHash) {
  const auto x = header();
  ups::VYNUserProvingSessionSignatureDataCompact sig{x.session_start_context.start_session_user_leaf.vfhash(),
                                                     x.current_state.user_leaf.vfhash(), h(3), h(6), F{3}};
  const auto ctx = ups::make_sign_context(x.session_start_context.checkpoint_tree_root, x.current_state.user_leaf);
  const auto act = sig.get_sig_action_for_user(1, 2, 3, ctx);
  ASSERT_EQ(act.action_data.size(), 21u);
  EXPECT_EQ(act.action_tag, 0x56594E45434150CFu);
  const auto q = v_hash_many(std::vector<F>{F{3}, F{6}, F{0}, F{0}, F{0}});
  // The leaf hashes are paired first, start before end, then joined with h(3) on the left, and q
  // comes last. Any other nesting gives four different leading elements.
  const auto g = two_to_one(two_to_one(h(3), two_to_one(sig.start_user_leaf_hash, sig.end_user_leaf_hash)), q);
  EXPECT_EQ(std::vector<F>(act.action_data.begin(), act.action_data.begin() + 4),
            std::vector<F>(g.elements().begin(), g.elements().end()));
  // The count stands in front here, behind the stack in the header.
  EXPECT_NE(q, v_hash_many(std::vector<F>{F{6}, F{0}, F{0}, F{0}, F{3}}));
  const auto a = v_hash_many(act.action_data).elements();
  EXPECT_EQ(act.signed_hash(), v_hash_many(std::vector<F>{F{1}, F{2}, F{0x56594E45434150CF}, F{3}, a[0], a[1], a[2], a[3]}));
  // The network id enters the signed hash but not the action data: with 9 in place of 1 the 21
  // elements are identical, yet the hash to sign differs, which ties a signature to one network.
  const auto act2 = sig.get_sig_action_for_user(9, 2, 3, ctx);
  EXPECT_EQ(act2.action_data, act.action_data);
  EXPECT_NE(act2.signed_hash(), act.signed_hash());

  // Two nonces being signed: different end leaf hashes, equal sign contexts.
  auto s1 = ups::VYNUserProvingSessionSignatureDataCompact::from_header(x, 8);
  auto s2 = ups::VYNUserProvingSessionSignatureDataCompact::from_header(x, 9);
  EXPECT_NE(s1.end_user_leaf_hash, s2.end_user_leaf_hash);
  EXPECT_EQ(s1.start_user_leaf_hash, s2.start_user_leaf_hash);
  EXPECT_EQ(s1.get_sig_action_for_user(1, 2, 8, ctx).action_data.size(), 21u);

  vyn_core::UPSEndCapResultCompact r{h(1), h(2), h(3), F{77}};
  // The ten elements are the amount 77, h(1) and h(2) spelled out as four elements each, and a
  // closing 24 that is not a member of r. h(3) stays outside this preimage as the left input of
  // the final two_to_one.
  EXPECT_EQ(r.vfhash(), two_to_one(h(3), v_hash_many(std::vector<F>{F{77}, F{1}, F{0}, F{0}, F{0}, F{2}, F{0}, F{0}, F{0}, F{24}})));
  auto swapped = r;
  std::swap(swapped.start_user_leaf_hash, swapped.end_user_leaf_hash);
  EXPECT_NE(swapped.vfhash(), r.vfhash());

  EXPECT_EQ(ups::name(ups::LocalCircuitType::ContractFunctionCircuit), "ContractFunctionCircuit");
  EXPECT_EQ(ups::name(ups::LocalCircuitType::UPSEndCap), "UPSEndCap");
  // Numbers without an enumerator must give no value instead of being cast: 3 and 70 are refused,
  // 192 is accepted.
  EXPECT_FALSE(ups::local_circuit_type_from_u8(3));
  EXPECT_FALSE(ups::local_circuit_type_from_u8(70));
  EXPECT_EQ(*ups::local_circuit_type_from_u8(192), ups::LocalCircuitType::ContractFunctionCircuit);
  // Both ids have variant 0, so equality and std::hash can only tell them apart by the circuit
  // type.
  ups::LocalCircuitId end{ups::LocalCircuitType::UPSEndCap, 0}, start{ups::LocalCircuitType::UPSStart, 0};
  EXPECT_NE(end, start);
  EXPECT_NE(std::hash<ups::LocalCircuitId>{}(end), std::hash<ups::LocalCircuitId>{}(start));
  EXPECT_EQ(end.debug_string(), "LocalCircuitId { circuit_type: UPSEndCap, variant: 0 }");
}

// Decoding depends on the key names. JSON from a standard step lacks deferred_tx_cfc_step, so
// reading it as a deferred step fails, and the reverse fails as well. Renaming a key would
// therefore change which step a document can be read as.
TEST(StepInputs, WireFormsTellStepsApart) {
  ups::UPSCFCStandardTransactionCircuitInput standard;
  ups::UPSCFCDeferredTransactionCircuitInput deferred;
  auto sj = vyn_core::to_json_value(standard);
  auto dj = vyn_core::to_json_value(deferred);
  EXPECT_EQ(keys_of(sj), (std::vector<std::string>{"verify_previous_ups_step", "standard_cfc_step"}));
  EXPECT_FALSE(vyn_core::from_json_value<ups::UPSCFCDeferredTransactionCircuitInput>(sj));
  EXPECT_FALSE(vyn_core::from_json_value<ups::UPSCFCStandardTransactionCircuitInput>(dj));
  EXPECT_TRUE(dj["deferred_tx_cfc_step"]["standard_cfc_verify_input"].contains("process_cfc_state_delta_input"));
  ups::UPSEndCapFromProofTreeGadgetInput end;
  auto ek = keys_of(vyn_core::to_json_value(end));
  EXPECT_EQ(ek.front(), "verify_previous_ups_step_input");
  EXPECT_EQ(ek.back(), "second_to_last_tx_hash_stack");

  // A consistent start input: both proofs verify, the user proof holds the start leaf.
  ups::UPSStartStepInput start;
  start.ups_header = header();
  vyn_crypto::hash::SimpleMerkleTree<> users(24), checkpoints(32);
  users.set_leaf(5, start.ups_header.session_start_context.start_session_user_leaf.vfhash());
  checkpoints.set_leaf(7, h(1));
  start.user_tree_proof = users.get_leaf(5);
  start.checkpoint_tree_proof = checkpoints.get_leaf(7);
  EXPECT_TRUE(start.is_consistent());
  EXPECT_EQ(start.user_tree_proof.siblings.size(), 24u);
  EXPECT_EQ(start.checkpoint_tree_proof.siblings.size(), 32u);
  // This breaks two conditions at once: the value no longer folds to the proof's root, and it no
  // longer equals the hash of the session's start leaf.
  start.user_tree_proof.value = h(2);
  EXPECT_FALSE(start.is_consistent());
}

TEST(GUTA, HeaderHashAndStats) {
  vyn_core::GlobalUserTreeAggregatorHeader g{h(1), h(2), {h(3), h(4), F{5}, F{6}}, {F{7}, F{8}, F{9}, F{10}}};
  // The transition is hashed as node index 5, old value h(3), new value h(4) and level 6, so index
  // and level sit at opposite ends. The four stats are not hashed first; they enter directly as
  // the elements (7, 8, 9, 10).
  const auto t = v_hash_many(std::vector<F>{F{5}, F{3}, F{0}, F{0}, F{0}, F{4}, F{0}, F{0}, F{0}, F{6}});
  EXPECT_EQ(g.vfhash(), two_to_one(h(1), two_to_one(h(2), two_to_one(t, VHashOut::from_elements(7, 8, 9, 10)))));
  auto sw = g;
  std::swap(sw.state_transition.node_index, sw.state_transition.node_level);
  EXPECT_NE(sw.vfhash(), g.vfhash());
  vyn_core::GUTAStats big{F{F::ORDER - 1}, F{1}, F{2}, F{3}};
  // The sum is taken in the field: (ORDER - 1) + 2 is ORDER + 1, which wraps to 1. Combining with
  // default stats changes nothing, so they serve as the neutral element.
  auto sum = big.combine_with({F{2}, F{0}, F{0}, F{0}});
  EXPECT_EQ(sum.fees_collected, F{1});
  EXPECT_EQ(big.combine_with({}), big);
  // Four field elements of eight bytes each, with no length or tag around them.
  EXPECT_EQ(vyn_core::encode_record(big).size(), 32u);
}

TEST(GUTA, WitnessChecksAndLifting) {
  using namespace guta::proof_input;
  vyn_crypto::hash::SimpleMerkleTree<> tree(4);
  tree.set_leaf(0, h(1));
  tree.set_leaf(1, h(2));
  // Captured before leaf 2 is written. In the final tree the level 1 sibling of leaf 1 covers
  // leaves 2 and 3; with that subtree taken as empty, the path of leaf 1 folds to this root
  // instead of the current one.
  const VHashOut root_at_1 = tree.root();
  tree.set_leaf(2, h(3));
  // Current checkpoint: the last leaf, historical == current.
  VerifyEndCapSimpleStandardInput now{{}, tree.root(), tree.get_leaf(2)};
  EXPECT_TRUE(now.check_witness());
  // An older checkpoint: historical is the root when leaf 1 was the last.
  VerifyEndCapSimpleStandardInput old{{}, root_at_1, tree.get_leaf(1)};
  EXPECT_TRUE(old.check_witness());
  auto bad = old;
  // The proof of leaf 1 yields root_at_1 as its historical root, so naming the newest root here
  // fails the historical comparison.
  bad.checkpoint_root = tree.root();
  EXPECT_EQ(bad.check_witness().error().message, "end result historical root not match");
  bad = old;
  // Only the proof's stated root is wrong now. The historical root still matches, so the failure
  // is reported by the check against the current root.
  bad.checkpoint_historical_merkle_proof.root = root_at_1;
  EXPECT_EQ(bad.check_witness().error().message, "end result current root not match");

  // Two end caps that each pass but name different current roots.
  vyn_crypto::hash::SimpleMerkleTree<> other(4);
  other.set_leaf(0, h(9));
  VerifyEndCapSimpleStandardInput elsewhere{{}, other.root(), other.get_leaf(0)};
  ASSERT_TRUE(elsewhere.check_witness());
  VerifyTwoEndCapCircuitInput two{h(0), now, elsewhere, {}};
  EXPECT_EQ(two.check_witness().error().message, "two endcap current checkpoint root not match");
  // now and old have different historical roots, but their proofs come from the same tree and
  // share its current root, which is the value the pair has to agree on.
  two.b_end_cap = old;
  EXPECT_TRUE(two.check_witness());

  VerifyLeftEndCapRightGUTAInputSimple left{h(5), {}, now, {}};
  EXPECT_EQ(left.check_witness().error().message, "left endcap right guta checkpoint tree root not match");
  // The aggregate's root must agree with the end cap's: h(5) was refused and tree.root() passes,
  // with the GUTA side left at its default both times.
  left.checkpoint_tree_root = tree.root();
  EXPECT_TRUE(left.check_witness());
  VerifyLeftGUTARightEndCapInputSimple right{h(5), {}, now, {}};
  EXPECT_EQ(right.check_witness().error().message, "left guta right endcap checkpoint tree root not match");

  VerifyTwoGUTAProofUpgradeCheckpointStandardInputSimple up{tree.get_leaf(1), other.get_leaf(0), {}, {}, {}};
  EXPECT_EQ(up.check_witness().error().message, "two guta upgrade checkpoint current checkpoint root not match");
  // The order of the checks shows here: h(1) also differs from the root of proof b, yet the error
  // names proof a, so each proof is looked at before the two roots are compared.
  up.historical_checkpoint_proof_a.root = h(1);
  EXPECT_EQ(up.check_witness().error().message, "two guta upgrade checkpoint historical_checkpoint_proof_a not match");
  // Leaves 1 and 2 stand for different historical roots under one current root, which is the case
  // an upgrade must accept.
  up = {tree.get_leaf(1), tree.get_leaf(2), {}, {}, {}};
  EXPECT_TRUE(up.check_witness());

  // Lifting 3 levels from index 13, level 24.
  vyn_core::GlobalUserTreeAggregatorHeader g{h(1), h(2), {h(3), h(4), F{13}, F{24}}, {}};
  std::vector<VHashOut> sibs{h(10), h(11), h(12)};
  VerifyGUTAToCapCircuitInputSimple cap{g, sibs};
  auto lifted = cap.get_new_guta_header();
  // Each sibling lifts the node by one level: the index is 13 >> 3 = 1 and the level is 24 - 3 =
  // 21.
  EXPECT_EQ(lifted.state_transition.node_index, F{1});
  EXPECT_EQ(lifted.state_transition.node_level, F{21});
  // The index bits fix the side at each step: 13 is 1101 in binary, so the node is a right, then a
  // left, then a right child on its way up. Folding with the already lifted index 1 would give
  // another value.
  EXPECT_EQ(lifted.state_transition.old_node_value, vyn_crypto::hash::fold_merkle_path<VHashOut>(h(3), 13, sibs));
  EXPECT_EQ(lifted.checkpoint_tree_root, h(2));
  // Without siblings the transition is not lifted, but the checkpoint root is still replaced: h(2)
  // gives way to the root of the supplied checkpoint proof.
  VerifyGUTAToCapUpgradeCheckpointCircuitInputSimple cap56{g, {}, tree.get_leaf(0)};
  auto same = cap56.get_new_guta_header();
  EXPECT_EQ(same.state_transition, g.state_transition);
  EXPECT_EQ(same.checkpoint_tree_root, tree.root());

  // The first argument sets only the length of the user tree proof, 5 here; the registration proof
  // has 24 siblings regardless.
  auto dummy = GUTARegisterUserFullInput::new_dummy(5, h(7), h(8));
  EXPECT_EQ(dummy.user_registration_tree_merkle_proof.siblings.size(), 24u);
  EXPECT_EQ(dummy.global_user_tree_update_proof.siblings.size(), 5u);
  EXPECT_EQ(dummy.global_user_tree_update_proof.siblings[3], VHashOut{});
  EXPECT_EQ(dummy.global_user_tree_update_proof.new_value, h(7));
  EXPECT_EQ(dummy.user_registration_tree_merkle_proof.value, h(8));
  auto rt = vyn_core::decode_record<GUTARegisterUserFullInput>(vyn_core::encode_record(dummy));
  ASSERT_TRUE(rt);
  EXPECT_EQ(*rt, dummy);

  VerifyTwoGUTAProofUpgradeCheckpointStandardInput full;
  full.simple = {tree.get_leaf(1), tree.get_leaf(1), {}, {F{1}, F{2}, F{3}, F{4}}, {}};
  full.simple.nca_proof.child_b = {h(1), h(2), h(3), h(4), 6, {h(0), h(0)}};
  full.simple.nca_proof.nearest_common_ancestor_level = 254;
  full.guta_whitelist_proof_b.root = h(42);
  // The header for side b is gathered from three places: the whitelist root from the whitelist
  // proof, the checkpoint root from the historical root of the checkpoint proof, and the
  // transition from child_b, whose index 6 passes through unchanged.
  auto hb = full.get_guta_header_b_ho();
  EXPECT_EQ(hb.guta_circuit_whitelist, h(42));
  EXPECT_EQ(hb.checkpoint_tree_root, root_at_1);
  EXPECT_EQ(hb.state_transition.node_level, F{1});  // (254 + 2 + 1) mod 256
  EXPECT_EQ(hb.state_transition.node_index, F{6});
}

TEST(CheckpointSync, ExpansionAndRegistrations) {
  vyn_core::VYNCheckpointSyncInfoCompact c;
  c.l2_block_state.checkpoint_id = 3;
  c.l2_block_state.next_user_id = 10;
  c.state_roots.user_tree_root = h(1);
  c.stats.block_time = 5;
  vyn_crypto::hash::SimpleMerkleTree<> cp(4);
  cp.set_leaf(0, h(7));
  cp.set_leaf(1, h(8));
  cp.set_leaf(2, h(9));
  const auto before = cp.root();
  // Siblings do not include the leaf itself, so one list serves both roots: with an empty leaf in
  // slot 3 it folds to the old root, with the new checkpoint leaf to the new one.
  c.checkpoint_tree_update_siblings = cp.get_leaf(3).siblings;
  const auto info = vsync::coordinator::to_sync_info(c);
  EXPECT_EQ(info.checkpoint_leaf.global_chain_root, c.state_roots.vfhash());
  EXPECT_EQ(info.new_checkpoint_leaf_hash, info.checkpoint_leaf.vfhash());
  EXPECT_EQ(info.checkpoint_tree_update_proof.old_root, before);
  cp.set_leaf(3, info.new_checkpoint_leaf_hash);
  EXPECT_EQ(info.new_checkpoint_tree_root, cp.root());

  // Registrations occupy the last n user ids before next_user_id.
  vyn_crypto::hash::SimpleMerkleTree<> reg(8);
  // Slots 0 to 6 are taken. With next_user_id 10 and three registrations the first new user is 10
  // - 3 = 7, so the pivot siblings are those of slot 7.
  for (uint64_t i = 0; i < 7; ++i) reg.set_leaf(i, h(100 + i));
  c.regsitered_users_start_pivot_siblings = reg.get_leaf(7).siblings;
  // No registrations is a valid block and gives an empty list, not an error.
  EXPECT_TRUE(vsync::coordinator::get_registered_user_merkle_proofs(c)->empty());
  c.registered_users = {{h(1), h(2)}, {h(3), h(4)}, {h(5), h(6)}};
  auto proofs = vsync::coordinator::get_registered_user_merkle_proofs(c);
  ASSERT_TRUE(proofs) << proofs.error().message;
  ASSERT_EQ(proofs->size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    reg.set_leaf(7 + i, c.registered_users[i].vfhash());
    EXPECT_EQ((*proofs)[i].index, 7 + i);
    EXPECT_TRUE(vyn_crypto::hash::verify_merkle_proof_core((*proofs)[i]));
  }
  // Each proof is against the tree that holds all three registrations, not the tree as it stood
  // after that one insertion. The proof for index 8, for example, must already have leaf 9 as its
  // lowest sibling.
  for (const auto& p : *proofs) EXPECT_EQ(p.root, reg.root());
  // Three registrations cannot end at id 2: the first index would be 2 - 3, below zero, and the
  // call returns an error instead of wrapping.
  c.l2_block_state.next_user_id = 2;
  EXPECT_FALSE(vsync::coordinator::get_registered_user_merkle_proofs(c));

  // The compact binary form writes the checkpoint id little-endian.
  auto bytes = vyn_core::encode_record(c);
  EXPECT_EQ(bytes[0], 3);
  EXPECT_EQ(bytes[7], 0);
}

TEST(Coordinator, DeployWhitelistAndNewCheckpointLeaf) {
  using vblock::cmds::deploy_contract::VBCDeployContract;
  VBCDeployContract one{h(1), {}, {h(2), h(3)}};
  auto with = std::move(one).into_with_whitelist_root();
  ASSERT_TRUE(with);
  vyn_crypto::hash::SimpleMerkleTree<> t(16);
  t.set_leaf(0, h(2));
  t.set_leaf(1, h(3));
  EXPECT_EQ(with->function_whitelist_root, t.root());
  // No entries gives the root of an empty tree of height 16, the same height as the tree above.
  EXPECT_EQ(std::move(VBCDeployContract{}).into_with_whitelist_root()->function_whitelist_root, get_zero_hash<VHashOut>(16));
  // A tree of height 16 has 65,536 leaves, so this list is one entry too long. It has to be
  // refused as a capacity error.
  VBCDeployContract huge{h(1), {}, std::vector<VHashOut>(65537, h(1))};
  auto refused = std::move(huge).into_with_whitelist_root();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, DataErrorKind::Capacity);

  protocol::circuit_inputs::VCVYNCheckpointStateTransitionInputPartial p;
  p.old_stats.random_seed = h(5);
  p.final_random_seed_contribution = h(6);
  p.part_1_header.guta_proof_header.stats = {F{1}, F{2}, F{3}, F{4}};
  p.old_stats.fees_collected = 100;
  auto leaf = p.get_new_checkpoint_leaf();
  EXPECT_EQ(leaf.stats.random_seed, two_to_one(h(5), h(6)));
  // Fees come from the aggregated header alone: the result is 1, and the 100 in the old stats is
  // not added. The random seed, by contrast, is chained from the old stats.
  EXPECT_EQ(leaf.stats.fees_collected, 1u);
  vdata::VYNCheckpointGlobalStateRoots roots{{}, get_zero_hash<VHashOut>(32), {}, get_zero_hash<VHashOut>(32), {}};
  EXPECT_EQ(leaf.global_chain_root, roots.vfhash());
  auto q = p;
  q.final_random_seed_contribution = h(7);
  auto leaf2 = q.get_new_checkpoint_leaf();
  EXPECT_NE(leaf2.vfhash(), leaf.vfhash());
  // With the seed put back the two leaves are equal, so the contribution reaches the leaf through
  // random_seed and nowhere else.
  leaf2.stats.random_seed = leaf.stats.random_seed;
  EXPECT_EQ(leaf2, leaf);
}

// Hashes that the circuits recompute, frozen with their inputs: a change to any field
// order shows here, and circuit tests can recompute each entry from its record.
TEST(GoldenHashes, MatchTheCheckedInFile) {
  vyn_core::record::Json got = vyn_core::record::Json::object();
  // Keeping each record beside its hash shows on a mismatch whether the input or the formula
  // moved. Names must be unique, since a repeated one would overwrite the earlier entry.
  auto add = [&](const char* name, const auto& record, const VHashOut& hash) {
    got[name]["record"] = vyn_core::to_json_value(record);
    got[name]["hash"] = hash.to_string();
  };
  const auto u = leaf(1);
  add("user_leaf", u, u.vfhash());
  const vdata::VYNContractLeaf cl{h(1, 2), h(3, 4), 32};
  add("contract_leaf", cl, cl.vfhash());
  vdata::VYNCheckpointLeafStats st;
  st.fees_collected = 1;
  st.random_seed = h(2);
  st.da_challenges_claimed[13] = 3;
  add("checkpoint_leaf_stats", st, st.vfhash());
  const vdata::VYNCheckpointLeaf cpl{h(4), st};
  add("checkpoint_leaf", cpl, cpl.vfhash());
  const vdata::VYNCheckpointGlobalStateRoots roots{h(1), h(2), h(3), h(4), h(5)};
  add("global_state_roots", roots, roots.vfhash());
  const auto hdr = header();
  add("session_header", hdr, hdr.vfhash());
  const zvk::ZVKProvingSessionSimpleMethodCall call{F{1}, F{2}, {F{3}, F{4}}};
  add("simple_method_call", call, call.vfhash());
  const auto ctx = input_context();
  add("input_context", ctx, ctx.vfhash());
  const vyn_core::UPSEndCapResultCompact ecr{h(1), h(2), h(3), F{4}};
  add("end_cap_result", ecr, ecr.vfhash());
  const vyn_core::GlobalUserTreeAggregatorHeader gh{h(1), h(2), {h(3), h(4), F{5}, F{6}}, {F{7}, F{8}, F{9}, F{10}}};
  add("guta_header", gh, gh.vfhash());
  // The signature action over data (1, 2, 3, 4, 5), network 1, user 2, nonce 3, the sign
  // context of checkpoint root h(6) and leaf(7).
  ups::VYNUserProvingSessionSignatureDataCompact sig{h(1), h(2), h(3), h(4), F{5}};
  const auto act = sig.get_sig_action_for_user(1, 2, 3, ups::make_sign_context(h(6), leaf(7)));
  // Wrapping the data in a method call borrows the JSON form of its inputs list; the two zero ids
  // are thrown away.
  got["sig_action"]["record"]["action_data"] = vyn_core::to_json_value(zvk::ZVKProvingSessionSimpleMethodCall{F{0}, F{0}, act.action_data})["inputs"];
  got["sig_action"]["hash"] = act.signed_hash().to_string();

  const auto path = std::filesystem::path(VYN_DATA_TEST_DIR) / "golden" / "record_hashes.json";
  // With the variable set, the file is written from the current results and then compared with
  // them, so that run passes by construction. Set it only for an intended change of format or
  // formula, and read the resulting diff.
  if (std::getenv("VYN_WRITE_GOLDEN")) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the read below sees the
    // whole file.
    std::ofstream(path) << got.dump(2) << "\n";
  }
  std::ifstream in(path);
  // A missing file fails the test and prints the path, instead of passing with nothing compared.
  ASSERT_TRUE(in) << path;
  auto want = vyn_core::record::Json::parse(in);
  EXPECT_EQ(got, want);
}

}  // namespace
