#pragma once
// The fingerprints a registration names: those of this build's standard signature circuits.

#include <string_view>

namespace vyn_user_cli::subcommand::register_user {

// The basic ZK signature circuit's (its library's drift test pins the same text).
inline constexpr std::string_view EXPECTED_ZK_FINGERPRINT =
    "e32f2439b6b5d56bf0182b62b9000f9cb22872463cf608fc0e8058f49e724650";
// The secp256k1 signature circuit's, as the prover library holds it.
std::string_view expected_secp_fingerprint();

}  // namespace vyn_user_cli::subcommand::register_user
