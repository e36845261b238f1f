#pragma once
// A contract's functions deployed in a simulated chain with one simulated user: their
// circuits and the user's proving session, for calls that are run and proven at once.

#include <expected>
#include <string>
#include <vector>

#include "errors.hpp"
#include "vyn_prover/zvk/circuit.hpp"
#include "vyn_store/controllers/local/execution_environment.hpp"
#include "vynlang_core/zvk/vm/compile.hpp"

namespace pelko {

struct SimulatedDeployment {
  std::vector<vyn_prover::zvk::ZorvikContractFunctionCircuit> circuits;  // one per definition, in order
  vyn_store::controllers::local::LocalSession session;
};

std::expected<SimulatedDeployment, CliError> simulate_deployment(
    const std::vector<vynlang_core::ZVKFunctionCircuitDefinition>& definitions);

// The run's refusal once its account or its deadline stopped it, or when `more` bytes would
// pass its budget; nothing outside a run.
std::expected<void, CliError> still_within(std::uint64_t more);

// "[a, b, c]" with the canonical values in decimal.
std::string felt_list(const std::vector<field::GoldilocksField>& words);

// Calls `definition` with `inputs` as the next transaction of the session, as contract 2.
std::expected<vyn_exec::vm::ZorvikContractFunctionCircuitInput, CliError> call_function(
    SimulatedDeployment& deployment, const vynlang_core::ZVKFunctionCircuitDefinition& definition,
    std::vector<field::GoldilocksField> inputs);

// The call's proof; one that cannot be made (a call the circuit does not accept) is an error.
std::expected<varnak2::ProofWithPublicInputs, CliError> prove_call(const vyn_prover::zvk::ZorvikContractFunctionCircuit& circuit,
                                          const vyn_exec::vm::ZorvikContractFunctionCircuitInput& call);

}  // namespace pelko
