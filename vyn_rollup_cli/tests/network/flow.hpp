#pragma once
// The user side of the local network, through the real programs only: the user tool as a
// child process (its standard output and exit status), the edges' JSON-RPC answers, and
// the API service's database. Each phase is timed for the main job's table.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <libpq-fe.h>

#include "local_network.hpp"

namespace vyn_network {

class Phases {
 public:
  template <class F>
  auto time(const std::string& name, F&& f) {
    const auto t0 = Clock::now();
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      record(name, t0);
    } else {
      auto r = f();
      record(name, t0);
      return r;
    }
  }
  void print(std::ostream& os) const {
    os << fmt::format("{:<28} {:>10}\n", "phase", "wall time");
    for (const auto& [name, s] : rows_) os << fmt::format("{:<28} {:>9.1f}s\n", name, s);
  }
  const std::vector<std::pair<std::string, double>>& rows() const { return rows_; }

 private:
  void record(const std::string& name, Clock::time_point t0) {
    rows_.emplace_back(name, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  std::vector<std::pair<std::string, double>> rows_;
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
  std::vector<std::string> a = args;
  std::vector<char*> argv;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  const std::string log_text = log.string(), dir_text = dir.string(), home = "HOME=" + dir.string();
  const pid_t pid = ::fork();
  if (pid < 0) throw NetworkError("fork failed");
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int err = ::open(log_text.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || err < 0 || ::chdir(dir_text.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(pipe_fds[1], 1);
    ::dup2(err, 2);
    ::putenv(const_cast<char*>(home.c_str()));
    ::unsetenv("PRIVATE_KEY");
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  ToolRun r;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    pollfd p{pipe_fds[0], POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      char buf[4096];
      const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
      if (n <= 0) break;
      r.out.append(buf, static_cast<size_t>(n));
    }
    if (Clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
  }
  ::close(pipe_fds[0]);
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  if (Clock::now() <= deadline) r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return r;
}

inline std::string last_json_block(const std::string& out) {
  size_t at = out.rfind("\n{\n");
  if (at != std::string::npos) return out.substr(at + 1);
  if (out.rfind("{\n", 0) == 0) return out;
  throw NetworkError("no JSON record in the output:\n" + out);
}

inline ToolRun user_tool(LocalNetwork& net, std::vector<std::string> args) {
  args.insert(args.begin(), VYN_USER_CLI_BIN);
  return run_tool(args, net.root() / "user", net.root() / "user" / "user-cli.log");
}

struct Registration {
  std::string public_key;  // the user's public-key hash
  uint64_t user_id = 0;
  uint64_t checkpoint = 0;  // the checkpoint that carries the registration
};

// Registers a new secp256k1 user with the user tool, then waits until a committed
// checkpoint carries it: the coordinator answers its user id.
inline Registration register_user(LocalNetwork& net, Phases& phases,
                                  std::chrono::seconds timeout = std::chrono::seconds(600)) {
  Registration reg;
  const uint64_t before = net.latest_checkpoint();
  phases.time("register (user tool)", [&] {
    auto r = user_tool(net, {"register-user", "--rpc-config", net.config_path().string()});
    if (r.status != 0)
      throw NetworkError(fmt::format("register-user exited {}:\n{}", r.status, tail(net.root() / "user" / "user-cli.log")));
    // Log records share standard output; the key record is the block from a lone "{".
    auto printed = Json::parse(last_json_block(r.out));
    reg.public_key = printed.at("public_key_hash").get<std::string>();
  });
  phases.time("registration to checkpoint", [&] {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      const uint64_t latest = net.await_checkpoint(before + 1, timeout);
      auto client = vyn_rollup_utils::rpc::RpcClient::create(net.coordinator_url());
      auto id = client->call("vyn_get_user_id", Json::array({reg.public_key}));
      if (id && id->is_number_unsigned()) {
        reg.user_id = id->get<uint64_t>();
        reg.checkpoint = latest;
        return;
      }
      if (Clock::now() > deadline)
        throw NetworkError(fmt::format("user {} not registered by checkpoint {}", reg.public_key, latest));
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  return reg;
}

// Rows of a query of the API service's database, every column as text ("" for NULL).
inline std::vector<std::vector<std::string>> query_rows(LocalNetwork& net, const std::string& sql) {
  PGconn* c = PQconnectdb(net.postgres().url(net.database()).c_str());
  std::vector<std::vector<std::string>> rows;
  std::string err;
  if (PQstatus(c) != CONNECTION_OK) {
    err = PQerrorMessage(c);
  } else {
    PGresult* r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) != PGRES_TUPLES_OK) err = PQresultErrorMessage(r);
    for (int i = 0; err.empty() && i < PQntuples(r); ++i) {
      auto& row = rows.emplace_back();
      for (int j = 0; j < PQnfields(r); ++j) row.emplace_back(PQgetisnull(r, i, j) ? "" : PQgetvalue(r, i, j));
    }
    PQclear(r);
  }
  PQfinish(c);
  if (!err.empty()) throw NetworkError(err);
  return rows;
}

// Per circuit type proven by the workers: the count and the mean time from claim to
// acknowledgement, as the watchers reported them.
inline void print_job_table(LocalNetwork& net, std::ostream& os) {
  const auto rows = query_rows(net,
                               "SELECT metadata->>'circuit_type', count(*), round(avg(duration)) FROM worker_events "
                               "WHERE status = 'COMPLETED' AND metadata->>'circuit_type' <> 'Unknown' "
                               "GROUP BY 1 ORDER BY 1");
  os << fmt::format("{:<44} {:>6} {:>14}\n", "job type proven", "count", "mean (claim to ack)");
  for (const auto& r : rows) os << fmt::format("{:<44} {:>6} {:>12} ms\n", r[0], r[1], r[2]);
}

// The checkpoint tree roots before and after, read from the coordinator.
inline void print_checkpoint(LocalNetwork& net, uint64_t before, uint64_t after, std::ostream& os) {
  auto root = [&](uint64_t c) {
    auto r = LocalNetwork::call(net.coordinator_url(), "vyn_get_checkpoint_tree_root", Json::array({c}));
    return r.is_string() ? r.get<std::string>() : r.dump();
  };
  os << fmt::format("checkpoint tree root at {}: {}\n", before, root(before));
  os << fmt::format("checkpoint tree root at {}: {}\n", after, root(after));
  os << fmt::format("checkpoint {} committed (latest at the coordinator: {})\n", after, net.latest_checkpoint());
}

}  // namespace vyn_network
