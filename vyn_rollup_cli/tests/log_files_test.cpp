// A role's log file under a flood of calls: a client asks the realm edge for thousands of
// user-tree proofs. The edge's note of a proof is written at most once a second, with the
// count of those held back, and its log stays within its bound.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "edge_roles.hpp"
#include "run_cli.hpp"
#include "support/redis_server_fixture.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"

using namespace rollup_cli_test;
using namespace std::chrono_literals;
namespace rpc = vyn_rollup_utils::rpc;
using rpc::Json;

namespace {

constexpr uint64_t MAX_BYTES = 32 << 10;
constexpr unsigned KEEP = 3;
// A record's line is about 110 bytes; one more than the bound is allowed.
constexpr uint64_t LINE = 1024;

rpc::ClientResult<rpc::HttpReply> post(uint16_t port, const std::string& body) {
  rpc::ClientConfig cfg;
  cfg.timeout = 60s;
  return rpc::HttpClient::create("http://127.0.0.1:" + std::to_string(port) + "/", cfg).value().post(body);
}

std::string proofs_batch(uint64_t first, uint64_t count) {
  std::string body = "[";
  for (uint64_t u = first; u < first + count; ++u)
    body += (u > first ? "," : "") + request(static_cast<int>(u), "vyn_get_user_tree_merkle_proof", Json::array({0, u}));
  return body + "]";
}

// <log> for 0, <log>.<n> for the n-th older file.
fs::path log_file(const fs::path& log, unsigned n) { return n == 0 ? log : fs::path(log.string() + "." + std::to_string(n)); }

// The user ids of the proof records of a text.
std::vector<uint64_t> users_logged(const std::string& text) {
  std::vector<uint64_t> out;
  const std::string key = "get_user_tree_merkle_proof: checkpoint_id=0, user_id=";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
    out.push_back(std::stoull(text.substr(at + key.size())));
  return out;
}

}  // namespace

TEST(RoleLogFiles, ARealmEdgeUnderAFloodKeepsItsLogWithinTheBound) {
  auto redis = vyn_test::RedisServer::start();
  TempDir dir;
  const fs::path log = dir.path() / "edge.log";
  write_file(dir.path() / "config.json", R"({"whitelist": {"enabled": false, "secp256k1": []}})");
  const uint16_t port = vyn_test::RedisServer::free_port();
  Child edge({"realm-edge", "--redis-uri", redis->url(0), "--coordinator-addr", "http://127.0.0.1:1", "--config-path",
              "config.json", "--database", "lmdbx", "--lmdbx-path", (dir.path() / "db").string(), "--lmdbx-mmap-size-gb",
              "1", "--listen-addr", "127.0.0.1:" + std::to_string(port)},
             dir.path(),
             {{"JWT_SECRET", kEdgeSecret},
              {"VYN_BACKUP_BUCKET", std::nullopt},
              {"LOG_FILE", log.string()},
              {"LOG_FILE_MAX_BYTES", std::to_string(MAX_BYTES)},
              {"LOG_FILE_KEEP", std::to_string(KEEP)}});
  // Served once a call is answered; its output read meanwhile, wherever it goes.
  const auto until = std::chrono::steady_clock::now() + 180s;
  bool serving = false;
  while (!serving && std::chrono::steady_clock::now() < until) {
    edge.drain(100ms);
    auto r = post(port, request(1, "vyn_get_latest_checkpoint", Json::array()));
    serving = r && r->status == 200;
  }
  ASSERT_TRUE(serving) << edge.out << edge.err;

  // 100 batches of 100 proofs one after the other: with a note each, 11 times the bound.
  constexpr uint64_t BATCHES = 100, PER_BATCH = 100;
  const auto flood_start = std::chrono::steady_clock::now();
  std::atomic<bool> done{false};
  std::string failed;
  std::thread client([&] {
    for (uint64_t b = 0; b < BATCHES && failed.empty(); ++b) {
      auto r = post(port, proofs_batch(b * PER_BATCH, PER_BATCH));
      if (!r || r->status != 200) failed = r ? r->body.substr(0, 200) : r.error().message;
    }
    done = true;
  });
  while (!done) edge.drain(200ms);
  client.join();
  ASSERT_TRUE(failed.empty()) << failed;
  edge.signal(SIGTERM);
  EXPECT_EQ(edge.finish(60s), 0) << edge.err;

  uint64_t written = edge.out.size() + edge.err.size();
  std::string text = edge.out + edge.err;
  for (unsigned n = KEEP; n-- > 0;) {
    const fs::path p = log_file(log, n);
    std::error_code ec;
    written += fs::exists(p) ? fs::file_size(p, ec) : 0;
    text += vyn_testing::read_file(p);
  }
  EXPECT_LE(written, KEEP * MAX_BYTES + LINE) << "the edge's log: " << written << " bytes written to its files and streams "
                                              << "for a bound of " << KEEP << " files of " << MAX_BYTES << " bytes";
  EXPECT_FALSE(fs::exists(log_file(log, KEEP)));
  // A note a second at most, those held back counted into the next (a line each let one
  // client rotate the edge's history out within seconds).
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - flood_start).count();
  const std::vector<uint64_t> users = users_logged(text);
  EXPECT_GE(users.size(), 1u);
  EXPECT_LE(users.size(), static_cast<size_t>(seconds) + 2) << users.size() << " notes in " << seconds << " s";
  if (users.size() > 1) EXPECT_NE(text.find("more like it held back"), std::string::npos);
}
