/*
 * Maintains the tree of deferred transaction debts, with a list of open items beside a Merkle tree
 * in the key-value store. Adding a debt writes the call's hash at the next index, and repaying it
 * writes a zero leaf there and hands the item back. Open items stay in ascending index order, with
 * next_index above them all, so the last item is the newest debt.
 */
#include "vyn_store/controllers/local/session_store/tx_tree.hpp"

#include <algorithm>
#include <string>

#include "vyn_data/models/kvv_merkle/model.hpp"

namespace vyn_store::controllers::local {

using vyn_data::kvv_merkle::KVVMerkleTreeModelCore;
using vyn_data::kvv_merkle::KVVMerkleTreeModelReaderCore;

SessionResult<vyn_core::DeltaMerkleProofCore<>> TransactionDebtTreeRef::add_tx_debt(kvv::KVVBinaryStore& store,
                                                                                   ZVKProvingSessionSimpleMethodCall call) {
  if (next_index >= CAPACITY)
    return session_error(SessionErrorKind::Capacity, "transaction debt tree is full: index " + std::to_string(next_index) +
                                                         " is outside a tree of height " + std::to_string(HEIGHT));
  const uint64_t index = next_index++;
  // The leaf hash is computed before the call is moved into the item.
  const vyn_core::VHashOut leaf = call.vfhash();
  auto proof = KVVMerkleTreeModelCore::set_leaf(store, leaf_key(index), leaf);
  if (!proof) return std::unexpected(SessionError::from(proof.error()));
  items.push_back(ZVKTransactionDebtItem{std::move(call), index, leaf, *proof});
  return std::move(*proof);
}

SessionResult<std::pair<ZVKTransactionDebtItem, vyn_core::DeltaMerkleProofCore<>>> TransactionDebtTreeRef::repay_tx_debt(
    kvv::KVVBinaryStore& store, uint64_t tree_index) {
  auto it = std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.tree_index == tree_index; });
  if (it == items.end())
    return session_error(SessionErrorKind::NotFound, "transaction debt not found at tree index " + std::to_string(tree_index));
  // The item is moved out before erase destroys its place in the list.
  ZVKTransactionDebtItem item = std::move(*it);
  items.erase(it);
  auto proof = KVVMerkleTreeModelCore::set_leaf(store, leaf_key(tree_index), vyn_core::VHashOut{});
  if (!proof) return std::unexpected(SessionError::from(proof.error()));
  // Indices are handed out again: all of them once the list empties, the newest one
  // when it was the last given out.
  if (items.empty())
    next_index = 0;
  else if (next_index == tree_index + 1)
    next_index = tree_index;
  return std::pair{std::move(item), std::move(*proof)};
}

SessionResult<vyn_core::MerkleProofCore<>> TransactionDebtTreeRef::get_latest_tx_debt_leaf(const kvv::KVVBinaryStore& store) const {
  // With no open debt the proof is for leaf 0, so a caller still gets a proof of the current tree.
  const uint64_t index = items.empty() ? 0 : items.back().tree_index;
  auto proof = KVVMerkleTreeModelReaderCore::get_leaf(store, leaf_key(index));
  if (!proof) return std::unexpected(SessionError::from(proof.error()));
  return std::move(*proof);
}

}  // namespace vyn_store::controllers::local
