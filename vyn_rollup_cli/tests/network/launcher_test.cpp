// The launcher's stop of one role, with a stand-in program: a role is waited for as long
// as its own shutdown may take, and a wait that takes a while names the role.

#include <gtest/gtest.h>

#include "support/child_process.hpp"
#include "local_network.hpp"

using namespace vyn_network;

namespace {

// A program that ends `seconds` after SIGTERM, with status 0. It makes the file
// "trap-set" in its folder once it takes SIGTERM so.
std::vector<std::string> slow_to_stop(int seconds) {
  return {"/bin/sh", "-c",
          fmt::format("trap 'sleep {}; exit 0' TERM; : > trap-set; while true; do sleep 0.1; done", seconds)};
}

void await_trap(Role& r) {
  r.await("taking SIGTERM", [&] { return fs::exists(r.dir() / "trap-set"); }, std::chrono::seconds(60));
}

struct TempRoot {
  fs::path path;
  TempRoot() {
    std::string tmpl = (fs::temp_directory_path() / "vyn-launcher-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~TempRoot() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

}  // namespace

TEST(Launcher, ARoleIsWaitedForAsLongAsItsOwnShutdownMayTake) {
  EXPECT_GE(stop_bound("realm-processor"), std::chrono::seconds(60));
  EXPECT_GE(stop_bound("coordinator-processor"), std::chrono::seconds(60));
  EXPECT_GE(stop_bound("coordinator-edge"), std::chrono::seconds(10));

  TempRoot root;
  // A processor that takes longer than ten seconds to finish its block and its backups.
  Role processor("realm-processor", slow_to_stop(11), root.path / "realm-processor", {});
  processor.launch();
  await_trap(processor);
  ::testing::internal::CaptureStderr();
  const RoleExit e = processor.stop();
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(e.ok()) << "status " << e.status << (e.hung ? ", reported hung" : "");
  EXPECT_NE(said.find("waiting for realm-processor to stop"), std::string::npos) << said;

  // A bound given by the caller still holds: past it the role is killed and reported hung.
  Role stuck("watcher", slow_to_stop(3), root.path / "watcher", {});
  stuck.launch();
  await_trap(stuck);
  const RoleExit killed = stuck.stop(std::chrono::seconds(1));
  EXPECT_TRUE(killed.hung);
  EXPECT_EQ(killed.status, 128 + SIGKILL);
}

// The edges' secret file: owner-only whatever the umask and whatever was there before, and
// its random bytes read in full or not at all.
TEST(LocalNetworkSecrets, OwnerOnlyFileAndCheckedRandomRead) {
  TempRoot root;
  const fs::path env = root.path / ".env";
  write_file(env, "old\n");
  ::chmod(env.c_str(), 0644);
  const mode_t saved = ::umask(0);
  write_secret_file(env, "JWT_SECRET=ab\n");
  ::umask(saved);
  struct stat st {};
  ASSERT_EQ(::stat(env.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(env), "JWT_SECRET=ab\n");

  unsigned char b[48];
  read_random(b, sizeof b);
  const struct {
    const char* source;
    const char* says;
  } failing[] = {{"/dev/null", "0 of 48 bytes"}, {"/nonexistent/random", "cannot open"}};
  for (const auto& c : failing) {
    try {
      read_random(b, sizeof b, c.source);
      ADD_FAILURE() << c.source << " gave bytes";
    } catch (const NetworkError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

// The launcher's numbers are read by one checked reader: a bad one is named with its option
// and the run ends with the usage status, before anything starts.
TEST(Launcher, ABadNumberOnTheCommandLineIsNamedNotThrown) {
  TempRoot root;
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--workers", "abc"}, "--workers takes a decimal number of at least 0, not 'abc' (invalid digit found in string)"},
      {{"--workers", "-1"}, "--workers takes a decimal number of at least 0, not '-1'"},
      {{"--workers", "99999999999999999999"}, "not '99999999999999999999' (number too large to fit in target type)"},
      {{"--realms", "0"}, "--realms takes a decimal number of at least 1, not '0' (too small)"},
      {{"--realms", ""}, "--realms takes a decimal number of at least 1, not '' (cannot parse integer from empty string)"},
      {{"--worker-pauses", "5"}, "--worker-pauses takes NO_JOB_MS,CYCLE_MS, not '5'"},
      {{"--worker-pauses", "5,x"}, "--worker-pauses (CYCLE_MS) takes a decimal number of at least 0, not 'x'"},
      {{"--worker-pauses", "-1,0"}, "--worker-pauses (NO_JOB_MS) takes a decimal number of at least 0, not '-1'"},
      {{"--slot-ms", "499"}, "--slot-ms takes a decimal number of at least 500, not '499' (too small)"},
      {{"--slot-ms"}, "--slot-ms needs a value"},
      {{"--workers"}, "--workers needs a value"},
      {{"--wrkers", "2"}, "unknown option '--wrkers'"},
  };
  for (const auto& [args, message] : cases) {
    std::vector<std::string> line = {"--root", (root.path / "net").string()};
    line.insert(line.end(), args.begin(), args.end());
    const auto r = vyn_testing::run(VYN_LOCAL_NETWORK_BIN, line, root.path, vyn_testing::child_environment(root.path, {}, {}),
                                    std::chrono::seconds(60));
    EXPECT_EQ(r.status, 2) << args[0] << ": " << r.err;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(root.path / "net")) << args[0];
  }
}
