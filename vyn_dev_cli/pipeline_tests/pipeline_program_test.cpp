// The pipeline commands as users run them, where they stop before building any circuit:
// no Redis at the address, and a Redis database an earlier run has written to.
#include <gtest/gtest.h>

#include <chrono>

#include "run_cli.hpp"
#include "support/redis_server_fixture.hpp"

namespace {

using namespace dev_cli_test;

// Each entry holds one child's arguments without the Redis address, which run_command appends. The
// command name comes first because the tests label failures with command[0].
const std::vector<std::vector<std::string>> PIPELINE_COMMANDS = {
    {"test-full-group1"},
    {"test-register-v2", "--db-path", "d"},
    {"benchmark-full-group1", "--num-workers", "0"},
    {"benchmark-full-group2"},
    {"benchmark-full-group3", "--num-workers", "2"},
    {"benchmark-register-v2", "--num-users", "3"},
};

// The labels of the lap lines in order.
std::vector<std::string> laps(const std::string& out) {
  std::vector<std::string> messages;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // A lap line carries its label between a blue colour code and a reset followed by a colon. For
    // "\x1b[94mstart\x1b[0m: " start is 0 and end is 10, so substr(5, 5) gives "start"; the 5
    // skips the bytes of the colour code. Lines without both marks are passed over.
    const auto start = line.find("\x1b[94m"), end = line.find("\x1b[0m: ");
    if (start != std::string::npos && end != std::string::npos) messages.push_back(line.substr(start + 5, end - start - 5));
  }
  return messages;
}

// The arguments come by value, so appending the address leaves the shared command list as it was
// for the next test.
Result run_command(std::vector<std::string> args, const std::string& url, const TempDir& dir) {
  args.push_back("--redis-url");
  args.push_back(url);
  return run(args, dir.path(), {}, std::chrono::seconds(60));
}

}  // namespace

TEST(PipelineProgram, WithoutRedisEveryRunStopsAfterItsFirstLap) {
  TempDir dir;
  // The test starts no server on this port, so the connection is expected to fail.
  const std::string url = "redis://127.0.0.1:" + std::to_string(vyn_test::RedisServer::free_port());
  for (const auto& command : PIPELINE_COMMANDS) {
    const auto started = std::chrono::steady_clock::now();
    const Result r = run_command(command, url, dir);
    // The bound is tighter than the 60 seconds run_command allows, so a command that keeps
    // retrying fails here and not by running out its limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15)) << command[0];
    EXPECT_EQ(r.status, 1) << command[0] << "\n" << r.out << r.err;
    EXPECT_EQ(laps(r.out), std::vector<std::string>{"start"}) << command[0];
    EXPECT_TRUE(r.err.starts_with("Error: ")) << command[0] << ": " << r.err;
  }
  // The runs share one directory, so a single look after the loop covers them together.
  EXPECT_FALSE(std::filesystem::exists(dir / "db")) << "nothing opened before Redis";
}

TEST(PipelineProgram, ADatabaseHoldingPipelineKeysIsRefusedAndKept) {
  auto server = vyn_test::RedisServer::start();
  vyn_test::RawRedis raw(server->admin_port());
  TempDir dir;
  // One key of each kind an earlier run leaves: the proof stores' and the task store's.
  for (const std::string key : {"PSV1-wq1", "checkpoint_list-rwq1", "tasks::layers_zset"}) {
    // Emptying the database first leaves exactly one key in it, so each refusal can be put down to
    // that key alone.
    server->flush_all();
    raw.command({"SET", key, "x"});
    for (const auto& command : PIPELINE_COMMANDS) {
      const Result r = run_command(command, server->url(), dir);
      EXPECT_EQ(r.status, 1) << key << " " << command[0];
      EXPECT_EQ(r.err, "Error: redis " + server->url() +
                           " already holds pipeline data (wq1, rwq1, task_store): use an empty database\n")
          << key << " " << command[0];
      EXPECT_EQ(laps(r.out), std::vector<std::string>{"start"}) << key << " " << command[0];
    }
    // This runs after all the commands have met the key, so it shows that none of them removed it
    // or added another.
    EXPECT_EQ(raw.strings({"KEYS", "*"}), std::vector<std::string>{key}) << "nothing is deleted";
  }
}
