#pragma once
// The node roles' generic verifier, from built-in data only: the built-in circuit library
// and the common circuit data of the four shapes the rollup's circuits share.

#include <string_view>

#include "vyn_crypto/common/generic_circuit_verifier.hpp"

namespace vyn_node::verifier {

// The shape groups and their common-data digests, as compiled in (394 bytes of JSON).
std::string_view builtin_common_data_description();

// Builds the four look-alike circuits (degree bits 12 and 13): call once at start-up and
// share the result. A broken built-in description or digest is fatal.
vyn_crypto::common::GenericCircuitVerifier get_cached_generic_verifier();

}  // namespace vyn_node::verifier
