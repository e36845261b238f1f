// One submission as users run it: `vyn_user_cli submit-end-caproof` (the real binary, one
// mint call) against the stand-in network on loopback, which checks the end cap natively,
// proof included, before it takes it. Locally (the tool builds every circuit itself) with a
// ZK and a secp256k1 key, and with a ZK key through a running `vyn_user_cli prove-proxy`.
// Each phase is timed by the arrival of the tool's own log lines: the backend (circuit
// build or proxy connection), the start proof, the call and fee proofs, the signature with
// the session tree's folding, the end cap, the submission.
// VYN_BENCH_TOOL_LOG=<file> appends every run's log lines with their arrival times.
// Run through heavy-run: the bench builds the end-cap verifier (about 3 GB) and the tool
// or the proxy as much again.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "vyn_core/network.hpp"
#include "vyn_crypto/common/generic_circuit_verifier.hpp"
#include "vyn_prover/circuit_manager.hpp"
#include "vyn_prover/local/wallet/wallet_session.hpp"
#include "vyn_prover/session/deploy.hpp"
#include "wallet_network_fixture.hpp"

namespace user_cli_submit_bench {

namespace {

namespace fs = std::filesystem;
namespace wallet = vyn_prover::local::wallet;
using Clock = std::chrono::steady_clock;
using vyn_core::VHashOut;

struct TempDir {
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "user_cli_submit_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// The tool as a child process; each line of its standard output is kept with the time it
// arrived (the tool flushes every log record).
class Tool {
 public:
  Tool(const std::vector<std::string>& args, const fs::path& cwd, bool outlive_guard = false) : t0_(Clock::now()) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
    std::vector<std::string> full = {VYN_USER_CLI_BIN};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : full) argv.push_back(s.data());
    argv.push_back(nullptr);
    if (outlive_guard) {
      pid_ = ::fork();
      if (pid_ == 0) {
        // A server: never outlives the bench, whatever ends it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::dup2(out[1], 1);
        ::dup2(null_fd, 2);
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
      }
    } else {
      // Without copying the bench's gigabytes of page tables, which a fork would add to
      // the tool's start-up.
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      posix_spawn_file_actions_adddup2(&actions, out[1], 1);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
      if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
      posix_spawn_file_actions_destroy(&actions);
      if (pid_ < 0) std::abort();
    }
    ::close(out[1]);
    reader_ = std::thread([this, fd = out[0]] {
      std::string partial;
      char buf[65536];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
        const auto now = Clock::now();
        partial.append(buf, static_cast<size_t>(n));
        for (size_t nl; (nl = partial.find('\n')) != std::string::npos; partial.erase(0, nl + 1)) {
          std::lock_guard lock(mu_);
          // Only the head of a line: the end-cap input record runs to megabytes.
          lines_.push_back({std::chrono::duration<double>(now - t0_).count(), partial.substr(0, std::min<size_t>(nl, 400))});
        }
      }
      ::close(fd);
    });
    // The child's own high-water mark: ru_maxrss would count the bench's pages it was
    // forked from.
    sampler_ = std::thread([this] {
      const std::string path = "/proc/" + std::to_string(pid_) + "/status";
      while (!done_) {
        bool started;
        {
          std::lock_guard lock(mu_);
          started = !lines_.empty();  // exec'd: no longer the bench's copy
        }
        std::ifstream status(path);
        if (!started) status.close();
        for (std::string line; std::getline(status, line);)
          if (line.starts_with("VmHWM:")) peak_kib_ = std::max<long>(peak_kib_, std::atol(line.c_str() + 6));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
  }
  ~Tool() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    stop_sampler();
    if (reader_.joinable()) reader_.join();
  }
  Tool(const Tool&) = delete;
  Tool& operator=(const Tool&) = delete;

  // The exit status (128 + signal when killed); the peak resident size in MiB.
  int wait() {
    if (!reaped_) ::waitpid(pid_, &status_, 0);
    reaped_ = true;
    stop_sampler();
    peak_mib = static_cast<double>(peak_kib_) / 1024.0;
    seconds = std::chrono::duration<double>(Clock::now() - t0_).count();
    if (reader_.joinable()) reader_.join();
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }
  void signal(int sig) const { ::kill(pid_, sig); }
  // The seconds since start at which the first line holding `text` arrived.
  std::optional<double> at(std::string_view text) const {
    std::lock_guard lock(mu_);
    for (const auto& [t, line] : lines_)
      if (line.find(text) != std::string::npos) return t;
    return std::nullopt;
  }
  // Waits (bounded) for a line holding `prefix`; the rest of that line.
  std::optional<std::string> line_after(std::string_view prefix, std::chrono::seconds limit) const {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      {
        std::lock_guard lock(mu_);
        for (const auto& [t, line] : lines_)
          if (auto p = line.find(prefix); p != std::string::npos) return line.substr(p + prefix.size());
      }
      if (!reaped_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
        return std::nullopt;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }
  // Every line with its arrival time, for a closer look at one run.
  void dump(const fs::path& path) const {
    std::lock_guard lock(mu_);
    std::ofstream out(path, std::ios::app);
    for (const auto& [t, line] : lines_) out << std::fixed << t << " " << line << "\n";
    out << "\n";
  }
  std::string last_lines() const {
    std::lock_guard lock(mu_);
    std::string s;
    for (size_t i = lines_.size() > 5 ? lines_.size() - 5 : 0; i < lines_.size(); ++i) s += lines_[i].second + "\n";
    return s;
  }

  double peak_mib = 0;
  double seconds = 0;

 private:
  void stop_sampler() {
    done_ = true;
    if (sampler_.joinable()) sampler_.join();
  }

  Clock::time_point t0_;
  pid_t pid_ = -1;
  mutable bool reaped_ = false;
  mutable int status_ = 0;
  std::thread reader_;
  std::thread sampler_;
  std::atomic<bool> done_ = false;
  std::atomic<long> peak_kib_ = 0;
  mutable std::mutex mu_;
  std::vector<std::pair<double, std::string>> lines_;
};

vyn_crypto::common::GenericCircuitVerifier end_cap_verifier(const varnak2::CommonCircuitData& end_cap) {
  vyn_crypto::common::SerializedGenericCircuitCommonDataLibraryInfo info;
  info.common_data_hashes.push_back(vyn_crypto::common::common_data_hash(end_cap));
  info.common_circuit_list.push_back({vyn_core::ProvingJobCircuitType::UserEndCap});
  auto lib = vyn_crypto::common::GenericCircuitCommonDataLibrary::from_serialized(info, {end_cap});
  if (!lib) std::abort();
  return vyn_crypto::common::GenericCircuitVerifier(vyn_crypto::common::get_cached_circuit_library(), std::move(*lib));
}

// What every submission needs and the tool does not build: the node's end-cap verifier,
// the two deployments, and a backend to register users with (as register-user would).
struct Shared {
  std::shared_ptr<vyn_prover::VYNUPSStepCircuitManager> backend;
  std::unique_ptr<vyn_crypto::common::GenericCircuitVerifier> verifier;
  std::vector<vyn_data::vblock::cmds::deploy_contract::VBCDeployContract> deployments;
};
Shared& shared() {
  static Shared* s = [] {
    auto* out = new Shared();
    out->backend = std::make_shared<vyn_prover::VYNUPSStepCircuitManager>(
        vyn_prover::VYNUPSStepCircuitManager::new_with_config(vyn_core::VYN_NETWORK_ID));
    out->verifier = std::make_unique<vyn_crypto::common::GenericCircuitVerifier>(
        end_cap_verifier(out->backend->session_circuits().end_cap_circuit.output_circuit_data().common_data));
    const VHashOut deployer = wallet_network::hv(77, 1);
    for (const auto& functions :
         {std::vector{wallet_network::trace_burn()},
          std::vector{wallet_network::trace_mint(), wallet_network::trace_transfer(), wallet_network::trace_receive()}}) {
      auto d = vyn_prover::session::gen_contract_deploy_and_circuits_for_functions(deployer, 32, functions);
      out->deployments.push_back({d.deployer, std::move(d.code), std::move(d.function_leaves)});
    }
    return out;
  }();
  return *s;
}

// The phases, each from the log line that opens it to the one that opens the next.
constexpr std::pair<const char*, const char*> PHASES[] = {
    {"backend_s", "init ups step circuit manager"},
    {"session_setup_s", "init rpc provider"},
    {"start_proof_s", "local proving ups start"},
    {"call_and_fee_proofs_s", "prove contract call at contract"},
    {"signature_s", "zk sign for signhash"},
    {"end_cap_s", "prove end cap with network magic"},
    {"submission_s", "get user ec input"},
};
constexpr const char* END_LINE = "local proving end";

void submit_bench(benchmark::State& state, wallet::SignType type, const VHashOut& key, bool through_proxy) {
  auto& sh = shared();
  TempDir dir;
  std::unique_ptr<Tool> proxy;
  std::optional<std::string> proxy_url;
  if (through_proxy) {
    const auto t0 = Clock::now();
    proxy = std::make_unique<Tool>(std::vector<std::string>{"prove-proxy", "--listen-addr", "127.0.0.1:0"}, dir.path, true);
    const auto port = proxy->line_after("Prove proxy server listening on port ", std::chrono::seconds(900));
    if (!port) return state.SkipWithError("the prove proxy did not start");
    proxy_url = "http://127.0.0.1:" + *port;
    state.counters["proxy_build_s"] = std::chrono::duration<double>(Clock::now() - t0).count();
  }
  const char* sign = type == wallet::SignType::ZKSign ? "zk" : "secp256k1";
  std::map<std::string, double> totals;
  double total = 0, peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh network per submission: the user at nonce 11 again, the state unchanged.
    wallet_network::Network net(*sh.verifier);
    auto session = wallet::WalletSession::create_with_backend(net.config(), vyn_prover::VCircuitManager::local(sh.backend),
                                                              vyn_core::VYN_NETWORK_ID);
    if (!session) return state.SkipWithError(session.error().message.c_str());
    for (const auto& d : sh.deployments)
      if (!(*session)->rpc_provider().deploy_contract({d})) return state.SkipWithError("deployment refused");
    if (!(*session)->register_user_with_type(key, type, std::nullopt)) return state.SkipWithError("registration failed");
    auto config = net.config();
    config.prove_proxy_url = proxy_url;
    std::ofstream(dir.path / "config.json") << vyn_core::record::Json{{"network", vyn_core::to_json_value(config)}}.dump();
    state.ResumeTiming();

    Tool tool({"submit-end-caproof", "--rpc-config", "config.json", "--private-key", key.to_string(), "--contract-id",
               std::to_string(wallet_network::TOKEN), "--method-name", "mint", "--inputs", "100", "--sign-type", sign},
              dir.path);
    const int status = tool.wait();
    state.PauseTiming();
    if (status != 0 || net.accepted.size() != 1) {
      const std::string why = "submission failed (status " + std::to_string(status) + ")" +
                              (net.refused.empty() ? "" : ": " + net.refused.front()) + "\n" + tool.last_lines();
      state.SkipWithError(why.c_str());
      state.ResumeTiming();
      break;
    }
    if (const char* path = std::getenv("VYN_BENCH_TOOL_LOG")) tool.dump(path);
    std::optional<double> prev;
    const char* prev_name = nullptr;
    for (const auto& [name, line] : PHASES) {
      const auto t = tool.at(line);
      if (prev && t) totals[prev_name] += *t - *prev;
      prev = t;
      prev_name = name;
    }
    if (const auto end = tool.at(END_LINE); prev && end) totals[prev_name] += *end - *prev;
    // From exec to the tool's first line (the program's own start-up) joins the backend.
    if (const auto first = tool.at(PHASES[0].second)) totals["startup_s"] += *first;
    total += tool.seconds;
    peak = std::max(peak, tool.peak_mib);
    state.ResumeTiming();
  }
  if (proxy) {
    proxy->signal(SIGINT);
    proxy->wait();
    state.counters["proxy_peak_MiB"] = proxy->peak_mib;
  }
  const double n = static_cast<double>(std::max<int64_t>(1, state.iterations()));
  for (const auto& [k, v] : totals) state.counters[k] = v / n;
  state.counters["total_s"] = total / n;
  state.counters["tool_peak_MiB"] = peak;
}

void BM_UserCliSubmitZkLocal(benchmark::State& state) {
  submit_bench(state, wallet::SignType::ZKSign, wallet_network::hv(3, 1, 4, 1), false);
}
void BM_UserCliSubmitSecp256k1Local(benchmark::State& state) {
  submit_bench(state, wallet::SignType::SECP256K1Sign, wallet_network::hv(0x1234567, 0, 0, 0), false);
}
void BM_UserCliSubmitZkThroughProveProxy(benchmark::State& state) {
  submit_bench(state, wallet::SignType::ZKSign, wallet_network::hv(3, 1, 4, 1), true);
}
BENCHMARK(BM_UserCliSubmitZkLocal)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_UserCliSubmitSecp256k1Local)->Iterations(2)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_UserCliSubmitZkThroughProveProxy)->Iterations(3)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

}  // namespace user_cli_submit_bench
