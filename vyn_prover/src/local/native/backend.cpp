/*
 * Answers what a proving backend has to say about its fixed circuits, their fingerprints, verifier
 * data and whitelist proofs, from the single record that common_circuits_data() returns.
 * register_info copies that record into a session's store, stopping at the first refusal, so that
 * later look-ups by fingerprint find the same circuits. tree_circuit maps a tree node type to its
 * circuit, and the look-ups by type built on it differ in how they treat a type that has none.
 * Beside these stand the hash that names a contract's code, with its text form and the way back,
 * and a one-off build of a software-defined circuit for its fingerprint.
 */
#include "vyn_prover/local/native/backend.hpp"

#include <algorithm>
#include <optional>

#include "hex.hpp"
#include "util/assert.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_crypto/hash/core/sha256.hpp"

namespace vyn_prover::local::native {

using vyn_data::ups::LocalCircuitId;
using vyn_data::ups::LocalCircuitType;
using vyn_store::controllers::local::session_info::BasicCircuitInfo;

namespace {

// The pointer reaches into `d` and is good only as long as `d` is. Callers below pass the result
// of common_circuits_data() directly and read through the pointer afterwards, so that method has
// to return a reference to a lasting record, not a temporary.
const VCommonCircuitData* tree_circuit(const LocalCommonCircuitsData& d, VStandardBinaryTreeCircuitType t) {
  using T = VStandardBinaryTreeCircuitType;
  switch (t) {
    case T::SingleLeaf: return &d.single_leaf_circuit;
    case T::TwoLeaf: return &d.two_leaf_circuit;
    case T::TwoAgg: return &d.two_agg_circuit;
    case T::LeftLeafRightAgg: return &d.left_leaf_right_agg_circuit;
    case T::LeftAggRightLeaf: return &d.left_agg_right_leaf_circuit;
    // None and Root end here, and so would a value outside the enumerators, e.g. one cast from an
    // integer. Each caller decides whether that is an error to return or a broken precondition.
    default: return nullptr;
  }
}

}  // namespace

// The hash covers the encoded record, so it changes with the encoding as well as with the code: a
// change to the record's layout gives the same contract a new hash, and hashes that clients
// already hold stop matching.
ContractCodeHash contract_code_hash(const vyn_data::vdata::ContractCodeDefinition& code) {
  return vyn_crypto::hash::CoreSha256Hasher::hash_bytes(vyn_core::encode_record(code));
}

std::string code_hash_text(const ContractCodeHash& hash) { return vyn_prover::detail::hex_encode(hash); }

// Empty for text that is not hexadecimal and for any length but that of the hash. The size test
// also guards the copy: 66 digits decode to 33 bytes, one more than the 32-byte array `out` can
// take.
std::optional<ContractCodeHash> code_hash_from_text(std::string_view text) {
  auto bytes = vyn_prover::detail::hex_decode(text);
  if (!bytes || bytes->size() != ContractCodeHash{}.size()) return std::nullopt;
  ContractCodeHash out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// Builds the whole circuit to learn its fingerprint and drops it on return, so nothing is kept for
// a later proof. The server's registration method goes through its own registry and the circuit
// cache instead.
BackendResult<VHashOut> ProveProxyRpcTrait::register_software_defined_circuit(
    const sdc::SoftwareDefinedSignatureInput& input) const {
  auto c = sdc::SoftwareDefinedSignatureCircuit::create(input);
  if (!c) return backend_error(c.error().message);
  return c->fingerprint();
}

// A refusal is not rolled back. If the store refuses UPSEndCap, for example, the three records
// before it stay in the store, and the remaining calls return at once because `first` is set.
BackendResult<void> ProveProxyRpcTrait::register_info(SessionCircuitInfoStore& store) const {
  const LocalCommonCircuitsData& d = common_circuits_data();
  // The store refuses a different record under a known id and keeps the first one; a
  // second registration of the same backend is the same data and passes. The first
  // refusal is the result: the session would otherwise prove against the other circuit.
  std::optional<BackendError> first;
  // The second part of each id is 0, so the type alone tells these entries apart. Passing one type
  // twice with different circuits would count as a different record under a known id.
  auto insert = [&](LocalCircuitType type, const VCommonCircuitData& c) {
    if (first) return;
    auto r = store.insert_info_item(
        BasicCircuitInfo{LocalCircuitId{type, 0}, c.fingerprint, c.verifier_config.to_verifier_data()});
    if (!r) first = BackendError{r.error().message};
  };
  auto whitelist = [&](LocalCircuitType type, const MerkleProofCore<>& proof) {
    if (first) return;
    auto r = store.register_whitelist_merkle_proof(LocalCircuitId{type, 0}, proof);
    if (!r) first = BackendError{r.error().message};
  };
  insert(LocalCircuitType::UPSStart, d.ups_start);
  insert(LocalCircuitType::UPSCFCStandard, d.ups_cfc_standard_tx);
  insert(LocalCircuitType::UPSCFCDeferred, d.ups_cfc_deferred_tx);
  insert(LocalCircuitType::UPSEndCap, d.ups_end_cap);
  // The end cap gets a record above but no whitelist proof; the other three UPS circuits and the
  // five tree circuits get both.
  whitelist(LocalCircuitType::UPSStart, d.ups_start_whitelist_proof);
  whitelist(LocalCircuitType::UPSCFCStandard, d.ups_cfc_standard_tx_whitelist_proof);
  whitelist(LocalCircuitType::UPSCFCDeferred, d.ups_cfc_deferred_tx_whitelist_proof);
  insert(LocalCircuitType::PTAggSingle, d.single_leaf_circuit);
  insert(LocalCircuitType::PTAggTwoLeaf, d.two_leaf_circuit);
  insert(LocalCircuitType::PTAggTwoAgg, d.two_agg_circuit);
  insert(LocalCircuitType::PTAggLeftAggRightLeaf, d.left_agg_right_leaf_circuit);
  insert(LocalCircuitType::PTAggLeftLeafRightAgg, d.left_leaf_right_agg_circuit);
  const auto& p = d.circuit_inclusion_proofs;
  whitelist(LocalCircuitType::PTAggSingle, p.single_leaf_circuit_merkle_proof);
  whitelist(LocalCircuitType::PTAggTwoLeaf, p.two_leaf_circuit_merkle_proof);
  whitelist(LocalCircuitType::PTAggTwoAgg, p.two_agg_circuit_merkle_proof);
  whitelist(LocalCircuitType::PTAggLeftAggRightLeaf, p.left_agg_right_leaf_circuit_merkle_proof);
  whitelist(LocalCircuitType::PTAggLeftLeafRightAgg, p.left_leaf_right_agg_circuit_merkle_proof);
  if (first) return std::unexpected(std::move(*first));
  return {};
}

// This and the similar accessors below convert the stored config anew on each call and return an
// object of their own, so a caller that needs it often should keep the result.
VerifierOnlyCircuitData ProveProxyRpcTrait::ups_start_circuit_verifier_config() const {
  return common_circuits_data().ups_start.verifier_config.to_verifier_data();
}
VerifierOnlyCircuitData ProveProxyRpcTrait::ups_cfc_standard_tx_circuit_verifier_config() const {
  return common_circuits_data().ups_cfc_standard_tx.verifier_config.to_verifier_data();
}
VerifierOnlyCircuitData ProveProxyRpcTrait::ups_cfc_deferred_tx_circuit_verifier_config() const {
  return common_circuits_data().ups_cfc_deferred_tx.verifier_config.to_verifier_data();
}
VerifierOnlyCircuitData ProveProxyRpcTrait::zk_circuit_verifier_config() const {
  return common_circuits_data().zk_circuit.verifier_config.to_verifier_data();
}
VHashOut ProveProxyRpcTrait::secp_circuit_fingerprint() const { return common_circuits_data().secp_circuit.fingerprint; }
VerifierOnlyCircuitData ProveProxyRpcTrait::secp_circuit_verifier_config() const {
  return common_circuits_data().secp_circuit.verifier_config.to_verifier_data();
}

// Converts only after the type is known to have a circuit; a type without one that is not None is
// reported as Root.
BackendResult<VerifierOnlyCircuitData> ProveProxyRpcTrait::try_get_verifier_data_by_type(
    VStandardBinaryTreeCircuitType t) const {
  if (const VCommonCircuitData* c = tree_circuit(common_circuits_data(), t)) return c->verifier_config.to_verifier_data();
  if (t == VStandardBinaryTreeCircuitType::None) return backend_error("tried to get verifier data for a circuit with type None");
  return backend_error("tried to get verifier data for a circuit with type Root");
}

// For callers that have already ruled out None and Root. util::fatal must not return, since the
// line after it takes the value without another check.
VerifierOnlyCircuitData ProveProxyRpcTrait::get_verifier_data_by_type(VStandardBinaryTreeCircuitType t) const {
  auto v = try_get_verifier_data_by_type(t);
  if (!v) util::fatal(v.error().message);
  return std::move(*v);
}

VHashOut ProveProxyRpcTrait::fingerprint_by_type(VStandardBinaryTreeCircuitType t) const {
  const VCommonCircuitData* c = tree_circuit(common_circuits_data(), t);
  VYN_ASSERT(c != nullptr, "the session tree asks only for the fingerprints of its own node types");
  return c->fingerprint;
}

}  // namespace vyn_prover::local::native
