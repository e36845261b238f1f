#pragma once
// The proving backend of a prove proxy: each operation is one blocking JSON-RPC call.
// The proxy's circuit description is fetched once at creation and answers every verifier
// getter without a round trip. No call is retried. The proxy keeps every client's code
// for an id apart: the look-ups of a contract name the code this client registered.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "vyn_prover/local/native/backend.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"

namespace vyn_prover::local::native {

inline constexpr std::chrono::seconds REMOTE_CREATE_TIMEOUT{30};
inline constexpr std::chrono::seconds REMOTE_PROVE_TIMEOUT{360};

// "prove proxy rpc call failed `RpcError { code: ..., message: \"...\", data: ... }`".
std::string rpc_call_failed_text(const vyn_rollup_utils::rpc::ErrorObject& error);

class ProveProxyRpcProvider final : public ProveProxyRpcTrait {
 public:
  // `call_timeout` bounds each proving call (a setting for tests; 360 s otherwise).
  static BackendResult<std::shared_ptr<ProveProxyRpcProvider>> new_with_config(
      const std::string& url, std::chrono::milliseconds call_timeout = REMOTE_PROVE_TIMEOUT);

  BackendResult<ProofWithPublicInputs> prove_ups_start(const vyn_data::ups::UPSStartStepInput& input) const override;
  BackendResult<void> register_contract_circuits(uint64_t contract_id,
                                                 const vyn_data::vdata::ContractCodeDefinition& code) const override;
  BackendResult<uint64_t> get_method_id(uint64_t contract_id, const std::string& method_name) const override;
  BackendResult<VCommonCircuitData> get_contract_method_common_data(uint64_t contract_id,
                                                                    uint32_t method_id) const override;
  BackendResult<ProofWithPublicInputs> prove_contract_call(
      uint64_t contract_id, uint32_t method_id, const vyn_exec::vm::ZorvikContractFunctionCircuitInput& input) const override;
  BackendResult<ProofWithPublicInputs> prove_ups_cfc_standard_tx(
      const vyn_data::ups::UPSCFCStandardTransactionCircuitInput& input) const override;
  BackendResult<ProofWithPublicInputs> prove_ups_cfc_deferred_tx(
      const vyn_data::ups::UPSCFCDeferredTransactionCircuitInput& input) const override;
  BackendResult<ProofWithPublicInputs> prove_zk_sign(const VHashOut& private_key, const VHashOut& sig_hash) const override;
  BackendResult<ProofWithPublicInputs> prove_secp_sign(
      const vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature& signature) const override;
  BackendResult<ProofWithPublicInputs> prove_ups_end_cap(const SessionCircuitInfoStore& store,
                                                         const vyn_data::ups::UPSEndCapFromProofTreeGadgetInput& input,
                                                         const AggProofRecord& root) const override;
  // The proxy builds and keeps the circuit; a sign option has no wire form ("not
  // implemented", nothing sent).
  BackendResult<VHashOut> register_software_defined_circuit(const sdc::SoftwareDefinedSignatureInput& input) const override;
  bool proves_remotely() const override { return true; }
  const LocalCommonCircuitsData& common_circuits_data() const override { return common_; }

  varnak2::ProveResult prove_single_leaf_circuit(const VHashOut&, const DeltaProof&, const ProofWithPublicInputs&,
                                                 const VerifierOnlyCircuitData&) const override;
  varnak2::ProveResult prove_two_leaf_circuit(const VHashOut&, const DeltaProof&, const ProofWithPublicInputs&,
                                              const VerifierOnlyCircuitData&, const DeltaProof&,
                                              const ProofWithPublicInputs&, const VerifierOnlyCircuitData&) const override;
  varnak2::ProveResult prove_two_agg_circuit(const MerkleProof&, const vyn_crypto::common::VRecursionAggStandardHeader&,
                                             const ProofWithPublicInputs&, const VerifierOnlyCircuitData&,
                                             const MerkleProof&, const vyn_crypto::common::VRecursionAggStandardHeader&,
                                             const ProofWithPublicInputs&, const VerifierOnlyCircuitData&) const override;
  varnak2::ProveResult prove_left_agg_right_leaf_circuit(const MerkleProof&,
                                                         const vyn_crypto::common::VRecursionAggStandardHeader&,
                                                         const ProofWithPublicInputs&, const VerifierOnlyCircuitData&,
                                                         const DeltaProof&, const ProofWithPublicInputs&,
                                                         const VerifierOnlyCircuitData&) const override;

  const std::string& url() const { return url_; }

  // One call: the decoded `result`, or the transport's, the decoder's or the server's error.
  BackendResult<vyn_rollup_utils::rpc::Json> call(const std::string& method, vyn_rollup_utils::rpc::Json params) const;

 private:
  ProveProxyRpcProvider(std::string url, LocalCommonCircuitsData common, vyn_rollup_utils::rpc::HttpClient client)
      : url_(std::move(url)), common_(std::move(common)), client_(std::move(client)) {}
  BackendResult<ProofWithPublicInputs> prove(const std::string& method, vyn_rollup_utils::rpc::Json params) const;
  // Adds the hash of the code registered for the id, if this client registered one.
  void name_code(uint64_t contract_id, vyn_rollup_utils::rpc::Json& params) const;

  mutable std::mutex codes_lock_;
  mutable std::unordered_map<uint64_t, ContractCodeHash> codes_;
  std::string url_;
  LocalCommonCircuitsData common_;
  vyn_rollup_utils::rpc::HttpClient client_;
};

}  // namespace vyn_prover::local::native
