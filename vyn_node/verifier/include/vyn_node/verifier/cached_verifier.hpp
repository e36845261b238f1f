#pragma once
// The node roles' generic verifier, from built-in data only: the built-in circuit library
// and the common circuit data of the four shapes the rollup's circuits share.

#include <string_view>

#include "vyn_crypto/common/generic_circuit_verifier.hpp"

namespace vyn_node::verifier {

// The shape groups and their common-data digests, as compiled in (394 bytes of JSON,
// written by vyn_gen_circuit_library).
std::string_view builtin_common_data_description();

// Builds the four look-alike circuits (degree bits 12 and 13): call once at start-up and
// share the result. A broken built-in description or digest is fatal.
vyn_crypto::common::GenericCircuitVerifier get_cached_generic_verifier();
vyn_crypto::common::GenericCircuitCommonDataLibrary get_cached_common_data_library();
// The same from another description (tests): a description the circuits do not match
// is fatal, as the built-in one would be.
vyn_crypto::common::GenericCircuitCommonDataLibrary build_common_data_library(std::string_view description);

}  // namespace vyn_node::verifier
