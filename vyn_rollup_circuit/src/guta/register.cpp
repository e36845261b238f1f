/*
 * Constrains the insertion of new users into the global user tree and wraps the result in an
 * aggregator header. For each user, a proof in the registration tree supplies the public key and
 * user id, and a delta proof turns an empty slot of the user tree into a fresh leaf.
 * GUTARegisterUsersGadget chains a fixed number of such slots, with unused ones padded by dummies,
 * and a checkpoint gadget anchors the registration root in the checkpoint tree. The batch variant
 * continues from a verified child proof, the register-only variant starts without one, and
 * GUTANoChangeGadget emits a header whose root stays the same. Witness setters must receive the
 * default root that was used at build time.
 */
#include "vyn_rollup_circuit/guta/register.hpp"

#include <spdlog/spdlog.h>

#include "guta/witness_lift.hpp"
#include "util/assert.hpp"
#include "vyn_common_circuit/builder/comparison.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/merkle_proof.hpp"
#include "vyn_crypto/common/user_id.hpp"
#include "vyn_rollup_circuit/guta/nca.hpp"

namespace vyn_rollup_circuit::guta {

using F = field::GoldilocksField;
namespace mg = vyn_common_circuit::hash::merkle::gadgets;

using detail::lift;

GUTARegisterUserCoreGadget GUTARegisterUserCoreGadget::add_virtual_to_with_public_key(
    CircuitBuilder& builder, size_t max_height, size_t global_user_tree_height, const VHashOut& default_root,
    std::optional<Target> height, const HashOutTarget& public_key) {
  GUTARegisterUserCoreGadget g;
  g.global_user_tree_height = global_user_tree_height;
  g.user_tree_delta_merkle_proof =
      VariableHeightDeltaMerkleProofOptGadget::add_virtual_to_full_with_subtree_root_index(builder, max_height, height);
  // The slot must hold the zero hash beforehand, so an existing user leaf cannot be overwritten by
  // a registration.
  connect_hash(builder, g.user_tree_delta_merkle_proof.old_value, zero_hash_target(builder));
  g.public_key = public_key;
  // The id is the leaf's index in the proof, not a separate input. It also goes into the leaf,
  // which makes the leaf hash depend on its position.
  g.user_id = g.user_tree_delta_merkle_proof.index;
  const Target zero = builder.zero();
  // default_root is baked in as a constant, so a circuit built with another default root is a
  // different circuit. The remaining fields start at zero.
  g.new_user_leaf = {public_key, builder.constant_hash(default_root.hash), zero, zero, zero, zero, g.user_id};
  g.new_user_leaf_hash = g.new_user_leaf.to_hash(builder);
  // Forces the delta proof to write exactly this fresh leaf; otherwise a new user could start with
  // arbitrary state.
  connect_hash(builder, g.new_user_leaf_hash, g.user_tree_delta_merkle_proof.new_value);
  return g;
}

GUTARegisterUserFullGadget GUTARegisterUserFullGadget::add_virtual_to(CircuitBuilder& builder, size_t max_height,
                                                                      size_t global_user_tree_height,
                                                                      const VHashOut& default_root,
                                                                      std::optional<Target> height) {
  GUTARegisterUserFullGadget g;
  // The index bits are requested along with the proof because the user id is computed from them.
  auto [proof, bits] = MerkleProofGadget::add_virtual_to_get_index_bits(builder, global_user_tree_height);
  g.user_registration_tree_merkle_proof = std::move(proof);
  const Target user_id =
      vyn_crypto::common::UserIdBitsStrategy4::circuit_user_registration_tree_index_bits_to_user_id(builder, bits);
  // A zero value would stand for an unfilled registration slot. The check also applies to padding
  // slots, which is why the dummy public key is not zero.
  vyn_common_circuit::builder::assert_non_zero_hash(builder, g.user_registration_tree_merkle_proof.value);
  // The key is the value proven in the registration tree, so it needs no witness of its own.
  g.core = GUTARegisterUserCoreGadget::add_virtual_to_with_public_key(builder, max_height, global_user_tree_height,
                                                                      default_root, height,
                                                                      g.user_registration_tree_merkle_proof.value);
  // Links both trees: the user leaf must lie at the index that follows from the registration
  // position, so the prover cannot choose the slot freely.
  builder.connect(g.core.user_id, user_id);
  g.user_registration_tree_root = g.user_registration_tree_merkle_proof.root;
  g.old_root = g.core.user_tree_delta_merkle_proof.old_root;
  g.new_root = g.core.user_tree_delta_merkle_proof.new_root;
  g.height = g.core.user_tree_delta_merkle_proof.height;
  return g;
}

GUTARegisterUsersGadget GUTARegisterUsersGadget::add_virtual_to(CircuitBuilder& builder, size_t realm_height,
                                                                size_t global_user_tree_height,
                                                                const VHashOut& default_root,
                                                                std::optional<Target> height, size_t num_users) {
  VYN_ASSERT(num_users > 0, "must have non-zero number of users");
  GUTARegisterUsersGadget g;
  // The first slot is always a real user. It fixes the height, registration root and top index
  // that the later active slots have to match.
  g.users.push_back(GUTARegisterUserFullGadget::add_virtual_to(builder, realm_height, global_user_tree_height, default_root, height));
  const auto& first = g.users[0];
  g.height = first.height;
  g.user_registration_tree_root = first.user_registration_tree_root;
  g.count = builder.new_virtual_target();
  // count != 0: it has an inverse.
  builder.inverse(g.count);
  // Computes global_user_tree_height - height. With a global height of 32 and a proof height of
  // 20, the updated subtree root is at level 12.
  const Target level = builder.arithmetic(F::NEG_ONE, F::ONE, g.height, builder.one(),
                                          builder.constant(F{global_user_tree_height}));
  const Target top_index = first.core.user_tree_delta_merkle_proof.bit_info.get_root_parent_index(builder);
  g.state_transition = {first.old_root, first.new_root, top_index, level};
  spdlog::debug("🔄 GUTA Register Users - initial state_transition: {}", g.state_transition.debug_string());
  // done turns true at the slot whose number equals count and stays true from there on. With
  // num_users 4 and count 2, slot 1 is active and slots 2 and 3 are padding. If count is 4, no
  // slot number matches and all four are active.
  BoolTarget done = BoolTarget::new_unsafe(builder.zero());
  HashOutTarget running = first.new_root;
  for (size_t i = 1; i < num_users; ++i) {
    // Passing g.height makes this slot share the first slot's height target, so all proofs end at
    // the same level.
    g.users.push_back(
        GUTARegisterUserFullGadget::add_virtual_to(builder, realm_height, global_user_tree_height, default_root, g.height));
    const auto& u = g.users.back();
    const BoolTarget eq = builder.is_equal(builder.constant(F{i}), g.count);
    done = builder.or_(done, eq);
    HashOutTarget expected_old, next;
    for (size_t j = 0; j < 4; ++j) {
      // An active slot must start from the root its predecessor left. For a padding slot the
      // expected value is its own old root, so the connect below holds trivially.
      expected_old.elements[j] = builder.select(done, u.old_root.elements[j], running.elements[j]);
      // Padding leaves the running root untouched, so dummy updates never reach the final state.
      next.elements[j] = builder.select(done, running.elements[j], u.new_root.elements[j]);
    }
    connect_hash(builder, u.old_root, expected_old);
    HashOutTarget expected_registration_root;
    // Same pattern: active slots must use the first slot's registration root, while padding is
    // compared with itself.
    for (size_t j = 0; j < 4; ++j)
      expected_registration_root.elements[j] = builder.select(done, u.user_registration_tree_root.elements[j],
                                                              g.user_registration_tree_root.elements[j]);
    connect_hash(builder, u.user_registration_tree_root, expected_registration_root);
    running = next;
    const Target own_top = u.core.user_tree_delta_merkle_proof.bit_info.get_root_parent_index(builder);
    // Active users must update the same subtree as the first one. Equal heights alone would still
    // allow a neighbouring subtree at the same level.
    builder.connect(own_top, builder.select(done, own_top, top_index));
  }
  // Until here the transition held the first user's new root; now it spans the whole chain. With
  // roots R0 to R1 to R2 for two users, it reads R0 to R2.
  g.state_transition.new_node_value = running;
  spdlog::debug("🔄 GUTA Register Users - final state_transition: {}", g.state_transition.debug_string());
  return g;
}

WitnessResult GUTARegisterUsersGadget::set_witness_params(WitnessWrite& witness,
                                                          const std::vector<GUTARegisterUserFullInput>& inputs,
                                                          const VHashOut& dummy_public_key,
                                                          const VHashOut& dummy_leaf_hash) const {
  spdlog::debug("🔄 GUTA Register Users set_witness - inputs_len: {}, state_transition: {}", inputs.size(),
                state_transition.debug_string());
  // This must come before the dummy is built, because that reads inputs[0].
  if (inputs.empty()) return std::unexpected(CircuitError{"must provide at least one guta_register_user_input"});
  if (inputs.size() > users.size()) return std::unexpected(CircuitError{"provided too many guta_register_user_inputs"});
  // The dummy copies the sibling count of the first input because the slots share one height
  // target.
  const GUTARegisterUserFullInput dummy = GUTARegisterUserFullInput::new_dummy(
      inputs[0].global_user_tree_update_proof.siblings.size(), dummy_leaf_hash, dummy_public_key);
  for (size_t i = 0; i < users.size(); ++i) {
    // The circuit has a fixed number of slots and each one needs a full witness, so slots beyond
    // the inputs receive the dummy.
    const GUTARegisterUserFullInput& in = i < inputs.size() ? inputs[i] : dummy;
    const auto& u = users[i];
    VYN_CIRCUIT_TRY(lift(u.user_registration_tree_merkle_proof.set_witness_proof(witness, in.user_registration_tree_merkle_proof)));
    // The public key here comes from the registration proof, and no key is available to assign
    // separately, so a gadget that asks for one is refused.
    if (u.core.has_witness_public_key)
      return std::unexpected(CircuitError{"This instance of GUTARegisterUserCoreGadget needs a public key witness!"});
    VYN_CIRCUIT_TRY(lift(u.core.user_tree_delta_merkle_proof.set_witness(witness, in.global_user_tree_update_proof)));
  }
  // The count has to equal the number of real inputs, as it decides in the circuit where padding
  // starts. Two inputs make slot 2 the first one exempt from chaining.
  return set_value(witness, count, F{inputs.size()});
}

// Any padding key must be non-zero, since the non-zero check in GUTARegisterUserFullGadget is not
// switched off for padding.
VHashOut register_users_dummy_public_key() { return VHashOut{varnak2::HashOut{{F::ONE, F::ONE, F::ONE, F::ONE}}}; }

// The leaf constraint also holds in padding slots, so this hash has to match the fresh leaf the
// circuit computes there. That requires the same default_root as at build time.
VHashOut register_users_dummy_leaf_hash(const VHashOut& default_root) {
  vyn_data::vdata::VYNUserLeaf leaf;
  leaf.public_key = register_users_dummy_public_key();
  leaf.user_state_tree_root = default_root;
  return leaf.vfhash();
}

GUTARegistrationCheckpointGadget GUTARegistrationCheckpointGadget::add_virtual_to(
    CircuitBuilder& builder, size_t checkpoint_tree_height, const HashOutTarget& checkpoint_tree_root,
    const HashOutTarget& user_registration_tree_root) {
  GUTARegistrationCheckpointGadget g;
  g.checkpoint_tree_proof = MerkleProofGadget::add_virtual_to_append_only(builder, checkpoint_tree_height);
  g.checkpoint_leaf = VYNCheckpointLeafCompactWithStateRootsGadget::add_virtual_to(builder);
  // Three links form one chain: the leaf hash is the value proven in the checkpoint tree, the
  // proof ends at the given checkpoint root, and the leaf contains the registration root. Dropping
  // one would let users be registered from a tree that the checkpoint does not commit to.
  connect_hash(builder, g.checkpoint_leaf.checkpoint_leaf_hash, g.checkpoint_tree_proof.value);
  connect_hash(builder, g.checkpoint_tree_proof.root, checkpoint_tree_root);
  connect_hash(builder, g.checkpoint_leaf.global_state_roots.user_registration_tree_root, user_registration_tree_root);
  return g;
}

WitnessResult GUTARegistrationCheckpointGadget::set_witness_params(
    WitnessWrite& witness, const MerkleProofCore<>& proof,
    const vyn_data::vdata::VYNCheckpointLeafCompactWithStateRoots& leaf) const {
  VYN_CIRCUIT_TRY(lift(checkpoint_tree_proof.set_witness_proof(witness, proof)));
  return lift(checkpoint_leaf.set_witness_params(witness, leaf.global_state_roots, leaf.checkpoint_leaf.stats_hash));
}

GUTARegisterUsersBatchGadget GUTARegisterUsersBatchGadget::add_virtual_to(CircuitBuilder& builder,
                                                                          const CommonCircuitData& child_common,
                                                                          uint64_t cap_height, size_t realm_height,
                                                                          size_t global_height,
                                                                          const VHashOut& default_root,
                                                                          size_t num_users,
                                                                          size_t checkpoint_tree_height) {
  // The node level is the global height minus the proof height, a field subtraction that would
  // wrap to a huge value if the result were negative.
  VYN_ASSERT(global_height >= realm_height, "global_user_tree_realm_height cannot be taller than global_user_tree_height");
  GUTARegisterUsersBatchGadget g;
  // The child's transition is first raised along up to realm_height siblings, so that it can meet
  // the registrations at the same node.
  g.verify_to_line = VerifyGUTAProofToLineGadget::add_virtual_to(builder, child_common, cap_height, realm_height, global_height);
  g.register_users = GUTARegisterUsersGadget::add_virtual_to(builder, realm_height, global_height, default_root,
                                                             std::nullopt, num_users);
  const auto& line = g.verify_to_line.header_line_gadget.new_guta_header;
  g.registration_checkpoint = GUTARegistrationCheckpointGadget::add_virtual_to(
      builder, checkpoint_tree_height, line.checkpoint_tree_root, g.register_users.user_registration_tree_root);
  const auto& reg = g.register_users.state_transition;
  builder.connect(line.state_transition.node_index, reg.node_index);
  builder.connect(line.state_transition.node_level, reg.node_level);
  // Registrations start from the state the child proof leaves behind. If the child goes from R0 to
  // R1 and the registrations from R1 to R2, the new header states R0 to R2. The two connects above
  // ensure that both speak of the same node.
  connect_hash(builder, line.state_transition.new_node_value, reg.old_node_value);
  // Stats are taken from the child line unchanged; registrations add nothing to them.
  g.new_guta_header = {line.guta_circuit_whitelist,
                       line.checkpoint_tree_root,
                       {line.state_transition.old_node_value, reg.new_node_value, line.state_transition.node_index,
                        line.state_transition.node_level},
                       line.stats};
  return g;
}

WitnessResult GUTARegisterUsersBatchGadget::set_witness_params(
    WitnessWrite& witness, const MerkleProofCore<>& whitelist_proof, const GlobalUserTreeAggregatorHeader& header,
    const ProofWithPublicInputs& proof, const VerifierOnlyCircuitData& vd, std::span<const VHashOut> top_line_siblings,
    const std::vector<GUTARegisterUserFullInput>& inputs, const VHashOut& default_root,
    const MerkleProofCore<>& checkpoint_tree_proof,
    const vyn_data::vdata::VYNCheckpointLeafCompactWithStateRoots& checkpoint_leaf) const {
  // The parts write to separate gadgets, and the first failure ends the call, leaving the witness
  // partly filled.
  VYN_CIRCUIT_TRY(verify_to_line.set_witness(witness, whitelist_proof, header, proof, vd, top_line_siblings));
  VYN_CIRCUIT_TRY(register_users.set_witness_params(witness, inputs, register_users_dummy_public_key(),
                                                    register_users_dummy_leaf_hash(default_root)));
  return registration_checkpoint.set_witness_params(witness, checkpoint_tree_proof, checkpoint_leaf);
}

GUTAOnlyRegisterUsersGadget GUTAOnlyRegisterUsersGadget::add_virtual_to(CircuitBuilder& builder,
                                                                        const HashOutTarget& whitelist,
                                                                        const HashOutTarget& checkpoint_tree_root,
                                                                        size_t realm_height, size_t global_height,
                                                                        const VHashOut& default_root, size_t num_users,
                                                                        size_t checkpoint_tree_height) {
  VYN_ASSERT(global_height >= realm_height, "global_user_tree_realm_height cannot be taller than global_user_tree_height");
  GUTAOnlyRegisterUsersGadget g;
  g.register_users = GUTARegisterUsersGadget::add_virtual_to(builder, realm_height, global_height, default_root,
                                                             std::nullopt, num_users);
  // There is no child proof to supply a checkpoint root here, so the caller's target is used both
  // for this check and in the header.
  g.registration_checkpoint = GUTARegistrationCheckpointGadget::add_virtual_to(
      builder, checkpoint_tree_height, checkpoint_tree_root, g.register_users.user_registration_tree_root);
  g.new_guta_header = {whitelist, checkpoint_tree_root, g.register_users.state_transition, GUTAStatsGadget::zeros(builder)};
  return g;
}

WitnessResult GUTAOnlyRegisterUsersGadget::set_witness_params(WitnessWrite& witness,
                                                              const std::vector<GUTARegisterUserFullInput>& inputs,
                                                              const VHashOut& default_root,
                                                              const MerkleProofCore<>& checkpoint_tree_proof,
                                                              const vyn_data::vdata::VYNCheckpointLeafCompactWithStateRoots& checkpoint_leaf) const {
  VYN_CIRCUIT_TRY(register_users.set_witness_params(witness, inputs, register_users_dummy_public_key(),
                                                    register_users_dummy_leaf_hash(default_root)));
  return registration_checkpoint.set_witness_params(witness, checkpoint_tree_proof, checkpoint_leaf);
}

GUTANoChangeGadget GUTANoChangeGadget::add_virtual_to(CircuitBuilder& builder, const HashOutTarget& whitelist,
                                                      size_t checkpoint_tree_height) {
  GUTANoChangeGadget g;
  g.checkpoint_tree_proof = MerkleProofGadget::add_virtual_to_append_only(builder, checkpoint_tree_height);
  g.checkpoint_leaf = VYNCheckpointLeafCompactWithStateRootsGadget::add_virtual_to(builder);
  connect_hash(builder, g.checkpoint_leaf.checkpoint_leaf_hash, g.checkpoint_tree_proof.value);
  const HashOutTarget& user_root = g.checkpoint_leaf.global_state_roots.user_tree_root;
  // Old and new value are the same target, so the header can only state an unchanged root. Index 0
  // at level 0 is the root of the user tree. The checkpoint root is the one the proof ends at,
  // which leaves comparing it with other headers to whoever consumes this one.
  g.new_guta_header = {whitelist, g.checkpoint_tree_proof.root, {user_root, user_root, builder.zero(), builder.zero()},
                       GUTAStatsGadget::zeros(builder)};
  return g;
}

WitnessResult GUTANoChangeGadget::set_witness_params(WitnessWrite& witness, const MerkleProofCore<>& proof,
                                                     const vyn_data::vdata::VYNCheckpointLeafCompactWithStateRoots& leaf) const {
  VYN_CIRCUIT_TRY(lift(checkpoint_tree_proof.set_witness_proof(witness, proof)));
  return lift(checkpoint_leaf.set_witness_params(witness, leaf.global_state_roots, leaf.checkpoint_leaf.stats_hash));
}

}  // namespace vyn_rollup_circuit::guta
