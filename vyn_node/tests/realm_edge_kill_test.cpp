// The edge program SIGKILLed while 64 end caps are being submitted at once: after the
// restart each end cap is queued once with its update, or not at all and can be sent
// again; none is queued twice, and none that was answered "ok" is lost.

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "support/end_cap_fixture.hpp"
#include "vyn_core/job/drain_queue.hpp"

namespace {

using namespace vyn_edge_test;

constexpr uint64_t FIRST_USER = 100;
constexpr size_t USERS = 64;

// The item id (here the user id) of every item on one drain list.
std::multiset<uint64_t> listed_users(uint16_t port, const std::string& key) {
  std::multiset<uint64_t> out;
  for (const auto& item : vyn_test::RawRedis(port).strings({"LRANGE", key, "0", "-1"})) {
    if (item.size() < 24) throw std::runtime_error("short drain item");
    uint64_t id = 0;
    for (size_t i = 16; i < 24; ++i) id = id << 8 | static_cast<uint8_t>(item[i]);
    out.insert(id);
  }
  return out;
}

std::string reply_text(const std::pair<long, std::string>& reply) {
  auto j = rpc::parse_json(reply.second);
  if (!j) return "transport: " + reply.second;
  if (j->contains("result") && (*j)["result"].is_string()) return (*j)["result"].get<std::string>();
  if (j->contains("error")) return (*j)["error"]["message"].get<std::string>();
  return j->dump();
}

TEST(RealmEdgeKill, KilledDuringSixtyFourSubmissionsQueuesEachEndCapOnce) {
  PersistentRedis redis;
  const SmallEndCapCircuit circuit;
  EndCapWorld world(FIRST_USER, USERS);
  const auto coordinator = deployed_coordinator();
  EdgeProcess edge({.redis_url = redis.url(),
                    .coordinator = coordinator->url(),
                    .extra = {"--small-end-cap-verifier"},
                    .seed_store = [&](const std::filesystem::path& db) { world.seed_folder(db); }});
  const auto submissions = world.end_caps(circuit, 0, USERS);

  Runner runner(2);
  auto pool = runner.run(vyn_store::queue::new_redis_async_pool(redis.url(), 2));
  ASSERT_TRUE(pool) << pool.error().message;
  const vyn_store::queue::ProofStoreRedisAsync store("rwq0", std::move(*pool));
  const std::string end_cap_key = store.drain_list_key(vyn_node::realm::processor::RealmConfig::get_standard(0).guta_channel_id);
  const std::string update_key = store.drain_list_key(vyn_store::queue::CST_USER_UPDATE_CHANNEL);

  // All 64 at once; the edge is killed once a quarter of them are queued.
  std::vector<std::string> first_replies(USERS);
  std::atomic<size_t> answered_ok{0};
  {
    const std::string url = edge.url();
    std::vector<std::thread> clients;
    for (size_t i = 0; i < USERS; ++i)
      clients.emplace_back([&, i] {
        first_replies[i] = reply_text(post(url, submissions[i].body));
        if (first_replies[i] == "ok") answered_ok.fetch_add(1);
      });
    vyn_test::RawRedis raw(redis.port());
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (raw.integer({"LLEN", end_cap_key}) < int64_t{USERS / 4} && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    edge.kill_now();
    for (auto& t : clients) t.join();
  }
  ASSERT_GT(listed_users(redis.port(), end_cap_key).size(), 0u) << first_replies[0] << "\n" << edge.log();

  edge.restart();

  // Stored, end cap item and update item: all three or none, per user.
  auto check_queued_once = [&](bool all) {
    const auto end_caps = listed_users(redis.port(), end_cap_key);
    const auto updates = listed_users(redis.port(), update_key);
    std::vector<bool> stored(USERS);
    for (size_t i = 0; i < USERS; ++i) {
      const uint64_t user = FIRST_USER + i;
      stored[i] = runner.run(store.contains_id(EndCapWorld::proof_id(user))).value();
      const size_t expected = stored[i] ? 1 : 0;
      EXPECT_EQ(end_caps.count(user), expected) << "user " << user << ", first reply: " << first_replies[i];
      EXPECT_EQ(updates.count(user), expected) << "user " << user << ", first reply: " << first_replies[i];
      if (first_replies[i] == "ok" || all) EXPECT_TRUE(stored[i]) << "user " << user << " lost, first reply: " << first_replies[i];
    }
    EXPECT_EQ(end_caps.size(), updates.size());
    return stored;
  };
  const auto stored_after_kill = check_queued_once(false);
  if (HasFailure()) return;
  const size_t stored_unanswered = std::count(stored_after_kill.begin(), stored_after_kill.end(), true) - answered_ok.load();

  // Everything unanswered goes again, at once: what was queued is refused, the rest taken.
  std::vector<std::string> second_replies(USERS);
  size_t resent = 0;
  {
    std::vector<std::thread> clients;
    for (size_t i = 0; i < USERS; ++i) {
      if (first_replies[i] == "ok") continue;
      ++resent;
      clients.emplace_back([&, i] { second_replies[i] = reply_text(post(edge.url(), submissions[i].body)); });
    }
    for (auto& t : clients) t.join();
  }
  for (size_t i = 0; i < USERS; ++i) {
    if (first_replies[i] == "ok") continue;
    if (stored_after_kill[i])
      EXPECT_EQ(second_replies[i].rfind("already submitted proof", 0), 0u) << second_replies[i];
    else
      EXPECT_EQ(second_replies[i], "ok") << "user " << FIRST_USER + i;
  }
  check_queued_once(true);
  EXPECT_EQ(listed_users(redis.port(), end_cap_key).size(), USERS);
  std::cout << answered_ok.load() << " answered \"ok\" before the kill, " << stored_unanswered
            << " more queued unanswered, " << resent << " sent again\n";
  EXPECT_EQ(edge.signal_and_wait(SIGTERM), 0);
}

}  // namespace
