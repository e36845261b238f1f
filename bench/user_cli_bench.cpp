// The user tool as users run it: the real binary started per iteration, its output
// discarded; queries go to a node on loopback.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "vyn_rollup_utils/rpc/server.hpp"

namespace user_cli_bench {

namespace {

namespace fs = std::filesystem;
namespace rpc = vyn_rollup_utils::rpc;

// Runs the tool in `cwd` and waits for it; the exit status.
int run_user_cli(const std::vector<std::string>& args, const fs::path& cwd) {
  std::vector<std::string> full = {VYN_USER_CLI_BIN};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `full`, which must stay alive and unchanged until the
  // child has called execv.
  for (auto& s : full) argv.push_back(s.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child gets /dev/null for input, output and errors, so the tool neither waits for a
    // terminal nor mixes its text with the benchmark report.
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    // 126 means the directory could not be entered and 127 that execv returned, which it does only
    // on failure. _exit skips the exit handlers and stream buffers copied from the parent. The
    // directory changes before execv, so a relative tool path would be looked up from `cwd`.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  // Any death by signal gives a plain 128, without the signal's number. No caller expects that
  // value, so it is reported as an error.
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128;
}

// A fresh directory that lasts as long as the object. It serves as the tool's working directory,
// so relative file names in the arguments land here.
struct BenchDir {
  BenchDir() {
    std::string tmpl = (fs::temp_directory_path() / "user_cli_bench_XXXXXX").string();
    // mkdtemp replaces the X's inside `tmpl` itself, so the path can be taken only after the call.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
  }
  ~BenchDir() {
    // With an error code remove_all reports failure instead of throwing, which matters in a
    // destructor. The result is ignored, so a failed clean-up goes unnoticed.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

void expect_status(benchmark::State& state, int status, int expected) {
  if (status != expected) state.SkipWithError("unexpected exit status");
}

void BM_UserCliHelp(benchmark::State& state) {
  BenchDir dir;
  for (auto _ : state) expect_status(state, run_user_cli({"--help"}, dir.path), 0);
}
// Wall time is needed here: the work happens in a child process, whose CPU time is not part of the
// bench's own.
BENCHMARK(BM_UserCliHelp)->Unit(benchmark::kMillisecond)->UseRealTime();

// A node on loopback answering the methods the benchmarks call.
struct BenchNode {
  // The handlers ignore their parameters and return constants, so no state builds up between runs
  // and the same request can be repeated at will.
  BenchNode() {
    rpc::MethodTable table;
    (void)table.add_sync("vyn_get_user_tree_root", [](const rpc::Json&) -> rpc::MethodResult {
      return rpc::Json(std::string(64, 'a'));
    });
    (void)table.add_sync("vyn_register_user", [](const rpc::Json&) -> rpc::MethodResult { return rpc::Json("queued"); });
    (void)table.add_sync("vyn_deploy_contract", [](const rpc::Json&) -> rpc::MethodResult { return rpc::Json("queued"); });
    // A failed start leaves `server` null. configure() then returns false, and the benchmark is
    // skipped with an error.
    auto s = rpc::BackgroundServer::start({}, std::move(table));
    if (s) server = std::move(*s);
  }
  // Writes the configuration naming this node into `dir`.
  bool configure(const fs::path& dir) const {
    if (!server) return false;
    // The realm and the coordinator both carry this server's URL, so a request to either one
    // arrives at the same node.
    rpc::Json network{{"users_per_realm", 1024},
                      {"global_user_tree_height", 32},
                      {"realm_user_tree_height", 20},
                      {"realm_configs", rpc::Json::array({rpc::Json{{"id", 0}, {"rpc_url", {server->url()}}}})},
                      {"coordinator_configs", rpc::Json::array({rpc::Json{{"id", 0}, {"rpc_url", {server->url()}}}})}};
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the first tool process reads it.
    std::ofstream(dir / "config.json") << rpc::Json{{"network", network}}.dump();
    return true;
  }
  std::unique_ptr<rpc::BackgroundServer> server;
};

void BM_UserCliQuery(benchmark::State& state) {
  BenchDir dir;
  BenchNode node;
  if (!node.configure(dir.path)) {
    state.SkipWithError("server did not start");
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    // Timed by hand as well, because the library reports an average while the percentiles need
    // each run's own duration.
    const auto t0 = std::chrono::steady_clock::now();
    expect_status(state, run_user_cli({"get-user-tree-root", "--checkpoint-id", "1"}, dir.path), 0);
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  // Whole runs of the program, start to exit: the percentiles users see.
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    // With the 200 runs set below, the sorted list gives index 100 for p50 and 200 * 99 / 100 =
    // 198 for p99, the second slowest run. The emptiness check keeps both lookups within the list.
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  }
}
// The fixed count gives p99 enough samples to differ from the maximum; with 100 runs or fewer it
// would be the slowest one.
BENCHMARK(BM_UserCliQuery)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(200);

// Registers the same key on every iteration. That works because the node answers "queued" each
// time and keeps no record of users.
void BM_UserCliRegisterUserSecp(benchmark::State& state) {
  BenchDir dir;
  BenchNode node;
  if (!node.configure(dir.path)) {
    state.SkipWithError("server did not start");
    return;
  }
  for (auto _ : state)
    expect_status(state,
                  run_user_cli({"register-user", "-p", "0000000000000004000000000000000300000000000000020000000000000001"},
                               dir.path),
                  0);
}
BENCHMARK(BM_UserCliRegisterUserSecp)->Unit(benchmark::kMillisecond)->UseRealTime();

// An artifact without functions: the tool's own cost of a deployment, no circuit built.
void BM_UserCliDeployEmptyContract(benchmark::State& state) {
  BenchDir dir;
  BenchNode node;
  if (!node.configure(dir.path)) {
    state.SkipWithError("server did not start");
    return;
  }
  // Written once and reused by all iterations. The tool finds it by its bare name because it runs
  // in this directory.
  std::ofstream(dir.path / "contract.json") << "[]";
  for (auto _ : state)
    expect_status(state,
                  run_user_cli({"deploy-contract", "--contract-path", "contract.json", "--private-key",
                                "0000000000000004000000000000000300000000000000020000000000000001"},
                               dir.path),
                  0);
}
BENCHMARK(BM_UserCliDeployEmptyContract)->Unit(benchmark::kMillisecond)->UseRealTime();

// No node is started and no config.json written, so the command has to succeed from an empty
// directory.
void BM_UserCliSecpPublicKey(benchmark::State& state) {
  BenchDir dir;
  for (auto _ : state)
    expect_status(state,
                  run_user_cli({"get-public-key", "-p", "4c0883a69102937d6231471b5dbb6204fe5129617082792ae468d01a3f362318"},
                               dir.path),
                  0);
}
BENCHMARK(BM_UserCliSecpPublicKey)->Unit(benchmark::kMillisecond)->UseRealTime();

// Builds the ZK signature circuit for the key's record.
void BM_UserCliZkPublicKey(benchmark::State& state) {
  BenchDir dir;
  for (auto _ : state)
    expect_status(state,
                  run_user_cli({"get-public-key", "-s", "zk", "-p",
                                "0000000000000004000000000000000300000000000000020000000000000001"},
                               dir.path),
                  0);
}
// Three runs are fixed, as each one builds a circuit; otherwise the library would pick the count
// itself.
BENCHMARK(BM_UserCliZkPublicKey)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The keystore's scrypt derivation dominates.
void BM_UserCliWalletCreateKeystore(benchmark::State& state) {
  BenchDir dir;
  // A path of its own each time: a keystore already there is never written over.
  size_t n = 0;
  // The counter yields ks-0.json, ks-1.json and so on. It may restart at zero when the function is
  // called again, since each call has a new directory.
  for (auto _ : state)
    expect_status(
        state, run_user_cli({"wallet", "create", "--output", "ks-" + std::to_string(n++) + ".json", "--password", "pw"}, dir.path),
        0);
}
BENCHMARK(BM_UserCliWalletCreateKeystore)->Unit(benchmark::kMillisecond)->UseRealTime();

// Like the public key commands, this one runs without a node or a configuration, and only its exit
// status is checked.
void BM_UserCliRandomWallet(benchmark::State& state) {
  BenchDir dir;
  for (auto _ : state) expect_status(state, run_user_cli({"random-wallet"}, dir.path), 0);
}
BENCHMARK(BM_UserCliRandomWallet)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

}  // namespace user_cli_bench
