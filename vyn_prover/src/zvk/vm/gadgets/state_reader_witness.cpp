/*
 * Assigns the supplied state proofs to the gadgets that compilation created for a function's state
 * commands. It replays the commands in order and rebuilds for each the reference key under which
 * its gadget was registered, then looks up the gadget's kind and index and writes the proof there.
 * Two running counters, one for writes and one for deferred calls, are part of many keys, so the
 * replay must advance them exactly as ingestion did. A wrong witness variant or gadget kind gives
 * an error, while a key with no gadget is skipped.
 */
#include <spdlog/spdlog.h>

#include <string>

#include "vyn_prover/zvk/vm/gadgets/state_readers.hpp"
#include "zvk/lift.hpp"

namespace vyn_prover::zvk {

namespace {

using field::GoldilocksField;
using vynlang_core::ZVKStateCmdKind;
using Tag = StateReaderReferenceKey::Tag;
using vyn_data::zvk::ZVKStateCmdWitness;

std::string witness_debug(const ZVKStateCmdWitness& w) {
  return std::string(w.variant_name()) + "(" + w.to_json().dump() + ")";
}

// Returns a pointer into w, with no copy, so it is valid only as long as the input's witness is.
// On a mismatch the message is completed with the variant found and its full JSON.
template <class V>
ZVKCircuitResult<const V*> witness_as(const ZVKStateCmdWitness& w, const char* message) {
  if (const V* v = std::get_if<V>(&w.value)) return v;
  return zvk_circuit_error(std::string(message) + witness_debug(w));
}

using detail::lift;

// These prefixes end in "but got " because witness_as appends the actual witness to them.
constexpr const char* kDmp = "get_delta_merkle_proof_ref expects witnesss type to be DeltaMerkleProof, but got ";
constexpr const char* kDmpArray =
    "get_delta_merkle_proof_array_ref expects witnesss type to be DeltaMerkleProofArray, but got ";
constexpr const char* kClear = "get_clear_entire_tree_ref expects witness type to be ClearEntireTree, but got ";
constexpr const char* kDeferred =
    "get_invoke_external_function_deferred_ref expects witnesss type to be InvokeExternalContractFunctionDeferred, but "
    "got ";
constexpr const char* kMp = "get_merkle_proof_ref expects witnesss type to be MerkleProof, but got ";
constexpr const char* kMpArray = "get_merkle_proof_array_ref expects witnesss type to be MerkleProofArray, but got ";
constexpr const char* kOther =
    "get_read_other_contract_state_ref expects witnesss type to be ReadOtherUserContractState, but got ";
constexpr const char* kStats = "get_checkpoint_leaf_stats_ref expects witness type to be CheckpointLeafStats, but got ";

}  // namespace

// reference_map gives an index and a gadget kind. The kind is compared before the index is used,
// since the index counts only within the list for that kind. A key that is not in the map means no
// gadget to fill, and the call succeeds without writing.
ZVKCircuitResult<void> StateReaderGadget::set_witness_for_key_dmp(varnak2::WitnessWrite& witness, const Key& key,
                                                                  const vyn_core::DeltaMerkleProofCore<>& proof) const {
  const auto it = reference_map.find(key);
  if (it == reference_map.end()) return {};
  if (it->second.second != KeyType::DeltaMerkleProof)
    return zvk_circuit_error(
        "set_witness_for_key_dmp expects to set the witness for a DeltaMerkleMerkleProof gadget, but got " +
        std::string(key_type_name(it->second.second)));
  return lift(delta_merkle_proofs.at(it->second.first)
                  .set_witness(witness, GoldilocksField{proof.index}, proof.old_value, proof.new_value, proof.siblings));
}

// Same lookup rules as the delta proof setter, but for plain read proofs, which carry one value
// instead of an old and a new one.
ZVKCircuitResult<void> StateReaderGadget::set_witness_for_key_mp(varnak2::WitnessWrite& witness, const Key& key,
                                                                 const vyn_core::MerkleProofCore<>& proof) const {
  const auto it = reference_map.find(key);
  if (it == reference_map.end()) return {};
  if (it->second.second != KeyType::MerkleProof)
    return zvk_circuit_error("set_witness_for_key_mp expects to set the witness for a MerkleProof gadget, but got " +
                             std::string(key_type_name(it->second.second)));
  return lift(merkle_proofs.at(it->second.first)
                  .set_witness_generic(witness, GoldilocksField{proof.index}, proof.value, proof.siblings));
}

// Fills a user leaf gadget; a missing key is again a success with nothing written.
ZVKCircuitResult<void> StateReaderGadget::set_witness_for_key_user_leaf(varnak2::WitnessWrite& witness, const Key& key,
                                                                        const vyn_data::vdata::VYNUserLeaf& leaf) const {
  const auto it = reference_map.find(key);
  if (it == reference_map.end()) return {};
  if (it->second.second != KeyType::UserLeaf)
    return zvk_circuit_error("set_witness_for_key_user_leaf expects to set the witness for a UserLeaf gadget, but got " +
                             std::string(key_type_name(it->second.second)));
  return lift(user_leaves.at(it->second.first).set_witness(witness, leaf));
}

// Called by make_witness before proving. It stops at the first error, with earlier commands
// already written to the witness, so a failed witness must not be used.
ZVKCircuitResult<void> StateReaderGadget::set_witness(varnak2::WitnessWrite& witness,
                                                      const vyn_exec::vm::ZorvikContractFunctionCircuitInput& input,
                                                      const vynlang_core::ZVKFunctionCircuitDefinition& definition) const {
  // Counts the state writes seen so far and tells apart accesses to the same slot before and after
  // a write. For write, read, write on one slot the keys carry 0, 1 and 1: a write uses the count
  // before its own increment, and a read leaves it unchanged.
  std::uint32_t wv = 0;
  // Counts deferred calls, so two calls with identical operands still get different keys.
  std::uint32_t dci = 0;
  // Commands and witnesses pair by position; the loop ends with the shorter list.
  const std::size_t n = std::min(definition.state_commands.size(), input.cmd_witnesses.size());
  for (std::size_t i = 0; i < n; ++i) {
    const ZVKStateCmdU64& cmd = definition.state_commands[i];
    const ZVKStateCmdWitness& w = input.cmd_witnesses[i].witness;
    // The guard keeps both values from being turned into JSON when debug logging is off.
    if (spdlog::should_log(spdlog::level::debug))
      spdlog::debug("🔧 set_witness dsc: {}, ciw: {}", vynlang_core::to_json_compact(cmd),
                    vyn_exec::vm::to_json_compact(input.cmd_witnesses[i]));
    // An enum can hold a number outside its named values, so the range is checked before the kind
    // selects a spec.
    const auto kind_index = static_cast<std::size_t>(cmd.kind);
    if (kind_index >= vynlang_core::STATE_CMD_VARIANTS)
      return zvk_circuit_error("unknown state command variant " + std::to_string(kind_index));
    const auto& spec = vynlang_core::state_cmd_spec(cmd.kind);
    const auto& ops = cmd.operands;
    // The cases below index the operands without further checks, so this has to run before the
    // switch.
    if (ops.size() < spec.scalar_operands)
      return zvk_circuit_error("state command " + std::string(spec.name) + " needs " +
                               std::to_string(spec.scalar_operands) + " operands, got " + std::to_string(ops.size()));
    const auto too_few = [&](std::size_t have, std::size_t need) {
      return zvk_circuit_error(std::string(spec.name) + ": the witness has " + std::to_string(have) +
                               " proofs, expected at least " + std::to_string(need));
    };

    switch (cmd.kind) {
      case ZVKStateCmdKind::SetContractStateSlotHash:
      case ZVKStateCmdKind::SetContractStateSlotSingle: {
        VYN_ZC_TRY(p, witness_as<vyn_core::DeltaMerkleProofCore<>>(w, kDmp));
        const Tag tag = cmd.kind == ZVKStateCmdKind::SetContractStateSlotHash ? Tag::SetSlotHash : Tag::SetSlotSingle;
        // The key takes operand 1 before operand 0. The order matters: swapped values would make a
        // different key, which would be skipped silently or hit another gadget.
        VYN_ZC_CHECK(set_witness_for_key_dmp(witness, Key::make(tag, {ops[1], ops[0], wv}), *p));
        // Increment only after the key is made, so the first write is registered under 0.
        wv += 1;
        break;
      }
      case ZVKStateCmdKind::SetContractStateSlotRange: {
        VYN_ZC_TRY(ps, witness_as<std::vector<vyn_core::DeltaMerkleProofCore<>>>(w, kDmpArray));
        // The first two operands are not part of the range, so ten operands give a length of 8.
        // The length is in the key along with the position j.
        const std::uint64_t len = ops.size() - 2;
        for (std::size_t j = 0; j < ps->size(); ++j)
          VYN_ZC_CHECK(set_witness_for_key_dmp(witness, Key::make(Tag::SetSlotRange, {ops[1], ops[0], len, j, wv}), (*ps)[j]));
        // The whole range counts as one write, however many proofs it holds; all of them share the
        // same wv in their keys.
        wv += 1;
        break;
      }
      case ZVKStateCmdKind::ClearEntireTree: {
        VYN_ZC_TRY(c, witness_as<vyn_data::zvk::ZVKClearEntireTreeWitness>(w, kClear));
        const Key key = Key::make(Tag::ClearTreeWrite, {ops[0], wv});
        // Looked up here and not through a helper, because this gadget takes a height and a hash
        // instead of a proof.
        if (auto it = reference_map.find(key); it != reference_map.end()) {
          if (it->second.second != KeyType::ClearEntireTree)
            return zvk_circuit_error("ClearEntireTree expects ClearEntireTree reference key type, but got " +
                                     std::string(key_type_name(it->second.second)));
          const ZVKClearEntireTreeGadget& g = clear_entire_tree_gadgets.at(it->second.first);
          // Both targets are tied to constants: a differing value cannot prove anyway.
          (void)witness.set_target(g.state_tree_height, GoldilocksField{c->state_tree_height});
          (void)witness.set_hash_target(g.zero_hash, c->zero_hash.hash);
        }
        // Advances even when no gadget was found, so the keys of later commands stay in step.
        wv += 1;
        break;
      }
      // Refused outright, so a function containing this command gets no witness.
      case ZVKStateCmdKind::InvokeExternalContractFunctionSync: return zvk_circuit_error("not yet implemented");
      case ZVKStateCmdKind::InvokeExternalContractFunctionDeferred: {
        VYN_ZC_TRY(d, witness_as<vyn_data::zvk::ZVKInvokeDeferredMethodCallWitness>(w, kDeferred));
        // Operands from the fourth on are the call's arguments: five operands give two arguments,
        // three give none. They enter the key together with the first three operands and dci.
        const std::span<const std::uint64_t> args(ops.data() + 3, ops.size() - 3);
        const Key key = Key::deferred(CKInvokeDeferredMethodCall::create(ops[0], ops[1], ops[2], dci, args));
        VYN_ZC_CHECK(set_witness_for_key_dmp(witness, key, d->insertion_proof));
        // Only dci moves here. wv stays the same, so later slot reads keep the version they had
        // before the call.
        dci += 1;
        break;
      }
      case ZVKStateCmdKind::GetSelfUserCurrentContractStateSlotHash:
      case ZVKStateCmdKind::GetSelfUserCurrentContractStateSlotSingle: {
        VYN_ZC_TRY(p, witness_as<vyn_core::MerkleProofCore<>>(w, kMp));
        const Tag tag =
            cmd.kind == ZVKStateCmdKind::GetSelfUserCurrentContractStateSlotHash ? Tag::SelfSlotHash : Tag::SelfSlotSingle;
        // wv picks the gadget made for the state as it stood after the preceding writes. Reads do
        // not increment it, so two reads of one slot with no write between them build the same key
        // and address the same gadget.
        VYN_ZC_CHECK(set_witness_for_key_mp(witness, Key::make(tag, {ops[0], wv}), *p));
        break;
      }
      case ZVKStateCmdKind::GetSelfUserCurrentContractStateSlotRange: {
        VYN_ZC_TRY(ps, witness_as<std::vector<vyn_core::MerkleProofCore<>>>(w, kMpArray));
        // Here the length comes from the command's own field, not from the operand count as in the
        // range write. Each proof is assigned by its position j.
        for (std::size_t j = 0; j < ps->size(); ++j)
          VYN_ZC_CHECK(
              set_witness_for_key_mp(witness, Key::make(Tag::SelfSlotRange, {ops[0], cmd.length, j, wv}), (*ps)[j]));
        break;
      }
      case ZVKStateCmdKind::GetSelfUserExternalContractStateSlotHash:
      case ZVKStateCmdKind::GetSelfUserExternalContractStateSlotSingle: {
        VYN_ZC_TRY(ps, witness_as<std::vector<vyn_core::MerkleProofCore<>>>(w, kMpArray));
        // Proof 0 leads to the contract's root and proof 1 to the slot below it, so both must be
        // there before they are indexed.
        if (ps->size() < 2) return too_few(ps->size(), 2);
        VYN_ZC_CHECK(set_witness_for_key_mp(witness, Key::make(Tag::UserContractRoot, {ops[0], wv}), (*ps)[0]));
        const Tag tag = cmd.kind == ZVKStateCmdKind::GetSelfUserExternalContractStateSlotHash ? Tag::ExternalSlotHash
                                                                                                : Tag::ExternalSlotSingle;
        // Uses the member external_state_version in place of wv: local writes counted in this loop
        // do not change the key of an external slot.
        VYN_ZC_CHECK(set_witness_for_key_mp(witness, Key::make(tag, {ops[0], ops[1], external_state_version}), (*ps)[1]));
        break;
      }
      case ZVKStateCmdKind::GetSelfUserExternalContractStateSlotRange: {
        VYN_ZC_TRY(ps, witness_as<std::vector<vyn_core::MerkleProofCore<>>>(w, kMpArray));
        // Only the root proof is required; with nothing after it, the loop below assigns no slots.
        if (ps->empty()) return too_few(0, 1);
        VYN_ZC_CHECK(set_witness_for_key_mp(witness, Key::make(Tag::UserContractRoot, {ops[0], wv}), (*ps)[0]));
        // Slot proofs start at 1 while key positions start at 0, hence j - 1. Five proofs fill one
        // root and slots 0 to 3.
        for (std::size_t j = 1; j < ps->size(); ++j)
          VYN_ZC_CHECK(set_witness_for_key_mp(
              witness, Key::make(Tag::ExternalSlotRange, {ops[0], ops[1], external_state_version, cmd.length, j - 1}),
              (*ps)[j]));
        break;
      }
      case ZVKStateCmdKind::GetOtherUserContractStateSlotHash:
      case ZVKStateCmdKind::GetOtherUserContractStateSlotSingle:
      case ZVKStateCmdKind::GetOtherUserContractStateSlotRange: {
        VYN_ZC_TRY(o, witness_as<vyn_data::zvk::ZVKReadOtherUserContractStateLeafMerkleProof>(w, kOther));
        const bool range = cmd.kind == ZVKStateCmdKind::GetOtherUserContractStateSlotRange;
        // Hash and single reads use element 0 below, so an empty list is refused for them. A range
        // loops over what is there and accepts an empty list.
        if (!range && o->state_slot_proofs.empty()) return too_few(0, 1);
        // The read is assigned from the top down: the user's place in the user tree, the leaf
        // itself, the contract root under that user, then the slots. The first two keys hold only
        // operand 0, so reads that share it reach the same two gadgets.
        VYN_ZC_CHECK(set_witness_for_key_mp(witness, Key::make(Tag::OtherUserTreeLeaf, {ops[0]}),
                                            o->user_leaf_witness.user_tree_proof));
        VYN_ZC_CHECK(set_witness_for_key_user_leaf(witness, Key::make(Tag::OtherUserLeaf, {ops[0]}),
                                                   o->user_leaf_witness.user_leaf));
        VYN_ZC_CHECK(set_witness_for_key_mp(witness, Key::make(Tag::OtherUserContractRoot, {ops[0], ops[1]}),
                                            o->contract_state_proof));
        // The three forms use different keys: the single read adds wv to the operands, the range
        // adds its length and position, and the hash read adds nothing.
        if (cmd.kind == ZVKStateCmdKind::GetOtherUserContractStateSlotHash) {
          VYN_ZC_CHECK(set_witness_for_key_mp(witness, Key::make(Tag::OtherSlotHash, {ops[0], ops[1], ops[2]}),
                                              o->state_slot_proofs[0]));
        } else if (!range) {
          VYN_ZC_CHECK(set_witness_for_key_mp(witness, Key::make(Tag::OtherSlotSingle, {ops[0], ops[1], ops[2], wv}),
                                              o->state_slot_proofs[0]));
        } else {
          for (std::size_t j = 0; j < o->state_slot_proofs.size(); ++j)
            VYN_ZC_CHECK(set_witness_for_key_mp(
                witness, Key::make(Tag::OtherSlotRange, {ops[0], ops[1], ops[2], cmd.length, j}), o->state_slot_proofs[j]));
        }
        break;
      }
      case ZVKStateCmdKind::GetCheckpointLeafStats: {
        const auto it = reference_map.find(Key::make(Tag::CheckpointStatsRead, {ops[0]}));
        // The lookup comes before the witness type check, so a command without a gadget accepts
        // any witness variant. The break leaves the switch, and the loop goes on with the next
        // command.
        if (it == reference_map.end()) break;
        if (it->second.second != KeyType::CheckpointStats)
          return zvk_circuit_error("GetCheckpointLeafStats expects CheckpointStats reference key type, but got " +
                                   std::string(key_type_name(it->second.second)));
        VYN_ZC_TRY(s, witness_as<vyn_data::zvk::ZVKCheckpointLeafStatsWitness>(w, kStats));
        // One index serves three parallel lists: stats, state roots and historical proof. They
        // must be filled from the same witness, as each entry belongs to the same checkpoint read.
        const std::size_t k = it->second.first;
        VYN_ZC_CHECK(lift(checkpoint_stats.at(k).set_witness(witness, s->checkpoint_leaf_stats)));
        VYN_ZC_CHECK(lift(checkpoint_state_roots.at(k).set_witness(witness, s->checkpoint_state_roots)));
        const auto& hp = s->checkpoint_historical_proof;
        VYN_ZC_CHECK(lift(historical_proofs.at(k).set_witness_generic(witness, GoldilocksField{hp.index}, hp.value, hp.siblings)));
        break;
      }
    }
  }
  return {};
}

}  // namespace vyn_prover::zvk
