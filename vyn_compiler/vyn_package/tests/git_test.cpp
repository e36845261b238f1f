// Checkouts of git dependencies against local bare repositories.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "silent_host.hpp"
#include "temp_dir.hpp"
#include "vyn_common/memory_account.hpp"
#include "vyn_package/vyn_package.hpp"

using namespace vyn_package;
using namespace vyn_package_test;

namespace {

int sh(const std::string& cmd) { return std::system(cmd.c_str()); }

// A bare repository with a package on its default branch (main) and on branch v1, and
// git configured only from the fixture's own files.
class Git : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path root = dir / "home/pelko";
  std::string config = (dir / "gitconfig").string();
  ScopedEnv home{"HOME", (dir / "home").c_str()};
  ScopedEnv global{"GIT_CONFIG_GLOBAL", config.c_str()};
  ScopedEnv nosystem{"GIT_CONFIG_NOSYSTEM", "1"};
  ScopedEnv prompt{"GIT_TERMINAL_PROMPT", "0"};
  ScopedEnv std_path{"PELKO_STD_PATH", "/unused/std.vyn"};
  std::string repo_url;

  void SetUp() override {
    write_file(config, "[user]\n\tname = t\n\temail = t@example.com\n[init]\n\tdefaultBranch = main\n"
                       "[url \"file://" + (dir / "srv").string() + "/\"]\n\tinsteadOf = me@example.org:\n");
    const fs::path work = dir / "work";
    write_file(work / "Pelko.toml", "[package]\nname = \"dep\"\ntype = \"lib\"\n");
    write_file(work / "sub/Pelko.toml", "[package]\nname = \"subdep\"\ntype = \"lib\"\n");
    write_file(work / "vyn_compiler/vyn-std/std.vyn", "// std\n");
    const std::string q = "cd '" + work.string() + "' && ";
    ASSERT_EQ(sh(q + "git init -q && git add -A && git commit -qm one && git branch v1 && "
                     "git branch feature/vyn-lang-realms"), 0);
    fs::create_directories(dir / "srv/o");
    ASSERT_EQ(sh("git clone -q --bare '" + work.string() + "' '" + (dir / "srv/o/r.git").string() + "'"), 0);
    repo_url = "file://" + (dir / "srv/o/r.git").string();
  }

  // A `git` first on PATH that logs its arguments, then runs the real one.
  fs::path logging_wrapper() {
    const fs::path bin = dir / "bin";
    const fs::path log = dir / "git.log";
    write_file(bin / "git", "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\nexec /usr/bin/git \"$@\"\n");
    fs::permissions(bin / "git", fs::perms::owner_all);
    return log;
  }
  std::string path_with(const fs::path& bin) { return bin.string() + ":/usr/bin:/bin"; }
};

}  // namespace

TEST_F(Git, LocationsOfUrls) {
  const fs::path r = "/r";
  EXPECT_EQ(*git_checkout_location("https://h.example/o/r", "t1", r), fs::path("/r/h.example/o/r/t1"));
  EXPECT_EQ(*git_checkout_location("https://u:p@h.example:8443/o/r?q=1#f", "t1", r), fs::path("/r/h.example/o/r/t1"));
  EXPECT_EQ(*git_checkout_location("user@h:o/r.git", "t1", r), fs::path("/r/h/o/r.git/t1"));
  EXPECT_EQ(*git_checkout_location("https://h/o/r", "feature/x", r), fs::path("/r/h/o/r/feature/x"));
  EXPECT_EQ(*git_checkout_location("file:///srv/o/r.git", "latest", r), fs::path("/r/localhost/srv/o/r.git/latest"));
  // Refused before anything runs: the location would leave the checkout root.
  for (const char* tag : {"..", "../../x", "a/../../b"}) {
    auto loc = git_checkout_location("https://h/o/r", tag, r);
    ASSERT_FALSE(loc) << tag;
    EXPECT_NE(loc.error().find("must stay inside"), std::string::npos);
  }
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(Git, ClonesOnceAndReuses) {
  const fs::path log = logging_wrapper();
  ScopedEnv path("PATH", path_with(dir / "bin").c_str());
  auto first = clone_git_repo(repo_url, "v1");
  ASSERT_TRUE(first) << first.error();
  const fs::path expected = root / "localhost" / (dir / "srv/o/r.git").relative_path() / "v1";
  EXPECT_EQ(*first, expected);
  EXPECT_TRUE(fs::exists(expected / "Pelko.toml"));
  // git clones into a fresh folder beside the checkout, named by this process.
  const std::string partial = (expected.parent_path() / (".v1.partial-" + std::to_string(::getpid()) + "-")).string();
  const std::string first_log = read_file(log);
  EXPECT_TRUE(first_log.starts_with("-c advice.detachedHead=false clone --depth 1 --branch v1 -- " + repo_url + " " +
                                    partial))
      << first_log;
  EXPECT_EQ(first_log.size(), ("-c advice.detachedHead=false clone --depth 1 --branch v1 -- " + repo_url + " " +
                               partial + "XXXXXX\n").size());
  // No temporary sibling is left, and the second call starts no git.
  for (const auto& e : fs::directory_iterator(expected.parent_path())) EXPECT_EQ(e.path().filename(), "v1");
  auto second = clone_git_repo(repo_url, "v1");
  ASSERT_TRUE(second);
  const std::string logged = read_file(log);
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1);

  // "latest" is the default branch: no --branch.
  auto latest = clone_git_repo(repo_url, "latest");
  ASSERT_TRUE(latest) << latest.error();
  EXPECT_EQ(latest->filename(), "latest");
  EXPECT_NE(read_file(log).find("clone --depth 1 -- " + repo_url), std::string::npos);
}

TEST_F(Git, ScpFormIsPassedAsWritten) {
  const fs::path log = logging_wrapper();
  ScopedEnv path("PATH", path_with(dir / "bin").c_str());
  auto c = clone_git_repo("me@example.org:o/r.git", "v1", GitOptions{true, {}});
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(*c, root / "example.org/o/r.git/v1");
  EXPECT_NE(read_file(log).find("-- me@example.org:o/r.git "), std::string::npos);
}

TEST_F(Git, FailuresLeaveNoCheckout) {
  // A nonexistent branch: git's message, then ours; nothing at the location.
  testing::internal::CaptureStderr();
  auto bad = clone_git_repo(repo_url, "nope");
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Git clone failed with status: ")) << bad.error();
  EXPECT_NE(err.find("nope"), std::string::npos) << err;
  auto loc = git_checkout_location(repo_url, "nope", root);
  EXPECT_FALSE(fs::exists(*loc));

  // A git that writes into its target and fails.
  const fs::path bin = dir / "badbin";
  write_file(bin / "git", "#!/bin/bash\nt=\"${@: -1}\"\nmkdir -p \"$t\" && echo x > \"$t/Pelko.toml\"\nexit 3\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  {
    ScopedEnv path("PATH", path_with(bin).c_str());
    auto r = clone_git_repo(repo_url, "v1");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Git clone failed with status: " + std::to_string(3 << 8) + " ")) << r.error();
  }
  loc = git_checkout_location(repo_url, "v1", root);
  EXPECT_FALSE(fs::exists(*loc));
  for (const auto& e : fs::directory_iterator(loc->parent_path())) ADD_FAILURE() << e.path();

  // A leftover of an interrupted clone is removed, and the clone goes ahead.
  fs::create_directories(loc->parent_path() / ".v1.partial-999999/junk");
  auto ok = clone_git_repo(repo_url, "v1");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_FALSE(fs::exists(loc->parent_path() / ".v1.partial-999999"));

  // No git at all.
  fs::create_directories(dir / "empty");
  ScopedEnv path("PATH", (dir / "empty").c_str());
  auto none = clone_git_repo(repo_url, "other");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Failed to run git: No such file or directory (os error 2)");

  // A ".." tag is refused before git would start.
  auto dots = clone_git_repo(repo_url, "../../escape");
  ASSERT_FALSE(dots);
  EXPECT_NE(dots.error().find("must stay inside"), std::string::npos);
}

// git never asks on the terminal (where its own process group is stopped when it reads): no
// prompt, ssh in batch mode unless the user chose an ssh, and a failure says how credentials
// are given instead.
TEST_F(Git, GitAsksNothingOnTheTerminal) {
  const fs::path bin = dir / "askbin";
  const fs::path seen = dir / "seen.txt";
  write_file(bin / "git", "#!/bin/sh\necho \"prompt=$GIT_TERMINAL_PROMPT ssh=$GIT_SSH_COMMAND\" >> '" + seen.string() +
                              "'\nexit 128\n");
  fs::permissions(bin / "git", fs::perms::owner_all);
  ScopedEnv path("PATH", path_with(bin).c_str());
  ScopedEnv prompt_on("GIT_TERMINAL_PROMPT", "1");
  {
    ScopedEnv no_ssh("GIT_SSH_COMMAND", nullptr);
    auto r = clone_git_repo("ssh://git@127.0.0.1/o/r.git", "v1");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("credential helper"), std::string::npos) << r.error();
  }
  {
    ScopedEnv own_ssh("GIT_SSH_COMMAND", "ssh -i /k");
    EXPECT_FALSE(clone_git_repo("ssh://git@127.0.0.1/o/r.git", "v2"));
  }
  std::ifstream in(seen);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "prompt=0 ssh=ssh -o BatchMode=yes\nprompt=0 ssh=ssh -i /k\n");
}

// A checkout location is walked without following links: a link that an earlier checkout
// brought along (or that stands where a checkout would go) never carries git elsewhere.
TEST_F(Git, LocationsThroughLinksAreRefused) {
  const fs::path log = logging_wrapper();
  ScopedEnv path("PATH", path_with(dir / "bin").c_str());
  const fs::path outside = dir / "outside";
  fs::create_directories(outside);
  fs::create_directories(root / "h.example/o/r/t1");
  fs::create_directory_symlink(outside, root / "h.example/o/r/t1/evil");
  fs::create_directory_symlink(outside, root / "h.example/o/s");
  for (const auto& [url, tag] : std::vector<std::pair<std::string, std::string>>{
           {"https://h.example/o/r/t1/evil/autostart", "x"}, {"https://h.example/o/s", "t2"}, {"https://h.example/o/r", "t1/evil"}}) {
    auto r = clone_git_repo(url, tag);
    ASSERT_FALSE(r) << url;
    EXPECT_NE(r.error().find(" is a link; it must stay inside " + root.string()), std::string::npos) << r.error();
  }
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists(log));
}

// Only stale partial clones are cleaned: those of a process that is gone, or older than an
// hour. A clone in progress in another process is left alone.
TEST_F(Git, OnlyStalePartialClonesAreRemoved) {
  const fs::path parent = root / "localhost" / (dir / "srv/o/r.git").relative_path();
  fs::create_directories(parent);
  const fs::path live = parent / (".v1.partial-" + std::to_string(::getppid()) + "-abcdef");
  const fs::path gone = parent / ".v1.partial-999999999-abcdef";
  const fs::path old = parent / (".v1.partial-" + std::to_string(::getppid()) + "-old000");
  for (const fs::path& p : {live, gone, old}) fs::create_directories(p / "objects");
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(2));
  auto r = clone_git_repo(repo_url, "v1");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::exists(live));
  EXPECT_FALSE(fs::exists(gone));
  EXPECT_FALSE(fs::exists(old));
}

TEST_F(Git, GitDependenciesInManifests) {
  auto m = dir / "app/Pelko.toml";
  auto resolve = [&](const std::string& deps) {
    write_file(m, "[package]\nname = \"app\"\ntype = \"bin\"\n[dependencies]\n" + deps);
    return resolve_workspace_from_toml(m);
  };
  auto w = resolve("d = { git = \"" + repo_url + "\", tag = \"v1\", path = \"ignored\" }\n");
  ASSERT_TRUE(w) << w.error().message();
  const auto& dep = w->package.dependencies.begin()->second;
  EXPECT_EQ(dep.kind, Dependency::Kind::Remote);
  EXPECT_EQ(dep.package->name.text(), "dep");

  w = resolve("d = { git = \"" + repo_url + "\", tag = \"v1\", directory = \"sub\" }\n");
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(w->package.dependencies.begin()->second.package->name.text(), "subdep");
  w = resolve("d = { git = \"" + repo_url + "\", tag = \"v1\", directory = \".\" }\n");
  ASSERT_TRUE(w);
  for (const char* d : {"../other", "/abs"}) {
    w = resolve("d = { git = \"" + repo_url + "\", tag = \"v1\", directory = \"" + d + "\" }\n");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().message(),
              "Invalid directory path " + std::string(d) + " in " + m.string() + ": It must point to a subdirectory");
  }
  w = resolve("d = { git = \"" + repo_url + "\", tag = \"missing\" }\n");
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().message().starts_with("Git clone failed with status: "));
}

TEST_F(Git, StandardLibraryFallsBackToSsh) {
  ResolveOptions o;
  o.std_https = "file://" + (dir / "srv/none.git").string();
  o.std_ssh = "me@example.org:o/r.git";
  testing::internal::CaptureStderr();
  auto std_dir = try_clone_std(kStdBranch, o);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(std_dir) << std_dir.error().message();
  EXPECT_EQ(*std_dir, root / "example.org/o/r.git/feature/vyn-lang-realms");
  EXPECT_NE(err.find("[VYN] HTTPS clone failed: Git clone failed with status: "), std::string::npos) << err;

  o.std_ssh = "me@example.org:o/none.git";
  testing::internal::CaptureStderr();
  auto both = try_clone_std("v1", o);
  const std::string err2 = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().message(), "Both HTTPS and SSH clone failed for vyn-std (tag = v1)");
  EXPECT_NE(err2.find("[VYN] SSH clone failed: "), std::string::npos);

  // Resolution with PELKO_STD_PATH unset keeps the checkout's file in the process setting.
  ScopedEnv unset("PELKO_STD_PATH", nullptr);
  o.std_ssh = "me@example.org:o/r.git";
  write_file(dir / "s/Pelko.toml", "[package]\nname = \"s\"\ntype = \"bin\"\n");
  testing::internal::CaptureStderr();
  auto w = resolve_workspace_from_toml(dir / "s/Pelko.toml", o);
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(w) << w.error().message();
  EXPECT_EQ(std_path_setting(), root / "example.org/o/r.git/feature/vyn-lang-realms/vyn_compiler/vyn-std/std.vyn");
  EXPECT_TRUE(fs::exists(*std_path_setting()));
}

namespace {

// Processes whose command line names `text`.
int processes_naming(const std::string& text) {
  int found = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == std::to_string(::getpid())) continue;
    std::ifstream in(e.path() / "cmdline");
    std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (line.find(text) != std::string::npos) ++found;
  }
  return found;
}

}  // namespace

// A clone is part of its run: past the run's deadline git and its helpers are ended, and the
// clone is refused with the deadline's setting.
TEST_F(Git, AHostThatNeverAnswersEndsAtTheRunsDeadline) {
  SilentHost host;
  const std::string url = "http://127.0.0.1:" + std::to_string(host.port()) + "/o/r.git";
  // Should the clone not stop, the host closes and git fails on its own, later.
  std::atomic<bool> returned{false};
  std::thread closer([&] {
    for (int i = 0; i < 600 && !returned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    host.close();
  });
  vyn_common::MemoryAccount account;
  auto out = vyn_common::run_within(account, std::chrono::seconds(2), [&] { return clone_git_repo(url, "v1", {true}); });
  returned = true;
  closer.join();
  ASSERT_TRUE(out.has_value());
  ASSERT_FALSE(out->has_value());
  EXPECT_EQ(out->error(),
            "error[BudgetExceeded]: the program runs longer than 2 seconds (a budget set by PELKO_MAX_SECONDS)");
  EXPECT_EQ(processes_naming("127.0.0.1:" + std::to_string(host.port())), 0);
  // No partial clone is left behind.
  if (fs::exists(root)) {
    for (const auto& e : fs::recursive_directory_iterator(root)) EXPECT_EQ(e.path().string().find(".partial-"), std::string::npos);
  }
}
