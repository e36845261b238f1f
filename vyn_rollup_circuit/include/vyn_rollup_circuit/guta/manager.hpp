#pragma once
// The eleven aggregation circuits of the global user tree, built once per process over
// one shape, with the whitelist tree of their fingerprints; proves any aggregation job by
// its circuit type. Immutable after construction: proving is a const call that several
// threads may make at once.

#include <array>
#include <string>
#include <vector>

#include "vyn_rollup_circuit/guta/end_cap_circuits.hpp"
#include "vyn_rollup_circuit/guta/join_circuits.hpp"
#include "vyn_rollup_circuit/guta/more_circuits.hpp"

namespace vyn_rollup_circuit::guta {

// Whitelist leaf order; the protocol fixes it (indices 3 and 4 hold types 10 and 9).
inline constexpr const auto& GUTA_WHITELIST_ORDER = vyn_crypto::common::AGG_WHITELIST_LEAF_ORDER;

inline constexpr size_t REGISTER_USERS_SLOTS = 32;
inline constexpr size_t ONLY_REGISTER_USERS_SLOTS = 64;

class VYNGUTACircuitManager {
 public:
  // Fatal on a broken library: no type-6 entry, or a cap length that is not a power of two.
  static VYNGUTACircuitManager new_with_library(const SimpleCircuitLibrary& library, const VHashOut& worker_public_key);

  template <vyn_core::VProofStoreReaderAsync S>
  CircuitTask<ProofWithPublicInputs> worker_prove_mut_async(const S& store, const SimpleCircuitLibrary& library,
                                                            VProvingJobDataID job_id) const {
    using T = ProvingJobCircuitType;
    CircuitResult<ProofWithPublicInputs> out;
    switch (job_id.circuit_type) {
      case T::GUTATwoEndCap: out = co_await two_end_cap.prove_with_proof_store_async(store, library, job_id, worker_public_key); break;
      case T::GUTATwoGUTA: out = co_await two_guta.prove_with_proof_store_async(store, library, job_id, worker_public_key); break;
      case T::GUTALeftEndCapRightGUTA: out = co_await left_end_cap_right_guta.prove_with_proof_store_async(store, library, job_id, worker_public_key); break;
      case T::GUTALeftGUTARightEndCap: out = co_await left_guta_right_end_cap.prove_with_proof_store_async(store, library, job_id, worker_public_key); break;
      case T::GUTASingleEndCap: out = co_await single_end_cap.prove_with_proof_store_async(store, library, job_id, worker_public_key); break;
      case T::GUTARegisterUsers: out = co_await register_users.prove_with_proof_store_async(store, library, job_id, worker_public_key); break;
      case T::GUTAVerifyToCap: out = co_await to_cap.prove_with_proof_store_async(store, library, job_id, worker_public_key); break;
      case T::GUTAOnlyRegisterUsers: out = co_await only_register_users.prove_with_proof_store_async(store, library, job_id, worker_public_key); break;
      case T::GUTANoChange: out = co_await no_change.prove_with_proof_store_async(store, library, job_id, worker_public_key); break;
      case T::GUTATwoGUTAWithCheckpointUpgrade: out = co_await two_guta_upgrade.prove_with_proof_store_async(store, library, job_id, worker_public_key); break;
      case T::GUTAVerifyToCapWithCheckpointUpgrade: out = co_await to_cap_upgrade.prove_with_proof_store_async(store, library, job_id, worker_public_key); break;
      default: out = std::unexpected(unsupported_circuit(job_id.circuit_type)); break;
    }
    co_return out;
  }

  static CircuitError unsupported_circuit(ProvingJobCircuitType t);
  // The fingerprint a type stands under in the whitelist (type 55: its minifier's).
  VHashOut fingerprint_of(ProvingJobCircuitType t) const;
  // The verifier data of the proofs a type's jobs yield.
  const VerifierOnlyCircuitData& verifier_data_of(ProvingJobCircuitType t) const;
  const CommonCircuitData& common_data_of(ProvingJobCircuitType t) const;
  const MerkleProofCore<>& inclusion_proof_of(ProvingJobCircuitType t) const;

  GUTAVerifySingleEndCapCircuit single_end_cap;
  GUTAVerifyTwoEndCapCircuit two_end_cap;
  GUTAVerifyTwoGUTACircuit two_guta;
  GUTAVerifyLeftGUTARightEndCapCircuit left_guta_right_end_cap;
  GUTAVerifyLeftEndCapRightGUTACircuit left_end_cap_right_guta;
  GUTAVerifyGUTARegisterUsersCircuit register_users;
  GUTAVerifyGUTAToCapCircuit to_cap;
  GUTAOnlyRegisterUsersCircuit only_register_users;
  GUTANoChangeCircuit no_change;
  GUTAVerifyTwoGUTAUpgradeCheckpointCircuit two_guta_upgrade;
  GUTAVerifyGUTAToCapUpgradeCheckpointCircuit to_cap_upgrade;

  // In whitelist leaf order.
  std::vector<MerkleProofCore<>> guta_inclusion_proofs;
  VHashOut end_cap_fingerprint;
  VHashOut guta_whitelist_root;
  VHashOut worker_public_key;
  CommonCircuitData end_cap_common_data;
  uint64_t end_cap_cap_height = 0;
  CommonCircuitData guta_common_data;
  uint64_t guta_cap_height = 0;
};

}  // namespace vyn_rollup_circuit::guta
