// The toolchain: workspace resolution of many path dependencies, the crate path graph,
// and pelko generate-abi as a process over the generated 10,000-line package.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "../vyn_compiler/vyn-parser/testing/program_gen.hpp"
#include "kvv/shared_store.hpp"
#include "vyn_data/vblock/simple_block_processor.hpp"
#include "vyn_package/crate_graph.hpp"
#include "vyn_package/vyn_package.hpp"

namespace toolchain_bench {

namespace {

namespace fs = std::filesystem;

// A scratch tree whose name joins two random numbers, removed when the object goes out of scope.
struct Dir {
  fs::path path;
  Dir() {
    std::random_device rd;
    path = fs::temp_directory_path() / ("vyn_toolchain_bench_" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path);
  }
  ~Dir() {
    // The error_code overload reports failure without throwing; an exception leaving a destructor
    // would end the process.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  void write(const fs::path& rel, const std::string& text) const {
    // ofstream does not create directories, so the parents come first. rel must be relative, as
    // joining an absolute path would discard the scratch root.
    fs::create_directories((path / rel).parent_path());
    // The temporary stream closes at the end of this statement, so the text is written out before
    // a child process reads it.
    std::ofstream(path / rel) << text;
  }
};

// A root package with `n` path dependencies, each of which depends on the next.
fs::path make_workspace(const Dir& d, int n) {
  // The root names all n packages and package i also names i + 1. With n = 3 the root lists dep0,
  // dep1 and dep2, dep0 leads to dep1 and dep1 to dep2, which makes 3 + 2 + 1 = 6 resolutions.
  std::string deps;
  for (int i = 0; i < n; ++i) {
    const std::string name = "dep" + std::to_string(i);
    deps += name + " = { path = \"../" + name + "\" }\n";
    std::string own = "[package]\nname = \"" + name + "\"\ntype = \"lib\"\nversion = \"1.0.0\"\n";
    // The last package gets no dependency, since the next name has no directory; this also ends
    // the chain.
    if (i + 1 < n) own += "[dependencies]\nnext = { path = \"../dep" + std::to_string(i + 1) + "\" }\n";
    d.write(name + "/Pelko.toml", own);
  }
  d.write("root/Pelko.toml", "[package]\nname = \"root\"\ntype = \"bin\"\n[dependencies]\n" + deps);
  return d.path / "root/Pelko.toml";
}

// The packages have no dependencies of their own, so the work grows linearly with their number, in
// contrast to the chain below.
void BM_ResolveWorkspaceFlat50(benchmark::State& state) {
  Dir d;
  std::string deps;
  for (int i = 0; i < 50; ++i) {
    const std::string name = "p" + std::to_string(i);
    deps += name + " = { path = \"../" + name + "\" }\n";
    d.write(name + "/Pelko.toml", "[package]\nname = \"" + name + "\"\ntype = \"lib\"\n");
  }
  d.write("root/Pelko.toml", "[package]\nname = \"root\"\ntype = \"bin\"\n[dependencies]\n" + deps);
  const fs::path manifest = d.path / "root/Pelko.toml";
  ::setenv("PELKO_STD_PATH", "/unused/std.vyn", 1);
  for (auto _ : state) {
    auto w = vyn_package::resolve_workspace_from_toml(manifest);
    if (!w) state.SkipWithError(w.error().message().c_str());
    benchmark::DoNotOptimize(w);
  }
}
BENCHMARK(BM_ResolveWorkspaceFlat50)->Unit(benchmark::kMillisecond);

// The chain makes the tree quadratic (every dependency is resolved again below each
// dependent): 50 packages, 1,275 resolutions.
void BM_ResolveWorkspaceChain50(benchmark::State& state) {
  Dir d;
  const fs::path manifest = make_workspace(d, 50);
  ::setenv("PELKO_STD_PATH", "/unused/std.vyn", 1);
  for (auto _ : state) {
    auto w = vyn_package::resolve_workspace_from_toml(manifest);
    if (!w) state.SkipWithError(w.error().message().c_str());
    benchmark::DoNotOptimize(w);
  }
}
BENCHMARK(BM_ResolveWorkspaceChain50)->Unit(benchmark::kMillisecond);

// The workspace is resolved once ahead of the loop, so the figure holds the graph step without any
// manifest reading.
void BM_CratePathGraph50(benchmark::State& state) {
  Dir d;
  ::setenv("PELKO_STD_PATH", "/unused/std.vyn", 1);
  auto w = vyn_package::resolve_workspace_from_toml(make_workspace(d, 50));
  for (auto _ : state) benchmark::DoNotOptimize(vyn_package::resolve_crate_path_graph(*w));
}
BENCHMARK(BM_CratePathGraph50)->Unit(benchmark::kMicrosecond);

// Runs args[0] in cwd with its standard output discarded and returns its exit code. execv does not
// search PATH, so args[0] must be a path to the program; standard error stays visible.
int run_quiet(const std::vector<std::string>& args, const fs::path& cwd) {
  // Made before the fork, and no stdio in the child: only async-signal-safe calls there.
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which the caller keeps alive for the whole call.
  // The cast is only for execv's signature, which does not modify them.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // execv finds the end of the list by this null.
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // _exit skips exit handlers and the stdio buffers copied from the parent, which would
    // otherwise be flushed twice. 126 marks a failed chdir, and 127 below a failed exec.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) ::dup2(null_fd, 1);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  // A child ended by a signal has no exit code and gives -1, which cannot be confused with a real
  // code, as those run from 0 to 255.
  return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
}

// Parse, check and extract as one process, from start to exit, file written.
void BM_PelkoGenerateAbi(benchmark::State& state) {
  Dir d;
  const auto pkg = vyn_testing::generate_package(std::size_t(state.range(0)));
  for (const auto& [rel, text] : pkg.files) d.write("pkg/" + rel, text);
  // The first generated file becomes the entry of the package.
  d.write("pkg/Pelko.toml", "[package]\nname = \"gen\"\ntype = \"bin\"\nentry = \"" + pkg.files.front().first + "\"\n");
  // Passed on through the environment, which the child inherits across fork and execv.
  const fs::path parser_dir = fs::path(VYN_SOURCE_ROOT) / "vyn_compiler" / "vyn-parser";
  ::setenv("VYN_PARSER_MANIFEST_DIR", parser_dir.c_str(), 1);
  ::unsetenv("PELKO_STD_PATH");
  for (auto _ : state) {
    if (run_quiet({PELKO_BIN, "generate-abi", "-c", "Gen"}, d.path / "pkg") != 0) {
      state.SkipWithError("pelko generate-abi failed");
      // SkipWithError only marks the run as failed, so the loop has to be left explicitly.
      break;
    }
  }
  // The argument is the size asked for; this counter shows the size the generator reports.
  state.counters["lines"] = double(pkg.lines);
}
// The work happens in a child process, outside this process's own CPU time, so wall time is the
// meaningful figure.
BENCHMARK(BM_PelkoGenerateAbi)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// compile as one process on the same package: parse, check, dump, interpret, artifact written.
void BM_PelkoCompile(benchmark::State& state) {
  Dir d;
  const auto pkg = vyn_testing::generate_package(std::size_t(state.range(0)));
  for (const auto& [rel, text] : pkg.files) d.write("pkg/" + rel, text);
  d.write("pkg/Pelko.toml", "[package]\nname = \"gen\"\ntype = \"bin\"\nentry = \"" + pkg.files.front().first + "\"\n");
  const fs::path parser_dir = fs::path(VYN_SOURCE_ROOT) / "vyn_compiler" / "vyn-parser";
  ::setenv("VYN_PARSER_MANIFEST_DIR", parser_dir.c_str(), 1);
  ::unsetenv("PELKO_STD_PATH");
  for (auto _ : state) {
    // The sources are written once before the loop and the tree is not reset between rounds.
    if (run_quiet({PELKO_BIN, "compile"}, d.path / "pkg") != 0) {
      state.SkipWithError("pelko compile failed");
      break;
    }
  }
  state.counters["lines"] = double(pkg.lines);
}
BENCHMARK(BM_PelkoCompile)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

// execute -p 1,1 of the bin template: signature circuit, environment, function circuit, proof.
void BM_PelkoExecuteBinTemplate(benchmark::State& state) {
  Dir d;
  const fs::path parser_dir = fs::path(VYN_SOURCE_ROOT) / "vyn_compiler" / "vyn-parser";
  ::setenv("VYN_PARSER_MANIFEST_DIR", parser_dir.c_str(), 1);
  ::unsetenv("PELKO_STD_PATH");
  // The project is created once, untimed. Without it the foo directory would be missing and each
  // run would end with 126 from the failed chdir.
  if (run_quiet({PELKO_BIN, "new", "foo"}, d.path) != 0) {
    state.SkipWithError("pelko new failed");
    return;
  }
  for (auto _ : state) {
    if (run_quiet({PELKO_BIN, "execute", "-p", "1,1"}, d.path / "foo") != 0) {
      state.SkipWithError("pelko execute failed");
      break;
    }
  }
}
BENCHMARK(BM_PelkoExecuteBinTemplate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

// ---- the simple block processor --------------------------------------------------------

namespace {

// One block of 1,000 registrations and 100 deployments over a fresh genesis store.
void BM_ProcessBlock1000Users100Contracts(benchmark::State& state) {
  using vyn_core::VHashOut;
  namespace vb = vyn_data::vblock;
  // The commands are built once and reused for every round; only the store is made anew.
  vb::VYNBlockCommands cmds;
  for (uint64_t i = 0; i < 1000; ++i) {
    // i sits in the first element of one hash and the last of the other, so no two users are
    // alike: i = 7 gives (7, 1, 2, 3) and (4, 5, 6, 7).
    cmds.register_users.push_back({VHashOut::from_elements(i, 1, 2, 3), VHashOut::from_elements(4, 5, 6, i)});
  }
  for (uint64_t i = 0; i < 100; ++i) {
    vb::cmds::deploy_contract::VBCDeployContract d;
    d.deployer = VHashOut::from_elements(i, i, i, i);
    d.code_definition.state_tree_height = 24;
    // Every contract carries the same 256-byte function; the deployer and whitelist are what tell
    // the contracts apart.
    d.code_definition.functions.push_back({0, 1, 1, 1, std::vector<uint8_t>(256, 7)});
    d.function_whitelist = {VHashOut::from_elements(i, 0, 0, 1), VHashOut::from_elements(i, 0, 0, 2)};
    cmds.deploy_contracts.push_back(std::move(d));
  }
  for (auto _ : state) {
    state.PauseTiming();
    // Each round starts from a store holding just the two records for checkpoint 0, so it never
    // sees what an earlier round wrote. This set-up stays off the clock.
    kvv::KVVSimpleMemoryBackingStore store;
    vyn_data::vdata::VYNL2BlockState genesis;
    (void)store.set(vyn_data::vdata::l2_block_state_key(0).to_bytes(), *genesis.to_bytes());
    (void)store.set(vyn_data::vdata::VYNCheckpointLeaf::store_key(0).to_bytes(),
                    vyn_core::encode_record(vyn_data::vdata::VYNCheckpointLeaf{}));
    state.ResumeTiming();
    auto r = vb::SimpleBlockProcessor::process_block(store, cmds, {});
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ProcessBlock1000Users100Contracts)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace toolchain_bench
