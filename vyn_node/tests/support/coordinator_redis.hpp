#pragma once
// A redis-server that keeps its data across a kill: append-only file, every write
// synced, the same port and directory when started again.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/redis_server_fixture.hpp"

namespace coordinator_test {

class PersistentRedis {
 public:
  explicit PersistentRedis(std::filesystem::path dir) : dir_(std::move(dir)), port_(vyn_test::RedisServer::free_port()) {
    std::filesystem::create_directories(dir_);
    start();
  }
  ~PersistentRedis() { kill9(); }
  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }
  uint16_t port() const { return port_; }

  void start() {
    // Made before the fork: the test process has threads (see find_program).
    std::vector<std::string> args{vyn_testing::find_program("redis-server"), "--port", std::to_string(port_),
                                  "--bind", "127.0.0.1", "--save", "", "--appendonly", "yes", "--appendfsync",
                                  "always", "--dir", dir_.string(), "--logfile", (dir_ / "redis.log").string()};
    const auto argv = vyn_testing::exec_pointers(args);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    for (int i = 0; i < 600; ++i) {
      try {
        vyn_test::RawRedis raw(port_);
        if (raw.command({"PING"}).str == "PONG") return;
      } catch (const std::exception&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    throw std::runtime_error("redis-server did not start");
  }
  void kill9() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::filesystem::path dir_;
  uint16_t port_;
  pid_t pid_ = -1;
};

}  // namespace coordinator_test
