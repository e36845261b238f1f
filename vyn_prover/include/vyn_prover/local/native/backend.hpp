#pragma once
// The proving-backend interface: every proof a user session needs, made in this process
// or by a prove proxy. A backend is also the prover of the session tree's nodes.
// Operations are const and safe to call from several threads at once.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "varnak2/plonk/proof.hpp"
#include "vyn_common_circuit/treeprover/vrecursion/manager.hpp"
#include "vyn_core/data/vhashout.hpp"
#include "vyn_crypto/signature/secp256k1/core.hpp"
#include "vyn_data/ups/step_inputs.hpp"
#include "vyn_data/vdata/records.hpp"
#include "vyn_exec/vm/contract_call.hpp"
#include "vyn_prover/local/native/common_data.hpp"
#include "vyn_prover/sdc/circuit.hpp"
#include "vyn_store/controllers/local/session_info.hpp"

namespace vyn_prover::local::native {

using varnak2::ProofWithPublicInputs;
using varnak2::VerifierOnlyCircuitData;
using vyn_common_circuit::treeprover::vrecursion::AggProofRecord;
using vyn_common_circuit::treeprover::vrecursion::DeltaProof;
using vyn_common_circuit::treeprover::vrecursion::MerkleProof;
using vyn_common_circuit::treeprover::vrecursion::VStandardBinaryTreeCircuitType;
using vyn_store::controllers::local::session_info::SessionCircuitInfoStore;

// A failed backend operation: the display text of the layer that failed, passed up as is.
struct BackendError {
  std::string message;
  const std::string& what() const { return message; }
};

template <class T>
using BackendResult = std::expected<T, BackendError>;

inline std::unexpected<BackendError> backend_error(std::string message) {
  return std::unexpected(BackendError{std::move(message)});
}

// A contract's code as a prove proxy's registry keys it: SHA-256 of its record encoding.
using ContractCodeHash = std::array<uint8_t, 32>;
ContractCodeHash contract_code_hash(const vyn_data::vdata::ContractCodeDefinition& code);
// 64 lowercase hexadecimal digits, and back (none for any other text).
std::string code_hash_text(const ContractCodeHash& hash);
std::optional<ContractCodeHash> code_hash_from_text(std::string_view text);

class ProveProxyRpcTrait : public vyn_common_circuit::treeprover::vrecursion::PortableVTreeRecursionCircuitsProveTrait {
 public:
  virtual BackendResult<ProofWithPublicInputs> prove_ups_start(const vyn_data::ups::UPSStartStepInput& input) const = 0;
  virtual BackendResult<void> register_contract_circuits(uint64_t contract_id,
                                                         const vyn_data::vdata::ContractCodeDefinition& code) const = 0;
  // The position of the first function of the contract with that name.
  virtual BackendResult<uint64_t> get_method_id(uint64_t contract_id, const std::string& method_name) const = 0;
  // The public face (last minifier) of the function circuit at `method_id`.
  virtual BackendResult<VCommonCircuitData> get_contract_method_common_data(uint64_t contract_id,
                                                                            uint32_t method_id) const = 0;
  virtual BackendResult<ProofWithPublicInputs> prove_contract_call(
      uint64_t contract_id, uint32_t method_id, const vyn_exec::vm::ZorvikContractFunctionCircuitInput& input) const = 0;
  // The same three for the code with that hash among those registered under the id: a prove
  // proxy keeps every client's registration, and a client names the code it registered. A
  // backend with one code per id answers them as the three above.
  virtual BackendResult<uint64_t> get_method_id_of_code(uint64_t contract_id, const ContractCodeHash& code,
                                                        const std::string& method_name) const {
    return get_method_id(contract_id, method_name);
  }
  virtual BackendResult<VCommonCircuitData> get_contract_method_common_data_of_code(uint64_t contract_id,
                                                                                    const ContractCodeHash& code,
                                                                                    uint32_t method_id) const {
    return get_contract_method_common_data(contract_id, method_id);
  }
  virtual BackendResult<ProofWithPublicInputs> prove_contract_call_of_code(
      uint64_t contract_id, const ContractCodeHash& code, uint32_t method_id,
      const vyn_exec::vm::ZorvikContractFunctionCircuitInput& input) const {
    return prove_contract_call(contract_id, method_id, input);
  }
  virtual BackendResult<ProofWithPublicInputs> prove_ups_cfc_standard_tx(
      const vyn_data::ups::UPSCFCStandardTransactionCircuitInput& input) const = 0;
  virtual BackendResult<ProofWithPublicInputs> prove_ups_cfc_deferred_tx(
      const vyn_data::ups::UPSCFCDeferredTransactionCircuitInput& input) const = 0;
  virtual BackendResult<ProofWithPublicInputs> prove_zk_sign(const VHashOut& private_key,
                                                             const VHashOut& sig_hash) const = 0;
  virtual BackendResult<ProofWithPublicInputs> prove_secp_sign(
      const vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature& signature) const = 0;
  // `store` resolves the root's circuit on the local route; a proxy uses its own.
  virtual BackendResult<ProofWithPublicInputs> prove_ups_end_cap(const SessionCircuitInfoStore& store,
                                                                 const vyn_data::ups::UPSEndCapFromProofTreeGadgetInput& input,
                                                                 const AggProofRecord& root) const = 0;

  // Builds a software-defined signature circuit and answers its fingerprint; this
  // default builds it here and keeps nothing (the wallet keeps the circuits it builds).
  virtual BackendResult<VHashOut> register_software_defined_circuit(const sdc::SoftwareDefinedSignatureInput& input) const;
  // A prove proxy's client: circuits registered through it live in the proxy.
  virtual bool proves_remotely() const { return false; }

  // The left-leaf-right-aggregate node, which the session tree never asks for: only the
  // local circuits prove it.
  virtual BackendResult<ProofWithPublicInputs> prove_left_leaf_right_agg_circuit(
      const DeltaProof& left_insert_leaf_proof, const ProofWithPublicInputs& left_proof,
      const VerifierOnlyCircuitData& left_verifier_data, const MerkleProof& right_agg_whitelist_merkle_proof,
      const vyn_crypto::common::VRecursionAggStandardHeader& right_agg_proof_header,
      const ProofWithPublicInputs& right_proof, const VerifierOnlyCircuitData& right_verifier_data) const {
    return backend_error("not implemented");
  }

  // The circuits' public description; verifier getters read it without proving.
  virtual const LocalCommonCircuitsData& common_circuits_data() const = 0;
  // Registers the step, end-cap and tree circuits and their whitelist proofs; the first
  // entry the store holds with other data ends it with the store's error.
  BackendResult<void> register_info(SessionCircuitInfoStore& store) const;

  VerifierOnlyCircuitData ups_start_circuit_verifier_config() const;
  VerifierOnlyCircuitData ups_cfc_standard_tx_circuit_verifier_config() const;
  VerifierOnlyCircuitData ups_cfc_deferred_tx_circuit_verifier_config() const;
  VerifierOnlyCircuitData zk_circuit_verifier_config() const;
  VHashOut secp_circuit_fingerprint() const;
  VerifierOnlyCircuitData secp_circuit_verifier_config() const;
  // Types 0 and 6 name no circuit: "tried to get verifier data for a circuit with type
  // None" / "... Root".
  BackendResult<VerifierOnlyCircuitData> try_get_verifier_data_by_type(VStandardBinaryTreeCircuitType t) const;

  // The tree manager's view, from the common data. The manager only asks for the types
  // it made itself, so None and Root are broken invariants here.
  VerifierOnlyCircuitData get_verifier_data_by_type(VStandardBinaryTreeCircuitType t) const override;
  const vyn_crypto::common::SimpleVTreeRecursionManagerInclusionProofs& circuit_inclusion_proofs() const override {
    return common_circuits_data().circuit_inclusion_proofs;
  }
  VHashOut fingerprint_by_type(VStandardBinaryTreeCircuitType t) const override;
};

}  // namespace vyn_prover::local::native
