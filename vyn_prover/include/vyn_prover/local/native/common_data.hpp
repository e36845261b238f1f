#pragma once
// What a prove proxy tells its clients about the circuits it proves with: fingerprint and
// verifier data of each, the whitelist proofs that tie them together. Its JSON form is a
// wire format (keys in declaration order; readers take any order, skip unknown keys and
// refuse a missing or repeated one).

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "vyn_core/data/merkle_proof.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_core/data/verifier_data.hpp"
#include "vyn_crypto/common/witnesses/vrecursion.hpp"

namespace vyn_prover::local::native {

using vyn_core::AltVerifierOnlyCircuitData;
using vyn_core::MerkleProofCore;
using vyn_core::VHashOut;

struct VCommonCircuitData {
  VHashOut fingerprint;
  AltVerifierOnlyCircuitData verifier_config;

  static constexpr std::string_view record_name = "VCommonCircuitData";
  static constexpr auto fields() {
    using T = VCommonCircuitData;
    using vyn_core::record::field;
    return std::tuple{field("fingerprint", &T::fingerprint), field("verifier_config", &T::verifier_config)};
  }
  friend bool operator==(const VCommonCircuitData&, const VCommonCircuitData&) = default;
};

struct LocalCommonCircuitsData {
  VCommonCircuitData ups_start;
  VCommonCircuitData ups_cfc_standard_tx;
  VCommonCircuitData ups_cfc_deferred_tx;
  VCommonCircuitData ups_end_cap;
  VCommonCircuitData zk_circuit;
  VCommonCircuitData secp_circuit;
  VHashOut ups_circuit_whitelist_root;
  MerkleProofCore<> ups_start_whitelist_proof;
  MerkleProofCore<> ups_cfc_standard_tx_whitelist_proof;
  MerkleProofCore<> ups_cfc_deferred_tx_whitelist_proof;
  VCommonCircuitData single_leaf_circuit;
  VCommonCircuitData two_leaf_circuit;
  VCommonCircuitData two_agg_circuit;
  VCommonCircuitData left_leaf_right_agg_circuit;
  VCommonCircuitData left_agg_right_leaf_circuit;
  uint64_t leaf_circuit_config_id = 0;
  uint64_t leaf_verifier_data_cap_height = 0;
  uint64_t agg_verifier_data_cap_height = 0;
  vyn_crypto::common::SimpleVTreeRecursionManagerInclusionProofs circuit_inclusion_proofs;

  static constexpr std::string_view record_name = "LocalCommonCircuitsData";
  static constexpr auto fields() {
    using T = LocalCommonCircuitsData;
    using vyn_core::record::field;
    return std::tuple{field("ups_start", &T::ups_start),
                      field("ups_cfc_standard_tx", &T::ups_cfc_standard_tx),
                      field("ups_cfc_deferred_tx", &T::ups_cfc_deferred_tx),
                      field("ups_end_cap", &T::ups_end_cap),
                      field("zk_circuit", &T::zk_circuit),
                      field("secp_circuit", &T::secp_circuit),
                      field("ups_circuit_whitelist_root", &T::ups_circuit_whitelist_root),
                      field("ups_start_whitelist_proof", &T::ups_start_whitelist_proof),
                      field("ups_cfc_standard_tx_whitelist_proof", &T::ups_cfc_standard_tx_whitelist_proof),
                      field("ups_cfc_deferred_tx_whitelist_proof", &T::ups_cfc_deferred_tx_whitelist_proof),
                      field("single_leaf_circuit", &T::single_leaf_circuit),
                      field("two_leaf_circuit", &T::two_leaf_circuit),
                      field("two_agg_circuit", &T::two_agg_circuit),
                      field("left_leaf_right_agg_circuit", &T::left_leaf_right_agg_circuit),
                      field("left_agg_right_leaf_circuit", &T::left_agg_right_leaf_circuit),
                      field("leaf_circuit_config_id", &T::leaf_circuit_config_id),
                      field("leaf_verifier_data_cap_height", &T::leaf_verifier_data_cap_height),
                      field("agg_verifier_data_cap_height", &T::agg_verifier_data_cap_height),
                      field("circuit_inclusion_proofs", &T::circuit_inclusion_proofs)};
  }
  friend bool operator==(const LocalCommonCircuitsData&, const LocalCommonCircuitsData&) = default;
};

// A circuit's public face as the proxy describes it.
VCommonCircuitData common_circuit_data(const VHashOut& fingerprint, const varnak2::VerifierOnlyCircuitData& verifier);

// The compact JSON text the proxy sends inside a JSON string.
std::string common_circuits_data_text(const LocalCommonCircuitsData& data);
// The record of that text: the reader's error ("missing field `x`", "duplicate field
// `x`", ...) otherwise.
std::expected<LocalCommonCircuitsData, std::string> common_circuits_data_from_text(std::string_view text);

}  // namespace vyn_prover::local::native
