/*
 * Checks that a user's submitted state changes form one unbroken chain of roots and turns them
 * into store updates. Each history entry pairs one step in the user contract tree with the steps
 * inside that contract's state tree. ensure_simple_self_consistent covers the ids, the proof's
 * public inputs, the end of the chain and the steps within each contract.
 * verify_and_generate_cst_updates covers the start of the chain and the links between contracts,
 * then collects the updates, so a caller needs both to have the whole chain checked.
 */
#include "vyn_data/guta/end_cap_input.hpp"

#include "vyn_crypto/hash/state_root.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_data/vstore/reader.hpp"

namespace vyn_data::guta::end_cap_input {

namespace {
std::string dec(GoldilocksField f) { return std::to_string(f.to_canonical_u64()); }
}  // namespace

// The transition is the left input and the stats the right. The order must equal the one used in
// the proof, or the comparison in ensure_simple_self_consistent fails for every submission.
VHashOut SubmitUserEndCapNonProofCoreInput::get_proof_public_inputs_hash() const {
  return vyn_crypto::hash::two_to_one(state_transition.vfhash(), stats.as_hash());
}

// Shows that the writes inside one contract lead from the old to the new value of its entry in the
// user contract tree. With roots A to B, B to C and C to D, the entry must go from A to D. Only
// recorded roots and path lengths are compared; no root is recomputed from a path.
DataResult<void> VYNContractStateUpdateHistory::ensure_basic_consistency(const SimpleContractHeightCache& cache) const {
  const auto& uct = user_contract_tree_update_proof;
  const auto& cst = contract_state_tree_updates;
  // Has to come first: cst[0] and cst.back() below are undefined on an empty vector.
  if (cst.empty()) return data_error("contract_state_tree_updates cannot be empty");
  const auto* entry = cache.find(uct.index);
  if (!entry) return data_error("contract " + std::to_string(uct.index) + " not loaded");
  // A path of another length still chains to both roots, but would store inner nodes as
  // slots (or slots as inner nodes) of the user's state tree.
  const uint64_t height = entry->first;
  if (cst[0].siblings.size() != height)
    return data_error("the state tree path of contract " + std::to_string(uct.index) + " has " +
                      std::to_string(cst[0].siblings.size()) + " siblings, not " + std::to_string(height));
  // The old entry may equal the state root itself or be a leaf value that state_root_of_leaf maps
  // to it at this height. The new entry has no second form and must equal the last root.
  if (!(cst[0].old_root == uct.old_value) && !(cst[0].old_root == vyn_crypto::hash::state_root_of_leaf(uct.old_value, height)))
    return data_error("first CST old root does not match UCT old value");
  if (!(cst.back().new_root == uct.new_value)) return data_error("last CST new_root does not match UCT new_value");
  // Starts at 1 because the first update was checked above. Comparing with the first path's length
  // therefore holds every later path to the cached height too.
  for (size_t i = 1; i < cst.size(); ++i) {
    if (cst[i].siblings.size() != cst[0].siblings.size()) return data_error("invalid tree height in siblings");
    if (!(cst[i].old_root == cst[i - 1].new_root))
      return data_error("invalid cst transition proof: current old_root != last new_root");
  }
  return {};
}

// A path has one sibling per level, so its length is the tree height: 20 siblings give height 20,
// stored with the zero hash of that height. The heights come from the submitted paths, not from
// any record of the contracts.
SimpleContractHeightCache SubmitUserEndCapNonProofInput::make_height_cache() const {
  SimpleContractHeightCache cache;
  for (const auto& h : contract_state_updates) {
    // There is no path to measure here. The contract stays out of the cache, and
    // ensure_basic_consistency reports the empty list before it looks the contract up.
    if (h.contract_state_tree_updates.empty()) continue;
    const uint64_t height = h.contract_state_tree_updates[0].siblings.size();
    cache.insert(h.user_contract_tree_update_proof.index, height, vyn_crypto::hash::get_zero_hash<VHashOut>(height));
  }
  return cache;
}

DataResult<void> SubmitUserEndCapNonProofInput::ensure_simple_self_consistent(const VHashOut& proof_public_inputs_hash,
                                                                             const SimpleContractHeightCache& cache) const {
  const auto& leaf = core.new_user_leaf;
  const GoldilocksField leaf_checkpoint{leaf.last_checkpoint_id};
  if (!(core.checkpoint_id == leaf_checkpoint))
    return data_error("invalid checkpoint id, left: " + dec(core.checkpoint_id) + ", right: " + dec(leaf_checkpoint));
  const GoldilocksField leaf_user{leaf.user_id};
  if (!(leaf_user == core.state_transition.user_id))
    return data_error("inconsistent user id, left: " + dec(leaf_user) + ", right: " + dec(core.state_transition.user_id));
  const VHashOut computed = core.get_proof_public_inputs_hash();
  if (!(proof_public_inputs_hash == computed))
    return data_error("invalid public inputs/state transition, left: " + proof_public_inputs_hash.debug_string() +
                      ", right: " + computed.debug_string());
  // end_user_leaf_hash is part of the transition just tied to the public inputs, so this match
  // ties the leaf's contents to them as well, including the user_state_tree_root used below.
  if (!(leaf.vfhash() == core.state_transition.end_user_leaf_hash)) return data_error("invalid new_user_leaf");
  if (contract_state_updates.empty()) return data_error("contract_state_updates cannot be empty");
  // The order of the list matters: the last entry's new root is taken as the final root. back()
  // relies on the empty check above.
  const VHashOut& last_root = contract_state_updates.back().user_contract_tree_update_proof.new_root;
  if (!(last_root == leaf.user_state_tree_root))
    return data_error("user_state_tree_root does not match the last new root, left: " + last_root.debug_string() +
                      ", right: " + leaf.user_state_tree_root.debug_string());
  for (const auto& h : contract_state_updates)
    if (auto r = h.ensure_basic_consistency(cache); !r) return r;
  return {};
}

DataResult<vstore::CSTUserUpdate> SubmitUserEndCapNonProofInput::verify_and_generate_cst_updates(
    uint64_t next_checkpoint_id, const VHashOut& old_user_state_tree_root) const {
  if (contract_state_updates.empty()) return data_error("contract_state_updates cannot be empty");
  const VHashOut& first_old = contract_state_updates.front().user_contract_tree_update_proof.old_root;
  if (!(first_old == old_user_state_tree_root))
    return data_error("old_user_state_tree_root does not match the first old root (" + first_old.debug_string() + ", " +
                      old_user_state_tree_root.debug_string() + ")");
  // Updates gather in this local store, so an error at any entry returns without handing out a
  // partial set.
  vstore::CSTUserUpdateStore store;
  for (size_t i = 0; i < contract_state_updates.size(); ++i) {
    const auto& h = contract_state_updates[i];
    const auto& uct = h.user_contract_tree_update_proof;
    // Each contract's tree update starts where the previous one ended.
    if (i > 0 && !(uct.old_root == contract_state_updates[i - 1].user_contract_tree_update_proof.new_root))
      return data_error("invalid uct transition proof: current old_root != last new_root");
    // A path that is shorter, or an index past the tree, still chains to the root but would
    // store inner nodes as leaves and nodes off the user's tree.
    constexpr uint8_t height = vstore::trees::USER_CONTRACT.height;
    if (uct.siblings.size() != height)
      return data_error("the user contract tree path of contract " + std::to_string(uct.index) + " has " +
                        std::to_string(uct.siblings.size()) + " siblings, not " + std::to_string(height));
    // A tree of n levels has indices 0 to 2^n - 1. With 3 levels, 7 >> 3 is 0 and passes, while 8
    // >> 3 is 1 and is refused.
    if ((uct.index >> height) != 0)
      return data_error("contract " + std::to_string(uct.index) + " is outside the user contract tree of " +
                        std::to_string(height) + " levels");
    if (auto r = store.verify_injest_uct_delta_merkle_proof(uct); !r) return std::unexpected(std::move(r.error()));
    // The range check above keeps this narrowing lossless as long as the tree has at most 32
    // levels.
    const uint32_t contract_id = static_cast<uint32_t>(uct.index);
    for (const auto& p : h.contract_state_tree_updates)
      if (auto r = store.verify_injest_delta_merkle_proof(contract_id, p); !r) return std::unexpected(std::move(r.error()));
  }
  return std::move(store).into_updates(next_checkpoint_id, core.state_transition.user_id.to_canonical_u64());
}

}  // namespace vyn_data::guta::end_cap_input
