#pragma once
// Proving backends. `VYNUPSStepCircuitManager` holds every circuit a user proving session
// needs for one network, built in process: the session set (start, the two call steps,
// their whitelist, the session tree's recursion circuits with theirs, the end cap), the
// contract-circuit registry and the two signature circuits. `VCircuitManager` is the
// backend a wallet owns: this local one or a prove proxy's client.

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <tbb/concurrent_hash_map.h>

#include "vyn_common_circuit/circuits/l1_secp256k1_signature.hpp"
#include "vyn_common_circuit/circuits/zk_signature.hpp"
#include "vyn_core/data/vhashout.hpp"
#include "vyn_prover/local/native/backend.hpp"
#include "vyn_prover/local/native/circuit_cache.hpp"
#include "vyn_rollup_circuit/ups/session_circuit_set.hpp"
#include "vynlang_core/zvk/vm/compile.hpp"

namespace vyn_prover {

namespace zvk {
// A contract function's circuit with its minifier chain (the contract circuit compiler's).
struct ZorvikContractFunctionCircuit;
}  // namespace zvk

using vyn_core::VHashOut;

// Contract id → function circuits placed here already built (tools, tests), in the order of
// the contract's code definition. Registered contracts are kept apart and built on use.
using ContractCircuitRegistry =
    tbb::concurrent_hash_map<uint64_t, std::vector<std::shared_ptr<const zvk::ZorvikContractFunctionCircuit>>>;

// What clients may make the manager keep and build: the prove proxy serves anyone, so one
// request must not build a circuit of millions of rows, nor the registry or the built
// circuits grow without end. Past the registry's bounds the least recently used
// registrations give way; past the memory bound, the least recently used built circuits.
struct ContractCircuitLimits {
  size_t max_contracts = 256;                   // registrations kept: one contract id with one code
  uint64_t max_total_rows = uint64_t{1} << 22;  // of their function circuits, minifiers included
  size_t max_functions = 64;                    // of one contract
  size_t max_operations = 1 << 16;              // definitions and state commands of one function
  uint64_t max_function_rows = uint64_t{1} << 18;
  size_t max_circuit_bytes = local::native::DEFAULT_CIRCUIT_CACHE_BYTES;  // built circuits kept
};

using local::native::BackendResult;
using local::native::LocalCommonCircuitsData;
using local::native::ProveProxyRpcTrait;
using local::native::VCommonCircuitData;
using varnak2::ProofWithPublicInputs;
using varnak2::VerifierOnlyCircuitData;

class VYNUPSStepCircuitManager final : public ProveProxyRpcTrait {
 public:
  // Builds every circuit; takes tens of seconds and gigabytes. Deterministic: every
  // build for one network id has the same fingerprints and whitelist roots.
  static VYNUPSStepCircuitManager new_with_config(uint64_t network_id);
  // Over a session set built elsewhere (the coordinator's circuit library holds the same
  // one): only the two signature circuits are built here.
  static VYNUPSStepCircuitManager from_session_circuits(vyn_rollup_circuit::ups::UPSSessionCircuitSet session);

  uint64_t network_id() const { return session_.network_id; }
  const vyn_rollup_circuit::ups::UPSSessionCircuitSet& session_circuits() const { return session_; }
  const vyn_common_circuit::circuits::VYNBasicZKSignatureCircuit& zk_signature_circuit() const { return *zk_signature_; }
  const vyn_common_circuit::circuits::L1Secp256K1SignatureCircuit& secp_signature_circuit() const {
    return *secp_signature_;
  }
  ContractCircuitRegistry& contract_circuits() const { return *contract_circuits_; }
  // Registrations past the new bounds give way at once; refusals made under the old ones are
  // forgotten.
  void set_contract_circuit_limits(const ContractCircuitLimits& limits) const;
  ContractCircuitLimits contract_circuit_limits() const;
  // Where built function circuits are kept; a prove proxy keeps its software-defined
  // circuits in it too, under one bound.
  const std::shared_ptr<local::native::CircuitCache>& circuit_cache() const { return cache_; }
  // The circuit of a registered function as kept now, without building it: null when it is
  // not built or was dropped.
  std::shared_ptr<const zvk::ZorvikContractFunctionCircuit> kept_function_circuit(uint64_t contract_id,
                                                                                  uint32_t method_id) const;
  // Registrations kept, and the functions registrations walked to check them (a function
  // known or refused before is not walked again).
  size_t registered_contracts() const;
  uint64_t functions_walked() const;

  // The last minifier's fingerprint of the basic ZK signature circuit.
  VHashOut zk_circuit_fingerprint() const { return zk_signature_->fingerprint(); }

  // Proving backend. A registration is keyed by the contract id and the code's hash: any
  // client may register any code under any id, and none displaces another's. A look-up that
  // names no code takes the first code registered under the id that is still kept. A registration only checks
  // the code (a refused function is remembered and refused again unchecked); each function's
  // circuit is built when a call of it is first proven or described, once for every contract
  // with that function (the same definition and state tree height), outside the registry's
  // lock, and kept in the circuit cache.
  BackendResult<ProofWithPublicInputs> prove_ups_start(const vyn_data::ups::UPSStartStepInput& input) const override;
  BackendResult<void> register_contract_circuits(uint64_t contract_id,
                                                 const vyn_data::vdata::ContractCodeDefinition& code) const override;
  BackendResult<uint64_t> get_method_id(uint64_t contract_id, const std::string& method_name) const override;
  BackendResult<VCommonCircuitData> get_contract_method_common_data(uint64_t contract_id,
                                                                    uint32_t method_id) const override;
  BackendResult<ProofWithPublicInputs> prove_contract_call(
      uint64_t contract_id, uint32_t method_id, const vyn_exec::vm::ZorvikContractFunctionCircuitInput& input) const override;
  BackendResult<uint64_t> get_method_id_of_code(uint64_t contract_id, const local::native::ContractCodeHash& code,
                                                const std::string& method_name) const override;
  BackendResult<VCommonCircuitData> get_contract_method_common_data_of_code(uint64_t contract_id,
                                                                            const local::native::ContractCodeHash& code,
                                                                            uint32_t method_id) const override;
  BackendResult<ProofWithPublicInputs> prove_contract_call_of_code(
      uint64_t contract_id, const local::native::ContractCodeHash& code, uint32_t method_id,
      const vyn_exec::vm::ZorvikContractFunctionCircuitInput& input) const override;
  BackendResult<ProofWithPublicInputs> prove_ups_cfc_standard_tx(
      const vyn_data::ups::UPSCFCStandardTransactionCircuitInput& input) const override;
  BackendResult<ProofWithPublicInputs> prove_ups_cfc_deferred_tx(
      const vyn_data::ups::UPSCFCDeferredTransactionCircuitInput& input) const override;
  BackendResult<ProofWithPublicInputs> prove_zk_sign(const VHashOut& private_key, const VHashOut& sig_hash) const override;
  BackendResult<ProofWithPublicInputs> prove_secp_sign(
      const vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature& signature) const override;
  BackendResult<ProofWithPublicInputs> prove_ups_end_cap(const local::native::SessionCircuitInfoStore& store,
                                                         const vyn_data::ups::UPSEndCapFromProofTreeGadgetInput& input,
                                                         const local::native::AggProofRecord& root) const override;
  // The end cap over a root named by its type and fingerprint, as a proxy receives it.
  BackendResult<ProofWithPublicInputs> prove_ups_end_cap_by_fingerprint(
      const local::native::SessionCircuitInfoStore& store, const vyn_data::ups::UPSEndCapFromProofTreeGadgetInput& input,
      local::native::VStandardBinaryTreeCircuitType circuit_type, const VHashOut& fingerprint,
      const vyn_crypto::common::VRecursionAggStandardHeader& agg_header, const ProofWithPublicInputs& proof) const;
  // The left-leaf-right-aggregate node, which the tree manager never asks for.
  BackendResult<ProofWithPublicInputs> prove_left_leaf_right_agg_circuit(
      const vyn_core::DeltaMerkleProofCore<>& left_insert_leaf_proof, const ProofWithPublicInputs& left_proof,
      const VerifierOnlyCircuitData& left_verifier_data, const vyn_core::MerkleProofCore<>& right_agg_whitelist_merkle_proof,
      const vyn_crypto::common::VRecursionAggStandardHeader& right_agg_proof_header,
      const ProofWithPublicInputs& right_proof, const VerifierOnlyCircuitData& right_verifier_data) const override;

  const LocalCommonCircuitsData& common_circuits_data() const override { return common_; }

  // The session tree's nodes, with the local recursion circuits.
  using ProveProxyRpcTrait::get_verifier_data_by_type;
  varnak2::ProveResult prove_single_leaf_circuit(const VHashOut&, const local::native::DeltaProof&,
                                                 const ProofWithPublicInputs&,
                                                 const VerifierOnlyCircuitData&) const override;
  varnak2::ProveResult prove_two_leaf_circuit(const VHashOut&, const local::native::DeltaProof&,
                                              const ProofWithPublicInputs&, const VerifierOnlyCircuitData&,
                                              const local::native::DeltaProof&, const ProofWithPublicInputs&,
                                              const VerifierOnlyCircuitData&) const override;
  varnak2::ProveResult prove_two_agg_circuit(const local::native::MerkleProof&,
                                             const vyn_crypto::common::VRecursionAggStandardHeader&,
                                             const ProofWithPublicInputs&, const VerifierOnlyCircuitData&,
                                             const local::native::MerkleProof&,
                                             const vyn_crypto::common::VRecursionAggStandardHeader&,
                                             const ProofWithPublicInputs&, const VerifierOnlyCircuitData&) const override;
  varnak2::ProveResult prove_left_agg_right_leaf_circuit(const local::native::MerkleProof&,
                                                         const vyn_crypto::common::VRecursionAggStandardHeader&,
                                                         const ProofWithPublicInputs&, const VerifierOnlyCircuitData&,
                                                         const local::native::DeltaProof&, const ProofWithPublicInputs&,
                                                         const VerifierOnlyCircuitData&) const override;

 private:
  using CodeRef = std::optional<local::native::ContractCodeHash>;
  // One function's circuit, shared by every registration with the function; built on use
  // and kept in the cache under `cache_key`.
  struct FunctionSlot {
    vynlang_core::ZVKFunctionCircuitDefinition definition;
    uint16_t state_tree_height = 0;
    local::native::DefinitionHash key{};  // of the encoded definition and the height
    std::string cache_key;
    uint64_t rows = 0;   // with the minifiers; charged to the registry while it is held
    size_t holders = 0;  // registrations holding it, under the registry's lock
    std::mutex build;    // held while the circuit is built
  };
  struct Registration {
    uint64_t contract_id = 0;
    local::native::ContractCodeHash code{};
    std::vector<std::shared_ptr<FunctionSlot>> functions;
  };
  using Registrations = std::list<Registration>;

  // The functions of the registration `code` names under the id (the first one when none
  // is named), now the most recently used; none when the id holds no registration.
  std::optional<std::vector<std::shared_ptr<FunctionSlot>>> registered_functions(uint64_t contract_id,
                                                                                  const CodeRef& code) const;
  BackendResult<uint64_t> method_id_in(uint64_t contract_id, const CodeRef& code, const std::string& method_name) const;
  // The circuit at `method_id`: "contract {id} method {method_id} is not found".
  BackendResult<std::shared_ptr<const zvk::ZorvikContractFunctionCircuit>> find_function(uint64_t contract_id,
                                                                                          const CodeRef& code,
                                                                                          uint32_t method_id) const;
  BackendResult<VCommonCircuitData> common_data_in(uint64_t contract_id, const CodeRef& code, uint32_t method_id) const;
  BackendResult<ProofWithPublicInputs> prove_in(uint64_t contract_id, const CodeRef& code, uint32_t method_id,
                                                const vyn_exec::vm::ZorvikContractFunctionCircuitInput& input) const;
  // The circuit of `slot`, from the cache or built now.
  BackendResult<std::shared_ptr<const zvk::ZorvikContractFunctionCircuit>> built(FunctionSlot& slot) const;

  VYNUPSStepCircuitManager(vyn_rollup_circuit::ups::UPSSessionCircuitSet session,
                           std::shared_ptr<const vyn_common_circuit::circuits::VYNBasicZKSignatureCircuit> zk,
                           std::shared_ptr<const vyn_common_circuit::circuits::L1Secp256K1SignatureCircuit> secp);

  vyn_rollup_circuit::ups::UPSSessionCircuitSet session_;
  LocalCommonCircuitsData common_;
  std::unique_ptr<ContractCircuitRegistry> contract_circuits_;

  // The registrations, their functions and rows, under one lock.
  struct RegistryBudget {
    std::mutex lock;
    ContractCircuitLimits limits;
    Registrations registrations;  // most recently used first
    std::map<std::pair<uint64_t, local::native::ContractCodeHash>, Registrations::iterator> by_code;
    // The codes registered under each id, in the order they were first registered.
    std::unordered_map<uint64_t, std::vector<local::native::ContractCodeHash>> by_id;
    std::map<local::native::DefinitionHash, std::shared_ptr<FunctionSlot>> slots;
    uint64_t total_rows = 0;
    uint64_t walks = 0;
    local::native::RefusedDefinitions refused;

    // Drops the least recently used registration with the functions only it held.
    void drop_oldest(local::native::CircuitCache& cache);
    // Drops registrations until `count` more and `rows` more fit.
    void make_room(size_t count, uint64_t rows, local::native::CircuitCache& cache);
  };
  std::unique_ptr<RegistryBudget> budget_ = std::make_unique<RegistryBudget>();
  std::shared_ptr<local::native::CircuitCache> cache_ = std::make_shared<local::native::CircuitCache>();
  std::shared_ptr<const vyn_common_circuit::circuits::VYNBasicZKSignatureCircuit> zk_signature_;
  std::shared_ptr<const vyn_common_circuit::circuits::L1Secp256K1SignatureCircuit> secp_signature_;
};

// The proving backend a wallet owns, chosen once: the local circuits or a prove proxy.
// Copies share the backend.
class VCircuitManager {
 public:
  // The local backend; several wallets may share one manager.
  static VCircuitManager local(std::shared_ptr<VYNUPSStepCircuitManager> manager);
  // Any backend, such as a prove proxy's client.
  static VCircuitManager from_backend(std::shared_ptr<const ProveProxyRpcTrait> backend);

  // The local manager, or null for a backend that proves elsewhere.
  VYNUPSStepCircuitManager* local_manager() const { return local_.get(); }
  const ProveProxyRpcTrait& backend() const { return *backend_; }
  const ProveProxyRpcTrait* operator->() const { return backend_.get(); }

  // The fingerprint copied into every secp256k1 key's public-key information.
  VHashOut secp_circuit_fingerprint() const { return backend_->secp_circuit_fingerprint(); }
  // Registers the backend's session circuits in `store`, local or remote alike: both
  // describe them by the common data they hold (a proxy's was fetched at creation, so
  // nothing goes over the network here). An id held with other data is the error.
  BackendResult<void> register_info(local::native::SessionCircuitInfoStore& store) const {
    return backend_->register_info(store);
  }

 private:
  VCircuitManager(std::shared_ptr<VYNUPSStepCircuitManager> local, std::shared_ptr<const ProveProxyRpcTrait> backend)
      : local_(std::move(local)), backend_(std::move(backend)) {}
  std::shared_ptr<VYNUPSStepCircuitManager> local_;
  std::shared_ptr<const ProveProxyRpcTrait> backend_;
};

}  // namespace vyn_prover
