#pragma once
// A real redis-server for tests: started on a free loopback port in a temporary
// directory, no persistence, ready once it answers PING, stopped by its pid. Variants
// with a password and with TLS (a self-signed certificate made with openssl). A small
// blocking client (RawRedis) reads the layout back without the code under test.
//
//   auto server = vyn_test::RedisServer::start();        // or ({.password = "pw"}), ({.tls = true})
//   server->url();                                        // redis://127.0.0.1:PORT
//   vyn_test::RawRedis raw(server->admin_port(), server->password());
//   raw.command({"HGETALL", "key"});

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../../../vyn_core/tests/support/child_process.hpp"
#include "../../../vyn_core/tests/support/loopback_port.hpp"

namespace vyn_test {

// ---- a minimal blocking RESP client ----------------------------------------------------

struct RawReply {
  enum class Type { Nil, Status, Error, Integer, String, Array } type = Type::Nil;
  int64_t integer = 0;
  std::string str;
  std::vector<RawReply> elements;

  bool is_nil() const { return type == Type::Nil; }
  bool is_error() const { return type == Type::Error; }
};

class RawRedis {
 public:
  explicit RawRedis(uint16_t port, const std::string& password = "") {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      throw std::runtime_error("RawRedis: cannot connect to port " + std::to_string(port));
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!password.empty()) {
      auto r = command({"AUTH", password});
      if (r.is_error()) throw std::runtime_error("RawRedis: AUTH failed: " + r.str);
    }
  }
  ~RawRedis() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawRedis(const RawRedis&) = delete;
  RawRedis& operator=(const RawRedis&) = delete;

  RawReply command(const std::vector<std::string>& args) {
    std::string out = encode(args);
    send_all(out);
    return read_reply();
  }
  // Sends without waiting for a reply (MONITOR and the like read with read_reply).
  void send(const std::vector<std::string>& args) {
    std::string out = encode(args);
    send_all(out);
  }
  RawReply read_reply() {
    const std::string line = read_line();
    if (line.empty()) throw std::runtime_error("RawRedis: empty reply line");
    RawReply r;
    const std::string rest = line.substr(1);
    switch (line[0]) {
      case '+': r.type = RawReply::Type::Status; r.str = rest; break;
      case '-': r.type = RawReply::Type::Error; r.str = rest; break;
      case ':': r.type = RawReply::Type::Integer; r.integer = std::stoll(rest); break;
      case '$': {
        const long long n = std::stoll(rest);
        if (n < 0) break;
        r.type = RawReply::Type::String;
        r.str = read_exact(static_cast<size_t>(n));
        read_exact(2);
        break;
      }
      case '*': {
        const long long n = std::stoll(rest);
        if (n < 0) break;
        r.type = RawReply::Type::Array;
        for (long long i = 0; i < n; ++i) r.elements.push_back(read_reply());
        break;
      }
      default: throw std::runtime_error("RawRedis: bad reply line " + line);
    }
    return r;
  }

  // Conveniences for layout checks.
  std::optional<std::string> get(const std::string& key) {
    auto r = command({"GET", key});
    if (r.is_nil()) return std::nullopt;
    return r.str;
  }
  int64_t integer(const std::vector<std::string>& args) { return command(args).integer; }
  std::vector<std::string> strings(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (auto& e : command(args).elements) out.push_back(e.str);
    return out;
  }
  // HGETALL as field -> value pairs in reply order.
  std::vector<std::pair<std::string, std::string>> hgetall(const std::string& key) {
    auto v = strings({"HGETALL", key});
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t i = 0; i + 1 < v.size(); i += 2) out.emplace_back(v[i], v[i + 1]);
    return out;
  }
  // The number of calls of one command so far (INFO commandstats).
  int64_t command_calls(const std::string& name) {
    auto info = command({"INFO", "commandstats"}).str;
    const std::string tag = "cmdstat_" + name + ":calls=";
    auto pos = info.find(tag);
    if (pos == std::string::npos) return 0;
    return std::stoll(info.substr(pos + tag.size()));
  }

 private:
  static std::string encode(const std::vector<std::string>& args) {
    std::string out;
    out.push_back('*');
    out += std::to_string(args.size());
    out += "\r\n";
    for (const auto& a : args) {
      out.push_back('$');
      out += std::to_string(a.size());
      out += "\r\n";
      out += a;
      out += "\r\n";
    }
    return out;
  }
  void send_all(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      const ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("RawRedis: send failed");
      off += static_cast<size_t>(n);
    }
  }
  void fill() {
    char tmp[65536];
    const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) throw std::runtime_error("RawRedis: connection closed");
    buf_.append(tmp, static_cast<size_t>(n));
  }
  std::string read_line() {
    for (;;) {
      auto pos = buf_.find("\r\n");
      if (pos != std::string::npos) {
        std::string line = buf_.substr(0, pos);
        buf_.erase(0, pos + 2);
        return line;
      }
      fill();
    }
  }
  std::string read_exact(size_t n) {
    while (buf_.size() < n) fill();
    std::string out = buf_.substr(0, n);
    buf_.erase(0, n);
    return out;
  }
  int fd_ = -1;
  std::string buf_;
};

// ---- the server ------------------------------------------------------------------------

struct RedisServerOptions {
  std::string password{};  // non-empty: --requirepass
  bool tls = false;      // a TLS port (the client's port) beside a plain admin port
  std::optional<std::string> notify_keyspace_events{};  // --notify-keyspace-events when set
  bool persistent = false;  // an append-only file synced on every write, read back by restart()
};

class RedisServer {
 public:
  // A loopback port claimed for this test process: free until its server binds it, and again
  // while that server is down for a restart.
  static uint16_t free_port() { return vyn_testing::loopback_port(); }

  static std::unique_ptr<RedisServer> start(RedisServerOptions options = {}) {
    std::string last;
    for (int attempt = 0; attempt < 5; ++attempt) {
      auto s = std::unique_ptr<RedisServer>(new RedisServer(options));
      if (s->launch(last)) return s;
    }
    throw std::runtime_error("redis-server did not start: " + last);
  }

  ~RedisServer() { stop(); }
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  // The port clients of the code under test use (the TLS port for a TLS server).
  uint16_t port() const { return options_.tls ? tls_port_ : port_; }
  // The plain port, for RawRedis.
  uint16_t admin_port() const { return port_; }
  const std::string& password() const { return options_.password; }
  pid_t pid() const { return pid_; }
  const std::filesystem::path& dir() const { return dir_; }
  std::string ca_file() const { return (dir_ / "cert.pem").string(); }

  std::string url(uint32_t db = 0) const {
    std::string u = options_.tls ? "rediss://" : "redis://";
    if (!options_.password.empty()) u += ":" + options_.password + "@";
    u += "127.0.0.1:" + std::to_string(port());
    if (db != 0) u += "/" + std::to_string(db);
    return u;
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      dir_.clear();
    }
  }

  // Kills the server at once, as a crash would; its clients see their connections drop.
  void kill_now() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  // Starts the server again on the same port and data directory (a persistent server
  // comes back with its data). Throws when it does not come up.
  void restart() {
    kill_now();
    std::string error;
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (launch(error, port_)) return;
      // The old socket may linger a moment.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("redis-server did not restart on port " + std::to_string(port_) + ": " + error);
  }

  // Empties every database between tests.
  void flush_all() { RawRedis(admin_port(), options_.password).command({"FLUSHALL"}); }

 private:
  explicit RedisServer(RedisServerOptions options) : options_(std::move(options)) {
    std::string templ = (std::filesystem::temp_directory_path() / "vyn-redis-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
  }

  // The child dies with the thread that started it, so a crashed test leaves no server.
  static pid_t spawn(std::vector<std::string> args, const std::filesystem::path& log) {
    args[0] = vyn_testing::find_program(args[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log_path = log.string();
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in < 0 || out < 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }

  bool make_certificate(std::string& error) {
    const std::string key = (dir_ / "key.pem").string(), cert = (dir_ / "cert.pem").string();
    pid_t pid = spawn({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=localhost",
                       "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"},
                      dir_ / "openssl.log");
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      error = "openssl could not make a certificate";
      return false;
    }
    return true;
  }

  bool launch(std::string& error, uint16_t port = 0) {
    if (options_.tls && !std::filesystem::exists(dir_ / "cert.pem") && !make_certificate(error)) return false;
    port_ = port != 0 ? port : free_port();
    std::vector<std::string> args = {"redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1",
                                     "--save", "", "--appendonly", "no", "--dir", dir_.string(),
                                     "--daemonize", "no", "--databases", "16"};
    if (!options_.password.empty()) args.insert(args.end(), {"--requirepass", options_.password});
    if (options_.persistent) args.insert(args.end(), {"--appendonly", "yes", "--appendfsync", "always"});
    if (options_.notify_keyspace_events)
      args.insert(args.end(), {"--notify-keyspace-events", *options_.notify_keyspace_events});
    if (options_.tls) {
      if (port == 0 || tls_port_ == 0) tls_port_ = free_port();
      args.insert(args.end(), {"--tls-port", std::to_string(tls_port_), "--tls-cert-file", (dir_ / "cert.pem").string(),
                               "--tls-key-file", (dir_ / "key.pem").string(), "--tls-ca-cert-file",
                               (dir_ / "cert.pem").string(), "--tls-auth-clients", "no"});
    }
    pid_ = spawn(args, dir_ / "redis.log");
    if (pid_ < 0) {
      error = "cannot run redis-server";
      return false;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        error = "redis-server exited (port taken?)";
        return false;
      }
      try {
        RawRedis raw(port_);
        auto r = raw.command({"PING"});
        // NOAUTH still means the server is up; LOADING means its data is not back yet, and
        // every other command would get that error too.
        if (r.str == "PONG" || (r.is_error() && !r.str.starts_with("LOADING"))) return true;
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    error = "redis-server did not answer PING";
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return false;
  }

  RedisServerOptions options_;
  std::filesystem::path dir_;
  uint16_t port_ = 0;
  uint16_t tls_port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace vyn_test
