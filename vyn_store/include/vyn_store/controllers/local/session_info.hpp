#pragma once
// The circuits one proving session may prove with or verify against, by id and by
// fingerprint, and the whitelist proof of each step circuit. Records are never removed
// or replaced, so an index once returned stays valid. Field elements are compared and
// hashed in canonical form.

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "varnak2/plonk/circuit_data.hpp"
#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_data/ups/end_cap.hpp"
#include "vyn_store/controllers/local/error.hpp"

namespace vyn_store::controllers::local::session_info {

using vyn_core::MerkleProofCore;
using vyn_core::VHashOut;
using vyn_data::ups::LocalCircuitId;

struct BasicCircuitInfo {
  LocalCircuitId circuit_id;
  VHashOut fingerprint;
  varnak2::VerifierOnlyCircuitData verifier_data;

  friend bool operator==(const BasicCircuitInfo&, const BasicCircuitInfo&) = default;
};

struct CanonicalHashKey {
  size_t operator()(const std::array<uint64_t, 4>& w) const noexcept {
    size_t seed = 0;
    for (uint64_t v : w) seed ^= std::hash<uint64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    return seed;
  }
};

class SessionCircuitInfoStore {
 public:
  // The index of the record registered under its id. A second registration of an id
  // with different data is refused and leaves the store as it was.
  SessionResult<size_t> insert_info_item(BasicCircuitInfo info);
  SessionResult<std::reference_wrapper<const BasicCircuitInfo>> get_circuit_info_by_fingerprint(const VHashOut& fingerprint) const;
  // A different proof for an id that already has one is refused; the stored one stays.
  SessionResult<void> register_whitelist_merkle_proof(const LocalCircuitId& id, MerkleProofCore<> proof);
  SessionResult<std::reference_wrapper<const MerkleProofCore<>>> get_whitelist_merkle_proof(const LocalCircuitId& id) const;

  SessionCircuitInfoStore clone() const { return *this; }

  const std::vector<BasicCircuitInfo>& infos() const { return infos_; }

 private:
  std::vector<BasicCircuitInfo> infos_;
  std::unordered_map<LocalCircuitId, size_t> index_by_id_;
  std::unordered_map<std::array<uint64_t, 4>, size_t, CanonicalHashKey> index_by_fingerprint_;
  std::unordered_map<LocalCircuitId, MerkleProofCore<>> whitelist_proofs_;
};

}  // namespace vyn_store::controllers::local::session_info
