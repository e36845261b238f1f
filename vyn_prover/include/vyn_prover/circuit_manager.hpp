#pragma once
// Proving backends. `VYNUPSStepCircuitManager` holds every circuit a user proving session
// needs for one network, built in process: the session set (start, the two call steps,
// their whitelist, the session tree's recursion circuits with theirs, the end cap), the
// contract-circuit registry and the two signature circuits. `VCircuitManager` is the
// backend a wallet owns; for now only the local one.

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include <tbb/concurrent_hash_map.h>

#include "vyn_common_circuit/circuits/l1_secp256k1_signature.hpp"
#include "vyn_common_circuit/circuits/zk_signature.hpp"
#include "vyn_core/data/vhashout.hpp"
#include "vyn_rollup_circuit/ups/session_circuit_set.hpp"

namespace vyn_prover {

namespace zvk {
// A contract function's circuit with its minifier chain (the contract circuit compiler's).
struct ZorvikContractFunctionCircuit;
}  // namespace zvk

using vyn_core::VHashOut;

// Contract id → that contract's function circuits, in the order of its code definition.
using ContractCircuitRegistry =
    tbb::concurrent_hash_map<uint64_t, std::vector<std::shared_ptr<const zvk::ZorvikContractFunctionCircuit>>>;

class VYNUPSStepCircuitManager {
 public:
  // Builds every circuit; takes tens of seconds and gigabytes. Deterministic: every
  // build for one network id has the same fingerprints and whitelist roots.
  static VYNUPSStepCircuitManager new_with_config(uint64_t network_id);

  uint64_t network_id() const { return session_.network_id; }
  const vyn_rollup_circuit::ups::UPSSessionCircuitSet& session_circuits() const { return session_; }
  const vyn_common_circuit::circuits::VYNBasicZKSignatureCircuit& zk_signature_circuit() const { return *zk_signature_; }
  const vyn_common_circuit::circuits::L1Secp256K1SignatureCircuit& secp_signature_circuit() const {
    return *secp_signature_;
  }
  ContractCircuitRegistry& contract_circuits() const { return *contract_circuits_; }

  // The last minifier's fingerprint of the L1 secp256k1 signature circuit.
  VHashOut secp_circuit_fingerprint() const { return VHashOut{secp_signature_->minifier_chain().fingerprint()}; }
  // The last minifier's fingerprint of the basic ZK signature circuit.
  VHashOut zk_circuit_fingerprint() const { return zk_signature_->fingerprint(); }

 private:
  VYNUPSStepCircuitManager(vyn_rollup_circuit::ups::UPSSessionCircuitSet session,
                           std::shared_ptr<const vyn_common_circuit::circuits::VYNBasicZKSignatureCircuit> zk,
                           std::shared_ptr<const vyn_common_circuit::circuits::L1Secp256K1SignatureCircuit> secp);

  vyn_rollup_circuit::ups::UPSSessionCircuitSet session_;
  std::unique_ptr<ContractCircuitRegistry> contract_circuits_;
  std::shared_ptr<const vyn_common_circuit::circuits::VYNBasicZKSignatureCircuit> zk_signature_;
  std::shared_ptr<const vyn_common_circuit::circuits::L1Secp256K1SignatureCircuit> secp_signature_;
};

class VCircuitManager {
 public:
  // The local backend; several wallets may share one manager.
  static VCircuitManager local(std::shared_ptr<VYNUPSStepCircuitManager> manager);

  // The local manager, or null for a backend that proves elsewhere.
  VYNUPSStepCircuitManager* local_manager() const;

  // The fingerprint copied into every secp256k1 key's public-key information.
  VHashOut secp_circuit_fingerprint() const;

 private:
  using Local = std::shared_ptr<VYNUPSStepCircuitManager>;
  explicit VCircuitManager(std::variant<Local> backend) : backend_(std::move(backend)) {}
  std::variant<Local> backend_;
};

}  // namespace vyn_prover
