#pragma once
// What the network needs to deploy one compiled contract: its code definition, the circuit
// of every function and the whitelist leaves binding each circuit to its method.

#include <cstdint>
#include <vector>

#include "vyn_core/data/vhashout.hpp"
#include "vyn_data/vdata/records.hpp"
#include "vyn_prover/zvk/circuit.hpp"
#include "vynlang_core/zvk/vm/compile.hpp"

namespace vyn_prover {
struct ContractCircuitLimits;
}  // namespace vyn_prover

namespace vyn_prover::session {

struct ContractDeployAndCircuits {
  // One per function, in the functions' order.
  std::vector<zvk::ZorvikContractFunctionCircuit> circuits;
  vyn_data::vdata::ContractCodeDefinition code;
  // Two per function k: 2k the fingerprint of its last minifier, 2k + 1
  // [method_id, num_inputs + num_outputs * 2^32, 0, 0].
  std::vector<vyn_core::VHashOut> function_leaves;
  vyn_core::VHashOut deployer;
};

// The functions come from an artifact or a client: a function whose circuit cannot be built
// is an error naming it ("function circuit of 'f' cannot be built: ...").
zvk::ZVKCircuitResult<ContractDeployAndCircuits> build_contract_deploy_and_circuits(
    const vyn_core::VHashOut& deployer, std::uint8_t state_tree_height,
    const std::vector<vynlang_core::ZVKFunctionCircuitDefinition>& functions);

// The same within the provers' bounds: a function with more operations, or whose circuit
// has more rows, than `limits` admit is refused before its circuit is built past them (a
// prover would refuse to build it, after the cost).
zvk::ZVKCircuitResult<ContractDeployAndCircuits> build_contract_deploy_and_circuits(
    const vyn_core::VHashOut& deployer, std::uint8_t state_tree_height,
    const std::vector<vynlang_core::ZVKFunctionCircuitDefinition>& functions, const ContractCircuitLimits& limits);

// The same for functions the program itself holds (built-in contracts, fixtures), where
// such a function is a broken invariant and stops the process.
ContractDeployAndCircuits gen_contract_deploy_and_circuits_for_functions(
    const vyn_core::VHashOut& deployer, std::uint8_t state_tree_height,
    const std::vector<vynlang_core::ZVKFunctionCircuitDefinition>& functions);

}  // namespace vyn_prover::session
