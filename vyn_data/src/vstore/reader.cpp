/*
 * Reads tree nodes, Merkle proofs and leaf records out of a key-value store. The tree getters
 * choose coordinates and pass them to root, leaf or proof, which build a node key and hand it to
 * the Merkle reader core. Tree keys carry the checkpoint last and a lookup takes the newest node
 * at or below it, so a node last written at checkpoint 1 still answers for checkpoint 3. Store
 * errors come out as DataError.
 */
#include "vyn_data/vstore/reader.hpp"

#include "kvv/adapters/standard.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_data/models/kvv_merkle/model.hpp"

namespace vyn_data::vstore {

namespace {
using kvv::KVVMerkleNodeKey;
using vyn_data::kvv_merkle::KVVFixedConfigMerkleTreeModelReaderCore;
using vyn_data::kvv_merkle::KVVMerkleTreeModelReaderCore;

// Turns a store result into a DataResult, translating the error on the way. The parameter is taken
// by value, so its payload can be moved out.
template <class T>
DataResult<T> lift(kvv::KVVResult<T> r) {
  if (!r) return std::unexpected(DataError::from(r.error()));
  return std::move(*r);
}

// Level 0 with index 0 names a tree's root, and level = height names its leaves. Primary and
// secondary tell apart trees of the same kind, such as one per user, and stay 0 where there is
// only one.
KVVMerkleNodeKey node_key(const StateTreeCoords& t, uint64_t primary, uint32_t secondary, uint8_t level, uint64_t index,
                          uint64_t c) {
  return {t.table, t.tree_id, primary, secondary, level, index, c};
}

template <class V>
DataResult<V> latest_record(const kvv::KVVBinaryStore& store, const kvv::KVVKeyIdPair& key, const std::string& missing) {
  using Adapter = kvv::KVVStandardAdapter<kvv::KVVBinaryStore, kvv::KVVKeyIdPair, V>;
  // The outer result has to be tested before the optional inside it: a failed read gives the
  // store's error, while a read that finds nothing gives the caller's message.
  auto v = Adapter::get_leq(store, key, 8);
  if (!v) return std::unexpected(DataError::from(v.error()));
  if (!*v) return data_error(missing);
  return std::move(**v);
}
}  // namespace

DataResult<VHashOut> KVVStoreStateReader::root(const StateTreeCoords& t, uint64_t primary, uint32_t secondary, uint8_t height,
                                               uint64_t c) const {
  return lift(KVVMerkleTreeModelReaderCore::get_node(*store_, height, node_key(t, primary, secondary, 0, 0, c)));
}

// Height is used twice, as the tree's height and as the leaf's level: slot 2 of a tree of height 8
// is level 8, index 2.
DataResult<VHashOut> KVVStoreStateReader::leaf(const StateTreeCoords& t, uint64_t primary, uint32_t secondary, uint8_t height,
                                               uint64_t index, uint64_t c) const {
  return lift(KVVMerkleTreeModelReaderCore::get_node(*store_, height, node_key(t, primary, secondary, height, index, c)));
}

DataResult<MerkleProofCore<>> KVVStoreStateReader::proof(const StateTreeCoords& t, uint64_t primary, uint32_t secondary,
                                                         uint8_t height, uint64_t index, uint64_t c) const {
  return lift(KVVMerkleTreeModelReaderCore::get_leaf(*store_, node_key(t, primary, secondary, height, index, c)));
}

// Reads the root node directly instead of through root(), because the caller gives no height. With
// a stored root the contract record is never read; without one, an unknown contract id ends in the
// "Contract not found" error.
DataResult<VHashOut> KVVStoreStateReader::get_user_contract_state_tree_root(uint64_t c, uint64_t user_id, uint32_t contract_id) const {
  // The tree's height comes from the contract leaf, needed only for an empty tree.
  auto v = store_->get_leq(node_key(trees::USER_CONTRACT_STATE, user_id, contract_id, 0, 0, c).to_bytes(), 8);
  if (!v) return std::unexpected(DataError::from(v.error()));
  if (*v) return lift(VHashOut::from_bytes(**v));
  // This lookup uses the latest contract version, not c, so the height is that of the newest
  // contract record.
  auto contract = get_contract_leaf_data(contract_id);
  if (!contract) return std::unexpected(std::move(contract.error()));
  return vyn_crypto::hash::get_zero_hash<VHashOut>(contract->state_tree_height);
}
DataResult<VHashOut> KVVStoreStateReader::get_user_contract_state_tree_leaf_hash(uint64_t c, uint64_t user_id, uint32_t contract_id,
                                                                                 uint8_t height, uint64_t index) const {
  return leaf(trees::USER_CONTRACT_STATE, user_id, contract_id, height, index, c);
}
DataResult<MerkleProofCore<>> KVVStoreStateReader::get_user_contract_state_tree_merkle_proof(uint64_t c, uint64_t user_id,
                                                                                            uint32_t contract_id, uint8_t height,
                                                                                            uint64_t index) const {
  return proof(trees::USER_CONTRACT_STATE, user_id, contract_id, height, index, c);
}
// One tree per user: the user id is the primary field, and the contract id serves as the leaf
// index, not as the secondary field.
DataResult<VHashOut> KVVStoreStateReader::get_user_contract_tree_root(uint64_t c, uint64_t user_id) const {
  return root(trees::USER_CONTRACT, user_id, 0, trees::USER_CONTRACT.height, c);
}
DataResult<VHashOut> KVVStoreStateReader::get_user_contract_tree_leaf_hash(uint64_t c, uint64_t user_id, uint32_t contract_id) const {
  return leaf(trees::USER_CONTRACT, user_id, 0, trees::USER_CONTRACT.height, contract_id, c);
}
DataResult<MerkleProofCore<>> KVVStoreStateReader::get_user_contract_tree_merkle_proof(uint64_t c, uint64_t user_id,
                                                                                      uint32_t contract_id) const {
  return proof(trees::USER_CONTRACT, user_id, 0, trees::USER_CONTRACT.height, contract_id, c);
}

// Defines the root, leaf hash and proof getters of a tree that exists once, hence the zeros for
// primary and secondary. Name is pasted into the method names, so user yields get_user_tree_root;
// IndexT has to match the header's declaration.
#define VYN_FIXED_TREE(Name, Coords, IndexT)                                                                              \
  DataResult<VHashOut> KVVStoreStateReader::get_##Name##_tree_root(uint64_t c) const {                                  \
    return root(Coords, 0, 0, Coords.height, c);                                                                          \
  }                                                                                                                       \
  DataResult<VHashOut> KVVStoreStateReader::get_##Name##_tree_leaf_hash(uint64_t c, IndexT index) const {               \
    return leaf(Coords, 0, 0, Coords.height, index, c);                                                                   \
  }                                                                                                                       \
  DataResult<MerkleProofCore<>> KVVStoreStateReader::get_##Name##_tree_merkle_proof(uint64_t c, IndexT index) const {   \
    return proof(Coords, 0, 0, Coords.height, index, c);                                                                  \
  }

VYN_FIXED_TREE(user, trees::USER, uint64_t)
VYN_FIXED_TREE(contract, trees::CONTRACT, uint32_t)
VYN_FIXED_TREE(deposit, trees::DEPOSIT, uint32_t)
VYN_FIXED_TREE(withdrawal, trees::WITHDRAWAL, uint32_t)
VYN_FIXED_TREE(checkpoint, trees::CHECKPOINT, uint64_t)
VYN_FIXED_TREE(user_registration, trees::USER_REGISTRATION, uint64_t)
#undef VYN_FIXED_TREE

DataResult<VHashOut> KVVStoreStateReader::get_contract_function_tree_root(uint64_t c, uint32_t contract_id) const {
  // Each contract has its own function tree, so the contract id is the primary field here.
  return root(trees::CONTRACT_FUNCTION, contract_id, 0, trees::CONTRACT_FUNCTION.height, c);
}
DataResult<VHashOut> KVVStoreStateReader::get_contract_function_tree_leaf_hash(uint64_t c, uint32_t contract_id,
                                                                               uint32_t leaf_index) const {
  return leaf(trees::CONTRACT_FUNCTION, contract_id, 0, trees::CONTRACT_FUNCTION.height, leaf_index, c);
}
DataResult<MerkleProofCore<>> KVVStoreStateReader::get_contract_function_tree_merkle_proof(uint64_t c, uint32_t contract_id,
                                                                                          uint32_t leaf_index) const {
  // The leaf as given, as the coordinator proves it: callers already address function k's
  // fingerprint at 2k.
  return proof(trees::CONTRACT_FUNCTION, contract_id, 0, trees::CONTRACT_FUNCTION.height, leaf_index, c);
}

DataResult<VHashOut> KVVStoreStateReader::get_latest_checkpoint_tree_root() const {
  // The largest uint64_t as the checkpoint makes the at-or-below lookup land on the newest root.
  return get_checkpoint_tree_root(~uint64_t{0});
}

// Takes no tree coordinates: the fixed-config core settles which tree is read, and the levels and
// index go to it as given.
DataResult<MerkleProofCore<>> KVVStoreStateReader::get_user_sub_tree_merkle_proof(uint64_t c, uint8_t root_level, uint8_t leaf_level,
                                                                                 uint64_t leaf_index) const {
  return lift(KVVFixedConfigMerkleTreeModelReaderCore::get_sub_tree_proof_fc(*store_, c, root_level, leaf_level, leaf_index));
}

DataResult<VYNUserLeaf> KVVStoreStateReader::get_user_leaf_data(uint64_t c, uint64_t user_id) const {
  return latest_record<VYNUserLeaf>(*store_, VYNUserLeaf::store_key(user_id, c), "User not found");
}
// Keyed by LATEST_CONTRACT_VERSION instead of a checkpoint, so a caller working at an old
// checkpoint still gets the newest record.
DataResult<VYNContractLeaf> KVVStoreStateReader::get_contract_leaf_data(uint64_t contract_id) const {
  return latest_record<VYNContractLeaf>(*store_, VYNContractLeaf::store_key(contract_id, LATEST_CONTRACT_VERSION),
                                        "Contract not found");
}
DataResult<ContractCodeDefinition> KVVStoreStateReader::get_contract_code_definition(uint64_t contract_id) const {
  return latest_record<ContractCodeDefinition>(*store_, ContractCodeDefinition::store_key(contract_id, LATEST_CONTRACT_VERSION),
                                               "Contract Code not found for contract " + std::to_string(contract_id));
}
// An exact read, so the leaf of an earlier checkpoint cannot stand in for this one. No
// missing-record branch follows, since get_exact yields either bytes or an error.
DataResult<VYNCheckpointLeaf> KVVStoreStateReader::get_checkpoint_leaf_data(uint64_t c) const {
  auto raw = store_->get_exact(VYNCheckpointLeaf::store_key(c).to_bytes());
  if (!raw) return std::unexpected(DataError::from(raw.error()));
  return lift(kvv::decode_value<VYNCheckpointLeaf>(*raw));
}
DataResult<VYNL2BlockState> KVVStoreStateReader::get_l2_block_state(uint64_t c) const {
  auto raw = store_->get_exact(vdata::l2_block_state_key(c).to_bytes());
  if (!raw) return std::unexpected(DataError::from(raw.error()));
  return lift(VYNL2BlockState::from_bytes(*raw));
}
// Unlike get_l2_block_state this searches downwards from the largest key, so the result may be
// empty and gets its own message.
DataResult<VYNL2BlockState> KVVStoreStateReader::get_latest_l2_block_state() const {
  auto raw = store_->get_leq(vdata::l2_block_state_key(~uint64_t{0}).to_bytes(), 8);
  if (!raw) return std::unexpected(DataError::from(raw.error()));
  if (!*raw) return data_error("L2 block state not found");
  return lift(VYNL2BlockState::from_bytes(**raw));
}

}  // namespace vyn_data::vstore
