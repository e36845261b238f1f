#pragma once
// A real PostgreSQL server for tests: a cluster in a temporary directory (copied from a
// cluster cached in the build folder, made once with initdb and the schema in a template
// database), the server started as a child on a free loopback port (as the user
// `postgres` when the tests run as root), one fresh database per test, and the server
// stopped by its process id when the fixture ends.

#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <libpq-fe.h>

#include "../../../vyn_core/tests/support/loopback_port.hpp"

#ifndef VYN_PG_BIN_DIR
#define VYN_PG_BIN_DIR "/usr/lib/postgresql/15/bin"
#endif

namespace vyn_api_services::pgtest {

namespace fs = std::filesystem;

inline std::string read_text_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline uint16_t free_loopback_port() { return vyn_testing::loopback_port(); }

struct PostgresOptions {
  std::string password;  // empty: trust authentication
  bool schema = true;    // a template database "vyn_template" with the schema
};

class PostgresServer {
 public:
  using Options = PostgresOptions;

  PostgresServer() : PostgresServer(Options{}) {}
  explicit PostgresServer(Options opts) : opts_(std::move(opts)) {
    remove_stale_folders();
    root_ = fs::temp_directory_path() / fmt::format("vyn-pg-{}-{}", ::getpid(), counter()++);
    fs::create_directories(root_);
    data_ = root_ / "data";
    as_postgres_ = ::geteuid() == 0;
    if (opts_.password.empty() && opts_.schema) copy_cached_cluster();
    else init_cluster(data_, opts_.password, opts_.schema);
    port_ = free_loopback_port();
    start();
  }

  ~PostgresServer() {
    stop();
    stop_spawner();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // One server per test process, made on first use.
  static PostgresServer& shared() {
    static PostgresServer server;
    return server;
  }

  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string url(const std::string& db) const {
    if (opts_.password.empty()) return fmt::format("postgres://postgres@127.0.0.1:{}/{}", port_, db);
    return fmt::format("postgres://postgres:{}@127.0.0.1:{}/{}", opts_.password, port_, db);
  }

  // A new database with the schema; its name.
  std::string create_database() {
    const std::string name = fmt::format("t{}_{}", ::getpid(), next_db_++);
    exec("postgres", fmt::format("CREATE DATABASE {} TEMPLATE {}", name, opts_.schema ? "vyn_template" : "template1"));
    return name;
  }

  // Runs SQL with libpq's blocking calls; throws with the server's message on failure.
  void exec(const std::string& db, const std::string& sql) const { exec_url(url(db), sql); }

  // The first column of the first row, or "" for none / NULL.
  std::string scalar(const std::string& db, const std::string& sql) const {
    PGconn* c = PQconnectdb(url(db).c_str());
    std::string out;
    std::string err;
    if (PQstatus(c) != CONNECTION_OK) {
      err = PQerrorMessage(c);
    } else {
      PGresult* r = PQexec(c, sql.c_str());
      if (PQresultStatus(r) != PGRES_TUPLES_OK) err = PQresultErrorMessage(r);
      else if (PQntuples(r) > 0 && !PQgetisnull(r, 0, 0)) out = PQgetvalue(r, 0, 0);
      PQclear(r);
    }
    PQfinish(c);
    if (!err.empty()) throw std::runtime_error(err);
    return out;
  }

  // SIGKILL to the postmaster and its backends, all gone on return. A backend outlives a
  // killed postmaster for a moment and would still answer the query on its connection.
  void kill9() {
    if (pid_ <= 0) return;
    const std::vector<pid_t> children = children_of(pid_);
    ::kill(pid_, SIGKILL);
    for (pid_t c : children) ::kill(c, SIGKILL);
    int st;
    ::waitpid(pid_, &st, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (pid_t c : children)
      while (alive(c) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pid_ = -1;
  }

  // Fast shutdown by pid; a server that does not stop within 30 s is killed.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGINT);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int st;
    while (::waitpid(pid_, &st, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &st, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }

  // Starts (or, after kill9/stop, restarts) the server on the same port.
  void start() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
      spawn();
      if (wait_ready(deadline)) return;
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("PostgreSQL did not start: " + read_text_file(root_ / "server.log"));
      // Killed servers' backends may still hold the old shared memory for a moment.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

 private:
  // Folders left by test processes that died (their servers died with them).
  static void remove_stale_folders() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path(), ec)) {
      const std::string name = e.path().filename().string();
      int pid = 0, n = 0;
      if (std::sscanf(name.c_str(), "vyn-pg-%d-%d", &pid, &n) != 2 || pid <= 0 || pid == ::getpid()) continue;
      if (::kill(pid, 0) != 0 && errno == ESRCH) fs::remove_all(e.path(), ec);
    }
  }

  struct ProcStat {
    char state = 0;
    int ppid = 0;
  };
  // A process's state and parent from its /proc stat file ("pid (comm) state ppid ...",
  // the name may hold spaces and parentheses); none once it is gone.
  static std::optional<ProcStat> proc_stat(const fs::path& stat_file) {
    const std::string stat = read_text_file(stat_file);
    const auto close = stat.rfind(')');
    ProcStat out;
    if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d", &out.state, &out.ppid) != 2)
      return std::nullopt;
    return out;
  }

  // Process ids whose parent is `parent`.
  static std::vector<pid_t> children_of(pid_t parent) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      const std::string name = e.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (auto st = proc_stat(e.path() / "stat"); st && st->ppid == parent) out.push_back(pid_t(std::stoi(name)));
    }
    return out;
  }

  // Running: present and not a zombie (an exited process has closed its sockets).
  static bool alive(pid_t pid) {
    const auto st = proc_stat(fmt::format("/proc/{}/stat", pid));
    return st && st->state != 'Z' && st->state != 'X';
  }

  static std::atomic<int>& counter() {
    static std::atomic<int> c{0};
    return c;
  }

  static void exec_url(const std::string& url, const std::string& sql) {
    PGconn* c = PQconnectdb(url.c_str());
    std::string err;
    if (PQstatus(c) != CONNECTION_OK) {
      err = PQerrorMessage(c);
    } else {
      PGresult* r = PQexec(c, sql.c_str());
      const auto st = PQresultStatus(r);
      if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) err = PQresultErrorMessage(r);
      PQclear(r);
    }
    PQfinish(c);
    if (!err.empty()) throw std::runtime_error(err + " (" + sql.substr(0, 200) + ")");
  }

  void own(const fs::path& p) const {
    if (!as_postgres_) return;
    passwd* pw = ::getpwnam("postgres");
    if (!pw) throw std::runtime_error("no user postgres to run the test server as");
    for (auto it = fs::recursive_directory_iterator(p); it != fs::recursive_directory_iterator(); ++it)
      if (::lchown(it->path().c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown failed");
    if (::chown(p.c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown failed");
  }

  static void run_or_throw(const std::string& cmd) {
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("command failed: " + cmd);
  }

  void init_cluster(const fs::path& dir, const std::string& password, bool schema) {
    const fs::path parent = dir.parent_path();
    fs::create_directories(parent);
    own(parent);
    std::string auth = "--auth=trust";
    if (!password.empty()) {
      std::ofstream(parent / "pwfile") << password << "\n";
      own(parent);
      auth = fmt::format("--auth=scram-sha-256 --pwfile={}", (parent / "pwfile").string());
    }
    const std::string prefix = as_postgres_ ? "runuser -u postgres -- " : "";
    run_or_throw(fmt::format("{}{}/initdb -D {} -U postgres {} -N -E UTF8 --locale=C > {}/initdb.log 2>&1", prefix,
                             VYN_PG_BIN_DIR, dir.string(), auth, parent.string()));
    if (!schema) return;
    // The template database, made by a short-lived server of the new cluster.
    const fs::path saved_data = data_;
    data_ = dir;
    port_ = free_loopback_port();
    start();
    try {
      exec("postgres", "CREATE DATABASE vyn_template");
      exec("vyn_template", read_text_file(VYN_API_SCHEMA_FILE));
    } catch (...) {
      stop();
      data_ = saved_data;
      throw;
    }
    stop();
    data_ = saved_data;
  }

  // The cluster with the schema is made once per build and schema text, then copied.
  void copy_cached_cluster() {
    const std::string schema = read_text_file(VYN_API_SCHEMA_FILE);
    const fs::path cache =
        fs::path(VYN_PG_CACHE_DIR) / fmt::format("cluster-{:016x}", std::hash<std::string>{}(schema));
    if (!fs::exists(cache / "PG_VERSION")) {
      const fs::path staging = fs::path(VYN_PG_CACHE_DIR) / fmt::format("staging-{}-{}", ::getpid(), counter()++);
      init_cluster(staging / "data", "", true);
      std::error_code ec;
      fs::rename(staging / "data", cache, ec);  // the first of concurrent makers wins
      fs::remove_all(staging, ec);
    }
    run_or_throw(fmt::format("cp -a {} {}", cache.string(), data_.string()));
    own(root_);
  }

  // The server is forked by a thread of this object: its parent-death signal follows
  // that thread, so the server dies with this object or with the process, not with the
  // thread that happened to start it.
  void spawn() {
    std::unique_lock lk(spawn_mu_);
    if (!spawner_.joinable()) {
      spawner_ = std::thread([this] {
        std::unique_lock l(spawn_mu_);
        while (true) {
          spawn_cv_.wait(l, [this] { return spawn_requested_ || spawner_stop_; });
          if (spawner_stop_) return;
          spawn_now();
          spawn_requested_ = false;
          spawn_cv_.notify_all();
        }
      });
    }
    spawn_requested_ = true;
    spawn_cv_.notify_all();
    spawn_cv_.wait(lk, [this] { return !spawn_requested_; });
  }

  void stop_spawner() {
    {
      std::lock_guard lk(spawn_mu_);
      spawner_stop_ = true;
    }
    spawn_cv_.notify_all();
    if (spawner_.joinable()) spawner_.join();
  }

  void spawn_now() {
    std::string log = (root_ / "server.log").string();
    if (as_postgres_) own(root_);
    const std::string bin = std::string(VYN_PG_BIN_DIR) + "/postgres";
    const std::string port = std::to_string(port_);
    passwd* pw = as_postgres_ ? ::getpwnam("postgres") : nullptr;
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      if (pw && (::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0)) ::_exit(126);
      // Set after the change of user, which clears it: the server dies with the test.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(125);
      ::execl(bin.c_str(), "postgres", "-D", data_.c_str(), "-p", port.c_str(), "-c", "listen_addresses=127.0.0.1",
              "-c", "unix_socket_directories=", "-c", "fsync=off", "-c", "synchronous_commit=off", "-c",
              "full_page_writes=off", "-c", "max_connections=200", "-c", "shared_buffers=32MB", "-c",
              "log_min_messages=warning", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    pid_ = pid;
  }

  bool wait_ready(std::chrono::steady_clock::time_point deadline) {
    const std::string info = fmt::format("host=127.0.0.1 port={} dbname=postgres user=postgres connect_timeout=5", port_);
    while (std::chrono::steady_clock::now() < deadline) {
      int st;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (PQping(info.c_str()) == PQPING_OK) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  Options opts_;
  fs::path root_, data_;
  bool as_postgres_ = false;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  int next_db_ = 0;
  std::mutex spawn_mu_;
  std::condition_variable spawn_cv_;
  bool spawn_requested_ = false;
  bool spawner_stop_ = false;
  std::thread spawner_;
};

}  // namespace vyn_api_services::pgtest
