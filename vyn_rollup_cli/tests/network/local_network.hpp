#pragma once
// A local network of real processes: one redis-server, one PostgreSQL cluster with the
// telemetry schema, and the node program's roles as children, each in a folder of its
// own under one temporary root with the shared config.json and .env, each writing its
// own log. Readiness is each role's own answer (JSON-RPC, HTTP) or, for the roles that
// serve nothing, its start-up record in its log; never a fixed sleep. Stopping sends
// SIGTERM to every role, newest first, and records how each one ended.
//
//   vyn_network::LocalNetwork net({.workers = 1});
//   net.start();                              // throws NetworkError with the logs' tails
//   net.coordinator_call("vyn_get_latest_checkpoint", json::array());
//   auto report = net.stop();                 // every role's exit, hangs past its bound killed

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "postgres_fixture.hpp"
#include "support/redis_server_fixture.hpp"
#include "support/s3_server_fixture.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_core/data/vhashout.hpp"
#include "vyn_core/network.hpp"
#include "vyn_crypto/common/user_id.hpp"
#include "vyn_prover/public_key.hpp"
#include "vyn_prover/wallet.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"

namespace vyn_network {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

struct NetworkError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Set by a signal handler of the launching program: every wait gives up at once.
inline std::atomic<bool>& interrupted() {
  static std::atomic<bool> flag{false};
  return flag;
}

inline void check_interrupted() {
  if (interrupted().load()) throw NetworkError("interrupted");
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw NetworkError("cannot write " + p.string());
}

// Exactly `n` bytes of `source`: a failed or short read is an error, never what the
// buffer held before.
inline void read_random(unsigned char* out, size_t n, const char* source = "/dev/urandom") {
  const int fd = ::open(source, O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw NetworkError(fmt::format("cannot open {}: {}", source, std::strerror(errno)));
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, out + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      const std::string why = r < 0 ? std::strerror(errno) : fmt::format("{} of {} bytes", got, n);
      ::close(fd);
      throw NetworkError(fmt::format("cannot read {}: {}", source, why));
    }
    got += static_cast<size_t>(r);
  }
  ::close(fd);
}

// A file only its owner reads: made anew with mode 0600 before any byte goes in.
inline void write_secret_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  if (::unlink(p.c_str()) != 0 && errno != ENOENT)
    throw NetworkError(fmt::format("cannot replace {}: {}", p.string(), std::strerror(errno)));
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw NetworkError(fmt::format("cannot create {}: {}", p.string(), std::strerror(errno)));
  // The umask may take bits away, never add them; the mode is set exactly all the same.
  bool ok = ::fchmod(fd, 0600) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    ok = w > 0;
    if (ok) done += static_cast<size_t>(w);
  }
  const int err = errno;
  if (::close(fd) != 0) ok = false;
  if (!ok) throw NetworkError(fmt::format("cannot write {}: {}", p.string(), std::strerror(err)));
}

// The last lines of a log, for failure messages.
inline std::string tail_text(const std::string& text, size_t lines) {
  size_t pos = text.size(), seen = 0;
  while (pos > 0 && seen <= lines) {
    pos = text.rfind('\n', pos - 1);
    if (pos == std::string::npos) {
      pos = 0;
      break;
    }
    ++seen;
  }
  return text.substr(pos);
}

inline std::string tail(const fs::path& p, size_t lines = 25) { return tail_text(read_file(p), lines); }

// How a role ended when it was stopped.
struct RoleExit {
  std::string name;
  int status = -1;     // exit status, or 128 + signal
  bool hung = false;   // still running when its bound ran out after SIGTERM (then killed)
  std::chrono::seconds bound{0};
  bool ok() const { return !hung && status == 0; }
};

// How long a role may take to end after SIGTERM, by the role's own bounds (a few seconds
// more for the process to exit): a processor gives its work 8 s to reach a waiting point
// outside a commit, then its backup task up to 30 s to upload what is queued; an edge
// drains its requests for up to 10 s; a worker gives the proofs it still runs 5 s; the
// other roles end at once. The bounds keep some room over those (30 s where the role
// takes 8 or 5), so that a loaded machine's slow exit is not taken for a hang.
inline std::chrono::seconds stop_bound(std::string_view role_name) {
  using std::chrono::seconds;
  if (role_name.ends_with("-processor")) return seconds(30 + 30 + 5);
  if (role_name.ends_with("-edge")) return seconds(10 + 5);
  if (role_name.starts_with("worker")) return seconds(30 + 5);
  return seconds(10);
}

// One child process: its own folder as the working directory, standard input from /dev/null,
// killed if the launching process dies. A role given LOG_FILE (its log) writes its records
// there, bounded and rotated, and its two streams go to <name>.out (a last error, a crash's
// text); any other program's two streams go to its log.
class Role {
 public:
  // `env`: a value sets the variable, nullopt removes it.
  Role(std::string name, std::vector<std::string> argv, fs::path dir, std::map<std::string, std::optional<std::string>> env)
      : name_(std::move(name)), argv_(std::move(argv)), dir_(std::move(dir)), env_(std::move(env)) {
    fs::create_directories(dir_);
    log_ = dir_ / (name_ + ".log");
    const auto own = env_.find("LOG_FILE");
    out_ = own != env_.end() && own->second ? dir_ / (name_ + ".out") : log_;
  }
  Role(const Role&) = delete;
  Role& operator=(const Role&) = delete;
  ~Role() { kill9(); }

  void launch() {
    if (pid_ > 0) throw NetworkError(name_ + " is already running");
    std::vector<std::string> envs;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv(*e);
      const auto eq = kv.find('=');
      if (eq == std::string::npos || env_.count(kv.substr(0, eq))) continue;
      envs.push_back(std::move(kv));
    }
    for (const auto& [k, v] : env_)
      if (v) envs.push_back(k + "=" + *v);
    std::vector<char*> argv, envp;
    for (auto& a : argv_) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string log = out_.string(), dir = dir_.string();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) throw NetworkError("fork failed for " + name_);
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(125);
      const int in = ::open("/dev/null", O_RDONLY);
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (in < 0 || out < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    pid_ = pid;
    ended_.reset();
  }

  // Not running any more (reaped here); its status is kept.
  // Sets (or, with nullopt, removes) a variable of its next launch.
  void set_env(const std::string& key, std::optional<std::string> value) { env_[key] = std::move(value); }
  bool exited() {
    if (pid_ <= 0) return true;
    int ws = 0;
    if (::waitpid(pid_, &ws, WNOHANG) != pid_) return false;
    ended_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    pid_ = -1;
    return true;
  }

  // Waits until `text` shows in the log, from `offset` on; throws if the role ends first
  // or the deadline passes.
  void await_log(const std::string& text, std::chrono::seconds timeout, size_t offset = 0) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      check_interrupted();
      if (read_file(log_).find(text, offset) != std::string::npos) return;
      if (exited()) throw NetworkError(fmt::format("{} ended (status {}) before \"{}\":\n{}", name_, *ended_, text, report()));
      if (Clock::now() > deadline)
        throw NetworkError(fmt::format("{} did not log \"{}\" within {} s:\n{}", name_, text, timeout.count(), report()));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  // Polls `ready` until it holds; throws if the role ends first or the deadline passes.
  void await(const std::string& what, const std::function<bool()>& ready, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      check_interrupted();
      if (ready()) return;
      if (exited()) throw NetworkError(fmt::format("{} ended (status {}) before {}:\n{}", name_, *ended_, what, report()));
      if (Clock::now() > deadline)
        throw NetworkError(fmt::format("{} not {} within {} s:\n{}", name_, what, timeout.count(), report()));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  // SIGTERM, then up to `grace` (the role's own bound when not given) for the exit; a
  // role still running then is killed and reported as hung. A stop that takes a while
  // says on standard error which role it waits for.
  RoleExit stop(std::optional<std::chrono::seconds> grace = std::nullopt) {
    RoleExit r{name_};
    r.bound = grace.value_or(stop_bound(name_));
    if (pid_ <= 0) {
      r.status = ended_.value_or(-1);
      return r;
    }
    ::kill(pid_, SIGTERM);
    const auto sent = Clock::now();
    const auto deadline = sent + r.bound;
    bool said = false;
    while (!exited()) {
      if (Clock::now() > deadline) {
        r.hung = true;
        kill9();
        break;
      }
      if (!said && Clock::now() - sent > std::chrono::seconds(3)) {
        std::fprintf(stderr, "note: waiting for %s to stop (up to %lld s after SIGTERM)\n", name_.c_str(),
                     static_cast<long long>(r.bound.count()));
        said = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    r.status = ended_.value_or(-1);
    return r;
  }

  // Holds the process where it is (SIGSTOP) and lets it go on (SIGCONT): a case that acts
  // at a moment of its work checks that moment in the state the process left, with the
  // process unable to move past it.
  void freeze() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  void thaw() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }

  void kill9() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int ws = 0;
    ::waitpid(pid_, &ws, 0);
    ended_ = 128 + SIGKILL;
    pid_ = -1;
  }

  const std::string& name() const { return name_; }
  const fs::path& log() const { return log_; }
  // The end of its log, then of its two streams where they have a file of their own.
  std::string report(size_t lines = 25) const {
    std::string r = tail(log_, lines);
    std::error_code ec;
    if (out_ != log_ && fs::file_size(out_, ec) > 0 && !ec) r += "\n(standard output and error)\n" + tail(out_, lines);
    return r;
  }
  const fs::path& dir() const { return dir_; }
  pid_t pid() const { return pid_; }
  bool launched() const { return pid_ > 0 || ended_.has_value(); }
  // Its exit status once it has ended (128 + the signal for one that was killed).
  std::optional<int> ended() const { return ended_; }
  size_t log_size() const {
    std::error_code ec;
    const auto n = fs::file_size(log_, ec);
    return ec ? 0 : static_cast<size_t>(n);
  }

 private:
  std::string name_;
  std::vector<std::string> argv_;
  fs::path dir_, log_, out_;
  std::map<std::string, std::optional<std::string>> env_;
  pid_t pid_ = -1;
  std::optional<int> ended_;
};

struct ToolRun {
  int status = -1;
  std::string out;  // standard output; standard error goes to the tool's log
};

// Runs a program to its end in `dir` (HOME set there), standard output captured; one
// that runs past the deadline is killed and reported with status -1.
inline ToolRun run_tool(const std::vector<std::string>& args, const fs::path& dir, const fs::path& log,
                        std::chrono::seconds timeout = std::chrono::seconds(300)) {
  fs::create_directories(dir);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw NetworkError("pipe failed");
  // Made before the fork: the test process has threads (see find_program). A tool's
  // records stay on its streams, whatever log file the launching shell names.
  std::vector<std::string> a = args;
  const auto argv = vyn_testing::exec_pointers(a);
  auto vars = vyn_testing::environment_with({{"HOME", dir.string()}, {"PRIVATE_KEY", std::nullopt}, {"LOG_FILE", std::nullopt}});
  const auto envp = vyn_testing::exec_pointers(vars);
  const std::string log_text = log.string(), dir_text = dir.string();
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) throw NetworkError("fork failed");
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(125);
    const int in = ::open("/dev/null", O_RDONLY);
    const int err = ::open(log_text.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || err < 0 || ::chdir(dir_text.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(pipe_fds[1], 1);
    ::dup2(err, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  ToolRun r;
  const auto deadline = Clock::now() + timeout;
  bool killed = false;
  for (;;) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      char buf[4096];
      const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
      if (n <= 0) break;
      r.out.append(buf, static_cast<size_t>(n));
    }
    if (Clock::now() > deadline || interrupted().load()) {
      ::kill(pid, SIGKILL);
      killed = true;
      break;
    }
  }
  ::close(pipe_fds[0]);
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  if (!killed) r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  // The log keeps the whole run: the records on standard output after the command line.
  if (std::ofstream out(log, std::ios::binary | std::ios::app); out) {
    std::string line;
    bool secret = false;
    for (const auto& x : args) {
      line += (line.empty() ? "" : " ") + (secret ? std::string("<hidden>") : x);
      secret = x == "-p" || x == "--private-key" || x == "--password";
    }
    out << "---- " << line << " (status " << r.status << ")\n";
    std::istringstream lines(r.out);
    for (std::string l; std::getline(lines, l);)
      out << (l.find("rivate Key") != std::string::npos || l.find("\"private_key\"") != std::string::npos
                  ? std::string("<a private key, not logged>")
                  : l)
          << "\n";
  }
  return r;
}

// A contract of the genesis: a vynlang package of the repository, compiled by pelko into
// the network's folder before the roles start. Its place in the list is its contract id.
struct GenesisContract {
  std::string package;                    // folder under examples/
  std::vector<std::string> method_names;  // the functions to compile, in order
};

// Makes a new pelko package at `dir`, puts the repository's source of `package` in it and
// compiles `methods`; the artifact's path. The tool's streams go to `log`.
inline fs::path compile_package(const std::string& package, const std::vector<std::string>& methods, const fs::path& dir,
                                const fs::path& log) {
  fs::remove_all(dir);
  fs::create_directories(dir.parent_path());
  auto made = run_tool({VYN_PELKO_BIN, "new", dir.string(), "--name", package}, dir.parent_path(), log);
  if (made.status != 0) throw NetworkError(fmt::format("pelko new {} exited {}:\n{}{}", dir.string(), made.status, made.out, tail(log)));
  fs::copy_file(fs::path(VYN_EXAMPLES_DIR) / package / "src" / "main.vyn", dir / "src" / "main.vyn",
                fs::copy_options::overwrite_existing);
  std::vector<std::string> args = {VYN_PELKO_BIN, "compile"};
  for (const auto& m : methods) args.insert(args.end(), {"-m", m});
  auto compiled = run_tool(args, dir, log);
  const fs::path artifact = dir / "target" / (package + ".json");
  if (compiled.status != 0 || !fs::exists(artifact))
    throw NetworkError(fmt::format("pelko compile of {} exited {}:\n{}", package, compiled.status, tail(log)));
  return artifact;
}

// Users a realm holds in the network's configuration.
inline constexpr uint64_t kUsersPerRealm = 1048576;

// The realms that registrations land in under the user-id strategy in use, counted over a
// realm's worth of registrations: realm ids 0 up to the highest one reached, plus one.
inline size_t strategy_realms() {
  uint64_t highest = 0;
  for (uint64_t r = 0; r < kUsersPerRealm; ++r)
    highest = std::max(highest, vyn_crypto::common::get_user_id_from_registration_id(r) / kUsersPerRealm);
  return static_cast<size_t>(highest + 1);
}

struct NetworkOptions {
  size_t workers = 1;
  // Realms served, each by a realm processor, edge and watcher of its own on its own store
  // and Redis database; 0: every realm that registrations land in (strategy_realms()).
  size_t realms = 0;
  // Worker keys in the genesis users (at least `workers`). User ids interleave realms 0
  // and 1: with two genesis users the first user registered lands in realm 0, with one in
  // realm 1.
  size_t genesis_keys = 2;
  // Empty: a new folder under the system's temporary directory, removed at the end
  // unless `keep` is set.
  fs::path root;
  bool keep = false;
  std::string rollup_cli = VYN_ROLLUP_CLI_BIN;
  std::string log_level = "info";
  std::chrono::seconds start_timeout{300};  // only bounds a hang
  // Contract 0 is the fee contract every user session ends with a call of.
  std::vector<GenesisContract> genesis_contracts = {{"fee", {"simple_burn"}}};
  // Non-empty: an s3rver with this bucket, to which both processors back up. It outlives
  // stop(), so a store can be rebuilt from it afterwards.
  std::string backup_bucket;
  // The workers' waits after an empty claim and before every claim (the program's
  // defaults are 1000 and 200 ms). A block's jobs are mostly a chain of one-job layers,
  // each claimed only once the one before is acknowledged, so at the defaults the pauses
  // pace the chain rather than the proving.
  unsigned worker_no_job_pause_ms = 50;
  unsigned worker_cycle_pause_ms = 0;
  // The user tool's prove proxy as one more process, started once the workers serve: it
  // builds the session circuits while the first blocks are proven, and the sessions prove
  // through it instead of each building them anew.
  bool prove_proxy = false;
  // Set: the share of a layer's jobs keys that completed no job may hold together
  // ("network"."unproven_claim_share"); unset, the edges' default.
  std::optional<double> unproven_claim_share;
  // false: start() returns once the other roles serve, while the workers and the coordinator
  // processor still build their circuits (nothing but a block needs them);
  // await_workers() (the first wait on a checkpoint calls it) waits for them.
  bool await_workers = true;
  // The network's slot length ("network"."slot_ms"), both processors' pace; unset, the
  // roles' default of six seconds. A case whose checks do not hang on the six seconds
  // waits for its checkpoints less with a shorter one.
  std::optional<uint64_t> slot_ms;
};

// The slot length of the cases whose checks do not hang on the six seconds: each of their
// checkpoints waits for a slot pair, so a shorter one is what they wait for less.
inline constexpr uint64_t kShortSlotMs = 2000;

// Fixed worker keys: each is in the genesis users, so the coordinator knows its user id
// from the first checkpoint on (a worker without one cannot start, and no checkpoint
// can be proven without a worker).
inline std::string worker_key(size_t i) { return fmt::format("{:064x}", 0x5eed0000 + i); }

class LocalNetwork {
 public:
  explicit LocalNetwork(NetworkOptions options = {}) : options_(std::move(options)) {
    if (options_.realms == 0) options_.realms = strategy_realms();
    // Each realm has a Redis database of its own beside the coordinator's, of the sixteen.
    if (options_.realms > 15) throw NetworkError(fmt::format("{} realms asked, at most 15 run", options_.realms));
  }
  LocalNetwork(const LocalNetwork&) = delete;
  LocalNetwork& operator=(const LocalNetwork&) = delete;
  // The folder and its logs stay after the end (a failed run keeps them to be read).
  void keep_files() { options_.keep = true; }
  ~LocalNetwork() {
    if (!stopped_) (void)stop();
    if (!options_.keep && owns_root_) {
      std::error_code ec;
      fs::remove_all(root_, ec);
    }
  }

  void start() {
    prepare_root();
    compile_genesis_contracts();
    redis_ = vyn_test::RedisServer::start({.notify_keyspace_events = std::string("Ex")});
    postgres_ = std::make_unique<vyn_api_services::pgtest::PostgresServer>();
    database_ = postgres_->create_database();
    if (!options_.backup_bucket.empty()) s3_ = vyn_test::S3Server::start(options_.backup_bucket);
    std::set<uint16_t> taken;
    auto draw = [&] { return *taken.insert(role_port(taken)).first; };
    ports_.coordinator_edge = draw();
    ports_.realm_edges.clear();
    for (size_t r = 0; r < options_.realms; ++r) ports_.realm_edges.push_back(draw());
    ports_.api = draw();
    if (options_.prove_proxy) ports_.prove_proxy = draw();
    write_config();
    write_addresses();
    make_roles();
    start_roles();
  }

  // SIGTERM to every running role, newest first; redis-server and PostgreSQL after them.
  std::vector<RoleExit> stop() {
    std::vector<RoleExit> out;
    for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
      if (!(*it)->launched() || ((*it)->pid() <= 0 && stopped_roles_.count((*it)->name()))) continue;
      out.push_back((*it)->stop());
    }
    if (redis_) redis_->stop();
    if (postgres_) postgres_->stop();
    stopped_ = true;
    return out;
  }

  Role& role(const std::string& name) {
    for (auto& r : order_)
      if (r->name() == name) return *r;
    throw NetworkError("no role " + name);
  }
  // Starts a stopped role again and waits until it is ready.
  void restart(const std::string& name) {
    stopped_roles_.erase(name);
    start_role(role(name));
  }
  // Stops one role by SIGTERM (its exit is returned and not reported again by stop()).
  RoleExit stop_role(const std::string& name, std::optional<std::chrono::seconds> grace = std::nullopt) {
    stopped_roles_.insert(name);
    return role(name).stop(grace);
  }

  // A role that will end by itself (at a crash point): its end is no failure of a wait.
  void expect_exit(const std::string& name) { stopped_roles_.insert(name); }
  // Kills one role outright (SIGKILL); as with stop_role, it counts as stopped on purpose.
  void kill_role(const std::string& name) {
    stopped_roles_.insert(name);
    role(name).kill9();
  }

  Json coordinator_call(const std::string& method, Json params) const { return call(coordinator_url(), method, std::move(params)); }
  Json realm_call(const std::string& method, Json params, size_t realm = 0) const {
    return call(realm_url(realm), method, std::move(params));
  }
  uint64_t latest_checkpoint() const {
    return coordinator_call("vyn_get_latest_checkpoint", Json::array()).at("checkpoint_id").get<uint64_t>();
  }
  // Throws if a role that was not stopped on purpose has ended (the kernel may have
  // killed it): a wait for its work would only run into its deadline.
  void check_running(const std::string& awaited) {
    for (auto& r : order_)
      if (r->launched() && !stopped_roles_.count(r->name()) && r->exited())
        throw NetworkError(fmt::format("{} ended (status {}) while waiting for {}:\n{}", r->name(), r->ended().value_or(-1), awaited,
                                       r->report()));
  }
  // For polls that are bounded by a deadline of their own: a read that fails is named on
  // standard error and asked again, so one slow answer does not end a wait of minutes.
  std::optional<uint64_t> poll_latest_checkpoint() const {
    try {
      return latest_checkpoint();
    } catch (const NetworkError& e) {
      std::fprintf(stderr, "note: %s (asking again)\n", e.what());
      return std::nullopt;
    }
  }
  // Waits until the coordinator has committed `checkpoint` (or a later one); the
  // committed number.
  uint64_t await_checkpoint(uint64_t checkpoint, std::chrono::seconds timeout) {
    await_workers();
    const auto deadline = Clock::now() + timeout;
    uint64_t now = 0;
    for (;;) {
      check_interrupted();
      if (const auto read = poll_latest_checkpoint()) now = *read;
      if (now >= checkpoint) return now;
      check_running(fmt::format("checkpoint {}", checkpoint));
      if (Clock::now() > deadline)
        throw NetworkError(fmt::format("checkpoint {} not committed within {} s (latest {}); coordinator processor:\n{}",
                                       checkpoint, timeout.count(), now, tail(role("coordinator-processor").log(), 40)));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }

  // The latest checkpoint realm `realm`'s edge holds: the state a session of its users
  // starts from. It follows the coordinator's a moment later.
  uint64_t realm_checkpoint(size_t realm) const {
    return realm_call("vyn_get_latest_l2_block_state", Json::array(), realm).at("checkpoint_id").get<uint64_t>();
  }
  // Waits until realm `realm`'s edge holds `checkpoint` (or a later one); the number it holds.
  uint64_t await_realm_checkpoint(size_t realm, uint64_t checkpoint, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    uint64_t now = 0;
    for (;;) {
      check_interrupted();
      try {
        now = realm_checkpoint(realm);
      } catch (const NetworkError& e) {
        std::fprintf(stderr, "note: %s (asking again)\n", e.what());
      }
      if (now >= checkpoint) return now;
      check_running(fmt::format("checkpoint {} at realm {}'s edge", checkpoint, realm));
      if (Clock::now() > deadline)
        throw NetworkError(fmt::format("realm {}'s edge does not hold checkpoint {} within {} s (it holds {}); its processor:\n{}",
                                       realm, checkpoint, timeout.count(), now, tail(role(realm_processor(realm)).log(), 40)));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  std::string coordinator_url() const { return fmt::format("http://127.0.0.1:{}", ports_.coordinator_edge); }
  std::string realm_url(size_t realm = 0) const { return fmt::format("http://127.0.0.1:{}", ports_.realm_edges.at(realm)); }
  size_t realms() const { return options_.realms; }
  // The realm a user id belongs to, and the names of that realm's roles.
  static size_t realm_of(uint64_t user_id) { return static_cast<size_t>(user_id / kUsersPerRealm); }
  static std::string realm_processor(size_t realm) { return fmt::format("realm{}-processor", realm); }
  static std::string realm_edge(size_t realm) { return fmt::format("realm{}-edge", realm); }
  static std::string realm_watcher(size_t realm) { return fmt::format("watcher-realm{}", realm); }
  std::string api_url() const { return fmt::format("http://127.0.0.1:{}", ports_.api); }
  std::string prove_proxy_url() const { return fmt::format("http://127.0.0.1:{}", ports_.prove_proxy); }
  const fs::path& root() const { return root_; }
  fs::path config_path() const { return root_ / "config.json"; }
  // Every listening role's address and the Redis and PostgreSQL servers' (`write_addresses`).
  fs::path addresses_path() const { return root_ / "addresses.json"; }
  // The configuration the user tool proves a session with: the network's, naming the prove
  // proxy when one runs.
  fs::path session_config_path() const { return root_ / "user" / "session-config.json"; }
  bool has_prove_proxy() const { return options_.prove_proxy; }
  // Waits until every worker started by start() has built its circuits and runs its tasks,
  // and the coordinator processor has built its own.
  void await_workers() {
    for (auto& [r, offset] : starting_workers_) await_ready(*r, offset);
    if (!starting_workers_.empty()) workers_ready_ = Clock::now();
    starting_workers_.clear();
    // Only a session needs the prove proxy, a block or two later: its circuit build starts
    // now rather than beside the workers' and the processor's, whose builds the first block
    // waits for.
    launch_prove_proxy();
  }
  std::optional<Clock::time_point> workers_ready() const { return workers_ready_; }
  // Waits until the prove proxy serves (started by await_workers(), or here).
  void await_prove_proxy() {
    if (!options_.prove_proxy || prove_proxy_ready_) return;
    launch_prove_proxy();
    role("prove-proxy").await_log("Prove proxy server listening on port ", std::chrono::seconds(900));
    prove_proxy_ready_ = true;
  }
  vyn_test::RedisServer& redis() { return *redis_; }
  // The backup bucket's server (backup_bucket set) and what a process needs to reach it.
  vyn_test::S3Server& s3() { return *s3_; }
  std::map<std::string, std::optional<std::string>> backup_env() const {
    if (!s3_) return {{"VYN_BACKUP_BUCKET", std::nullopt}};
    return {{"VYN_BACKUP_BUCKET", s3_->bucket()},
            {"AWS_ACCESS_KEY_ID", vyn_test::S3Server::ACCESS_KEY},
            {"AWS_SECRET_ACCESS_KEY", vyn_test::S3Server::SECRET_KEY},
            {"AWS_SESSION_TOKEN", std::nullopt},
            {"AWS_PROFILE", std::nullopt},
            {"AWS_REGION", "us-east-1"},
            {"AWS_ENDPOINT_URL", s3_->endpoint()},
            {"AWS_ENDPOINT_URL_S3", std::nullopt},
            {"AWS_EC2_METADATA_DISABLED", "true"}};
  }
  vyn_api_services::pgtest::PostgresServer& postgres() { return *postgres_; }
  const std::string& database() const { return database_; }
  size_t workers() const { return options_.workers; }
  // The processors' slot length.
  std::chrono::milliseconds slot() const { return std::chrono::milliseconds(options_.slot_ms.value_or(6000)); }
  // Users in the genesis: the next registration gets this registration id.
  size_t genesis_users() const { return std::max(options_.workers, options_.genesis_keys); }
  size_t genesis_contracts() const { return options_.genesis_contracts.size(); }
  // The worker's public key as the coordinator knows it.
  // The chain id the network's requests are signed for: drawn for each network, so that
  // a request signed for one network is refused by every other.
  uint64_t chain_id() const { return chain_id_; }
  std::string worker_public_key(size_t i) const {
    auto w = vyn_prover::Wallet::from_hex(worker_key(i));
    return vyn_prover::secp_public_key_hash(w->compressed_public_key()).to_string();
  }

  static Json call(const std::string& url, const std::string& method, Json params) {
    auto client = vyn_rollup_utils::rpc::RpcClient::create(url, quick_client());
    if (!client) throw NetworkError("client for " + url + ": " + client.error().message);
    auto r = client->call(method, std::move(params));
    if (!r) throw NetworkError(method + " at " + url + ": " + r.error().message);
    return *r;
  }

 private:
  struct Ports {
    uint16_t coordinator_edge = 0, api = 0, prove_proxy = 0;
    std::vector<uint16_t> realm_edges;  // by realm id
  };

  // The roles learn their ports seconds before they bind them, and a restarted role binds
  // its own again: claimed ports, which no other socket or test process takes meanwhile.
  static uint16_t role_port(const std::set<uint16_t>& taken) {
    for (;;) {
      const uint16_t port = vyn_testing::loopback_port();
      if (!taken.contains(port)) return port;
    }
  }

  static vyn_rollup_utils::rpc::ClientConfig quick_client() {
    vyn_rollup_utils::rpc::ClientConfig cfg;
    cfg.timeout = std::chrono::milliseconds(10000);
    return cfg;
  }
  // Serving: any JSON-RPC reply, an error reply included.
  static bool answers(const std::string& url, const std::string& method) {
    auto client = vyn_rollup_utils::rpc::RpcClient::create(url, quick_client());
    if (!client) return false;
    auto r = client->call(method, Json::array());
    return r || r.error().kind == vyn_rollup_utils::rpc::ClientErrorKind::Rpc;
  }
  bool api_answers() const {
    vyn_rollup_utils::rpc::HttpCall c;
    c.method = "GET";
    c.url = api_url() + "/stats";
    c.timeout = std::chrono::milliseconds(5000);
    auto r = vyn_rollup_utils::rpc::http_request(c);
    return r && r->status == 200;
  }

  void prepare_root() {
    if (options_.root.empty()) {
      std::string tmpl = (fs::temp_directory_path() / "vyn-network-XXXXXX").string();
      if (::mkdtemp(tmpl.data()) == nullptr) throw NetworkError("mkdtemp failed");
      root_ = tmpl;
      owns_root_ = true;
    } else {
      root_ = fs::absolute(options_.root);
      fs::create_directories(root_);
    }
  }

  void compile_genesis_contracts() {
    precompiles_ = Json::array();
    for (const auto& c : options_.genesis_contracts) {
      const fs::path dir = root_ / "genesis" / c.package;
      compile_package(c.package, c.method_names, dir, root_ / "genesis" / "pelko.log");
      precompiles_.push_back({{"name", c.package}, {"path", dir.string()}, {"contract_name", c.package},
                              {"method_names", c.method_names}});
    }
  }

  // Below 2^53, so that every JSON reader takes it exactly; never the built-in id.
  static uint64_t draw_chain_id() {
    for (;;) {
      unsigned char b[8];
      read_random(b, sizeof b);
      uint64_t id = 0;
      for (unsigned char c : b) id = id << 8 | c;
      id &= (uint64_t{1} << 53) - 1;
      if (id != 0 && id != vyn_core::VYN_NETWORK_ID) return id;
    }
  }

  void write_config() {
    Json users = Json::array();
    for (size_t i = 0; i < std::max(options_.workers, options_.genesis_keys); ++i) {
      auto w = vyn_prover::Wallet::from_hex(worker_key(i));
      if (!w) throw NetworkError("worker key: " + w.error().message);
      users.push_back(Json::parse(vyn_core::to_json_value(vyn_prover::secp_public_key_info(w->compressed_public_key())).dump()));
    }
    Json realm_configs = Json::array();
    for (size_t r = 0; r < options_.realms; ++r) realm_configs.push_back({{"id", r}, {"rpc_url", Json::array({realm_url(r)})}});
    Json network = {
        {"users_per_realm", kUsersPerRealm},
        {"global_user_tree_height", 24},
        {"realm_user_tree_height", 20},
        {"realm_configs", realm_configs},
        {"coordinator_configs", Json::array({{{"id", 0}, {"rpc_url", Json::array({coordinator_url()})}}})},
        {"prover_url", nullptr},
        {"native_currency", "VYN"},
        {"chain_id", chain_id_ ? chain_id_ : (chain_id_ = draw_chain_id())},
    };
    if (options_.unproven_claim_share) network["unproven_claim_share"] = *options_.unproven_claim_share;
    if (options_.slot_ms) network["slot_ms"] = *options_.slot_ms;
    Json config = {{"genesis", {{"precompiles", precompiles_}, {"contracts", Json::object()}, {"users", users}}},
                   {"whitelist", {{"enabled", false}, {"secp256k1", Json::array()}}},
                   {"network", network}};
    write_file(config_path(), config.dump(2) + "\n");
    if (options_.prove_proxy) config["network"]["prove_proxy_url"] = prove_proxy_url();
    write_file(session_config_path(), config.dump(2) + "\n");
    // A secret of the realm edge and the coordinator edge only; made fresh per network.
    std::string secret, telemetry_token;  // the edges' JWT secret; the watchers' and the API service's token
    {
      unsigned char b[48];
      read_random(b, sizeof b);
      for (size_t i = 0; i < sizeof b; ++i) (i < 32 ? secret : telemetry_token) += fmt::format("{:02x}", b[i]);
    }
    write_secret_file(root_ / ".env", fmt::format("JWT_SECRET={}\nSPDLOG_LEVEL={}\nTELEMETRY_TOKEN={}\n", secret,
                                                  options_.log_level, telemetry_token));
  }

  // Where each role that listens serves, and the servers the roles use, for a user who
  // drives the network by hand; the other roles (processors, workers, watchers) listen on
  // nothing.
  void write_addresses() const {
    nlohmann::ordered_json a = nlohmann::ordered_json::object();
    a["coordinator-edge"] = coordinator_url();
    for (size_t r = 0; r < options_.realms; ++r) a[realm_edge(r)] = realm_url(r);
    a["api-services"] = api_url();
    if (options_.prove_proxy) a["prove-proxy"] = prove_proxy_url();
    a["redis"] = redis_->url(0);
    a["postgres"] = postgres_->url(database_);
    write_file(addresses_path(), a.dump(2) + "\n");
  }

  // The role's log, bounded and rotated by the role itself (the launching shell's
  // LOG_FILE_MAX_BYTES and LOG_FILE_KEEP reach it).
  fs::path role_log(const std::string& name) const { return root_ / name / (name + ".log"); }

  void add(std::string name, std::vector<std::string> args) {
    std::vector<std::string> argv = {options_.rollup_cli};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::optional<std::string>> env = {{"VYN_ROLE", name}, {"LOG_FILE", role_log(name).string()}};
    // The roles read .env upward from their own folder, and a variable already set wins
    // over it: the launching shell's settings of the roles' variables must not leak in.
    for (const char* v : {"PRIVATE_KEY", "KEYSTORE_PATH", "WALLET_PASSWORD", "REALM_REALM_ID", "REALM_REDIS_URI",
                          "REALM_QUEUE_BIZ_KEY", "COORDINATOR_REDIS_URI", "COORDINATOR_QUEUE_BIZ_KEY", "DATABASE_KIND",
                          "LMDBX_PATH", "JWT_SECRET", "SPDLOG_LEVEL", "VYN_BACKUP_BUCKET", "API_ADMIN_TOKEN", "TELEMETRY_TOKEN",
                          "WORKER_NO_JOB_PAUSE_MS", "WORKER_CYCLE_PAUSE_MS"})
      env.emplace(v, std::nullopt);
    if (name.ends_with("-processor"))
      for (auto& [k, v] : backup_env()) env[k] = v;
    order_.push_back(std::make_unique<Role>(name, std::move(argv), root_ / name, std::move(env)));
  }

  void make_roles() {
    if (options_.prove_proxy)
      order_.push_back(std::make_unique<Role>(
          "prove-proxy",
          std::vector<std::string>{VYN_USER_CLI_BIN, "prove-proxy", "--listen-addr", fmt::format("127.0.0.1:{}", ports_.prove_proxy)},
          root_ / "prove-proxy",
          std::map<std::string, std::optional<std::string>>{{"HOME", (root_ / "user").string()},
                                                             {"SPDLOG_LEVEL", std::nullopt},
                                                             {"PROVE_PROXY_LISTEN_ADDR", std::nullopt},
                                                             {"LOG_FILE", role_log("prove-proxy").string()}}));
    const std::string config = config_path().string();
    const std::string coordinator_redis = redis_->url(0);
    const std::vector<std::string> coordinator_db = {"--database", "lmdbx", "--lmdbx-path",
                                                     (root_ / "coordinator-db").string(), "--lmdbx-mmap-size-gb", "4"};
    auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
      a.insert(a.end(), b.begin(), b.end());
      return a;
    };
    add("coordinator-processor",
        with({"coordinator-processor", "--redis-uri", coordinator_redis, "--config-path", config}, coordinator_db));
    add("coordinator-edge", with({"coordinator-edge", "--redis-uri", coordinator_redis, "--listen-addr",
                                  fmt::format("127.0.0.1:{}", ports_.coordinator_edge), "--config-path", config},
                                 coordinator_db));
    // A realm's queue channels are the same in every realm: each realm has a Redis database
    // of its own, and a store of its own.
    auto realm_redis = [&](size_t r) { return redis_->url(static_cast<uint32_t>(1 + r)); };
    auto realm_db = [&](size_t r) {
      return std::vector<std::string>{"--database", "lmdbx", "--lmdbx-path", (root_ / fmt::format("realm{}-db", r)).string(),
                                      "--lmdbx-mmap-size-gb", "4"};
    };
    for (size_t r = 0; r < options_.realms; ++r) {
      const std::string id = std::to_string(r);
      add(realm_processor(r),
          with({"realm-processor", "--realm-id", id, "--redis-uri", realm_redis(r), "--config-path", config}, realm_db(r)));
      add(realm_edge(r), with({"realm-edge", "--realm-id", id, "--redis-uri", realm_redis(r), "--listen-addr",
                               fmt::format("127.0.0.1:{}", ports_.realm_edges[r]), "--coordinator-addr", coordinator_url(),
                               "--config-path", config},
                              realm_db(r)));
    }
    add("api-services", {"api-services", "--host", "127.0.0.1", "--port", std::to_string(ports_.api), "--database-url",
                         postgres_->url(database_)});
    add("watcher", with({"watcher", "--node-id", "coordinator-watcher", "--node-type", "coordinator", "--api-endpoint",
                         api_url(), "--redis-url", coordinator_redis},
                        coordinator_db));
    for (size_t r = 0; r < options_.realms; ++r)
      add(realm_watcher(r), with({"watcher", "--node-id", std::to_string(r), "--node-type", "realm", "--api-endpoint",
                                  api_url(), "--redis-url", realm_redis(r)},
                                 realm_db(r)));
    for (size_t i = 0; i < options_.workers; ++i)
      add(fmt::format("worker-{}", i),
          {"worker", "--config", config, "--private-key", worker_key(i), "--no-job-pause-ms",
           std::to_string(options_.worker_no_job_pause_ms), "--cycle-pause-ms", std::to_string(options_.worker_cycle_pause_ms)});
  }

  // Each role after the ones it needs; roles that need nothing of each other start side by
  // side. The workers build their circuits, the longest start, while the realm's roles and
  // the watchers come up (a worker reaches the realm edge only once it has built them).
  void start_roles() {
    std::vector<std::pair<Role*, size_t>> pending;
    auto launch = [&](const std::string& name) { pending.emplace_back(&role(name), launch_role(role(name))); };
    auto await_all = [&] {
      for (auto& [r, offset] : pending) await_ready(*r, offset);
      pending.clear();
    };
    // The edge needs the genesis the processor writes first, not the circuits the processor
    // builds after it: the processor's full readiness is awaited with the workers'.
    Role& processor = role("coordinator-processor");
    const size_t processor_offset = launch_role(processor);
    processor.await("writing the genesis", [&] {
      const std::string log = read_file(processor.log()).substr(processor_offset);
      return log.find("Initialized store to genesis state") != std::string::npos ||
             log.find("Store already initialized") != std::string::npos;
    }, options_.start_timeout);
    launch("coordinator-edge");
    await_all();
    starting_workers_.emplace_back(&processor, processor_offset);
    for (auto& r : order_)
      if (r->name().starts_with("worker-")) starting_workers_.emplace_back(r.get(), launch_role(*r));
    for (size_t r = 0; r < options_.realms; ++r) launch(realm_processor(r));
    launch("api-services");
    await_all();
    for (size_t r = 0; r < options_.realms; ++r) launch(realm_edge(r));
    await_all();
    launch("watcher");
    for (size_t r = 0; r < options_.realms; ++r) launch(realm_watcher(r));
    await_all();
    if (options_.await_workers) await_workers();
  }

  void start_role(Role& r) { await_ready(r, launch_role(r)); }

  void launch_prove_proxy() {
    if (!options_.prove_proxy || prove_proxy_launched_) return;
    (void)launch_role(role("prove-proxy"));
    prove_proxy_launched_ = true;
  }

  // The log's size before the launch: readiness is looked for after it.
  static size_t launch_role(Role& r) {
    const size_t offset = r.log_size();
    r.launch();
    return offset;
  }

  void await_ready(Role& r, size_t offset) {
    const auto t = options_.start_timeout;
    const std::string& n = r.name();
    if (n == "coordinator-processor") {
      // Ready once its store is initialised and its circuits are built: the start-up's
      // last record, the backup task's or the backup warning, follows the store's record.
      const char* last = s3_ ? "Started coordinator backup task" : "S3 backup client initialization failed";
      r.await("initialised", [&] {
        const std::string log = read_file(r.log()).substr(offset);
        size_t at = log.find("Initialized store to genesis state");
        if (at == std::string::npos) at = log.find("Store already initialized");
        return at != std::string::npos && log.find(last, at) != std::string::npos;
      }, t);
    } else if (n == "coordinator-edge") {
      r.await("answering JSON-RPC", [&] { return answers(coordinator_url(), "vyn_get_latest_checkpoint"); }, t);
    } else if (n.starts_with("realm") && n.ends_with("-processor")) {
      r.await_log("S3 backup client", t, offset);
    } else if (n.starts_with("realm") && n.ends_with("-edge")) {
      const size_t realm = std::stoul(n.substr(5));
      r.await("answering JSON-RPC", [&] { return answers(realm_url(realm), "vyn_get_checkpoint_sync_info"); }, t);
    } else if (n == "api-services") {
      r.await("answering HTTP", [&] { return api_answers(); }, t);
    } else if (n == "prove-proxy") {
      r.await_log("Prove proxy server listening on port ", std::chrono::seconds(900), offset);
    } else if (n.rfind("watcher", 0) == 0) {
      r.await_log("Starting timeout monitor", t, offset);
    } else {
      // A worker is ready once its circuits are built and its tasks run.
      r.await_log("Started ", std::max(t, std::chrono::seconds(300)), offset);
    }
  }

  NetworkOptions options_;
  fs::path root_;
  bool owns_root_ = false;
  uint64_t chain_id_ = 0;
  bool stopped_ = false;
  bool prove_proxy_launched_ = false, prove_proxy_ready_ = false;
  std::vector<std::pair<Role*, size_t>> starting_workers_;
  std::optional<Clock::time_point> workers_ready_;
  std::unique_ptr<vyn_test::RedisServer> redis_;
  std::unique_ptr<vyn_api_services::pgtest::PostgresServer> postgres_;
  std::unique_ptr<vyn_test::S3Server> s3_;
  std::string database_;
  Json precompiles_ = Json::array();
  Ports ports_;
  std::vector<std::unique_ptr<Role>> order_;
  std::set<std::string> stopped_roles_;
};

}  // namespace vyn_network
