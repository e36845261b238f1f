#pragma once
// What the server tests speak with: curl as a child process (status, headers, body) and a
// loopback port held open by the test.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "run_cli.hpp"
#include "vynlang_core/exec_context.hpp"
#include "vynlang_core/zvk/vm/compile.hpp"

namespace user_cli_test {

struct HttpAnswer {
  int status = 0;
  std::string head, body;

  // The last value of a header, by case-insensitive name.
  std::string header(std::string name) const {
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    std::string value;
    size_t at = 0;
    while (at < head.size()) {
      size_t end = head.find('\n', at);
      if (end == std::string::npos) end = head.size();
      std::string line = head.substr(at, end - at);
      at = end + 1;
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string key = line.substr(0, colon);
      std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      if (key != name) continue;
      value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
      while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    }
    return value;
  }
};

// One request; the head (status line and headers) and the body apart.
inline HttpAnswer curl(std::vector<std::string> args) {
  args.insert(args.begin(), {"-s", "-i", "--max-time", "60"});
  Child c(args, fs::temp_directory_path(), {}, "/usr/bin/curl");
  c.finish(std::chrono::seconds(90));
  HttpAnswer a;
  std::string& out = c.out;
  // A 100 Continue comes before the answer itself.
  size_t start = 0;
  for (;;) {
    const auto sep = out.find("\r\n\r\n", start);
    if (sep == std::string::npos) {
      a.head = out.substr(start);
      break;
    }
    a.head = out.substr(start, sep - start);
    a.body = out.substr(sep + 4);
    if (a.head.find(" 100 ") == std::string::npos) break;
    start = sep + 4;
  }
  const auto sp = a.head.find(' ');
  if (sp != std::string::npos) a.status = std::atoi(a.head.c_str() + sp + 1);
  return a;
}

// A listening loopback socket on a port of the system's choice.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0) return;
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { ::close(fd_); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Reads of 60,000 slots of another user's state: a function whose circuit passes 2^18 rows,
// found by a walk of about two seconds.
inline vynlang_core::ZVKFunctionCircuitDefinition too_tall_function() {
  using vynlang_core::make_inline_ref;
  using vynlang_core::ZVKOpType;
  vynlang_core::VExecContext ctx;
  const auto felt = [](uint64_t v) { return make_inline_ref(ZVKOpType::Constant, v); };
  std::vector<vynlang_core::SymFeltRef> outputs;
  for (uint64_t at = 0; at < 60'000; at += 4'000) {
    const auto read = ctx.get_other_user_contract_state_range_at(felt(16), make_inline_ref(ZVKOpType::GetUserId, 0),
                                                                 make_inline_ref(ZVKOpType::GetContractId, 0), felt(at), felt(4'000));
    EXPECT_TRUE(read) << read.error().message;
    if (read) outputs.push_back(read->front());
  }
  return vynlang_core::VYNCompileResult::compile_exec("reads", 9, ctx, outputs).value();
}

}  // namespace user_cli_test
