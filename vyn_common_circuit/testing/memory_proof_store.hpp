/*
 * Keeps job bytes and proofs in two separate maps under the id's 24-byte form, so one id can have
 * an entry in both. Lookups are coroutines that return a copy, and an absent id gives a Store
 * error instead of an exception. Writes replace the earlier entry. Nothing is locked, so use from
 * several threads needs ordering from outside.
 */
#pragma once
// A proof store in memory for job-proving tests and benchmarks: input bytes and proofs
// by job data id.

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "varnak2/plonk/proof.hpp"
#include "vyn_core/job/proof_store.hpp"

namespace vyn_common_circuit::testing {

struct MemoryProofStore {
  using Key = std::array<uint8_t, 24>;
  std::map<Key, vyn_core::JobBytes> bytes;
  std::map<Key, varnak2::ProofWithPublicInputs> proofs;

  vyn_core::Task<varnak2::ProofWithPublicInputs> get_proof_by_id(const vyn_core::VProvingJobDataID& id) const {
    auto it = proofs.find(id.to_fixed_bytes());
    if (it == proofs.end())
      co_return std::unexpected(vyn_core::CoreError{vyn_core::CoreErrorKind::Store, "no proof stored"});
    co_return it->second;
  }
  vyn_core::Task<std::vector<field::GoldilocksField>> get_public_input_by_id(const vyn_core::VProvingJobDataID& id) const {
    auto it = proofs.find(id.to_fixed_bytes());
    if (it == proofs.end())
      co_return std::unexpected(vyn_core::CoreError{vyn_core::CoreErrorKind::Store, "no proof stored"});
    co_return it->second.public_inputs;
  }
  // True for an id in either map, so it does not promise that get_proof_by_id will find a proof.
  vyn_core::Task<bool> contains_id(const vyn_core::VProvingJobDataID& id) const {
    co_return bytes.contains(id.to_fixed_bytes()) || proofs.contains(id.to_fixed_bytes());
  }
  vyn_core::Task<vyn_core::JobBytes> get_bytes_by_id(const vyn_core::VProvingJobDataID& id) const {
    auto it = bytes.find(id.to_fixed_bytes());
    if (it == bytes.end()) co_return std::unexpected(vyn_core::CoreError{vyn_core::CoreErrorKind::Store, "nothing stored"});
    co_return it->second;
  }
  // A coroutine does not copy what its reference and span parameters point to, so the id and the
  // bytes must outlive the running task.
  vyn_core::Task<void> set_bytes_by_id(const vyn_core::VProvingJobDataID& id, std::span<const uint8_t> b) {
    bytes[id.to_fixed_bytes()] = vyn_core::JobBytes(b.begin(), b.end());
    co_return vyn_core::CoreResult<void>{};
  }
  vyn_core::Task<void> set_proof_by_id(const vyn_core::VProvingJobDataID& id, const varnak2::ProofWithPublicInputs& p) {
    proofs[id.to_fixed_bytes()] = p;
    co_return vyn_core::CoreResult<void>{};
  }
};
// Stops the build here if the reading methods no longer match the concept.
static_assert(vyn_core::VProofStoreReaderAsync<MemoryProofStore>);

}  // namespace vyn_common_circuit::testing
