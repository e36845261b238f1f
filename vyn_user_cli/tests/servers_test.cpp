// local-prover and prove-proxy as processes, spoken to with curl: the API key, preflight,
// the body limit, bad requests that leave it serving, a port in use, the start-up checks and
// the statuses after signals. The local prover's session runs over the stand-in prove proxy.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>

#include <fstream>
#include <tuple>

#include <fmt/format.h>

#include "../../vyn_core/tests/support/machine_load.hpp"
#include "batch_costs.hpp"
#include "recording_node.hpp"
#include "run_cli.hpp"
#include "servers_support.hpp"
#include "stand_in_proxy.hpp"
#include "vyn_prover/local/native/prove_proxy.hpp"
#include "vyn_prover/local/wallet/local_prover.hpp"

namespace {

using namespace user_cli_test;

// Sixty letters and "0F19" make 64 hex digits, in both cases. The refused keys in the tests below
// are cut or altered from this shape: substr(1) leaves 63 characters, and 63 letters plus "g" has
// the right length but a character that is no hex digit.
const std::string API_KEY = std::string(60, 'a') + "0F19";
const std::string RANDOM_KEYPAIR = R"({"jsonrpc":"2.0","method":"vyn_get_random_keypair","params":[],"id":1})";

class LocalProver : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_NE(proxy.port(), 0);
    Json network = network_config(node.url(), node.url());
    network["prove_proxy_url"] = proxy.url();
    write_file(dir / "config.json", Json{{"network", network}}.dump());
  }
  // Port 0 lets the system choose, so parallel runs do not collide. The call returns without
  // waiting for the server: a caller that wants to send requests must first read the real port
  // from the "listening on port" line, and one that wants to interrupt the start can act earlier.
  std::unique_ptr<Child> start(std::vector<std::string> extra) {
    std::vector<std::string> a = {"local-prover", "--listen-addr", "127.0.0.1:0"};
    a.insert(a.end(), extra.begin(), extra.end());
    return std::make_unique<Child>(a, dir.path());
  }

  // Must stay above proxy, whose initializer reads dir.path(): members are initialized in
  // declaration order and destroyed in reverse, so the directory also outlives the proxy.
  TempDir dir;
  StandInProxy proxy{dir.path()};
  RecordingNode node{std::map<std::string, rpc::MethodResult>{}};
};

TEST_F(LocalProver, ServesOnlyRequestsWithTheKeyAndKeepsServingAfterBadOnes) {
  auto prover = start({"--api-key", API_KEY});
  const auto port = prover->line_after("User prover server listening on port ");
  ASSERT_TRUE(port) << prover->out << prover->err;
  const std::string url = "http://127.0.0.1:" + *port;
  // The start message repeats the address as it was asked for, hence port 0; the port actually
  // bound appears in the later line read above.
  EXPECT_NE(prover->out.find("Starting user prover server at 127.0.0.1:0"), std::string::npos);

  // A browser's preflight needs no key.
  const HttpAnswer pre = curl({"-X", "OPTIONS", "-H", "Origin: http://page.example", "-H", "Access-Control-Request-Method: POST",
                               "-H", "Access-Control-Request-Headers: content-type, x-api-key", url});
  EXPECT_LT(pre.status, 300) << pre.head;
  EXPECT_EQ(pre.header("access-control-allow-origin"), "*");
  EXPECT_NE(pre.header("access-control-allow-methods").find("POST"), std::string::npos) << pre.head;
  EXPECT_NE(pre.header("access-control-allow-methods").find("OPTIONS"), std::string::npos) << pre.head;

  // Three refusals: no key, a well-formed key of the same length that differs, and the right key
  // without its first character. The last is a 63-character suffix of the real one, so a
  // comparison content with a partial match would let it in.
  for (const std::vector<std::string>& key : {std::vector<std::string>{}, std::vector<std::string>{"-H", "x-api-key: " + std::string(64, 'b')},
                                              std::vector<std::string>{"-H", "x-api-key: " + API_KEY.substr(1)}}) {
    std::vector<std::string> a = key;
    a.insert(a.end(), {"-H", "content-type: application/json", "--data-binary", RANDOM_KEYPAIR, url});
    const HttpAnswer r = curl(a);
    EXPECT_EQ(r.status, 401) << r.head;
    // Parsing with exceptions off turns a body that is not JSON into a discarded value. Where the
    // reply is an object without "error", the mutable operator[] yields null, which compares
    // unequal to the code and fails the expectation with the body printed.
    EXPECT_EQ(Json::parse(r.body, nullptr, false)["error"]["code"], -32001) << r.body;
  }
  const std::vector<std::string> with_key = {"-H", "x-api-key: " + API_KEY, "-H", "content-type: application/json"};
  const auto post = [&](const std::vector<std::string>& body_args) {
    std::vector<std::string> a = with_key;
    a.insert(a.end(), body_args.begin(), body_args.end());
    a.push_back(url);
    return curl(a);
  };
  HttpAnswer ok = post({"--data-binary", RANDOM_KEYPAIR});
  ASSERT_EQ(ok.status, 200) << ok.head << ok.body;
  EXPECT_TRUE(Json::parse(ok.body, nullptr, false)["result"].contains("private_key")) << ok.body;

  // Over 10 MiB is refused before any handler; malformed JSON gets its error; it serves on.
  write_file(dir / "big.json", std::string(10'485'761, ' '));
  // The file is one byte past 10 * 1,048,576 = 10,485,760. It holds nothing but spaces, which is
  // not valid JSON either, so getting 413 and not a parse error shows that the size is judged
  // first. The "@" makes curl read the body from the file.
  EXPECT_EQ(post({"--data-binary", "@" + (dir / "big.json").string()}).status, 413);
  const HttpAnswer malformed = post({"--data-binary", "{\"jsonrpc\":"});
  EXPECT_EQ(Json::parse(malformed.body, nullptr, false)["error"]["code"], -32700) << malformed.body;
  ok = post({"--data-binary", RANDOM_KEYPAIR});
  EXPECT_EQ(ok.status, 200);
  // The generated key goes to the client only, never to the log.
  const std::string generated = Json::parse(ok.body, nullptr, false)["result"]["private_key"].get<std::string>();

  // The output is searched after the process has ended, so that lines written while shutting down
  // are covered by the two key searches as well.
  prover->signal(SIGINT);
  EXPECT_EQ(prover->finish(std::chrono::seconds(60)), 0) << prover->err;
  EXPECT_NE(prover->out.find("Ctrl-C signal received, cleaning up..."), std::string::npos);
  EXPECT_EQ(prover->out.find(API_KEY), std::string::npos);
  EXPECT_EQ(prover->out.find(generated), std::string::npos);
}

TEST_F(LocalProver, SigtermStopsItAndStartUpFaultsExitOne) {
  auto prover = start({"--api-key", API_KEY});
  ASSERT_TRUE(prover->line_after("User prover server listening on port "));
  prover->signal(SIGTERM);
  EXPECT_EQ(prover->finish(std::chrono::seconds(60)), 0);
  EXPECT_NE(prover->out.find("Received SIGTERM, initiating graceful shutdown"), std::string::npos);

  write_file(dir / "no_network.json", "{\"other\": {}}");
  struct Case {
    std::vector<std::string> args;
    std::string error;
    // Compared for equality with whether the message was found, so a false entry demands its
    // absence: those faults must be caught while the arguments are checked, before the
    // configuration file is opened.
    bool started;  // the start message is logged before the fault
  };
  // In order: no key, a key of 63 characters, a key of 64 with a non-hex digit, a host name where
  // a numeric address is required, a configuration without "network", and a configuration file
  // that does not exist. The last two have valid arguments, so they fail after the start message.
  const std::vector<Case> cases = {
      {{"local-prover", "--listen-addr", "127.0.0.1:0"}, "--api-key", false},
      {{"local-prover", "--listen-addr", "127.0.0.1:0", "--api-key", API_KEY.substr(1)}, "API key", false},
      {{"local-prover", "--listen-addr", "127.0.0.1:0", "--api-key", std::string(63, 'a') + "g"}, "API key", false},
      {{"local-prover", "--listen-addr", "localhost:8888", "--api-key", API_KEY}, "invalid socket address syntax", false},
      {{"local-prover", "--listen-addr", "127.0.0.1:0", "--api-key", API_KEY, "--rpc-config", "no_network.json"}, "network", true},
      {{"local-prover", "--listen-addr", "127.0.0.1:0", "--api-key", API_KEY, "--rpc-config", "missing.json"}, "missing.json", true},
  };
  for (const auto& c : cases) {
    const Result r = run(c.args, dir.path());
    EXPECT_EQ(r.status, 1) << c.error << r.out;
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Starting user prover server at") != std::string::npos, c.started) << c.error;
  }
  // A signal while it starts does not hide a start-up fault: a prove proxy that takes the
  // connection and then drops it fails the session after SIGTERM has arrived.
  {
    // The kernel completes connections to a listening socket even though nobody calls accept, so
    // the prover connects and then waits for an answer. Held by pointer so that the socket can be
    // closed in the middle of the test.
    auto silent = std::make_unique<Listener>();
    Json network = network_config(node.url(), node.url());
    network["prove_proxy_url"] = "http://127.0.0.1:" + std::to_string(silent->port());
    write_file(dir / "silent.json", Json{{"network", network}}.dump());
    auto starting = start({"--api-key", API_KEY, "--rpc-config", "silent.json"});
    ASSERT_TRUE(starting->line_after("Starting user prover server at ")) << starting->out << starting->err;
    starting->signal(SIGTERM);
    // The order matters: the listener may be closed only once the signal is known to have been
    // received. Closed sooner, the session could fail before SIGTERM arrives, and status 1 would
    // say nothing about a signal hiding the fault.
    ASSERT_TRUE(starting->line_after("Received SIGTERM")) << starting->out;
    silent.reset();
    EXPECT_EQ(starting->finish(std::chrono::seconds(60)), 1) << starting->out << starting->err;
    EXPECT_TRUE(starting->err.starts_with("Error: ")) << starting->err;
  }
  // A port in use: the bind error, status 1.
  const Listener taken;
  const Result r = run({"local-prover", "--listen-addr", "127.0.0.1:" + std::to_string(taken.port()), "--api-key", API_KEY}, dir.path());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.err.find("in use"), std::string::npos) << r.err;
}

// A client's definitions whose circuit the compiler refuses are answered with its error,
// on both deployment methods, and the prover serves on (it used to end the process).
TEST_F(LocalProver, DefinitionsWithoutACircuitAreAnsweredAndServingGoesOn) {
  auto prover = start({"--api-key", API_KEY});
  const auto port = prover->line_after("User prover server listening on port ");
  ASSERT_TRUE(port) << prover->out << prover->err;
  const std::string url = "http://127.0.0.1:" + *port;
  // A JSON-RPC error travels in the body of an HTTP 200, so the status is expected to be 200 for
  // refused definitions too. The check is an EXPECT because googletest's ASSERT macros cannot be
  // used in a function that returns a value.
  const auto call = [&](const std::string& body) {
    const HttpAnswer r = curl({"-H", "x-api-key: " + API_KEY, "-H", "content-type: application/json", "--data-binary", body, url});
    EXPECT_EQ(r.status, 200) << r.head;
    return Json::parse(r.body, nullptr, false);
  };
  // Builds a definition that is complete in its fields but empty apart from the two arguments, so
  // the fault a case plants is the sole reason for its refusal. In the first case output 7 points
  // into an empty definition list; in the second a single definition carries the operation.
  const auto function = [](Json outputs, Json definitions) {
    return Json{{"name", "f"},        {"method_id", 1},      {"circuit_inputs", Json::array()}, {"circuit_outputs", std::move(outputs)},
                {"state_commands", Json::array()}, {"state_command_resolution_indices", Json::array()},
                {"assertions", Json::array()}, {"definitions", std::move(definitions)}};
  };
  struct Case {
    const char* what;
    Json definition;
    std::string error;
  };
  const Case cases[] = {
      {"an output no definition makes", function({7}, Json::array()),
       "function circuit of 'f' cannot be built: output 0: Invalid target index"},
      {"an operation the circuit compiler lacks",
       function(Json::array(), {{{"data_type", 3}, {"index", 0}, {"op_type", 22}, {"inputs", Json::array()}}}),
       "function circuit of 'f' cannot be built: HashPad (definition 0): not implemented"},
  };
  const std::string deployer = std::string(63, '0') + "1";
  for (const Case& c : cases)
    for (const char* method : {"vyn_deploy_contract", "vyn_get_deploy_contract_cmd"}) {
      SCOPED_TRACE(std::string(c.what) + " " + method);
      // The braces after "params" give the positional array [deployer, [definition]]: the JSON
      // library makes an object of a braced list only if each element is itself a pair starting
      // with a string, which deployer is not.
      const Json r = call(Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", {deployer, {c.definition}}}, {"id", 2}}.dump());
      ASSERT_TRUE(r.contains("error")) << r.dump();
      EXPECT_EQ(r["error"]["code"], 1) << r.dump();
      EXPECT_EQ(r["error"]["message"], c.error) << r.dump();
      EXPECT_TRUE(call(RANDOM_KEYPAIR)["result"].contains("private_key"));
    }
  // The node's record is read after both methods have been tried with both definitions: a refused
  // definition must be answered by the prover itself and never passed on.
  EXPECT_TRUE(node.calls_of("vyn_deploy_contract").empty());
  prover->signal(SIGINT);
  EXPECT_EQ(prover->finish(std::chrono::seconds(60)), 0) << prover->err;
}

// Reads the kernel's figure for the resident set, in KiB: stoull skips the blanks after the label
// and stops at the unit, so "VmRSS:   2048 kB" gives 2048. The result is 0 if the process has gone
// or the line is absent.
uint64_t resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
  return 0;
}

// params goes out in the form it is given: a JSON array sends positional parameters, an object
// named ones.
Json rpc_request(const std::string& method, Json params, int id = 1) {
  return Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}, {"id", id}};
}

// Every method of the local prover's own table is weighed before a body runs, so a batch
// cannot multiply a session's work (a method added later is weighed too); only the two key
// methods are light. A request carries at most --max-calls contract calls.
TEST_F(LocalProver, EveryCostlyMethodIsWeighedAndCallListsAreCapped) {
  auto prover = start({"--api-key", API_KEY, "--max-calls", "2"});
  const auto port = prover->line_after("User prover server listening on port ");
  ASSERT_TRUE(port) << prover->out << prover->err;
  const std::string url = "http://127.0.0.1:" + *port;
  const auto post = [&](const Json& body) {
    write_file(dir / "body.json", body.dump());
    const HttpAnswer r = curl({"-H", "x-api-key: " + API_KEY, "-H", "content-type: application/json", "--data-binary",
                               "@" + (dir / "body.json").string(), url});
    EXPECT_EQ(r.status, 200) << r.head;
    return Json::parse(r.body, nullptr, false);
  };
  namespace wallet = vyn_prover::local::wallet;
  namespace native = vyn_prover::local::native;
  // This state lives in the test process and holds just a pool of one thread, enough to build the
  // method table. The requests themselves go through post to the child, not to this table.
  wallet::LocalProverState names_only;
  names_only.pool = std::make_shared<native::BlockingPool>(1);
  const rpc::MethodTable table = wallet::local_prover_rpc(std::move(names_only));
  // Pins the size of the table, so that adding a method fails here and makes the maintainer decide
  // whether it belongs among the two light ones named below.
  ASSERT_EQ(table.names().size(), 11u);
  batch_costs::expect_every_batch_is_weighed(table, {"vyn_get_zk_public_key", "vyn_get_random_keypair"}, post);
  const Json call = {{"contract_id", 1}, {"method_name", "mint"}, {"inputs", Json::array()}};
  const std::string user = std::string(63, '0') + "7";
  for (const char* method : {"vyn_exec_contract_call", "vyn_prove_contract_calls"}) {
    SCOPED_TRACE(method);
    // Three copies against the limit of 2. The call itself is well formed, so the count is what
    // gets refused, and the error text states both numbers.
    const Json r = post(rpc_request(method, Json::array({user, Json::array({call, call, call})})));
    EXPECT_EQ(r["error"]["code"], rpc::error_code::INVALID_PARAMS) << r.dump();
    EXPECT_EQ(r["error"]["data"], "invalid parameter `contract_call_args`: 3 calls, at most 2") << r.dump();
  }
  // An input at the modulus is refused with the text every tool gives for it; p - 1 passes
  // that check (and fails later, for the user the session does not hold).
  const uint64_t p = field::GoldilocksField::ORDER;
  // The arguments are value, call index, modulus. Calls are counted from 0, and the bad input is
  // placed in the second call, hence 1; an index stuck at 0 would be noticed.
  const std::string at_p = fmt::format("input {} of call {} is not below the field's modulus {}", p, 1, p);
  // Two calls each, which is within --max-calls 2, so the limit cannot answer in place of the
  // input check. The second row also writes its bad call as a positional array and puts 5 before
  // p, so a check of the first input alone would miss it.
  for (const auto& [method, name, params] : std::vector<std::tuple<std::string, std::string, Json>>{
           {"vyn_exec_contract_call", "contract_call_args",
            Json::array({user, Json::array({call, Json{{"contract_id", 1}, {"method_name", "mint"}, {"inputs", {p}}}})})},
           {"vyn_prove_contract_calls", "contract_call_args",
            Json::array({user, Json::array({call, Json::array({1, "mint", Json::array({5, p})})})})},
       }) {
    SCOPED_TRACE(method);
    const Json r = post(rpc_request(method, params));
    EXPECT_EQ(r["error"]["data"], "invalid parameter `" + name + "`: " + at_p) << r.dump();
  }
  {
    const Json r = post(rpc_request(
        "vyn_prove_contract_call",
        Json::array({user, Json{{"contract_id", 1}, {"method_name", "mint"}, {"inputs", {p}}}})));
    // The method taking a single call names its parameter in the singular and reports the call as
    // number 0.
    EXPECT_EQ(r["error"]["data"],
              fmt::format("invalid parameter `contract_call_arg`: input {} of call 0 is not below the field's modulus {}", p, p))
        << r.dump();
    const Json below = post(rpc_request(
        "vyn_prove_contract_call",
        Json::array({user, Json{{"contract_id", 1}, {"method_name", "mint"}, {"inputs", {p - 1}}}})));
    // Looks for the absence of both wordings of the range error instead of a success, because p -
    // 1 gets past the range check and the request still fails afterwards.
    EXPECT_EQ(below.dump().find("modulus"), std::string::npos) << below.dump();
    EXPECT_EQ(below.dump().find("non-canonical"), std::string::npos) << below.dump();
  }
  EXPECT_TRUE(post(Json::parse(RANDOM_KEYPAIR))["result"].contains("private_key"));
  prover->signal(SIGINT);
  EXPECT_EQ(prover->finish(std::chrono::seconds(60)), 0) << prover->err;
}

// The deploy methods walk a client's definitions before building any: one whose circuit
// would pass the row bound is refused in about the time of the walk, without the memory of
// a build, and the prover serves on.
TEST_F(LocalProver, DeployMethodsRefuseATooTallFunctionBeforeBuildingIt) {
  auto prover = start({"--api-key", API_KEY});
  const auto port = prover->line_after("User prover server listening on port ");
  ASSERT_TRUE(port) << prover->out << prover->err;
  const std::string url = "http://127.0.0.1:" + *port;
  const auto tall = too_tall_function();
  const std::string deployer = std::string(63, '0') + "1";
  // Sampled once the server is listening, so the memory of its start-up is part of the baseline,
  // and the limit of 400 * 1024 KiB = 400 MiB applies to what the two requests add. The definition
  // is built in the test process and does not count.
  const uint64_t before = resident_kib(prover->pid());
  for (const char* method : {"vyn_get_deploy_contract_cmd", "vyn_deploy_contract"}) {
    SCOPED_TRACE(method);
    write_file(dir / "deploy.json", rpc_request(method, Json::array({deployer, Json::array({Json(vynlang_core::to_json(tall))})})).dump());
    const auto asked = std::chrono::steady_clock::now();
    const HttpAnswer r = curl({"-H", "x-api-key: " + API_KEY, "-H", "content-type: application/json", "--data-binary",
                               "@" + (dir / "deploy.json").string(), url});
    EXPECT_LT(std::chrono::steady_clock::now() - asked, vyn_testing::under_load(std::chrono::seconds(20)));
    const Json reply = Json::parse(r.body, nullptr, false);
    EXPECT_EQ(reply["error"]["code"], 1) << r.body.substr(0, 300);
    // The function makes 60,000 / 4,000 = 15 range reads, and the bound of 2^18 = 262,144 rows is
    // passed at command 7: the walk gives up partway instead of laying out the remaining reads
    // first.
    EXPECT_EQ(reply["error"]["message"],
              "function circuit of 'reads' cannot be built: function reads has more than 262144 rows at state command 7");
  }
  // The walk holds up to 2^18 rows of a circuit being laid out (under 200 MB); the circuit
  // of 2^19 rows it would have built takes about 5 GB.
  EXPECT_LT(resident_kib(prover->pid()), before + 400 * 1024);
  const HttpAnswer ok = curl({"-H", "x-api-key: " + API_KEY, "-H", "content-type: application/json", "--data-binary",
                              RANDOM_KEYPAIR, url});
  EXPECT_TRUE(Json::parse(ok.body, nullptr, false)["result"].contains("private_key")) << ok.body;
  EXPECT_TRUE(node.calls_of("vyn_deploy_contract").empty());
  prover->signal(SIGINT);
  EXPECT_EQ(prover->finish(std::chrono::seconds(60)), 0) << prover->err;
}

TEST(ProveProxyCommand, AnAddressThatDoesNotParseIsReportedAndExitsOne) {
  TempDir dir;
  // A host name instead of a numeric address, an address without a port, and an IPv6 address whose
  // bracket is never closed.
  for (const std::string addr : {"localhost:9999", "127.0.0.1", "[::1:9"}) {
    const Result r = run({"prove-proxy", "--listen-addr", addr}, dir.path());
    EXPECT_EQ(r.status, 1) << addr;
    EXPECT_NE(r.out.find("Prove proxy server exit error: invalid socket address syntax"), std::string::npos) << r.out;
    // Compared whole, so nothing else may be written to stderr; the same fault is also logged to
    // stdout with the server's own prefix.
    EXPECT_EQ(r.err, "Error: invalid socket address syntax: " + addr + "\n");
  }
}

// A bound of 0 would refuse everything or serve nothing: it is reported before anything is
// built or bound, with status 1.
TEST(ServerBounds, AZeroBoundIsReportedBeforeTheServerStarts) {
  TempDir dir;
  // Each command line is otherwise acceptable, and the local prover rows carry a valid key, so the
  // zero is what gets reported. The directory is empty: reading a configuration first would
  // produce a different error for those rows.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"prove-proxy", "--max-circuit-bytes", "0"}, "--max-circuit-bytes must be at least 1"},
      {{"prove-proxy", "--blocking-threads", "0"}, "--blocking-threads must be at least 1"},
      {{"local-prover", "--api-key", API_KEY, "--max-functions", "0"}, "--max-functions must be at least 1"},
      {{"local-prover", "--api-key", API_KEY, "--max-calls", "0"}, "--max-calls must be at least 1"},
  };
  for (const auto& [args, error] : cases) {
    const Result r = run(args, dir.path());
    EXPECT_EQ(r.status, 1) << error;
    EXPECT_EQ(r.err, "Error: " + error + "\n");
    EXPECT_EQ(r.out.find("Starting "), std::string::npos) << r.out;
  }
}

// The local prover's help says what its API key is for: every request presents it.
TEST(ServerCommands, TheLocalProversHelpSaysEveryRequestPresentsTheKey) {
  TempDir dir;
  const Result help = run({"local-prover", "--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("every request must present it in its x-api-key header"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("not used for serving"), std::string::npos) << help.out;
}

}  // namespace
