/*
 * Holds verifier data, fingerprints and whitelist inclusion proofs by circuit type and verifies
 * proofs against them. assemble_circuit_library turns verifier data into the serializable form: it
 * sorts and fingerprints the circuits and, when the whitelist leaves are all present, adds their
 * Merkle proofs. That form can be written to and read from JSON, and from_serialized turns it into
 * the maps that the lookups and the proof check read. Inclusion proofs are stored once and found
 * through a (parent, child) index.
 */
#include "vyn_crypto/common/simple_circuit_library.hpp"

#include <algorithm>

#include "util/assert.hpp"
#include "varnak2/plonk/verifier.hpp"
#include "vyn_crypto/hash/merkle/utils/simple_merkle_tree.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"

namespace vyn_crypto::detail {
// Without extern, a const at namespace scope would have internal linkage and would not refer to
// the text defined in another translation unit.
extern const std::string_view CIRCUIT_LIBRARY_TEXT;
}

namespace vyn_crypto::common {

namespace {
std::string type_name(ProvingJobCircuitType t) { return std::string(vyn_core::name(t)); }
}  // namespace

// Hashes the cap's elements in order and the circuit digest last; a cap of 16 hashes gives 4 * 16
// + 4 = 68 elements. The sponge depends on order, so moving the digest would change every
// fingerprint.
varnak2::HashOut get_circuit_fingerprint_generic(const varnak2::VerifierOnlyCircuitData& data) {
  std::vector<field::GoldilocksField> elems;
  elems.reserve(4 * data.constants_sigmas_cap.hashes.size() + 4);
  for (const auto& h : data.constants_sigmas_cap.hashes) elems.insert(elems.end(), h.elements.begin(), h.elements.end());
  elems.insert(elems.end(), data.circuit_digest.elements.begin(), data.circuit_digest.elements.end());
  return hash::PoseidonHash::hash_many(elems);
}

// Keeps the same element order as the overload above, so both forms of the same verifier data give
// the same fingerprint; the two must change together.
varnak2::HashOut get_circuit_fingerprint_generic(const AltVerifierOnlyCircuitData& data) {
  std::vector<field::GoldilocksField> elems;
  elems.reserve(4 * data.constants_sigmas_cap.size() + 4);
  for (const auto& h : data.constants_sigmas_cap) elems.insert(elems.end(), h.hash.elements.begin(), h.hash.elements.end());
  elems.insert(elems.end(), data.circuit_digest.hash.elements.begin(), data.circuit_digest.hash.elements.end());
  return hash::PoseidonHash::hash_many(elems);
}

std::string SerializableSimpleCircuitLibrary::to_json_string() const { return vyn_core::to_json_string(*this); }

CryptoResult<SerializableSimpleCircuitLibrary> SerializableSimpleCircuitLibrary::from_json_text(std::string_view text) {
  auto j = vyn_core::parse_json_no_duplicate_keys(text);
  if (!j) return crypto_error(CryptoErrorKind::Decode, j.error().message);
  if (!j->is_object()) return crypto_error(CryptoErrorKind::Decode, "invalid type: expected struct SerializableSimpleCircuitLibrary");
  auto v = vyn_core::from_json_value<SerializableSimpleCircuitLibrary>(*j);
  if (!v) return crypto_error(CryptoErrorKind::Decode, v.error().message);
  return std::move(*v);
}

SimpleCircuitLibrary SimpleCircuitLibrary::from_serialized(SerializableSimpleCircuitLibrary ser) {
  SimpleCircuitLibrary lib;
  for (auto& c : ser.circuits) {
    const uint8_t key = vyn_core::to_u8(c.circuit_type);
    // Converted once on loading, so that verification need not convert on each call. The key and
    // this value are read from c before c is moved into the map.
    varnak2::VerifierOnlyCircuitData vd = c.verifier_data.to_verifier_data();
    // A type that occurs twice keeps its last entry.
    lib.circuit_infos_.insert_or_assign(key, Entry{std::move(c), std::move(vd)});
  }
  lib.inclusion_proofs_ = std::move(ser.inclusion_proofs);
  // Mapping i lists the pairs served by proof i. The second bound drops mappings without a proof,
  // so with three mappings and two proofs the third is ignored and each stored index stays inside
  // inclusion_proofs_. It reads the library's list because the one in ser has been moved from.
  for (size_t i = 0; i < ser.inclusion_proof_mapping.size() && i < lib.inclusion_proofs_.size(); ++i)
    for (const auto& k : ser.inclusion_proof_mapping[i]) lib.inclusion_proof_index_.insert_or_assign(k, i);
  return lib;
}

CryptoResult<std::reference_wrapper<const BasicCircuitInfo>> SimpleCircuitLibrary::internal_get_basic_info(
    ProvingJobCircuitType t) const {
  auto it = circuit_infos_.find(vyn_core::to_u8(t));
  if (it == circuit_infos_.end())
    return crypto_error(CryptoErrorKind::Message, "circuit type '" + type_name(t) + "' not registered");
  // Refers into the map, so the result must not outlive the library; get_verifier_data returns a
  // copy instead.
  return std::cref(it->second.info);
}

CryptoResult<varnak2::VerifierOnlyCircuitData> SimpleCircuitLibrary::get_verifier_data(ProvingJobCircuitType t) const {
  auto it = circuit_infos_.find(vyn_core::to_u8(t));
  if (it == circuit_infos_.end())
    return crypto_error(CryptoErrorKind::Message, "circuit type '" + type_name(t) + "' not registered");
  return it->second.verifier_data;
}

CryptoResult<void> SimpleCircuitLibrary::verify_proof_of_type(ProvingJobCircuitType t, const varnak2::CommonCircuitData& common,
                                                              const varnak2::ProofWithPublicInputs& proof) const {
  auto it = circuit_infos_.find(vyn_core::to_u8(t));
  if (it == circuit_infos_.end())
    return crypto_error(CryptoErrorKind::Message, "circuit type '" + type_name(t) + "' not registered");
  // The type selects only the verifier data; the caller supplies the common data, which has to
  // belong to the same circuit. A rejected proof becomes a Verify error, while an unregistered
  // type is a Message error.
  auto r = varnak2::verify_standard_proof(proof, it->second.verifier_data, common);
  if (!r) return crypto_error(CryptoErrorKind::Verify, r.error().what());
  return {};
}

CryptoResult<MerkleProofCore<>> SimpleCircuitLibrary::get_group_inclusion_proof(ProvingJobCircuitType parent,
                                                                                ProvingJobCircuitType child) const {
  auto it = inclusion_proof_index_.find({parent, child});
  if (it == inclusion_proof_index_.end())
    return crypto_error(CryptoErrorKind::Message,
                        "could not find inclusion proof for parent = " + type_name(parent) + ", child = " + type_name(child));
  return inclusion_proofs_[it->second];
}

// The whitelist value is the hash of two fingerprints, the leaf circuit's on the left and the
// aggregation circuit's on the right; swapping them gives another value. It fails if t has no such
// circuit or if either one is not registered.
CryptoResult<VHashOut> SimpleCircuitLibrary::get_agg_whitelist(ProvingJobCircuitType t) const {
  auto leaf = vyn_core::get_agg_leaf_circuit_type_or_err(t);
  if (!leaf) return std::unexpected(CryptoError::from(leaf.error()));
  auto agg = vyn_core::get_agg_circuit_type_or_err(t);
  if (!agg) return std::unexpected(CryptoError::from(agg.error()));
  auto l = internal_get_basic_info(*leaf);
  if (!l) return std::unexpected(l.error());
  auto a = internal_get_basic_info(*agg);
  if (!a) return std::unexpected(a.error());
  return hash::v_two_to_one(l->get().fingerprint, a->get().fingerprint);
}

CryptoResult<SerializableSimpleCircuitLibrary> assemble_circuit_library(
    std::vector<std::pair<ProvingJobCircuitType, varnak2::VerifierOnlyCircuitData>> circuits) {
  // Sorting makes the result independent of the input order and brings repeated types together, so
  // comparing with the previous entry finds every duplicate: 5, 2, 5 becomes 2, 5, 5 and the third
  // is refused.
  std::stable_sort(circuits.begin(), circuits.end(),
                   [](const auto& a, const auto& b) { return vyn_core::to_u8(a.first) < vyn_core::to_u8(b.first); });
  SerializableSimpleCircuitLibrary lib;
  std::unordered_map<uint8_t, VHashOut> fp;
  for (size_t i = 0; i < circuits.size(); ++i) {
    const auto& [t, vd] = circuits[i];
    if (i > 0 && circuits[i - 1].first == t)
      return crypto_error(CryptoErrorKind::InvalidInput, "circuit type '" + type_name(t) + "' given twice");
    BasicCircuitInfo info{t, VHashOut{get_circuit_fingerprint_generic(vd)}, AltVerifierOnlyCircuitData::from(vd)};
    fp.emplace(vyn_core::to_u8(t), info.fingerprint);
    lib.circuits.push_back(std::move(info));
  }
  const bool all_agg = std::all_of(AGG_WHITELIST_LEAF_ORDER.begin(), AGG_WHITELIST_LEAF_ORDER.end(),
                                   [&](ProvingJobCircuitType t) { return fp.contains(vyn_core::to_u8(t)); });
  // A set lacking some whitelist leaf is still a success, but it carries circuits only;
  // get_group_inclusion_proof then finds no pair in a library loaded from it.
  if (!all_agg) return lib;
  hash::SimpleMerkleTree<> tree(AGG_WHITELIST_TREE_HEIGHT);
  std::unordered_map<uint8_t, uint64_t> leaf_index;
  // A leaf's position comes from AGG_WHITELIST_LEAF_ORDER, so reordering that list changes the
  // tree's root and its proofs.
  for (uint64_t i = 0; i < AGG_WHITELIST_LEAF_ORDER.size(); ++i) {
    tree.set_leaf(i, fp.at(vyn_core::to_u8(AGG_WHITELIST_LEAF_ORDER[i])));
    leaf_index.emplace(vyn_core::to_u8(AGG_WHITELIST_LEAF_ORDER[i]), i);
  }
  // Proofs are taken only after all leaves are set, since a leaf set later would change the
  // siblings in proofs already taken. Each child here must also be in the leaf order, or the at()
  // lookup throws.
  for (ProvingJobCircuitType child : AGG_WHITELIST_PROOF_ORDER) {
    lib.inclusion_proofs.push_back(tree.get_leaf(leaf_index.at(vyn_core::to_u8(child))));
    std::vector<CircuitTypeInclusionMappingKey> keys;
    keys.reserve(AGG_WHITELIST_PARENTS.size());
    // The proof depends on the child alone, so all parents share it: with three parents, one
    // stored proof gets three keys.
    for (ProvingJobCircuitType parent : AGG_WHITELIST_PARENTS) keys.push_back({parent, child});
    lib.inclusion_proof_mapping.push_back(std::move(keys));
  }
  return lib;
}

// Runs each recipe entry's build before any check, so a repeated type is reported only after all
// circuits are built.
CryptoResult<SerializableSimpleCircuitLibrary> build_circuit_library(const CircuitLibraryRecipe& recipe) {
  std::vector<std::pair<ProvingJobCircuitType, varnak2::VerifierOnlyCircuitData>> built;
  built.reserve(recipe.size());
  for (const auto& e : recipe) built.emplace_back(e.circuit_type, e.build());
  return assemble_circuit_library(std::move(built));
}

std::string_view builtin_circuit_library_text() { return detail::CIRCUIT_LIBRARY_TEXT; }

// Each call parses the text and builds the maps again, returning a library the caller owns; keep
// the result rather than calling repeatedly.
SimpleCircuitLibrary get_cached_circuit_library() {
  auto ser = SerializableSimpleCircuitLibrary::from_json_text(builtin_circuit_library_text());
  // A built-in text that does not parse is fatal, not an error for the caller. The message tests
  // ser first because error() may be read only on a failed result.
  VYN_ASSERT(ser.has_value(), "the built-in circuit library does not parse: " + (ser ? std::string() : ser.error().message));
  return SimpleCircuitLibrary::from_serialized(std::move(*ser));
}

}  // namespace vyn_crypto::common
