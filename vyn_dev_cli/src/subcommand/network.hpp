#pragma once
// The developer tool's calls to a running network beyond the user side's: a block on
// demand.

#include "vyn_prover/local/provider.hpp"

namespace vyn_dev_cli {

// Asks coordinator 0 to build a block now: one "vyn_build_block" request without
// parameters. Any text result is success; an error object fails with "vyn rpc call failed".
vyn_prover::local::ProviderResult<void> produce_block(const vyn_prover::local::RpcProvider& provider);

}  // namespace vyn_dev_cli
