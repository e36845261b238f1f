#pragma once
// The test-tools WebSocket client as a child process: its output lines are collected by a
// thread; the child is killed and reaped when the handle ends.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../../../vyn_core/tests/support/child_process.hpp"

namespace vyn_api_services::pgtest {

class NodeWsClient {
 public:
  NodeWsClient(const std::string& url, int count, std::vector<std::string> messages = {}) {
    // Everything the child needs is made before the fork: the test process has threads, and
    // a child that allocated or set its environment between fork and exec could wait for
    // good on a lock another thread held at the fork (a client that never opened, its
    // child still the test program).
    std::vector<std::string> args = {vyn_testing::find_program("node"), std::string(VYN_TEST_TOOLS) + "/api_ws_client.js",
                                     url, std::to_string(count)};
    for (auto& m : messages) args.push_back(m);
    const auto argv = vyn_testing::exec_pointers(args);
    auto vars = vyn_testing::environment_with({{"NODE_PATH", std::string(VYN_NODE_MODULES)}});
    const auto envp = vyn_testing::exec_pointers(vars);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] {
      std::string buf;
      char chunk[4096];
      ssize_t n;
      while ((n = ::read(fd, chunk, sizeof chunk)) > 0) {
        buf.append(chunk, size_t(n));
        size_t nl;
        while ((nl = buf.find('\n')) != std::string::npos) {
          std::lock_guard lk(mu_);
          lines_.push_back(nlohmann::json::parse(buf.substr(0, nl), nullptr, false));
          buf.erase(0, nl + 1);
          cv_.notify_all();
        }
      }
      ::close(fd);
      std::lock_guard lk(mu_);
      eof_ = true;
      cv_.notify_all();
    });
  }
  ~NodeWsClient() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  // Waits (at most 60 s) for a line with member `key`; false on end or time-out.
  bool wait_for(const std::string& key, size_t n = 1) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(60), [&] { return eof_ || count_locked(key) >= n; }) &&
           count_locked(key) >= n;
  }
  // Waits for the client to end.
  void wait_end() {
    std::unique_lock lk(mu_);
    cv_.wait_for(lk, std::chrono::seconds(60), [&] { return eof_; });
  }
  std::vector<nlohmann::json> messages() {
    std::lock_guard lk(mu_);
    std::vector<nlohmann::json> out;
    for (auto& l : lines_)
      if (l.is_object() && l.contains("message")) out.push_back(nlohmann::json::parse(l["message"].get<std::string>()));
    return out;
  }
  std::vector<nlohmann::json> lines() {
    std::lock_guard lk(mu_);
    return lines_;
  }

 private:
  size_t count_locked(const std::string& key) const {
    size_t n = 0;
    for (auto& l : lines_) n += l.is_object() && l.contains(key);
    return n;
  }
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<nlohmann::json> lines_;
  bool eof_ = false;
};

}  // namespace vyn_api_services::pgtest
