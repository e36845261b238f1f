#pragma once
// The circuit of one compiled contract function: built once per function, then used to
// prove any number of its calls. Its four public inputs are the hash of the session proof
// tree root and the call's input-context hash; two minifiers re-expose them, and the last
// minifier's fingerprint identifies the function.

#include <cstdint>
#include <memory>
#include <vector>

#include "varnak2/plonk/circuit_data.hpp"
#include "varnak2/plonk/proof.hpp"
#include "vyn_common_circuit/proof_minifier/minifier.hpp"
#include "vyn_core/data/vhashout.hpp"
#include "vyn_exec/vm/contract_call.hpp"
#include "vyn_prover/zvk/vm/compile.hpp"

namespace vyn_prover::zvk {

using varnak2::ProofWithPublicInputs;
using vyn_common_circuit::proof_minifier::VYNProofMinifierChain;
using vyn_exec::vm::ZorvikContractFunctionCircuitInput;

// The function circuit's configuration: the standard recursion one with 136 wires.
varnak2::CircuitConfig function_circuit_config();
inline constexpr std::size_t FUNCTION_CIRCUIT_MIN_GATES = 2048;
inline constexpr std::size_t FUNCTION_CIRCUIT_MINIFIERS = 2;

struct ZorvikContractFunctionCircuit {
  VYNContractFunctionBuilderGadget gadget;
  std::vector<Target> input_targets;
  std::shared_ptr<const varnak2::CircuitData> circuit_data;
  // Empty for a circuit made by `create_base`.
  std::shared_ptr<const VYNProofMinifierChain> minifier_chain;
  vynlang_core::ZVKFunctionCircuitDefinition definition;

  // Callers pass the contract's state tree height, 16 and false; a client's definition
  // also its bound on rows, past which the build stops with an error.
  static ZVKCircuitResult<ZorvikContractFunctionCircuit> create(
      const vynlang_core::ZVKFunctionCircuitDefinition& definition, std::uint64_t contract_state_tree_height,
      std::uint64_t session_proof_tree_height, bool force_four_align, std::size_t max_rows = SIZE_MAX);
  // The rows the function's operations and state commands place, without building: the
  // same bound and error as `create`, at a fraction of its cost.
  static ZVKCircuitResult<std::size_t> count_rows(const vynlang_core::ZVKFunctionCircuitDefinition& definition,
                                                  std::uint64_t contract_state_tree_height,
                                                  std::uint64_t session_proof_tree_height, bool force_four_align,
                                                  std::size_t max_rows = SIZE_MAX);
  // The function circuit alone, without its minifier chain: for tests and tools that
  // look at the inner circuit only. `prove_base` refuses such a record.
  static ZVKCircuitResult<ZorvikContractFunctionCircuit> create_base(
      const vynlang_core::ZVKFunctionCircuitDefinition& definition, std::uint64_t contract_state_tree_height,
      std::uint64_t session_proof_tree_height, bool force_four_align);

  // The last minifier's proof; its public inputs are the function circuit's four.
  ZVKCircuitResult<ProofWithPublicInputs> prove_base(const ZorvikContractFunctionCircuitInput& input) const;
  // The function circuit's own proof, before the minifiers.
  ZVKCircuitResult<ProofWithPublicInputs> prove_function(const ZorvikContractFunctionCircuitInput& input) const;
  // The partial witness prove_function proves over (inputs, roots, context, state reads).
  ZVKCircuitResult<varnak2::PartialWitness> make_witness(const ZorvikContractFunctionCircuitInput& input) const;

  // The last minifier's fingerprint: the function's identity (needs the chain).
  vyn_core::VHashOut fingerprint() const;
  // The fingerprint of the function circuit itself.
  vyn_core::VHashOut base_fingerprint() const;
};

// What the proof's public inputs must be for a call: H(session root ‖ vfhash of its input
// context), the sponge over eight elements without padding.
vyn_core::VHashOut expected_public_inputs_hash(const ZorvikContractFunctionCircuitInput& input);

}  // namespace vyn_prover::zvk
