/*
 * Builds the checkpoint leaf that a block's state transition ends in, by gathering roots and
 * counters from the part 1 header and hashing the five roots into one.
 */
#include "vyn_data/protocol/circuit_inputs.hpp"

#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_data::protocol::circuit_inputs {

vdata::VYNCheckpointLeaf VCVYNCheckpointStateTransitionInputPartial::get_new_checkpoint_leaf() const {
  const VHashOut empty32 = vyn_crypto::hash::get_zero_hash<VHashOut>(32);
  const auto& g = part_1_header.guta_proof_header;
  // This input carries no roots for the second and fourth trees, so both get the empty hash of
  // height 32.
  vdata::VYNCheckpointGlobalStateRoots roots{part_1_header.deploy_contracts_state_transition.state_transition_end, empty32,
                                             g.state_transition.new_node_value, empty32,
                                             part_1_header.register_users_state_transition.state_transition_end};
  vdata::VYNCheckpointLeafStats s;
  s.fees_collected = g.stats.fees_collected.value;
  s.user_ops_processed = g.stats.user_ops_processed.value;
  s.total_transactions = g.stats.total_transactions.value;
  s.slots_modified = g.stats.slots_modified.value;
  s.pm_jobs_completed = pm_jobs_completed;
  s.block_time = block_time;
  // The new seed chains on the previous one, with the old seed on the left; swapping the two would
  // give another hash.
  s.random_seed = vyn_crypto::hash::two_to_one(old_stats.random_seed, final_random_seed_contribution);
  s.pm_rewards_commitment = pm_rewards_commitment;
  s.da_challenges_claimed = {};
  return {roots.vfhash(), s};
}

}  // namespace vyn_data::protocol::circuit_inputs
