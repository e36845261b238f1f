/*
 * Surrounds a watcher under test with processes and a store that the test controls. Child forks
 * and executes a program with its output in a log file; TelemetrySink runs its server as such a
 * child, learns the port from that log and from then on talks to it through http_request.
 * GatedStore puts one gate in front of the read methods it overrides, where a read is counted, may
 * be held and may then be failed. Waiting for a process or a condition is done by polling against
 * a steady clock.
 */
#pragma once
// Test support of the watcher: the Node.js telemetry sink as a child process, a blocking
// HTTP client for its control routes, child processes with a deadline, and a store whose
// reads can be held or failed.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kvv/memory_store.hpp"

namespace vyn_test {

using Clock = std::chrono::steady_clock;

// Polls `done` until it holds or the deadline passes (which only bounds a hang).
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last look, for a condition that came true during the final sleep. With a limit of zero
  // this is the only call.
  return done();
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so the string must be writable and holds the
    // real path afterwards.
    std::string templ = (std::filesystem::temp_directory_path() / "vyn-watcher-XXXXXX").string();
    if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
  }
  ~TempDir() {
    // The overload with an error code does not throw for a file it cannot remove, which matters in
    // a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// ---- a blocking HTTP/1.1 client of one request per connection ------------------------------

struct HttpAnswer {
  // Stays 0 when the peer closed without sending a full status line.
  int status = 0;
  std::string body;
};

// Reads until the peer closes the connection, which the request asks for with "Connection: close".
// The end of the stream thus marks the end of the body, and neither a content length nor a chunked
// encoding is interpreted. Only a failed connection throws.
inline HttpAnswer http_request(uint16_t port, const std::string& method, const std::string& path,
                               const std::string& body = "") {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("http_request: cannot connect");
  }
  std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  size_t off = 0;
  while (off < req.size()) {
    // send may take only part of the data, so the loop continues from the offset. MSG_NOSIGNAL
    // turns a connection closed by the peer into an error return, where SIGPIPE would end the
    // whole test process.
    const ssize_t n = ::send(fd, req.data() + off, req.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;
    off += static_cast<size_t>(n);
  }
  std::string in;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  HttpAnswer a;
  // In "HTTP/1.1 200 OK" the code starts after nine characters, so substr(9, 3) gives "200".
  if (in.size() > 12) a.status = std::stoi(in.substr(9, 3));
  const auto head_end = in.find("\r\n\r\n");
  if (head_end != std::string::npos) a.body = in.substr(head_end + 4);
  return a;
}

// ---- child processes -------------------------------------------------------------------------

class Child {
 public:
  // Starts `args` with the extra environment; stdout and stderr go to `log`. The child
  // dies with the thread that started it.
  Child(std::vector<std::string> args, const std::map<std::string, std::string>& env, std::filesystem::path log,
        bool pipe_stdin = false)
      : log_(std::move(log)) {
    int in_pipe[2] = {-1, -1};
    if (pipe_stdin && ::pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");
    // The argument and environment arrays are built before the fork. The child of a process with
    // several threads may make only async-signal-safe calls until execve, and allocating memory is
    // not one. The pointers refer to the strings in args and env_text, which must not change from
    // here on.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      const auto eq = kv.find('=');
      // An inherited variable that env also sets is left out. With A=1 inherited and A=2 in env,
      // the child sees only A=2, not two entries of one name.
      if (eq != std::string::npos && env.count(kv.substr(0, eq))) continue;
      env_text.push_back(kv);
    }
    for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string log_path = log_.string();
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // If the parent died before prctl took effect, no death signal would come. The parent's id,
      // taken before the fork, then no longer matches, and the child leaves by itself.
      if (::getppid() != parent) ::_exit(127);
      // Appending keeps what an earlier child wrote to the same log. The code 127, here and after
      // a failed execve, is what wait_exit then reports.
      const int out = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (out < 0) ::_exit(127);
      if (pipe_stdin) {
        ::dup2(in_pipe[0], 0);
        ::close(in_pipe[0]);
        ::close(in_pipe[1]);
      } else {
        // Reading standard input gives end of file at once, and the child does not share the
        // test's terminal.
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
      }
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (pipe_stdin) {
      ::close(in_pipe[0]);
      // The write end is kept open until the destructor, so the child's standard input does not
      // end while this object lives.
      stdin_ = in_pipe[1];
    }
  }
  ~Child() {
    // Killing and then waiting reaps the process, so that no zombie stays behind. Both calls do
    // nothing for a child already reaped.
    kill(SIGKILL);
    wait_exit(std::chrono::seconds(30));
    if (stdin_ >= 0) ::close(stdin_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void kill(int sig) {
    // Once the child is reaped the system may give its id to another process, so no signal is sent
    // after that.
    if (pid_ > 0 && !status_) ::kill(pid_, sig);
  }
  // The exit status (or 128 + signal), or nothing by the deadline.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    // waitpid reports the end of a child only once, so the status is kept for later calls.
    if (status_) return status_;
    const auto until = Clock::now() + limit;
    for (;;) {
      int st = 0;
      const pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        // A child ended by SIGKILL, signal 9, gives 137.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return status_;
      }
      // Checked after waitpid, so a limit of zero still polls once.
      if (Clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::string log_text() const {
    // Reads the whole file again on each call; a log that the child has not created yet gives an
    // empty string.
    std::ifstream f(log_);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::optional<int> status_;
};

// ---- the telemetry sink ----------------------------------------------------------------------

class TelemetrySink {
 public:
  explicit TelemetrySink(const std::filesystem::path& dir)
      : child_({VYN_NODE_PROGRAM, std::string(VYN_TEST_TOOLS_DIR) + "/telemetry_sink.js"}, {},
               dir / "sink.log", true) {
    const bool up = eventually([&] {
      const std::string log = child_.log_text();
      const auto at = log.find("LISTENING ");
      if (at == std::string::npos) return false;
      const auto end = log.find('\n', at);
      // The number counts only once its newline is there: a log read in mid-write could end in
      // "LISTENING 40" when the port is 40123.
      if (end == std::string::npos) return false;
      port_ = static_cast<uint16_t>(std::stoi(log.substr(at + 10, end - at - 10)));
      return true;
    });
    // The log goes into the message, since it holds whatever the child printed on failing. child_
    // is already constructed, so its destructor ends the process.
    if (!up) throw std::runtime_error("telemetry sink did not start: " + child_.log_text());
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  uint16_t port() const { return port_; }
  void answer(const nlohmann::json& how) { http_request(port_, "POST", "/_control", how.dump()); }
  nlohmann::json requests() { return nlohmann::json::parse(http_request(port_, "GET", "/_requests").body); }
  size_t count() { return nlohmann::json::parse(http_request(port_, "GET", "/_count").body)["count"].get<size_t>(); }
  void reset() { http_request(port_, "POST", "/_reset"); }
  // Holds for n or more, so a test that needs an exact number has to compare count() itself.
  bool wait_for_count(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return eventually([&] { return count() >= n; }, limit);
  }
  // The bodies of the recorded posts, parsed.
  std::vector<nlohmann::json> bodies() {
    // Throws if a recorded body is not JSON.
    std::vector<nlohmann::json> out;
    for (auto& r : requests()) out.push_back(nlohmann::json::parse(r["body"].get<std::string>()));
    return out;
  }

 private:
  Child child_;
  uint16_t port_ = 0;
};

// ---- a store whose reads can be held or failed --------------------------------------------------

class GatedStore : public kvv::KVVMemoryStore {
 public:
  // Stops reads that reach the gate from now on; one that has already passed it completes.
  void hold() {
    std::lock_guard l(mu_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard l(mu_);
      held_ = false;
    }
    // Notified after the lock is given up, so the woken readers do not run straight into a held
    // mutex.
    cv_.notify_all();
  }
  // Looked at when a read leaves the gate, so setting it while reads are held makes them fail on
  // release().
  void fail(bool on) { failing_ = on; }
  int reads() const { return reads_; }

  kvv::KVVResult<std::optional<kvv::Bytes>> get_leq(kvv::BytesView key, size_t fuzzy) const override {
    if (auto e = gate()) return std::unexpected(*e);
    return KVVMemoryStore::get_leq(key, fuzzy);
  }
  kvv::KVVResult<std::optional<kvv::KVVPairBytes>> get_leq_kv(kvv::BytesView key, size_t fuzzy) const override {
    if (auto e = gate()) return std::unexpected(*e);
    return KVVMemoryStore::get_leq_kv(key, fuzzy);
  }
  kvv::KVVResult<std::optional<kvv::Bytes>> get_exact_if_exists(kvv::BytesView key) const override {
    if (auto e = gate()) return std::unexpected(*e);
    return KVVMemoryStore::get_exact_if_exists(key);
  }
  kvv::KVVResult<kvv::Bytes> get_exact(kvv::BytesView key) const override {
    if (auto e = gate()) return std::unexpected(*e);
    return KVVMemoryStore::get_exact(key);
  }

 private:
  std::optional<kvv::KVVError> gate() const {
    // Counted before the wait, so a test can see through reads() that a read has arrived while it
    // is still held.
    ++reads_;
    std::unique_lock l(mu_);
    // Blocks the calling thread itself, not just a coroutine on it, so held reads take threads
    // away from the runner.
    cv_.wait(l, [&] { return !held_; });
    if (failing_) return kvv::KVVError{kvv::KVVErrorKind::Backend, "store unavailable"};
    return std::nullopt;
  }
  // Mutable, as are the condition variable and the counter, because the overridden reads are
  // const.
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool held_ = false;
  std::atomic<bool> failing_{false};
  mutable std::atomic<int> reads_{0};
};

}  // namespace vyn_test
