// The record and session-context gadgets against the native records: each in-circuit
// hash, read from the completed witness, equals vfhash of the same random record; and
// the constraints the gadgets add refuse the witnesses they are meant to refuse.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ups_witness_check.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/config.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"
#include "vyn_crypto/hash/utils.hpp"
#include "vyn_rollup_circuit/gadgets/vdata/records.hpp"
#include "vyn_rollup_circuit/gadgets/vdata/ups_context.hpp"

namespace {

using namespace vyn_rollup_circuit::gadgets::vdata;
using field::GoldilocksField;
using ups_check::CompletedWitness;
using ups_check::Rng;
using varnak2::CircuitConfig;
using varnak2::PartialWitness;
using F = GoldilocksField;
namespace vd = vyn_data::vdata;
namespace ups = vyn_data::ups;
namespace zvk = vyn_data::zvk;

// Targets, rows and generators accumulate in a builder, so each case takes a new one and its
// virtual targets and constraints do not mix with those of another case.
CircuitBuilder new_builder() { return CircuitBuilder(CircuitConfig::standard_recursion_config()); }

// The values follow the field order of the record: two hashes, then five integers. A braced list
// is evaluated left to right, so a given seed yields the same leaf on each run. The integers stay
// below 2^32, so a test may add 1 to one without wrapping in the field.
vd::VYNUserLeaf random_user_leaf(Rng& r) {
  return {r.hash(), r.hash(), r.u32(), r.u32(), r.u32(), r.u32(), r.u32()};
}

// The order of these assignments is the order of the draws, so moving one changes the values that
// a fixed seed produces for the rest of a test.
vyn_core::VYNCheckpointLeafStats random_stats(Rng& r) {
  vyn_core::VYNCheckpointLeafStats s;
  s.fees_collected = r.u32();
  s.user_ops_processed = r.u32();
  s.total_transactions = r.u32();
  s.slots_modified = r.u32();
  s.pm_jobs_completed = {r.u32(), r.u32(), r.u32()};
  s.block_time = r.u32();
  s.random_seed = r.hash();
  s.pm_rewards_commitment = {r.hash(), r.hash(), r.hash()};
  for (auto& c : s.da_challenges_claimed) c = r.u32();
  return s;
}

vyn_core::VYNCheckpointGlobalStateRoots random_roots(Rng& r) { return {r.hash(), r.hash(), r.hash(), r.hash(), r.hash()}; }

// Builds a header that the header gadget accepts, which takes more than random fields because the
// current leaf must agree with the start leaf. The other hashes are independent draws; in
// particular the checkpoint leaf hash in the start context belongs to no actual leaf.
ups::UserProvingSessionHeader random_header(Rng& r) {
  ups::UserProvingSessionHeader h;
  h.ups_step_circuit_whitelist_root = r.hash();
  h.session_start_context = {F{r.u32()}, r.hash(), r.hash(), random_user_leaf(r)};
  h.current_state.user_leaf = random_user_leaf(r);
  // The header ties these two fields of the current leaf to the start leaf.
  h.current_state.user_leaf.user_id = h.session_start_context.start_session_user_leaf.user_id;
  // Both copies must come after the whole current leaf has been drawn, since that assignment would
  // overwrite them. A header that differs in either field is refused by the gadget's constraints.
  h.current_state.user_leaf.public_key = h.session_start_context.start_session_user_leaf.public_key;
  h.current_state.deferred_tx_debt_tree_root = r.hash();
  h.current_state.inline_tx_debt_tree_root = r.hash();
  h.current_state.tx_hash_stack = r.hash();
  h.current_state.tx_count = F{r.u32()};
  return h;
}

// Builds an input context for the same session as the given header: checkpoint id, checkpoint tree
// root and start leaf are copied, the rest is drawn. The header knows the checkpoint leaf only as
// a hash, so the full leaf made here goes back through leaf_out for the caller to hash.
zvk::ZorvikCFCUserTransactionInputContext random_input_context(Rng& r, const ups::UserProvingSessionHeader& header,
                                                               vd::VYNCheckpointLeaf& leaf_out) {
  zvk::ZorvikCFCUserTransactionInputContext c;
  auto& s = c.proving_session_start_ctx;
  s.checkpoint_id = header.session_start_context.checkpoint_id;
  s.checkpoint_tree_root = header.session_start_context.checkpoint_tree_root;
  s.state_roots = random_roots(r);
  // The roots have to be drawn first, because the first field of the leaf is their hash. An
  // independent random hash here would leave the leaf and the roots beside it in disagreement.
  s.checkpoint_leaf = {s.state_roots.vfhash(), random_stats(r)};
  s.start_session_user_leaf = header.session_start_context.start_session_user_leaf;
  leaf_out = s.checkpoint_leaf;
  c.transaction_call_start_ctx = {r.hash(), r.hash(), {F{r.u32()}, F{r.u32()}, F{r.u32()}, r.hash()}, r.hash(),
                                  F{r.u32()}, F{r.u32()}};
  c.transaction_end_ctx = {r.hash(), r.hash(), r.hash(), F{r.u32()}, F{r.u32()}, F{r.u32()}};
  return c;
}

// One row: the in-circuit hash and the native hash it must equal.
struct HashCase {
  std::string name;
  // Adds a gadget to the builder, fills its inputs and returns pairs of hash target and expected
  // hash. The native side is computed at once, but the targets can be read only after the witness
  // is completed, so the comparison is left to the caller.
  std::function<std::vector<std::pair<HashOutTarget, VHashOut>>(CircuitBuilder&, PartialWitness&, Rng&)> make;
};

// The lambdas capture nothing and take their randomness from the Rng they are given, so one case
// can run several times with new values. They use EXPECT_TRUE because the ASSERT macros return
// without a value and would not compile in a function that returns a vector.
std::vector<HashCase> hash_cases() {
  std::vector<HashCase> cases;
  cases.push_back({"user leaf", [](CircuitBuilder& b, PartialWitness& w, Rng& r) {
                     const auto leaf = random_user_leaf(r);
                     const auto g = VYNUserLeafGadget::create_virtual(b);
                     EXPECT_TRUE(g.set_witness(w, leaf));
                     return std::vector{std::pair{g.to_hash(b), leaf.vfhash()}};
                   }});
  cases.push_back({"contract leaf", [](CircuitBuilder& b, PartialWitness& w, Rng& r) {
                     // The remainder keeps the height within 0 to 32, the range the gadget's
                     // constraints accept; an unreduced draw would nearly always make the witness
                     // fail. For example, 33 becomes 0 and 65 becomes 32.
                     const vd::VYNContractLeaf leaf{r.hash(), r.hash(), r.u32() % 33};
                     const auto g = VYNContractLeafGadget::create_virtual(b);
                     EXPECT_TRUE(g.set_witness(w, leaf));
                     return std::vector{std::pair{g.to_hash(b), leaf.vfhash()}};
                   }});
  cases.push_back({"checkpoint stats and leaf", [](CircuitBuilder& b, PartialWitness& w, Rng& r) {
                     const vd::VYNCheckpointLeaf leaf{r.hash(), random_stats(r)};
                     const auto g = VYNCheckpointLeafGadget::create_virtual(b);
                     EXPECT_TRUE(g.set_witness(w, leaf));
                     // The hash of the stats is compared on its own as well, so a mismatch in the
                     // stats can be told from one in the way the leaf combines its two hashes.
                     return std::vector{std::pair{g.stats.to_hash(b), leaf.stats.vfhash()},
                                        std::pair{g.to_hash(b), leaf.vfhash()}};
                   }});
  cases.push_back({"state roots", [](CircuitBuilder& b, PartialWitness& w, Rng& r) {
                     const auto roots = random_roots(r);
                     const auto g = VYNCheckpointGlobalStateRootsGadget::create_virtual(b);
                     EXPECT_TRUE(g.set_witness(w, roots));
                     return std::vector{std::pair{g.to_hash(b), roots.vfhash()}};
                   }});
  cases.push_back({"compact leaf with state roots", [](CircuitBuilder& b, PartialWitness& w, Rng& r) {
                     const auto roots = random_roots(r);
                     const VHashOut stats_hash = r.hash();
                     const auto g = VYNCheckpointLeafCompactWithStateRootsGadget::add_virtual_to(b);
                     // Only the hash of the stats goes in, while the roots go in field by field.
                     // The expected leaf hash is therefore built from the compact leaf, which
                     // holds the two hashes.
                     EXPECT_TRUE(g.set_witness_params(w, roots, stats_hash));
                     const vd::VYNCheckpointLeafCompact compact{roots.vfhash(), stats_hash};
                     return std::vector{std::pair{g.global_chain_root, roots.vfhash()},
                                        std::pair{g.checkpoint_leaf_hash, compact.vfhash()}};
                   }});
  cases.push_back({"session header and its contexts", [](CircuitBuilder& b, PartialWitness& w, Rng& r) {
                     const auto h = random_header(r);
                     const auto g = UserProvingSessionHeaderGadget::add_virtual_to(b);
                     EXPECT_TRUE(g.set_witness(w, h));
                     // The inner hashes are listed before the header hash that depends on them, so
                     // the first mismatch reported points to the innermost record that differs.
                     return std::vector{
                         std::pair{g.session_start_context_hash, h.session_start_context.vfhash()},
                         std::pair{g.current_state_hash, h.current_state.vfhash()},
                         std::pair{g.session_start_context.start_session_user_leaf_hash,
                                   h.session_start_context.start_session_user_leaf.vfhash()},
                         std::pair{g.to_hash(b), h.vfhash()}};
                   }});
  cases.push_back({"input context, its start hash equal to the header's", [](CircuitBuilder& b, PartialWitness& w,
                                                                              Rng& r) {
                     const auto h = random_header(r);
                     vd::VYNCheckpointLeaf leaf;
                     auto ctx = random_input_context(r, h, leaf);
                     const auto g = ZorvikCFCUserTransactionInputContextGadget::add_virtual_to(b);
                     EXPECT_TRUE(g.set_witness(w, ctx));
                     auto start = h.session_start_context;
                     // The header's leaf hash was a random draw, while the input context carries a
                     // full checkpoint leaf. Putting the hash of that leaf into the copy makes
                     // both sides describe the same start context; without this step the first
                     // pair would differ.
                     start.checkpoint_leaf_hash = leaf.vfhash();
                     return std::vector{std::pair{g.proving_session_start_ctx.to_hash(b), start.vfhash()},
                                        std::pair{g.to_hash(b), ctx.vfhash()}};
                   }});
  cases.push_back({"compact method call without inputs", [](CircuitBuilder& b, PartialWitness& w, Rng& r) {
                     const zvk::ZVKProvingSessionSimpleMethodCall simple{F{r.u32()}, F{r.u32()}, {}};
                     const auto call = simple.to_compact();
                     // Seven targets cover three single elements and the four elements of the
                     // inputs hash.
                     const auto ts = b.new_virtual_targets(7);
                     const auto g = ZVKProvingSessionCompactMethodCallGadget::from_targets(ts);
                     EXPECT_TRUE(g.set_witness(w, call));
                     // Spells out the preimage by hand: tag, contract id, method id, a zero and
                     // the four elements of the inputs hash, eight in all. This pins the layout
                     // even if the native record hash and the gadget were changed together.
                     std::vector<F> elems{F{zvk::METHOD_CALL_TAG}, call.contract_id, call.method_id, F::ZERO};
                     for (const F& e : call.inputs_hash.elements()) elems.push_back(e);
                     return std::vector{std::pair{g.to_hash(b), simple.vfhash()},
                                        std::pair{g.to_hash(b), vyn_crypto::hash::v_hash_many(elems)}};
                   }});
  return cases;
}

// The generator is shared by all cases and rounds, so the second round of a case sees other values
// than the first. Adding or reordering cases shifts the values of those that follow.
TEST(VdataGadgets, InCircuitHashesEqualNativeRecordHashes) {
  Rng rng(3);
  for (const HashCase& c : hash_cases()) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(c.name);
      CircuitBuilder b = new_builder();
      PartialWitness w;
      const auto rows = c.make(b, w, rng);
      // Must come after make, because the constructor reads the builder's rows, constants and
      // generators once and completes the witness there. It also keeps a reference to the builder,
      // which has to outlive it.
      const CompletedWitness cw(b, w);
      // Stops before any hash is read, since an unset target reads as zero and would only give a
      // confusing mismatch. The message is evaluated only when the assertion fails, so the empty
      // optional is not dereferenced on success.
      ASSERT_TRUE(cw.ok()) << *cw.failure();
      for (const auto& [target, native] : rows) EXPECT_EQ(cw.hash(target), native);
    }
  }
}

TEST(VdataGadgets, FieldOrderChangesTheNativeHashes) {
  Rng r(5);
  auto leaf = random_user_leaf(r);
  auto swapped = leaf;
  // Swapping two fields of the same type keeps the set of values and changes only their positions,
  // so an order-blind hash would not notice. The two draws must differ for this to mean anything,
  // and the fixed seed makes the outcome repeatable.
  std::swap(swapped.balance, swapped.nonce);
  EXPECT_NE(leaf.vfhash(), swapped.vfhash());

  auto stats = random_stats(r);
  auto stats2 = stats;
  // Changes a single entry well inside the array, so a hash that absorbed only its first entries
  // would be caught.
  stats2.da_challenges_claimed[13] += 1;
  EXPECT_NE(stats.vfhash(), stats2.vfhash());

  auto roots = random_roots(r);
  auto roots2 = roots;
  std::swap(roots2.deposit_tree_root, roots2.user_tree_root);
  EXPECT_NE(roots.vfhash(), roots2.vfhash());

  auto h = random_header(r);
  auto h2 = h;
  std::swap(h2.current_state.deferred_tx_debt_tree_root, h2.current_state.inline_tx_debt_tree_root);
  EXPECT_NE(h.current_state.vfhash(), h2.current_state.vfhash());
  // The count is absorbed behind the stack: putting it in front gives another hash.
  std::vector<F> front{h.current_state.tx_count};
  std::vector<F> back;
  for (const F& e : h.current_state.tx_hash_stack.elements()) {
    front.push_back(e);
    back.push_back(e);
  }
  back.push_back(h.current_state.tx_count);
  // Both vectors hold the same five elements, the four of the stack and the count, so position
  // alone makes the hashes differ.
  EXPECT_NE(vyn_crypto::hash::v_hash_many(front), vyn_crypto::hash::v_hash_many(back));
}

// ---- constraints ----------------------------------------------------------------------

TEST(VdataGadgets, ContractStateTreeHeightIsZeroToThirtyTwo) {
  Rng r(7);
  // The pairs 32 and 33 sit on either side of the limit, so a bound that is off by one fails here;
  // 1000 lies well beyond it.
  for (const auto& [height, accepted] : std::vector<std::pair<uint64_t, bool>>{{0, true}, {1, true}, {32, true},
                                                                               {33, false}, {1000, false}}) {
    SCOPED_TRACE(height);
    CircuitBuilder b = new_builder();
    PartialWitness w;
    const auto g = VYNContractLeafGadget::create_virtual(b);
    // The setter has to take even 33 and 1000, so that a refusal comes from the constraints during
    // completion and not from the setter.
    ASSERT_TRUE(g.set_witness(w, vd::VYNContractLeaf{r.hash(), r.hash(), height}));
    EXPECT_EQ(CompletedWitness(b, w).ok(), accepted);
  }
}

TEST(VdataGadgets, FunctionInclusionNeedsAnEvenIndexUnderTheContractLeaf) {
  Rng r(9);
  constexpr uint64_t kContractId = 5;
  const uint64_t method_id = 0xAE489A2F;
  const uint64_t num_inputs = 3, num_outputs = 2;
  vyn_crypto::hash::SimpleMerkleTree<> functions(16);
  const VHashOut fingerprint = r.hash();
  // The second element packs both counts, inputs in the low 32 bits and outputs in the high ones:
  // 3 + 2 * 2^32 = 8589934595. The gadget must split it back into 3 and 2, which is checked at the
  // end.
  const VHashOut info = VHashOut::from_elements(method_id, num_inputs | (num_outputs << 32), 0, 0);
  // A function takes two neighbouring leaves, the fingerprint at the even index and its info at
  // the next odd one.
  functions.set_leaf(6, fingerprint);
  functions.set_leaf(7, info);
  // The root is copied into the contract leaf, so both function leaves must be set before this
  // line; a later change to the tree would leave the contract with a stale root.
  const vd::VYNContractLeaf contract{r.hash(), functions.root(), 8};
  vyn_crypto::hash::SimpleMerkleTree<> contracts(24);
  contracts.set_leaf(kContractId, contract.vfhash());

  // Leaf 7 is really in the tree, so its refusal shows the demand for an even index. Accepting it
  // would let the info leaf pass as a fingerprint and the fingerprint as info.
  for (const auto& [index, accepted] : std::vector<std::pair<uint64_t, bool>>{{6, true}, {7, false}}) {
    SCOPED_TRACE(index);
    CircuitBuilder b = new_builder();
    PartialWitness w;
    const auto g = VYNContractFunctionInclusionProofGadget::add_virtual_to(b);
    ASSERT_TRUE(g.set_witness(w, contract, contracts.get_leaf(kContractId), functions.get_leaf(index)));
    const CompletedWitness cw(b, w);
    EXPECT_EQ(cw.ok(), accepted);
    if (accepted) {
      EXPECT_EQ(cw.hash(g.function_fingerprint), fingerprint);
      EXPECT_EQ(cw.value(g.contract_tree_proof.index), F{kContractId});
      EXPECT_EQ(cw.value(g.function_info_0), F{method_id});
      EXPECT_EQ(cw.value(g.function_info_1_low), F{num_inputs});
      EXPECT_EQ(cw.value(g.function_info_1_high), F{num_outputs});
    }
  }
}

TEST(VdataGadgets, HeaderTiesUserIdAndPublicKeyButNotBalanceOrNonce) {
  Rng r(13);
  const auto base = random_header(r);
  struct Change {
    std::string name;
    std::function<void(ups::UserProvingSessionHeader&)> apply;
    bool accepted;
  };
  // Each row alters one field of the current leaf and leaves the start leaf alone. For the public
  // key only one of four elements changes, so a constraint that compared just the first element
  // would be caught.
  const std::vector<Change> changes{
      {"balance", [](auto& h) { h.current_state.user_leaf.balance += 1; }, true},
      {"nonce", [](auto& h) { h.current_state.user_leaf.nonce += 1; }, true},
      {"user_id", [](auto& h) { h.current_state.user_leaf.user_id += 1; }, false},
      {"public_key", [](auto& h) { h.current_state.user_leaf.public_key.hash.elements[2] += F::ONE; }, false},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row keeps an earlier change from causing a later refusal.
    auto h = base;
    c.apply(h);
    CircuitBuilder b = new_builder();
    PartialWitness w;
    const auto g = UserProvingSessionHeaderGadget::add_virtual_to(b);
    ASSERT_TRUE(g.set_witness(w, h));
    EXPECT_EQ(CompletedWitness(b, w).ok(), c.accepted);
  }
}

TEST(VdataGadgets, TargetsAreReservedInFieldOrder) {
  CircuitBuilder b = new_builder();
  const uint64_t v = b.virtual_target_count();
  const auto leaf = VYNUserLeafGadget::create_virtual(b);
  // Two hashes of four elements and five single elements make 13 targets.
  EXPECT_EQ(b.virtual_target_count(), v + 13);
  const auto ts = leaf.to_targets();
  for (size_t i = 0; i < ts.size(); ++i) EXPECT_EQ(ts[i], varnak2::Target::virtual_target(v + i));

  const uint64_t h0 = b.virtual_target_count();
  const auto header = UserProvingSessionHeaderGadget::add_virtual_to(b);
  EXPECT_EQ(header.ups_step_circuit_whitelist_root.elements[0], varnak2::Target::virtual_target(h0));
  EXPECT_EQ(header.session_start_context.checkpoint_id, varnak2::Target::virtual_target(h0 + 4));
  // The whitelist root takes 4 targets, the checkpoint id 1 and two hashes 8, so the start leaf
  // begins at offset 13. Its user id is the last of 13 targets, at 13 + 12 = 25.
  EXPECT_EQ(header.session_start_context.start_session_user_leaf.user_id, varnak2::Target::virtual_target(h0 + 25));
  const auto user_leaf = header.current_state.user_leaf.to_targets();
  // The 13 targets of the leaf and the 12 of three hashes lie between the start of the leaf and
  // the count.
  EXPECT_EQ(user_leaf.front().virtual_index() + 25, header.current_state.tx_count.virtual_index());

  // A second leaf setter call with the same leaf is accepted, another nonce is not.
  Rng r(17);
  PartialWitness w;
  auto value = random_user_leaf(r);
  ASSERT_TRUE(leaf.set_witness(w, value));
  ASSERT_TRUE(leaf.set_witness(w, value));
  value.nonce += 1;
  const auto again = leaf.set_witness(w, value);
  // This refusal comes from the partial witness itself, before any completion. The check must
  // precede the next line, which reads an error that exists only on failure.
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().what().find("was set twice with different values"), std::string::npos);
}

}  // namespace
