// A genesis worker's whole road on the local network: it proves the jobs of the checkpoints
// that carry users' sessions, then claims their rewards with the user tool from its own
// folder, where it keeps its job tracker.

#include <gtest/gtest.h>

#include "flow.hpp"

using namespace vyn_network;

namespace {

TEST(WorkerRewards, AGenesisWorkerReachesItsRewardClaim) {
  NetworkOptions options;
  options.prove_proxy = true;  // the token flow's sessions
  LocalNetwork net(options);
  net.start();
  Phases phases;
  const auto f = run_token_flow(net, phases, [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
  ASSERT_EQ(f.balance_b, TokenFlow::sent);

  // The worker's tracker names the jobs it proved, by checkpoint, in its own folder.
  const fs::path folder = net.root() / "worker-0";
  const fs::path tracker = folder / (net.worker_public_key(0) + ".json");
  ASSERT_TRUE(fs::exists(tracker)) << tracker;

  // The worker is a genesis user without contract state: its realm must know its leaf for
  // the claim's session to start.
  const fs::path log = net.root() / "user" / "claim-rewards.log";
  const ToolRun claim = run_tool({VYN_USER_CLI_BIN, "claim-rewards", "--rpc-config", net.session_config_path().string(),
                                  "-p", worker_key(0)},
                                 folder, log, std::chrono::seconds(900));
  const std::string text = claim.out + read_file(log);
  std::fprintf(stderr, "claim-rewards ended with status %d:\n%s\n", claim.status, tail_text(text, 12).c_str());
  EXPECT_EQ(text.find("can not get user id"), std::string::npos) << tail_text(text, 30);
  EXPECT_EQ(text.find("User not found"), std::string::npos) << tail_text(text, 30);
  // Its rewards were found and the claim's calls built for them. No contract of this system
  // serves the claim methods (contract 1 is the token here): the claim fails saying so,
  // before any session starts.
  EXPECT_NE(text.find(" - Reward: "), std::string::npos) << tail_text(text, 30);
  EXPECT_EQ(claim.status, 1) << tail_text(text, 30);
  EXPECT_NE(text.find("Error: contract 1 has no method \"claim_guta_rewards_"), std::string::npos) << tail_text(text, 30);
  EXPECT_NE(text.find("the reward contracts that serve the claim methods are not part of this system"), std::string::npos)
      << tail_text(text, 30);
  EXPECT_EQ(text.find("start new user proving session"), std::string::npos) << tail_text(text, 30);
  EXPECT_EQ(text.find("contract calls in single transaction"), std::string::npos) << tail_text(text, 30);
  for (const auto& e : net.stop()) EXPECT_EQ(e.status, 0) << e.name;
}

}  // namespace
