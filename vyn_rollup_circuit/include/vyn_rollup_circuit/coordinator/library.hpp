#pragma once
// The built-in circuit library: the session circuits for the network, then the manager of
// every job circuit over them, their verifier data by circuit type, and the whitelist of
// the user-tree aggregation circuits. The shapes the node verifies with are the four
// look-alike groups below, held against their common-data digests.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vyn_rollup_circuit/coordinator/manager.hpp"
#include "vyn_rollup_circuit/ups/session_circuit_set.hpp"

namespace vyn_rollup_circuit::coordinator {

// Every circuit the library describes, built once.
struct BuiltinCircuits {
  std::shared_ptr<const ups::UPSSessionCircuitSet> session;
  std::shared_ptr<const VYNCoordinatorCircuitManager> manager;
};

// The session set first: the aggregation circuits read the end cap (type 6) from the
// library they are built with.
BuiltinCircuits build_builtin_circuits(uint64_t network_id, const VHashOut& worker_public_key);
// The twenty entries: 1 and 19 share one circuit, 48 and 54 another; 6, 40 and 55 stand
// under their last minifier.
std::vector<std::pair<ProvingJobCircuitType, VerifierOnlyCircuitData>> builtin_library_entries(const BuiltinCircuits& c);
vyn_crypto::CryptoResult<vyn_crypto::common::SerializableSimpleCircuitLibrary> build_builtin_circuit_library(
    const BuiltinCircuits& c);

// The shape groups of the node's verifier: look-alike (kind, degree bits, public inputs)
// and the circuit types that share it.
struct ShapeGroup {
  uint8_t kind;
  size_t degree_bits;
  size_t public_inputs;
  std::vector<ProvingJobCircuitType> circuit_types;
};
const std::array<ShapeGroup, 4>& builtin_shape_groups();
// Builds the four look-alikes and digests their common data, in group order.
std::vector<vyn_core::Hash256> builtin_common_data_digests();

// The types whose entries differ between two serialised libraries (an entry present in
// one only counts), in ascending order; whitelist differences show as "inclusion proofs".
std::vector<std::string> library_differences(const vyn_crypto::common::SerializableSimpleCircuitLibrary& a,
                                             const vyn_crypto::common::SerializableSimpleCircuitLibrary& b);

}  // namespace vyn_rollup_circuit::coordinator
