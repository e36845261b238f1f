/*
 * Turns symbolic state commands into circuit constraints that tie each value read or written to a
 * Merkle root the gadget holds. A command enters through injest_symbolic_state_command, which
 * resolves its operands to targets, adds proof gadgets, connects them to a root and returns the
 * output targets. Gadgets are stored in one vector per type, and reference_map leads from a key to
 * the type and position, while output_cache keeps results for repeated reads. Own writes and
 * deferred calls move running roots forward, so commands must be fed in execution order. Keys are
 * built from operand references and counters, not from witness values.
 */
#include "vyn_prover/zvk/vm/gadgets/state_readers.hpp"

#include <string>

#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/builder/hash/core.hpp"
#include "vyn_common_circuit/builder/select.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/sub_slot_delta_merkle_proof_batch.hpp"
#include "vyn_common_circuit/hash/merkle/gadgets/sub_slot_merkle_proof_batch.hpp"
#include "vyn_crypto/hash/core/sha256.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_rollup_circuit/gadgets/vdata/ups_context.hpp"

namespace vyn_prover::zvk {

namespace {

using field::GoldilocksField;
using vynlang_core::ZVKStateCmdKind;
using Tag = StateReaderReferenceKey::Tag;
namespace mg = vyn_common_circuit::hash::merkle::gadgets;
namespace cb = vyn_common_circuit::builder;

// c·a - (c·b - b): a when c is 1, b when c is 0.
Target select_t(CircuitBuilder& b, BoolTarget c, Target a, Target y) {
  // The two gates act as a choice for a boolean c. With c = 1 the inner gate gives y - y = 0 and
  // the result is a; with c = 0 it gives -y and the result is y. A c of 2 would give 2a - y, so
  // callers pass a BoolTarget.
  const Target u = b.arithmetic(GoldilocksField::ONE, GoldilocksField::NEG_ONE, c.target, y, y);
  return b.arithmetic(GoldilocksField::ONE, GoldilocksField::NEG_ONE, c.target, a, u);
}

// Applies the same condition to the four elements, so the result is one hash or the other and not
// a mix of both.
HashOutTarget select_h(CircuitBuilder& b, BoolTarget c, const HashOutTarget& a, const HashOutTarget& y) {
  HashOutTarget out;
  for (std::size_t i = 0; i < 4; ++i) out.elements[i] = select_t(b, c, a.elements[i], y.elements[i]);
  return out;
}

// x = y when c is 1.
void guard_t(CircuitBuilder& b, BoolTarget c, Target x, Target y) { b.connect(x, select_t(b, c, y, x)); }

// Hash form of guard_t. With c = 0 the select yields x itself, so x is connected to its own value
// and y places no demand on the witness.
void guard_h(CircuitBuilder& b, BoolTarget c, const HashOutTarget& x, const HashOutTarget& y) {
  const HashOutTarget z = select_h(b, c, y, x);
  b.connect_hashes(x, z);
}

// (element, slot) of a sub-slot index below 2^63.
std::pair<Target, Target> split_sub_slot(CircuitBuilder& b, Target s) {
  (void)b.split_le(s, 63);
  // The low two bits pick one of the four elements of a slot hash and the remaining 61 bits are
  // the slot index: sub-slot 13 gives element 1 of slot 3, since 13 = 3 * 4 + 1. Values of 63 bits
  // stay below the Goldilocks modulus, so the split has one reading.
  return b.split_low_high(s, 2, 63);
}

// The input is hashed without padding, so its length is not marked in the result. Each call here
// hashes a gadget's target list or the eight elements of two joined hashes.
HashOutTarget hash4(CircuitBuilder& b, std::span<const Target> in) {
  return HashOutTarget::from_vec(b.hash_n_to_m_no_pad(in, 4));
}

std::string cmd_name(const ZVKStateCmdU64& cmd) { return std::string(vynlang_core::state_cmd_name(cmd.kind)); }

}  // namespace

// Gives a printable name for a key type; a value outside the enumerators falls through the switch
// to "Unknown".
std::string_view key_type_name(StateReaderReferenceKeyType t) {
  switch (t) {
    case StateReaderReferenceKeyType::MerkleProof: return "MerkleProof";
    case StateReaderReferenceKeyType::DeltaMerkleProof: return "DeltaMerkleProof";
    case StateReaderReferenceKeyType::UserLeaf: return "UserLeaf";
    case StateReaderReferenceKeyType::CheckpointStats: return "CheckpointStats";
    case StateReaderReferenceKeyType::CheckpointStateRoots: return "CheckpointStateRoots";
    case StateReaderReferenceKeyType::HistoricalProof: return "HistoricalProof";
    case StateReaderReferenceKeyType::ClearEntireTree: return "ClearEntireTree";
  }
  return "Unknown";
}

// Condenses an argument list of arbitrary length into a 32-byte digest, so a deferred call fits a
// key of fixed size. What is hashed here are the operand references; the argument values are
// hashed separately inside the circuit.
CKInvokeDeferredMethodCall CKInvokeDeferredMethodCall::create(std::uint64_t condition, std::uint64_t contract_id,
                                                              std::uint64_t method_id, std::uint32_t index,
                                                              std::span<const std::uint64_t> input_args) {
  return {vyn_crypto::hash::CoreSha256Hasher::hash_u64s(input_args), condition, contract_id, method_id, index};
}

// Fills the fields from the front in the order given. That order is part of the key's identity, so
// a lookup must list the fields exactly as the insertion did. The loop does no bounds check, so
// the list must fit the array; the calls here pass at most five values.
StateReaderReferenceKey StateReaderReferenceKey::make(Tag tag, std::initializer_list<std::uint64_t> fields) {
  StateReaderReferenceKey k;
  k.tag = tag;
  std::size_t i = 0;
  for (std::uint64_t f : fields) k.fields[i++] = f;
  return k;
}

// Packs the digest into the first four fields and the call's own data into the next four, so the
// fields array needs room for eight.
StateReaderReferenceKey StateReaderReferenceKey::deferred(const CKInvokeDeferredMethodCall& ck) {
  StateReaderReferenceKey k;
  k.tag = Tag::InvokeDeferredMethodCall;
  for (std::size_t w = 0; w < 4; ++w) {
    std::uint64_t v = 0;
    // Little-endian packing: byte 0 of each group of eight lands in the lowest bits. A group
    // starting with 01 02 and then zeros becomes 0x0201.
    for (std::size_t j = 0; j < 8; ++j) v |= static_cast<std::uint64_t>(ck.inputs_hash[w * 8 + j]) << (8 * j);
    k.fields[w] = v;
  }
  k.fields[4] = ck.condition;
  k.fields[5] = ck.contract_id;
  k.fields[6] = ck.method_id;
  k.fields[7] = ck.index;
  return k;
}

// Folds the tag and then the fields one after another, so the result depends on their order as
// well as their values. The shift feeds high bits of the previous state back into the low ones,
// which the multiplication alone would not do.
std::size_t StateReaderReferenceKeyHash::operator()(const StateReaderReferenceKey& k) const noexcept {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(k.tag);
  for (std::uint64_t f : k.fields) h = (h ^ f) * 0x100000001B3ull + (h >> 31);
  return static_cast<std::size_t>(h);
}

// Sets up the roots that later commands are checked against. The running debt and contract state
// roots begin equal to their start roots; afterwards the running ones advance with writes while
// the start ones keep their value.
StateReaderGadget StateReaderGadget::create(VYNCheckpointGlobalStateRootsGadget state_roots,
                                            HashOutTarget user_contract_tree_root,
                                            HashOutTarget start_deferred_tx_debt_tree_root,
                                            HashOutTarget start_contract_state_tree_root,
                                            std::uint64_t contract_state_tree_height,
                                            HashOutTarget session_proof_tree_root, std::uint64_t session_proof_tree_height,
                                            bool force_four_align, VYNCheckpointLeafStatsGadget checkpoint_leaf_stats,
                                            HashOutTarget checkpoint_tree_root) {
  StateReaderGadget s;
  s.state_roots = state_roots;
  s.user_contract_tree_root = user_contract_tree_root;
  s.start_deferred_tx_debt_tree_root = start_deferred_tx_debt_tree_root;
  s.deferred_tx_debt_tree_root = start_deferred_tx_debt_tree_root;
  s.start_contract_state_tree_root = start_contract_state_tree_root;
  s.contract_state_tree_root = start_contract_state_tree_root;
  s.contract_state_tree_height = contract_state_tree_height;
  s.session_proof_tree_root = session_proof_tree_root;
  s.session_proof_tree_height = session_proof_tree_height;
  s.force_four_align = force_four_align;
  s.checkpoint_leaf_stats = checkpoint_leaf_stats;
  s.checkpoint_tree_root = checkpoint_tree_root;
  return s;
}

// The position is taken before the push, so it names the element just added. An existing map entry
// for the key is overwritten, while the proof it pointed to stays in the vector at its old
// position.
std::pair<std::size_t, StateReaderReferenceKeyType> StateReaderGadget::insert_merkle_proof_gadget(const Key& key,
                                                                                                 MerkleProofGadget g) {
  const std::size_t i = merkle_proofs.size();
  merkle_proofs.push_back(std::move(g));
  reference_map[key] = {i, KeyType::MerkleProof};
  return {i, KeyType::MerkleProof};
}

// Works like the plain proof insertion but on its own vector. The type stored beside the position
// is needed because position 0 exists separately in each vector.
std::pair<std::size_t, StateReaderReferenceKeyType> StateReaderGadget::insert_delta_merkle_proof_gadget(
    const Key& key, DeltaMerkleProofGadget g) {
  const std::size_t i = delta_merkle_proofs.size();
  delta_merkle_proofs.push_back(std::move(g));
  reference_map[key] = {i, KeyType::DeltaMerkleProof};
  return {i, KeyType::DeltaMerkleProof};
}

std::pair<std::size_t, StateReaderReferenceKeyType> StateReaderGadget::insert_user_leaf_gadget(const Key& key,
                                                                                              VYNUserLeafGadget g) {
  const std::size_t i = user_leaves.size();
  user_leaves.push_back(std::move(g));
  reference_map[key] = {i, KeyType::UserLeaf};
  return {i, KeyType::UserLeaf};
}

// Pushes to three vectors in step, so a single index taken from checkpoint_stats finds the stats,
// the state roots and the historical proof of the same read. Adding to one of the three elsewhere
// would break that pairing.
std::pair<std::size_t, StateReaderReferenceKeyType> StateReaderGadget::insert_checkpoint_stats_gadget(
    const Key& key, VYNCheckpointLeafStatsGadget stats, VYNCheckpointGlobalStateRootsGadget roots,
    HistoricalRootMerkleProofGadget proof) {
  const std::size_t i = checkpoint_stats.size();
  checkpoint_stats.push_back(std::move(stats));
  checkpoint_state_roots.push_back(std::move(roots));
  historical_proofs.push_back(std::move(proof));
  reference_map[key] = {i, KeyType::CheckpointStats};
  return {i, KeyType::CheckpointStats};
}

// Returns whether a proof was created and its position. On true the caller has to connect the root
// and index, because the new proof is not yet tied to a tree; on false that was done by the first
// request. The height matters just for creation, and a hit keeps the proof as first built. An
// entry of another type counts as a miss.
std::pair<bool, std::size_t> StateReaderGadget::resolve_or_insert_merkle_proof_gadget(CircuitBuilder& builder,
                                                                                      const Key& key,
                                                                                      std::size_t height) {
  if (auto it = reference_map.find(key); it != reference_map.end() && it->second.second == KeyType::MerkleProof)
    return {false, it->second.first};
  return {true, insert_merkle_proof_gadget(key, MerkleProofGadget::add_virtual_to(builder, height)).first};
}

// Derives the state root from a contract leaf and the zero hash of the given height, once for each
// pair of proof and height. The height is part of the cache key because the zero hash depends on
// it, so the same leaf at heights 10 and 12 gets two separate results.
HashOutTarget StateReaderGadget::leaf_state_root(CircuitBuilder& builder, std::size_t proof, std::size_t height) {
  const auto [it, fresh] = leaf_state_roots.try_emplace({proof, height});
  // try_emplace leaves an existing entry untouched, so the constraints are added on the first
  // request and later ones reuse the stored target.
  if (fresh)
    it->second = cb::state_root_of_leaf(builder, merkle_proofs[proof].value,
                                        builder.constant_hash(vyn_crypto::hash::get_zero_hash<varnak2::HashOut>(height)));
  return it->second;
}

// Proves the contract's leaf in the user's contract tree and derives the state root from it. The
// key carries write_version, so the first call after an own write adds another leaf proof, tied to
// the same tree root.
ZVKCircuitResult<HashOutTarget> StateReaderGadget::get_self_user_external_contract_root(CircuitBuilder& builder,
                                                                                        SimpleZVKBuilder& zvk,
                                                                                        std::uint64_t contract_id,
                                                                                        std::size_t height) {
  const Key key = Key::make(Tag::UserContractRoot, {contract_id, write_version});
  const auto [created, i] = resolve_or_insert_merkle_proof_gadget(builder, key, USER_CONTRACT_TREE_HEIGHT);
  const MerkleProofGadget mp = merkle_proofs[i];
  if (created) {
    builder.connect_hashes(mp.root, user_contract_tree_root);
    VYN_ZC_TRY(cid, zvk.resolve_target(contract_id));
    builder.connect(mp.index, cid);
    output_cache[key] = {mp.value.elements.begin(), mp.value.elements.end()};
  }
  return leaf_state_root(builder, i, height);
}

// Builds a chain of two proofs: the global user tree root leads to the user's leaf, and the state
// tree root inside that leaf leads to the contract's leaf. Each link is connected once. Reading
// contracts 3 and 5 of user 7 shares one user proof and one leaf and adds two contract proofs.
ZVKCircuitResult<HashOutTarget> StateReaderGadget::get_other_user_contract_state_root(CircuitBuilder& builder,
                                                                                      SimpleZVKBuilder& zvk,
                                                                                      std::uint64_t user_id,
                                                                                      std::uint64_t contract_id,
                                                                                      std::size_t height) {
  const Key key_u = Key::make(Tag::OtherUserTreeLeaf, {user_id});
  const auto [created_u, iu] = resolve_or_insert_merkle_proof_gadget(builder, key_u, GLOBAL_USER_TREE_HEIGHT);
  const MerkleProofGadget mp_u = merkle_proofs[iu];
  if (created_u) {
    builder.connect_hashes(mp_u.root, state_roots.user_tree_root);
    VYN_ZC_TRY(uid, zvk.resolve_target(user_id));
    builder.connect(mp_u.index, uid);
  }

  const Key key_l = Key::make(Tag::OtherUserLeaf, {user_id});
  VYNUserLeafGadget leaf;
  if (auto it = reference_map.find(key_l); it != reference_map.end() && it->second.second == KeyType::UserLeaf) {
    leaf = user_leaves[it->second.first];
  } else {
    // The leaf fields start as free witnesses. Hashing them and connecting the result to the
    // proven value binds them to the user tree, which is what makes user_state_tree_root usable as
    // the root of the next proof.
    leaf = VYNUserLeafGadget::create_virtual(builder);
    insert_user_leaf_gadget(key_l, leaf);
    const HashOutTarget h = hash4(builder, leaf.to_targets());
    builder.connect_hashes(mp_u.value, h);
  }

  const Key key_c = Key::make(Tag::OtherUserContractRoot, {user_id, contract_id});
  const auto [created_c, ic] = resolve_or_insert_merkle_proof_gadget(builder, key_c, USER_CONTRACT_TREE_HEIGHT);
  const MerkleProofGadget mp_c = merkle_proofs[ic];
  if (created_c) {
    VYN_ZC_TRY(cid, zvk.resolve_target(contract_id));
    builder.connect(cid, mp_c.index);
    builder.connect_hashes(leaf.user_state_tree_root, mp_c.root);
  }
  return leaf_state_root(builder, ic, height);
}

// Handles one command and returns its output targets. Operands are references that get resolved
// here, so two different references make different keys even if they carry equal values at run
// time. Changes to the running roots and counters persist, and the next command builds on them.
ZVKCircuitResult<std::vector<Target>> StateReaderGadget::injest_symbolic_state_command(CircuitBuilder& builder,
                                                                                       SimpleZVKBuilder& zvk,
                                                                                       const ZVKStateCmdU64& cmd) {
  CircuitBuilder& b = builder;
  const auto kind_index = static_cast<std::size_t>(cmd.kind);
  // Must come before state_cmd_spec and cmd_name, which are both looked up by kind; this message
  // therefore prints the number.
  if (kind_index >= vynlang_core::STATE_CMD_VARIANTS)
    return zvk_circuit_error("unknown state command variant " + std::to_string(kind_index));
  const auto& spec = vynlang_core::state_cmd_spec(cmd.kind);
  const auto& ops = cmd.operands;
  // The cases below index ops directly and subtract from its size, so they rely on this check
  // against the command's spec. Extra operands are allowed, since range writes and deferred calls
  // carry a variable tail.
  if (ops.size() < spec.scalar_operands)
    return zvk_circuit_error("state command " + cmd_name(cmd) + " needs " + std::to_string(spec.scalar_operands) +
                             " operands, got " + std::to_string(ops.size()));
  const auto t = [&](std::uint64_t r) { return zvk.resolve_target(r); };
  const auto bo = [&](std::uint64_t r) { return zvk.resolve_bool(b, r); };
  // Serves the single reads when their proof already exists. They store proof and output under the
  // same key, so a missing output is reported as an error.
  const auto cached = [&](const Key& key) -> ZVKCircuitResult<std::vector<Target>> {
    auto it = output_cache.find(key);
    if (it == output_cache.end()) return zvk_circuit_error("no entry found for key");
    return it->second;
  };
  // External and other-user reads take the tree height from the command, so it is bounded before a
  // proof of that height is allocated.
  const auto command_height = [&]() -> ZVKCircuitResult<std::size_t> {
    if (cmd.contract_state_tree_height > MAX_CONTRACT_STATE_TREE_HEIGHT)
      return zvk_circuit_error(cmd_name(cmd) + ": contract_state_tree_height " +
                               std::to_string(cmd.contract_state_tree_height) + " is above " +
                               std::to_string(MAX_CONTRACT_STATE_TREE_HEIGHT));
    return static_cast<std::size_t>(cmd.contract_state_tree_height);
  };
  // Refuses empty ranges and bounds the size before a batch gadget is built. A length of exactly
  // MAX_RANGE_LENGTH is accepted.
  const auto check_length = [&](std::size_t n) -> ZVKCircuitResult<void> {
    if (n == 0) return zvk_circuit_error(cmd_name(cmd) + " covers no sub-slot");
    if (n > MAX_RANGE_LENGTH)
      return zvk_circuit_error(cmd_name(cmd) + " covers " + std::to_string(n) + " sub-slots, at most " +
                               std::to_string(MAX_RANGE_LENGTH) + " are supported");
    return {};
  };
  // Commands on the own state use the height fixed at creation and not the one in the command.
  const std::size_t own_height = static_cast<std::size_t>(contract_state_tree_height);
  const auto as_vec = [](const HashOutTarget& h) { return std::vector<Target>(h.elements.begin(), h.elements.end()); };

  // The constraints of every write of the own state: old root, new value and index held
  // to the running root, the value and the index when c is 1, then the root moves on.
  const auto write = [&](BoolTarget c, const DeltaMerkleProofGadget& dmp, Target index, const HashOutTarget& value) {
    // The guards compare with the root before this write, so the select that advances it has to
    // come last. With c = 0 the proof is left unbound and the root stays as it was, which lets a
    // skipped write keep its place in the circuit.
    guard_h(b, c, dmp.old_root, contract_state_tree_root);
    guard_h(b, c, dmp.new_value, value);
    guard_t(b, c, dmp.index, index);
    contract_state_tree_root = select_h(b, c, dmp.new_root, contract_state_tree_root);
  };

  switch (cmd.kind) {
    case ZVKStateCmdKind::SetContractStateSlotHash: {
      const DeltaMerkleProofGadget dmp = DeltaMerkleProofGadget::add_virtual_to(b, own_height);
      HashOutTarget v;
      // Operand 0 is the condition and operand 1 the slot, so the four hash elements are operands
      // 2 to 5.
      for (std::size_t i = 0; i < 4; ++i) {
        VYN_ZC_TRY(x, t(ops[2 + i]));
        v.elements[i] = x;
      }
      VYN_ZC_TRY(c, bo(ops[0]));
      VYN_ZC_TRY(s, t(ops[1]));
      write(c, dmp, s, v);
      const Key key = Key::make(Tag::SetSlotHash, {ops[1], ops[0], write_version});
      // Advancing the version after an own write makes later own reads miss the cache. A slot read
      // at version 5, then written, is read again under version 6 with a new proof against the new
      // root.
      write_version += 1;
      insert_delta_merkle_proof_gadget(key, dmp);
      return as_vec(v);
    }
    case ZVKStateCmdKind::SetContractStateSlotSingle: {
      const DeltaMerkleProofGadget dmp = DeltaMerkleProofGadget::add_virtual_to(b, own_height);
      VYN_ZC_TRY(c, bo(ops[0]));
      VYN_ZC_TRY(s, t(ops[1]));
      VYN_ZC_TRY(x, t(ops[2]));
      const auto [low, high] = split_sub_slot(b, s);
      // A tree leaf holds four elements, so a single write takes the proof's old value and
      // replaces one of them. The other three carry over, and the guard on the old root ties them
      // to the current state.
      const HashOutTarget h = cb::set_target_in_hash(b, dmp.old_value, low, x);
      write(c, dmp, high, h);
      const Key key = Key::make(Tag::SetSlotSingle, {ops[1], ops[0], write_version});
      write_version += 1;
      insert_delta_merkle_proof_gadget(key, dmp);
      return std::vector<Target>{x};
    }
    case ZVKStateCmdKind::SetContractStateSlotRange: {
      // What follows the condition and the start sub-slot are the values, so six operands write
      // four sub-slots.
      const std::size_t len = ops.size() - 2;
      VYN_ZC_CHECK(check_length(len));
      VYN_ZC_TRY(c, bo(ops[0]));
      VYN_ZC_TRY(s, t(ops[1]));
      std::vector<Target> xs;
      xs.reserve(len);
      for (std::size_t i = 2; i < ops.size(); ++i) {
        VYN_ZC_TRY(x, t(ops[i]));
        xs.push_back(x);
      }
      auto batch = mg::SubSlotDeltaMerkleProofBatchGadget::add_virtual_to(b, own_height, s, xs, force_four_align);
      // Taking front or back of an empty vector is undefined, so this check has to precede the two
      // lines below.
      if (batch.delta_proofs.empty()) return zvk_circuit_error(cmd_name(cmd) + ": the batch has no proof");
      guard_h(b, c, batch.delta_proofs.front().old_root, contract_state_tree_root);
      // The batch touches the running root at its two ends: the first proof's old root is guarded
      // against it, and the last proof's new root replaces it when c is 1.
      contract_state_tree_root = select_h(b, c, batch.delta_proofs.back().new_root, contract_state_tree_root);
      // The proofs of one batch share a version and differ by their position i, so the version may
      // advance only after the loop.
      for (std::size_t i = 0; i < batch.delta_proofs.size(); ++i)
        insert_delta_merkle_proof_gadget(Key::make(Tag::SetSlotRange, {ops[1], ops[0], len, i, write_version}),
                                         batch.delta_proofs[i]);
      write_version += 1;
      return batch.new_values;
    }
    case ZVKStateCmdKind::ClearEntireTree: {
      const Key key = Key::make(Tag::ClearTreeWrite, {ops[0], write_version});
      if (auto it = output_cache.find(key); it != output_cache.end()) {
        write_version += 1;
        return it->second;
      }
      VYN_ZC_TRY(c, bo(ops[0]));
      const vyn_core::VHashOut zh = vyn_crypto::hash::get_zero_hash(own_height);
      HashOutTarget z;
      for (std::size_t i = 0; i < 4; ++i) z.elements[i] = b.constant(zh.elements()[i]);
      // Clearing needs no proof of the old content: the running root is replaced by the constant
      // root of an empty tree of the own height when c is 1.
      contract_state_tree_root = select_h(b, c, z, contract_state_tree_root);
      ZVKClearEntireTreeGadget g;
      // Height and zero hash are virtual targets in the gadget and are then connected to
      // constants, so a witness assigned to them has to match the values fixed in the circuit.
      g.state_tree_height = b.new_virtual_target();
      g.zero_hash = b.new_virtual_hash();
      const Target hc = b.constant(GoldilocksField{contract_state_tree_height});
      b.connect_hashes(g.zero_hash, z);
      b.connect(g.state_tree_height, hc);
      // The position is read before the push below; swapping the two lines would make the entry
      // point one past its gadget.
      reference_map[key] = {clear_entire_tree_gadgets.size(), KeyType::ClearEntireTree};
      clear_entire_tree_gadgets.push_back(g);
      const HashOutTarget out = select_h(b, c, z, start_contract_state_tree_root);
      output_cache[key] = as_vec(out);
      write_version += 1;
      return as_vec(out);
    }
    case ZVKStateCmdKind::InvokeExternalContractFunctionSync: return zvk_circuit_error("not yet implemented");
    case ZVKStateCmdKind::InvokeExternalContractFunctionDeferred: {
      // Condition, contract and method take the first three operands and the rest are arguments.
      // With exactly three operands the span is empty and the call is built with a count of 0.
      const std::span<const std::uint64_t> args(ops.data() + 3, ops.size() - 3);
      // The running call index is part of the key, so two calls with identical operands keep
      // separate debt tree proofs.
      const Key key = Key::deferred(CKInvokeDeferredMethodCall::create(ops[0], ops[1], ops[2], deferred_call_index, args));
      VYN_ZC_TRY(c, bo(ops[0]));
      VYN_ZC_TRY(cid, t(ops[1]));
      VYN_ZC_TRY(mid, t(ops[2]));
      std::vector<Target> xs;
      xs.reserve(args.size());
      for (std::uint64_t r : args) {
        VYN_ZC_TRY(x, t(r));
        xs.push_back(x);
      }
      const Target n = b.constant(GoldilocksField{args.size()});
      const HashOutTarget ih = cb::safe_hash_fixed_length(b, xs);
      // The debt tree entry commits to contract, method, argument count and argument hash
      // together, so a change in one of them changes the value that is guarded below.
      const vyn_rollup_circuit::gadgets::vdata::ZVKProvingSessionCompactMethodCallGadget call{cid, mid, n, ih};
      const HashOutTarget ch = call.to_hash(b);
      const DeltaMerkleProofGadget dmp = DeltaMerkleProofGadget::add_virtual_to(b, DEFERRED_TX_DEBT_TREE_HEIGHT);
      // Same pattern as the own state writes: the old root is guarded before the running debt root
      // advances, which chains successive calls. write_version is left alone because the contract
      // state root does not change.
      guard_h(b, c, dmp.old_root, deferred_tx_debt_tree_root);
      deferred_tx_debt_tree_root = select_h(b, c, dmp.new_root, deferred_tx_debt_tree_root);
      guard_h(b, c, dmp.new_value, ch);
      HashOutTarget zero;
      for (auto& e : zero.elements) e = b.constant(GoldilocksField::ZERO);
      // When the call is active the entry it fills must have been zero, so it cannot overwrite an
      // earlier debt.
      guard_h(b, c, dmp.old_value, zero);
      insert_delta_merkle_proof_gadget(key, dmp);
      deferred_call_index += 1;
      return as_vec(ch);
    }
    case ZVKStateCmdKind::GetSelfUserCurrentContractStateSlotHash: {
      const Key key = Key::make(Tag::SelfSlotHash, {ops[0], write_version});
      const auto [created, i] = resolve_or_insert_merkle_proof_gadget(b, key, own_height);
      const MerkleProofGadget mp = merkle_proofs[i];
      if (created) {
        VYN_ZC_TRY(s, t(ops[0]));
        // Here the operand is a whole slot index and is connected without a split, whereas the
        // single and range reads take sub-slot indices.
        b.connect(mp.index, s);
        b.connect_hashes(mp.root, contract_state_tree_root);
        output_cache[key] = as_vec(mp.value);
      }
      return as_vec(mp.value);
    }
    case ZVKStateCmdKind::GetSelfUserCurrentContractStateSlotSingle: {
      const Key key = Key::make(Tag::SelfSlotSingle, {ops[0], write_version});
      const auto [created, i] = resolve_or_insert_merkle_proof_gadget(b, key, own_height);
      // A repeat at the same version returns the stored target, which avoids adding the split and
      // the element selection again.
      if (!created) return cached(key);
      const MerkleProofGadget mp = merkle_proofs[i];
      VYN_ZC_TRY(s, t(ops[0]));
      const auto [low, high] = split_sub_slot(b, s);
      const Target x = cb::select_in_hash(b, mp.value, low);
      b.connect(mp.index, high);
      b.connect_hashes(mp.root, contract_state_tree_root);
      output_cache[key] = {x};
      return std::vector<Target>{x};
    }
    case ZVKStateCmdKind::GetSelfUserCurrentContractStateSlotRange: {
      VYN_ZC_CHECK(check_length(cmd.length));
      // This key serves twice: it caches the values of the whole range and is also the key of
      // proof 0 in the loop below. Both must keep the same field order, with the 0 in the place of
      // i.
      const Key key0 = Key::make(Tag::SelfSlotRange, {ops[0], cmd.length, 0, write_version});
      if (auto it = output_cache.find(key0); it != output_cache.end()) return it->second;
      VYN_ZC_TRY(s, t(ops[0]));
      auto batch = mg::SubSlotMerkleProofBatchGadget::add_virtual_to(b, own_height, cmd.length, s, force_four_align);
      if (batch.proofs.empty()) return zvk_circuit_error(cmd_name(cmd) + ": the batch has no proof");
      // Just the first proof is connected here to the running root; the batch gadget receives the
      // start sub-slot and the length when it is built.
      b.connect_hashes(batch.proofs[0].root, contract_state_tree_root);
      for (std::size_t i = 0; i < batch.proofs.size(); ++i)
        insert_merkle_proof_gadget(Key::make(Tag::SelfSlotRange, {ops[0], cmd.length, i, write_version}), batch.proofs[i]);
      output_cache[key0] = batch.values;
      return batch.values;
    }
    case ZVKStateCmdKind::GetSelfUserExternalContractStateSlotHash: {
      VYN_ZC_TRY(height, command_height());
      VYN_ZC_TRY(r, get_self_user_external_contract_root(b, zvk, ops[0], height));
      // Keyed by external_state_version instead of write_version, so an own write does not by
      // itself force a new slot proof for another contract.
      const Key key = Key::make(Tag::ExternalSlotHash, {ops[0], ops[1], external_state_version});
      const auto [created, i] = resolve_or_insert_merkle_proof_gadget(b, key, height);
      const MerkleProofGadget mp = merkle_proofs[i];
      if (created) {
        b.connect_hashes(mp.root, r);
        VYN_ZC_TRY(s, t(ops[1]));
        b.connect(s, mp.index);
        output_cache[key] = as_vec(mp.value);
      }
      return as_vec(mp.value);
    }
    case ZVKStateCmdKind::GetSelfUserExternalContractStateSlotSingle: {
      VYN_ZC_TRY(height, command_height());
      const Key key = Key::make(Tag::ExternalSlotSingle, {ops[0], ops[1], external_state_version});
      VYN_ZC_TRY(r, get_self_user_external_contract_root(b, zvk, ops[0], height));
      const auto [created, i] = resolve_or_insert_merkle_proof_gadget(b, key, height);
      if (!created) return cached(key);
      const MerkleProofGadget mp = merkle_proofs[i];
      VYN_ZC_TRY(s, t(ops[1]));
      const auto [low, high] = split_sub_slot(b, s);
      const Target x = cb::select_in_hash(b, mp.value, low);
      b.connect_hashes(mp.root, r);
      b.connect(high, mp.index);
      output_cache[key] = {x};
      return std::vector<Target>{x};
    }
    case ZVKStateCmdKind::GetSelfUserExternalContractStateSlotRange: {
      VYN_ZC_TRY(height, command_height());
      VYN_ZC_CHECK(check_length(cmd.length));
      const Key key0 = Key::make(Tag::ExternalSlotRange, {ops[0], ops[1], external_state_version, cmd.length, 0});
      // The cache is checked before the root lookup, so a hit adds no constraints, even if an own
      // write has happened in between.
      if (auto it = output_cache.find(key0); it != output_cache.end()) return it->second;
      VYN_ZC_TRY(r, get_self_user_external_contract_root(b, zvk, ops[0], height));
      VYN_ZC_TRY(s, t(ops[1]));
      auto batch = mg::SubSlotMerkleProofBatchGadget::add_virtual_to(b, height, cmd.length, s, force_four_align);
      if (batch.proofs.empty()) return zvk_circuit_error(cmd_name(cmd) + ": the batch has no proof");
      b.connect_hashes(batch.proofs[0].root, r);
      for (std::size_t i = 0; i < batch.proofs.size(); ++i)
        insert_merkle_proof_gadget(
            Key::make(Tag::ExternalSlotRange, {ops[0], ops[1], external_state_version, cmd.length, i}), batch.proofs[i]);
      output_cache[key0] = batch.values;
      return batch.values;
    }
    case ZVKStateCmdKind::GetOtherUserContractStateSlotHash: {
      VYN_ZC_TRY(height, command_height());
      VYN_ZC_TRY(r, get_other_user_contract_state_root(b, zvk, ops[0], ops[1], height));
      // The key holds user, contract and slot references without a version. The user tree root it
      // depends on is set at creation and not moved by the commands here.
      const Key key = Key::make(Tag::OtherSlotHash, {ops[0], ops[1], ops[2]});
      const auto [created, i] = resolve_or_insert_merkle_proof_gadget(b, key, height);
      const MerkleProofGadget mp = merkle_proofs[i];
      if (created) {
        VYN_ZC_TRY(s, t(ops[2]));
        b.connect(s, mp.index);
        b.connect_hashes(r, mp.root);
      }
      return as_vec(mp.value);
    }
    case ZVKStateCmdKind::GetOtherUserContractStateSlotSingle: {
      VYN_ZC_TRY(height, command_height());
      const Key key = Key::make(Tag::OtherSlotSingle, {ops[0], ops[1], ops[2], write_version});
      VYN_ZC_TRY(r, get_other_user_contract_state_root(b, zvk, ops[0], ops[1], height));
      const auto [created, i] = resolve_or_insert_merkle_proof_gadget(b, key, height);
      if (!created) return cached(key);
      const MerkleProofGadget mp = merkle_proofs[i];
      VYN_ZC_TRY(s, t(ops[2]));
      // The proof is opened at the slot, so the high part goes to its index while the low part has
      // already served to pick the element.
      const auto [low, high] = split_sub_slot(b, s);
      const Target x = cb::select_in_hash(b, mp.value, low);
      b.connect_hashes(mp.root, r);
      b.connect(high, mp.index);
      output_cache[key] = {x};
      return std::vector<Target>{x};
    }
    case ZVKStateCmdKind::GetOtherUserContractStateSlotRange: {
      VYN_ZC_TRY(height, command_height());
      VYN_ZC_CHECK(check_length(cmd.length));
      VYN_ZC_TRY(r, get_other_user_contract_state_root(b, zvk, ops[0], ops[1], height));
      // Reading sub-slots 8 to 11 and then 8 to 13 gives two keys, because the length is part of
      // them; overlapping ranges do not share proofs.
      const Key key0 = Key::make(Tag::OtherSlotRange, {ops[0], ops[1], ops[2], cmd.length, 0});
      if (auto it = output_cache.find(key0); it != output_cache.end()) return it->second;
      VYN_ZC_TRY(s, t(ops[2]));
      auto batch = mg::SubSlotMerkleProofBatchGadget::add_virtual_to(b, height, cmd.length, s, force_four_align);
      if (batch.proofs.empty()) return zvk_circuit_error(cmd_name(cmd) + ": the batch has no proof");
      b.connect_hashes(batch.proofs[0].root, r);
      for (std::size_t i = 0; i < batch.proofs.size(); ++i)
        insert_merkle_proof_gadget(Key::make(Tag::OtherSlotRange, {ops[0], ops[1], ops[2], cmd.length, i}),
                                   batch.proofs[i]);
      output_cache[key0] = batch.values;
      return batch.values;
    }
    case ZVKStateCmdKind::GetCheckpointLeafStats: {
      // The checkpoint reference alone is enough as a key, since commands do not change
      // checkpoint_tree_root.
      const Key key = Key::make(Tag::CheckpointStatsRead, {ops[0]});
      if (auto it = output_cache.find(key); it != output_cache.end()) return it->second;
      VYN_ZC_TRY(id, t(ops[0]));
      // Stats and state roots start as free witnesses and become bound through the leaf hash
      // below. The roots are not part of the output, but without them the leaf could not be
      // rebuilt.
      const VYNCheckpointLeafStatsGadget stats = VYNCheckpointLeafStatsGadget::create_virtual(b);
      const HistoricalRootMerkleProofGadget hp =
          HistoricalRootMerkleProofGadget::add_virtual_to_zero_gt(b, CHECKPOINT_TREE_HEIGHT);
      b.connect(hp.index, id);
      b.connect_hashes(hp.root, checkpoint_tree_root);
      const std::vector<Target> out = stats.to_targets();
      const HashOutTarget sh = hash4(b, out);
      const VYNCheckpointGlobalStateRootsGadget roots = VYNCheckpointGlobalStateRootsGadget::create_virtual(b);
      const HashOutTarget rh = roots.to_hash(b);
      std::vector<Target> both(rh.elements.begin(), rh.elements.end());
      // The state roots hash comes first and the stats hash second. The order is part of the leaf
      // format, and swapping them would give a different leaf that does not match the tree.
      both.insert(both.end(), sh.elements.begin(), sh.elements.end());
      const HashOutTarget leaf = hash4(b, both);
      b.connect_hashes(hp.value, leaf);
      insert_checkpoint_stats_gadget(key, stats, roots, hp);
      output_cache[key] = out;
      return out;
    }
  }
  // Reached when a kind passes the range check above but has no case in the switch.
  return zvk_circuit_error("unknown state command variant " + std::to_string(kind_index));
}

}  // namespace vyn_prover::zvk
