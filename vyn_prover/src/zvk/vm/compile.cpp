/*
 * Compiles a function definition into constraints by walking its operations and state commands in
 * one interleaved pass. Operations grow the symbolic builder's values, commands go through the
 * state reader, and result operations feed a command's targets back to later operations.
 * Assertions and outputs are resolved after the walk. At the end the inputs, outputs and final
 * state roots are tied to the transaction context, whose hash the enclosing circuit makes public.
 */
#include "vyn_prover/zvk/vm/compile.hpp"

#include <string>

#include "varnak2/plonk/circuit_builder.hpp"
#include "vyn_common_circuit/builder/hash/core.hpp"

namespace vyn_prover::zvk {

namespace {

using field::GoldilocksField;
using vynlang_core::ZVKOpType;

// These operations add no constraints of their own: the walk answers them from targets that an
// earlier state command produced, and process_var_def never sees them.
bool is_command_result(ZVKOpType op) {
  return op == ZVKOpType::GetStateCommandResultHash || op == ZVKOpType::GetStateCommandResultSingle ||
         op == ZVKOpType::GetStateCommandResultArray;
}

}  // namespace

// Returns the gadget, or an error naming the definition, command, assertion or output that failed.
// On error the builder already holds part of the circuit and has to be dropped. max_rows is tested
// after each operation and command, so the last step may overshoot it before the error comes.
ZVKCircuitResult<VYNContractFunctionBuilderGadget> VYNContractFunctionBuilderGadget::add_virtual_to(
    CircuitBuilder& builder, const vynlang_core::ZVKFunctionCircuitDefinition& definition,
    std::uint64_t contract_state_tree_height, std::uint64_t session_proof_tree_height,
    std::vector<Target> input_targets, bool force_four_align, std::size_t max_rows) {
  const auto& D = definition.definitions;
  const auto& R = definition.state_command_resolution_indices;
  // Must come before the cast to uint8_t below, which keeps eight bits only: a height of 257 would
  // turn into 1.
  if (contract_state_tree_height > MAX_CONTRACT_STATE_TREE_HEIGHT)
    return zvk_circuit_error("contract state tree height " + std::to_string(contract_state_tree_height) +
                             " is above " + std::to_string(MAX_CONTRACT_STATE_TREE_HEIGHT));
  const std::vector<ZVKStateCmdU64> C =
      vynlang_core::state_commands_at_height(definition, static_cast<std::uint8_t>(contract_state_tree_height));
  // R[i] schedules C[i], so a longer R would index past the commands during the walk. A shorter R
  // is accepted, and commands without an entry are not ingested.
  if (R.size() > C.size())
    return zvk_circuit_error("state_command_resolution_indices has " + std::to_string(R.size()) +
                             " entries for " + std::to_string(C.size()) + " state commands");

  VYNContractFunctionBuilderGadget g;
  g.tx_input_ctx = ZorvikCFCUserTransactionInputContextGadget::add_virtual_to(builder);
  g.session_proof_tree_root = builder.new_virtual_hash();
  const auto& start = g.tx_input_ctx.proving_session_start_ctx;
  const auto& call_start = g.tx_input_ctx.transaction_call_start_ctx;
  const auto& end = g.tx_input_ctx.transaction_end_ctx;
  // The reader begins at the roots the call starts from; the roots it holds after the walk are
  // compared with the context's end roots below.
  g.state_reader = StateReaderGadget::create(start.state_roots, call_start.start_user_contract_tree_root,
                                             call_start.start_deferred_tx_debt_tree_root,
                                             call_start.start_contract_state_tree_root, contract_state_tree_height,
                                             g.session_proof_tree_root, session_proof_tree_height, force_four_align,
                                             start.checkpoint_leaf.stats, start.checkpoint_tree_root);

  const Target inputs_count = builder.constant(GoldilocksField{input_targets.size()});
  // Has to be hashed before input_targets is moved into the symbolic builder.
  const HashOutTarget inputs_hash = vyn_common_circuit::builder::safe_hash_fixed_length(builder, input_targets);

  const auto& leaf = start.start_session_user_leaf;
  SimpleZVKBuilder zvk = SimpleZVKBuilder::new_with_contract_ctx(std::move(input_targets), leaf.user_id,
                                                                 call_start.call_data.contract_id, start.checkpoint_id,
                                                                 leaf.nonce, leaf.public_key);

  // One operation or command may add many rows (a signature check, a long range read): the
  // walk stops at the first that passes the bound.
  const auto past_bound = [&](const std::string& where) {
    return zvk_circuit_error("function " + definition.name + " has more than " + std::to_string(max_rows) + " rows at " +
                             where);
  };
  // The walk: command g is ingested once R[g] operations are processed.
  const std::uint64_t never = D.size() + 10;
  // Both the number of commands ingested so far and the index of the next one; it equals
  // g.state_commands.size() between steps.
  std::size_t next_cmd = 0;
  // j + 1 never exceeds D.size(), so the value of never cannot be reached and marks an exhausted
  // schedule.
  std::uint64_t next = R.empty() ? never : R[0];
  for (std::size_t j = 0; j < D.size(); ++j) {
    const auto& d = D[j];
    if (is_command_result(d.op_type)) {
      const std::string what =
          std::string(vynlang_core::op_type_name(d.op_type)) + " (definition " + std::to_string(j) + ")";
      if (d.inputs.empty()) return zvk_circuit_error(what + " has no inputs");
      const std::uint64_t k = d.inputs[0];
      // Only commands already ingested have targets. With two ingested, next_cmd is 2, so 0 and 1
      // are valid and 2 is refused.
      if (k >= next_cmd)
        return zvk_circuit_error(what + " reads state command " + std::to_string(k) + ", but only " +
                                 std::to_string(next_cmd) + " are ingested");
      const auto& targets = g.state_commands[k].cmd_targets;
      // The least number of targets the operation reads: four for a hash, one for a single value.
      // An array takes whatever the command yielded, even nothing.
      const std::size_t need = d.op_type == ZVKOpType::GetStateCommandResultHash     ? 4
                               : d.op_type == ZVKOpType::GetStateCommandResultSingle ? 1
                                                                                     : 0;
      if (targets.size() < need)
        return zvk_circuit_error(what + " reads state command " + std::to_string(k) + " (" +
                                 std::string(vynlang_core::state_cmd_name(g.state_commands[k].cmd.kind)) +
                                 "), which yields " + std::to_string(targets.size()) + " targets, expected at least " +
                                 std::to_string(need));
      if (d.op_type == ZVKOpType::GetStateCommandResultHash)
        zvk.hashes.push_back(HashOutTarget{{targets[0], targets[1], targets[2], targets[3]}});
      else if (d.op_type == ZVKOpType::GetStateCommandResultSingle)
        zvk.targets.push_back(targets[0]);
      else
        zvk.target_arrays.push_back(targets);
    } else if (auto ok = zvk.process_var_def(builder, d); !ok) {
      return zvk_circuit_error(std::string(vynlang_core::op_type_name(d.op_type)) + " (definition " +
                               std::to_string(j) + "): " + ok.error().message);
    }
    if (builder.row_count() > max_rows) return past_bound("definition " + std::to_string(j));
    // A loop, since several commands can fall due at the same point. With R = {2, 2, 5}, commands
    // 0 and 1 are ingested after definition 1, and command 2 after definition 4. An entry of 0
    // also waits for definition 0, and one above D.size() is not reached.
    while (j + 1 >= next) {
      // In range: the loop is entered only while next_cmd < R.size(), and R is no longer than C.
      const auto& cmd = C[next_cmd];
      auto targets = g.state_reader.injest_symbolic_state_command(builder, zvk, cmd);
      if (!targets)
        return zvk_circuit_error("state command " + std::to_string(next_cmd) + " (" +
                                 std::string(vynlang_core::state_cmd_name(cmd.kind)) + "): " + targets.error().message);
      g.state_commands.push_back({std::move(*targets), cmd});
      // Tested before next_cmd moves on, so the message names the command that was just added.
      if (builder.row_count() > max_rows) return past_bound("state command " + std::to_string(next_cmd));
      ++next_cmd;
      next = next_cmd < R.size() ? R[next_cmd] : never;
    }
  }

  // Assertions run after the walk, so they can refer to values from any definition.
  for (std::size_t i = 0; i < definition.assertions.size(); ++i) {
    const auto& a = definition.assertions[i];
    auto l = zvk.resolve_target(a.left);
    // If the left side fails, its error is carried into r, so one check covers both sides.
    auto r = l ? zvk.resolve_target(a.right) : l;
    if (!r) return zvk_circuit_error("assertion " + std::to_string(i) + ": " + r.error().message);
    builder.connect(*l, *r);
  }

  for (std::size_t i = 0; i < definition.circuit_outputs.size(); ++i) {
    auto o = zvk.resolve_target(definition.circuit_outputs[i]);
    if (!o) return zvk_circuit_error("output " + std::to_string(i) + ": " + o.error().message);
    g.outputs.push_back(*o);
  }
  const Target outputs_count = builder.constant(GoldilocksField{g.outputs.size()});
  const HashOutTarget outputs_hash = vyn_common_circuit::builder::safe_hash_fixed_length(builder, g.outputs);

  // These connections bind the computation to the context. Without them a prover could claim
  // inputs, outputs or end roots that the compiled operations did not produce.
  builder.connect(inputs_count, call_start.call_data.inputs_length);
  builder.connect_hashes(inputs_hash, call_start.call_data.inputs_hash);
  builder.connect(outputs_count, end.outputs_length);
  builder.connect_hashes(outputs_hash, end.outputs_hash);
  // Placed after the walk so that the reader's roots include the effect of the ingested commands.
  builder.connect_hashes(g.state_reader.contract_state_tree_root, end.end_contract_state_tree_root);
  builder.connect_hashes(g.state_reader.deferred_tx_debt_tree_root, end.end_deferred_tx_debt_tree_root);
  return g;
}

}  // namespace vyn_prover::zvk
