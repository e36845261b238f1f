// The prove proxy as users start it (every session circuit built first), under a descriptor
// limit of 1,024 and held by a stranger's idle connections up to and past it
// (support/descriptor_limits.hpp).

#include <gtest/gtest.h>

#include "run_cli.hpp"
#include "support/descriptor_limits.hpp"
#include "support/hostile_clients.hpp"

namespace {

using namespace user_cli_test;
using namespace vyn_testing::descriptor_limits;
namespace hostile = vyn_testing::hostile;

// A method it does not serve: answered at once, without a proof.
const std::string CALL = R"({"jsonrpc":"2.0","method":"vyn_none","params":[],"id":2})";

TEST(DescriptorLimits, ProveProxy) {
  if (!room_for_the_stranger()) GTEST_SKIP() << "the test's own descriptor limit is too low";
  TempDir dir;
  Child proxy({"prove-proxy", "--listen-addr", "127.0.0.1:0"}, dir.path(), {}, VYN_USER_CLI_BIN, under_the_limit());
  const auto port = proxy.line_after("Prove proxy server listening on port ", std::chrono::seconds(900));
  ASSERT_TRUE(port) << proxy.out << proxy.err;
  const auto p = static_cast<uint16_t>(std::stoul(*port));
  const std::string held = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(CALL.size()) + "\r\n\r\n" + CALL;
  holds_at_its_limit({"prove proxy", &proxy, p, proxy.line_after("Starting prove proxy server at ").value_or(""), held,
                      [p](const char* source) {
                        return hostile::http(p, "POST", "/", hostile::Body{CALL, nullptr, ""}, {}, 10s, hostile::MiB, source);
                      }});
}

}  // namespace
