#pragma once
// The command bodies: each runs to its end on the calling thread; an error comes back as
// the report the entry prints.

#include "subcommand/cli.hpp"
#include "vyn_core/cli/entry.hpp"

namespace vyn_user_cli::subcommand {

using vyn_core::cli::Outcome;

namespace get_public_key {
Outcome run(GetPublicKeyArgs args);
}
namespace random_wallet {
Outcome run();
}
namespace wallet {
Outcome run(WalletArgs args);
}
namespace register_user {
Outcome run(RegisterUserArgs args);
}
namespace deploy_contract {
Outcome run(DeployContractArgs args);
}
namespace submit_end_cap_proof {
// One call from the options.
Outcome run(SubmitEndCapArgs args);
// The calls of a batch file, in one session.
Outcome run_multi(WalletSessionArgs args);
}
namespace claim_rewards {
Outcome run(ClaimRewardsArgs args);
}
namespace local_prover {
Outcome run(ProverArgs args);
}
namespace prove_proxy {
Outcome run(ProveProxyArgs args);
}
namespace query {
// One of the state queries, by command name.
Outcome run(QueryArgs args);
}

}  // namespace vyn_user_cli::subcommand
