#pragma once
// Software-defined signature keys: a ZK key whose signature circuit also proves a
// predicate of its owner's choosing, either a compiled contract function that may read
// but not change its contract's state, or an in-process sign option. The public inputs
// are those of a plain ZK signature, H(sighash ‖ public-key parameter); the last
// minifier's fingerprint, registered with the key, names the predicate.

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "varnak2/plonk/circuit_data.hpp"
#include "varnak2/plonk/proof.hpp"
#include "vyn_common_circuit/proof_minifier/minifier.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_exec/vm/contract_call.hpp"
#include "vyn_prover/sdc/simple_sign.hpp"
#include "vyn_prover/zvk/vm/compile.hpp"

namespace vyn_prover::sdc {

using varnak2::HashOutTarget;
using varnak2::ProofWithPublicInputs;
using vyn_core::VHashOut;
using vyn_exec::vm::ZorvikContractFunctionCircuitInput;

inline constexpr std::size_t SDC_MIN_GATES = 2048;
inline constexpr std::size_t SDC_MINIFIERS = 2;

// The key's public-key parameter: the one ZK key layout, so it equals the parameter of a
// plain ZK key with the same four elements.
VHashOut get_sdc_public_key_param(const VHashOut& private_key);

// A contract-function signing gadget.
struct VSoftwareDefinedSignatureInput {
  vynlang_core::ZVKFunctionCircuitDefinition fn_def;
  uint64_t contract_id = 0;
  uint8_t contract_state_tree_height = 0;
  uint8_t session_proof_tree_height = 0;
  bool force_four_align = false;
  friend bool operator==(const VSoftwareDefinedSignatureInput&, const VSoftwareDefinedSignatureInput&) = default;
};

struct VSoftwareDefinedSignatureWitnessInput {
  ZorvikContractFunctionCircuitInput cfc_input;
  friend bool operator==(const VSoftwareDefinedSignatureWitnessInput&, const VSoftwareDefinedSignatureWitnessInput&) = default;
};

// A sign-option gadget; exists only inside a process.
struct SignOptionInput {
  std::unique_ptr<SoftwareDefinedSignTrait> sign_option;
  std::size_t num_inputs = 0;
  uint8_t contract_state_tree_height = 0;
};

using SoftwareDefinedSignatureInput = std::variant<VSoftwareDefinedSignatureInput, SignOptionInput>;

struct SignOptionWitnessInput {
  simple_sign::StateReader reader;
  std::vector<field::GoldilocksField> inputs;
};

using SoftwareDefinedSignatureWitnessInput = std::variant<VSoftwareDefinedSignatureWitnessInput, SignOptionWitnessInput>;

struct VSoftwareDefinedSignatureGadget {
  zvk::VYNContractFunctionBuilderGadget builder_gadget;
  vynlang_core::ZVKFunctionCircuitDefinition fn_def;
  uint64_t contract_id = 0;
  bool force_four_align = false;
  uint8_t contract_state_tree_height = 0;
  uint8_t session_proof_tree_height = 0;
  std::vector<varnak2::Target> input_targets;

  static SdcResult<VSoftwareDefinedSignatureGadget> add_signature_circuit(varnak2::CircuitBuilder& builder,
                                                                          const VSoftwareDefinedSignatureInput& input,
                                                                          std::size_t max_rows = SIZE_MAX);
  SdcResult<void> set_signature_circuit_witness(varnak2::PartialWitness& witness,
                                                const VSoftwareDefinedSignatureWitnessInput& input) const;
};

struct PSoftwareDefinedSignatureGadget {
  simple_sign::StateReaderGadget state_reader;
  std::vector<varnak2::Target> input_targets;
  std::unique_ptr<SoftwareDefinedSignTrait> sign_option;
  std::size_t num_inputs = 0;
  uint8_t contract_state_tree_height = 0;

  static SdcResult<PSoftwareDefinedSignatureGadget> add_signature_circuit(varnak2::CircuitBuilder& builder,
                                                                          const SignOptionInput& input);
  SdcResult<void> set_signature_circuit_witness(varnak2::PartialWitness& witness, const SignOptionWitnessInput& input) const;
};

using SoftwareDefinedSignatureGadget = std::variant<VSoftwareDefinedSignatureGadget, PSoftwareDefinedSignatureGadget>;

// A function's circuit that grows past `max_rows` rows is an error (a sign option is built in).
SdcResult<SoftwareDefinedSignatureGadget> add_signature_circuit(varnak2::CircuitBuilder& builder,
                                                                const SoftwareDefinedSignatureInput& input,
                                                                std::size_t max_rows = SIZE_MAX);
// A witness of the other form than the gadget: "invalid input type".
SdcResult<void> set_signature_circuit_witness(const SoftwareDefinedSignatureGadget& gadget, varnak2::PartialWitness& witness,
                                              const SoftwareDefinedSignatureWitnessInput& input);

class SoftwareDefinedSignatureCircuit {
 public:
  // Deterministic: one input, one circuit and fingerprint. A client's function is built
  // only up to `max_rows` rows.
  static SdcResult<SoftwareDefinedSignatureCircuit> create(const SoftwareDefinedSignatureInput& input,
                                                           std::size_t max_rows = SIZE_MAX);

  // The last minifier's proof; a wrong key still proves, for another parameter.
  SdcResult<ProofWithPublicInputs> prove(const VHashOut& private_key, const SoftwareDefinedSignatureWitnessInput& input,
                                         const VHashOut& sig_hash) const;
  // Rebuilt from the input the gadget keeps: equal, fingerprint included.
  SdcResult<SoftwareDefinedSignatureCircuit> clone() const;
  // The input this circuit was built from.
  SoftwareDefinedSignatureInput input() const;

  bool is_sign_option() const { return std::holds_alternative<PSoftwareDefinedSignatureGadget>(gadget_); }
  const SoftwareDefinedSignatureGadget& gadget() const { return gadget_; }
  const varnak2::HashOutTarget& private_key_target() const { return private_key_target_; }
  const varnak2::HashOutTarget& sig_hash_target() const { return sig_hash_target_; }
  const varnak2::CircuitData& circuit_data() const { return *circuit_data_; }
  const vyn_common_circuit::proof_minifier::VYNProofMinifierChain& minifier_chain() const { return *minifier_chain_; }
  // The last minifier's: what the key registers and the end cap checks.
  VHashOut fingerprint() const { return VHashOut{minifier_chain_->fingerprint()}; }
  const varnak2::VerifierOnlyCircuitData& verifier_data() const { return minifier_chain_->circuit_data().verifier_data; }

 private:
  varnak2::HashOutTarget private_key_target_;
  varnak2::HashOutTarget sig_hash_target_;
  SoftwareDefinedSignatureGadget gadget_;
  std::shared_ptr<const varnak2::CircuitData> circuit_data_;
  std::shared_ptr<const vyn_common_circuit::proof_minifier::VYNProofMinifierChain> minifier_chain_;
};

// The built-in sign option over a contract state tree of that height, as users register it.
SignOptionInput simple_sign_input(uint8_t contract_state_tree_height);
// The fingerprint a key of that sign option registers: builds the circuit once (seconds).
SdcResult<VHashOut> simple_sign_fingerprint(uint8_t contract_state_tree_height);

// H(sighash ‖ param): the four public inputs of a signature by the key with that parameter.
VHashOut sdc_signature_public_inputs(const VHashOut& sig_hash, const VHashOut& public_key_param);

// JSON forms, members in declaration order; unknown members are skipped, a missing or
// repeated one refused.
vyn_core::record::Json to_json(const VSoftwareDefinedSignatureInput& v);
SdcResult<VSoftwareDefinedSignatureInput> software_defined_input_from_json(const vyn_core::record::Json& j);
vyn_core::record::Json to_json(const VSoftwareDefinedSignatureWitnessInput& v);
SdcResult<VSoftwareDefinedSignatureWitnessInput> software_defined_witness_from_json(const vyn_core::record::Json& j);

}  // namespace vyn_prover::sdc
