// A hostile client's table over every method of the local prover, the built program as a
// child process: bounds refused small and at once, the longest lists (contract calls,
// function definitions) and strings answered within the reply bound, and its memory and
// service intact after every row. The prove proxy's is in hostile_clients_heavy_test.cpp.

#include <gtest/gtest.h>

#include <signal.h>

#include "recording_node.hpp"
#include "run_cli.hpp"
#include "stand_in_proxy.hpp"
#include "support/hostile_clients.hpp"
#include "vyn_prover/local/native/prove_proxy.hpp"
#include "vyn_prover/local/wallet/local_prover.hpp"
#include "vyn_rollup_utils/rpc/admission.hpp"

namespace {

using namespace user_cli_test;
using namespace std::chrono_literals;
namespace hostile = vyn_testing::hostile;
namespace native = vyn_prover::local::native;
namespace wallet = vyn_prover::local::wallet;

const std::string API_KEY = std::string(60, 'a') + "0F19";
constexpr auto ANSWER_BOUND = 5000ms;

// What admission charges one more element of an array of `element`, for the longest lists.
inline size_t element_tree_bytes(const std::string& element) {
  const auto two = vyn_rollup_utils::rpc::admit_json("[" + element + "," + element + "]", {});
  const auto one = vyn_rollup_utils::rpc::admit_json("[" + element + "]", {});
  return two && one ? two->tree_bytes - one->tree_bytes : 0;
}


// A control call that must be answered with a JSON-RPC reply of id 2.
std::function<void()> control_call(uint16_t port, std::string body, hostile::Headers headers,
                                   std::function<void(const Json&)> check = {}, const char* source = nullptr) {
  return [=] {
    const hostile::Answer a = hostile::http(port, "POST", "/", hostile::Body{body, nullptr, ""}, headers, 60s, 64 * hostile::MiB, source);
    ASSERT_EQ(a.status, 200) << "control: " << a.failed << a.head;
    const Json j = Json::parse(a.body, nullptr, false);
    ASSERT_TRUE(j.is_object()) << "control: " << a.body.substr(0, 300);
    EXPECT_EQ(j["id"], 2) << "control: " << a.body.substr(0, 300);
    if (check) check(j);
  };
}

std::string request(int id, const std::string& method, const Json& params) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump();
}

const hostile::Bodies& bodies() {
  static const hostile::Bodies b({vyn_rollup_utils::rpc::DEFAULT_BODY_LIMIT, vyn_rollup_utils::rpc::DEFAULT_MAX_ELEMENTS,
                                  vyn_rollup_utils::rpc::DEFAULT_MAX_TREE_BYTES, element_tree_bytes});
  return b;
}

// The local prover serves its key holders only: the rows come with the key, so that they
// reach what a page given the key could send.
TEST(LocalProverTable, EveryMethodHoldsAgainstEveryRow) {
  TempDir dir;
  StandInProxy proxy{dir.path()};
  ASSERT_NE(proxy.port(), 0);
  RecordingNode node{std::map<std::string, rpc::MethodResult>{}};
  Json network = network_config(node.url(), node.url());
  network["prove_proxy_url"] = proxy.url();
  write_file(dir / "config.json", Json{{"network", network}}.dump());
  Child prover({"local-prover", "--listen-addr", "127.0.0.1:0", "--api-key", API_KEY}, dir.path());
  const auto port_text = prover.line_after("User prover server listening on port ");
  ASSERT_TRUE(port_text) << prover.out << prover.err;
  const auto port = static_cast<uint16_t>(std::stoul(*port_text));

  // The program's own table.
  wallet::LocalProverState names_only;
  names_only.pool = std::make_shared<native::BlockingPool>(1);
  const rpc::MethodTable listed = wallet::local_prover_rpc(std::move(names_only));

  hostile::RpcServer server;
  server.port = port;
  server.headers = {{"x-api-key", API_KEY}};
  server.reply_limit = native::PROVE_PROXY_REPLY_LIMIT;
  const std::string user = "\"" + std::string(63, '0') + "7\",";
  const std::string call = R"({"contract_id":1,"method_name":"mint","inputs":[]})";
  // One function of the longest list of definitions the body holds.
  const std::string function_head =
      R"({"name":"f","method_id":1,"circuit_inputs":[],"circuit_outputs":[],"state_commands":[],)"
      R"("state_command_resolution_indices":[],"assertions":[],"definitions":)";
  const std::string definition = R"({"data_type":0,"index":0,"op_type":0,"inputs":[]})";
  // Calls and a function's definitions are bounded by the prover itself: one past each bound.
  // (As many objects as the body holds build a value tree near 100 MB before any method runs.)
  for (const char* m : {"vyn_exec_contract_call", "vyn_prove_contract_calls"})
    server.list_at[m] = {"[" + user, "]", call, wallet::DEFAULT_MAX_CALLS + 1};
  const size_t definitions = vyn_prover::ContractCircuitLimits{}.max_operations + 1;
  for (const char* m : {"vyn_deploy_contract", "vyn_get_deploy_contract_cmd"})
    server.list_at[m] = {"[" + user + "[" + function_head, "}]]", definition, definitions};

  hostile::Table table(prover, ANSWER_BOUND,
                       control_call(port, request(2, "vyn_get_random_keypair", Json::array()), server.headers,
                                    [](const Json& j) { EXPECT_TRUE(j["result"].contains("private_key")) << j.dump(); }));
  hostile::every_method(table, bodies(), server, listed.names());
  table.report("local prover");

  // The transport rows, sent with the key: a stranger is refused at the header.
  const auto limits = wallet::local_prover_server_config("127.0.0.1:0", API_KEY, wallet::DEFAULT_MAX_CALLS);
  ASSERT_TRUE(limits) << limits.error();
  hostile::Transport transport = hostile::transport_of(port, *limits);
  transport.headers = server.headers;
  // Its largest batch reply: every call one of new keys.
  Json batch = Json::array();
  for (size_t i = 0; i < limits->rpc_limits.batch_limit; ++i)
    batch.push_back(Json::parse(request(static_cast<int>(i), "vyn_get_random_keypair", Json::array())));
  transport.largest_reply_body = batch.dump();
  hostile::Table rows(prover, ANSWER_BOUND, {});
  // The control is another client: the attackers take their address's whole share.
  hostile::transport_rows(rows, transport,
                          control_call(port, request(2, "vyn_get_random_keypair", Json::array()), server.headers, {},
                                       "127.0.0.2"));
  rows.report("local prover");
  prover.signal(SIGINT);
  EXPECT_EQ(prover.finish(60s), 0) << prover.err;
}

}  // namespace
