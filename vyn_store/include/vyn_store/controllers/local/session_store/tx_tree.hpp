#pragma once
// The deferred calls a proving session still owes: a list of debts and a height-16
// Merkle tree whose leaf at a debt's index holds the call's hash while it is
// outstanding and the zero hash once repaid. The handle keeps only the list and its
// counters; the nodes live in the store each operation is given.

#include <cstdint>
#include <utility>
#include <vector>

#include "kvv/base_types.hpp"
#include "kvv/traits.hpp"
#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_data/zvk/method_call.hpp"
#include "vyn_store/controllers/local/error.hpp"

namespace vyn_store::controllers::local {

using vyn_data::zvk::ZVKProvingSessionSimpleMethodCall;
using vyn_data::zvk::ZVKTransactionDebtItem;

class TransactionDebtTreeRef {
 public:
  static constexpr uint16_t TABLE = 0xFE01;
  static constexpr uint8_t TREE_ID = 1;
  static constexpr uint8_t HEIGHT = 16;
  static constexpr uint64_t CAPACITY = uint64_t{1} << HEIGHT;

  TransactionDebtTreeRef() = default;
  explicit TransactionDebtTreeRef(uint64_t checkpoint_id) : checkpoint_id(checkpoint_id) {}

  // Writes the call's hash at the next index. A full tree is refused before the counter
  // moves; a failed write leaves the counter advanced and records nothing.
  SessionResult<vyn_core::DeltaMerkleProofCore<>> add_tx_debt(kvv::KVVBinaryStore& store, ZVKProvingSessionSimpleMethodCall call);
  // Clears the leaf of the outstanding debt at `tree_index` and gives the debt back.
  SessionResult<std::pair<ZVKTransactionDebtItem, vyn_core::DeltaMerkleProofCore<>>> repay_tx_debt(kvv::KVVBinaryStore& store,
                                                                                                   uint64_t tree_index);
  // The leaf of the newest outstanding debt, or leaf 0 when none is outstanding.
  SessionResult<vyn_core::MerkleProofCore<>> get_latest_tx_debt_leaf(const kvv::KVVBinaryStore& store) const;

  kvv::KVVMerkleNodeKey leaf_key(uint64_t tree_index) const {
    return {TABLE, TREE_ID, 0, 0, HEIGHT, tree_index, checkpoint_id};
  }

  std::vector<ZVKTransactionDebtItem> items;
  uint64_t next_index = 0;
  uint64_t checkpoint_id = 0;
};

}  // namespace vyn_store::controllers::local
