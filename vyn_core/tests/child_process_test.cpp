// The programs' tests all run their binaries through this runner: a fault here (a lost
// stream tail, a leaked variable, a child left running, a hang) shows in every suite.

#include "support/child_process.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <thread>

namespace {

using namespace vyn_testing;
using namespace std::chrono_literals;

const std::string kSh = "/bin/sh";

std::map<std::string, std::string> plain_env(const fs::path& cwd, const Env& changes = {}) {
  return child_environment(cwd, {}, changes);
}

TEST(ChildProcess, BothStreamsAreReadWholeWhileTheChildWrites) {
  // Far more than a pipe holds on each stream, interleaved: read one stream after the
  // other and the child blocks on the second.
  TempDir dir;
  const auto r = run(kSh, {"-c", "i=0; while [ $i -lt 4000 ]; do echo out-line-$i; echo err-line-$i >&2; i=$((i+1)); done"},
                     dir.path(), plain_env(dir.path()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 4000);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 4000);
  EXPECT_TRUE(r.out.ends_with("out-line-3999\n"));
  EXPECT_TRUE(r.err.ends_with("err-line-3999\n"));
}

TEST(ChildProcess, EnvironmentWorkingDirectoryAndStandardInput) {
  TempDir dir;
  ::setenv("VYN_CHILD_TEST_CLEARED", "leak", 1);
  ::setenv("VYN_CHILD_TEST_REMOVED", "leak", 1);
  ::setenv("VYN_CHILD_TEST_KEPT", "kept", 1);
  const auto vars = child_environment(dir.path(), {"VYN_CHILD_TEST_CLEARED"},
                                      {{"VYN_CHILD_TEST_SET", "set"}, {"VYN_CHILD_TEST_REMOVED", std::nullopt}});
  const auto r = run(kSh,
                     {"-c", "pwd; echo \"home=$HOME\"; echo \"c=${VYN_CHILD_TEST_CLEARED-unset}\"; "
                            "echo \"r=${VYN_CHILD_TEST_REMOVED-unset}\"; echo \"k=$VYN_CHILD_TEST_KEPT\"; "
                            "echo \"s=$VYN_CHILD_TEST_SET\"; cat; echo \"stdin-done\""},
                     dir.path(), vars);
  ::unsetenv("VYN_CHILD_TEST_CLEARED");
  ::unsetenv("VYN_CHILD_TEST_REMOVED");
  ::unsetenv("VYN_CHILD_TEST_KEPT");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string cwd = fs::canonical(dir.path()).string();
  EXPECT_EQ(r.out, cwd + "\nhome=" + (dir.path() / ".home").string() + "\nc=unset\nr=unset\nk=kept\ns=set\nstdin-done\n");
}

TEST(ChildProcess, StatusesOfExitSignalAndFailedStart) {
  TempDir dir;
  struct Case {
    std::string program;
    std::vector<std::string> args;
    fs::path cwd;
    int status;
  };
  const std::vector<Case> cases = {
      {kSh, {"-c", "exit 0"}, dir.path(), 0},
      {kSh, {"-c", "exit 3"}, dir.path(), 3},
      {kSh, {"-c", "kill -TERM $$"}, dir.path(), 128 + SIGTERM},
      {(dir / "no-such-program").string(), {}, dir.path(), 127},
      {kSh, {"-c", "exit 0"}, dir / "no-such-directory", 126},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run(c.program, c.args, c.cwd, plain_env(dir.path())).status, c.status) << c.program << " " << c.cwd;
  }
}

TEST(ChildProcess, AHangIsKilledAtTheDeadline) {
  TempDir dir;
  const auto r = run(kSh, {"-c", "echo started; exec sleep 600"}, dir.path(), plain_env(dir.path()), 1s);
  EXPECT_EQ(r.status, 128 + SIGKILL);
  EXPECT_EQ(r.out, "started\n");
}

TEST(ChildProcess, WaitsForALineThenSignals) {
  TempDir dir;
  Child c(kSh, {"-c", "trap 'echo got-term; exit 7' TERM; printf 'port: 41'; sleep 0.2; echo 23; echo ready >&2; "
                "while true; do sleep 0.05; done"},
          dir.path(), plain_env(dir.path()));
  // The line is only taken once it is complete.
  EXPECT_EQ(c.line_after("port: ", 30s), "4123");
  EXPECT_TRUE(c.wait_for("ready", 30s));
  c.signal(SIGTERM);
  EXPECT_EQ(c.finish(30s), 7);
  EXPECT_NE(c.out.find("got-term"), std::string::npos);
  // Ended streams: nothing more can come.
  EXPECT_FALSE(c.wait_for("never", 30s));
  EXPECT_EQ(c.line_after("never", 30s), std::nullopt);
}

TEST(ChildProcess, ARunningChildIsKilledAndReapedWithItsObject) {
  TempDir dir;
  pid_t pid = -1;
  {
    Child c(kSh, {"-c", "exec sleep 600"}, dir.path(), plain_env(dir.path()));
    pid = c.pid();
    ASSERT_GT(pid, 0);
  }
  // Reaped, not a zombie: the id is gone.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

void ignore_signal(int) {}

TEST(ChildProcess, SignalsToTheReadingThreadLoseNoOutput) {
  // An interrupted poll is no end of the streams: a runner that stops reading there waits
  // for a child that blocks on its full pipe.
  struct sigaction sa {};
  sa.sa_handler = ignore_signal;
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
  TempDir dir;
  Child c(kSh, {"-c", "sleep 1; i=0; while [ $i -lt 20000 ]; do echo line-$i; i=$((i+1)); done"}, dir.path(),
          plain_env(dir.path()));
  const pthread_t reader = ::pthread_self();
  std::atomic<bool> done{false};
  std::thread interrupter([&] {
    while (!done) {
      ::pthread_kill(reader, SIGUSR1);
      std::this_thread::sleep_for(20ms);
    }
  });
  // Bounded here so that a regression fails instead of hanging the suite.
  std::thread watchdog([&, pid = c.pid()] {
    for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(100ms);
    if (!done) ::kill(pid, SIGKILL);
  });
  const int status = c.finish(120s);
  done = true;
  interrupter.join();
  watchdog.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(std::count(c.out.begin(), c.out.end(), '\n'), 20000);
}

}  // namespace
