/*
 * Reads and writes the coordinator's state in a versioned key-value store: Merkle trees, block
 * states, checkpoint and contract records, and user public keys. Tree reads take a checkpoint id
 * and see each node as of that checkpoint, so a leaf written at checkpoint 5 and not touched since
 * is what a read at 9 returns. Readers ending in _f convert field elements to integers and forward
 * to their plain counterparts. Writers store under the checkpoint they are given, and
 * initialize_store combines both sides to create the genesis checkpoint. Store errors are
 * converted to CoreError and returned as results.
 */
#include "vyn_store/store/coordinator/coordinator_store.hpp"

#include "store/coordinator/common.hpp"

namespace vyn_store::store::coordinator {

using namespace state_detail;
using Reader = VYNCoordinatorStoreReaderAsync;
using Writer = VYNCoordinatorStoreWriterAsyncImm;
using vyn_data::kvv_merkle::KVVFixedConfigMerkleTreeModelCore;
using vyn_data::kvv_merkle::KVVFixedConfigMerkleTreeModelReaderCore;
using vyn_data::kvv_merkle::KVVMerkleTreeModelCore;
using vyn_data::kvv_merkle::NodeChange;
using vyn_data::kvv_merkle::to_store_pairs;

// ---- reader --------------------------------------------------------------------------

Task<VHashOut> Reader::get_checkpoint_tree_root(S s, uint64_t c) { co_return root_of(s, trees::CHECKPOINT, c); }
// Asks for the root as of a bound instead of a real checkpoint, which yields the newest version at
// or below that bound.
Task<VHashOut> Reader::get_latest_checkpoint_tree_root(S s) { co_return root_of(s, trees::CHECKPOINT, LATEST_RECORD_BOUND); }
// The checkpoint id picks the version of the tree and the index picks the leaf; in this tree the
// index is itself a checkpoint id, as the writer below stores checkpoint 7's leaf at index 7.
Task<VHashOut> Reader::get_checkpoint_tree_leaf_hash(S s, uint64_t c, uint64_t index) {
  co_return leaf_of(s, trees::CHECKPOINT, c, index);
}
Task<MerkleProofCore> Reader::get_checkpoint_tree_merkle_proof(S s, uint64_t c, uint64_t index) {
  co_return proof_of(s, trees::CHECKPOINT, c, index);
}
Task<VHashOut> Reader::get_user_tree_root(S s, uint64_t c) { co_return root_of(s, trees::USER, c); }
// Reads one inner node of the user tree. Levels count from the root down, so level 0 with index 0
// gives the same node as get_user_tree_root.
Task<VHashOut> Reader::get_user_top_tree_cap_root(S s, uint64_t c, uint8_t level, uint64_t index) {
  co_return node(s, trees::USER.height, node_key(trees::USER, 0, 0, level, index, c));
}
// Same node as the method above, but at the newest version under its own bound, separate from the
// one used for records.
Task<VHashOut> Reader::get_user_latest_top_tree_cap_root(S s, uint8_t level, uint64_t index) {
  co_return node(s, trees::USER.height, node_key(trees::USER, 0, 0, level, index, LATEST_USER_CAP_BOUND));
}
// A proof that ends at the tree's root: the same call as get_user_sub_tree_merkle_proof with root
// level 0.
Task<MerkleProofCore> Reader::get_user_top_tree_merkle_proof(S s, uint64_t c, uint8_t level, uint64_t index) {
  co_return lift(KVVFixedConfigMerkleTreeModelReaderCore::get_sub_tree_proof_fc(s, c, 0, level, index));
}
// The proof runs from the node at level and index up to its ancestor at root_level, so root_level
// must not lie below level in the tree.
Task<MerkleProofCore> Reader::get_user_sub_tree_merkle_proof(S s, uint64_t c, uint8_t root_level, uint8_t level,
                                                             uint64_t index) {
  co_return lift(KVVFixedConfigMerkleTreeModelReaderCore::get_sub_tree_proof_fc(s, c, root_level, level, index));
}
Task<VHashOut> Reader::get_contract_tree_root(S s, uint64_t c) { co_return root_of(s, trees::CONTRACT, c); }
Task<VHashOut> Reader::get_contract_tree_leaf_hash(S s, uint64_t c, uint64_t index) {
  co_return leaf_of(s, trees::CONTRACT, c, index);
}
Task<MerkleProofCore> Reader::get_contract_tree_merkle_proof(S s, uint64_t c, uint64_t index) {
  co_return proof_of(s, trees::CONTRACT, c, index);
}
// All contracts' function trees share one table and tree id; the contract id goes in as the
// primary key part and keeps them apart.
Task<VHashOut> Reader::get_contract_function_tree_root(S s, uint64_t c, uint32_t contract_id) {
  co_return root_of(s, trees::CONTRACT_FUNCTION, c, contract_id);
}
Task<VHashOut> Reader::get_contract_function_tree_leaf_hash(S s, uint64_t c, uint32_t contract_id, uint32_t index) {
  // The helper takes the leaf index before the primary key, the reverse of this method's own
  // parameters. Both are integers, so swapping them would compile and read another contract's
  // tree.
  co_return leaf_of(s, trees::CONTRACT_FUNCTION, c, index, contract_id);
}
Task<MerkleProofCore> Reader::get_contract_function_tree_merkle_proof(S s, uint64_t c, uint32_t contract_id,
                                                                      uint32_t index) {
  // Same swapped order as in the leaf read: index first, then the contract id.
  co_return proof_of(s, trees::CONTRACT_FUNCTION, c, index, contract_id);
}
Task<VHashOut> Reader::get_deposit_tree_root(S s, uint64_t c) { co_return root_of(s, trees::DEPOSIT, c); }
Task<VHashOut> Reader::get_deposit_tree_leaf_hash(S s, uint64_t c, uint64_t index) {
  co_return leaf_of(s, trees::DEPOSIT, c, index);
}
Task<MerkleProofCore> Reader::get_deposit_tree_merkle_proof(S s, uint64_t c, uint64_t index) {
  co_return proof_of(s, trees::DEPOSIT, c, index);
}
Task<VHashOut> Reader::get_withdrawal_tree_root(S s, uint64_t c) { co_return root_of(s, trees::WITHDRAWAL, c); }
Task<VHashOut> Reader::get_withdrawal_tree_leaf_hash(S s, uint64_t c, uint64_t index) {
  co_return leaf_of(s, trees::WITHDRAWAL, c, index);
}
Task<MerkleProofCore> Reader::get_withdrawal_tree_merkle_proof(S s, uint64_t c, uint64_t index) {
  co_return proof_of(s, trees::WITHDRAWAL, c, index);
}
Task<VHashOut> Reader::get_user_registration_tree_root(S s, uint64_t c) {
  co_return root_of(s, trees::USER_REGISTRATION, c);
}
Task<VHashOut> Reader::get_user_registration_tree_leaf_hash(S s, uint64_t c, uint64_t index) {
  co_return leaf_of(s, trees::USER_REGISTRATION, c, index);
}
Task<MerkleProofCore> Reader::get_user_registration_tree_merkle_proof(S s, uint64_t c, uint64_t index) {
  co_return proof_of(s, trees::USER_REGISTRATION, c, index);
}

namespace {
// Collects the five roots as of one checkpoint, so they describe the same state. The first failed
// read ends it, and no partly filled set is returned. A tree with nothing written contributes the
// zero hash of its height, not an error.
CoreResult<VYNCheckpointGlobalStateRoots> global_state_roots(const KVVBinaryStore& s, uint64_t c) {
  VYNCheckpointGlobalStateRoots r;
  auto contract = root_of(s, trees::CONTRACT, c);
  if (!contract) return std::unexpected(contract.error());
  auto deposit = root_of(s, trees::DEPOSIT, c);
  if (!deposit) return std::unexpected(deposit.error());
  auto user = root_of(s, trees::USER, c);
  if (!user) return std::unexpected(user.error());
  auto withdrawal = root_of(s, trees::WITHDRAWAL, c);
  if (!withdrawal) return std::unexpected(withdrawal.error());
  auto registration = root_of(s, trees::USER_REGISTRATION, c);
  if (!registration) return std::unexpected(registration.error());
  r.contract_tree_root = *contract;
  r.deposit_tree_root = *deposit;
  r.user_tree_root = *user;
  r.withdrawal_tree_root = *withdrawal;
  r.user_registration_tree_root = *registration;
  return r;
}

// Takes the raw read result so that a failed read and bytes that do not decode both come out as a
// CoreError.
CoreResult<VYNL2BlockState> block_state_bytes(const kvv::KVVResult<kvv::Bytes>& raw) {
  if (!raw) return fail(raw.error());
  return lift(VYNL2BlockState::from_bytes(*raw));
}

// The newest block state under a checkpoint id below 2^56, or none.
CoreResult<std::optional<VYNL2BlockState>> newest_block_state(const KVVBinaryStore& s) {
  // The last 8 bytes of the key are the version, here the checkpoint id. With states stored for 0,
  // 1 and 5, the lookup lands on 5.
  auto raw = s.get_leq(vyn_data::vdata::l2_block_state_key(LATEST_BLOCK_STATE_BOUND).to_bytes(), VERSION_BYTES);
  if (!raw) return fail(raw.error());
  // Having no block state is a successful empty result, kept apart from a failed read.
  // initialize_store relies on that difference to decide whether to write genesis.
  if (!*raw) return std::optional<VYNL2BlockState>{};
  auto state = lift(VYNL2BlockState::from_bytes(**raw));
  if (!state) return std::unexpected(state.error());
  return std::optional<VYNL2BlockState>(*state);
}
}  // namespace

Task<VYNCheckpointGlobalStateRoots> Reader::get_checkpoint_global_state_roots(S s, uint64_t c) {
  co_return global_state_roots(s, c);
}
// Needs a state stored for exactly this checkpoint; unlike the tree reads, it does not fall back
// to an earlier one.
Task<VYNL2BlockState> Reader::get_l2_block_state(S s, uint64_t c) {
  co_return block_state_bytes(s.get_exact(vyn_data::vdata::l2_block_state_key(c).to_bytes()));
}
// Treats an empty store as an error. find_latest_l2_block_state is the variant that reports it as
// none.
Task<VYNL2BlockState> Reader::get_latest_l2_block_state(S s) {
  auto state = newest_block_state(s);
  if (!state) co_return std::unexpected(state.error());
  if (!*state) co_return fail_msg("error getting latest block state");
  co_return **state;
}
Task<std::optional<VYNL2BlockState>> Reader::find_latest_l2_block_state(S s) { co_return newest_block_state(s); }
// Exact lookup as well: checkpoint leaves are keyed by their checkpoint id alone, and a
// neighbouring checkpoint's leaf would be the wrong record.
Task<VYNCheckpointLeaf> Reader::get_checkpoint_leaf_data(S s, uint64_t c) {
  auto raw = s.get_exact(VYNCheckpointLeaf::store_key(c).to_bytes());
  if (!raw) co_return fail(raw.error());
  co_return decode_compact<VYNCheckpointLeaf>(*raw);
}
// Takes no checkpoint: it returns the contract's newest leaf at or below the bound, even if an
// older one was in force at the checkpoint a caller is looking at.
Task<VYNContractLeaf> Reader::get_contract_leaf_data(S s, uint64_t contract_id) {
  auto v = newest_compact<VYNContractLeaf>(s, VYNContractLeaf::store_key(contract_id, LATEST_RECORD_BOUND).to_bytes());
  if (!v) co_return std::unexpected(v.error());
  if (!*v) co_return fail_msg("Contract not found");
  co_return std::move(**v);
}
// Newest version under the bound, like the contract leaf, but the bytes use the type's own
// from_bytes instead of the compact record codec. This must stay paired with to_bytes in
// set_contract_code_definition_imm.
Task<ContractCodeDefinition> Reader::get_contract_code_definition(S s, uint64_t contract_id) {
  auto raw = s.get_leq(ContractCodeDefinition::store_key(contract_id, LATEST_RECORD_BOUND).to_bytes(), VERSION_BYTES);
  if (!raw) co_return fail(raw.error());
  if (!*raw) co_return fail_msg("Contract Code not found for contract " + std::to_string(contract_id));
  co_return lift(ContractCodeDefinition::from_bytes(**raw));
}
// The key is built by hand from the table and the checkpoint id, and set_checkpoint_sync_info_imm
// builds the same one; change both or neither.
Task<VYNCheckpointSyncInfoCompact> Reader::get_checkpoint_sync_info_compact(S s, uint64_t c) {
  auto raw = s.get_exact(kvv::KVVKeyOneId{kvv::tables::CHECKPOINT_SYNC_INFO, c}.to_bytes());
  if (!raw) co_return fail(raw.error());
  co_return decode_compact<VYNCheckpointSyncInfoCompact>(*raw);
}
// Searches under the given public key and takes the user id from the decoded record rather than
// from the key.
Task<uint64_t> Reader::get_first_user_id(S s, const VHashOut& public_key) {
  // User ids stay below 2^24: three fuzzy bytes cover every one under the key.
  constexpr uint64_t MAX_USER_ID = 0xFFFFFF;
  constexpr size_t USER_ID_FUZZY_BYTES = 3;
  auto key = VYNUserPublicKeyRecord::store_key(public_key, MAX_USER_ID).to_bytes();
  auto raw = s.get_leq(key, USER_ID_FUZZY_BYTES);
  if (!raw) co_return fail(raw.error());
  // No record under this public key is reported as an error, not as a reserved user id.
  if (!*raw) co_return fail_msg("User not found");
  auto record = decode_compact<VYNUserPublicKeyRecord>(**raw);
  if (!record) co_return std::unexpected(record.error());
  co_return record->user_id;
}

// The _f readers from here on go through the canonical value, because one field element can have
// more than one 64-bit representation, and a key built from a non-canonical one would miss the
// stored entry.
Task<VYNCheckpointLeaf> Reader::get_checkpoint_leaf_data_f(S s, F c) { co_return co_await get_checkpoint_leaf_data(s, canonical(c)); }
Task<VHashOut> Reader::get_checkpoint_tree_leaf_hash_f(S s, F c, F i) {
  co_return co_await get_checkpoint_tree_leaf_hash(s, canonical(c), canonical(i));
}
Task<MerkleProofCore> Reader::get_checkpoint_tree_merkle_proof_f(S s, F c, F i) {
  co_return co_await get_checkpoint_tree_merkle_proof(s, canonical(c), canonical(i));
}
Task<VHashOut> Reader::get_checkpoint_tree_root_f(S s, F c) { co_return co_await get_checkpoint_tree_root(s, canonical(c)); }
Task<ContractCodeDefinition> Reader::get_contract_code_definition_f(S s, F contract_id) {
  co_return co_await get_contract_code_definition(s, canonical(contract_id));
}
Task<VHashOut> Reader::get_contract_function_tree_leaf_hash_f(S s, F c, F contract_id, F i) {
  // Contract ids and function indices are 32 bits wide here, and the narrowing keeps the low 32
  // bits: a field value of 2^32 + 5 would read as 5. Callers have to pass values below 2^32.
  co_return co_await get_contract_function_tree_leaf_hash(s, canonical(c), canonical_u32(contract_id), canonical_u32(i));
}
Task<MerkleProofCore> Reader::get_contract_function_tree_merkle_proof_f(S s, F c, F contract_id, F i) {
  co_return co_await get_contract_function_tree_merkle_proof(s, canonical(c), canonical_u32(contract_id), canonical_u32(i));
}
Task<VHashOut> Reader::get_contract_function_tree_root_f(S s, F c, F contract_id) {
  co_return co_await get_contract_function_tree_root(s, canonical(c), canonical_u32(contract_id));
}
Task<VYNContractLeaf> Reader::get_contract_leaf_data_f(S s, F contract_id) {
  // The contract id stays 64 bits wide here, unlike in the function tree readers, because the leaf
  // record's key takes a 64-bit id.
  co_return co_await get_contract_leaf_data(s, canonical(contract_id));
}
Task<VHashOut> Reader::get_contract_tree_leaf_hash_f(S s, F c, F i) {
  co_return co_await get_contract_tree_leaf_hash(s, canonical(c), canonical(i));
}
Task<MerkleProofCore> Reader::get_contract_tree_merkle_proof_f(S s, F c, F i) {
  co_return co_await get_contract_tree_merkle_proof(s, canonical(c), canonical(i));
}
Task<VHashOut> Reader::get_contract_tree_root_f(S s, F c) { co_return co_await get_contract_tree_root(s, canonical(c)); }
Task<VHashOut> Reader::get_deposit_tree_leaf_hash_f(S s, F c, F i) {
  co_return co_await get_deposit_tree_leaf_hash(s, canonical(c), canonical(i));
}
Task<MerkleProofCore> Reader::get_deposit_tree_merkle_proof_f(S s, F c, F i) {
  co_return co_await get_deposit_tree_merkle_proof(s, canonical(c), canonical(i));
}
Task<VHashOut> Reader::get_deposit_tree_root_f(S s, F c) { co_return co_await get_deposit_tree_root(s, canonical(c)); }
Task<VYNL2BlockState> Reader::get_l2_block_state_f(S s, F c) { co_return co_await get_l2_block_state(s, canonical(c)); }
Task<VHashOut> Reader::get_user_registration_tree_leaf_hash_f(S s, F c, F i) {
  co_return co_await get_user_registration_tree_leaf_hash(s, canonical(c), canonical(i));
}
Task<MerkleProofCore> Reader::get_user_registration_tree_merkle_proof_f(S s, F c, F i) {
  co_return co_await get_user_registration_tree_merkle_proof(s, canonical(c), canonical(i));
}
Task<VHashOut> Reader::get_user_registration_tree_root_f(S s, F c) {
  co_return co_await get_user_registration_tree_root(s, canonical(c));
}
Task<VHashOut> Reader::get_user_tree_root_f(S s, F c) { co_return co_await get_user_tree_root(s, canonical(c)); }
Task<VHashOut> Reader::get_withdrawal_tree_leaf_hash_f(S s, F c, F i) {
  co_return co_await get_withdrawal_tree_leaf_hash(s, canonical(c), canonical(i));
}
Task<MerkleProofCore> Reader::get_withdrawal_tree_merkle_proof_f(S s, F c, F i) {
  co_return co_await get_withdrawal_tree_merkle_proof(s, canonical(c), canonical(i));
}
Task<VHashOut> Reader::get_withdrawal_tree_root_f(S s, F c) { co_return co_await get_withdrawal_tree_root(s, canonical(c)); }

// ---- writer --------------------------------------------------------------------------

Task<void> Writer::set_l2_block_state_imm(S s, const VYNL2BlockState& state) {
  auto bytes = state.to_bytes();
  // Encoding can fail for this type, so it is checked before anything is written.
  if (!bytes) co_return fail(bytes.error());
  co_return lift(s.set(vyn_data::vdata::l2_block_state_key(state.checkpoint_id).to_bytes(), std::move(*bytes)));
}
// Stores the leaf's contents alone. Its hash goes into the checkpoint tree through
// set_checkpoint_tree_leaf_hash_imm, and callers that need both have to make both calls.
Task<void> Writer::set_checkpoint_leaf_data_imm(S s, uint64_t c, const VYNCheckpointLeaf& leaf) {
  co_return lift(s.set(VYNCheckpointLeaf::store_key(c).to_bytes(), vyn_core::encode_record(leaf)));
}
// The checkpoint id becomes the version part of the key, so leaves saved at other checkpoints
// remain. The key function wants the contract id first, the reverse of this method's parameters.
Task<void> Writer::set_contract_leaf_data_imm(S s, uint64_t c, uint64_t contract_id, const VYNContractLeaf& leaf) {
  co_return lift(s.set(VYNContractLeaf::store_key(contract_id, c).to_bytes(), vyn_core::encode_record(leaf)));
}
// Versioned like the contract leaf, so a definition stored at a later checkpoint is the one
// get_contract_code_definition finds.
Task<void> Writer::set_contract_code_definition_imm(S s, uint64_t c, uint64_t contract_id,
                                                    const ContractCodeDefinition& code) {
  auto bytes = code.to_bytes();
  if (!bytes) co_return fail(bytes.error());
  co_return lift(s.set(ContractCodeDefinition::store_key(contract_id, c).to_bytes(), std::move(*bytes)));
}
// The record is filed under the checkpoint id inside its block state, so that field has to be set
// before the call.
Task<void> Writer::set_checkpoint_sync_info_imm(S s, VYNCheckpointSyncInfoCompact info) {
  co_return lift(s.set(kvv::KVVKeyOneId{kvv::tables::CHECKPOINT_SYNC_INFO, info.l2_block_state.checkpoint_id}.to_bytes(),
                       vyn_core::encode_record(info)));
}
Task<void> Writer::set_user_public_key_records(S s, std::vector<VYNUserPublicKeyRecord> records) {
  co_return lift(vyn_data::vdata::VYNUserPublicKeyHelperModelCore::set_user_public_key_records(s, records));
}
// The id is passed twice: first as the leaf index, then as the version. Checkpoint 3 thus fills
// leaf 3, and reading the tree as of checkpoint 2 does not show it. The returned proof carries the
// siblings and the old value that genesis puts in its sync info.
Task<DeltaMerkleProofCore> Writer::set_checkpoint_tree_leaf_hash_imm(S s, uint64_t c, const VHashOut& leaf_hash) {
  co_return lift(KVVMerkleTreeModelCore::set_leaf(s, node_key(trees::CHECKPOINT, 0, 0, trees::CHECKPOINT.height, c, c),
                                                  leaf_hash));
}
// Here index and version differ: the contract id picks the leaf and the checkpoint id says from
// when it holds.
Task<DeltaMerkleProofCore> Writer::set_contract_tree_leaf_hash_imm(S s, uint64_t c, uint64_t contract_id,
                                                                  const VHashOut& leaf_hash) {
  co_return lift(KVVMerkleTreeModelCore::set_leaf(
      s, node_key(trees::CONTRACT, 0, 0, trees::CONTRACT.height, contract_id, c), leaf_hash));
}
Task<VHashOut> Writer::set_contract_function_whitelist_imm(S s, uint64_t c, uint64_t contract_id,
                                                           std::vector<VHashOut> function_hashes) {
  // A new contract's tree: written level by level in one batch, one hash per node.
  const auto& t = trees::CONTRACT_FUNCTION;
  // The contract id is the primary key part, matching the function tree readers. The batch starts
  // at leaf 0, so a function's position in the vector is its leaf index.
  co_return lift(KVVMerkleTreeModelCore::set_packed_leaves(s, t.height, node_key(t, contract_id, 0, t.height, 0, c),
                                                           function_hashes));
}
// Leaves go in from start_index on, in the order given, and sub_tree_height sets the size of the
// subtrees they are appended by, with the proofs returned as a list. The caller supplies
// start_index; the current end of the tree is not looked up here.
Task<std::vector<SubtreeAppendProof>> Writer::batch_append_contract_tree_imm(S s, uint64_t c, uint64_t start_index,
                                                                            uint8_t sub_tree_height,
                                                                            std::vector<VHashOut> leaves) {
  co_return lift(KVVMerkleTreeModelCore::append_leaves_by_subtree(
      s, trees::CONTRACT.height, node_key(trees::CONTRACT, 0, 0, trees::CONTRACT.height, start_index, c),
      sub_tree_height, leaves));
}
Task<std::vector<SubtreeAppendProof>> Writer::batch_append_user_registration_tree_imm(S s, uint64_t c,
                                                                                     uint64_t start_index,
                                                                                     uint8_t sub_tree_height,
                                                                                     std::vector<VHashOut> leaves) {
  // Same append as for contracts, on the registration tree.
  const auto& t = trees::USER_REGISTRATION;
  co_return lift(KVVMerkleTreeModelCore::append_leaves_by_subtree(s, t.height, node_key(t, 0, 0, t.height, start_index, c),
                                                                  sub_tree_height, leaves));
}
// Turns key and hash pairs into node changes, keeping their order and without removing duplicates,
// and hands them over in one call. The nodes carry their own level, so they need not be leaves.
Task<UpdateNCAProofsWithDependencies> Writer::injest_user_tree_nodes_imm(
    S s, uint64_t c, uint8_t top_level, std::vector<std::pair<SimpleMerkleNodeKey, VHashOut>> nodes) {
  std::vector<NodeChange> changes;
  changes.reserve(nodes.size());
  for (const auto& [k, v] : nodes) changes.push_back(NodeChange{v, k.index, k.level});
  // top_level goes before the checkpoint id in this call, the reverse of this method's parameters.
  co_return lift(KVVFixedConfigMerkleTreeModelCore::smart_injest_nca_fc(s, top_level, c, changes));
}

// Writes checkpoint 0 for a store that has no block state. Tree contents belonging to genesis must
// already be stored at checkpoint 0, since their roots are read here and become part of the first
// checkpoint leaf. With a check given, its roots are compared before the first write, so a
// mismatch leaves the store as it was.
Task<void> Writer::initialize_store(S s, std::optional<GenesisStoreCheck> check) {
  // Only a store without any block state gets genesis; a read that fails says nothing
  // about what the store holds.
  auto existing = newest_block_state(s);
  if (!existing) co_return std::unexpected(existing.error());
  // A store that already has a block state is a success with nothing written, which makes repeated
  // calls at startup harmless; the check is not applied in that case.
  if (*existing) co_return CoreResult<void>{};

  VYNL2BlockState state{};
  vyn_core::VYNCheckpointLeafStats stats{};
  // Roots of trees that were not filled beforehand come back as zero hashes, so an empty genesis
  // works as well.
  auto roots = co_await Reader::get_checkpoint_global_state_roots(s, 0);
  if (!roots) co_return std::unexpected(roots.error());
  if (check) {
    // The next user and contract ids come from the check; without one they keep their default
    // values.
    state.next_user_id = check->next_user_id;
    state.next_contract_id = check->next_contract_id;
    auto mismatch = [](const char* what, const VHashOut& expected, const VHashOut& got) {
      return fail_msg(std::string(what) + " mismatch: expected " + expected.debug_string() + ", got " + got.debug_string());
    };
    // Three roots are compared: contract, user and registration. The deposit and withdrawal roots
    // go into the leaf as read.
    if (!(roots->contract_tree_root == check->contract_tree_root))
      co_return mismatch("Contract tree root", check->contract_tree_root, roots->contract_tree_root);
    if (!(roots->user_tree_root == check->user_tree_root))
      co_return mismatch("User tree root", check->user_tree_root, roots->user_tree_root);
    if (!(roots->user_registration_tree_root == check->user_registration_tree_root))
      co_return mismatch("User registration root", check->user_registration_tree_root,
                         roots->user_registration_tree_root);
  }
  // The leaf holds the combined hash of the five roots plus the initial statistics, so it has to
  // be built after the roots are read.
  VYNCheckpointLeaf leaf{roots->vfhash(), stats};

  if (auto r = co_await Writer::set_l2_block_state_imm(s, state); !r) co_return r;
  if (auto r = co_await Writer::set_checkpoint_leaf_data_imm(s, 0, leaf); !r) co_return r;
  // The tree receives the hash of the very leaf stored just above, at index 0. This write has to
  // come before the sync info, which needs its proof.
  auto proof = co_await Writer::set_checkpoint_tree_leaf_hash_imm(s, 0, leaf.vfhash());
  if (!proof) co_return std::unexpected(proof.error());

  VYNCheckpointSyncInfoCompact info;
  info.l2_block_state = state;
  info.stats = stats;
  info.state_roots = *roots;
  // The siblings and the old leaf value come from the tree update, recording how the checkpoint
  // tree changed at this step.
  info.checkpoint_tree_update_siblings = proof->siblings;
  info.old_checkpoint_leaf_hash = proof->old_value;
  info.slot = 0;
  co_return co_await Writer::set_checkpoint_sync_info_imm(s, std::move(info));
}

namespace owned {
// These wrappers take the store as a shared pointer by value. The coroutine frame holds that copy
// until the task is done, so the store stays alive even if the caller drops its own pointer while
// the task is suspended.
Task<void> initialize_store(std::shared_ptr<KVVBinaryStore> store, std::optional<GenesisStoreCheck> check) {
  co_return co_await Writer::initialize_store(*store, std::move(check));
}
// The reader receives a plain reference; awaiting it inside this frame keeps the pointer that
// backs the reference alive.
Task<VYNCheckpointSyncInfoCompact> get_checkpoint_sync_info_compact(std::shared_ptr<const KVVBinaryStore> store,
                                                                    uint64_t checkpoint_id) {
  co_return co_await Reader::get_checkpoint_sync_info_compact(*store, checkpoint_id);
}
Task<VHashOut> get_user_registration_tree_leaf_hash(std::shared_ptr<const KVVBinaryStore> store, uint64_t checkpoint_id,
                                                    uint64_t index) {
  co_return co_await Reader::get_user_registration_tree_leaf_hash(*store, checkpoint_id, index);
}
}  // namespace owned

}  // namespace vyn_store::store::coordinator
