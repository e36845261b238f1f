// The coordinator processor stopped by SIGTERM or Ctrl-C at eight seeded random moments of
// a run of blocks, with both processors backing up to a bucket: after each restart the
// chain goes on with no registration taken twice and every committed checkpoint in the
// backup index; at the end the sync commands rebuild, from the bucket alone, stores equal
// pair for pair to the live ones. Only realm 0 is served: user ids alternate between realm
// 1, registered at the coordinator alone, and realm 0, whose blocks add checkpoints of
// their own.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string_view>

#include "flow.hpp"
#include "support/backup_await.hpp"
#include "support/lmdb_dump.hpp"
#include "vyn_node/backup/clients.hpp"

using namespace vyn_network;

namespace {

constexpr auto kCheckpointWait = std::chrono::seconds(420);
constexpr const char* kBucket = "network-backup";

// Waits for a role's exit; one still running after `grace` is killed and reported hung.
RoleExit await_exit(Role& r, std::chrono::seconds grace) {
  const auto deadline = Clock::now() + grace;
  bool hung = false;
  while (!r.exited()) {
    if (Clock::now() > deadline) {
      hung = true;
      r.kill9();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  RoleExit e = r.stop();  // not running any more: its recorded status
  e.hung = hung;
  return e;
}

// The checkpoints the coordinator's backup index lists; empty while it cannot be read.
std::vector<uint64_t> indexed_checkpoints(LocalNetwork& net) {
  vyn_node::backup::S3Client raw(vyn_node::backup::S3Settings{
      "us-east-1", net.s3().endpoint(), {vyn_test::S3Server::ACCESS_KEY, vyn_test::S3Server::SECRET_KEY, {}}});
  auto client = vyn_test::await(vyn_node::backup::CoordinatorS3BackupClient::create(kBucket, raw));
  if (!client) return {};
  auto info = vyn_test::await(client->fetch_recovery_info());
  if (!info) return {};
  return info->checkpoints_available;
}

// Waits until the index lists every checkpoint from 1 to `latest`.
::testing::AssertionResult all_indexed(LocalNetwork& net, uint64_t latest) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  std::vector<uint64_t> listed;
  for (;;) {
    listed = indexed_checkpoints(net);
    std::set<uint64_t> have(listed.begin(), listed.end());
    bool all = true;
    for (uint64_t c = 1; c <= latest; ++c) all = all && have.count(c);
    if (all) return ::testing::AssertionSuccess();
    if (Clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return ::testing::AssertionFailure() << "checkpoints 1.." << latest << " not all indexed: "
                                       << fmt::format("{}", fmt::join(listed, ","));
}

// Waits until no block is under way: the coordinator's latest checkpoint has stood for 15 s
// and the realm's store holds it. Returns it.
uint64_t await_quiet(LocalNetwork& net) {
  const auto deadline = Clock::now() + std::chrono::seconds(420);
  uint64_t last = net.latest_checkpoint();
  auto since = Clock::now();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (Clock::now() > deadline) throw NetworkError(fmt::format("the chain did not come to rest (latest {})", last));
    const auto read = net.poll_latest_checkpoint();
    if (!read) continue;
    const uint64_t now = *read;
    if (now != last) {
      last = now;
      since = Clock::now();
    } else if (Clock::now() - since >= std::chrono::seconds(15)) {
      try {
        if (net.realm_checkpoint(0) >= last) return last;
      } catch (const NetworkError& e) {
        std::fprintf(stderr, "note: %s (asking again)\n", e.what());
      }
    }
  }
}

using Dump = std::map<std::vector<uint8_t>, std::vector<uint8_t>>;

bool has_prefix(const std::vector<uint8_t>& key, std::string_view prefix) {
  return key.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), key.begin());
}

// Every pair of `live` in `restored` and nothing more; the first few differences named.
void expect_same_pairs(const Dump& live, const Dump& restored, const std::string& what) {
  size_t differ = 0;
  for (const auto& [k, v] : live) {
    auto it = restored.find(k);
    if (it != restored.end() && it->second == v) continue;
    if (++differ <= 10)
      ADD_FAILURE() << what << ": " << (it == restored.end() ? "missing" : "differs") << ": key "
                    << fmt::format("{:02x}", fmt::join(k, ""));
  }
  for (const auto& [k, v] : restored)
    if (!live.count(k) && ++differ <= 10)
      ADD_FAILURE() << what << ": not in the live store: key " << fmt::format("{:02x}", fmt::join(k, ""));
  EXPECT_EQ(differ, 0u) << what << ": pairs that differ, of " << live.size();
}

// Runs a sync command to its end in its own folder under the network's root.
RoleExit run_sync(LocalNetwork& net, const std::string& name, std::vector<std::string> args) {
  auto env = net.backup_env();
  env["SPDLOG_LEVEL"] = "info";
  args.insert(args.begin(), VYN_ROLLUP_CLI_BIN);
  Role sync(name, std::move(args), net.root() / name, env);
  sync.launch();
  auto e = await_exit(sync, std::chrono::seconds(600));
  if (!e.ok()) ADD_FAILURE() << name << ": status " << e.status << "\n" << tail(sync.log(), 40);
  return e;
}

}  // namespace

TEST(LocalNetworkRestart, ProcessorStoppedAtEightMomentsKeepsTheChainAndItsBackup) {
  NetworkOptions options;
  options.realms = 1;
  options.genesis_keys = 1;
  options.backup_bucket = kBucket;
  // What is checked is what each stop leaves, not when the next block comes.
  options.slot_ms = kShortSlotMs;
  LocalNetwork net(options);
  net.start();
  const uint64_t start = net.latest_checkpoint();
  std::mt19937 rng(20261228);
  std::uniform_int_distribution<int> pause_ms(0, 8000);
  std::map<std::string, uint64_t> users;  // public-key hash -> user id

  for (int round = 0; round < 8; ++round) {
    const uint64_t before = net.latest_checkpoint();
    auto out = user_tool(net, {"register-user", "--rpc-config", net.config_path().string()});
    ASSERT_EQ(out.status, 0) << user_log_ends(net);
    const auto key = Json::parse(last_json_block(out.out)).at("public_key_hash").get<std::string>();

    // Anywhere from before the build to after the commit; mid-block the processor leaves at
    // its next waiting point outside a commit, or is dropped there after its 30 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(rng)));
    const int sig = rng() % 2 ? SIGTERM : SIGINT;
    auto& processor = net.role("coordinator-processor");
    const size_t mark = processor.log_size();
    ::kill(processor.pid(), sig);
    const auto stopped = await_exit(processor, stop_bound(processor.name()));
    EXPECT_TRUE(stopped.ok()) << "round " << round << ": status " << stopped.status << (stopped.hung ? ", hung" : "")
                              << "\n" << tail(processor.log());
    EXPECT_NE(read_file(processor.log()).find(sig == SIGTERM ? "Received SIGTERM" : "Ctrl-C signal received", mark),
              std::string::npos)
        << "round " << round;
    net.restart("coordinator-processor");

    // The registration is committed once, whatever the moment was.
    net.await_checkpoint(before + 1, kCheckpointWait);
    uint64_t id = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    // The registration may land in a later checkpoint than the next (a stop mid-block
    // rebuilds it); until then the edge answers "User not found".
    for (;;) {
      id = user_id_of(net, key);
      if (id != UINT64_MAX) break;
      ASSERT_LT(Clock::now(), deadline) << "round " << round << ": user " << key << " not registered";
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    for (const auto& [other, other_id] : users) EXPECT_NE(other_id, id) << "round " << round << ": id taken twice";
    users[key] = id;
    EXPECT_TRUE(all_indexed(net, net.latest_checkpoint())) << "round " << round;
  }
  // The realm's last block settled and nothing left queued: the chain comes to rest.
  const uint64_t latest = await_quiet(net);
  EXPECT_GE(latest, start + 8);
  for (const auto& [key, id] : users)
    EXPECT_EQ(LocalNetwork::call(net.coordinator_url(), "vyn_get_user_id", Json::array({key})).get<uint64_t>(), id);

  for (const auto& e : net.stop()) {
    EXPECT_FALSE(e.hung) << e.name << " did not stop within " << e.bound.count() << " s of SIGTERM";
    EXPECT_EQ(e.status, 0) << e.name << " exited " << e.status << ":\n" << net.role(e.name).report();
  }
  ASSERT_TRUE(all_indexed(net, latest));

  // The bucket alone rebuilds the live stores: the coordinator's, and the realm's, which
  // took every checkpoint's sync and no block of its own.
  if (run_sync(net, "coordinator-sync",
               {"coordinator-processor-sync", "--aws-bucket", kBucket, "--database", "lmdbx", "--lmdbx-path",
                (net.root() / "restored-coordinator-db").string(), "--lmdbx-mmap-size-gb", "4", "--config-path",
                net.config_path().string(), "--checkpoint", std::to_string(latest)})
          .ok()) {
    const std::string log = read_file(net.root() / "coordinator-sync" / "coordinator-sync.log");
    EXPECT_NE(log.find(fmt::format("✅ Successfully recovered to checkpoint {}", latest)), std::string::npos);
    EXPECT_NE(log.find(fmt::format("✅ Recovery verification passed: checkpoint {}", latest)), std::string::npos);
    // A block's change set kept until its upload is acknowledged is the live store's own.
    Dump live = vyn_test::lmdb_dump(net.root() / "coordinator-db");
    std::erase_if(live, [](const auto& p) { return has_prefix(p.first, "CACHE_SNAPSHOT:BACKUP:"); });
    expect_same_pairs(live, vyn_test::lmdb_dump(net.root() / "restored-coordinator-db"), "coordinator store");
  }
  auto redis = vyn_test::RedisServer::start();
  if (run_sync(net, "realm-sync",
               {"realm-processor-sync", "--realm-id", "0", "--aws-bucket", kBucket, "--redis-uri", redis->url(),
                "--database", "lmdbx", "--lmdbx-path", (net.root() / "restored-realm0-db").string(),
                "--lmdbx-mmap-size-gb", "4", "--checkpoint", std::to_string(latest), "--config-path",
                net.config_path().string()})
          .ok()) {
    // A built block's snapshot is the live store's own; a rebuild has none.
    Dump live = vyn_test::lmdb_dump(net.root() / "realm0-db");
    std::erase_if(live, [](const auto& p) { return has_prefix(p.first, "CACHE_SNAPSHOT:"); });
    expect_same_pairs(live, vyn_test::lmdb_dump(net.root() / "restored-realm0-db"), "realm store");
  }
}
