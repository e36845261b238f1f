// The contract machine's state commands, resolved against the session: writes go to
// the session trees at once, the session user's own reads come from those trees, other
// users' state and checkpoint data from the command store at the session checkpoint.

#include <spdlog/spdlog.h>

#include <array>
#include <string>

#include "varnak2/util/timing.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_store/controllers/local/proving_session.hpp"

namespace vyn_store::controllers::local {

namespace {

using vynlang_core::StateFieldKind;
using vynlang_core::ZVKStateCmdKind;
using vynlang_core::ZVKStateCmdU64;
using vyn_data::zvk::ZVKCheckpointLeafStatsWitness;
using vyn_data::zvk::ZVKClearEntireTreeWitness;
using vyn_data::zvk::ZVKInvokeDeferredMethodCallWitness;
using vyn_data::zvk::ZVKProvingSessionSimpleMethodCall;
using vyn_data::zvk::ZVKReadOtherUserContractStateLeafMerkleProof;
namespace hash_cmd = vstore::hash_cmd;
namespace merkle_cmd = vstore::merkle_cmd;

spdlog::logger& exec_log() {
  static const auto log = varnak2::target_logger("vyn_exec::vm::exec");
  return *log;
}

// A raw u64 can be at or above the field modulus 2^64 - 2^32 + 1. Reducing it first gives equal
// field elements the same index or flag: the modulus itself becomes 0, so as a condition it counts
// as false.
uint64_t canonical(uint64_t v) { return GoldilocksField{v}.to_canonical_u64(); }

// SetContractStateSlotHash(ZVKStateCmdSetContractStateSlotHash { condition: 1, slot_index: 5, value: [1, 2, 3, 4] })
std::string debug_text(const ZVKStateCmdU64& cmd) {
  const auto& shape = vynlang_core::state_cmd_spec(cmd.kind);
  std::string out(shape.name);
  out += "(ZVKStateCmd";
  out += shape.name;
  out += " { ";
  // Position of the next unread operand. In the example above, condition takes operand 0,
  // slot_index operand 1 and value operands 2 to 5. Length, NumOutputs and TreeHeight come from
  // the command's own members and don't advance it.
  size_t next = 0;
  auto list = [&](size_t from, size_t to) {
    std::string s = "[";
    for (size_t i = from; i < to && i < cmd.operands.size(); ++i) {
      if (i != from) s += ", ";
      s += std::to_string(cmd.operands[i]);
    }
    return s + "]";
  };
  for (size_t f = 0; f < shape.field_count; ++f) {
    if (f) out += ", ";
    out += shape.fields[f].name;
    out += ": ";
    switch (shape.fields[f].kind) {
      case StateFieldKind::Operand:
        // The text must also work for a command with too few operands, so a scalar prints as a
        // question mark and a list just ends early.
        out += next < cmd.operands.size() ? std::to_string(cmd.operands[next]) : "?";
        ++next;
        break;
      case StateFieldKind::Value4:
        out += list(next, next + 4);
        next += 4;
        break;
      case StateFieldKind::List:
        out += list(next, cmd.operands.size());
        next = cmd.operands.size();
        break;
      case StateFieldKind::Length: out += std::to_string(cmd.length); break;
      case StateFieldKind::NumOutputs: out += std::to_string(cmd.num_outputs); break;
      case StateFieldKind::TreeHeight: out += std::to_string(cmd.contract_state_tree_height); break;
    }
  }
  return out + " })";
}

// The slots a range of `length` elements handles, whatever its offset; an empty range
// counts two.
uint64_t range_slot_count(uint64_t length) {
  if (length == 1) return 1;
  if (length <= 5) return 2;
  // This is the worst case, a range starting at element 3 of a slot. Length 6 gives 12 / 4 = 3:
  // positions 3 to 8 lie in slots 0 to 2. As the count depends on length alone, the number of
  // proofs in a witness doesn't vary with the offset.
  return (length + 6) / 4;
}

// Presents a read as a write that changed nothing, with the same root and value before and after.
// Commands whose condition is false use it to return the same kind of witness as a real write.
DeltaMerkleProofCore<> unchanged(const MerkleProofCore<>& p) { return {p.root, p.value, p.root, p.value, p.index, p.siblings}; }

std::vector<GoldilocksField> hash_elements(const VHashOut& h) { return {h.elements().begin(), h.elements().end()}; }

// The range's elements out of its slots' values, slot s0 first.
std::vector<GoldilocksField> range_elements(std::span<const MerkleProofCore<>> slots, uint64_t offset, uint64_t length) {
  std::vector<GoldilocksField> out;
  out.reserve(length);
  // The offset counts from the start of slots[0] and is below 4. Offset 3 with length 2 takes
  // element 3 of the first slot, then element 0 of the second.
  for (uint64_t j = 0; j < length; ++j) out.push_back(slots[(offset + j) / 4].value.elements()[(offset + j) % 4]);
  return out;
}

}  // namespace

// Handles a single command. It holds only references, so the session and the command must outlive
// it. Each handler returns the witness together with the field elements the command yields, and
// stops at the first error.
struct VYNLocalProvingSessionCore::Resolver {
  VYNLocalProvingSessionCore& s;
  const ZVKStateCmdU64& cmd;

  // There is no bounds check here; run() compares the operand count with the command's spec before
  // it calls a handler.
  uint64_t op(size_t i) const { return canonical(cmd.operands[i]); }
  // Only the write, clear and deferred call handlers may ask this. In the read commands operand 0
  // is a slot index, a contract or a user.
  bool condition() const { return op(0) != 0; }
  uint64_t current_contract() const { return s.current_transaction.call_data.call_data.contract_id.to_canonical_u64(); }

  // The checks a range needs before anything is read or written.
  SessionResult<uint8_t> checked_height(uint64_t contract, uint64_t first_slot, uint64_t count) {
    auto h = s.state_tree_height(contract);
    if (!h) return h;
    // The whole range is tested at once, so a range write that runs past the tree fails before its
    // first slot is changed.
    if (auto ok = s.check_slots(contract, *h, first_slot, count); !ok) return std::unexpected(std::move(ok.error()));
    return h;
  }

  SessionResult<std::vector<MerkleProofCore<>>> read_own_slots(uint64_t contract, uint64_t first_slot, uint64_t count) {
    if (auto h = checked_height(contract, first_slot, count); !h) return std::unexpected(std::move(h.error()));
    std::vector<MerkleProofCore<>> proofs;
    proofs.reserve(count);
    for (uint64_t k = 0; k < count; ++k) {
      auto p = s.get_contract_state_slot(contract, first_slot + k);
      if (!p) return std::unexpected(std::move(p.error()));
      proofs.push_back(std::move(*p));
    }
    return proofs;
  }

  // The alternative held by the witness matters to callers: set_slot_range looks for a vector of
  // proofs in the result of its nested read.
  SessionResult<VYNCmdWithInputAndWitness> done(ZVKStateCmdWitness::Value witness, std::vector<GoldilocksField> result) {
    return VYNCmdWithInputAndWitness{cmd, ZVKStateCmdWitness{std::move(witness)}, std::move(result)};
  }

  SessionResult<VYNCmdWithInputAndWitness> set_slot_hash() {
    const uint64_t c = current_contract();
    const uint64_t slot = op(1);
    if (condition()) {
      const VHashOut value = VHashOut::from_elements(op(2), op(3), op(4), op(5));
      auto d = s.set_contract_state_slot(c, slot, value);
      if (!d) return std::unexpected(std::move(d.error()));
      return done(std::move(*d), hash_elements(value));
    }
    // With a false condition the result is the value now in the slot, not the one in the operands.
    // The single and range writes differ: they return the operand values either way.
    auto p = s.get_contract_state_slot(c, slot);
    if (!p) return std::unexpected(std::move(p.error()));
    auto result = hash_elements(p->value);
    return done(unchanged(*p), std::move(result));
  }

  SessionResult<VYNCmdWithInputAndWitness> set_slot_single() {
    const uint64_t c = current_contract();
    const uint64_t sub = op(1);
    const GoldilocksField value{op(2)};
    // The index counts elements, four to a slot, so 10 means element 2 of slot 2. The slot is read
    // first because a write replaces all four elements, and the other three must be kept.
    auto p = s.get_contract_state_slot(c, sub / 4);
    if (!p) return std::unexpected(std::move(p.error()));
    if (!condition()) return done(unchanged(*p), {value});
    VHashOut next = p->value;
    next.hash.elements[sub % 4] = value;
    auto d = s.set_contract_state_slot(c, sub / 4, next);
    if (!d) return std::unexpected(std::move(d.error()));
    return done(std::move(*d), {value});
  }

  SessionResult<VYNCmdWithInputAndWitness> set_slot_range() {
    const uint64_t c = current_contract();
    const uint64_t sub = op(1);
    std::vector<GoldilocksField> values;
    values.reserve(cmd.operands.size() - 2);
    for (size_t i = 2; i < cmd.operands.size(); ++i) values.push_back(GoldilocksField{op(i)});
    const uint64_t length = values.size();
    // Offset in the first slot, first slot and slot count. Start 6 with 7 values gives o = 2, s0 =
    // 1 and n = 13 / 4 = 3.
    const uint64_t o = sub % 4, s0 = sub / 4, n = range_slot_count(length);

    if (!condition()) {
      // The same range read, resolved as its own command, with its proofs unchanged.
      ZVKStateCmdU64 read;
      read.kind = ZVKStateCmdKind::GetSelfUserCurrentContractStateSlotRange;
      // The read takes its start from operand 0, as it has no condition operand, and the same
      // length makes it cover the same n slots as the write would.
      read.operands = {sub};
      read.length = static_cast<uint32_t>(length);
      auto r = s.resolve_vec(read);
      if (!r) return std::unexpected(std::move(r.error()));
      // A range read returns a vector of proofs even when it covers one slot, so any other
      // alternative is an error.
      const auto* proofs = std::get_if<std::vector<MerkleProofCore<>>>(&r->witness.value);
      if (!proofs)
        return session_error(SessionErrorKind::Invalid, "invalid response type witness for get contract state range");
      std::vector<DeltaMerkleProofCore<>> out;
      out.reserve(proofs->size());
      for (const auto& p : *proofs) out.push_back(unchanged(p));
      return done(std::move(out), std::move(values));
    }

    // The loop further down writes slot by slot, so the range has to be checked before it starts.
    if (auto h = checked_height(c, s0, n); !h) return std::unexpected(std::move(h.error()));
    std::vector<DeltaMerkleProofCore<>> out;
    out.reserve(n);
    // Proofs are collected in slot order. Each write acts on the tree left by the one before, so
    // the order of calls decides which roots the proofs hold.
    auto write = [&](uint64_t slot, const VHashOut& v) -> SessionResult<void> {
      auto d = s.set_contract_state_slot(c, slot, v);
      if (!d) return std::unexpected(std::move(d.error()));
      out.push_back(std::move(*d));
      return {};
    };
    if (n <= 2) {
      // Both slots are read before either is written, and both are written.
      auto slots = read_own_slots(c, s0, n);
      if (!slots) return std::unexpected(std::move(slots.error()));
      // Room for two slots is enough: this branch has at most 5 values and an offset of at most 3,
      // so the last index is 7.
      std::array<GoldilocksField, 8> eight{};
      for (uint64_t k = 0; k < n; ++k)
        for (size_t e = 0; e < 4; ++e) eight[k * 4 + e] = (*slots)[k].value.elements()[e];
      // Start 7 with two values has o = 3: they replace eight[3] and eight[4], which are element 3
      // of slot 1 and element 0 of slot 2. The other six go back as they were read.
      for (uint64_t j = 0; j < length; ++j) eight[o + j] = values[j];
      for (uint64_t k = 0; k < n; ++k) {
        VHashOut v;
        for (size_t e = 0; e < 4; ++e) v.hash.elements[e] = eight[k * 4 + e];
        if (auto w = write(s0 + k, v); !w) return std::unexpected(std::move(w.error()));
      }
      return done(std::move(out), std::move(values));
    }
    for (uint64_t k = 0; k < n; ++k) {
      // Slot k covers range positions 4k - o to 4k - o + 3.
      const int64_t first = static_cast<int64_t>(4 * k) - static_cast<int64_t>(o);
      // With o = 2 and 7 values, slot 0 has first = -2 and takes positions 0 and 1, slot 1 takes 2
      // to 5, and slot 2 takes only 6. Signed arithmetic is needed because first can be negative.
      const int64_t lo = std::max<int64_t>(first, 0), hi = std::min<int64_t>(first + 3, static_cast<int64_t>(length) - 1);
      const int64_t covered = hi >= lo ? hi - lo + 1 : 0;
      // A fully covered slot keeps nothing of its old value, so it needs no read. Here first can't
      // be negative, which makes the index into values valid.
      if (covered == 4) {
        VHashOut v;
        for (size_t e = 0; e < 4; ++e) v.hash.elements[e] = values[first + static_cast<int64_t>(e)];
        if (auto w = write(s0 + k, v); !w) return std::unexpected(std::move(w.error()));
        continue;
      }
      // Read only now, after the earlier slots were written, so that an unchanged proof carries
      // the root those writes left.
      auto p = s.get_contract_state_slot(c, s0 + k);
      if (!p) return std::unexpected(std::move(p.error()));
      // Happens when the offset needs fewer slots than the worst case: 6 values at offset 0 fill
      // slots 0 and 1, yet n is 3. The unchanged proof keeps the witness at n entries.
      if (covered == 0) {
        out.push_back(unchanged(*p));
        continue;
      }
      VHashOut v = p->value;
      // Subtracting first turns a range position into an element number: with first = -2, position
      // 0 lands in element 2.
      for (int64_t j = lo; j <= hi; ++j) v.hash.elements[j - first] = values[j];
      if (auto w = write(s0 + k, v); !w) return std::unexpected(std::move(w.error()));
    }
    return done(std::move(out), std::move(values));
  }

  SessionResult<VYNCmdWithInputAndWitness> clear_entire_tree() {
    const uint64_t c = current_contract();
    auto h = s.state_tree_height(c);
    if (!h) return std::unexpected(std::move(h.error()));
    if (!condition()) {
      // Slot 0 is read just for the root in its proof; its value isn't used.
      auto p = s.get_contract_state_slot(c, 0);
      if (!p) return std::unexpected(std::move(p.error()));
      return done(ZVKClearEntireTreeWitness{*h, p->root}, hash_elements(p->root));
    }
    const VHashOut z = vyn_crypto::hash::get_zero_hash<VHashOut>(*h);
    if (auto record = s.state_tracker.get_contract_result(c)) {
      for (const auto& u : record->slot_updates)
        if (auto d = s.set_contract_state_slot(c, u.slot_index, VHashOut{}); !d) return std::unexpected(std::move(d.error()));
    }
    return done(ZVKClearEntireTreeWitness{*h, z}, hash_elements(z));
  }

  SessionResult<VYNCmdWithInputAndWitness> invoke_deferred() {
    ZVKProvingSessionSimpleMethodCall call;
    call.contract_id = GoldilocksField{op(1)};
    call.method_id = GoldilocksField{op(2)};
    call.inputs.reserve(cmd.operands.size() - 3);
    // Operands from 3 on are the call's inputs, and there may be none.
    for (size_t i = 3; i < cmd.operands.size(); ++i) call.inputs.push_back(GoldilocksField{op(i)});
    DeltaMerkleProofCore<> insertion;
    if (condition()) {
      // The call is passed as a copy, since it is still needed below for the result hash and the
      // witness.
      auto d = s.debt_tree.add_tx_debt(s.debt_store, call);
      if (!d) return std::unexpected(std::move(d.error()));
      insertion = std::move(*d);
      // add_tx_debt appends to items on success, so the last item is the one just added.
      s.current_transaction.added_deferred_tx_items.push_back(s.debt_tree.items.back());
    } else {
      // Nothing is queued when the condition is false. The witness then shows the newest debt leaf
      // unchanged, or leaf 0 if there is none, while the result is still the hash of the call.
      auto p = s.debt_tree.get_latest_tx_debt_leaf(s.debt_store);
      if (!p) return std::unexpected(std::move(p.error()));
      insertion = unchanged(*p);
    }
    auto result = hash_elements(call.vfhash());
    return done(ZVKInvokeDeferredMethodCallWitness{std::move(call), std::move(insertion)}, std::move(result));
  }

  // Own state of the current contract: one slot (hash or single) or a range.
  SessionResult<VYNCmdWithInputAndWitness> get_self_current(uint64_t first_op) {
    const uint64_t c = current_contract();
    return own_slots(c, first_op, {});
  }

  // Reads of the session user's slots of `contract`, after `prefix` proofs.
  SessionResult<VYNCmdWithInputAndWitness> own_slots(uint64_t contract, uint64_t index_op,
                                                     std::vector<MerkleProofCore<>> prefix) {
    // A prefix marks a read of another contract and decides the witness shape. Without one, a hash
    // or single read returns a bare proof; with one, it returns a vector with the contract leaf's
    // proof first. It is tested before proofs are appended to prefix.
    const bool external = !prefix.empty();
    switch (cmd.kind) {
      case ZVKStateCmdKind::GetSelfUserCurrentContractStateSlotHash:
      case ZVKStateCmdKind::GetSelfUserExternalContractStateSlotHash: {
        auto p = s.get_contract_state_slot(contract, op(index_op));
        if (!p) return std::unexpected(std::move(p.error()));
        auto result = hash_elements(p->value);
        if (!external) return done(std::move(*p), std::move(result));
        prefix.push_back(std::move(*p));
        return done(std::move(prefix), std::move(result));
      }
      case ZVKStateCmdKind::GetSelfUserCurrentContractStateSlotSingle:
      case ZVKStateCmdKind::GetSelfUserExternalContractStateSlotSingle: {
        const uint64_t sub = op(index_op);
        auto p = s.get_contract_state_slot(contract, sub / 4);
        if (!p) return std::unexpected(std::move(p.error()));
        std::vector<GoldilocksField> result{p->value.elements()[sub % 4]};
        if (!external) return done(std::move(*p), std::move(result));
        prefix.push_back(std::move(*p));
        return done(std::move(prefix), std::move(result));
      }
      // Only the two range reads get here, because run() sends no other kinds to this path.
      default: {
        const uint64_t sub = op(index_op), length = cmd.length;
        auto slots = read_own_slots(contract, sub / 4, range_slot_count(length));
        if (!slots) return std::unexpected(std::move(slots.error()));
        auto result = range_elements(*slots, sub % 4, length);
        // Every slot that was read goes into the witness, including one past the end of the range
        // that range_elements didn't use.
        prefix.insert(prefix.end(), std::make_move_iterator(slots->begin()), std::make_move_iterator(slots->end()));
        return done(std::move(prefix), std::move(result));
      }
    }
  }

  SessionResult<VYNCmdWithInputAndWitness> get_self_external() {
    const uint64_t contract = op(0);
    auto leaf = s.get_self_user_contract_tree_leaf(contract);
    if (!leaf) return std::unexpected(std::move(leaf.error()));
    std::vector<MerkleProofCore<>> prefix;
    // This proof puts the contract's leaf ahead of the slot proofs, and its presence is what
    // own_slots recognises as an external read.
    prefix.push_back(std::move(*leaf));
    return own_slots(contract, 1, std::move(prefix));
  }

  SessionResult<VYNCmdWithInputAndWitness> get_other_user() {
    const GoldilocksField user{op(0)};
    const uint64_t u = user.to_canonical_u64();
    const uint32_t contract = static_cast<uint32_t>(op(1));
    const uint64_t index = op(2);
    // The height comes with the command here, while for the user's own slots state_tree_height
    // supplies it. The slot range is checked against it before any proof is fetched.
    const uint8_t height = cmd.contract_state_tree_height;

    // The defaults describe a hash read, where the index is already a slot number. The other kinds
    // count elements, so index 10 becomes slot 2 with offset 2.
    uint64_t first_slot = index, count = 1, offset = 0, length = 4;
    std::vector<GoldilocksField> (*pick)(std::span<const MerkleProofCore<>>, uint64_t, uint64_t) = nullptr;
    switch (cmd.kind) {
      case ZVKStateCmdKind::GetOtherUserContractStateSlotHash: break;
      case ZVKStateCmdKind::GetOtherUserContractStateSlotSingle:
        first_slot = index / 4, offset = index % 4, length = 1;
        pick = range_elements;
        break;
      default:
        first_slot = index / 4, offset = index % 4, length = cmd.length, count = range_slot_count(length);
        pick = range_elements;
        break;
    }
    if (auto ok = s.check_slots(contract, height, first_slot, count); !ok) return std::unexpected(std::move(ok.error()));

    auto user_leaf = s.get_external_user_leaf_proof(user);
    if (!user_leaf) return std::unexpected(std::move(user_leaf.error()));
    // The contract proof and the slot proofs are fetched with the same checkpoint id, so they
    // describe one state of that user.
    auto contract_proof = s.reads_->resolve_get_merkle_proof_mut(merkle_cmd::UserContractTree{s.checkpoint_id_u64, u, contract});
    if (!contract_proof) return std::unexpected(SessionError::from(contract_proof.error()));
    std::vector<MerkleProofCore<>> slots;
    slots.reserve(count);
    for (uint64_t k = 0; k < count; ++k) {
      auto p = s.reads_->resolve_get_merkle_proof_mut(
          merkle_cmd::UserContractStateTree{s.checkpoint_id_u64, u, contract, height, first_slot + k});
      if (!p) return std::unexpected(SessionError::from(p.error()));
      slots.push_back(std::move(*p));
    }
    // A null pick means a hash read, whose result is all four elements of the single slot.
    auto result = pick ? pick(slots, offset, length) : hash_elements(slots.front().value);
    return done(ZVKReadOtherUserContractStateLeafMerkleProof{std::move(*user_leaf), std::move(*contract_proof), std::move(slots)},
                std::move(result));
  }

  SessionResult<VYNCmdWithInputAndWitness> checkpoint_leaf_stats() {
    const uint64_t k = op(0);
    auto leaf = s.reads_->resolve_get_checkpoint_leaf_mut(k);
    if (!leaf) return std::unexpected(SessionError::from(leaf.error()));
    // The user tree root is read first here.
    auto roots = s.read_global_roots(k, true);
    if (!roots) return std::unexpected(std::move(roots.error()));
    // Two checkpoints are involved: k is the leaf being asked about, and the session's checkpoint
    // selects the tree in which it is proved.
    auto proof = s.reads_->resolve_get_merkle_proof_mut(merkle_cmd::CheckpointTree{s.checkpoint_id_u64, k});
    if (!proof) return std::unexpected(SessionError::from(proof.error()));
    auto result = leaf->stats.to_vfelts();
    return done(ZVKCheckpointLeafStatsWitness{leaf->stats, *roots, std::move(*proof)}, std::move(result));
  }

  SessionResult<VYNCmdWithInputAndWitness> run() {
    // An enum can hold a number outside its named values, so the kind is tested before it is used
    // to look up the spec.
    if (static_cast<size_t>(cmd.kind) >= vynlang_core::STATE_CMD_VARIANTS)
      return session_error(SessionErrorKind::Invalid, "unknown state command " + std::to_string(static_cast<unsigned>(cmd.kind)));
    const auto& shape = vynlang_core::state_cmd_spec(cmd.kind);
    // This is a lower bound, not an exact count, since range writes and deferred calls carry a
    // tail of any length after their scalar operands.
    if (cmd.operands.size() < shape.scalar_operands)
      return session_error(SessionErrorKind::Invalid, "state command " + std::string(shape.name) + " needs " +
                                                          std::to_string(shape.scalar_operands) + " operands, got " +
                                                          std::to_string(cmd.operands.size()));
    // The text is built only when debug logging is on, so normal runs don't pay for it.
    if (auto& log = exec_log(); log.should_log(spdlog::level::debug)) log.debug("Resolving state command: {}", debug_text(cmd));
    switch (cmd.kind) {
      case ZVKStateCmdKind::SetContractStateSlotHash: return set_slot_hash();
      case ZVKStateCmdKind::SetContractStateSlotSingle: return set_slot_single();
      case ZVKStateCmdKind::SetContractStateSlotRange: return set_slot_range();
      case ZVKStateCmdKind::ClearEntireTree: return clear_entire_tree();
      case ZVKStateCmdKind::InvokeExternalContractFunctionSync:
        return session_error(SessionErrorKind::Unsupported,
                             "InvokeExternalContractFunctionSync cannot be resolved in a local proving session");
      case ZVKStateCmdKind::InvokeExternalContractFunctionDeferred: return invoke_deferred();
      case ZVKStateCmdKind::GetSelfUserCurrentContractStateSlotHash:
      case ZVKStateCmdKind::GetSelfUserCurrentContractStateSlotSingle:
      case ZVKStateCmdKind::GetSelfUserCurrentContractStateSlotRange: return get_self_current(0);
      case ZVKStateCmdKind::GetSelfUserExternalContractStateSlotHash:
      case ZVKStateCmdKind::GetSelfUserExternalContractStateSlotSingle:
      case ZVKStateCmdKind::GetSelfUserExternalContractStateSlotRange: return get_self_external();
      case ZVKStateCmdKind::GetOtherUserContractStateSlotHash:
      case ZVKStateCmdKind::GetOtherUserContractStateSlotSingle:
      case ZVKStateCmdKind::GetOtherUserContractStateSlotRange: return get_other_user();
      case ZVKStateCmdKind::GetCheckpointLeafStats: return checkpoint_leaf_stats();
    }
    // Reached only by a kind that passes the range check but has no case above, so a newly added
    // command fails with an error until it is given one.
    return session_error(SessionErrorKind::Invalid, "unknown state command");
  }
};

SessionResult<VYNCmdWithInputAndWitness> VYNLocalProvingSessionCore::resolve_vec(const vynlang_core::ZVKStateCmdU64& cmd) {
  // The resolver lives for this call only. A range write with a false condition enters here a
  // second time with its read, which doesn't nest any further.
  return Resolver{*this, cmd}.run();
}

}  // namespace vyn_store::controllers::local
