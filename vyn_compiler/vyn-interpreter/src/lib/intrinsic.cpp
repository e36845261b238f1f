/*
 * Evaluates the language's built-in operations while the interpreter traces a program, turning
 * each checked intrinsic into symbolic elements or into calls on the execution context `cx`.
 * `Eval::intrinsic` handles the kinds that yield a value: it evaluates the operands through
 * `expr`, reduces them to field elements, and wraps the answer in a value of the node's type.
 * `Eval::intrinsic_statement` handles assertions and the clearing of the tree, which yield
 * nothing. Both share the run's `meter`, and work or text whose size is known up front is charged
 * to it before it is produced. Failures travel back as error results, so a failing operand ends
 * the call before the context is asked for anything.
 */
#include "eval.hpp"

namespace vyn_interpreter {

using vyn_sema::IntrinsicKind;
namespace builtin = vyn_sema::builtin;

namespace {

CheckedValueRef array_of(TypeId type, std::span<const SymFeltRef> elements) {
  return CheckedValueRef::from_vec(type, elements);
}

// The exact size check comes first because the return line indexes elements 0 to 3 without further
// checks. Five elements are refused just like three; nothing is truncated or padded. `message`
// lets the caller name the operand at fault.
Result<std::array<SymFeltRef, 4>> four(std::vector<SymFeltRef> v, const char* message) {
  if (v.size() != 4) return std::unexpected(Error::invalid(message));
  return std::array<SymFeltRef, 4>{v[0], v[1], v[2], v[3]};
}

// Reads an array of exactly 16 limbs in element order. `a` points into the value borrowed by `g`,
// so the borrow has to stay alive until the loop has finished. One limb that `as_u32` refuses
// fails the whole operand.
Result<std::vector<SymFeltRef>> u32_limbs(const CheckedValueRef& v) {
  auto g = v.borrow();
  const auto* a = g->get_if<CheckedValue::Array>();
  if (a == nullptr) return std::unexpected(Error::invalid("Expected array value"));
  if (a->elements.size() != 16) return std::unexpected(Error::invalid("expected 16 u32 limbs"));
  std::vector<SymFeltRef> out;
  for (const auto& e : a->elements) {
    VYN_TRY(u, as_u32(e));
    out.push_back(u);
  }
  return out;
}

}  // namespace

Result<std::uint64_t> Eval::storage_height(const SymFeltRef& f) {
  // A symbolic height is refused because the bound below needs an actual number at tracing time.
  if (!f.is_constant_type()) return std::unexpected(Error::invalid("storage tree height must be a constant"));
  const std::uint64_t h = numeric(f);
  // The largest height accepted is 65535; 65536 is already refused. A constant `true` passes as
  // height 1, since `numeric` maps it so.
  if (h >= 65536) return std::unexpected(Error::invalid("storage tree height must be below 65536"));
  return h;
}

Result<CheckedValueRef> Eval::intrinsic(const vyn_sema::CheckedIntrinsicNode& n) {
  const auto& ops = n.operands;
  const std::size_t want = vyn_sema::intrinsic_operand_count(n.kind);
  // This check makes the fixed indexes `ops[0]` to `ops[4]` in the cases below valid, so a new
  // case must not index past the count that `intrinsic_operand_count` gives for its kind.
  if (ops.size() != want) {
    return std::unexpected(Error::invalid(std::string(vyn_sema::intrinsic_name(n.kind)) + " takes " +
                                          std::to_string(want) + " operands", n.location));
  }
  // An operand read as a field element takes whatever scalar the checker let reach it.
  auto felt_at = [&](std::size_t i) -> Result<SymFeltRef> {
    // Evaluates operand `i` on each call, so calling it twice for one operand would evaluate that
    // expression twice. A failed conversion is raised again with the intrinsic's location, while
    // an error from `expr` passes through unchanged.
    VYN_TRY(v, expr(ops[i]));
    auto f = felt_of(v);
    if (!f) return std::unexpected(Error::invalid(f.error().what(), n.location));
    return f;
  };
  auto hash_result = [&](vynlang_core::ZVKResult<std::array<SymFeltRef, 4>> r) -> Result<CheckedValueRef> {
    VYN_TRY(h, zv(std::move(r)));
    return array_of(n.type_id, h);
  };
  auto felt_result = [&](vynlang_core::ZVKResult<SymFeltRef> r) -> Result<CheckedValueRef> {
    VYN_TRY(f, zv(std::move(r)));
    return felt_value(f);
  };
  // A decode stopped by the meter is the run's budget, at the call.
  auto decoded = [&](std::span<const SymFeltRef> felts) -> Result<CheckedValueRef> {
    auto r = CheckedValueRef::decode_felts(felts, ctx, n.type_id, &meter);
    // The meter is asked before the decode error is passed on: an exhausted budget also shows up
    // as a failed decode, and would otherwise be reported as a checker error.
    if (!r && meter.exhausted()) return std::unexpected(over_budget(meter, n.location));
    VYN_TRY(v, sema(std::move(r)));
    // Decoding only gives the elements their shape. The cast then holds u32 and bool parts to
    // their ranges, as `cast_decoded` describes, so raw elements cannot enter the program as
    // unchecked u32s.
    return cast_decoded(v, 0, n.location);
  };
  using K = IntrinsicKind;
  using vyn_ast::SymOpType;
  switch (n.kind) {
    // These four need nothing from the context: the result is an inline symbolic element
    // identified by its op type alone, with no operand evaluated.
    case K::GetUserId: return felt_value(SymFeltRef::inline_form(SymOpType::GetUserId, 0));
    case K::GetContractId: return felt_value(SymFeltRef::inline_form(SymOpType::GetContractId, 0));
    case K::GetCheckpointId: return felt_value(SymFeltRef::inline_form(SymOpType::GetCheckpointId, 0));
    case K::GetLastNonce: return felt_value(SymFeltRef::inline_form(SymOpType::GetNonce, 0));
    case K::GetCheckpointStats: {
      VYN_TRY(v, expr(ops[0]));
      VYN_TRY(f, flat(v, n.location));
      // The operand may be any value that flattens to at least one element, and just the first is
      // used. The empty case must be refused before `f[0]` is read.
      if (f.empty()) return std::unexpected(Error::invalid("checkpoint id has no field element", n.location));
      VYN_TRY(stats, zv(cx.get_checkpoint_stats(f[0])));
      return array_of(n.type_id, stats);
    }
    case K::GetRegisterUsersRoot: { VYN_TRY(id, felt_at(0)); return hash_result(cx.get_register_users_root(id)); }
    case K::GetGutasRoot: { VYN_TRY(id, felt_at(0)); return hash_result(cx.get_gutas_root(id)); }
    case K::GetDeployContractsRoot: { VYN_TRY(id, felt_at(0)); return hash_result(cx.get_deploy_contracts_root(id)); }
    case K::GetFeesCollected: { VYN_TRY(id, felt_at(0)); return felt_result(cx.get_fees_collected(id)); }
    case K::GetUserOpsProcessed: { VYN_TRY(id, felt_at(0)); return felt_result(cx.get_user_ops_processed(id)); }
    case K::GetTotalTransactions: { VYN_TRY(id, felt_at(0)); return felt_result(cx.get_total_transactions(id)); }
    case K::GetSlotsModified: { VYN_TRY(id, felt_at(0)); return felt_result(cx.get_slots_modified(id)); }
    case K::GetRegisterUsersCompleted: { VYN_TRY(id, felt_at(0)); return felt_result(cx.get_register_users_completed(id)); }
    case K::GetGutasCompleted: { VYN_TRY(id, felt_at(0)); return felt_result(cx.get_gutas_completed(id)); }
    case K::GetDeployContractsCompleted: { VYN_TRY(id, felt_at(0)); return felt_result(cx.get_deploy_contracts_completed(id)); }
    case K::GetUserPublicKeyHash: return array_of(n.type_id, cx.get_user_public_key_hash());
    case K::GetStateHashAt: { VYN_TRY(slot, felt_at(0)); return hash_result(cx.get_state_hash_at(slot)); }
    case K::GetOtherContractStateHashAt: {
      VYN_TRY(h, felt_at(0)); VYN_TRY(c, felt_at(1)); VYN_TRY(s, felt_at(2));
      return hash_result(cx.get_other_contract_state_hash_at(h, c, s));
    }
    case K::GetOtherUserContractStateHashAt: {
      VYN_TRY(h, felt_at(0)); VYN_TRY(u, felt_at(1)); VYN_TRY(c, felt_at(2)); VYN_TRY(s, felt_at(3));
      return hash_result(cx.get_other_user_contract_state_hash_at(h, u, c, s));
    }
    case K::CSetStateHashAt: {
      // The new hash is evaluated before the slot.
      VYN_TRY(value, expr(ops[1]));
      VYN_TRY(felts, flat(value, n.location));
      // The value must flatten to exactly four elements. Its shape is checked before the slot is
      // evaluated, so a value of the wrong size is reported ahead of any error in the slot
      // expression.
      VYN_TRY(hash, four(std::move(felts), "set state hash value must be Hash (4 felts)"));
      VYN_TRY(slot, felt_at(0));
      return hash_result(cx.cset_state_hash_at(slot, hash));
    }
    case K::MemTransmute: {
      VYN_TRY(v, expr(ops[0]));
      VYN_TRY(felts, flat(v, n.location));
      VYN_TRY(size, Interpreter::calculate_type_size(n.type_id, ctx, meter));
      // Transmuting keeps the number of elements: a value of 6 elements fits a type of size 6,
      // while a type of size 4 or 8 is refused with both counts in the message.
      if (size != felts.size()) {
        return std::unexpected(Error::invalid("__mem_transmute of " + std::to_string(felts.size()) +
                                              " elements into a type of " + std::to_string(size), n.location));
      }
      return decoded(felts);
    }
    case K::MemSizeOf: {
      VYN_TRY(size, Interpreter::calculate_type_size(n.query_type, ctx, meter));
      return felt_value(SymFeltRef::felt(size));
    }
    case K::StorageRead: {
      VYN_TRY(h, felt_at(0)); VYN_TRY(u, felt_at(1)); VYN_TRY(c, felt_at(2)); VYN_TRY(o, felt_at(3));
      // The height is checked only after all operands have been evaluated, so their errors come
      // first. What goes to the context is a fresh constant built from the checked number.
      VYN_TRY(height, storage_height(h));
      return felt_result(cx.op_get_state_felt(SymFeltRef::felt(height), c, u, o));
    }
    case K::StorageReadRange: {
      VYN_TRY(h, felt_at(0)); VYN_TRY(u, felt_at(1)); VYN_TRY(c, felt_at(2)); VYN_TRY(o, felt_at(3));
      VYN_TRY(len, felt_at(4));
      // Its elements are charged before they are made.
      if (len.is_constant_type()) VYN_CHECK(charge(numeric(len), n.location));
      VYN_TRY(height, storage_height(h));
      VYN_TRY(r, zv(cx.get_other_user_contract_state_range_at(SymFeltRef::felt(height), u, c, o, len)));
      // The array is given the unknown type, so its shape has to be checked where it meets a
      // declared type; see `meet` and `conform`.
      return array_of(builtin::UNKNOWN, r);
    }
    case K::StorageWrite: {
      VYN_TRY(ov, expr(ops[0]));
      VYN_TRY(vv, expr(ops[1]));
      // Both operands are evaluated before either is converted, so an error inside the second
      // expression is reported ahead of a first operand that is no scalar.
      VYN_TRY(o, felt_of(ov));
      VYN_TRY(v, felt_of(vv));
      return felt_result(cx.op_set_state_felt(o, v));
    }
    case K::StorageWriteRange: {
      VYN_TRY(o, felt_at(0));
      VYN_TRY(vv, expr(ops[1]));
      VYN_TRY(values, flat(vv, n.location));
      VYN_CHECK(zv(cx.cset_state_range_at(o, values)));
      return void_value();
    }
    case K::Hash: {
      VYN_TRY(v, expr(ops[0]));
      VYN_TRY(felts, flat(v, n.location));
      return hash_result(cx.hash(felts));
    }
    case K::HashTwoToOne: {
      VYN_TRY(lv, expr(ops[0]));
      VYN_TRY(rv, expr(ops[1]));
      VYN_TRY(lf, flat(lv, n.location));
      VYN_TRY(l, four(std::move(lf), "hash_two_to_one left input must be Hash (4 felts)"));
      VYN_TRY(rf, flat(rv, n.location));
      VYN_TRY(r, four(std::move(rf), "hash_two_to_one right input must be Hash (4 felts)"));
      return hash_result(cx.hash_two_to_one(l, r));
    }
    case K::InvokeSync: {
      VYN_TRY(c, felt_at(0));
      VYN_TRY(m, felt_at(1));
      VYN_TRY(iv, expr(ops[2]));
      VYN_TRY(inputs, felt_list_of(iv, n.location));
      VYN_TRY(size, Interpreter::calculate_type_size(n.type_id, ctx, meter));
      // The bound protects the narrowing cast below: a size of 4294967296 would otherwise become 0
      // and the call would ask for no results.
      if (size > 0xFFFF'FFFFull) return std::unexpected(Error::invalid("return type of __invoke_sync is too large"));
      // The result elements are paid for before the call creates them; `decoded` then shapes them
      // into the return type.
      VYN_CHECK(charge(size, n.location));
      VYN_TRY(out, zv(cx.cinvoke_external_contract_function_sync(c, m, inputs, static_cast<std::uint32_t>(size))));
      return decoded(out);
    }
    case K::InvokeDeferred: {
      VYN_TRY(c, felt_at(0));
      VYN_TRY(m, felt_at(1));
      VYN_TRY(iv, expr(ops[2]));
      VYN_TRY(inputs, felt_list_of(iv, n.location));
      VYN_CHECK(zv(cx.cinvoke_external_contract_function_deferred(c, m, inputs)));
      // A deferred call gives no result elements to decode, so the value handed back carries just
      // the node's type.
      return CheckedValueRef::new_rc(CheckedValue{CheckedValue::Type{n.type_id}});
    }
    case K::Secp256k1Verify: {
      VYN_TRY(kv, expr(ops[0]));
      VYN_TRY(key, u32_limbs(kv));
      VYN_TRY(mv, expr(ops[1]));
      VYN_TRY(mf, felt_list_of(mv, n.location));
      VYN_TRY(msg, four(std::move(mf), "message hash must be Hash (4 felts)"));
      VYN_TRY(sv, expr(ops[2]));
      VYN_TRY(sig, u32_limbs(sv));
      VYN_TRY(r, zv(cx.op_secp256k1_verify(key, msg, sig)));
      return bool_value(r);
    }
    case K::SumBits: {
      VYN_TRY(v, expr(ops[0]));
      VYN_TRY(bits, felt_list_of(v, n.location));
      return felt_result(cx.sum_bits(bits));
    }
    case K::SplitBits: {
      VYN_TRY(t, felt_at(0));
      // The bit count is part of the node, not an operand, so it is a plain number here. 64 is
      // accepted and 65 refused.
      if (n.num_bits > 64) return std::unexpected(Error::invalid("__split_bits of more than 64 bits", n.location));
      VYN_TRY(bits, zv(cx.split_bits(t, static_cast<std::size_t>(n.num_bits))));
      return array_of(n.type_id, bits);
    }
  }
  // Each case above returns, so control arrives here only for a kind that has no case.
  return std::unexpected(Error::invalid("unknown intrinsic", n.location));
}

Status Eval::intrinsic_statement(const vyn_sema::CheckedIntrinsicStmt& s) {
  using I = vyn_sema::CheckedIntrinsicStmt;
  if (const auto* a = std::get_if<I::Assert>(&s.kind)) {
    VYN_TRY(cv, expr(a->predicate));
    VYN_TRY(c, as_bool(cv));
    const std::string message = a->message.value_or("");
    // Each recorded assertion keeps its own copy of the message.
    VYN_CHECK(write_text(message.size(), a->location));
    // In test mode a predicate already known to be false stops the run at once with the
    // assertion's message and place. When `condition_is_true()` does not hold, or the predicate is
    // symbolic, the assertion is recorded in the context instead.
    if (in.test_mode && c.is_constant_type() && numeric(c) == 0 && condition_is_true()) {
      return std::unexpected(Error(errors::AssertionFailure{message, a->location}));
    }
    cx.assert_true(c, message);
    return {};
  }
  if (const auto* a = std::get_if<I::AssertEq>(&s.kind)) {
    VYN_TRY(lv, expr(a->left));
    VYN_TRY(rv, expr(a->right));
    VYN_TRY(l, flat(lv, a->location));
    VYN_TRY(r, flat(rv, a->location));
    // Values are compared element by element after flattening, so their nesting plays no part but
    // their element counts must agree. Two empty values pass and record nothing.
    if (l.size() != r.size()) return std::unexpected(Error::invalid("assert_eq of values of different sizes", a->location));
    const std::string message = a->message.value_or("");
    // Guards the product below against wrapping round to a small charge. The test for an empty
    // message also keeps the division from dividing by zero.
    if (!message.empty() && l.size() > UINT64_MAX / message.size()) return std::unexpected(over_budget(meter, a->location));
    // One assertion is recorded per element, each with the message, so a 10-byte message over 4
    // elements is charged as 40 bytes.
    VYN_CHECK(write_text(message.size() * l.size(), a->location));
    for (std::size_t i = 0; i < l.size(); ++i) {
      // `numeric` makes constants of different kinds comparable: `true` against 1 counts as equal
      // here. Pairs before the first failing one have already been recorded when the run stops.
      if (in.test_mode && l[i].is_constant_type() && r[i].is_constant_type() && numeric(l[i]) != numeric(r[i]) &&
          condition_is_true()) {
        return std::unexpected(Error(errors::AssertionFailure{message, a->location}));
      }
      VYN_CHECK(zv(cx.assert_eq(l[i], r[i], message)));
    }
    return {};
  }
  // Whatever is neither `Assert` nor `AssertEq` ends up here and clears the tree, so a new
  // statement kind needs its own branch above this line.
  VYN_CHECK(zv(cx.clear_entire_tree()));
  return {};
}

}  // namespace vyn_interpreter
