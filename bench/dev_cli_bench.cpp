// The developer tool's offline commands as developers run them: the real binary started
// per iteration, its output discarded. The figure is the whole process: start, parse,
// compute, print, exit.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace dev_cli_bench {

namespace {

extern "C" char** environ;

// Spawned rather than forked: a fork of this large process would cost more than the tool.
int run_dev_cli(const std::vector<std::string>& args) {
  std::vector<std::string> full = {VYN_DEV_CLI_BIN};
  full.insert(full.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : full) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return 127;
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128;
}

void bench_command(benchmark::State& state, const std::vector<std::string>& args) {
  for (auto _ : state)
    if (run_dev_cli(args) != 0) state.SkipWithError("unexpected exit status");
}

const std::string HASH = "0000000000000004000000000000000300000000000000020000000000000001";

void BM_DevCliVHashManyToOne(benchmark::State& state) {
  std::string pieces;
  for (int i = 0; i < 16; ++i) pieces += HASH + " ";
  bench_command(state, {"vhash", "many-to-one", pieces});
}
BENCHMARK(BM_DevCliVHashManyToOne)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DevCliVHashZeroHash(benchmark::State& state) { bench_command(state, {"vhash", "zero-hash", "255"}); }
BENCHMARK(BM_DevCliVHashZeroHash)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DevCliJobDecode(benchmark::State& state) {
  bench_command(state, {"job", "decode", "0x040201000000000000080300000000000100070000000802"});
}
BENCHMARK(BM_DevCliJobDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DevCliUserIdFromRegistrationId(benchmark::State& state) {
  bench_command(state, {"get-user-id-from-registration-id", "12345"});
}
BENCHMARK(BM_DevCliUserIdFromRegistrationId)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DevCliGenerateToken(benchmark::State& state) {
  bench_command(state, {"generate-token", "--private-key", "bench-secret", "--realm-id", "3"});
}
BENCHMARK(BM_DevCliGenerateToken)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace dev_cli_bench
