/*
 * Compiles a contract's functions into circuits and gathers what a deployment needs: the code
 * definition, the circuits, and the leaves that stand for the functions. The public entry points
 * share one build routine and differ in whether limits apply and whether failure is returned or
 * asserted. Sizes are checked first on the operation count and again on the finished circuit. Code
 * definitions, circuits and leaf pairs all follow the order of the input functions, so an index
 * means the same function in each.
 */
#include "vyn_prover/session/deploy.hpp"

#include <string>

#include "util/assert.hpp"
#include "vyn_prover/circuit_manager.hpp"
#include "vynlang_core/zvk/vm/code_definition.hpp"

namespace vyn_prover::session {

namespace {

// Unbounded: the functions' own circuits, whatever their size.
struct Bounds {
  // With SIZE_MAX as the bound, the "greater than" checks in build() can never be true.
  std::size_t max_operations = SIZE_MAX;
  std::size_t max_rows = SIZE_MAX;
};

zvk::ZVKCircuitResult<ContractDeployAndCircuits> build(const vyn_core::VHashOut& deployer,
                                                       std::uint8_t state_tree_height,
                                                       const std::vector<vynlang_core::ZVKFunctionCircuitDefinition>& functions,
                                                       const Bounds& bounds) {
  // Counted before anything is built: a function of millions of operations costs gigabytes.
  for (const auto& f : functions) {
    // Definitions and state commands count together: 900 definitions and 200 state commands make
    // 1100 operations, which a limit of 1100 accepts and a limit of 1000 refuses.
    const std::size_t operations = f.definitions.size() + f.state_commands.size();
    if (operations > bounds.max_operations)
      return zvk::zvk_circuit_error("function circuit of '" + f.name + "' cannot be built: it has " +
                                    std::to_string(operations) + " operations, at most " +
                                    std::to_string(bounds.max_operations));
  }
  ContractDeployAndCircuits out;
  out.deployer = deployer;
  out.code.state_tree_height = state_tree_height;
  out.code.functions.reserve(functions.size());
  out.circuits.reserve(functions.size());
  // Each function adds two leaves: its circuit fingerprint at index 2k, then its method and arity
  // leaf at 2k + 1.
  out.function_leaves.reserve(2 * functions.size());
  // Done for all functions first, since the loop below reads the finished entry with the same
  // index.
  for (const auto& f : functions) out.code.functions.push_back(vynlang_core::zorvik_fc_to_cfc_code_definition(f));
  for (std::size_t k = 0; k < functions.size(); ++k) {
    // The row limit is passed into the build as well as checked on its result below.
    auto circuit = zvk::ZorvikContractFunctionCircuit::create(functions[k], state_tree_height, 16, false, bounds.max_rows);
    if (!circuit)
      return zvk::zvk_circuit_error("function circuit of '" + functions[k].name + "' cannot be built: " +
                                    circuit.error().what());
    // The degree of the finished circuit is its row count, padding included, so this is the final
    // word on size.
    if (const std::uint64_t rows = circuit->circuit_data->common_data.degree(); rows > bounds.max_rows)
      return zvk::zvk_circuit_error("function circuit of '" + functions[k].name + "' cannot be built: it has " +
                                    std::to_string(rows) + " rows, at most " + std::to_string(bounds.max_rows));
    if (circuit->minifier_chain == nullptr)
      return zvk::zvk_circuit_error("function circuit of '" + functions[k].name + "' has no final stage");
    // Read while the circuit is still in place; it is moved into the output at the end of the
    // pass.
    out.function_leaves.push_back(circuit->fingerprint());
    const auto& cfc = out.code.functions[k];
    // The counts share one element, inputs in the low 32 bits and outputs above them: 2 inputs and
    // 1 output give 2 + 4294967296 = 4294967298. The outputs are widened to 64 bits before the
    // shift, which would otherwise lose them.
    out.function_leaves.push_back(vyn_core::VHashOut::from_elements(
        cfc.method_id, std::uint64_t{cfc.num_inputs} + (std::uint64_t{cfc.num_outputs} << 32), 0, 0));
    out.circuits.push_back(std::move(*circuit));
  }
  return out;
}

}  // namespace

zvk::ZVKCircuitResult<ContractDeployAndCircuits> build_contract_deploy_and_circuits(
    const vyn_core::VHashOut& deployer, std::uint8_t state_tree_height,
    const std::vector<vynlang_core::ZVKFunctionCircuitDefinition>& functions) {
  return build(deployer, state_tree_height, functions, Bounds{});
}

zvk::ZVKCircuitResult<ContractDeployAndCircuits> build_contract_deploy_and_circuits(
    const vyn_core::VHashOut& deployer, std::uint8_t state_tree_height,
    const std::vector<vynlang_core::ZVKFunctionCircuitDefinition>& functions, const ContractCircuitLimits& limits) {
  // A function exactly at a limit still passes; only a larger one is refused.
  return build(deployer, state_tree_height, functions,
               Bounds{limits.max_operations, static_cast<std::size_t>(limits.max_function_rows)});
}

ContractDeployAndCircuits gen_contract_deploy_and_circuits_for_functions(
    const vyn_core::VHashOut& deployer, std::uint8_t state_tree_height,
    const std::vector<vynlang_core::ZVKFunctionCircuitDefinition>& functions) {
  // For callers that treat failure as a programming error: an error trips the assertion with its
  // text instead of being returned, so functions from users should go through the calls that
  // return a result.
  auto built = build_contract_deploy_and_circuits(deployer, state_tree_height, functions);
  VYN_ASSERT(built.has_value(), built ? std::string() : built.error().what());
  return std::move(*built);
}

}  // namespace vyn_prover::session
