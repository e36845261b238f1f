/*
 * Runs a user's proving session on local copies of the Merkle trees. State is fetched as proofs at
 * the session checkpoint, stored in session_trees under that checkpoint, and changed under the
 * next one, so reads at the write checkpoint see the session's own changes over the fetched state.
 * A transaction goes through init_transaction, slot writes and finalize_transaction, which moves
 * the new state root into the user contract tree. At the end get_all_state_updates rewinds the
 * trees and replays the tracked changes as one chain of proofs per contract.
 */
#include "vyn_store/controllers/local/proving_session.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <string>
#include <unordered_map>

#include "varnak2/util/timing.hpp"
#include "vyn_crypto/hash/state_root.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_crypto/hash/utils.hpp"
#include "vyn_data/models/kvv_merkle/model.hpp"

namespace vyn_store::controllers::local {

namespace {

using vyn_data::kvv_merkle::KVVMerkleTreeModelCore;
using vyn_data::kvv_merkle::KVVMerkleTreeModelReaderCore;
namespace hash_cmd = vstore::hash_cmd;
namespace merkle_cmd = vstore::merkle_cmd;

// The static local looks the logger up once, on first use, and the initialisation is thread-safe.
spdlog::logger& session_log() {
  static const auto log = varnak2::target_logger("vyn_store::controllers::local::proving_session");
  return *log;
}

template <class T>
SessionResult<T> lift(vyn_data::DataResult<T> r) {
  if (!r) return std::unexpected(SessionError::from(r.error()));
  return std::move(*r);
}
// A void result has no value to move out, hence the separate branch for it.
template <class T>
SessionResult<T> lift(kvv::KVVResult<T> r) {
  if (!r) return std::unexpected(SessionError::from(r.error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*r);
}

VHashOut zero_hash(uint64_t level) { return vyn_crypto::hash::get_zero_hash<VHashOut>(level); }

}  // namespace

// Both checkpoints are kept as field elements for the proof records and as canonical integers for
// the storage keys. A session on checkpoint 41 reads fetched state at 41 and writes at 42.
VYNLocalProvingSessionCore::VYNLocalProvingSessionCore(std::unique_ptr<SessionStateReads> reads, GoldilocksField checkpoint,
                                                       GoldilocksField user, GoldilocksField nonce_, uint64_t height)
    : debt_tree(checkpoint.to_canonical_u64()),
      checkpoint_id(checkpoint),
      write_checkpoint_id(checkpoint + GoldilocksField{1}),
      checkpoint_id_u64(checkpoint.to_canonical_u64()),
      write_checkpoint_id_u64(checkpoint.to_canonical_u64() + 1),
      user_id(user),
      user_id_u64(user.to_canonical_u64()),
      nonce(nonce_),
      session_tree_height(height),
      reads_(std::move(reads)) {}

// ---- keys and bringing state in ----------------------------------------------------------

kvv::KVVMerkleNodeKey VYNLocalProvingSessionCore::state_slot_key(uint64_t contract_id, uint8_t height, uint64_t slot_index,
                                                                 uint64_t checkpoint) const {
  return {CONTRACT_STATE_TREE_TABLE, CONTRACT_STATE_TREE_ID, user_id_u64, static_cast<uint32_t>(contract_id), height,
          slot_index, checkpoint};
}

// Here the contract id is the leaf index and the secondary id is 0, whereas a state slot key
// carries the contract id as secondary id and the slot as index.
kvv::KVVMerkleNodeKey VYNLocalProvingSessionCore::user_contract_leaf_key(uint64_t contract_id, uint64_t checkpoint) const {
  return {USER_CONTRACT_TREE_TABLE, USER_CONTRACT_TREE_ID, user_id_u64, 0, USER_CONTRACT_TREE_HEIGHT, contract_id, checkpoint};
}

// The height belongs to the contract, not to the session, so it is looked up in the contract leaf
// before a slot key can be built.
SessionResult<uint8_t> VYNLocalProvingSessionCore::state_tree_height(uint64_t contract_id) {
  auto leaf = reads_->resolve_get_contract_leaf_mut(contract_id);
  if (!leaf) return std::unexpected(SessionError::from(leaf.error()));
  return static_cast<uint8_t>(leaf->state_tree_height);
}

// Checks that the slots from first_slot on, count of them, fit into a tree with 2^height leaves,
// and names the first one outside. With height 12 the limit is 4096: slot 4095 with count 1
// passes, while slot 4090 with count 10 fails because 10 exceeds the 6 slots left, and 4096 is
// reported.
SessionResult<void> VYNLocalProvingSessionCore::check_slots(uint64_t contract_id, uint8_t height, uint64_t first_slot,
                                                            uint64_t count) const {
  // From height 64 on, a 64-bit index cannot leave the tree, and the shift below would be
  // undefined.
  if (height >= 64 || count == 0) return {};
  const uint64_t limit = uint64_t{1} << height;
  // Subtracting from the limit, after first_slot is known to be below it, avoids the overflow that
  // first_slot + count could cause.
  if (first_slot >= limit || count > limit - first_slot) {
    const uint64_t bad = first_slot >= limit ? first_slot : limit;
    return session_error(SessionErrorKind::Invalid, "slot index " + std::to_string(bad) + " is outside the state tree of contract " +
                                                        std::to_string(contract_id) + " (height " + std::to_string(height) + ")");
  }
  return {};
}

// Fetches the proof of the user's leaf for this contract once and stores its nodes in the session
// trees. Reads and writes of that leaf call this first, since the tree model can work only on
// nodes that are present.
SessionResult<void> VYNLocalProvingSessionCore::bring_in_user_contract_leaf(uint64_t contract_id) {
  // The shift leaves a nonzero value for ids that need more than 24 bits: 16777215 passes,
  // 16777216 is refused. The check also makes the later cast to 32 bits lossless.
  if (contract_id >> USER_CONTRACT_TREE_HEIGHT)
    return session_error(SessionErrorKind::Invalid, "contract id " + std::to_string(contract_id) +
                                                        " is outside the user contract tree (height 24)");
  const IngestedLeaf id{USER_CONTRACT_TREE_ID, 0, contract_id};
  if (ingested_.contains(id)) return {};
  auto proof = reads_->resolve_get_merkle_proof_mut(
      merkle_cmd::UserContractTree{checkpoint_id_u64, user_id_u64, static_cast<uint32_t>(contract_id)});
  if (!proof) return std::unexpected(SessionError::from(proof.error()));
  // Stored under the starting checkpoint, not the write checkpoint, so fetched nodes cannot
  // replace nodes the session has already written.
  auto r = KVVMerkleTreeModelCore::injest_merkle_proof<USER_CONTRACT_TREE_TABLE>(session_trees, USER_CONTRACT_TREE_ID, user_id_u64,
                                                                                0, checkpoint_id_u64, *proof);
  if (!r) return std::unexpected(SessionError::from(r.error()));
  // Marked only after the nodes are stored, so a failed fetch is tried again on the next call.
  ingested_.insert(id);
  return {};
}

SessionResult<void> VYNLocalProvingSessionCore::bring_in_slot(uint64_t contract_id, uint8_t height, uint64_t slot_index) {
  if (auto ok = check_slots(contract_id, height, slot_index, 1); !ok) return ok;
  // The tree id and contract id are part of the entry, so slot 3 of one contract is not mistaken
  // for slot 3 of another, nor for leaf 3 of the user contract tree.
  const IngestedLeaf id{CONTRACT_STATE_TREE_ID, static_cast<uint32_t>(contract_id), slot_index};
  if (ingested_.contains(id)) return {};
  auto proof = reads_->resolve_get_merkle_proof_mut(merkle_cmd::UserContractStateTree{
      checkpoint_id_u64, user_id_u64, static_cast<uint32_t>(contract_id), height, slot_index});
  if (!proof) return std::unexpected(SessionError::from(proof.error()));
  auto r = KVVMerkleTreeModelCore::injest_merkle_proof<CONTRACT_STATE_TREE_TABLE>(
      session_trees, CONTRACT_STATE_TREE_ID, user_id_u64, static_cast<uint32_t>(contract_id), checkpoint_id_u64, *proof);
  if (!r) return std::unexpected(SessionError::from(r.error()));
  ingested_.insert(id);
  return {};
}

// ---- session-level reads -----------------------------------------------------------------

SessionResult<UserProvingSessionStartContext> VYNLocalProvingSessionCore::get_ups_start_ctx() {
  session_log().debug("[get_fresh_start_ctx_for_user]: checkpoint_id = {}", checkpoint_id_u64);
  auto leaf = reads_->resolve_get_checkpoint_leaf_mut(checkpoint_id_u64);
  if (!leaf) return std::unexpected(SessionError::from(leaf.error()));
  auto root = reads_->resolve_get_hash_mut(hash_cmd::CheckpointTreeRoot{checkpoint_id_u64});
  if (!root) return std::unexpected(SessionError::from(root.error()));
  // The newest leaf of the user, a little past the session checkpoint.
  auto user = reads_->resolve_get_user_leaf_mut({checkpoint_id_u64 + 1000, user_id_u64});
  if (!user) return std::unexpected(SessionError::from(user.error()));
  return UserProvingSessionStartContext{checkpoint_id, *root, leaf->vfhash(), *user};
}

// Collects what a fresh session for the given user starts from: the checkpoint's leaf and root,
// the global roots and the user's leaf. The user leaf is looked up 1000 checkpoints ahead on
// purpose, so that a user who has synced past this session is noticed and refused.
SessionResult<ZorvikCFCProvingSessionStartContext> VYNLocalProvingSessionCore::get_fresh_start_ctx_for_user(GoldilocksField user) {
  auto leaf = reads_->resolve_get_checkpoint_leaf_mut(checkpoint_id_u64);
  if (!leaf) return std::unexpected(SessionError::from(leaf.error()));
  auto root = reads_->resolve_get_hash_mut(hash_cmd::CheckpointTreeRoot{checkpoint_id_u64});
  if (!root) return std::unexpected(SessionError::from(root.error()));
  auto roots = get_global_state_tree_roots(checkpoint_id_u64);
  if (!roots) return std::unexpected(std::move(roots.error()));
  auto user_leaf = reads_->resolve_get_user_leaf_mut({checkpoint_id_u64 + 1000, user.to_canonical_u64()});
  if (!user_leaf) return std::unexpected(SessionError::from(user_leaf.error()));
  // Equality is allowed. On session checkpoint 50, a user last synced at 50 passes and one synced
  // at 51 is an error.
  if (user_leaf->last_checkpoint_id > checkpoint_id_u64)
    return session_error(SessionErrorKind::Invalid, "the user's checkpoint is ahead of the proving session (user sync'd to " +
                                                        std::to_string(user_leaf->last_checkpoint_id) +
                                                        ", proving session on checkpoint " + std::to_string(checkpoint_id_u64) + ")");
  return ZorvikCFCProvingSessionStartContext{GoldilocksField{checkpoint_id_u64}, *root, *leaf, *roots, *user_leaf};
}

SessionResult<VYNCheckpointGlobalStateRoots> VYNLocalProvingSessionCore::get_global_state_tree_roots(uint64_t k) {
  return read_global_roots(k, false);
}

// Reads five tree roots of checkpoint k one after another and stops at the first failure. The flag
// changes the order of the reads, not the result.
SessionResult<VYNCheckpointGlobalStateRoots> VYNLocalProvingSessionCore::read_global_roots(uint64_t k, bool user_tree_first) {
  VYNCheckpointGlobalStateRoots roots;
  // Pairing each command with the field it fills lets the entries be reordered without mixing up
  // the roots.
  std::pair<vstore::VSRHashCmd, VHashOut*> reads[] = {
      {hash_cmd::ContractTreeRoot{k}, &roots.contract_tree_root},
      {hash_cmd::DepositTreeRoot{k}, &roots.deposit_tree_root},
      {hash_cmd::UserTreeRoot{k}, &roots.user_tree_root},
      {hash_cmd::WithdrawalTreeRoot{k}, &roots.withdrawal_tree_root},
      {hash_cmd::UserRegistrationTreeRoot{k}, &roots.user_registration_tree_root},
  };
  // Moves the third entry to the front: contract, deposit, user becomes user, contract, deposit,
  // and the last two stay in place.
  if (user_tree_first) std::rotate(reads, reads + 2, reads + 3);
  for (const auto& [cmd, out] : reads) {
    auto h = reads_->resolve_get_hash_mut(cmd);
    if (!h) return std::unexpected(SessionError::from(h.error()));
    *out = *h;
  }
  return roots;
}

// Unlike the session start, this reads the leaf at the session checkpoint itself, because it has
// to match the proof taken at that same checkpoint.
SessionResult<ZVKReadOtherUserLeafMerkleProof> VYNLocalProvingSessionCore::get_external_user_leaf_proof(GoldilocksField user) {
  const uint64_t u = user.to_canonical_u64();
  auto proof = reads_->resolve_get_merkle_proof_mut(merkle_cmd::UserTree{checkpoint_id_u64, u});
  if (!proof) return std::unexpected(SessionError::from(proof.error()));
  auto leaf = reads_->resolve_get_user_leaf_mut({checkpoint_id_u64, u});
  if (!leaf) return std::unexpected(SessionError::from(leaf.error()));
  return ZVKReadOtherUserLeafMerkleProof{std::move(*proof), *leaf};
}

// Joins two proofs: one places the contract leaf in the contract tree, the other places the method
// in that contract's function tree. Both are read at the session checkpoint.
SessionResult<VYNContractFunctionInclusionProof> VYNLocalProvingSessionCore::get_contract_function_inclusion_proof(uint32_t contract_id,
                                                                                                                  uint32_t method_id) {
  auto leaf = reads_->resolve_get_contract_leaf_mut(contract_id);
  if (!leaf) return std::unexpected(SessionError::from(leaf.error()));
  auto contract_proof = reads_->resolve_get_merkle_proof_mut(merkle_cmd::ContractTree{checkpoint_id_u64, contract_id});
  if (!contract_proof) return std::unexpected(SessionError::from(contract_proof.error()));
  auto function_proof =
      reads_->resolve_get_merkle_proof_mut(merkle_cmd::ContractFunctionTree{checkpoint_id_u64, contract_id, method_id});
  if (!function_proof) return std::unexpected(SessionError::from(function_proof.error()));
  return VYNContractFunctionInclusionProof{{*leaf, std::move(*contract_proof)}, std::move(*function_proof)};
}

// Builds the proof for a leaf of an empty tree without reading storage. The sibling at each level
// is the hash of an empty subtree of that height, from level 0 beside the leaf upwards, and the
// root is the zero hash at the full height.
MerkleProofCore<> VYNLocalProvingSessionCore::get_inline_tx_tree_leaf(uint64_t index) {
  MerkleProofCore<> p;
  p.root = zero_hash(INLINE_TX_TREE_HEIGHT);
  p.index = index;
  p.siblings.reserve(INLINE_TX_TREE_HEIGHT);
  for (uint64_t level = 0; level < INLINE_TX_TREE_HEIGHT; ++level) p.siblings.push_back(zero_hash(level));
  return p;
}

// ---- transactions and state slots --------------------------------------------------------

SessionResult<MerkleProofCore<>> VYNLocalProvingSessionCore::get_self_user_contract_tree_leaf(uint64_t contract_id) {
  if (auto ok = bring_in_user_contract_leaf(contract_id); !ok) return std::unexpected(std::move(ok.error()));
  // Reads at the write checkpoint, so an earlier write in this session is seen; without one, the
  // lookup falls back to the nodes just brought in.
  return lift(KVVMerkleTreeModelReaderCore::get_leaf(session_trees, user_contract_leaf_key(contract_id, write_checkpoint_id_u64)));
}

SessionResult<MerkleProofCore<>> VYNLocalProvingSessionCore::get_contract_state_slot(uint64_t contract_id, uint64_t slot_index) {
  auto height = state_tree_height(contract_id);
  if (!height) return std::unexpected(std::move(height.error()));
  if (auto ok = bring_in_slot(contract_id, *height, slot_index); !ok) return std::unexpected(std::move(ok.error()));
  return lift(
      KVVMerkleTreeModelReaderCore::get_leaf(session_trees, state_slot_key(contract_id, *height, slot_index, write_checkpoint_id_u64)));
}

// Writes a slot without telling the state tracker. get_all_state_updates depends on this: its undo
// and replay writes would otherwise be recorded as new changes.
SessionResult<DeltaMerkleProofCore<>> VYNLocalProvingSessionCore::set_contract_state_slot_inner(uint64_t contract_id,
                                                                                               uint64_t slot_index,
                                                                                               const VHashOut& value) {
  auto height = state_tree_height(contract_id);
  if (!height) return std::unexpected(std::move(height.error()));
  if (auto ok = bring_in_slot(contract_id, *height, slot_index); !ok) return std::unexpected(std::move(ok.error()));
  return lift(
      KVVMerkleTreeModelCore::set_leaf(session_trees, state_slot_key(contract_id, *height, slot_index, write_checkpoint_id_u64), value));
}

SessionResult<DeltaMerkleProofCore<>> VYNLocalProvingSessionCore::set_contract_state_slot(uint64_t contract_id, uint64_t slot_index,
                                                                                         const VHashOut& value) {
  // The level is tested first because turning the hash into text costs time even when the message
  // is dropped.
  if (auto& log = session_log(); log.should_log(spdlog::level::debug))
    log.debug("Proving session - slot: {}, value: {}", slot_index, value.to_string());
  auto proof = set_contract_state_slot_inner(contract_id, slot_index, value);
  if (!proof) return proof;
  // Reached only after a successful write, so the tracker holds no change that the trees lack.
  state_tracker.notify_update_slot_dmp(contract_id, *proof);
  return proof;
}

SessionResult<DeltaMerkleProofCore<>> VYNLocalProvingSessionCore::write_user_contract_leaf(uint64_t contract_id, const VHashOut& value) {
  if (auto ok = bring_in_user_contract_leaf(contract_id); !ok) return std::unexpected(std::move(ok.error()));
  return lift(KVVMerkleTreeModelCore::set_leaf(session_trees, user_contract_leaf_key(contract_id, write_checkpoint_id_u64), value));
}

// Copies the contract's current state root into the user's leaf for that contract. A proof for any
// slot carries the root; slot 0 is used because it exists at every tree height.
SessionResult<DeltaMerkleProofCore<>> VYNLocalProvingSessionCore::update_contract_state_root_in_user_contract_tree(uint64_t contract_id) {
  auto slot0 = get_contract_state_slot(contract_id, 0);
  if (!slot0) return std::unexpected(std::move(slot0.error()));
  return write_user_contract_leaf(contract_id, slot0->root);
}

// Gives the state root a call starts from. A nonempty leaf already is that root. An empty leaf
// means the user holds no state in the contract yet, so the root of an empty tree of the
// contract's height stands in for it, and only then is the height needed.
SessionResult<VHashOut> VYNLocalProvingSessionCore::start_state_root(uint64_t contract_id, const MerkleProofCore<>& leaf) {
  if (!vyn_crypto::hash::is_empty_leaf(leaf.value)) return leaf.value;
  auto height = state_tree_height(contract_id);
  if (!height) return std::unexpected(std::move(height.error()));
  return vyn_crypto::hash::state_root_of_leaf(leaf.value, *height);
}

SessionResult<void> VYNLocalProvingSessionCore::init_transaction(vyn_data::zvk::ZVKProvingSessionSimpleMethodCall call) {
  // Taken before call is moved into the record further down.
  const uint64_t c = call.contract_id.to_canonical_u64();
  auto p = get_self_user_contract_tree_leaf(c);
  if (!p) return std::unexpected(std::move(p.error()));
  auto start = start_state_root(c, *p);
  if (!start) return std::unexpected(std::move(start.error()));
  VYNLocalTransactionRecord record;
  record.start_checkpoint = checkpoint_id;
  record.write_checkpoint = write_checkpoint_id;
  record.call_data = {checkpoint_id, user_id, std::move(call)};
  record.start_contract_state_tree_root = *start;
  record.end_contract_state_tree_root = *start;
  // A placeholder that changes nothing: the old and new sides hold the same root and value.
  // finalize_transaction replaces it with the real update.
  record.user_contract_tree_update_proof = {p->root, p->value, p->root, p->value, p->index, std::move(p->siblings)};
  // Assigned last, so a failed lookup above leaves the previous record untouched. A transaction
  // that was begun but not finalized is overwritten.
  current_transaction = std::move(record);
  return {};
}

// Prepares the start context of a call from the session's present state, without changing the
// current transaction. The inputs enter it as their count and a fixed-length hash, and the debt
// root comes from the latest leaf of the debt tree.
SessionResult<ZorvikCFCUserTransactionCallStartContext> VYNLocalProvingSessionCore::get_call_start_data(
    uint64_t contract_id, uint64_t method_id, std::span<const GoldilocksField> inputs) {
  auto p = get_self_user_contract_tree_leaf(contract_id);
  if (!p) return std::unexpected(std::move(p.error()));
  auto start = start_state_root(contract_id, *p);
  if (!start) return std::unexpected(std::move(start.error()));
  auto debt = debt_tree.get_latest_tx_debt_leaf(debt_store);
  if (!debt) return std::unexpected(std::move(debt.error()));
  ZorvikCFCUserTransactionCallStartContext ctx;
  ctx.start_user_contract_tree_root = p->root;
  ctx.start_contract_state_tree_root = *start;
  ctx.call_data = {GoldilocksField{contract_id}, GoldilocksField{method_id}, GoldilocksField{inputs.size()},
                   vyn_crypto::hash::safe_hash_fixed_length(inputs)};
  ctx.start_deferred_tx_debt_tree_root = debt->root;
  ctx.start_user_balance = GoldilocksField{0};
  ctx.start_user_event_index = GoldilocksField{0};
  return ctx;
}

// Closes the current transaction after its slot writes. The user contract leaf is updated first,
// and its proof goes into the record before the record is stored. If the update fails, the
// transaction stays current and is not added to the list.
SessionResult<void> VYNLocalProvingSessionCore::finalize_transaction() {
  const uint64_t c = current_transaction.call_data.call_data.contract_id.to_canonical_u64();
  auto d = update_contract_state_root_in_user_contract_tree(c);
  if (!d) return std::unexpected(std::move(d.error()));
  current_transaction.user_contract_tree_update_proof = std::move(*d);
  transactions.push_back(std::move(current_transaction));
  // Moving from the record leaves it in an unspecified state, so a fresh one takes its place.
  current_transaction = VYNLocalTransactionRecord{};
  return {};
}

// Turns the session into one update history per contract in three passes: undo the tracked slots,
// put the user contract leaves back, then replay from old to new values. The proofs then chain
// from the starting state without intermediate writes, and on success the trees end at the
// session's final state again.
SessionResult<VYNUserSessionUpdateHistory> VYNLocalProvingSessionCore::get_all_state_updates() {
  std::vector<VYNStateTrackerContractResult> results;
  results.reserve(state_tracker.trackers.size());
  for (const auto& [contract_id, tracker] : state_tracker.trackers.entries())
    results.push_back(*state_tracker.get_contract_result(contract_id));

  // Undo every tracked change.
  for (const auto& r : results) {
    // Uses the untracked write, which keeps the tracker's results as they were.
    for (const auto& u : r.slot_updates)
      if (auto w = set_contract_state_slot_inner(r.contract_id, u.slot_index, u.old_value); !w)
        return std::unexpected(std::move(w.error()));
    // This writes the root of the restored state tree. For a contract that began with an empty
    // leaf, that is the root of an empty tree and not the original 0, which is why the leaves are
    // restored separately below.
    if (auto w = update_contract_state_root_in_user_contract_tree(r.contract_id); !w) return std::unexpected(std::move(w.error()));
  }

  // Restore each contract's user contract tree leaf to its value before the session.
  std::vector<std::pair<uint64_t, VHashOut>> leaves;
  std::unordered_map<uint64_t, size_t> seen;
  for (const auto& tx : transactions) {
    const auto& proof = tx.user_contract_tree_update_proof;
    // Only the first transaction of a contract counts, since its old value is the leaf before the
    // session. If contract 7 went from 0 to A and then from A to B, the entry kept is 0. The
    // vector preserves the order of first calls, which the unordered map would not.
    if (seen.emplace(proof.index, leaves.size()).second) leaves.emplace_back(proof.index, proof.old_value);
  }
  for (const auto& [contract_id, value] : leaves)
    if (auto w = write_user_contract_leaf(contract_id, value); !w) return std::unexpected(std::move(w.error()));

  // Replay the net changes, one clean chain per contract.
  VYNUserSessionUpdateHistory history;
  history.contract_state_updates.reserve(results.size());
  for (const auto& r : results) {
    vyn_data::guta::end_cap_input::VYNContractStateUpdateHistory h;
    h.contract_state_tree_updates.reserve(r.slot_updates.size());
    for (const auto& u : r.slot_updates) {
      // The returned proof runs from the undone value to the final one, and each proof starts at
      // the root the previous one left, so the order of the writes matters.
      auto w = set_contract_state_slot_inner(r.contract_id, u.slot_index, u.new_value);
      if (!w) return std::unexpected(std::move(w.error()));
      h.contract_state_tree_updates.push_back(std::move(*w));
    }
    // Must follow the slot writes, because it copies the state root they produced into the user
    // contract leaf.
    auto uct = update_contract_state_root_in_user_contract_tree(r.contract_id);
    if (!uct) return std::unexpected(std::move(uct.error()));
    h.user_contract_tree_update_proof = std::move(*uct);
    history.contract_state_updates.push_back(std::move(h));
  }
  // A call of a contract the user held no state in moves its leaf from 0 to the empty tree
  // without writing a slot; the end cap must carry that move too, as one unchanged slot.
  for (const auto& [contract_id, value] : leaves) {
    // Contracts with a tracker were replayed in the loop above.
    if (state_tracker.trackers.find(contract_id) != nullptr) continue;
    auto slot0 = get_contract_state_slot(contract_id, 0);
    if (!slot0) return std::unexpected(std::move(slot0.error()));
    // The restored leaf already equals the state root, so there is no move to report.
    if (slot0->root == value) continue;
    vyn_data::guta::end_cap_input::VYNContractStateUpdateHistory h;
    // Writing the slot's own value back yields a proof whose old and new roots are equal, which
    // gives the history its unchanged slot.
    auto same = set_contract_state_slot_inner(contract_id, 0, slot0->value);
    if (!same) return std::unexpected(std::move(same.error()));
    h.contract_state_tree_updates.push_back(std::move(*same));
    auto uct = update_contract_state_root_in_user_contract_tree(contract_id);
    if (!uct) return std::unexpected(std::move(uct.error()));
    h.user_contract_tree_update_proof = std::move(*uct);
    history.contract_state_updates.push_back(std::move(h));
  }
  // Still the count from the session itself, as the undo and replay writes bypassed the tracker.
  history.slots_modified = state_tracker.slots_modified;
  return history;
}

}  // namespace vyn_store::controllers::local
