/*
 * Applies one block of commands to a versioned key-value store and collects the proofs and leaves
 * that the block's circuits take as input. process_block reads the state of the latest checkpoint
 * c, then writes under version c + 1: new users, new contracts, user updates, the block state and
 * last the checkpoint leaf built from the new roots. Later steps read what earlier ones wrote, so
 * this order matters. User, contract and block state lookups take the newest entry at or below a
 * version. An error return does not undo writes already made.
 */
#include "vyn_data/vblock/simple_block_processor.hpp"

#include <chrono>

#include "kvv/adapters/standard.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_data/models/kvv_merkle/model.hpp"
#include "vyn_data/vstore/reader.hpp"

namespace vyn_data::vblock {

namespace {

using kvv::KVVMerkleNodeKey;
using kvv_merkle::KVVMerkleTreeModelCore;
using kvv_merkle::KVVMerkleTreeModelReaderCore;
using vdata::VYNCheckpointLeaf;
using vdata::VYNContractLeaf;
using vdata::VYNL2BlockState;
using vdata::VYNUserLeaf;
using vstore::StateTreeCoords;
namespace trees = vstore::trees;

// Starting point of the downward search for the newest block state; a checkpoint id above it would
// not be found.
constexpr uint64_t kLatestBlockStateBound = 0x00FFFFFFFFFFFFFFULL;
constexpr size_t kVersionBytes = 8;

// Turns a store error into a DataError so that callers here deal with one error type. The void
// overload is separate because it has no value to move out.
template <class T>
DataResult<T> lift(kvv::KVVResult<T> r) {
  if (!r) return std::unexpected(DataError::from(r.error()));
  return std::move(*r);
}
DataResult<void> lift(kvv::KVVResult<void> r) {
  if (!r) return std::unexpected(DataError::from(r.error()));
  return {};
}

KVVMerkleNodeKey node(const StateTreeCoords& t, uint64_t primary, uint32_t secondary, uint8_t level, uint64_t index,
                      uint64_t c) {
  return {t.table, t.tree_id, primary, secondary, level, index, c};
}

template <class V, class K>
DataResult<void> put(kvv::KVVBinaryStore& s, const K& key, const V& value) {
  return lift(kvv::KVVStandardAdapter<kvv::KVVBinaryStore, K, V>::set_ref(s, key, value));
}

template <class V>
DataResult<V> latest(const kvv::KVVBinaryStore& s, const kvv::KVVKeyIdPair& key, const char* missing) {
  auto v = kvv::KVVStandardAdapter<kvv::KVVBinaryStore, kvv::KVVKeyIdPair, V>::get_leq(s, key, kVersionBytes);
  if (!v) return std::unexpected(DataError::from(v.error()));
  if (!*v) return data_error(missing);
  return std::move(**v);
}

// Contract, deposit, user, withdrawal and user registration roots as of c.
DataResult<vyn_core::VYNCheckpointGlobalStateRoots> state_roots(const kvv::KVVBinaryStore& s, uint64_t c) {
  VHashOut roots[5];
  const StateTreeCoords* order[5] = {&trees::CONTRACT, &trees::DEPOSIT, &trees::USER, &trees::WITHDRAWAL,
                                     &trees::USER_REGISTRATION};
  for (int i = 0; i < 5; ++i) {
    // Level 0, index 0 is the root node. The order of the array must match the fields of the
    // result, which is filled by position.
    auto r = lift(KVVMerkleTreeModelReaderCore::get_node(s, order[i]->height, node(*order[i], 0, 0, 0, 0, c)));
    if (!r) return std::unexpected(r.error());
    roots[i] = *r;
  }
  return vyn_core::VYNCheckpointGlobalStateRoots{roots[0], roots[1], roots[2], roots[3], roots[4]};
}

bool is_zero(const VHashOut& h) {
  for (const auto& e : h.elements()) {
    if (e.to_canonical_u64() != 0) return false;
  }
  return true;
}

}  // namespace

uint64_t system_block_time() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : uint64_t(secs);  // a clock before 1970 counts as 1970
}

DataResult<VYNL2BlockState> get_latest_block_state(const kvv::KVVBinaryStore& s) {
  auto raw = s.get_leq(vdata::l2_block_state_key(kLatestBlockStateBound).to_bytes(), kVersionBytes);
  if (!raw) return std::unexpected(DataError::from(raw.error()));
  if (!*raw) return data_error("error getting latest block state");
  return lift(VYNL2BlockState::from_bytes(**raw));
}

DataResult<VYNUserLeaf> get_user_by_id(const kvv::KVVBinaryStore& s, uint64_t c, uint64_t user_id) {
  return latest<VYNUserLeaf>(s, VYNUserLeaf::store_key(user_id, c), "User not found");
}

DataResult<VYNContractLeaf> get_contract_by_id(const kvv::KVVBinaryStore& s, uint64_t c, uint64_t contract_id) {
  return latest<VYNContractLeaf>(s, VYNContractLeaf::store_key(contract_id, c), "Contract not found");
}

// The contract id selects a tree of its own, and the whitelist fills its leaves from index 0 at
// the bottom level. process_block puts the returned root into the contract leaf.
DataResult<VHashOut> set_contract_function_whitelist(kvv::KVVBinaryStore& s, uint64_t c, uint64_t contract_id,
                                                     const std::vector<VHashOut>& whitelist) {
  const auto& t = trees::CONTRACT_FUNCTION;
  return lift(KVVMerkleTreeModelCore::set_packed_leaves(s, t.height, node(t, contract_id, 0, t.height, 0, c), whitelist));
}

DataResult<VYNInternalBlockCircuitInputs> SimpleBlockProcessor::process_block(kvv::KVVBinaryStore& s,
                                                                              const VYNBlockCommands& commands,
                                                                              const BlockProcessingContext& context,
                                                                              const BlockClock& clock) {
  VYNInternalBlockCircuitInputs out;
  auto latest_state = get_latest_block_state(s);
  if (!latest_state) return std::unexpected(latest_state.error());
  const uint64_t c = latest_state->checkpoint_id;
  const uint64_t n0 = latest_state->next_user_id;

  // An exact read, unlike the lookups above: checkpoint c must have a leaf of its own, or the
  // block fails here.
  auto prev_leaf = lift(kvv::KVVStandardAdapter<kvv::KVVBinaryStore, kvv::KVVKeyOneId, VYNCheckpointLeaf>::get_exact(
      s, VYNCheckpointLeaf::store_key(c)));
  if (!prev_leaf) return std::unexpected(prev_leaf.error());
  out.previous_checkpoint_leaf = *prev_leaf;
  auto prev_roots = state_roots(s, c);
  if (!prev_roots) return std::unexpected(prev_roots.error());
  out.previous_state_roots = *prev_roots;

  const uint64_t next = c + 1;
  const VHashOut empty_user_contract_tree = vyn_crypto::hash::get_zero_hash<VHashOut>(trees::USER_CONTRACT.height);

  uint64_t user_id = n0;
  for (const auto& reg : commands.register_users) {
    VYNUserLeaf leaf{reg.get_public_key(), empty_user_contract_tree, 0, 0, next, 0, user_id};
    if (auto w = put(s, VYNUserLeaf::store_key(user_id, next), leaf); !w) return std::unexpected(w.error());
    // The record and the tree leaf must be written together: later reads take the user from the
    // record, while the root commits to its hash.
    auto d = lift(KVVMerkleTreeModelCore::set_leaf(s, node(trees::USER, 0, 0, trees::USER.height, user_id, next),
                                                   leaf.vfhash()));
    if (!d) return std::unexpected(d.error());
    out.register_users.push_back({std::move(*d), leaf, context.user_registration_context_hash});
    ++user_id;
  }
  // Proof for slot n0, the first id this block can hand out; with no registrations it covers the
  // next free slot. The same slot is read again after the updates, so the two proofs differ only
  // through them.
  auto after_registrations =
      lift(KVVMerkleTreeModelReaderCore::get_leaf(s, node(trees::USER, 0, 0, trees::USER.height, n0, next)));
  if (!after_registrations) return std::unexpected(after_registrations.error());
  out.user_tree_proof_after_registrations = std::move(*after_registrations);

  uint32_t contract_id = latest_state->next_contract_id;
  for (const auto& deploy : commands.deploy_contracts) {
    // The whitelist tree goes first because its root is a field of the contract leaf.
    auto root = set_contract_function_whitelist(s, next, contract_id, deploy.function_whitelist);
    if (!root) return std::unexpected(root.error());
    VYNContractLeaf leaf{deploy.deployer, *root, deploy.code_definition.state_tree_height};
    if (auto w = put(s, VYNContractLeaf::store_key(contract_id, next), leaf); !w) return std::unexpected(w.error());
    auto code = deploy.code_definition.to_bytes();
    if (!code) return std::unexpected(DataError::from(code.error()));
    if (auto w = lift(s.set(vdata::ContractCodeDefinition::store_key(contract_id, next).to_bytes(), std::move(*code))); !w) {
      return std::unexpected(w.error());
    }
    auto d = lift(KVVMerkleTreeModelCore::set_leaf(
        s, node(trees::CONTRACT, 0, 0, trees::CONTRACT.height, contract_id, next), leaf.vfhash()));
    if (!d) return std::unexpected(d.error());
    out.deploy_contracts.push_back({std::move(*d), context.deploy_contract_context_hash, leaf});
    ++contract_id;
  }

  for (const auto& update : commands.update_users) {
    const VYNUserLeaf& u = update.user_leaf;
    const uint64_t v = u.user_id;
    // Read at next, so users registered above and earlier updates in this block are seen: a second
    // update of one user is checked against the first.
    auto current = get_user_by_id(s, next, v);
    if (!current) return std::unexpected(current.error());
    const bool same_key = vdata::canonical_words(u.public_key) == vdata::canonical_words(current->public_key);
    // The key must stay the same, the event index may stay or grow, and the last checkpoint and
    // nonce must grow. From nonce 4 and event index 7, nonce 5 with index 7 meets the last two
    // rules, while nonce 4 with index 8 does not.
    if (!same_key || !(current->last_checkpoint_id < u.last_checkpoint_id) ||
        !(current->event_index <= u.event_index) || !(current->nonce < u.nonce)) {
      return data_error("cannot change user public key in update");
    }
    VHashOut user_root = VHashOut::from_elements(0, 0, 0, 0);
    for (const auto& group : update.contract_updates) {
      // An empty group produces no new state root; going on would write the default state_root
      // over the user's entry for that contract.
      if (group.pairs.empty()) continue;
      auto contract = get_contract_by_id(s, vstore::LATEST_CONTRACT_VERSION, group.contract_id);
      if (!contract) return std::unexpected(contract.error());
      const auto height = uint8_t(contract->state_tree_height);
      VHashOut state_root;
      for (const auto& pair : group.pairs) {
        auto d = lift(KVVMerkleTreeModelCore::set_leaf(
            s, node(trees::USER_CONTRACT_STATE, v, group.contract_id, height, pair.index, next), pair.value));
        if (!d) return std::unexpected(d.error());
        // Pairs are applied one after the other, so the root after the last one covers the whole
        // group. It becomes the contract's leaf in the user's tree below.
        state_root = d->new_root;
      }
      auto d = lift(KVVMerkleTreeModelCore::set_leaf(
          s, node(trees::USER_CONTRACT, v, 0, trees::USER_CONTRACT.height, group.contract_id, next), state_root));
      if (!d) return std::unexpected(d.error());
      // Later groups build on this one, so the last value is the one compared with the root
      // claimed in the update.
      user_root = d->new_root;
    }
    if (!is_zero(user_root) && vdata::canonical_words(user_root) != vdata::canonical_words(u.user_state_tree_root)) {
      return data_error("User state tree root mismatch");
    }
    if (auto w = put(s, VYNUserLeaf::store_key(v, next), u); !w) return std::unexpected(w.error());
    auto d = lift(KVVMerkleTreeModelCore::set_leaf(s, node(trees::USER, 0, 0, trees::USER.height, v, next), u.vfhash()));
    if (!d) return std::unexpected(d.error());
  }
  auto after_updates =
      lift(KVVMerkleTreeModelReaderCore::get_leaf(s, node(trees::USER, 0, 0, trees::USER.height, n0, next)));
  if (!after_updates) return std::unexpected(after_updates.error());
  out.user_tree_proof_after_updates = std::move(*after_updates);

  VYNL2BlockState state = *latest_state;
  state.checkpoint_id = next;
  // Must agree with the ids handed out above: from 10, three registrations use 10, 11 and 12 and
  // leave 13.
  state.next_user_id += commands.register_users.size();
  state.next_contract_id += uint32_t(commands.deploy_contracts.size());
  auto state_bytes = state.to_bytes();
  if (!state_bytes) return std::unexpected(DataError::from(state_bytes.error()));
  if (auto w = lift(s.set(vdata::l2_block_state_key(next).to_bytes(), std::move(*state_bytes))); !w) {
    return std::unexpected(w.error());
  }

  // Read after the last user and contract tree writes. The deposit, withdrawal and user
  // registration trees are not written here, so their earlier roots are found.
  auto new_roots = state_roots(s, next);
  if (!new_roots) return std::unexpected(new_roots.error());
  out.new_state_roots = *new_roots;

  VYNCheckpointLeaf leaf;
  leaf.global_chain_root = out.new_state_roots.vfhash();
  // Stats not set here keep their defaults. With 2 registrations, 1 deployment and 4 updates,
  // user_ops_processed is 4 and total_transactions is 7.
  leaf.stats.user_ops_processed = commands.update_users.size();
  leaf.stats.total_transactions =
      commands.register_users.size() + commands.deploy_contracts.size() + commands.update_users.size();
  leaf.stats.block_time = clock();
  if (auto w = put(s, VYNCheckpointLeaf::store_key(next), leaf); !w) return std::unexpected(w.error());
  // The leaf index is the checkpoint id itself, so a block fills one slot, next, in the checkpoint
  // tree.
  auto d = lift(KVVMerkleTreeModelCore::set_leaf(
      s, node(trees::CHECKPOINT, 0, 0, trees::CHECKPOINT.height, next, next), leaf.vfhash()));
  if (!d) return std::unexpected(d.error());
  out.checkpoint_tree_proof = std::move(*d);
  out.new_checkpoint_leaf = leaf;
  return out;
}

}  // namespace vyn_data::vblock
