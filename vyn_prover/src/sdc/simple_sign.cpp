/*
 * Connects a sign option's state reads to Merkle proofs, once as circuit constraints and once as
 * witness values, and defines an option that allows signing only while one slot's first element is
 * below a limit. On the circuit side the option appends proof gadgets and commands to a
 * StateReaderGadget; on the witness side it fetches real proofs and appends them with the same
 * commands to a StateReader. StateReaderGadget::set_witness then checks the two lists against each
 * other, so both sides must append the same reads in the same order.
 */
#include "vyn_prover/sdc/simple_sign.hpp"

#include <spdlog/spdlog.h>

#include "vyn_core/data/record_codec.hpp"
#include "vyn_data/models/kvv_merkle/model.hpp"
#include "vyn_prover/zvk/vm/canonical.hpp"
#include "vyn_store/controllers/local/proving_session.hpp"

namespace vyn_prover::sdc {

namespace simple_sign {

// Leaves the proof and command lists empty. The height is stored so that an option can size its
// Merkle proof gadgets from it.
StateReaderGadget StateReaderGadget::add_virtual_to(CircuitBuilder& builder, uint8_t contract_state_tree_height) {
  StateReaderGadget g;
  g.user_contract_state = vyn_rollup_circuit::gadgets::vdata::UserContractStateGadget::create_virtual(builder);
  g.contract_state_tree_height = contract_state_tree_height;
  return g;
}

SdcResult<void> StateReaderGadget::set_witness(varnak2::PartialWitness& witness, const StateReader& reader) const {
  // Proof i answers command i on both sides, so all four lists must have one length. This check
  // also makes the indexing in the loops below valid.
  if (commands.size() != merkle_proofs.size() || reader.commands.size() != reader.proofs.size() ||
      commands.size() != reader.commands.size())
    return sdc_error("state reader has " + std::to_string(reader.commands.size()) + " commands and " +
                     std::to_string(reader.proofs.size()) + " proofs, the circuit reads " + std::to_string(commands.size()) +
                     " with " + std::to_string(merkle_proofs.size()) + " proofs");
  if (auto r = user_contract_state.set_witness(witness, reader.user_contract_state); !r)
    return sdc_error(r.error().message);
  // Equal counts are not enough: a read of another slot, or the same reads in another order, would
  // put a proof on the wrong gadget. Each command must match the one recorded in the circuit.
  for (size_t i = 0; i < commands.size(); ++i)
    if (!(commands[i] == reader.commands[i]))
      return sdc_error("state command " + std::to_string(i) + " of the reader is " + vynlang_core::to_json_compact(reader.commands[i]) +
                       ", the circuit reads " + vynlang_core::to_json_compact(commands[i]));
  for (size_t i = 0; i < merkle_proofs.size(); ++i) {
    // A proof of a taller tree would otherwise pass its first siblings for a wrong root.
    if (reader.proofs[i].siblings.size() != merkle_proofs[i].height()) return sdc_error("siblings len is not equal to height");
    if (auto r = merkle_proofs[i].set_witness_proof(witness, reader.proofs[i]); !r) return sdc_error(r.error().message);
  }
  return {};
}

}  // namespace simple_sign

namespace {

// Names a read of one slot hash in the user's current contract state. Both sides of the option use
// this helper, which keeps their commands equal.
vynlang_core::ZVKStateCmdU64 slot_hash_command(uint64_t slot) {
  vynlang_core::ZVKStateCmdU64 cmd;
  cmd.kind = vynlang_core::ZVKStateCmdKind::GetSelfUserCurrentContractStateSlotHash;
  cmd.operands = {slot};
  return cmd;
}

}  // namespace

// Adds a Merkle proof and constrains its root, index and value, then records it for the witness
// side.
SdcResult<void> SoftwareDefinedSignGadget::custom_sign_option_f(varnak2::CircuitBuilder& builder,
                                                                simple_sign::StateReaderGadget& state_reader,
                                                                std::vector<varnak2::Target>) const {
  auto proof = simple_sign::MerkleProofGadget::add_virtual_to(builder, state_reader.contract_state_tree_height);
  // Ties the proof to the user's state root at the start; without this the prover could use a tree
  // of their own.
  builder.connect_hashes(proof.root, state_reader.user_contract_state.start_contract_state_root);
  // The index is fixed to a constant, so a proof for a different slot cannot satisfy the circuit.
  builder.connect(proof.index, builder.constant(field::GoldilocksField{SLOT}));
  // Only element 0 of the slot's value is compared, and the bound is strict: a value equal to
  // LIMIT fails.
  zvk::ensure_is_less_than(builder, 32, proof.value.elements[0], builder.constant(field::GoldilocksField{LIMIT}));
  // The proof and its command are appended together, so the lists stay aligned.
  state_reader.merkle_proofs.push_back(std::move(proof));
  state_reader.commands.push_back(slot_hash_command(SLOT));
  return {};
}

// Fetches the proof for the slot from the store, puts it into the tree model, reads it back from
// there and appends it to the reader.
SdcResult<void> SoftwareDefinedSignGadget::custom_sign_option(simple_sign::StateReader& reader,
                                                              std::vector<field::GoldilocksField>) const {
  namespace local = vyn_store::controllers::local;
  if (!reader.store || !reader.tree_model) return sdc_error("the state reader has no store");
  const auto& state = reader.user_contract_state;
  const uint64_t contract_id = field::GoldilocksField{state.contract_id}.to_canonical_u64();
  const uint64_t user_id = state.user_leaf.user_id;
  const uint64_t checkpoint_id = field::GoldilocksField{state.checkpoint_id}.to_canonical_u64();
  const uint32_t contract = static_cast<uint32_t>(contract_id);

  // The tree height comes from the contract's leaf, not from the circuit. If the circuit was built
  // for another height, set_witness later refuses the proof by its sibling count.
  auto leaf = reader.store->resolve_get_contract_leaf_mut(contract);
  if (!leaf) return sdc_error(leaf.error().message);
  const auto height = static_cast<uint8_t>(leaf->state_tree_height);
  auto fetched = reader.store->resolve_get_merkle_proof_mut(
      vyn_data::vstore::merkle_cmd::UserContractStateTree{checkpoint_id, user_id, contract, height, SLOT});
  if (!fetched) return sdc_error(fetched.error().message);
  using Model = vyn_data::kvv_merkle::KVVMerkleTreeModelCore;
  // Has to come before the read below, which looks the same leaf up in the model and not in the
  // store.
  if (auto r = Model::injest_merkle_proof<local::CONTRACT_STATE_TREE_TABLE>(*reader.tree_model, local::CONTRACT_STATE_TREE_ID,
                                                                           user_id, contract, checkpoint_id, *fetched);
      !r)
    return sdc_error(r.error().message);
  auto proof = vyn_data::kvv_merkle::KVVMerkleTreeModelReaderCore::get_leaf(
      *reader.tree_model,
      kvv::KVVMerkleNodeKey{local::CONTRACT_STATE_TREE_TABLE, local::CONTRACT_STATE_TREE_ID, user_id, contract, height, SLOT,
                            checkpoint_id});
  if (!proof) return sdc_error(proof.error().message);
  // The level is tested first so that the JSON text is not built when nobody will see it.
  if (spdlog::should_log(spdlog::level::info)) spdlog::info("merkle_proof: {}", vyn_core::to_json_value(*proof).dump(2));
  reader.proofs.push_back(*proof);
  reader.commands.push_back(slot_hash_command(SLOT));
  const uint64_t slot0 = proof->value.hash.elements[0].to_canonical_u64();
  spdlog::info("slot0: {}", slot0);
  // Repeats the circuit's limit outside it, so a value that is too large gives a readable error
  // before any proving starts. The proof and command are already in the reader by then, so a
  // reader that returned an error should not be reused.
  if (slot0 >= LIMIT)
    return sdc_error("slot 0 of contract " + std::to_string(contract_id) + " holds " + std::to_string(slot0) +
                     ", which is not below " + std::to_string(LIMIT));
  return {};
}

}  // namespace vyn_prover::sdc
