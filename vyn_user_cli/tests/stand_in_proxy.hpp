#pragma once
// The prover library's stand-in prove proxy (it proves nothing) as a child process on a free
// loopback port: sessions of the user tool start over it without building a circuit.

#include <signal.h>

#include <chrono>
#include <string>

#include "run_cli.hpp"

namespace user_cli_test {

class StandInProxy {
 public:
  explicit StandInProxy(const fs::path& cwd) : child_({"127.0.0.1:0"}, cwd, {}, VYN_PROVE_PROXY_STAND_IN) {
    if (auto port = child_.line_after("listening ")) port_ = static_cast<uint16_t>(std::stoul(*port));
  }
  ~StandInProxy() {
    child_.signal(SIGTERM);
    child_.finish(std::chrono::seconds(30));
  }
  uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  Child child_;
  uint16_t port_ = 0;
};

}  // namespace user_cli_test
