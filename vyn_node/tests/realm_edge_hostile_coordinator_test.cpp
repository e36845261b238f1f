// The realm edge program against a coordinator that answers its sync poll with 10 MiB of
// malformed reply every cycle: the failure is logged once per outage, cut, and its end
// with the count of cycles it lasted; the log stays small whatever the peer sends.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "../../vyn_core/tests/support/fake_peer.hpp"
#include "../../vyn_core/tests/support/memory_peak.hpp"
#include "support/realm_edge_fixture.hpp"
#include "vyn_node/realm/edge/contract_heights.hpp"

namespace {

using namespace vyn_edge_test;
namespace peer = vyn_testing::peer;
using peer::RawServer;

constexpr size_t MiB = size_t(1) << 20;

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(RealmEdgeAgainstAHostileCoordinator, AMalformedReplyEachCycleIsLoggedOncePerOutage) {
  // A JSON-RPC reply under the node clients' cap whose result is no checkpoint record.
  const std::string malformed = "[\"" + std::string(10 * MiB - 1024, 'a') + "\"]";
  std::atomic<bool> healthy{false};
  std::atomic<size_t> polls{0};
  RawServer coordinator([&](const std::string& body) {
    const uint64_t id = peer::request_id(body);
    if (body.find("\"vyn_get_latest_checkpoint\"") != std::string::npos) {
      ++polls;
      return rpc_test::reply(peer::result_body(healthy ? R"({"checkpoint_id":0})" : malformed, id));
    }
    // Checkpoint 0 not there yet; any other question unanswered.
    return rpc_test::reply(peer::result_body("null", id));
  });
  PersistentRedis redis;
  EdgeProcess edge({.redis_url = redis.url(), .coordinator = coordinator.url()});

  // Weighed by the edge's own cycles: each polls once. The wall time only bounds a hang.
  constexpr size_t CYCLES = 30;
  const auto until = std::chrono::steady_clock::now() + 300s;
  while (polls < CYCLES && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  ASSERT_GE(polls.load(), CYCLES) << edge.log().substr(0, 4000);
  const auto log_bytes = std::filesystem::file_size(edge.log_path());
  EXPECT_LT(log_bytes, 256 * 1024u) << "a log of " << log_bytes << " bytes after " << polls << " cycles";

  const std::string failure = "RPC call to coordinator ('vyn_get_latest_checkpoint') failed";
  healthy = true;
  const std::string recovered = "RPC call to coordinator ('vyn_get_latest_checkpoint') succeeded again after ";
  const auto until_recovered = std::chrono::steady_clock::now() + 300s;
  std::string log = edge.log();
  while (log.find(recovered) == std::string::npos && std::chrono::steady_clock::now() < until_recovered) {
    std::this_thread::sleep_for(50ms);
    log = edge.log();
  }
  EXPECT_EQ(occurrences(log, failure), 1u) << log.substr(0, 4000);
  const auto at = log.find(recovered);
  ASSERT_NE(at, std::string::npos) << log.substr(0, 4000);
  EXPECT_GE(std::stoull(log.substr(at + recovered.size())), CYCLES);
}

// The contract-height lookup against a coordinator whose error message, or whose leaf, is
// megabytes: the lookup's error, which the edge logs and answers its caller with, is cut.
TEST(RealmEdgeAgainstAHostileCoordinator, ALongErrorOrLeafIsCutInTheLookupsError) {
  const std::string words(4 * MiB, 'w');
  const std::string replies[] = {
      R"(,"error":{"code":-32000,"message":")" + words + R"("}})",
      R"(,"result":{"state_tree_height":")" + std::string(60'000, 'w') + R"("}})",
      R"(,"result":)" + peer::empty_objects(4 * MiB) + "}",
  };
  for (const std::string& reply : replies) {
    RawServer coordinator([&](const std::string& body) {
      return rpc_test::reply(R"({"jsonrpc":"2.0","id":)" + std::to_string(peer::request_id(body)) + reply);
    });
    auto heights = vyn_node::realm::edge::ContractHeights::from_coordinator(coordinator.url(), 8);
    ASSERT_TRUE(heights);
    const auto h = vyn_testing::run_awaitable((*heights)->height(7));
    ASSERT_FALSE(h);
    EXPECT_LT(h.error().message.size(), 4096u) << h.error().message.substr(0, 300);
  }
}

}  // namespace
