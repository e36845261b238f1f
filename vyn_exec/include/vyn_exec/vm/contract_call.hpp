#pragma once
// One contract call of a user proving session: the compiled function is evaluated, each
// state command is resolved by the session store as soon as its operands are known (its
// writes are seen by later commands), the assertions are checked, and the result is the
// input of the contract-function circuit.

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vyn_core/data/vhashout.hpp"
#include "vyn_data/zvk/method_call.hpp"
#include "vyn_exec/vm/error.hpp"
#include "vyn_store/controllers/local/proving_session.hpp"
#include "vynlang_core/zvk/vm/compile.hpp"
#include "vynlang_core/zvk/vm/executor.hpp"

namespace vyn_exec::vm {

using field::GoldilocksField;
using vyn_store::controllers::local::VYNCmdWithInputAndWitness;
using vyn_store::controllers::local::VYNLocalProvingSessionCore;

struct ZorvikContractFunctionCircuitInput {
  std::vector<GoldilocksField> inputs;   // the call's words, unchanged
  std::vector<GoldilocksField> outputs;  // as evaluated, not reduced
  std::vector<VYNCmdWithInputAndWitness> cmd_witnesses;
  vyn_core::VHashOut session_proof_tree_root;
  vyn_data::zvk::ZorvikCFCUserTransactionInputContext tx_input_ctx;
  friend bool operator==(const ZorvikContractFunctionCircuitInput&, const ZorvikContractFunctionCircuitInput&) = default;
};

nlohmann::ordered_json to_json(const VYNCmdWithInputAndWitness& c);
std::string to_json_compact(const VYNCmdWithInputAndWitness& c);
std::string to_json_pretty(const VYNCmdWithInputAndWitness& c);
nlohmann::ordered_json to_json(const ZorvikContractFunctionCircuitInput& c);
// The form a proving request carries.
std::string to_json_compact(const ZorvikContractFunctionCircuitInput& c);
std::string to_json_pretty(const ZorvikContractFunctionCircuitInput& c);
// The writer's form read back: words as written (inputs unchanged, outputs not reduced),
// each member required, unknown members skipped. The error names the member, never a value.
ExecResult<ZorvikContractFunctionCircuitInput> contract_call_input_from_json(const nlohmann::ordered_json& j);

// Checks that the function's commands and result reads fit together before anything runs.
ExecResult<void> check_command_layout(const vynlang_core::ZVKFunctionCircuitDefinition& f);

// Evaluates every definition in order, resolving command k right after the definition
// that brings the count of evaluated definitions to its resolution index; `resolve` takes
// the command over canonical operand values and gives the evaluated command or an error.
template <class Resolve>
ExecResult<void> evaluate_definitions(const vynlang_core::ZVKFunctionCircuitDefinition& f,
                                      vynlang_core::SimpleZVKExecutor& ex, std::vector<VYNCmdWithInputAndWitness>& cmds,
                                      Resolve&& resolve);

struct VYNEvalSessionResult {
  std::vector<VYNCmdWithInputAndWitness> cmds;

  // Runs the call as one transaction of the session. On an error after the transaction
  // began it stays open and the commands resolved so far keep their effects.
  static ExecResult<ZorvikContractFunctionCircuitInput> exec_contract_call(
      VYNEvalSessionResult self, VYNLocalProvingSessionCore& store, GoldilocksField contract_id,
      const vynlang_core::ZVKFunctionCircuitDefinition& function, std::vector<GoldilocksField> inputs);
};

// ---- implementation of the template ---------------------------------------------------

namespace detail {
ExecResult<void> read_command_result(const vynlang_core::ZVKIndexedVarDef& d, vynlang_core::SimpleZVKExecutor& ex,
                                     const std::vector<VYNCmdWithInputAndWitness>& cmds);
ExecResult<vynlang_core::ZVKStateCmdU64> with_operand_values(const vynlang_core::ZVKStateCmdU64& cmd,
                                                             const vynlang_core::SimpleZVKExecutor& ex);
inline bool is_command_result(vynlang_core::ZVKOpType op) {
  using O = vynlang_core::ZVKOpType;
  return op == O::GetStateCommandResultHash || op == O::GetStateCommandResultSingle || op == O::GetStateCommandResultArray;
}
}  // namespace detail

template <class Resolve>
ExecResult<void> evaluate_definitions(const vynlang_core::ZVKFunctionCircuitDefinition& f,
                                      vynlang_core::SimpleZVKExecutor& ex, std::vector<VYNCmdWithInputAndWitness>& cmds,
                                      Resolve&& resolve) {
  if (auto ok = check_command_layout(f); !ok) return ok;
  const auto& indices = f.state_command_resolution_indices;
  const std::size_t never = f.definitions.size() + 10;
  std::size_t k = 0;
  auto next_point = [&] { return k < indices.size() ? indices[k] : never; };
  std::uint64_t next = next_point();
  std::uint64_t n = 0;
  ex.reserve_for(f.definitions);
  for (const auto& d : f.definitions) {
    if (detail::is_command_result(d.op_type)) {
      if (auto ok = detail::read_command_result(d, ex, cmds); !ok) return ok;
    } else if (auto ok = ex.process_var_def(d); !ok) {
      return exec_error(ExecErrorKind::Evaluator, std::move(ok.error().message));
    }
    ++n;
    while (n >= next) {
      auto cmd = detail::with_operand_values(f.state_commands[k], ex);
      if (!cmd) return std::unexpected(std::move(cmd.error()));
      auto done = resolve(*cmd);
      if (!done) return std::unexpected(std::move(done.error()));
      cmds.push_back(std::move(*done));
      ++k;
      next = next_point();
    }
  }
  return {};
}

}  // namespace vyn_exec::vm
