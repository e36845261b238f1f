#pragma once
// The identity of this network: the chain id of signed requests and the network id that
// every user session signs in its end cap, so a session signed for one network is
// refused by any other. Every party that checks session proofs must use the same value.

#include <cstdint>

namespace vyn_core {

// "VYN" and a version byte.
inline constexpr uint64_t VYN_NETWORK_ID = 0x56594E01;

}  // namespace vyn_core
