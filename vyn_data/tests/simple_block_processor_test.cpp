// One block at a time over an in-memory store: registrations, deployments, updates, the
// block state and the checkpoint leaf.
#include <gtest/gtest.h>

#include "kvv/shared_store.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_data/models/kvv_merkle/model.hpp"
#include "vyn_data/vblock/simple_block_processor.hpp"
#include "vyn_data/vstore/reader.hpp"

using namespace vyn_data;
using namespace vyn_data::vblock;
using vyn_core::VHashOut;

namespace {

VHashOut h(uint64_t a, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0) { return VHashOut::from_elements(a, b, c, d); }

// A store holding the genesis checkpoint: an all-zero block state and its checkpoint leaf.
kvv::KVVSimpleMemoryBackingStore genesis() {
  kvv::KVVSimpleMemoryBackingStore s;
  vdata::VYNL2BlockState state;
  // The processor reads the latest block state before anything else can succeed; with no state in
  // the store it stops with "error getting latest block state".
  EXPECT_TRUE(s.set(vdata::l2_block_state_key(0).to_bytes(), *state.to_bytes()));
  vdata::VYNCheckpointLeaf leaf;
  EXPECT_TRUE(s.set(vdata::VYNCheckpointLeaf::store_key(0).to_bytes(), vyn_core::encode_record(leaf)));
  return s;
}

// A fixed clock makes block_time reproducible, so it can be compared exactly.
const BlockClock kClock = [] { return uint64_t{1700000000}; };

// Height and whitelist are the parts the tests vary. The single code byte 0xAA is what the reader
// is later asked to return for contract 0.
cmds::deploy_contract::VBCDeployContract contract(uint16_t height, std::vector<VHashOut> whitelist) {
  cmds::deploy_contract::VBCDeployContract d;
  d.deployer = h(7, 7, 7, 7);
  d.code_definition.state_tree_height = height;
  d.code_definition.functions.push_back({1, 2, 3, 1, {0xAA}});
  d.function_whitelist = std::move(whitelist);
  return d;
}

}  // namespace

TEST(SimpleBlockProcessor, EmptyBlockAdvancesOneCheckpoint) {
  auto s = genesis();
  auto r = SimpleBlockProcessor::process_block(s, {}, {}, kClock);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->new_state_roots, r->previous_state_roots);
  // An empty tree's root is the zero hash of its height, 24 here, while an unwritten leaf reads as
  // four zeros.
  EXPECT_EQ(r->new_state_roots.user_tree_root, vyn_crypto::hash::get_zero_hash<VHashOut>(24));
  auto state = get_latest_block_state(s);
  ASSERT_TRUE(state);
  vdata::VYNL2BlockState expected;
  expected.checkpoint_id = 1;
  // Comparing the whole state, and not just the id, shows that an empty block leaves the other
  // fields, such as the next user and contract ids, at their defaults.
  EXPECT_EQ(*state, expected);
  EXPECT_EQ(r->new_checkpoint_leaf.stats.total_transactions, 0u);
  EXPECT_EQ(r->new_checkpoint_leaf.stats.block_time, 1700000000u);
  EXPECT_EQ(r->new_checkpoint_leaf.global_chain_root, r->new_state_roots.vfhash());
  // The leaf's position in the checkpoint tree is the new checkpoint id, 1 for the first block
  // after genesis.
  EXPECT_EQ(r->checkpoint_tree_proof.index, 1u);
  EXPECT_EQ(r->checkpoint_tree_proof.new_value, r->new_checkpoint_leaf.vfhash());
  // Never-written index N0: four zeros.
  EXPECT_EQ(r->user_tree_proof_after_registrations.value, h(0));
  EXPECT_EQ(r->user_tree_proof_after_updates.value, h(0));
  // The next block reads what this one wrote.
  ASSERT_TRUE(SimpleBlockProcessor::process_block(s, {}, {}, kClock));
  EXPECT_EQ(get_latest_block_state(s)->checkpoint_id, 2u);
  EXPECT_GT(system_block_time(), 1600000000u);
}

TEST(SimpleBlockProcessor, RegistrationsAndDeployments) {
  auto s = genesis();
  VYNBlockCommands cmds;
  const vyn_core::VBCRegisterUser reg{h(1, 1, 1, 1), h(13371, 13372, 13373, 13374)};
  // The same registration twice is accepted: each entry gets its own id, 0 and 1, and both leaves
  // hold the same public key.
  cmds.register_users = {reg, reg};
  cmds.deploy_contracts = {contract(12, {h(5, 6, 7, 8), h(9)}), contract(13, {})};
  // The two hashes go to different results: h(1) to each registration and h(2) to the deployments.
  const BlockProcessingContext ctx{h(1), h(2)};
  auto r = SimpleBlockProcessor::process_block(s, cmds, ctx, kClock);
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_EQ(r->register_users.size(), 2u);
  EXPECT_EQ(r->register_users[0].user_leaf.user_id, 0u);
  EXPECT_EQ(r->register_users[1].user_leaf.user_id, 1u);
  EXPECT_EQ(r->register_users[0].user_leaf.public_key, reg.get_public_key());
  EXPECT_EQ(r->register_users[1].user_leaf.public_key, reg.get_public_key());
  // A new leaf carries the id of the block being built, 1, and not that of the checkpoint before
  // it.
  EXPECT_EQ(r->register_users[0].user_leaf.last_checkpoint_id, 1u);
  EXPECT_EQ(r->register_users[0].user_leaf.user_state_tree_root, vyn_crypto::hash::get_zero_hash<VHashOut>(24));
  EXPECT_EQ(r->register_users[0].context_hash, h(1));
  // Registrations are applied one after another, so the proofs chain: the old root of each is the
  // new root of the one before, and the last new root is the block's user tree root.
  EXPECT_EQ(r->register_users[1].user_tree_proof.old_root, r->register_users[0].user_tree_proof.new_root);
  EXPECT_EQ(r->new_state_roots.user_tree_root, r->register_users[1].user_tree_proof.new_root);
  // The proof is for the first user id that was free when the block began, 0 here, so it holds
  // user 0's leaf although user 1 was added later.
  EXPECT_EQ(r->user_tree_proof_after_registrations.value, r->register_users[0].user_leaf.vfhash());

  ASSERT_EQ(r->deploy_contracts.size(), 2u);
  EXPECT_EQ(r->deploy_contracts[0].context_hash, h(2));
  EXPECT_EQ(r->deploy_contracts[0].contract_leaf.state_tree_height, 12u);
  EXPECT_NE(r->deploy_contracts[0].contract_leaf.function_tree_root, h(0));
  // The leaf stores four zeros for an empty list, not the zero hash of height 16 that
  // into_with_whitelist_root gives.
  EXPECT_EQ(r->deploy_contracts[1].contract_leaf.function_tree_root, h(0));  // empty whitelist
  EXPECT_EQ(r->deploy_contracts[1].contract_tree_proof.index, 1u);
  EXPECT_EQ(r->new_state_roots.contract_tree_root, r->deploy_contracts[1].contract_tree_proof.new_root);
  // Two registrations and two deployments make 4; each command counts once.
  EXPECT_EQ(r->new_checkpoint_leaf.stats.total_transactions, 4u);

  auto state = get_latest_block_state(s);
  EXPECT_EQ(state->next_user_id, 2u);
  EXPECT_EQ(state->next_contract_id, 2u);
  // The leaf was written at checkpoint 1 and is still found when asking for checkpoint 5: a read
  // takes the newest version up to the given checkpoint. At checkpoint 0 there is none.
  auto user = get_user_by_id(s, 5, 1);
  ASSERT_TRUE(user);
  EXPECT_EQ(user->user_id, 1u);
  EXPECT_EQ(get_user_by_id(s, 0, 1).error().message, "User not found");  // not yet at genesis
  auto c = get_contract_by_id(s, vstore::LATEST_CONTRACT_VERSION, 1);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->state_tree_height, 13u);
  EXPECT_EQ(get_contract_by_id(s, 1, 9).error().message, "Contract not found");
  vstore::KVVStoreStateReader reader(std::make_shared<kvv::KVVSimpleMemoryBackingStore>(s));
  auto code = reader.get_contract_code_definition(0);
  ASSERT_TRUE(code);
  EXPECT_EQ(code->functions.at(0).code, std::vector<uint8_t>{0xAA});

  // The second block continues the ids.
  VYNBlockCommands more;
  more.register_users = {reg};
  auto r2 = SimpleBlockProcessor::process_block(s, more, ctx, kClock);
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->register_users[0].user_leaf.user_id, 2u);
  // The second block reads its starting point back from the store, so this also checks that the
  // first block stored the same roots and leaf that it returned.
  EXPECT_EQ(r2->previous_state_roots, r->new_state_roots);
  EXPECT_EQ(r2->previous_checkpoint_leaf, r->new_checkpoint_leaf);
}

TEST(SimpleBlockProcessor, UserUpdates) {
  auto s = genesis();
  VYNBlockCommands first;
  first.register_users = {{h(3), h(4)}};
  first.deploy_contracts = {contract(8, {h(1)})};
  auto r = SimpleBlockProcessor::process_block(s, first, {}, kClock);
  ASSERT_TRUE(r);
  const vdata::VYNUserLeaf registered = r->register_users[0].user_leaf;

  // Fills in the checkpoint and nonce that the accepted update further down also uses, 2 and 1,
  // and then lets mutate change one thing. Each refusal thus has a single cause.
  auto update_of = [&](auto mutate) {
    VBCUpdateUser u;
    u.user_leaf = registered;
    u.user_leaf.last_checkpoint_id = 2;
    u.user_leaf.nonce = 1;
    mutate(u);
    VYNBlockCommands cmds;
    cmds.update_users = {u};
    return cmds;
  };
  // Each of the four checks.
  for (auto bad : std::vector<std::function<void(VBCUpdateUser&)>>{
           [](VBCUpdateUser& u) { u.user_leaf.nonce = 0; },
           [](VBCUpdateUser& u) { u.user_leaf.last_checkpoint_id = 1; },
           [](VBCUpdateUser& u) { u.user_leaf.public_key = h(9); },
       }) {
    auto e = SimpleBlockProcessor::process_block(s, update_of(bad), {}, kClock);
    ASSERT_FALSE(e);
    // The three refusals share this message, whichever of nonce, checkpoint id or key was changed.
    EXPECT_EQ(e.error().message, "cannot change user public key in update");
  }
  {
    // Each group is a contract id with pairs of new value and slot. Contract 5 was never deployed.
    // Contract 0 below exists, but its update still carries the registered state root, which no
    // longer fits once slot 3 is written.
    auto e = SimpleBlockProcessor::process_block(
        s, update_of([](VBCUpdateUser& u) { u.contract_updates = {{5, {{h(1), 0}}}}; }), {}, kClock);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message, "Contract not found");
    auto mismatch = SimpleBlockProcessor::process_block(
        s, update_of([](VBCUpdateUser& u) { u.contract_updates = {{0, {{h(1), 3}}}}; }), {}, kClock);
    ASSERT_FALSE(mismatch);
    EXPECT_EQ(mismatch.error().message, "User state tree root mismatch");
  }
  // Failed blocks wrote no block state: checkpoint 1 is still the latest.
  EXPECT_EQ(get_latest_block_state(s)->checkpoint_id, 1u);

  // The state root the update must carry: the same writes on a scratch store.
  kvv::KVVSimpleMemoryBackingStore scratch;
  // The inner tree comes first: the contract's state root after putting h(11) in slot 3 becomes a
  // leaf of the user's own tree, whose new root the update must state. The scratch store keeps
  // these trial writes out of s.
  auto state = kvv_merkle::KVVMerkleTreeModelCore::set_leaf(scratch, {9, 8, 0, 0, 8, 3, 2}, h(11));
  auto root = kvv_merkle::KVVMerkleTreeModelCore::set_leaf(scratch, {8, 7, 0, 0, 24, 0, 2}, state->new_root);
  auto good = update_of([&](VBCUpdateUser& u) {
    u.contract_updates = {{4, {}}, {0, {{h(11), 3}}}};  // an empty group needs no contract
    u.user_leaf.user_state_tree_root = root->new_root;
    u.user_leaf.balance = 99;
  });
  auto ok = SimpleBlockProcessor::process_block(s, good, {}, kClock);
  ASSERT_TRUE(ok) << ok.error().message;
  // Checkpoint 2 shows the new balance and checkpoint 1 still the old one, so an update adds a
  // version and leaves history readable.
  EXPECT_EQ(get_user_by_id(s, 2, 0)->balance, 99u);
  EXPECT_EQ(get_user_by_id(s, 1, 0)->balance, 0u);
  // N0 of this block is 1, never written; the updated user 0 is in the tree.
  EXPECT_EQ(ok->user_tree_proof_after_updates.value, h(0));
  EXPECT_EQ(*vstore::KVVStoreStateReader(std::make_shared<kvv::KVVSimpleMemoryBackingStore>(s)).get_user_tree_leaf_hash(2, 0),
            good.update_users[0].user_leaf.vfhash());
  EXPECT_EQ(ok->new_checkpoint_leaf.stats.user_ops_processed, 1u);

  // Groups with empty lists only: the given root is taken as it is.
  auto as_given = update_of([](VBCUpdateUser& u) {
    // The accepted update above was checkpoint 2 with nonce 1, so the next one has to carry 3 and
    // 2 to pass the same checks.
    u.user_leaf.last_checkpoint_id = 3;
    u.user_leaf.nonce = 2;
    u.user_leaf.user_state_tree_root = h(42);
    u.contract_updates = {{0, {}}};
  });
  ASSERT_TRUE(SimpleBlockProcessor::process_block(s, as_given, {}, kClock));
}

TEST(SimpleBlockProcessor, MissingOrOutOfRangeBlockState) {
  kvv::KVVSimpleMemoryBackingStore empty;
  auto e = SimpleBlockProcessor::process_block(empty, {}, {}, kClock);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "error getting latest block state");
  vdata::VYNL2BlockState far;
  // The state is stored under its own key, yet an id of 2^56 ends in the same error as an empty
  // store: the lookup does not accept an id that high.
  far.checkpoint_id = uint64_t{1} << 56;
  ASSERT_TRUE(empty.set(vdata::l2_block_state_key(far.checkpoint_id).to_bytes(), *far.to_bytes()));
  EXPECT_EQ(SimpleBlockProcessor::process_block(empty, {}, {}, kClock).error().message,
            "error getting latest block state");
}
