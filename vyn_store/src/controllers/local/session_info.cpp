/*
 * Keeps what a session knows about its circuits: circuit infos reachable by id or by fingerprint,
 * and one whitelist Merkle proof per circuit id. Infos sit in one list, and two maps hold
 * positions in it, so an entry must keep its position once inserted. Proofs live in a separate map
 * and can be registered whether or not the info is known. Repeating an identical insert succeeds,
 * while different data under a used id is a Conflict and leaves the first entry in place.
 */
#include "vyn_store/controllers/local/session_info.hpp"

#include "vyn_data/vdata/records.hpp"

namespace vyn_store::controllers::local::session_info {

using vyn_data::vdata::canonical_words;

SessionResult<size_t> SessionCircuitInfoStore::insert_info_item(BasicCircuitInfo info) {
  if (auto it = index_by_id_.find(info.circuit_id); it != index_by_id_.end()) {
    // The same id must always name the same circuit; circuits of a prove proxy are
    // remote, so a mismatch is reported, not trusted.
    if (infos_[it->second] == info) return it->second;
    return session_error(SessionErrorKind::Conflict, "attempted to insert circuit info with different data for the same id: " +
                                                         info.circuit_id.debug_string());
  }
  // The position is taken before the push, so it is the one the new info will get; the move comes
  // last because both map keys are read from info.
  const size_t index = infos_.size();
  index_by_id_.emplace(info.circuit_id, index);
  // Assignment, unlike the emplace above, lets a later circuit with an equal fingerprint take over
  // the lookup.
  index_by_fingerprint_[canonical_words(info.fingerprint)] = index;
  infos_.push_back(std::move(info));
  return index;
}

SessionResult<std::reference_wrapper<const BasicCircuitInfo>> SessionCircuitInfoStore::get_circuit_info_by_fingerprint(
    const VHashOut& fingerprint) const {
  auto it = index_by_fingerprint_.find(canonical_words(fingerprint));
  if (it == index_by_fingerprint_.end())
    return session_error(SessionErrorKind::NotFound, "attempted to get info for circuit with fingerprint " +
                                                         fingerprint.debug_string() + ", which has not been registered");
  return std::cref(infos_[it->second]);
}

SessionResult<void> SessionCircuitInfoStore::register_whitelist_merkle_proof(const LocalCircuitId& id, MerkleProofCore<> proof) {
  if (auto it = whitelist_proofs_.find(id); it != whitelist_proofs_.end()) {
    if (it->second == proof) return {};
    return session_error(SessionErrorKind::Conflict,
                         "inserted two different whitelist merkle proofs for circuit id " + id.debug_string());
  }
  whitelist_proofs_.emplace(id, std::move(proof));
  return {};
}

SessionResult<std::reference_wrapper<const MerkleProofCore<>>> SessionCircuitInfoStore::get_whitelist_merkle_proof(
    const LocalCircuitId& id) const {
  auto it = whitelist_proofs_.find(id);
  if (it == whitelist_proofs_.end())
    return session_error(SessionErrorKind::NotFound, "whitelist merkle proof not registered for circuit id " + id.debug_string());
  return std::cref(it->second);
}

}  // namespace vyn_store::controllers::local::session_info
