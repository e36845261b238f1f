/*
 * Answers reads of trees, leaves and block states as of a checkpoint, and applies the writes that
 * move a key-value store to a new checkpoint. Checkpoint tree reads are passed to the coordinator
 * reader, while state roots and block states come from the compact sync record and the user,
 * registration and contract trees from their stored nodes. On the write side, checkpoint sync data
 * is checked, turned into tree nodes and public key records, and closed with the sync record.
 * Genesis registrations read that record, so checkpoint 0 has to be applied before them.
 */
#include "vyn_store/store/realm/realm_store.hpp"

#include <bit>

#include <spdlog/spdlog.h>

#include "store/coordinator/common.hpp"
#include "varnak2/util/timing.hpp"
#include "vyn_crypto/common/user_id.hpp"

namespace vyn_store::store::realm {

using namespace state_detail;
using Reader = VYNRealmStoreReaderAsync;
using Writer = VYNRealmStoreWriterAsyncImm;
using vyn_core::VYNCheckpointSyncInfoCompact;
using vyn_data::kvv_merkle::KVVFixedConfigMerkleTreeModelCore;
using vyn_data::kvv_merkle::KVVFixedConfigMerkleTreeModelReaderCore;
using vyn_data::kvv_merkle::KVVMerkleTreeModelCore;
using vyn_data::kvv_merkle::NodeChange;
using vyn_data::kvv_merkle::UpdateList;
using vyn_data::kvv_merkle::to_store_pairs;
using CoordReader = coordinator::VYNCoordinatorStoreReaderAsync;
using CoordWriter = coordinator::VYNCoordinatorStoreWriterAsyncImm;

namespace {

spdlog::logger& realm_log() {
  static auto logger = varnak2::target_logger("vyn_store::store::realm");
  return *logger;
}

kvv::Bytes sync_info_key(uint64_t c) { return kvv::KVVKeyOneId{kvv::tables::CHECKPOINT_SYNC_INFO, c}.to_bytes(); }

// The sync information of the newest applied checkpoint at or below c.
CoreResult<VYNCheckpointSyncInfoCompact> sync_info_as_of(const KVVBinaryStore& s, uint64_t c) {
  // The lookup does not need an exact hit: with records for checkpoints 3 and 7, asking for 5
  // yields the one for 3.
  auto v = newest_compact<VYNCheckpointSyncInfoCompact>(s, sync_info_key(c));
  if (!v) return std::unexpected(v.error());
  // No record at or below c is an error here, unlike in find_latest_l2_block_state, which reports
  // it as an empty optional.
  if (!*v) return fail_msg(coordinator::CHECKPOINT_NOT_FOUND);
  return std::move(**v);
}

// The third argument is 0 because a user has a single contract tree, whereas cst_key puts the
// contract id there to separate that user's state trees.
KVVMerkleNodeKey uct_key(uint64_t user_id, uint8_t level, uint64_t index, uint64_t c) {
  return node_key(trees::USER_CONTRACT, user_id, 0, level, index, c);
}
KVVMerkleNodeKey cst_key(uint64_t user_id, uint32_t contract_id, uint8_t level, uint64_t index, uint64_t c) {
  return node_key(trees::USER_CONTRACT_STATE, user_id, contract_id, level, index, c);
}

void log_nodes(const char* prefix, const UpdateList& nodes) {
  if (!realm_log().should_log(spdlog::level::debug)) return;
  std::string text = "[";
  for (size_t i = 0; i < nodes.size(); ++i) {
    text += i == 0 ? "\n  [" : ",\n  [";
    text += nodes[i].first.to_json_text() + ", \"" + nodes[i].second.to_string() + "\"]";
  }
  text += nodes.empty() ? "]" : "\n]";
  realm_log().debug("{}{}", prefix, text);
}

// ceil(log2 n) for n >= 1; 0 for none.
uint8_t ceil_log2(uint64_t n) { return n <= 1 ? 0 : static_cast<uint8_t>(64 - std::countl_zero(n - 1)); }

constexpr size_t CHECKPOINT_TREE_HEIGHT = 32;

}  // namespace

// ---- reader --------------------------------------------------------------------------

Task<VHashOut> Reader::get_checkpoint_tree_root(S s, uint64_t c) { co_return co_await CoordReader::get_checkpoint_tree_root(s, c); }
Task<VHashOut> Reader::get_latest_checkpoint_tree_root(S s) { co_return co_await CoordReader::get_latest_checkpoint_tree_root(s); }
Task<VHashOut> Reader::get_checkpoint_tree_leaf_hash(S s, uint64_t c, uint64_t index) {
  co_return co_await CoordReader::get_checkpoint_tree_leaf_hash(s, c, index);
}
Task<MerkleProofCore> Reader::get_checkpoint_tree_merkle_proof(S s, uint64_t c, uint64_t index) {
  co_return co_await CoordReader::get_checkpoint_tree_merkle_proof(s, c, index);
}
Task<VYNCheckpointLeaf> Reader::get_checkpoint_leaf_data(S s, uint64_t c) {
  co_return co_await CoordReader::get_checkpoint_leaf_data(s, c);
}
Task<VYNCheckpointGlobalStateRoots> Reader::get_checkpoint_global_state_roots(S s, uint64_t c) {
  auto info = sync_info_as_of(s, c);
  if (!info) co_return std::unexpected(info.error());
  co_return info->state_roots;
}
Task<VYNL2BlockState> Reader::get_l2_block_state(S s, uint64_t c) {
  auto info = sync_info_as_of(s, c);
  if (!info) co_return std::unexpected(info.error());
  co_return info->l2_block_state;
}
Task<VYNL2BlockState> Reader::get_latest_l2_block_state(S s) {
  auto info = sync_info_as_of(s, ~uint64_t{0});
  if (!info) co_return std::unexpected(info.error());
  co_return info->l2_block_state;
}
// Differs from get_latest_l2_block_state only for a store without sync records: the caller gets an
// empty optional and can tell a fresh store from a failed read.
Task<std::optional<VYNL2BlockState>> Reader::find_latest_l2_block_state(S s) {
  auto v = newest_compact<VYNCheckpointSyncInfoCompact>(s, sync_info_key(~uint64_t{0}));
  if (!v) co_return std::unexpected(v.error());
  if (!*v) co_return std::optional<VYNL2BlockState>{};
  co_return std::optional<VYNL2BlockState>((*v)->l2_block_state);
}
Task<VHashOut> Reader::get_user_tree_root(S s, uint64_t c) {
  auto info = sync_info_as_of(s, c);
  if (!info) co_return std::unexpected(info.error());
  co_return info->state_roots.user_tree_root;
}
Task<VHashOut> Reader::get_user_registration_tree_root(S s, uint64_t c) {
  auto info = sync_info_as_of(s, c);
  if (!info) co_return std::unexpected(info.error());
  co_return info->state_roots.user_registration_tree_root;
}
Task<MerkleProofCore> Reader::get_user_registration_tree_merkle_proof(S s, uint64_t c, uint64_t registration_id) {
  co_return proof_of(s, trees::USER_REGISTRATION, c, registration_id);
}
Task<VHashOut> Reader::get_user_tree_leaf_hash(S s, uint64_t c, uint64_t user_id) {
  co_return leaf_of(s, trees::USER, c, user_id);
}
Task<MerkleProofCore> Reader::get_user_tree_merkle_proof(S s, uint64_t c, uint64_t user_id) {
  co_return proof_of(s, trees::USER, c, user_id);
}
Task<MerkleProofCore> Reader::get_user_sub_tree_merkle_proof(S s, uint64_t c, uint8_t root_level, uint8_t level,
                                                             uint64_t index) {
  co_return lift(KVVFixedConfigMerkleTreeModelReaderCore::get_sub_tree_proof_fc(s, c, root_level, level, index));
}
Task<MerkleProofCore> Reader::get_user_bottom_tree_merkle_proof(S s, uint64_t c, uint8_t root_level, uint64_t index) {
  co_return lift(
      KVVFixedConfigMerkleTreeModelReaderCore::get_sub_tree_proof_fc(s, c, root_level, trees::USER.height, index));
}
// Finds the newest leaf version at or below c, so a user unchanged since an earlier checkpoint is
// still found; USER_NOT_FOUND means no version that old exists.
Task<VYNUserLeaf> Reader::get_user_leaf_data(S s, uint64_t c, uint64_t user_id) {
  auto v = newest_compact<VYNUserLeaf>(s, VYNUserLeaf::store_key(user_id, c).to_bytes());
  if (!v) co_return std::unexpected(v.error());
  if (!*v) co_return fail_msg(USER_NOT_FOUND);
  co_return std::move(**v);
}
Task<VHashOut> Reader::get_user_contract_tree_root(S s, uint64_t c, uint64_t user_id) {
  co_return root_of(s, trees::USER_CONTRACT, c, user_id);
}
// leaf_of takes the leaf position before the owner of the tree, so contract_id comes ahead of
// user_id here, the reverse of this method's own parameters.
Task<VHashOut> Reader::get_user_contract_tree_leaf_hash(S s, uint64_t c, uint64_t user_id, uint32_t contract_id) {
  co_return leaf_of(s, trees::USER_CONTRACT, c, contract_id, user_id);
}
Task<MerkleProofCore> Reader::get_user_contract_tree_merkle_proof(S s, uint64_t c, uint64_t user_id,
                                                                  uint32_t contract_id) {
  co_return proof_of(s, trees::USER_CONTRACT, c, contract_id, user_id);
}
// A contract's state root is the leaf at contract_id in the user's contract tree, so this makes
// the same lookup as get_user_contract_tree_leaf_hash and does not touch the state tree's nodes.
Task<VHashOut> Reader::get_user_contract_state_tree_root(S s, uint64_t c, uint64_t user_id, uint32_t contract_id) {
  co_return leaf_of(s, trees::USER_CONTRACT, c, contract_id, user_id);
}
Task<VHashOut> Reader::get_user_contract_state_tree_leaf_hash(S s, uint64_t c, uint64_t user_id, uint32_t contract_id,
                                                              uint8_t height, uint64_t index) {
  co_return node(s, height, cst_key(user_id, contract_id, height, index, c));
}
Task<MerkleProofCore> Reader::get_user_contract_state_tree_merkle_proof(S s, uint64_t c, uint64_t user_id,
                                                                        uint32_t contract_id, uint8_t height,
                                                                        uint64_t index) {
  co_return leaf_proof(s, cst_key(user_id, contract_id, height, index, c));
}

// The variants ending in _f turn their arguments into integers and then run the plain method, so
// both forms give the same answer for the same ids.
Task<VHashOut> Reader::get_user_contract_tree_leaf_hash_f(S s, F c, F user_id, F contract_id) {
  co_return co_await get_user_contract_tree_leaf_hash(s, canonical(c), canonical(user_id), canonical_u32(contract_id));
}
Task<MerkleProofCore> Reader::get_user_contract_tree_merkle_proof_f(S s, F c, F user_id, F contract_id) {
  co_return co_await get_user_contract_tree_merkle_proof(s, canonical(c), canonical(user_id), canonical_u32(contract_id));
}
Task<VHashOut> Reader::get_user_contract_state_tree_leaf_hash_f(S s, F c, F user_id, F contract_id, uint8_t height,
                                                                F index) {
  co_return co_await get_user_contract_state_tree_leaf_hash(s, canonical(c), canonical(user_id),
                                                            canonical_u32(contract_id), height, canonical(index));
}
Task<MerkleProofCore> Reader::get_user_contract_state_tree_merkle_proof_f(S s, F c, F user_id, F contract_id,
                                                                          uint8_t height, F index) {
  co_return co_await get_user_contract_state_tree_merkle_proof(s, canonical(c), canonical(user_id),
                                                               canonical_u32(contract_id), height, canonical(index));
}

// ---- writer --------------------------------------------------------------------------

Task<UpdateNCAProofsWithDependencies> Writer::injest_user_tree_nodes_imm(
    S s, uint64_t c, uint8_t top_level, std::vector<std::pair<SimpleMerkleNodeKey, VHashOut>> nodes) {
  co_return co_await CoordWriter::injest_user_tree_nodes_imm(s, c, top_level, std::move(nodes));
}

// Stores the leaf records alone and leaves the user tree unhashed, so a caller that needs tree
// nodes as well uses injest_user_leaves_imm. Leaves are written one at a time, and the first
// failure ends the loop with the earlier ones stored.
Task<void> Writer::injest_user_leaves_batch_imm(S s, uint64_t c, std::vector<VYNUserLeaf> leaves) {
  for (const auto& leaf : leaves)
    if (auto w = s.set(VYNUserLeaf::store_key(leaf.user_id, c).to_bytes(), vyn_core::encode_record(leaf)); !w)
      co_return fail(w.error());
  co_return CoreResult<void>{};
}

Task<std::vector<DeltaMerkleProofCore>> Writer::injest_user_leaves_imm(S s, uint64_t c, uint8_t top_level,
                                                                      std::vector<VYNUserLeaf> leaves) {
  // The list is copied here, not moved, because the loop below still reads it.
  if (auto r = co_await injest_user_leaves_batch_imm(s, c, leaves); !r) co_return std::unexpected(r.error());
  std::vector<DeltaMerkleProofCore> proofs;
  proofs.reserve(leaves.size());
  UpdateList writes;
  for (const auto& leaf : leaves) {
    writes.clear();
    auto key = node_key(trees::USER, 0, 0, trees::USER.height, leaf.user_id, c);
    auto proof = KVVMerkleTreeModelCore::set_rehash_from_node_to_level_dmp_with_updates(s, trees::USER.height, key,
                                                                                        leaf.vfhash(), top_level, writes);
    if (!proof) co_return fail(proof.error());
    // These nodes have to reach the store before the next leaf is rehashed: if two leaves share an
    // ancestor, the second path must build on the first one's result, or the shared node would
    // lose the first change.
    if (!writes.empty())
      if (auto w = s.set_many_vec(to_store_pairs(writes)); !w) co_return fail(w.error());
    proofs.push_back(std::move(*proof));
  }
  co_return proofs;
}

// Stores node values exactly as given, without recomputing hashes, so the caller must have checked
// them. Each user takes two batches, state tree nodes before contract tree nodes, and the contract
// tree's leaves are the roots of those state trees. A failure stops at that batch, with earlier
// users already written.
Task<void> Writer::injest_checked_cst_nodes_imm(S s, uint64_t c, std::vector<CSTUserUpdate> updates) {
  for (const auto& u : updates) {
    UpdateList cst;
    cst.reserve(u.updates.size());
    for (const auto& [k, v] : u.updates) cst.emplace_back(cst_key(u.user_id, k.contract_id, k.level, k.index, c), v);
    log_nodes("Realm writer nodes: ", cst);
    UpdateList uct;
    uct.reserve(u.uct_updates.size());
    for (const auto& [k, v] : u.uct_updates) uct.emplace_back(uct_key(u.user_id, k.level, k.index, c), v);
    log_nodes("Realm writer UCT nodes: ", uct);
    if (auto w = s.set_many_vec(to_store_pairs(cst)); !w) co_return fail(w.error());
    if (auto w = s.set_many_vec(to_store_pairs(uct)); !w) co_return fail(w.error());
  }
  co_return CoreResult<void>{};
}

Task<void> Writer::injest_checkpoint_sync_data_imm(S s, VYNCheckpointSyncInfo info) {
  const auto& update = info.checkpoint_tree_update_proof;
  const uint64_t c = info.l2_block_state.checkpoint_id;
  const uint64_t n = info.registered_users.size();

  // The sync info comes from outside: check it whole before the first write.
  if (update.siblings.size() != CHECKPOINT_TREE_HEIGHT)
    co_return fail_msg("checkpoint tree update has " + std::to_string(update.siblings.size()) +
                       " siblings, expected 32");
  // The path has 32 steps, so any index bit above them would be ignored by the hashing below and
  // has to be refused here.
  if ((update.index >> CHECKPOINT_TREE_HEIGHT) != 0)
    co_return fail_msg("checkpoint tree update index " + std::to_string(update.index) + " is outside the tree");
  {
    // Recomputes the root from the new leaf upwards. The lowest index bit tells whether the node
    // is a left or right child, so index 5 (binary 101) hashes as right, left, right and then left
    // for the remaining levels.
    VHashOut value = info.new_checkpoint_leaf_hash;
    uint64_t index = update.index;
    for (const auto& sibling : update.siblings) {
      value = (index & 1) == 0 ? vyn_crypto::hash::v_two_to_one(value, sibling)
                               : vyn_crypto::hash::v_two_to_one(sibling, value);
      index >>= 1;
    }
    if (!(value == info.new_checkpoint_tree_root))
      co_return fail_msg("checkpoint tree update gives root " + value.to_string() + ", sync info has " +
                         info.new_checkpoint_tree_root.to_string());
  }
  // Guards the subtraction that yields first: more new users than ids handed out would wrap the
  // unsigned value around.
  if (n > info.l2_block_state.next_user_id)
    co_return fail_msg(std::to_string(n) + " registered users but next_user_id is " +
                       std::to_string(info.l2_block_state.next_user_id));

  // The old path: the nodes this store may lack, as of c.
  {
    MerkleProofCore old_path{update.old_root, update.old_value, update.index, update.siblings};
    auto w = KVVMerkleTreeModelCore::injest_merkle_proof<kvv::tables::CHECKPOINT_TREES>(s, trees::CHECKPOINT.tree_id, 0,
                                                                                        0, c, old_path);
    if (!w) co_return fail(w.error());
  }
  // Has to follow the old path: set_leaf hashes up through the siblings stored just before, and
  // both steps use version c for this leaf, so in the reverse order the old value would replace
  // the new one.
  auto set = KVVMerkleTreeModelCore::set_leaf(
      s, node_key(trees::CHECKPOINT, 0, 0, trees::CHECKPOINT.height, update.index, c), info.new_checkpoint_leaf_hash);
  if (!set) co_return fail(set.error());
  if (auto r = co_await CoordWriter::set_checkpoint_leaf_data_imm(s, c, info.checkpoint_leaf); !r) co_return r;
  if (auto w = vyn_data::vdata::VYNCheckpointHashHelperModelCore::set_checkpoint_hash_helper_info(
          s, c, info.new_checkpoint_leaf_hash, info.new_checkpoint_tree_root);
      !w)
    co_return fail(w.error());

  // next_user_id is the position after the newest registration, so with next_user_id 10 and 3
  // users the new ones occupy 7, 8 and 9, in list order.
  const uint64_t first = info.l2_block_state.next_user_id - n;
  std::vector<vyn_data::vdata::VYNUserPublicKeyRecord> records;
  std::vector<VHashOut> public_keys;
  records.reserve(n);
  public_keys.reserve(n);
  for (uint64_t i = 0; i < n; ++i) {
    const auto& user = info.registered_users[i];
    // The argument order is part of the result, and this one hash goes both into the user's record
    // and into the registration tree.
    const VHashOut public_key = vyn_crypto::hash::v_two_to_one(user.fingerprint, user.public_key_param);
    records.push_back({user.public_key_param, user.fingerprint, public_key,
                       vyn_crypto::common::get_user_id_from_registration_id(first + i), c});
    public_keys.push_back(public_key);
  }
  realm_log().info("injest_checkpoint_sync_data_imm: start_registration_user_id: {}, new_user_records len: {}", first, n);
  if (auto w = vyn_data::vdata::VYNUserPublicKeyHelperModelCore::set_user_public_key_records(s, records); !w)
    co_return fail(w.error());
  const auto& reg = trees::USER_REGISTRATION;
  // The subtree height follows the number of keys but stops at 8, so 5 keys give 3 and 300 keys
  // give 8 instead of 9.
  auto appended = KVVMerkleTreeModelCore::append_leaves_by_subtree(s, reg.height, node_key(reg, 0, 0, reg.height, first, c),
                                                                   std::min<uint8_t>(ceil_log2(n), 8), public_keys);
  if (!appended) co_return fail(appended.error());

  VYNCheckpointSyncInfoCompact compact;
  compact.l2_block_state = info.l2_block_state;
  compact.stats = info.checkpoint_leaf.stats;
  compact.state_roots = info.state_roots;
  compact.checkpoint_tree_update_siblings = update.siblings;
  compact.regsitered_users_start_pivot_siblings = info.regsitered_users_start_pivot_siblings;
  compact.registered_users = info.registered_users;
  compact.old_checkpoint_leaf_hash = update.old_value;
  compact.slot = info.slot;
  // Goes last, so an error in any step above returns before the checkpoint gets its sync record,
  // which get_l2_block_state and the state root readers look up.
  co_return co_await CoordWriter::set_checkpoint_sync_info_imm(s, std::move(compact));
}

// Fills in the registrations that come before the ones in checkpoint 0's sync record, then
// compares the resulting tree root with the recorded one.
Task<void> Writer::injest_genesis_registrations_imm(S s, std::vector<VHashOut> keys) {
  auto info = sync_info_as_of(s, 0);
  if (!info) co_return std::unexpected(info.error());
  if (info->l2_block_state.checkpoint_id != 0)
    co_return fail_msg("genesis registrations need checkpoint 0 applied first");
  const uint64_t carried = info->registered_users.size();
  const uint64_t next = info->l2_block_state.next_user_id;
  // The sync record's registrations are the last `carried` before `next`; the ones before
  // them are the genesis list's first.
  const uint64_t missing = next - carried;
  // A longer list is accepted, as only its first `missing` keys are used. With next 10 and 4
  // carried, missing is 6: keys 0 to 5 come from the list and 6 to 9 from the sync record.
  if (keys.size() < missing)
    co_return fail_msg("genesis lists " + std::to_string(keys.size()) + " users, checkpoint 0 registered " +
                       std::to_string(missing) + " before its sync record's");
  const auto& reg = trees::USER_REGISTRATION;
  if (missing > 0) {
    const std::span<const VHashOut> head(keys.data(), missing);
    auto appended = KVVMerkleTreeModelCore::append_leaves_by_subtree(s, reg.height, node_key(reg, 0, 0, reg.height, 0, 0),
                                                                     std::min<uint8_t>(ceil_log2(missing), 8), head);
    if (!appended) co_return fail(appended.error());
  }
  // The proof for leaf 0 is read only for its root, which shows the tree as it stands after the
  // append.
  auto proof = proof_of(s, reg, 0, 0);
  if (!proof) co_return std::unexpected(proof.error());
  if (!(proof->root == info->state_roots.user_registration_tree_root))
    co_return fail_msg("the genesis registrations give registration tree root " + proof->root.to_string() +
                       ", checkpoint 0 has " + info->state_roots.user_registration_tree_root.to_string());
  co_return CoreResult<void>{};
}

}  // namespace vyn_store::store::realm
