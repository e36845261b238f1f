// The node program as a process: statuses, streams, `.env` and shutdown signals.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>

#include <memory>
#include <string>
#include <vector>

#include "run_cli.hpp"

using namespace rollup_cli_test;

namespace {

constexpr const char* kKey = "0x4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318";

// A loopback port with nothing listening on it.
int closed_port() {
  // The struct is zeroed, so sin_port stays 0 and bind lets the kernel choose a free port.
  // getsockname then reads the choice back, and closing the socket, which never listened, leaves a
  // port where a connection is refused at once instead of timing out.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // sin_port is in network byte order; without ntohs, port 8080 would come out as 36895 on a
  // little-endian machine.
  return ntohs(a.sin_port);
}

std::string worker_config(int port) {
  return R"({"network": {"users_per_realm": 1, "global_user_tree_height": 8, "realm_user_tree_height": 4,
    "native_currency": "VYN", "coordinator_configs": [{"id": 0, "rpc_url": ["http://127.0.0.1:)" +
         std::to_string(port) + R"("]}], "realm_configs": []}})";
}

}  // namespace

TEST(NodeProgram, HelpAndUsageStatuses) {
  TempDir dir;
  // No command at all is a usage error: status 2, with the command list on stderr. Help that was
  // asked for is a success and goes to stdout, with stderr left empty.
  auto r = run({}, dir.path());
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(r.out.empty());
  EXPECT_NE(r.err.find("worker"), std::string::npos);

  r = run({"--help"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Run the coordinator edge node"), std::string::npos);
  EXPECT_TRUE(r.err.empty());

  r = run({"worker", "--help"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--keystore-path"), std::string::npos);

  // The first element spells out its type because a plain braced list gives the loop nothing to
  // deduce from. The cases are an unknown command, a command without its arguments, a port above
  // 65535 and a malformed recipient, and each must fail in the parse.
  for (std::vector<std::string> args : {std::vector<std::string>{"nope"}, {"coordinator-processor-sync"},
                                        {"api-services", "--port", "70000"}, {"worker", "--recipient", "x"}}) {
    r = run(args, dir.path());
    EXPECT_EQ(r.status, 2) << args.front();
    EXPECT_FALSE(r.err.empty()) << args.front();
    EXPECT_TRUE(r.out.empty()) << args.front() << ": no log record before the parse succeeds";
  }
}

TEST(NodeProgram, AFailedStartUpReportsItsErrorWithStatusOne) {
  TempDir dir;
  auto r = run({"worker", "--config", "missing.json", "--private-key", kKey}, dir.path());
  EXPECT_EQ(r.status, 1);
  // rfind from position 0 can match only at the start, so this checks that stderr begins with the
  // report.
  EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  // This record shows that the run got past the parse and failed on loading, which is why the
  // status is 1 and not 2.
  EXPECT_NE(r.out.find("Loading config from: missing.json"), std::string::npos) << r.out;

  // Many at once, so that the role's end and the exit interleave every way the scheduler
  // allows: the role's cancellation signal once went while the role's frame still used it.
  std::vector<std::unique_ptr<Child>> many;
  // All 24 are created before the first finish() is called, so their exits overlap; waiting inside
  // this loop would run them one by one.
  for (int i = 0; i < 24; ++i)
    many.push_back(std::make_unique<Child>(std::vector<std::string>{"worker", "--config", "missing.json", "--private-key", kKey},
                                           dir.path()));
  for (auto& c : many) {
    EXPECT_EQ(c->finish(), 1) << c->err;
    EXPECT_EQ(c->err.rfind("Error: ", 0), 0u) << c->err;
  }
}

TEST(NodeProgram, DotenvFromAParentDirectoryWithTheEnvironmentWinning) {
  TempDir dir;
  write_file(dir / ".env", "SPDLOG_LEVEL=warn\nPRIVATE_KEY=not-hex\n");
  // The runs start in a/b, two levels below the .env, so the file is found only by walking up
  // through the parents.
  fs::create_directories(dir / "a" / "b");
  // The filter from .env hides the info records; the key from .env is used.
  auto r = run({"worker", "--config", "missing.json"}, dir / "a" / "b");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("Loading config from"), std::string::npos) << r.out;
  // The environment wins over .env.
  r = run({"worker", "--config", "missing.json"}, dir / "a" / "b", {{"SPDLOG_LEVEL", "info"}});
  // Only SPDLOG_LEVEL changed since the run before, so the record's return comes from the
  // environment overriding the file's "warn".
  EXPECT_NE(r.out.find("Loading config from"), std::string::npos) << r.out;
  // A nearer .env hides the farther one.
  write_file(dir / "a" / ".env", "SPDLOG_LEVEL=info\n");
  r = run({"worker", "--config", "missing.json"}, dir / "a" / "b");
  EXPECT_NE(r.out.find("Loading config from"), std::string::npos) << r.out;
}

TEST(NodeProgram, WorkerEndsCleanlyOnSigtermAndCtrlC) {
  for (int sig : {SIGTERM, SIGINT}) {
    TempDir dir;
    // The worker below gets no --config: it finds this file by its name in the working directory.
    write_file(dir / "config.json", worker_config(closed_port()));
    // The coordinator is unreachable: the worker retries its user id until the signal.
    Child c({"worker", "--private-key", kKey}, dir.path());
    // The signal must wait for this record; sent earlier, it could arrive before the worker
    // handles signals and end the process by default action.
    ASSERT_TRUE(c.wait_for("get_user_id for", std::chrono::seconds(120))) << c.out << c.err;
    c.signal(sig);
    // Status 0 means the worker returned by itself rather than being ended by the signal.
    EXPECT_EQ(c.finish(), 0) << c.out << c.err;
    EXPECT_NE(c.out.find(sig == SIGTERM ? "Received SIGTERM, initiating graceful shutdown"
                                        : "Ctrl-C signal received, cleaning up..."),
              std::string::npos)
        << c.out;
    EXPECT_NE(c.out.find("Worker exit."), std::string::npos);
    EXPECT_EQ(c.out.find("\n __"), 0u) << "the banner comes first";
  }
}

TEST(NodeProgram, ARoleThatCannotStartExitsOneWithItsRecord) {
  TempDir dir;
  const std::string redis = "redis://127.0.0.1:" + std::to_string(closed_port());
  struct Case {
    std::vector<std::string> args;
    // Empty for a role of which only the status and the error report are checked.
    std::string record;  // in the log, before the report
  };
  const Case cases[] = {
      {{"realm-edge", "--redis-uri", redis}, "Realm edge exit error: "},
      {{"realm-processor", "--redis-uri", redis}, "Realm processor exit error: "},
      {{"coordinator-edge", "--redis-uri", redis}, "Coordinator edge exit error: "},
      {{"coordinator-processor", "--redis-uri", redis}, "Coordinator processor exit error: "},
      {{"api-services", "--port", "0", "--telemetry-open", "--database-url",
        "postgres://u:p@127.0.0.1:" + std::to_string(closed_port()) + "/x"}, ""},
      {{"watcher", "--node-type", "worker", "--node-id", "x"}, ""},
  };
  for (const auto& c : cases) {
    // nullopt takes the variable out of the child's environment, so a bucket set on the machine
    // running the tests cannot change the result.
    auto r = run(c.args, dir.path(), {{"VYN_BACKUP_BUCKET", std::nullopt}});
    EXPECT_EQ(r.status, 1) << c.args.front() << "\n" << r.out << r.err;
    EXPECT_NE(r.err.find("Error: "), std::string::npos) << c.args.front() << ": " << r.err;
    if (!c.record.empty()) EXPECT_NE(r.out.find(c.record), std::string::npos) << c.args.front() << ": " << r.out;
  }
  // Without a bucket the processors run without backups, after one warning.
  auto p = run({"coordinator-processor", "--redis-uri", redis}, dir.path(), {{"VYN_BACKUP_BUCKET", std::nullopt}});
  // The run still fails on the closed Redis port; what counts here is that the warning was logged
  // before that.
  EXPECT_NE(p.out.find("S3 backup client initialization failed: VYN_BACKUP_BUCKET environment variable not set"),
            std::string::npos)
      << p.out;
}
