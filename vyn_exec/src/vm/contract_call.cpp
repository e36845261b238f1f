/*
 * Runs a compiled contract function within a proving session and gathers its inputs, outputs,
 * resolved state commands and context roots into one record, which also converts to and from JSON.
 * exec_contract_call opens a transaction in the store, evaluates definitions while state commands
 * are resolved against that store, checks the assertions, reads the outputs and end roots, and
 * only then finalizes the transaction. The functions in detail link the evaluator's value tables
 * to the commands: one turns operand references into values before a command is resolved, the
 * other puts a command's results back into the tables. Failures come back as an ExecError and
 * nothing is retried.
 */
#include "vyn_exec/vm/contract_call.hpp"

#include <algorithm>
#include <optional>

#include "vyn_core/data/record_codec.hpp"
#include "vyn_crypto/hash/utils.hpp"

namespace vyn_exec::vm {

namespace {

using vynlang_core::ZVKOpType;
using Json = nlohmann::ordered_json;

// Words are written unreduced, so a field element built from a word at or above the modulus keeps
// that exact word in the JSON instead of its smaller equivalent.
Json words(const std::vector<GoldilocksField>& v) {
  Json a = Json::array();
  for (const auto& x : v) a.push_back(x.to_noncanonical_u64());
  return a;
}

std::unexpected<ExecError> from_session(vyn_store::controllers::local::SessionError e) {
  return std::unexpected(ExecError{ExecErrorKind::Session, std::move(e.message)});
}

}  // namespace

// ordered_json keeps insertion order, so the order of these assignments is the order of the
// members in the text. Moving a line changes the output.
Json to_json(const VYNCmdWithInputAndWitness& c) {
  Json j;
  j["state_cmd"] = vynlang_core::to_json(c.state_cmd);
  j["witness"] = c.witness.to_json();
  j["result"] = words(c.result);
  return j;
}
std::string to_json_compact(const VYNCmdWithInputAndWitness& c) { return to_json(c).dump(); }
std::string to_json_pretty(const VYNCmdWithInputAndWitness& c) { return to_json(c).dump(2); }

Json to_json(const ZorvikContractFunctionCircuitInput& c) {
  Json j;
  j["inputs"] = words(c.inputs);
  j["outputs"] = words(c.outputs);
  Json cmds = Json::array();
  for (const auto& w : c.cmd_witnesses) cmds.push_back(to_json(w));
  j["cmd_witnesses"] = std::move(cmds);
  j["session_proof_tree_root"] = c.session_proof_tree_root.to_string();
  j["tx_input_ctx"] = vyn_core::to_json_value(c.tx_input_ctx);
  return j;
}
std::string to_json_compact(const ZorvikContractFunctionCircuitInput& c) { return to_json(c).dump(); }

namespace {

std::unexpected<ExecError> malformed(std::string message) {
  return exec_error(ExecErrorKind::Malformed, std::move(message));
}

// The pointer refers into j and is valid only while j lives unchanged. Null means the member is
// absent; a member that is present but JSON null gives a non-null pointer, so the readers report
// it as a wrong type, not as missing.
const Json* member(const Json& j, const char* name) {
  auto it = j.find(name);
  return it == j.end() ? nullptr : &*it;
}

// Takes the pointer from member as it is, so a missing field and a field of the wrong type get
// separate messages. An empty array is accepted and gives an empty vector.
ExecResult<std::vector<GoldilocksField>> read_words(const Json* j, const char* name) {
  if (!j) return malformed(std::string("missing field `") + name + "`");
  if (!j->is_array()) return malformed(std::string("`") + name + "` must be an array of numbers");
  std::vector<GoldilocksField> out;
  out.reserve(j->size());
  for (const auto& w : *j) {
    // A parsed non-negative integer is held as unsigned, but a Json value built in code from a
    // signed integer is not, so both forms pass. A value such as -1 or 1.5 is refused instead of
    // being converted.
    if (!w.is_number_unsigned() && !(w.is_number_integer() && w.get<int64_t>() >= 0))
      return malformed(std::string("`") + name + "` must be an array of unsigned 64-bit numbers");
    out.push_back(GoldilocksField{w.get<uint64_t>()});
  }
  return out;
}

// The codec's own message is kept and prefixed with the field name, so a nested failure still
// tells which member of the input it came from.
template <class T>
ExecResult<T> read_record(const Json* j, const char* name) {
  if (!j) return malformed(std::string("missing field `") + name + "`");
  auto v = vyn_core::record::Codec<T>::from_json(*j);
  if (!v) return malformed(std::string(name) + ": " + v.error().what());
  return std::move(*v);
}

}  // namespace

// The inverse of to_json for the call input. Members are looked up by name, so their order in the
// text does not matter and extra members are ignored. The first failure ends the read and nothing
// partial is returned. It checks only the shape of the record: outputs are not recomputed and
// witnesses are not verified here.
ExecResult<ZorvikContractFunctionCircuitInput> contract_call_input_from_json(const Json& j) {
  if (!j.is_object()) return malformed("a contract call input must be an object");
  ZorvikContractFunctionCircuitInput out;
  auto inputs = read_words(member(j, "inputs"), "inputs");
  if (!inputs) return std::unexpected(inputs.error());
  out.inputs = std::move(*inputs);
  auto outputs = read_words(member(j, "outputs"), "outputs");
  if (!outputs) return std::unexpected(outputs.error());
  out.outputs = std::move(*outputs);
  const Json* cmds = member(j, "cmd_witnesses");
  if (!cmds || !cmds->is_array()) return malformed("`cmd_witnesses` must be an array");
  out.cmd_witnesses.reserve(cmds->size());
  for (const auto& c : *cmds) {
    if (!c.is_object()) return malformed("a command witness must be an object");
    VYNCmdWithInputAndWitness w;
    const Json* cmd = member(c, "state_cmd");
    if (!cmd) return malformed("missing field `state_cmd`");
    // The command reader takes text, so the parsed member is written out again before it is read.
    auto state_cmd = vynlang_core::read_state_cmd_json(cmd->dump());
    if (!state_cmd) return malformed("state_cmd: " + std::string(state_cmd.error().what()));
    w.state_cmd = std::move(*state_cmd);
    const Json* witness = member(c, "witness");
    if (!witness) return malformed("missing field `witness`");
    auto wv = vyn_data::zvk::ZVKStateCmdWitness::from_json(*witness);
    if (!wv) return malformed("witness: " + std::string(wv.error().what()));
    w.witness = std::move(*wv);
    auto result = read_words(member(c, "result"), "result");
    if (!result) return std::unexpected(result.error());
    w.result = std::move(*result);
    out.cmd_witnesses.push_back(std::move(w));
  }
  auto root = read_record<vyn_core::VHashOut>(member(j, "session_proof_tree_root"), "session_proof_tree_root");
  if (!root) return std::unexpected(root.error());
  out.session_proof_tree_root = *root;
  auto ctx = read_record<vyn_data::zvk::ZorvikCFCUserTransactionInputContext>(member(j, "tx_input_ctx"), "tx_input_ctx");
  if (!ctx) return std::unexpected(ctx.error());
  out.tx_input_ctx = std::move(*ctx);
  return out;
}
std::string to_json_pretty(const ZorvikContractFunctionCircuitInput& c) { return to_json(c).dump(2); }

// Indices pair with commands by position, so more indices than commands cannot be matched and are
// refused. Fewer are allowed: with three commands and two indices, the third command has no
// resolution point.
ExecResult<void> check_command_layout(const vynlang_core::ZVKFunctionCircuitDefinition& f) {
  if (f.state_command_resolution_indices.size() > f.state_commands.size())
    return exec_error(ExecErrorKind::Malformed,
                      "compiled function has " + std::to_string(f.state_command_resolution_indices.size()) +
                          " resolution indices for " + std::to_string(f.state_commands.size()) + " state commands");
  return {};
}

namespace detail {

// Appends the result to the table that matches the read: hashes, targets or target_arrays. Later
// definitions refer to table positions, so exactly one entry is pushed on success and none on
// failure.
ExecResult<void> read_command_result(const vynlang_core::ZVKIndexedVarDef& d, vynlang_core::SimpleZVKExecutor& ex,
                                     const std::vector<VYNCmdWithInputAndWitness>& cmds) {
  const auto name = vynlang_core::op_type_name(d.op_type);
  if (d.inputs.empty()) return exec_error(ExecErrorKind::Malformed, std::string(name) + " names no state command");
  const std::uint64_t j = d.inputs[0];
  // cmds holds only the commands resolved so far, so this also catches a read placed before its
  // command. Reading command 0 while cmds is empty fails here, although the function does list
  // that command.
  if (j >= cmds.size())
    return exec_error(ExecErrorKind::Malformed, std::string(name) + " reads state command " + std::to_string(j) + " but " +
                                                    std::to_string(cmds.size()) + " are resolved");
  const auto& res = cmds[j].result;
  // A hash read takes the first four results and ignores the rest, so six results are enough and
  // three are refused. A single read needs one. An array read needs none and copies the whole
  // result, even an empty one.
  const std::size_t need = d.op_type == ZVKOpType::GetStateCommandResultHash     ? 4
                           : d.op_type == ZVKOpType::GetStateCommandResultSingle ? 1
                                                                                 : 0;
  if (res.size() < need)
    return exec_error(ExecErrorKind::Malformed, std::string(name) + " needs " + std::to_string(need) +
                                                    " results of state command " + std::to_string(j) + ", which has " +
                                                    std::to_string(res.size()));
  switch (d.op_type) {
    case ZVKOpType::GetStateCommandResultHash: ex.hashes.push_back({{res[0], res[1], res[2], res[3]}}); break;
    case ZVKOpType::GetStateCommandResultSingle: ex.targets.push_back(res[0]); break;
    default: ex.target_arrays.push_back(res); break;
  }
  return {};
}

// A compiled command's operands are references into the evaluator's tables. This returns a copy
// holding the values instead: if the referenced target holds 9, the operand becomes 9. The values
// follow the order of get_inputs, which convert_to_u64 relies on, and are reduced to canonical
// form. A reference that does not resolve is an evaluator error.
ExecResult<vynlang_core::ZVKStateCmdU64> with_operand_values(const vynlang_core::ZVKStateCmdU64& cmd,
                                                             const vynlang_core::SimpleZVKExecutor& ex) {
  const auto refs = cmd.get_inputs();
  std::vector<std::uint64_t> values;
  values.reserve(refs.size());
  for (auto r : refs) {
    auto v = ex.resolve_target(r);
    if (!v) return exec_error(ExecErrorKind::Evaluator, std::move(v.error().message));
    values.push_back(v->to_canonical_u64());
  }
  auto out = cmd.convert_to_u64(values);
  if (!out) return exec_error(ExecErrorKind::Malformed, std::move(out.error().message));
  return std::move(*out);
}

}  // namespace detail

ExecResult<ZorvikContractFunctionCircuitInput> VYNEvalSessionResult::exec_contract_call(
    VYNEvalSessionResult self, VYNLocalProvingSessionCore& store, GoldilocksField contract_id,
    const vynlang_core::ZVKFunctionCircuitDefinition& called, std::vector<GoldilocksField> inputs) {
  // Refused before anything runs: too few would stop at a missing input, too many would
  // run and then never prove.
  if (inputs.size() != called.circuit_inputs.size())
    return exec_error(ExecErrorKind::Evaluator, "function " + called.name + " takes " +
                                                    std::to_string(called.circuit_inputs.size()) + " inputs, " +
                                                    std::to_string(inputs.size()) + " given");
  // Reads of the running contract at its own height, as its circuit reads them.
  std::optional<vynlang_core::ZVKFunctionCircuitDefinition> bound;
  // The tree height is looked up only for functions with a GetContractId definition. The
  // definition is copied only when the height really changes its commands; otherwise the caller's
  // object is used directly.
  if (std::ranges::any_of(called.definitions, [](const auto& d) { return d.op_type == ZVKOpType::GetContractId; })) {
    auto height = store.contract_state_tree_height(contract_id.to_canonical_u64());
    if (!height) return from_session(height.error());
    if (auto commands = vynlang_core::state_commands_at_height(called, *height); commands != called.state_commands) {
      bound = called;
      bound->state_commands = std::move(commands);
    }
  }
  // Everything below must use function and not called, or the height-adjusted commands would be
  // bypassed. The reference may point into bound, which therefore has to stay in scope until the
  // end.
  const vynlang_core::ZVKFunctionCircuitDefinition& function = bound ? *bound : called;
  const GoldilocksField method_id{function.method_id};
  // From here until finalize_transaction at the end, an error return leaves the transaction open
  // in the store: a failed assertion, for instance, does not close it.
  if (auto ok = store.init_transaction({contract_id, method_id, inputs}); !ok) return from_session(ok.error());
  auto session_start = store.get_fresh_start_ctx_for_user(store.user_id);
  if (!session_start) return from_session(session_start.error());
  const GoldilocksField current_contract = store.current_transaction.call_data.call_data.contract_id;
  // Both start contexts are taken before any command is resolved, so they describe the state the
  // call began from. Moving them below the evaluation would let the call's own writes into the
  // start roots.
  auto call_start = store.get_call_start_data(current_contract.to_canonical_u64(), function.method_id, inputs);
  if (!call_start) return from_session(call_start.error());

  vynlang_core::SimpleZVKExecutor ex;
  ex.inputs = inputs;
  ex.user_id = store.user_id;
  ex.contract_id = current_contract;
  ex.checkpoint_id = store.checkpoint_id;
  ex.user_public_key_hash = session_start->start_session_user_leaf.public_key.hash;
  ex.nonce = store.nonce;

  // The callback resolves each command against the live store, so a later command sees what an
  // earlier one wrote. Resolved commands collect in self.cmds, which result reads index by
  // position.
  auto evaluated = evaluate_definitions(function, ex, self.cmds, [&](const vynlang_core::ZVKStateCmdU64& cmd)
                                                                     -> ExecResult<VYNCmdWithInputAndWitness> {
    auto r = store.resolve_vec(cmd);
    if (!r) return from_session(r.error());
    return std::move(*r);
  });
  if (!evaluated) return std::unexpected(std::move(evaluated.error()));

  // Assertions are checked in order after all definitions have been evaluated, and the first that
  // fails ends the call. Both sides are compared in canonical form, so the words p + 2 and 2 count
  // as equal.
  for (const auto& a : function.assertions) {
    auto l = ex.resolve_target(a.left);
    if (!l) return exec_error(ExecErrorKind::Evaluator, std::move(l.error().message));
    auto r = ex.resolve_target(a.right);
    if (!r) return exec_error(ExecErrorKind::Evaluator, std::move(r.error().message));
    const std::uint64_t left = l->to_canonical_u64(), right = r->to_canonical_u64();
    if (left != right)
      return exec_error(ExecErrorKind::Assertion, "assertion failed: " + a.message + " (left: " + std::to_string(left) +
                                                      ", right: " + std::to_string(right) + ")");
  }

  ZorvikContractFunctionCircuitInput out;
  out.outputs.reserve(function.circuit_outputs.size());
  // Outputs keep the word they were computed with. An input of p + 2 passed straight through comes
  // out as p + 2, not 2.
  for (auto ref : function.circuit_outputs) {
    auto v = ex.resolve_target(ref);
    if (!v) return exec_error(ExecErrorKind::Evaluator, std::move(v.error().message));
    out.outputs.push_back(*v);
  }

  // Only the root is used, so any slot would serve. It has to be read after the evaluation, so
  // that it includes the call's writes.
  auto end_slot = store.get_contract_state_slot(current_contract.to_canonical_u64(), 0);
  if (!end_slot) return from_session(end_slot.error());
  auto debt_leaf = store.debt_tree.get_latest_tx_debt_leaf(store.debt_store);
  if (!debt_leaf) return from_session(debt_leaf.error());
  auto& end = out.tx_input_ctx.transaction_end_ctx;
  end.end_contract_state_tree_root = end_slot->root;
  end.end_deferred_tx_debt_tree_root = debt_leaf->root;
  end.outputs_hash = vyn_crypto::hash::safe_hash_fixed_length(out.outputs);
  end.outputs_length = GoldilocksField{out.outputs.size()};
  end.total_events_emitted = GoldilocksField{0};
  end.total_balance_spent = GoldilocksField{0};

  if (auto ok = store.finalize_transaction(); !ok) return from_session(ok.error());

  // The inputs are moved only now because the transaction, the call start data and the evaluator
  // all read them above.
  out.inputs = std::move(inputs);
  out.cmd_witnesses = std::move(self.cmds);
  out.session_proof_tree_root = store.session_proof_tree_root;
  out.tx_input_ctx.proving_session_start_ctx = std::move(*session_start);
  out.tx_input_ctx.transaction_call_start_ctx = std::move(*call_start);
  return out;
}

}  // namespace vyn_exec::vm
