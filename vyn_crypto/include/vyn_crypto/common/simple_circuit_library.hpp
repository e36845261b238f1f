#pragma once
// The circuit library: every circuit type's verifier data and fingerprint, and the
// whitelist inclusion proofs that put a child circuit's fingerprint into the whitelist
// of a parent circuit. Its serialised form is compact JSON in a fixed field order.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "varnak2/hash/hash_types.hpp"
#include "varnak2/plonk/circuit_data.hpp"
#include "varnak2/plonk/proof.hpp"
#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_core/data/verifier_data.hpp"
#include "vyn_core/job/traits.hpp"
#include "vyn_crypto/error.hpp"

namespace vyn_crypto::common {

using vyn_core::AltVerifierOnlyCircuitData;
using vyn_core::MerkleProofCore;
using vyn_core::ProvingJobCircuitType;
using vyn_core::VHashOut;

// v_hash_many of the cap's elements, cap order, then the digest's four elements.
varnak2::HashOut get_circuit_fingerprint_generic(const varnak2::VerifierOnlyCircuitData& data);
varnak2::HashOut get_circuit_fingerprint_generic(const AltVerifierOnlyCircuitData& data);

struct BasicCircuitInfo {
  ProvingJobCircuitType circuit_type = ProvingJobCircuitType::Unknown;
  VHashOut fingerprint;
  AltVerifierOnlyCircuitData verifier_data;

  static constexpr std::string_view record_name = "BasicCircuitInfo";
  static constexpr auto fields() {
    using T = BasicCircuitInfo;
    using vyn_core::record::field;
    return std::tuple{field("circuit_type", &T::circuit_type), field("fingerprint", &T::fingerprint),
                      field("verifier_data", &T::verifier_data)};
  }
  friend bool operator==(const BasicCircuitInfo&, const BasicCircuitInfo&) = default;
};

struct CircuitTypeInclusionMappingKey {
  ProvingJobCircuitType parent = ProvingJobCircuitType::Unknown;
  ProvingJobCircuitType child = ProvingJobCircuitType::Unknown;

  static constexpr std::string_view record_name = "CircuitTypeInclusionMappingKey";
  static constexpr auto fields() {
    using T = CircuitTypeInclusionMappingKey;
    using vyn_core::record::field;
    return std::tuple{field("parent", &T::parent), field("child", &T::child)};
  }
  friend bool operator==(const CircuitTypeInclusionMappingKey&, const CircuitTypeInclusionMappingKey&) = default;
};

struct SerializableSimpleCircuitLibrary {
  std::vector<BasicCircuitInfo> circuits;
  std::vector<MerkleProofCore<>> inclusion_proofs;
  std::vector<std::vector<CircuitTypeInclusionMappingKey>> inclusion_proof_mapping;

  static constexpr std::string_view record_name = "SerializableSimpleCircuitLibrary";
  static constexpr auto fields() {
    using T = SerializableSimpleCircuitLibrary;
    using vyn_core::record::field;
    return std::tuple{field("circuits", &T::circuits), field("inclusion_proofs", &T::inclusion_proofs),
                      field("inclusion_proof_mapping", &T::inclusion_proof_mapping)};
  }
  friend bool operator==(const SerializableSimpleCircuitLibrary&, const SerializableSimpleCircuitLibrary&) = default;

  // The compact text: no whitespace, fields in order.
  std::string to_json_string() const;
  // One whole JSON document (only whitespace may follow); a repeated key is an error.
  static CryptoResult<SerializableSimpleCircuitLibrary> from_json_text(std::string_view text);
};

struct CircuitTypeKeyHash {
  size_t operator()(const CircuitTypeInclusionMappingKey& k) const noexcept {
    return size_t{vyn_core::to_u8(k.parent)} << 8 | vyn_core::to_u8(k.child);
  }
};

class SimpleCircuitLibrary {
 public:
  static SimpleCircuitLibrary from_serialized(SerializableSimpleCircuitLibrary ser);

  // "circuit type '<name>' not registered".
  CryptoResult<std::reference_wrapper<const BasicCircuitInfo>> internal_get_basic_info(ProvingJobCircuitType t) const;

  CryptoResult<varnak2::VerifierOnlyCircuitData> get_verifier_data(ProvingJobCircuitType t) const;
  // The entry's verifier data decides; the verifier's error passes through.
  CryptoResult<void> verify_proof_of_type(ProvingJobCircuitType t, const varnak2::CommonCircuitData& common,
                                          const varnak2::ProofWithPublicInputs& proof) const;
  CryptoResult<MerkleProofCore<>> get_group_inclusion_proof(ProvingJobCircuitType parent, ProvingJobCircuitType child) const;
  // two_to_one(leaf type fingerprint, aggregate type fingerprint) of an append/aggregate pair.
  CryptoResult<VHashOut> get_agg_whitelist(ProvingJobCircuitType t) const;

  size_t num_circuits() const { return circuit_infos_.size(); }
  const std::vector<MerkleProofCore<>>& inclusion_proofs() const { return inclusion_proofs_; }

 private:
  struct Entry {
    BasicCircuitInfo info;
    varnak2::VerifierOnlyCircuitData verifier_data;  // converted once
  };
  std::unordered_map<uint8_t, Entry> circuit_infos_;
  std::vector<MerkleProofCore<>> inclusion_proofs_;
  std::unordered_map<CircuitTypeInclusionMappingKey, size_t, CircuitTypeKeyHash> inclusion_proof_index_;
};

// --- assembly ------------------------------------------------------------------------

// The eleven user-tree aggregation circuits: their leaf order in the whitelist tree,
// the order of their inclusion proofs, and the parents every proof answers.
inline constexpr std::array<ProvingJobCircuitType, 11> AGG_WHITELIST_LEAF_ORDER = {
    ProvingJobCircuitType::GUTASingleEndCap,        ProvingJobCircuitType::GUTATwoEndCap,
    ProvingJobCircuitType::GUTATwoGUTA,             ProvingJobCircuitType::GUTALeftGUTARightEndCap,
    ProvingJobCircuitType::GUTALeftEndCapRightGUTA, ProvingJobCircuitType::GUTARegisterUsers,
    ProvingJobCircuitType::GUTAVerifyToCap,         ProvingJobCircuitType::GUTATwoGUTAWithCheckpointUpgrade,
    ProvingJobCircuitType::GUTAVerifyToCapWithCheckpointUpgrade, ProvingJobCircuitType::GUTAOnlyRegisterUsers,
    ProvingJobCircuitType::GUTANoChange};
inline constexpr std::array<ProvingJobCircuitType, 11> AGG_WHITELIST_PROOF_ORDER = {
    ProvingJobCircuitType::GUTASingleEndCap,        ProvingJobCircuitType::GUTATwoEndCap,
    ProvingJobCircuitType::GUTATwoGUTA,             ProvingJobCircuitType::GUTALeftGUTARightEndCap,
    ProvingJobCircuitType::GUTALeftEndCapRightGUTA, ProvingJobCircuitType::GUTARegisterUsers,
    ProvingJobCircuitType::GUTAOnlyRegisterUsers,   ProvingJobCircuitType::GUTAVerifyToCap,
    ProvingJobCircuitType::GUTATwoGUTAWithCheckpointUpgrade,
    ProvingJobCircuitType::GUTAVerifyToCapWithCheckpointUpgrade, ProvingJobCircuitType::GUTANoChange};
inline constexpr std::array<ProvingJobCircuitType, 11> AGG_WHITELIST_PARENTS = {
    ProvingJobCircuitType::GUTATwoEndCap,           ProvingJobCircuitType::GUTATwoGUTA,
    ProvingJobCircuitType::GUTALeftEndCapRightGUTA, ProvingJobCircuitType::GUTALeftGUTARightEndCap,
    ProvingJobCircuitType::GUTASingleEndCap,        ProvingJobCircuitType::GUTARegisterUsers,
    ProvingJobCircuitType::GUTAVerifyToCap,         ProvingJobCircuitType::GUTAOnlyRegisterUsers,
    ProvingJobCircuitType::GUTANoChange,            ProvingJobCircuitType::GUTATwoGUTAWithCheckpointUpgrade,
    ProvingJobCircuitType::GUTAVerifyToCapWithCheckpointUpgrade};
inline constexpr uint8_t AGG_WHITELIST_TREE_HEIGHT = 4;

// One entry per circuit type: builds the circuit and hands over its verifier data.
struct CircuitRecipeEntry {
  ProvingJobCircuitType circuit_type;
  std::function<varnak2::VerifierOnlyCircuitData()> build;
};
using CircuitLibraryRecipe = std::vector<CircuitRecipeEntry>;

// From verifier data by type: entries fingerprinted and ordered by type (a repeated type
// is an error); with all eleven aggregation types present, the whitelist proofs and the
// 121-key mapping are added.
CryptoResult<SerializableSimpleCircuitLibrary> assemble_circuit_library(
    std::vector<std::pair<ProvingJobCircuitType, varnak2::VerifierOnlyCircuitData>> circuits);
// Builds every circuit of the recipe, then assembles.
CryptoResult<SerializableSimpleCircuitLibrary> build_circuit_library(const CircuitLibraryRecipe& recipe);

// The built-in library text, compiled in.
std::string_view builtin_circuit_library_text();
// Parses the built-in text anew on every call; callers keep the result.
SimpleCircuitLibrary get_cached_circuit_library();

}  // namespace vyn_crypto::common
