#pragma once
// The fingerprints a registration names: those of this build's standard signature circuits.

#include <optional>
#include <string>
#include <string_view>

#include "vyn_core/data/vhashout.hpp"
#include "vyn_prover/local/args/args.hpp"

namespace vyn_prover::local {
class RpcProvider;
}

namespace vyn_user_cli::subcommand::register_user {

// The basic ZK signature circuit's (its library's drift test pins the same text).
inline constexpr std::string_view EXPECTED_ZK_FINGERPRINT =
    "e32f2439b6b5d56bf0182b62b9000f9cb22872463cf608fc0e8058f49e724650";
// The secp256k1 signature circuit's, as the prover library holds it.
std::string_view expected_secp_fingerprint();

// The public-key hash the key has under a ZK or secp256k1 sign type (none for the other, or
// for a scalar secp256k1 refuses).
std::optional<vyn_core::VHashOut> public_key_hash(const vyn_core::VHashOut& private_key, vyn_prover::local::args::SignType type);

// For a key the coordinator does not know under `used`: where the same private key is
// registered under another sign type, the line that says so (a key is another user under
// each sign type, and the default is secp256k1).
std::optional<std::string> registered_under_other_sign_type(const vyn_prover::local::RpcProvider& provider,
                                                            const vyn_core::VHashOut& private_key,
                                                            vyn_prover::local::args::SignType used);

}  // namespace vyn_user_cli::subcommand::register_user
