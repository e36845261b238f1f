#include "vyn_prover/circuit_manager.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <bit>

#include "parallel/parallel.hpp"
#include "util/assert.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_prover/zvk/circuit.hpp"
#include "vynlang_core/zvk/vm/code_definition.hpp"

namespace vyn_prover {

using local::native::backend_error;
using local::native::common_circuit_data;
using vyn_common_circuit::circuits::L1Secp256K1SignatureCircuit;
using vyn_common_circuit::circuits::VYNBasicZKSignatureCircuit;
using vyn_rollup_circuit::ups::UPSSessionCircuitSet;

namespace {

LocalCommonCircuitsData describe(const UPSSessionCircuitSet& s, const VYNBasicZKSignatureCircuit& zk,
                                 const L1Secp256K1SignatureCircuit& secp) {
  const auto& rc = s.recursion_circuits.circuits();
  auto face = [](const auto& c) { return common_circuit_data(c.fingerprint, c.circuit_data->verifier_data); };
  LocalCommonCircuitsData d;
  d.ups_start = common_circuit_data(s.start_circuit.built.fingerprint, s.start_circuit.built.circuit_data->verifier_data);
  d.ups_cfc_standard_tx =
      common_circuit_data(s.standard_circuit.built.fingerprint, s.standard_circuit.built.circuit_data->verifier_data);
  d.ups_cfc_deferred_tx =
      common_circuit_data(s.deferred_circuit.built.fingerprint, s.deferred_circuit.built.circuit_data->verifier_data);
  d.ups_end_cap = common_circuit_data(s.end_cap_circuit.output_fingerprint(),
                                      s.end_cap_circuit.output_circuit_data().verifier_data);
  d.zk_circuit = common_circuit_data(zk.fingerprint(), zk.minifier_chain().circuit_data().verifier_data);
  d.secp_circuit = common_circuit_data(VHashOut{secp.minifier_chain().fingerprint()},
                                       secp.minifier_chain().circuit_data().verifier_data);
  d.ups_circuit_whitelist_root = s.step_whitelist.root;
  d.ups_start_whitelist_proof = s.step_whitelist.inclusion_proofs.at(0);
  d.ups_cfc_standard_tx_whitelist_proof = s.step_whitelist.inclusion_proofs.at(1);
  d.ups_cfc_deferred_tx_whitelist_proof = s.step_whitelist.inclusion_proofs.at(2);
  d.single_leaf_circuit = face(rc.single_leaf_circuit);
  d.two_leaf_circuit = face(rc.two_leaf_circuit);
  d.two_agg_circuit = face(rc.two_agg_circuit);
  d.left_leaf_right_agg_circuit = face(rc.left_leaf_right_agg_circuit);
  d.left_agg_right_leaf_circuit = face(rc.left_agg_right_leaf_circuit);
  d.leaf_circuit_config_id = rc.leaf_circuit_config_id;
  d.leaf_verifier_data_cap_height = rc.leaf_verifier_data_cap_height;
  d.agg_verifier_data_cap_height = rc.agg_verifier_data_cap_height;
  d.circuit_inclusion_proofs = s.tree_whitelist();
  return d;
}

template <class R>
BackendResult<ProofWithPublicInputs> lift(R r) {
  if (!r) return backend_error(std::string(r.error().what()));
  return std::move(*r);
}

}  // namespace

VYNUPSStepCircuitManager::VYNUPSStepCircuitManager(UPSSessionCircuitSet session,
                                                   std::shared_ptr<const VYNBasicZKSignatureCircuit> zk,
                                                   std::shared_ptr<const L1Secp256K1SignatureCircuit> secp)
    : session_(std::move(session)),
      common_(describe(session_, *zk, *secp)),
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

VYNUPSStepCircuitManager VYNUPSStepCircuitManager::from_session_circuits(UPSSessionCircuitSet session) {
  auto [zk, secp] = parallel::join(
      [] { return std::make_shared<const VYNBasicZKSignatureCircuit>(VYNBasicZKSignatureCircuit::create()); },
      [] { return std::make_shared<const L1Secp256K1SignatureCircuit>(L1Secp256K1SignatureCircuit::create()); });
  return VYNUPSStepCircuitManager(std::move(session), std::move(zk), std::move(secp));
}

BackendResult<ProofWithPublicInputs> VYNUPSStepCircuitManager::prove_ups_start(
    const vyn_data::ups::UPSStartStepInput& input) const {
  return lift(session_.start_circuit.prove_base_inner(input));
}

BackendResult<void> VYNUPSStepCircuitManager::register_contract_circuits(
    uint64_t contract_id, const vyn_data::vdata::ContractCodeDefinition& code) const {
  const std::string id = std::to_string(contract_id);
  // The code an id is registered with is the code every later client proves against.
  const auto already = [&]() -> std::optional<BackendResult<void>> {
    const auto found = budget_->codes.find(contract_id);
    if (found == budget_->codes.end()) return std::nullopt;
    if (found->second == code) {
      spdlog::info("contract {} is already registered", contract_id);
      return BackendResult<void>{};
    }
    return backend_error("contract " + id + " is already registered with different code");
  };
  ContractCircuitLimits limits;
  {
    std::lock_guard lock(budget_->lock);
    if (auto r = already()) return *r;
    limits = budget_->limits;
    if (budget_->codes.size() >= limits.max_contracts)
      return backend_error("cannot register contract " + id + ": " + std::to_string(limits.max_contracts) +
                           " contracts are registered already");
  }
  if (code.functions.size() > limits.max_functions)
    return backend_error("cannot register contract " + id + ": " + std::to_string(code.functions.size()) +
                         " functions, at most " + std::to_string(limits.max_functions));
  // Each function is checked (operations, rows) unless another contract has it already;
  // nothing is built here.
  std::vector<std::pair<std::string, std::shared_ptr<FunctionSlot>>> functions;
  functions.reserve(code.functions.size());
  for (const auto& function : code.functions) {
    const std::vector<uint8_t> encoded = vyn_core::encode_record(function);
    std::string key(encoded.begin(), encoded.end());
    key.append(reinterpret_cast<const char*>(&code.state_tree_height), sizeof(code.state_tree_height));
    {
      std::lock_guard lock(budget_->lock);
      if (const auto known = budget_->slots.find(key); known != budget_->slots.end()) {
        functions.emplace_back(std::move(key), known->second);
        continue;
      }
    }
    auto definition = vynlang_core::cfc_code_definition_to_zorvik_fc(function);
    if (!definition) return backend_error(std::string(definition.error().what()));
    const size_t operations = definition->definitions.size() + definition->state_commands.size();
    if (operations > limits.max_operations)
      return backend_error("cannot register contract " + id + ": function " + definition->name + " has " +
                           std::to_string(operations) + " operations, at most " + std::to_string(limits.max_operations));
    auto placed = zvk::ZorvikContractFunctionCircuit::count_rows(*definition, code.state_tree_height, 16, false,
                                                                 limits.max_function_rows);
    if (!placed) return backend_error(std::string(placed.error().what()));
    auto slot = std::make_shared<FunctionSlot>();
    slot->definition = std::move(*definition);
    slot->state_tree_height = code.state_tree_height;
    slot->rows = std::bit_ceil(std::max<uint64_t>(*placed, zvk::FUNCTION_CIRCUIT_MIN_GATES));
    functions.emplace_back(std::move(key), std::move(slot));
  }
  std::lock_guard lock(budget_->lock);
  // Another registration of the id may have finished while these were checked, or one of
  // another id with some of these functions.
  if (auto r = already()) return *r;
  uint64_t rows = 0;
  for (auto& [key, slot] : functions)
    if (const auto known = budget_->slots.find(key); known != budget_->slots.end())
      slot = known->second;
    else
      rows += slot->rows;
  if (budget_->codes.size() >= budget_->limits.max_contracts || budget_->total_rows + rows > budget_->limits.max_total_rows)
    return backend_error("cannot register contract " + id + ": the registered circuits would exceed " +
                         std::to_string(budget_->limits.max_contracts) + " contracts or " +
                         std::to_string(budget_->limits.max_total_rows) + " rows");
  budget_->codes.emplace(contract_id, code);
  budget_->total_rows += rows;
  std::vector<std::shared_ptr<FunctionSlot>> slots;
  slots.reserve(functions.size());
  for (auto& [key, slot] : functions) slots.push_back(budget_->slots.try_emplace(std::move(key), slot).first->second);
  ContractCircuitRegistry::accessor a;
  contract_circuits_->insert(a, contract_id);
  a->second.assign(slots.size(), nullptr);  // filled as the circuits are first used
  budget_->functions.insert_or_assign(contract_id, std::move(slots));
  return {};
}

BackendResult<std::shared_ptr<const zvk::ZorvikContractFunctionCircuit>> VYNUPSStepCircuitManager::built(
    FunctionSlot& slot) const {
  const uint64_t max_rows = [&] {
    std::lock_guard budget(budget_->lock);
    return budget_->limits.max_function_rows;
  }();
  std::lock_guard lock(slot.build);
  if (slot.circuit) return slot.circuit;
  spdlog::info("build function {} circuit", slot.definition.name);
  auto circuit = zvk::ZorvikContractFunctionCircuit::create(slot.definition, slot.state_tree_height, 16, false, max_rows);
  if (!circuit) return backend_error(std::string(circuit.error().what()));
  const uint64_t function_rows = circuit->circuit_data->common_data.degree();
  if (function_rows > max_rows)
    return backend_error("function " + slot.definition.name + " has " + std::to_string(function_rows) + " rows, at most " +
                         std::to_string(max_rows));
  slot.circuit = std::make_shared<const zvk::ZorvikContractFunctionCircuit>(std::move(*circuit));
  return slot.circuit;
}

BackendResult<uint64_t> VYNUPSStepCircuitManager::get_method_id(uint64_t contract_id,
                                                                const std::string& method_name) const {
  const auto not_found = [&] {
    return backend_error("contract " + std::to_string(contract_id) + " method " + method_name + " is not found");
  };
  {
    std::lock_guard lock(budget_->lock);
    if (const auto f = budget_->functions.find(contract_id); f != budget_->functions.end()) {
      for (size_t i = 0; i < f->second.size(); ++i)
        if (f->second[i]->definition.name == method_name) return i;
      return not_found();
    }
  }
  // Circuits placed in the registry directly (tools, tests) are built already.
  ContractCircuitRegistry::const_accessor a;
  if (contract_circuits_->find(a, contract_id)) {
    const auto& list = a->second;
    for (size_t i = 0; i < list.size(); ++i)
      if (list[i] && list[i]->definition.name == method_name) return i;
  }
  return not_found();
}

BackendResult<std::shared_ptr<const zvk::ZorvikContractFunctionCircuit>> VYNUPSStepCircuitManager::find_function(
    uint64_t contract_id, uint32_t method_id) const {
  const auto not_found = [&] {
    return backend_error("contract " + std::to_string(contract_id) + " method " + std::to_string(method_id) +
                         " is not found");
  };
  {
    ContractCircuitRegistry::const_accessor a;
    if (!contract_circuits_->find(a, contract_id) || method_id >= a->second.size()) return not_found();
    if (a->second[method_id]) return a->second[method_id];
  }
  std::shared_ptr<FunctionSlot> slot;
  {
    std::lock_guard lock(budget_->lock);
    const auto f = budget_->functions.find(contract_id);
    if (f == budget_->functions.end() || method_id >= f->second.size()) return not_found();
    slot = f->second[method_id];
  }
  auto circuit = built(*slot);
  if (!circuit) return circuit;
  ContractCircuitRegistry::accessor a;
  if (contract_circuits_->find(a, contract_id) && method_id < a->second.size()) a->second[method_id] = *circuit;
  return circuit;
}

BackendResult<VCommonCircuitData> VYNUPSStepCircuitManager::get_contract_method_common_data(uint64_t contract_id,
                                                                                            uint32_t method_id) const {
  spdlog::info("get contract {} method {} common data", contract_id, method_id);
  auto circuit = find_function(contract_id, method_id);
  if (!circuit) return std::unexpected(circuit.error());
  return common_circuit_data((*circuit)->fingerprint(), (*circuit)->minifier_chain->circuit_data().verifier_data);
}

BackendResult<ProofWithPublicInputs> VYNUPSStepCircuitManager::prove_contract_call(
    uint64_t contract_id, uint32_t method_id, const vyn_exec::vm::ZorvikContractFunctionCircuitInput& input) const {
  // The circuit is immutable and shared: the proof runs without holding the registry.
  auto circuit = find_function(contract_id, method_id);
  if (!circuit) return std::unexpected(circuit.error());
  return lift((*circuit)->prove_base(input));
}

BackendResult<ProofWithPublicInputs> VYNUPSStepCircuitManager::prove_ups_cfc_standard_tx(
    const vyn_data::ups::UPSCFCStandardTransactionCircuitInput& input) const {
  return lift(session_.standard_circuit.prove_base_inner(input));
}

BackendResult<ProofWithPublicInputs> VYNUPSStepCircuitManager::prove_ups_cfc_deferred_tx(
    const vyn_data::ups::UPSCFCDeferredTransactionCircuitInput& input) const {
  return lift(session_.deferred_circuit.prove_base_inner(input));
}

BackendResult<ProofWithPublicInputs> VYNUPSStepCircuitManager::prove_zk_sign(const VHashOut& private_key,
                                                                             const VHashOut& sig_hash) const {
  vyn_crypto::signature::SimpleVYNPrivateKey key{private_key.hash.elements};
  auto proof = zk_signature_->prove_base(key, sig_hash);
  key.elements.fill({});
  return lift(std::move(proof));
}

BackendResult<ProofWithPublicInputs> VYNUPSStepCircuitManager::prove_secp_sign(
    const vyn_crypto::signature::secp256k1::VYNCompressedSecp256K1Signature& signature) const {
  return lift(secp_signature_->prove(signature));
}

BackendResult<ProofWithPublicInputs> VYNUPSStepCircuitManager::prove_ups_end_cap(
    const local::native::SessionCircuitInfoStore& store, const vyn_data::ups::UPSEndCapFromProofTreeGadgetInput& input,
    const local::native::AggProofRecord& root) const {
  return prove_ups_end_cap_by_fingerprint(store, input, root.circuit_type, root.fingerprint, root.agg_header, root.proof);
}

BackendResult<ProofWithPublicInputs> VYNUPSStepCircuitManager::prove_ups_end_cap_by_fingerprint(
    const local::native::SessionCircuitInfoStore& store, const vyn_data::ups::UPSEndCapFromProofTreeGadgetInput& input,
    local::native::VStandardBinaryTreeCircuitType circuit_type, const VHashOut& fingerprint,
    const vyn_crypto::common::VRecursionAggStandardHeader& agg_header, const ProofWithPublicInputs& proof) const {
  auto whitelist_proof = session_.tree_whitelist_proof(circuit_type);
  if (!whitelist_proof) return backend_error(whitelist_proof.error());
  auto info = store.get_circuit_info_by_fingerprint(fingerprint);
  if (!info) return backend_error(std::string(info.error().what()));
  return lift(session_.end_cap_circuit.prove_base(input, whitelist_proof->get(), agg_header, proof,
                                                  info->get().verifier_data));
}

BackendResult<ProofWithPublicInputs> VYNUPSStepCircuitManager::prove_left_leaf_right_agg_circuit(
    const vyn_core::DeltaMerkleProofCore<>& left_insert_leaf_proof, const ProofWithPublicInputs& left_proof,
    const VerifierOnlyCircuitData& left_verifier_data, const vyn_core::MerkleProofCore<>& right_agg_whitelist_merkle_proof,
    const vyn_crypto::common::VRecursionAggStandardHeader& right_agg_proof_header, const ProofWithPublicInputs& right_proof,
    const VerifierOnlyCircuitData& right_verifier_data) const {
  return lift(session_.recursion_circuits.circuits().left_leaf_right_agg_circuit.prove_base(
      left_insert_leaf_proof, left_proof, left_verifier_data, right_agg_whitelist_merkle_proof, right_agg_proof_header,
      right_proof, right_verifier_data));
}

varnak2::ProveResult VYNUPSStepCircuitManager::prove_single_leaf_circuit(const VHashOut& w,
                                                                         const local::native::DeltaProof& d,
                                                                         const ProofWithPublicInputs& p,
                                                                         const VerifierOnlyCircuitData& vd) const {
  return session_.recursion_circuits.prove_single_leaf_circuit(w, d, p, vd);
}

varnak2::ProveResult VYNUPSStepCircuitManager::prove_two_leaf_circuit(
    const VHashOut& w, const local::native::DeltaProof& ld, const ProofWithPublicInputs& lp,
    const VerifierOnlyCircuitData& lvd, const local::native::DeltaProof& rd, const ProofWithPublicInputs& rp,
    const VerifierOnlyCircuitData& rvd) const {
  return session_.recursion_circuits.prove_two_leaf_circuit(w, ld, lp, lvd, rd, rp, rvd);
}

varnak2::ProveResult VYNUPSStepCircuitManager::prove_two_agg_circuit(
    const local::native::MerkleProof& lw, const vyn_crypto::common::VRecursionAggStandardHeader& lh,
    const ProofWithPublicInputs& lp, const VerifierOnlyCircuitData& lvd, const local::native::MerkleProof& rw,
    const vyn_crypto::common::VRecursionAggStandardHeader& rh, const ProofWithPublicInputs& rp,
    const VerifierOnlyCircuitData& rvd) const {
  return session_.recursion_circuits.prove_two_agg_circuit(lw, lh, lp, lvd, rw, rh, rp, rvd);
}

varnak2::ProveResult VYNUPSStepCircuitManager::prove_left_agg_right_leaf_circuit(
    const local::native::MerkleProof& lw, const vyn_crypto::common::VRecursionAggStandardHeader& lh,
    const ProofWithPublicInputs& lp, const VerifierOnlyCircuitData& lvd, const local::native::DeltaProof& rd,
    const ProofWithPublicInputs& rp, const VerifierOnlyCircuitData& rvd) const {
  return session_.recursion_circuits.prove_left_agg_right_leaf_circuit(lw, lh, lp, lvd, rd, rp, rvd);
}

VCircuitManager VCircuitManager::local(std::shared_ptr<VYNUPSStepCircuitManager> manager) {
  VYN_ASSERT(manager != nullptr, "a local circuit manager needs its circuits");
  std::shared_ptr<const ProveProxyRpcTrait> backend = manager;
  return VCircuitManager(std::move(manager), std::move(backend));
}

VCircuitManager VCircuitManager::from_backend(std::shared_ptr<const ProveProxyRpcTrait> backend) {
  VYN_ASSERT(backend != nullptr, "a circuit manager needs a backend");
  auto local = std::const_pointer_cast<VYNUPSStepCircuitManager>(
      std::dynamic_pointer_cast<const VYNUPSStepCircuitManager>(backend));
  return VCircuitManager(std::move(local), std::move(backend));
}

}  // namespace vyn_prover
