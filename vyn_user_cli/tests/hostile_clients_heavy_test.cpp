// A hostile client's table over every method of the prove proxy, the built program as a
// child process: bounds refused small and at once, the longest lists and strings answered
// within the reply bound, a WebSocket client that never reads held to a bounded queue, and
// its memory and service intact after every row. Heavy: the proxy builds every session
// circuit (some GB) before it serves.

#include <gtest/gtest.h>

#include <signal.h>

#include "prove_proxy_stand_in.hpp"
#include "run_cli.hpp"
#include "support/hostile_clients.hpp"
#include "vyn_prover/local/native/prove_proxy.hpp"
#include "vyn_rollup_utils/rpc/admission.hpp"

namespace {

using namespace user_cli_test;
using namespace std::chrono_literals;
namespace hostile = vyn_testing::hostile;
namespace native = vyn_prover::local::native;

constexpr auto ANSWER_BOUND = 5000ms;

// What admission charges one more element of an array of `element`, for the longest lists.
inline size_t element_tree_bytes(const std::string& element) {
  const auto two = vyn_rollup_utils::rpc::admit_json("[" + element + "," + element + "]", {});
  const auto one = vyn_rollup_utils::rpc::admit_json("[" + element + "]", {});
  return two && one ? two->tree_bytes - one->tree_bytes : 0;
}


std::string request(int id, const std::string& method, const Json& params) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump();
}

// A control call that must be answered with a JSON-RPC reply of id 2.
std::function<void()> control_call(uint16_t port, std::string body, const char* source = nullptr) {
  return [=] {
    const hostile::Answer a = hostile::http(port, "POST", "/", hostile::Body{body, nullptr, ""}, {}, 60s, 64 * hostile::MiB, source);
    ASSERT_EQ(a.status, 200) << "control: " << a.failed << a.head;
    const Json j = Json::parse(a.body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << "control: " << a.body.substr(0, 300);
    EXPECT_EQ(j["id"], 2) << "control: " << a.body.substr(0, 300);
  };
}

// The proxy builds every session circuit before it serves.
TEST(ProveProxyTable, EveryMethodHoldsAgainstEveryRow) {
  TempDir dir;
  Child proxy({"prove-proxy", "--listen-addr", "127.0.0.1:0"}, dir.path());
  const auto port_text = proxy.line_after("Prove proxy server listening on port ", 900s);
  ASSERT_TRUE(port_text) << proxy.out << proxy.err;
  const auto port = static_cast<uint16_t>(std::stoul(*port_text));

  // The program's own table, over a backend that builds nothing.
  const rpc::MethodTable listed = native::into_rpc(
      native::ProveProxyServerProvider::from_backend(std::make_shared<stand_in::StandInBackend>()),
      std::make_shared<native::BlockingPool>(1));

  hostile::RpcServer server;
  server.port = port;
  server.reply_limit = native::PROVE_PROXY_REPLY_LIMIT;
  const std::string code_head = R"([7,{"state_tree_height":16,"functions":[{"name":"f","method_id":1,"circuit_inputs":[],)"
                                R"("circuit_outputs":[],"state_commands":[],"state_command_resolution_indices":[],)"
                                R"("assertions":[],"definitions":)";
  server.list_at["vyn_register_contract_circuits"] = {code_head, "}]}]", R"({"data_type":0,"index":0,"op_type":0,"inputs":[]})",
                                                       vyn_prover::ContractCircuitLimits{}.max_operations + 1};

  hostile::Table table(proxy, ANSWER_BOUND, control_call(port, request(2, "vyn_get_method_id", Json::array({7, "f"}))));
  const hostile::Bodies bodies({vyn_rollup_utils::rpc::DEFAULT_BODY_LIMIT, vyn_rollup_utils::rpc::DEFAULT_MAX_ELEMENTS,
                               vyn_rollup_utils::rpc::DEFAULT_MAX_TREE_BYTES, element_tree_bytes});
  hostile::every_method(table, bodies, server, listed.names());
  // A stream of every method's call and of the largest reply, never read.
  std::vector<std::string> stream;
  for (const std::string& m : listed.names()) {
    stream.push_back(request(1, "vyn_get_circuits_data", Json::array()));
    stream.push_back(request(1, m, Json::array({0, 0, 0, 0, 0})));
  }
  hostile::never_read(table, port, "/", stream, true);
  // Several at once, each sending batches of the largest reply.
  Json batch = Json::array();
  for (int i = 0; i < 21; ++i) batch.push_back(Json::parse(request(i, "vyn_get_circuits_data", Json::array())));
  hostile::never_read_together(table, port, "/", batch.dump(), 4);
  table.report("prove proxy");

  // The transport rows: its users are on other machines, strangers to it.
  const auto limits = native::prove_proxy_server_config("127.0.0.1:0");
  ASSERT_TRUE(limits) << limits.error();
  hostile::Transport transport = hostile::transport_of(port, *limits);
  transport.largest_reply_body = batch.dump();
  transport.ws_target = "/";
  hostile::Table rows(proxy, ANSWER_BOUND, {});
  // The control is another client: the attackers take their address's whole share.
  hostile::transport_rows(rows, transport,
                          control_call(port, request(2, "vyn_get_method_id", Json::array({7, "f"})), "127.0.0.2"));
  rows.report("prove proxy");
  proxy.signal(SIGINT);
  EXPECT_EQ(proxy.finish(60s), 0) << proxy.err;
}

}  // namespace
