#pragma once
// The service as a child process (the test server program): its port once it listens, its
// log, signals and its exit status.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../../vyn_core/tests/support/child_process.hpp"
#include "postgres_fixture.hpp"

namespace vyn_api_services::pgtest {

class ServerProcess {
 public:
  ServerProcess(const std::string& url, uint16_t port = 0, const char* admin_token = nullptr,
                const char* telemetry_token = nullptr) {
    log_ = fs::temp_directory_path() / fmt::format("vyn-api-{}-{}.log", ::getpid(), counter_++);
    // Made before the fork: the test process has threads (see find_program).
    std::vector<std::string> args = {VYN_API_TEST_SERVER, url, std::to_string(port)};
    const auto argv = vyn_testing::exec_pointers(args);
    vyn_testing::Env changes{{"TELEMETRY_TOKEN", telemetry_token ? std::optional<std::string>(telemetry_token) : std::nullopt}};
    if (admin_token) changes["API_ADMIN_TOKEN"] = admin_token;
    auto vars = vyn_testing::environment_with(changes);
    const auto envp = vyn_testing::exec_pointers(vars);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      const int fd = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ::dup2(fd, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    out_ = ::fdopen(fds[0], "r");
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
    }
    if (out_) std::fclose(out_);
    std::error_code ec;
    fs::remove(log_, ec);
  }
  // The port once the service listens; 0 when it ended first.
  uint16_t wait_listening() {
    std::array<char, 256> line{};
    while (std::fgets(line.data(), line.size(), out_)) {
      unsigned port = 0;
      if (std::sscanf(line.data(), "listening %u", &port) == 1) return uint16_t(port);
    }
    return 0;
  }
  void signal(int sig) { ::kill(pid_, sig); }
  // The exit status, waiting at most 60 s.
  int wait_exit() {
    for (int i = 0; i < 3000; ++i) {
      int st;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }
  std::string log() const { return read_text_file(log_); }

 private:
  static inline std::atomic<int> counter_{0};
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  fs::path log_;
};

}  // namespace vyn_api_services::pgtest
