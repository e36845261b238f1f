/*
 * Gives Hash256 its record forms and declares a verifier that owns two tables, both asked by
 * circuit type: common data here and verifier data in SimpleCircuitLibrary. The serialised info
 * carries only hashes and lists of circuit types; the common-data records themselves are handed to
 * from_serialized beside it. Failures travel as error values in the result types.
 */
#pragma once
// Verifying a proof by its circuit type: one common-data record per circuit shape, held
// against its expected hash, joined with the circuit library's verifier data.

#include <array>
#include <cstdint>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "vyn_core/data/vhashout.hpp"
#include "vyn_crypto/common/simple_circuit_library.hpp"

namespace vyn_core::record {
// A 32-byte hash as 64 hexadecimal digits of its bytes in order.
template <>
struct Codec<Hash256> {
  static void to_json(Json& j, const Hash256& v) { j = kvv::to_hex(std::span<const uint8_t>(v.bytes)); }
  static ReadResult<Hash256> from_json(const Json& j) {
    // get_ref throws on a value that is not a string, so the type is tested first and reported as
    // a read error.
    if (!j.is_string()) return read_error("invalid type: " + json_type_text(j) + ", expected a hex string");
    auto b = hex_decode(j.get_ref<const std::string&>());
    if (!b) return read_error(b.error().message);
    // Must stay ahead of the copy, which takes its length from b: 33 bytes would run past the end
    // of the array, and 31 would leave its last byte unfilled.
    if (b->size() != 32) return read_error("invalid length " + std::to_string(b->size()) + ", expected 32 bytes");
    Hash256 h;
    std::copy(b->begin(), b->end(), h.bytes.begin());
    return h;
  }
  // Raw bytes with no length in front; decode relies on this by asking for exactly 32.
  static void encode(util::ByteWriter& w, const Hash256& v) { w.put_bytes(v.bytes); }
  static util::DecodeResult<Hash256> decode(util::ByteReader& r) {
    auto b = r.get_bytes(32);
    if (!b) return std::unexpected(b.error());
    Hash256 h;
    std::copy(b->begin(), b->end(), h.bytes.begin());
    return h;
  }
  static void debug(std::string& out, const Hash256& v) { out += kvv::to_hex(std::span<const uint8_t>(v.bytes)); }
};
}  // namespace vyn_core::record

namespace vyn_crypto::common {

using vyn_core::Hash256;

struct SerializedGenericCircuitCommonDataLibraryInfo {
  std::vector<Hash256> common_data_hashes;
  std::vector<std::vector<ProvingJobCircuitType>> common_circuit_list;

  static constexpr std::string_view record_name = "SerializedGenericCircuitCommonDataLibraryInfo";
  static constexpr auto fields() {
    using T = SerializedGenericCircuitCommonDataLibraryInfo;
    using vyn_core::record::field;
    // Pairs each name with a member pointer. A member added to the struct needs an entry here too,
    // or code that walks this list will not see it.
    return std::tuple{field("common_data_hashes", &T::common_data_hashes),
                      field("common_circuit_list", &T::common_circuit_list)};
  }
  friend bool operator==(const SerializedGenericCircuitCommonDataLibraryInfo&,
                         const SerializedGenericCircuitCommonDataLibraryInfo&) = default;
};

// SHA-256 of "CDV1_" followed by the record's debug text.
Hash256 common_data_hash(const varnak2::CommonCircuitData& common);

class GenericCircuitCommonDataLibrary {
 public:
  static CryptoResult<GenericCircuitCommonDataLibrary> from_serialized(const SerializedGenericCircuitCommonDataLibraryInfo& ser,
                                                                      std::vector<varnak2::CommonCircuitData> items);
  // "no common data found for circuit type <name>".
  CryptoResult<std::reference_wrapper<const varnak2::CommonCircuitData>> get(ProvingJobCircuitType t) const;
  const std::vector<Hash256>& common_data_hashes() const { return common_data_hashes_; }

 private:
  // Owned by the library, so a reference obtained through get must not outlive it.
  std::vector<varnak2::CommonCircuitData> common_data_items_;
  std::vector<Hash256> common_data_hashes_;
  // Keyed by the circuit type's one-byte code; several types can share a position, so a common
  // shape need not be stored twice.
  std::unordered_map<uint8_t, size_t> common_data_index_;
};

class GenericCircuitVerifier {
 public:
  // Both tables are taken by value and moved in, so the verifier does not depend on the caller's
  // copies.
  GenericCircuitVerifier(SimpleCircuitLibrary library, GenericCircuitCommonDataLibrary common)
      : library_(std::move(library)), common_(std::move(common)) {}

  // Success carries no value, so the caller has to test the result; dropping it would lose a
  // failed check.
  CryptoResult<void> verify_proof_of_type(ProvingJobCircuitType t, const varnak2::ProofWithPublicInputs& proof) const;

  const SimpleCircuitLibrary& library() const { return library_; }

 private:
  SimpleCircuitLibrary library_;
  GenericCircuitCommonDataLibrary common_;
};

}  // namespace vyn_crypto::common
