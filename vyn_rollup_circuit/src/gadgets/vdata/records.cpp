/*
 * Defines the circuit-side form of user, contract and checkpoint records: groups of targets
 * created while the circuit is built, hashed inside it, and given values when a proof is made. A
 * record's fields are hashed in a fixed order, so reordering them changes the hash. Larger records
 * are composed of smaller ones: state roots and statistics hash up to a checkpoint leaf, and a
 * contract leaf links a function tree to the contract tree. The witness setters write the free
 * targets, and the hashes computed by the circuit follow from those.
 */
#include "vyn_rollup_circuit/gadgets/vdata/records.hpp"

#include <fmt/format.h>

#include "util/assert.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "gadgets/vdata/target_helpers.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_rollup_circuit::gadgets::vdata {

using field::GoldilocksField;
using F = GoldilocksField;

// The inputs are absorbed without padding, so nothing in the hash marks their number. Callers here
// pass lists of fixed length: 8 targets for two hashes, 9 for a contract leaf, 13 for a user leaf
// and 38 for the checkpoint statistics.
HashOutTarget hash_targets(CircuitBuilder& builder, std::span<const Target> inputs) {
  return HashOutTarget::from_vec(builder.hash_n_to_m_no_pad(inputs, 4));
}

// The order of the arguments matters: a fills the first four inputs and b the last four, so
// swapping them gives a different hash.
HashOutTarget hash_two(CircuitBuilder& builder, const HashOutTarget& a, const HashOutTarget& b) {
  std::vector<Target> in;
  in.reserve(8);
  append_hash(in, a);
  append_hash(in, b);
  return hash_targets(builder, in);
}

// Adds four equality constraints. If the two hashes get different values, no valid proof exists.
void connect_hashes(CircuitBuilder& builder, const HashOutTarget& a, const HashOutTarget& b) {
  for (size_t i = 0; i < 4; ++i) builder.connect(a.elements[i], b.elements[i]);
}

HashOutTarget constant_hash(CircuitBuilder& builder, const VHashOut& h) { return builder.constant_hash(h.hash); }

// The root is computed while the circuit is built and becomes a constant in it, so another height
// means another circuit.
HashOutTarget empty_tree_root_constant(CircuitBuilder& builder, size_t height) {
  return builder.constant_hash(vyn_crypto::hash::get_zero_hash<varnak2::HashOut>(height));
}

void append_hash(std::vector<Target>& out, const HashOutTarget& h) {
  out.insert(out.end(), h.elements.begin(), h.elements.end());
}

std::string targets_debug(std::span<const Target> ts) {
  std::string s = "[";
  for (size_t i = 0; i < ts.size(); ++i) {
    if (i) s += ", ";
    s += ts[i].to_debug_string();
  }
  return s + "]";
}

using detail::hash_from;
using detail::set_hash;
using detail::set_u64;

// ---- user leaf ----------------------------------------------------------------------

VYNUserLeafGadget VYNUserLeafGadget::create_virtual(CircuitBuilder& builder) {
  return from_targets(builder.new_virtual_targets(NUM_TARGETS));
}

// Targets 0 to 3 are the public key, 4 to 7 the state tree root and 8 to 12 the five single
// values. This is the order that to_targets writes, so flattening a leaf and reading it back gives
// the same fields. The braces fill the members in their order of declaration, which therefore has
// to match.
VYNUserLeafGadget VYNUserLeafGadget::from_targets(std::span<const Target> ts) {
  VYN_ASSERT(ts.size() == NUM_TARGETS, "a user leaf has 13 targets");
  return VYNUserLeafGadget{hash_from(ts, 0), hash_from(ts, 4), ts[8], ts[9], ts[10], ts[11], ts[12]};
}

// This sequence is the input of to_hash, so moving a field changes the hash of the leaf even
// though the same values are present.
std::vector<Target> VYNUserLeafGadget::to_targets() const {
  std::vector<Target> out;
  out.reserve(NUM_TARGETS);
  append_hash(out, public_key);
  append_hash(out, user_state_tree_root);
  out.insert(out.end(), {balance, nonce, last_checkpoint_id, event_index, user_id});
  return out;
}

HashOutTarget VYNUserLeafGadget::to_hash(CircuitBuilder& builder) const { return hash_targets(builder, to_targets()); }

// The leaf hash isn't set here: to_hash makes it an output of the circuit, which follows from
// these 13 values.
RollupWitnessResult VYNUserLeafGadget::set_witness(WitnessWrite& witness, const vyn_data::vdata::VYNUserLeaf& leaf) const {
  VYN_RW_TRY(set_hash(witness, public_key, leaf.public_key));
  VYN_RW_TRY(set_hash(witness, user_state_tree_root, leaf.user_state_tree_root));
  VYN_RW_TRY(set_u64(witness, balance, leaf.balance));
  VYN_RW_TRY(set_u64(witness, nonce, leaf.nonce));
  VYN_RW_TRY(set_u64(witness, last_checkpoint_id, leaf.last_checkpoint_id));
  VYN_RW_TRY(set_u64(witness, event_index, leaf.event_index));
  VYN_RW_TRY(set_u64(witness, user_id, leaf.user_id));
  return {};
}

std::string VYNUserLeafGadget::debug_string() const {
  return fmt::format(
      "VYNUserLeafGadget {{ public_key: {}, user_state_tree_root: {}, balance: {}, nonce: {}, last_checkpoint_id: {}, "
      "event_index: {}, user_id: {} }}",
      public_key.to_debug_string(), user_state_tree_root.to_debug_string(), balance.to_debug_string(),
      nonce.to_debug_string(), last_checkpoint_id.to_debug_string(), event_index.to_debug_string(),
      user_id.to_debug_string());
}

// ---- contract leaf ------------------------------------------------------------------

VYNContractLeafGadget VYNContractLeafGadget::create_virtual(CircuitBuilder& builder) {
  // Targets 0 to 3 hold the deployer, 4 to 7 the function tree root and 8 the state tree height.
  const std::vector<Target> ts = builder.new_virtual_targets(9);
  VYNContractLeafGadget g{hash_from(ts, 0), hash_from(ts, 4), ts[8]};
  // h (h - 1) ... (h - 32) = 0 holds exactly for h in 0..32.
  const Target h = g.state_tree_height;
  const Target one = builder.one();
  // Starting from h covers the root 0, so the loop can begin at 1.
  Target product = h;
  for (uint64_t b = 1; b <= vyn_data::vdata::MAX_CONTRACT_STATE_TREE_HEIGHT; ++b) {
    // The gate computes c0 * x * y + c1 * z, here 1 * h * 1 - b, which is h - b.
    const Target factor = builder.arithmetic(F::ONE, F::NEG_ONE, h, one, builder.constant(F{b}));
    // With the coefficients 1 and 0 the same gate is a plain multiplication. For h = 5 the product
    // turns zero at b = 5 and stays zero. For h = 33 the factors run from 32 down to 1, and since
    // a field has no zero divisors the product can't become zero.
    product = builder.arithmetic(F::ONE, F::ZERO, product, factor, builder.zero());
  }
  // This constraint is what enforces the height limit. It is added by create_virtual, so a gadget
  // put together from other targets doesn't get it.
  builder.connect(product, builder.zero());
  return g;
}

std::vector<Target> VYNContractLeafGadget::to_targets() const {
  std::vector<Target> out;
  out.reserve(9);
  append_hash(out, deployer);
  append_hash(out, function_tree_root);
  out.push_back(state_tree_height);
  return out;
}

HashOutTarget VYNContractLeafGadget::to_hash(CircuitBuilder& builder) const { return hash_targets(builder, to_targets()); }

// The height limit isn't tested in this function. A leaf with height 33 has its value passed on
// like any other, but the product constraint from create_virtual then can't be met.
RollupWitnessResult VYNContractLeafGadget::set_witness(WitnessWrite& witness,
                                                       const vyn_data::vdata::VYNContractLeaf& leaf) const {
  VYN_RW_TRY(set_hash(witness, deployer, leaf.deployer));
  VYN_RW_TRY(set_hash(witness, function_tree_root, leaf.function_tree_root));
  VYN_RW_TRY(set_u64(witness, state_tree_height, leaf.state_tree_height));
  return {};
}

// ---- checkpoint statistics ------------------------------------------------------------

std::vector<Target> PMJobsCompletedStatsGadget::to_targets() const {
  // The order here is deployments, registrations, GUTAs. The reward commitment below uses
  // registrations, GUTAs, deployments, so the two lists can't be matched up by position.
  return {deploy_contracts_completed, register_users_completed, gutas_completed};
}

RollupWitnessResult PMJobsCompletedStatsGadget::set_witness(WitnessWrite& witness,
                                                            const vyn_core::PMJobsCompletedStats& v) const {
  VYN_RW_TRY(set_u64(witness, deploy_contracts_completed, v.deploy_contracts_completed));
  VYN_RW_TRY(set_u64(witness, register_users_completed, v.register_users_completed));
  VYN_RW_TRY(set_u64(witness, gutas_completed, v.gutas_completed));
  return {};
}

std::string PMJobsCompletedStatsGadget::debug_string() const {
  return fmt::format(
      "PMJobsCompletedStatsGadget {{ deploy_contracts_completed: {}, register_users_completed: {}, gutas_completed: {} }}",
      deploy_contracts_completed.to_debug_string(), register_users_completed.to_debug_string(),
      gutas_completed.to_debug_string());
}

std::vector<Target> PMRewardCommitmentGadget::to_targets() const {
  std::vector<Target> out;
  out.reserve(12);
  // These three hashes make up 12 of the 38 inputs of the statistics hash, in this order.
  append_hash(out, register_users_root);
  append_hash(out, gutas_root);
  append_hash(out, deploy_contracts_root);
  return out;
}

RollupWitnessResult PMRewardCommitmentGadget::set_witness(WitnessWrite& witness,
                                                          const vyn_core::PMRewardCommitment& v) const {
  VYN_RW_TRY(set_hash(witness, register_users_root, v.register_users_root));
  VYN_RW_TRY(set_hash(witness, gutas_root, v.gutas_root));
  VYN_RW_TRY(set_hash(witness, deploy_contracts_root, v.deploy_contracts_root));
  return {};
}

std::string PMRewardCommitmentGadget::debug_string() const {
  return fmt::format("PMRewardCommitmentGadget {{ register_users_root: {}, gutas_root: {}, deploy_contracts_root: {} }}",
                     register_users_root.to_debug_string(), gutas_root.to_debug_string(),
                     deploy_contracts_root.to_debug_string());
}

VYNCheckpointLeafStatsGadget VYNCheckpointLeafStatsGadget::create_virtual(CircuitBuilder& builder) {
  // The slots are 0 to 3 for the counters, 4 to 6 for completed jobs, 7 for the block time, 8 to
  // 11 for the seed, 12 to 23 for three reward roots and 24 to 37 for the challenges, which makes
  // 38.
  const std::vector<Target> ts = builder.new_virtual_targets(NUM_TARGETS);
  VYNCheckpointLeafStatsGadget g;
  g.fees_collected = ts[0];
  g.user_ops_processed = ts[1];
  g.total_transactions = ts[2];
  g.slots_modified = ts[3];
  g.pm_jobs_completed = PMJobsCompletedStatsGadget{ts[4], ts[5], ts[6]};
  g.block_time = ts[7];
  g.random_seed = hash_from(ts, 8);
  g.pm_rewards_commitment = PMRewardCommitmentGadget{hash_from(ts, 12), hash_from(ts, 16), hash_from(ts, 20)};
  // The last round, i = 13, reads slot 37, so NUM_TARGETS has to be at least 38.
  for (size_t i = 0; i < 14; ++i) g.da_challenges_claimed[i] = ts[24 + i];
  return g;
}

// The statistics hash depends on this order, not on the slot numbers in create_virtual. A new
// field has to be added in create_virtual, here and in set_witness, and it changes the hash.
std::vector<Target> VYNCheckpointLeafStatsGadget::to_targets() const {
  std::vector<Target> out;
  out.reserve(NUM_TARGETS);
  out.insert(out.end(), {fees_collected, user_ops_processed, total_transactions, slots_modified});
  const auto jobs = pm_jobs_completed.to_targets();
  out.insert(out.end(), jobs.begin(), jobs.end());
  out.push_back(block_time);
  append_hash(out, random_seed);
  const auto rewards = pm_rewards_commitment.to_targets();
  out.insert(out.end(), rewards.begin(), rewards.end());
  out.insert(out.end(), da_challenges_claimed.begin(), da_challenges_claimed.end());
  return out;
}

// The nested job counts and reward roots are flattened into one list and hashed in a single call,
// so they have no hash of their own inside the statistics hash.
HashOutTarget VYNCheckpointLeafStatsGadget::to_hash(CircuitBuilder& builder) const {
  return hash_targets(builder, to_targets());
}

RollupWitnessResult VYNCheckpointLeafStatsGadget::set_witness(WitnessWrite& witness,
                                                              const vyn_core::VYNCheckpointLeafStats& v) const {
  VYN_RW_TRY(set_u64(witness, fees_collected, v.fees_collected));
  VYN_RW_TRY(set_u64(witness, user_ops_processed, v.user_ops_processed));
  VYN_RW_TRY(set_u64(witness, total_transactions, v.total_transactions));
  VYN_RW_TRY(set_u64(witness, slots_modified, v.slots_modified));
  // The nested gadgets write their own targets. Together with the single fields, the seed and the
  // 14 challenges, this gives each of the 38 targets a value.
  VYN_RW_TRY(pm_jobs_completed.set_witness(witness, v.pm_jobs_completed));
  VYN_RW_TRY(set_u64(witness, block_time, v.block_time));
  VYN_RW_TRY(set_hash(witness, random_seed, v.random_seed));
  VYN_RW_TRY(pm_rewards_commitment.set_witness(witness, v.pm_rewards_commitment));
  for (size_t i = 0; i < 14; ++i) VYN_RW_TRY(set_u64(witness, da_challenges_claimed[i], v.da_challenges_claimed[i]));
  return {};
}

std::string VYNCheckpointLeafStatsGadget::debug_string() const {
  return fmt::format(
      "VYNCheckpointLeafStatsGadget {{ fees_collected: {}, user_ops_processed: {}, total_transactions: {}, "
      "slots_modified: {}, pm_jobs_completed: {}, block_time: {}, random_seed: {}, pm_rewards_commitment: {}, "
      "da_challenges_claimed: {} }}",
      fees_collected.to_debug_string(), user_ops_processed.to_debug_string(), total_transactions.to_debug_string(),
      slots_modified.to_debug_string(), pm_jobs_completed.debug_string(), block_time.to_debug_string(),
      random_seed.to_debug_string(), pm_rewards_commitment.debug_string(), targets_debug(da_challenges_claimed));
}

VYNCheckpointLeafGadget VYNCheckpointLeafGadget::create_virtual(CircuitBuilder& builder) {
  VYNCheckpointLeafGadget g;
  g.global_chain_root = builder.new_virtual_hash();
  g.stats = VYNCheckpointLeafStatsGadget::create_virtual(builder);
  return g;
}

// The chain root is the left input and the statistics hash the right one.
// VYNCheckpointLeafCompactWithStateRootsGadget combines them the same way, so both forms give the
// same leaf hash for the same data.
HashOutTarget VYNCheckpointLeafGadget::to_hash(CircuitBuilder& builder) const {
  const HashOutTarget stats_hash = stats.to_hash(builder);
  return hash_two(builder, global_chain_root, stats_hash);
}

RollupWitnessResult VYNCheckpointLeafGadget::set_witness(WitnessWrite& witness,
                                                         const vyn_data::vdata::VYNCheckpointLeaf& v) const {
  VYN_RW_TRY(set_hash(witness, global_chain_root, v.global_chain_root));
  return stats.set_witness(witness, v.stats);
}

std::string VYNCheckpointLeafGadget::debug_string() const {
  return fmt::format("VYNCheckpointLeafGadget {{ global_chain_root: {}, stats: {} }}", global_chain_root.to_debug_string(),
                     stats.debug_string());
}

// ---- state roots --------------------------------------------------------------------

VYNCheckpointGlobalStateRootsGadget VYNCheckpointGlobalStateRootsGadget::create_virtual(CircuitBuilder& builder) {
  // Five roots of four elements each take 20 targets. The braces assign them in the order in which
  // the members are declared.
  const std::vector<Target> ts = builder.new_virtual_targets(20);
  return {hash_from(ts, 0), hash_from(ts, 4), hash_from(ts, 8), hash_from(ts, 12), hash_from(ts, 16)};
}

// This flat list isn't what to_hash works on; that method combines the roots pairwise as a small
// tree, so hashing this list gives a different result.
std::vector<Target> VYNCheckpointGlobalStateRootsGadget::to_targets() const {
  std::vector<Target> out;
  out.reserve(20);
  for (const auto* h : {&contract_tree_root, &deposit_tree_root, &user_tree_root, &withdrawal_tree_root,
                        &user_registration_tree_root})
    append_hash(out, *h);
  return out;
}

// The shape is H(H(H(contract, deposit), H(user, withdrawal)), registration). The fifth root joins
// at the top, one step below the result, while the other four lie three steps below it. Moving a
// root to another position changes the chain root.
HashOutTarget VYNCheckpointGlobalStateRootsGadget::to_hash(CircuitBuilder& builder) const {
  const HashOutTarget a = hash_two(builder, contract_tree_root, deposit_tree_root);
  const HashOutTarget b = hash_two(builder, user_tree_root, withdrawal_tree_root);
  const HashOutTarget ab = hash_two(builder, a, b);
  return hash_two(builder, ab, user_registration_tree_root);
}

RollupWitnessResult VYNCheckpointGlobalStateRootsGadget::set_witness(WitnessWrite& witness,
                                                                     const vyn_core::VYNCheckpointGlobalStateRoots& v) const {
  VYN_RW_TRY(set_hash(witness, contract_tree_root, v.contract_tree_root));
  VYN_RW_TRY(set_hash(witness, deposit_tree_root, v.deposit_tree_root));
  VYN_RW_TRY(set_hash(witness, user_tree_root, v.user_tree_root));
  VYN_RW_TRY(set_hash(witness, withdrawal_tree_root, v.withdrawal_tree_root));
  VYN_RW_TRY(set_hash(witness, user_registration_tree_root, v.user_registration_tree_root));
  return {};
}

std::string VYNCheckpointGlobalStateRootsGadget::debug_string() const {
  return fmt::format(
      "VYNCheckpointGlobalStateRootsGadget {{ contract_tree_root: {}, deposit_tree_root: {}, user_tree_root: {}, "
      "withdrawal_tree_root: {}, user_registration_tree_root: {} }}",
      contract_tree_root.to_debug_string(), deposit_tree_root.to_debug_string(), user_tree_root.to_debug_string(),
      withdrawal_tree_root.to_debug_string(), user_registration_tree_root.to_debug_string());
}

// The statistics enter as their hash alone, which spares the circuit the 38 single targets. The
// five roots and stats_hash are free inputs; the chain root and the leaf hash are computed from
// them, so a caller that compares checkpoint_leaf_hash with a known leaf binds both inputs at
// once.
VYNCheckpointLeafCompactWithStateRootsGadget VYNCheckpointLeafCompactWithStateRootsGadget::add_virtual_to(
    CircuitBuilder& builder) {
  VYNCheckpointLeafCompactWithStateRootsGadget g;
  g.global_state_roots = VYNCheckpointGlobalStateRootsGadget::create_virtual(builder);
  g.stats_hash = builder.new_virtual_hash();
  g.global_chain_root = g.global_state_roots.to_hash(builder);
  g.checkpoint_leaf_hash = hash_two(builder, g.global_chain_root, g.stats_hash);
  return g;
}

// The chain root and the leaf hash get no value here, because the circuit derives them from the
// roots and the statistics hash.
RollupWitnessResult VYNCheckpointLeafCompactWithStateRootsGadget::set_witness_params(
    WitnessWrite& witness, const vyn_core::VYNCheckpointGlobalStateRoots& roots, const VHashOut& stats_hash_value) const {
  VYN_RW_TRY(global_state_roots.set_witness(witness, roots));
  return set_hash(witness, stats_hash, stats_hash_value);
}

// ---- contract function inclusion ------------------------------------------------------

VYNContractFunctionInclusionProofGadget VYNContractFunctionInclusionProofGadget::add_virtual_to(CircuitBuilder& builder) {
  // Links a function to a contract in two steps: the function's fingerprint is proved to lie under
  // the function tree root stored in the contract leaf, and the hash of that leaf is proved to lie
  // in the contract tree. The root of contract_tree_proof isn't constrained here, so the caller
  // has to connect it to the contract tree root it relies on.
  VYNContractFunctionInclusionProofGadget g;
  g.contract_leaf = VYNContractLeafGadget::create_virtual(builder);
  g.contract_tree_proof = MerkleProofGadget::add_virtual_to(builder, CONTRACT_TREE_HEIGHT);
  g.contract_leaf_hash = g.contract_leaf.to_hash(builder);
  // Ties the Merkle path to the leaf fields above. Without this, the path could prove some other
  // leaf than the one whose function tree root is used below.
  connect_hashes(builder, g.contract_leaf_hash, g.contract_tree_proof.value);

  auto [function_proof, index_bits] = MerkleProofGadget::add_virtual_to_get_index_bits(builder, FUNCTION_TREE_HEIGHT);
  g.function_tree_proof = std::move(function_proof);
  // Fingerprints sit at even indices, each function's information leaf right after it.
  builder.connect(index_bits[0].target, builder.zero());
  // Makes the function proof end at the root recorded in this contract's leaf, not at the root of
  // some other function tree.
  connect_hashes(builder, g.function_tree_proof.root, g.contract_leaf.function_tree_root);

  // Since the lowest index bit is zero, the proven value is a left child and siblings[0] is its
  // right neighbour: a fingerprint at index 6 has its information leaf at index 7. The sibling is
  // part of the path, so the information is covered by the same proof and needs no second one.
  g.function_fingerprint = g.function_tree_proof.value;
  g.function_info_0 = g.function_tree_proof.siblings[0].elements[0];
  g.function_info_1 = g.function_tree_proof.siblings[0].elements[1];
  // Splits the 64-bit value into two 32-bit halves with function_info_1 = low + high * 2^32; low 7
  // and high 5, for example, stand for 5 * 2^32 + 7.
  const auto [low, high] = builder.split_low_high(g.function_info_1, 32, 64);
  g.function_info_1_low = low;
  g.function_info_1_high = high;
  return g;
}

// The three arguments have to agree. The leaf's hash must be the value of the contract tree proof,
// its function_tree_root must be the root of the function tree proof, and that proof's index must
// be even; otherwise the constraints from add_virtual_to can't be met. The information fields come
// from the first sibling of the function proof and aren't set separately.
RollupWitnessResult VYNContractFunctionInclusionProofGadget::set_witness(
    WitnessWrite& witness, const vyn_data::vdata::VYNContractLeaf& leaf,
    const vyn_core::MerkleProofCore<VHashOut>& contract_tree_proof_value,
    const vyn_core::MerkleProofCore<VHashOut>& function_tree_proof_value) const {
  VYN_RW_TRY(contract_leaf.set_witness(witness, leaf));
  VYN_RW_TRY(contract_tree_proof.set_witness_proof(witness, contract_tree_proof_value));
  VYN_RW_TRY(function_tree_proof.set_witness_proof(witness, function_tree_proof_value));
  return {};
}

}  // namespace vyn_rollup_circuit::gadgets::vdata
