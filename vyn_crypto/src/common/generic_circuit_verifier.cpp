/*
 * Finds the common data of a circuit type and verifies proofs with it. from_serialized joins a
 * serialized description with the common data items and accepts them only when item i hashes to
 * listed hash i; it then indexes the items by circuit type. verify_proof_of_type fetches the item
 * through get and passes it with the type and the proof to library_.
 */
#include "vyn_crypto/common/generic_circuit_verifier.hpp"

#include "vyn_crypto/hash/core/sha256.hpp"

namespace vyn_crypto::common {

Hash256 common_data_hash(const varnak2::CommonCircuitData& common) {
  // The debug text is what gets hashed, so any change to its wording or to the prefix changes the
  // hashes and makes from_serialized refuse descriptions written before.
  const std::string text = "CDV1_" + common.to_debug_string();
  Hash256 h;
  h.bytes = hash::CoreSha256Hasher::hash_bytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  return h;
}

CryptoResult<GenericCircuitCommonDataLibrary> GenericCircuitCommonDataLibrary::from_serialized(
    const SerializedGenericCircuitCommonDataLibraryInfo& ser, std::vector<varnak2::CommonCircuitData> items) {
  // Hashes, type lists and items run in parallel, entry i of each describing the same circuit
  // shape; the loops below index by position and rely on equal lengths.
  if (ser.common_data_hashes.size() != items.size())
    return crypto_error(CryptoErrorKind::InvalidInput,
                        "ser.common_data_hashes.len() != common_data_items.len() (ser.common_data_hashes.len() = " +
                            std::to_string(ser.common_data_hashes.size()) + "), got " + std::to_string(items.size()));
  if (ser.common_circuit_list.size() != items.size())
    return crypto_error(CryptoErrorKind::InvalidInput,
                        "ser.common_circuit_list.len() != ser.common_data_hashes.len() (ser.common_circuit_list.len() = " +
                            std::to_string(ser.common_circuit_list.size()) + "), got " +
                            std::to_string(ser.common_data_hashes.size()));
  for (size_t i = 0; i < items.size(); ++i)
    if (!(common_data_hash(items[i]) == ser.common_data_hashes[i]))
      return crypto_error(CryptoErrorKind::InvalidInput, "invalid common data hash in serialized data");
  GenericCircuitCommonDataLibrary lib;
  // A type listed under two items keeps the later one: listed under 0 and 2, it maps to 2.
  for (size_t i = 0; i < ser.common_circuit_list.size(); ++i)
    for (ProvingJobCircuitType t : ser.common_circuit_list[i]) lib.common_data_index_.insert_or_assign(vyn_core::to_u8(t), i);
  lib.common_data_items_ = std::move(items);
  lib.common_data_hashes_ = ser.common_data_hashes;
  return lib;
}

CryptoResult<std::reference_wrapper<const varnak2::CommonCircuitData>> GenericCircuitCommonDataLibrary::get(
    ProvingJobCircuitType t) const {
  auto it = common_data_index_.find(vyn_core::to_u8(t));
  if (it == common_data_index_.end())
    return crypto_error(CryptoErrorKind::Message, "no common data found for circuit type " + std::string(vyn_core::name(t)));
  // The reference points into this library's own storage and must not outlive it.
  return std::cref(common_data_items_[it->second]);
}

CryptoResult<void> GenericCircuitVerifier::verify_proof_of_type(ProvingJobCircuitType t,
                                                                const varnak2::ProofWithPublicInputs& proof) const {
  auto common = common_.get(t);
  if (!common) return std::unexpected(common.error());
  return library_.verify_proof_of_type(t, common->get(), proof);
}

}  // namespace vyn_crypto::common
