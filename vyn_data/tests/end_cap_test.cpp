/*
 * Tests the checks on a user's end-cap submission and the store that collects its tree nodes. A
 * session run on an in-memory store yields real delta proofs; the tests check them as they are,
 * apply the resulting update to a second store, or alter them and compare the message. Contract
 * state roots are the leaves of the user contract tree, which ties the two kinds of proof
 * together. Old state is written at checkpoint 1, the session at 2 and the update at 3.
 */
#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>
#include <map>

#include "kvv/shared_store.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_data/guta/end_cap_input.hpp"
#include "vyn_data/models/kvv_merkle/model.hpp"
#include "vyn_data/vstore/reader.hpp"

using namespace vyn_data;
using namespace vyn_data::guta::end_cap_input;
using vyn_crypto::hash::get_zero_hash;
using vyn_crypto::hash::two_to_one;
using vyn_data::kvv_merkle::KVVMerkleTreeModelCore;
using vstore::CSTUserUpdateStore;
using F = field::GoldilocksField;
using vyn_core::VHashOut;

namespace {

// Makes distinct hashes from small numbers; the fixed last elements keep even h(0) from being all
// zeros.
VHashOut h(uint64_t a, uint64_t b = 0) { return VHashOut::from_elements(a, b, 1, 2); }

constexpr uint64_t USER = 5;
constexpr uint8_t CST_HEIGHT = 8;

// In the user contract tree the contract id is the leaf index, at level 24, so it has to stay
// below 2^24. In the state tree below, the contract id selects the tree and the slot is the index.
kvv::KVVMerkleNodeKey uct_key(uint64_t contract, uint64_t c) { return {8, 7, USER, 0, 24, contract, c}; }
kvv::KVVMerkleNodeKey cst_key(uint32_t contract, uint64_t slot, uint64_t c) { return {9, 8, USER, contract, CST_HEIGHT, slot, c}; }

// The user's trees before the session: contract 3 has two slots, contract 4 nothing.
void write_old_state(kvv::KVVBinaryStore& s) {
  ASSERT_TRUE(KVVMerkleTreeModelCore::set_leaf(s, cst_key(3, 1, 1), h(31)));
  // The root returned by the second write covers both slots, so this is the one stored as contract
  // 3's leaf.
  auto root = KVVMerkleTreeModelCore::set_leaf(s, cst_key(3, 2, 1), h(32));
  ASSERT_TRUE(root);
  ASSERT_TRUE(KVVMerkleTreeModelCore::set_leaf(s, uct_key(3, 1), root->new_root));
}

// The two hashes are kept beside the input because the checks take them as separate arguments,
// which lets a case alter either one alone.
struct Session {
  SubmitUserEndCapNonProofInput input;
  VHashOut old_uct_root;
  VHashOut public_inputs_hash;
  std::map<uint32_t, VHashOut> new_cst_roots;
};

// Runs a session touching contract 3 (two slot writes) and contract 4 (first use).
Session run_session(kvv::KVVBinaryStore& s) {
  Session out;
  // The empty deleter lets the reader point at the caller's store without freeing it, so the store
  // has to outlive the reader.
  vstore::KVVStoreStateReader reader({&s, [](kvv::KVVBinaryStore*) {}});
  out.old_uct_root = *reader.get_user_contract_tree_root(1, USER);
  // Plays the writes of one contract. Each set_leaf starts from the tree the one before left, so
  // the proofs chain, and only the last new root goes into the user contract tree.
  auto touch = [&](uint32_t contract, std::vector<std::pair<uint64_t, VHashOut>> writes) {
    VYNContractStateUpdateHistory hist;
    for (auto& [slot, v] : writes) hist.contract_state_tree_updates.push_back(*KVVMerkleTreeModelCore::set_leaf(s, cst_key(contract, slot, 2), v));
    hist.user_contract_tree_update_proof =
        *KVVMerkleTreeModelCore::set_leaf(s, uct_key(contract, 2), hist.contract_state_tree_updates.back().new_root);
    out.new_cst_roots[contract] = hist.contract_state_tree_updates.back().new_root;
    out.input.contract_state_updates.push_back(std::move(hist));
  };
  // The order matters: both contracts share the user contract tree, so contract 4's update starts
  // from the root that contract 3's update left.
  touch(3, {{1, h(310)}, {7, h(370)}});
  touch(4, {{0, h(400)}});

  vdata::VYNUserLeaf start{h(9), out.old_uct_root, 100, 1, 1, 0, USER};
  // The end leaf differs from the start leaf only in tree root, nonce and last checkpoint. Its
  // hash goes into state_transition, so a later edit of new_user_leaf alone no longer matches.
  vdata::VYNUserLeaf end = start;
  end.user_state_tree_root = out.input.contract_state_updates.back().user_contract_tree_update_proof.new_root;
  end.nonce = 2;
  end.last_checkpoint_id = 2;
  auto& core = out.input.core;
  core.checkpoint_id = F{2};
  core.stats = {F{1}, F{1}, F{2}, F{3}};
  core.state_transition = {start.vfhash(), end.vfhash(), h(77), F{USER}};
  core.new_user_leaf = end;
  // Computed once core is filled, since the hash covers the state transition and the stats.
  out.public_inputs_hash = core.get_proof_public_inputs_hash();
  return out;
}

// The same update one level up: its values become their parents, its first sibling goes.
void shorten(vyn_core::DeltaMerkleProofCore<VHashOut>& p) {
  // An odd index marks a right child, so the sibling is hashed on its left.
  const auto up = [&](const VHashOut& v) { return (p.index & 1) ? two_to_one(p.siblings[0], v) : two_to_one(v, p.siblings[0]); };
  p.old_value = up(p.old_value);
  p.new_value = up(p.new_value);
  // The sibling and the index bit go only after both values are raised, because up reads them from
  // p. Index 7 with eight siblings ends as index 3 with seven, under the same roots.
  p.siblings.erase(p.siblings.begin());
  p.index >>= 1;
}

// The same update one level down, as the left child of a node whose right child is `s`.
void lengthen(vyn_core::DeltaMerkleProofCore<VHashOut>& p, const VHashOut& s) {
  // The sibling is added at the top and the index stays as it is, its new high bit being 0, so
  // both roots are hashed with s on the right.
  p.siblings.push_back(s);
  p.old_root = two_to_one(p.old_root, s);
  p.new_root = two_to_one(p.new_root, s);
}

// The heights as deployed: contracts 3 and 4 have state trees of CST_HEIGHT levels.
SimpleContractHeightCache deployed(std::initializer_list<uint64_t> contracts = {3, 4}) {
  SimpleContractHeightCache cache;
  // The zero hash is the root of an empty tree of that height, which is where a contract's first
  // use starts from.
  for (uint64_t c : contracts) cache.insert(c, CST_HEIGHT, get_zero_hash<VHashOut>(CST_HEIGHT));
  return cache;
}

TEST(EndCap, PublicInputsHash) {
  SubmitUserEndCapNonProofCoreInput core;
  core.state_transition = {h(1), h(2), h(3), F{4}};
  core.stats = {F{5}, F{6}, F{7}, F{8}};
  EXPECT_EQ(core.get_proof_public_inputs_hash(), two_to_one(core.state_transition.vfhash(), VHashOut::from_elements(5, 6, 7, 8)));
}

TEST(EndCap, BothChecksPassAndTheUpdateRebuildsTheNewTrees) {
  kvv::KVVSimpleMemoryBackingStore session_store;
  write_old_state(session_store);
  auto sess = run_session(session_store);
  // The heights the submission claims, for the used contract and the new one alike.
  const auto cache = sess.input.make_height_cache();
  ASSERT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache.find(3)->first, CST_HEIGHT);
  EXPECT_EQ(cache.find(4)->first, CST_HEIGHT);
  EXPECT_EQ(cache.find(4)->second, get_zero_hash<VHashOut>(CST_HEIGHT));
  ASSERT_TRUE(sess.input.ensure_simple_self_consistent(sess.public_inputs_hash, cache));
  ASSERT_TRUE(sess.input.ensure_simple_self_consistent(sess.public_inputs_hash, deployed()));
  // The update is made for checkpoint 3, later than the session's own 2, and is checked against
  // the root from before the session.
  auto update = sess.input.verify_and_generate_cst_updates(3, sess.old_uct_root);
  ASSERT_TRUE(update) << update.error().message;
  EXPECT_EQ(update->checkpoint_id, 3u);
  EXPECT_EQ(update->user_id, USER);

  // The queue payload round-trips.
  auto back = vstore::CSTUserUpdate::from_bytes(update->to_bytes());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *update);

  // Applied to a copy of the old trees, it gives the new roots.
  kvv::KVVSimpleMemoryBackingStore realm;
  // Holds only the state of checkpoint 1, so the new roots can come from nowhere but the update.
  write_old_state(realm);
  std::vector<kvv::KVVPairBytes> pairs;
  // The nodes are stored as they come, inner levels included, and no tree is rehashed here, so a
  // missing or misplaced node would show in the roots read below.
  for (const auto& [k, v] : back->uct_updates)
    pairs.push_back({kvv::KVVMerkleNodeKey{8, 7, USER, 0, k.level, k.index, 3}.to_bytes(), kvv_merkle::node_value_bytes(v)});
  for (const auto& [k, v] : back->updates)
    pairs.push_back({kvv::KVVMerkleNodeKey{9, 8, USER, k.contract_id, k.level, k.index, 3}.to_bytes(), kvv_merkle::node_value_bytes(v)});
  ASSERT_TRUE(realm.set_many_vec(std::move(pairs)));
  vstore::KVVStoreStateReader rr({&realm, [](kvv::KVVBinaryStore*) {}});
  EXPECT_EQ(*rr.get_user_contract_tree_root(3, USER), sess.input.core.new_user_leaf.user_state_tree_root);
  for (const auto& [contract, root] : sess.new_cst_roots) {
    auto p = *rr.get_user_contract_state_tree_merkle_proof(3, USER, contract, CST_HEIGHT, 0);
    EXPECT_EQ(p.root, root) << contract;
  }
  EXPECT_EQ(*rr.get_user_contract_state_tree_leaf_hash(3, USER, 3, CST_HEIGHT, 2), h(32));  // untouched slot kept
  EXPECT_EQ(*rr.get_user_contract_state_tree_leaf_hash(3, USER, 3, CST_HEIGHT, 7), h(370));
}

TEST(EndCap, TamperedSubmissionsGetTheirMessage) {
  kvv::KVVSimpleMemoryBackingStore store;
  write_old_state(store);
  const auto good = run_session(store);
  using Edit = std::function<void(Session&)>;
  struct Case {
    const char* name;
    Edit edit;
    bool self_check;  // else verify_and_generate_cst_updates
    bool only_contract_3;  // the heights known for contract 3 alone
    std::string want;  // prefix of the message
  };
  // The first entry breaks both the checkpoint and the user id, so it also fixes that the
  // checkpoint is reported first. Contract numbers in the last messages follow from the edits:
  // shorten halves index 3 to 1, and 3 with bit 24 set is 16777219.
  std::vector<Case> cases = {
      {"checkpoint", [](Session& s) { s.input.core.checkpoint_id = F{3}; s.input.core.state_transition.user_id = F{6}; }, true, false,
       "invalid checkpoint id, left: 3, right: 2"},
      {"user", [](Session& s) { s.input.core.state_transition.user_id = F{6}; }, true, false, "inconsistent user id, left: 5, right: 6"},
      {"public inputs", [](Session& s) { s.public_inputs_hash = h(1); }, true, false, "invalid public inputs/state transition, left: VHashOut("},
      {"leaf", [](Session& s) { s.input.core.new_user_leaf.balance += 1; }, true, false, "invalid new_user_leaf"},
      {"empty self", [](Session& s) { s.input.contract_state_updates.clear(); }, true, false, "contract_state_updates cannot be empty"},
      {"empty verify", [](Session& s) { s.input.contract_state_updates.clear(); }, false, false, "contract_state_updates cannot be empty"},
      {"empty cst", [](Session& s) { s.input.contract_state_updates[0].contract_state_tree_updates.clear(); }, true, false,
       "contract_state_tree_updates cannot be empty"},
      {"first old root", [](Session& s) { s.input.contract_state_updates[0].contract_state_tree_updates[0].old_root = h(5); }, true,
       false, "first CST old root does not match UCT old value"},
      {"not loaded", [](Session&) {}, true, true, "contract 4 not loaded"},
      // A used contract's paths one level short still chain to both roots; they would store
      // inner nodes as the contract's slots.
      {"short cst paths",
       [](Session& s) {
         // Each path of the contract is shortened so that they still agree in length; a single
         // path of another length is the "height" case.
         for (auto& p : s.input.contract_state_updates[0].contract_state_tree_updates) shorten(p);
       },
       true, false, "the state tree path of contract 3 has 7 siblings, not 8"},
      {"long cst paths",
       [](Session& s) {
         // The added level changes the roots too, yet the length is what gets reported, so it has
         // to be checked before the roots are matched with the user contract tree.
         for (auto& p : s.input.contract_state_updates[0].contract_state_tree_updates) lengthen(p, h(6));
       },
       true, false, "the state tree path of contract 3 has 9 siblings, not 8"},
      {"short first-use path", [](Session& s) { shorten(s.input.contract_state_updates[1].contract_state_tree_updates[0]); },
       true, false, "the state tree path of contract 4 has 7 siblings, not 8"},
      {"last new root", [](Session& s) { s.input.contract_state_updates[0].user_contract_tree_update_proof.new_value = h(5); }, true,
       false, "last CST new_root does not match UCT new_value"},
      {"height", [](Session& s) { s.input.contract_state_updates[0].contract_state_tree_updates[1].siblings.pop_back(); }, true, false,
       "invalid tree height in siblings"},
      {"cst chain", [](Session& s) { s.input.contract_state_updates[0].contract_state_tree_updates[1].old_root = h(5); }, true, false,
       "invalid cst transition proof: current old_root != last new_root"},
      {"first uct root", [](Session& s) { s.old_uct_root = h(5); }, false, false, "old_user_state_tree_root does not match the first old root ("},
      {"uct chain", [](Session& s) { s.input.contract_state_updates[1].user_contract_tree_update_proof.old_root = h(5); }, false, false,
       "invalid uct transition proof: current old_root != last new_root"},
      {"cst old root", [](Session& s) { s.input.contract_state_updates[0].contract_state_tree_updates[0].old_value = h(5); }, false,
       false, "invalid old root"},
      {"cst new root", [](Session& s) { s.input.contract_state_updates[0].contract_state_tree_updates[0].new_root = h(5); }, false,
       false, "invalid new root!"},
      {"uct old root", [](Session& s) { s.input.contract_state_updates[0].user_contract_tree_update_proof.old_value = h(5); }, false,
       false, "invalid old root"},
      // Paths that still chain to the proven root but would store nodes off their levels.
      {"short uct path", [](Session& s) { shorten(s.input.contract_state_updates[0].user_contract_tree_update_proof); }, false,
       false, "the user contract tree path of contract 1 has 23 siblings, not 24"},
      {"uct index outside", [](Session& s) { s.input.contract_state_updates[0].user_contract_tree_update_proof.index |= 1u << 24; },
       false, false, "contract 16777219 is outside the user contract tree of 24 levels"},
  };
  for (const auto& c : cases) {
    Session s = good;
    c.edit(s);
    std::string got;
    if (c.self_check) {
      auto cache = c.only_contract_3 ? deployed({3}) : deployed();
      auto r = s.input.ensure_simple_self_consistent(s.public_inputs_hash, cache);
      got = r ? "ok" : r.error().message;
    } else {
      auto r = s.input.verify_and_generate_cst_updates(3, s.old_uct_root);
      got = r ? "ok" : r.error().message;
    }
    // A search that may match only at position 0 is a prefix test, so want can leave out tails
    // such as printed hashes.
    EXPECT_EQ(got.rfind(c.want, 0), 0u) << c.name << ": " << got;
  }
  // A checkpoint id above the order equals its reduced value.
  Session s = good;
  // 2 + ORDER is the same field element as 2, so the check has to compare reduced values, not raw
  // words.
  s.input.core.checkpoint_id = F{2 + F::ORDER};
  EXPECT_TRUE(s.input.ensure_simple_self_consistent(s.public_inputs_hash, deployed()));
}

TEST(CSTUpdateStore, RecordsPathsAndChecksRoots) {
  CSTUserUpdateStore store;
  // No siblings: the leaf is the root.
  ASSERT_TRUE(store.verify_injest_delta_merkle_proof(1, {h(1), h(1), h(2), h(2), 0, {}}));
  // Node keys read contract, level, index; in a tree of height 0 the leaf is at level 0.
  EXPECT_EQ(store.cst_nodes().at({1, 0, 0}), h(2));

  vyn_crypto::hash::SimpleMerkleTree<> t(3);
  auto a = t.set_leaf(2, h(10));
  auto b = t.set_leaf(2, h(11));
  ASSERT_TRUE(store.verify_injest_delta_merkle_proof(2, a));
  // A second update of the same slot replaces the nodes of the first, so the store ends with the
  // newest value of each.
  ASSERT_TRUE(store.verify_injest_delta_merkle_proof(2, b));
  EXPECT_EQ(store.cst_nodes().at({2, 3, 2}), h(11));
  EXPECT_EQ(store.cst_nodes().at({2, 0, 0}), t.root());

  // Non-canonical words compare equal to their reduced values.
  ASSERT_TRUE(store.verify_injest_delta_merkle_proof(3, {VHashOut::from_elements(1 + F::ORDER, 0, 1, 2), h(1), h(2), h(2), 0, {}}));

  auto bad = t.set_leaf(4, h(13));
  bad.new_root = h(99);
  const size_t before = store.cst_node_count();
  auto r = store.verify_injest_delta_merkle_proof(7, bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "invalid new root!");
  // Contract 7 had no nodes, so a path of height 3 adds four: the leaf at level 3 and one node at
  // each of levels 2, 1 and 0.
  EXPECT_EQ(store.cst_node_count(), before + 4);  // the new path stays recorded
  auto bad_old = t.set_leaf(5, h(14));
  bad_old.old_root = h(98);
  EXPECT_EQ(store.verify_injest_uct_delta_merkle_proof(bad_old).error().message, "invalid old root");
  // A wrong old root is found before anything is recorded, unlike the wrong new root above.
  EXPECT_EQ(store.uct_node_count(), 0u);

  auto empty = std::move(CSTUserUpdateStore{}).into_updates(8, 9);
  EXPECT_EQ(empty.checkpoint_id, 8u);
  EXPECT_EQ(empty.user_id, 9u);
  EXPECT_TRUE(empty.uct_updates.empty() && empty.updates.empty());
  // Four 8-byte words: the two ids and the counts of the two empty lists.
  EXPECT_EQ(empty.to_bytes().size(), 32u);

  // Hash texts read in either case; a bad digit is refused.
  vstore::CSTUserUpdate one{1, 2, {{{3, 4}, VHashOut::from_elements(0xABCDEF, 1, 2, 3)}}, {{{5, 6, 7}, h(8)}}};
  auto bytes = one.to_bytes();
  EXPECT_EQ(*vstore::CSTUserUpdate::from_bytes(bytes), one);
  // The offset skips two ids, a count, a 9-byte key (level and index) and the text's length: 8 + 8
  // + 8 + 9 + 8 = 41, where the 64 hex digits begin.
  for (size_t i = 8 + 8 + 8 + 9 + 8; i < 8 + 8 + 8 + 9 + 8 + 64; ++i) bytes[i] = static_cast<uint8_t>(std::toupper(bytes[i]));
  EXPECT_EQ(*vstore::CSTUserUpdate::from_bytes(bytes), one);
  bytes[8 + 8 + 8 + 9 + 8 + 3] = 'g';
  EXPECT_FALSE(vstore::CSTUserUpdate::from_bytes(bytes));

  // A count that promises more entries than the input holds is refused before reserving.
  util::ByteWriter w;
  w.put_u64(1);
  w.put_u64(2);
  w.put_u64(1'000'000'000);
  EXPECT_FALSE(vstore::CSTUserUpdate::from_bytes(std::move(w).take()));
}

// A path hashes only the low `height` bits of its index; a higher bit chains to the same
// roots but would record the leaf and every node outside the tree, the real slot unchanged.
TEST(CSTUpdateStore, AnIndexOutsideItsTreeIsRefusedAndRecordsNothing) {
  vyn_crypto::hash::SimpleMerkleTree<> t(CST_HEIGHT);
  const auto real = t.set_leaf(1, h(10));
  struct Case {
    uint64_t index;
    size_t siblings;
  };
  // The bit just above the tree's range (1 | 1 << 8 = 257), the topmost bit, and index 5 in a tree
  // of height 0, which has room for index 0 only.
  for (const Case c : {Case{1 | 1ull << CST_HEIGHT, CST_HEIGHT}, Case{1ull << 63 | 1, CST_HEIGHT}, Case{5, 0}}) {
    SCOPED_TRACE(c.index);
    // Apart from its index the proof is valid, so the refusal can come only from that.
    auto p = c.siblings ? real : vyn_core::DeltaMerkleProofCore<VHashOut>{h(1), h(1), h(2), h(2), 0, {}};
    p.index = c.index;
    CSTUserUpdateStore store;
    const auto cst = store.verify_injest_delta_merkle_proof(3, p);
    ASSERT_FALSE(cst);
    EXPECT_EQ(cst.error().message, fmt::format("index {} outside a tree of height {}", c.index, c.siblings));
    const auto uct = store.verify_injest_uct_delta_merkle_proof(p);
    ASSERT_FALSE(uct);
    EXPECT_EQ(store.cst_node_count() + store.uct_node_count(), 0u);
  }
  // The same path at its own index, and the highest index of the tree.
  CSTUserUpdateStore store;
  ASSERT_TRUE(store.verify_injest_delta_merkle_proof(3, real));
  EXPECT_EQ(store.cst_nodes().at({3, CST_HEIGHT, 1}), h(10));
  // 2^8 - 1 = 255 is the last slot of the tree, so the bound must not be off by one.
  const auto last = t.set_leaf((1u << CST_HEIGHT) - 1, h(11));
  ASSERT_TRUE(store.verify_injest_uct_delta_merkle_proof(last));
}

// Fields that are not set keep their defaults, and the comparison after decoding covers those too.
TEST(EndCap, QueueRecordsRoundTrip) {
  UserEndCapNonProofCoreInputQueueItem item;
  item.input.checkpoint_id = F{3};
  item.checkpoint_tree_proof.siblings = {h(1)};
  item.checkpoint_id = 4;
  item.channel_id = 5;
  auto back = vyn_core::decode_record<UserEndCapNonProofCoreInputQueueItem>(vyn_core::encode_record(item));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, item);
  auto simple = item.get_verify_end_cap_simple_input();
  EXPECT_EQ(simple.checkpoint_historical_merkle_proof, item.checkpoint_tree_proof);
  guta::api::GUTARealmCheckpointResult res;
  res.checkpoint_id = 9;
  EXPECT_EQ(vyn_core::debug_string(res).rfind("GUTARealmCheckpointResult { checkpoint_id: 9, guta_stats:", 0), 0u);
  auto rb = vyn_core::decode_record<guta::api::GUTARealmCheckpointResult>(vyn_core::encode_record(res));
  ASSERT_TRUE(rb);
  EXPECT_EQ(*rb, res);
}

}  // namespace
