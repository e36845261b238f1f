#include "vyn_prover/circuit_manager.hpp"

#include "parallel/parallel.hpp"
#include "util/assert.hpp"

namespace vyn_prover {

using vyn_common_circuit::circuits::L1Secp256K1SignatureCircuit;
using vyn_common_circuit::circuits::VYNBasicZKSignatureCircuit;
using vyn_rollup_circuit::ups::UPSSessionCircuitSet;

VYNUPSStepCircuitManager::VYNUPSStepCircuitManager(UPSSessionCircuitSet session,
                                                   std::shared_ptr<const VYNBasicZKSignatureCircuit> zk,
                                                   std::shared_ptr<const L1Secp256K1SignatureCircuit> secp)
    : session_(std::move(session)),
      contract_circuits_(std::make_unique<ContractCircuitRegistry>()),
      zk_signature_(std::move(zk)),
      secp_signature_(std::move(secp)) {}

VYNUPSStepCircuitManager VYNUPSStepCircuitManager::new_with_config(uint64_t network_id) {
  // The session set and the two signature circuits do not depend on each other and each
  // builds deterministically, so they are built side by side.
  auto [session, signatures] = parallel::join(
      [network_id] { return UPSSessionCircuitSet::new_with_config(network_id); },
      [] {
        return parallel::join(
            [] { return std::make_shared<const VYNBasicZKSignatureCircuit>(VYNBasicZKSignatureCircuit::create()); },
            [] { return std::make_shared<const L1Secp256K1SignatureCircuit>(L1Secp256K1SignatureCircuit::create()); });
      });
  auto& [zk, secp] = signatures;
  return VYNUPSStepCircuitManager(std::move(session), std::move(zk), std::move(secp));
}

VCircuitManager VCircuitManager::local(std::shared_ptr<VYNUPSStepCircuitManager> manager) {
  VYN_ASSERT(manager != nullptr, "a local circuit manager needs its circuits");
  return VCircuitManager(std::move(manager));
}

VYNUPSStepCircuitManager* VCircuitManager::local_manager() const {
  if (const auto* local = std::get_if<Local>(&backend_)) return local->get();
  return nullptr;
}

VHashOut VCircuitManager::secp_circuit_fingerprint() const {
  return std::visit([](const Local& m) { return m->secp_circuit_fingerprint(); }, backend_);
}

}  // namespace vyn_prover
