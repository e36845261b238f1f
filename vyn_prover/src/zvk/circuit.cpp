/*
 * Turns a contract function definition into a circuit, then fills and proves that circuit for a
 * given call. Building lays down the function gadget, hashes the session root and transaction
 * context into four public inputs and, on request, adds a minifier chain on top. Proving writes
 * the call's data into the targets kept from the build, makes the inner proof and, for the wrapped
 * form, passes it through the chain. The public hash can also be computed outside the circuit,
 * which must combine the same data in the same order.
 */
#include "vyn_prover/zvk/circuit.hpp"

#include <string>

#include "varnak2/gates/noop.hpp"
#include "varnak2/plonk/circuit_builder.hpp"
#include "varnak2/plonk/prover.hpp"
#include "vyn_common_circuit/builder/pad_circuit.hpp"
#include "vyn_common_circuit/u32/gates/comparison.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "zvk/lift.hpp"

namespace vyn_prover::zvk {

namespace {

using field::GoldilocksField;

ZVKCircuitResult<ZorvikContractFunctionCircuit> build(const vynlang_core::ZVKFunctionCircuitDefinition& definition,
                                                      std::uint64_t contract_state_tree_height,
                                                      std::uint64_t session_proof_tree_height, bool force_four_align,
                                                      bool with_minifiers, std::size_t max_rows = SIZE_MAX) {
  CircuitBuilder builder(function_circuit_config());
  ZorvikContractFunctionCircuit c;
  // One target per declared circuit input, in definition order. The gadget takes its vector by
  // value, so this copy stays usable for make_witness.
  c.input_targets = builder.new_virtual_targets(definition.circuit_inputs.size());
  auto gadget = VYNContractFunctionBuilderGadget::add_virtual_to(builder, definition, contract_state_tree_height,
                                                                 session_proof_tree_height, c.input_targets,
                                                                 force_four_align, max_rows);
  if (!gadget) return std::unexpected(std::move(gadget.error()));
  c.gadget = std::move(*gadget);

  const HashOutTarget ctx_hash = c.gadget.tx_input_ctx.to_hash(builder);
  // The preimage is eight elements: four of the session root, then four of the context hash.
  // expected_public_inputs_hash repeats this order, so change both together.
  std::vector<Target> pi_in(c.gadget.session_proof_tree_root.elements.begin(),
                            c.gadget.session_proof_tree_root.elements.end());
  pi_in.insert(pi_in.end(), ctx_hash.elements.begin(), ctx_hash.elements.end());
  for (const Target& t : builder.hash_n_to_m_no_pad(pi_in, 4)) builder.append_public_input(t);

  // The common gates go in before the padding, so rows they add count towards the minimum. No-op
  // rows fill the rest, and a function already at or above the minimum gets none.
  vyn_common_circuit::builder::add_vyn_type_b_common_gates(builder);
  while (builder.row_count() < FUNCTION_CIRCUIT_MIN_GATES) builder.add_gate(varnak2::NoopGate{}, {});

  auto [data, ok] = builder.try_build_with_options(true);
  if (!ok) return zvk_circuit_error("Failed to build circuit");
  c.circuit_data = std::make_shared<const varnak2::CircuitData>(std::move(data));
  if (with_minifiers) {
    const std::vector<varnak2::GateRef> extra{
        varnak2::GateRef::make<vyn_common_circuit::u32::gates::ComparisonGate>(32, 16)};
    // The chain is derived from this circuit's verifier and common data, so it can only be made
    // once circuit_data is set.
    c.minifier_chain = std::make_shared<const VYNProofMinifierChain>(VYNProofMinifierChain::new_add_gates(
        c.circuit_data->verifier_data, c.circuit_data->common_data, FUNCTION_CIRCUIT_MINIFIERS, extra));
  }
  // make_witness walks the state commands again from this copy, so it has to be the definition the
  // gadget was compiled from.
  c.definition = definition;
  return c;
}

using detail::lift;

}  // namespace

// Shared by build and count_rows, so both lay out rows under the same configuration.
varnak2::CircuitConfig function_circuit_config() { return varnak2::CircuitConfig::wide_recursion_config(); }

ZVKCircuitResult<ZorvikContractFunctionCircuit> ZorvikContractFunctionCircuit::create(
    const vynlang_core::ZVKFunctionCircuitDefinition& definition, std::uint64_t contract_state_tree_height,
    std::uint64_t session_proof_tree_height, bool force_four_align, std::size_t max_rows) {
  return build(definition, contract_state_tree_height, session_proof_tree_height, force_four_align, true, max_rows);
}

// Runs the gadget on a throwaway builder and never builds a circuit. The result leaves out what
// build() adds afterwards: the context and public input hashes, the common gates and the padding.
ZVKCircuitResult<std::size_t> ZorvikContractFunctionCircuit::count_rows(
    const vynlang_core::ZVKFunctionCircuitDefinition& definition, std::uint64_t contract_state_tree_height,
    std::uint64_t session_proof_tree_height, bool force_four_align, std::size_t max_rows) {
  CircuitBuilder builder(function_circuit_config());
  const auto inputs = builder.new_virtual_targets(definition.circuit_inputs.size());
  auto gadget = VYNContractFunctionBuilderGadget::add_virtual_to(builder, definition, contract_state_tree_height,
                                                                 session_proof_tree_height, inputs, force_four_align, max_rows);
  if (!gadget) return std::unexpected(std::move(gadget.error()));
  return builder.row_count();
}

// Skips the minifier chain and sets no row bound. On the result prove_function works, while
// prove_base returns an error and fingerprint() a default hash.
ZVKCircuitResult<ZorvikContractFunctionCircuit> ZorvikContractFunctionCircuit::create_base(
    const vynlang_core::ZVKFunctionCircuitDefinition& definition, std::uint64_t contract_state_tree_height,
    std::uint64_t session_proof_tree_height, bool force_four_align) {
  return build(definition, contract_state_tree_height, session_proof_tree_height, force_four_align, false);
}

ZVKCircuitResult<varnak2::PartialWitness> ZorvikContractFunctionCircuit::make_witness(
    const ZorvikContractFunctionCircuitInput& input) const {
  varnak2::PartialWitness pw;
  // Inputs pair with targets by position, so the counts must be equal; the context and state reads
  // are written only after this passes.
  if (input.inputs.size() != input_targets.size())
    return zvk_circuit_error("expected " + std::to_string(input_targets.size()) + " circuit inputs, got " +
                             std::to_string(input.inputs.size()));
  VYN_ZC_CHECK(lift(pw.set_target_arr(input_targets, input.inputs)));
  VYN_ZC_CHECK(lift(pw.set_hash_target(gadget.session_proof_tree_root, input.session_proof_tree_root.hash)));
  VYN_ZC_CHECK(lift(gadget.tx_input_ctx.set_witness(pw, input.tx_input_ctx)));
  // A state read that cannot be assigned leaves the call unprovable: report it before
  // spending a proof on it.
  VYN_ZC_CHECK(gadget.state_reader.set_witness(pw, input, definition));
  return pw;
}

ZVKCircuitResult<ProofWithPublicInputs> ZorvikContractFunctionCircuit::prove_function(
    const ZorvikContractFunctionCircuitInput& input) const {
  VYN_ZC_TRY(pw, make_witness(input));
  auto proof = varnak2::prove(*circuit_data, std::move(pw));
  if (!proof) return zvk_circuit_error(std::string(proof.error().what()));
  return std::move(*proof);
}

ZVKCircuitResult<ProofWithPublicInputs> ZorvikContractFunctionCircuit::prove_base(
    const ZorvikContractFunctionCircuitInput& input) const {
  // Checked first, so that no time goes into an inner proof that could not be wrapped.
  if (!minifier_chain) return zvk_circuit_error("this function circuit was built without its minifier chain");
  VYN_ZC_TRY(inner, prove_function(input));
  auto proof = minifier_chain->prove(inner);
  if (!proof) return zvk_circuit_error(std::string(proof.error().what()));
  return std::move(*proof);
}

// Identifies the end of the minifier chain, not the function circuit itself; base_fingerprint
// covers the latter from its verifier data.
vyn_core::VHashOut ZorvikContractFunctionCircuit::fingerprint() const {
  return vyn_core::VHashOut{minifier_chain ? minifier_chain->fingerprint() : varnak2::HashOut{}};
}

vyn_core::VHashOut ZorvikContractFunctionCircuit::base_fingerprint() const {
  return vyn_core::VHashOut{vyn_crypto::common::get_circuit_fingerprint_generic(circuit_data->verifier_data)};
}

// Native counterpart of the hash that build() exposes: root elements first, then those of the
// context hash.
vyn_core::VHashOut expected_public_inputs_hash(const ZorvikContractFunctionCircuitInput& input) {
  const vyn_core::VHashOut ctx = input.tx_input_ctx.vfhash();
  std::vector<GoldilocksField> in(input.session_proof_tree_root.elements().begin(),
                                  input.session_proof_tree_root.elements().end());
  in.insert(in.end(), ctx.elements().begin(), ctx.elements().end());
  return vyn_crypto::hash::v_hash_many(in);
}

}  // namespace vyn_prover::zvk
