// The local prover started as its program under a descriptor limit of 1,024 and held by a
// stranger's idle connections up to and past it (support/descriptor_limits.hpp). Its session
// runs over the stand-in prove proxy.

#include <gtest/gtest.h>

#include "recording_node.hpp"
#include "run_cli.hpp"
#include "stand_in_proxy.hpp"
#include "support/descriptor_limits.hpp"
#include "support/hostile_clients.hpp"

namespace {

using namespace user_cli_test;
using namespace vyn_testing::descriptor_limits;
namespace hostile = vyn_testing::hostile;

const std::string API_KEY = std::string(60, 'a') + "0F19";
const std::string KEYPAIR = R"({"jsonrpc":"2.0","method":"vyn_get_random_keypair","params":[],"id":2})";

TEST(DescriptorLimits, LocalProver) {
  if (!room_for_the_stranger()) GTEST_SKIP() << "the test's own descriptor limit is too low";
  TempDir dir;
  StandInProxy proxy{dir.path()};
  ASSERT_NE(proxy.port(), 0);
  RecordingNode node{std::map<std::string, rpc::MethodResult>{}};
  Json network = network_config(node.url(), node.url());
  network["prove_proxy_url"] = proxy.url();
  write_file(dir / "config.json", Json{{"network", network}}.dump());
  Child prover({"local-prover", "--listen-addr", "127.0.0.1:0", "--api-key", API_KEY}, dir.path(), {}, VYN_USER_CLI_BIN,
               under_the_limit());
  // Port 0 lets the system pick a free port, so the real number has to be read back from the
  // child's own output.
  const auto port = prover.line_after("User prover server listening on port ");
  ASSERT_TRUE(port) << prover.out << prover.err;
  const std::string start = "Starting user prover server at ";
  const auto p = static_cast<uint16_t>(std::stoul(*port));
  // A complete request, body and key included. The length is taken from KEYPAIR, so editing that
  // call keeps the header right.
  const std::string held = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nx-api-key: " + API_KEY +
                           "\r\nContent-Length: " + std::to_string(KEYPAIR.size()) + "\r\n\r\n" + KEYPAIR;
  // The probe captures only the port, by value; the key and body are namespace constants. A start
  // line that never appears is passed on as an empty string.
  holds_at_its_limit({"local prover", &prover, p, prover.line_after(start).value_or(""), held, [p](const char* source) {
                        return hostile::http(p, "POST", "/", hostile::Body{KEYPAIR, nullptr, ""}, {{"x-api-key", API_KEY}},
                                             10s, hostile::MiB, source);
                      }});
}

}  // namespace
