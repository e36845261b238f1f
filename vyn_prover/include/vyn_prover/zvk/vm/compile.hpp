#pragma once
// The body of one compiled contract function written into a circuit: its input context,
// its operations, its state commands interleaved where the compiler marked them, its
// assertions, and the ties of its inputs, outputs and final roots to the context.

#include <cstdint>
#include <vector>

#include "vyn_prover/zvk/vm/gadgets/state_readers.hpp"
#include "vyn_rollup_circuit/gadgets/vdata/ups_context.hpp"

namespace vyn_prover::zvk {

using vyn_rollup_circuit::gadgets::vdata::ZorvikCFCUserTransactionInputContextGadget;

struct VYNCmdWithInputAndResultTargets {
  std::vector<Target> cmd_targets;
  ZVKStateCmdU64 cmd;
};

struct VYNContractFunctionBuilderGadget {
  StateReaderGadget state_reader;
  HashOutTarget session_proof_tree_root;
  ZorvikCFCUserTransactionInputContextGadget tx_input_ctx;
  std::vector<VYNCmdWithInputAndResultTargets> state_commands;
  std::vector<Target> outputs;

  // A definition that cannot be built (a bad reference, an unsupported command, a walk
  // that names a command not yet ingested) is an error naming what failed, as is one whose
  // circuit grows past `max_rows` rows: the walk stops there, before the rest is built.
  static ZVKCircuitResult<VYNContractFunctionBuilderGadget> add_virtual_to(
      CircuitBuilder& builder, const vynlang_core::ZVKFunctionCircuitDefinition& definition,
      std::uint64_t contract_state_tree_height, std::uint64_t session_proof_tree_height,
      std::vector<Target> input_targets, bool force_four_align, std::size_t max_rows = SIZE_MAX);
};

}  // namespace vyn_prover::zvk
