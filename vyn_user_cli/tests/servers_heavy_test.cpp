// prove-proxy as users start it: every session circuit is built (seconds, some GB), then it
// serves. A port in use fails after the build with status 1; a signal during the build ends
// it with 0 once the build is done; serving, it answers curl and stops on Ctrl-C with 0.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "recording_node.hpp"
#include "vyn_prover/local/native/backend.hpp"
#include "vyn_prover/local/native/wire.hpp"
#include "vyn_prover/sdc/circuit.hpp"
#include "vynlang_core/exec_context.hpp"
#include "vynlang_core/zvk/vm/code_definition.hpp"
#include "vynlang_core/zvk/vm/compile.hpp"
#include "run_cli.hpp"
#include "servers_support.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"

namespace {

using namespace user_cli_test;

constexpr auto BUILD = std::chrono::seconds(900);

// A contract of one function `name` returning its input times `k`, as a registration sends it.
vyn_data::vdata::ContractCodeDefinition code_of(uint64_t k, size_t functions = 1, const std::string& name = "times") {
  vynlang_core::VExecContext ctx;
  const auto x = ctx.add_input();
  const auto y = ctx.op_mul(x, vynlang_core::make_inline_ref(vynlang_core::ZVKOpType::Constant, k)).value();
  const std::vector outputs{y};
  const auto f = vynlang_core::VYNCompileResult::compile_exec(name, 1, ctx, outputs).value();
  vyn_data::vdata::ContractCodeDefinition code;
  code.state_tree_height = 16;
  for (size_t i = 0; i < functions; ++i) code.functions.push_back(vynlang_core::zorvik_fc_to_cfc_code_definition(f));
  return code;
}
Json code_json(uint64_t k, size_t functions = 1, const std::string& name = "times") {
  return vyn_prover::local::native::wire::write(code_of(k, functions, name));
}
std::string hash_of(const vyn_data::vdata::ContractCodeDefinition& code) {
  return vyn_prover::local::native::code_hash_text(vyn_prover::local::native::contract_code_hash(code));
}

// True once the process catches `sig` (its handler is installed).
bool catches(pid_t pid, int sig) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("SigCgt:")) {
        const uint64_t mask = std::stoull(line.substr(7), nullptr, 16);
        if (mask >> (sig - 1) & 1) return true;
      }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(ProveProxyServing, PortInUseSignalDuringTheBuildAndServing) {
  TempDir dir;
  {
    const Listener taken;
    const std::string addr = "127.0.0.1:" + std::to_string(taken.port());
    Child proxy({"prove-proxy", "--listen-addr", addr}, dir.path());
    EXPECT_EQ(proxy.finish(BUILD), 1);
    EXPECT_NE(proxy.out.find("Starting prove proxy server at " + addr), std::string::npos) << proxy.out;
    EXPECT_NE(proxy.out.find("Prove proxy server exit error: "), std::string::npos);
    EXPECT_TRUE(proxy.err.starts_with("Error: ")) << proxy.err;
  }
  {
    Child proxy({"prove-proxy", "--listen-addr", "127.0.0.1:0"}, dir.path());
    ASSERT_TRUE(catches(proxy.pid(), SIGINT));
    proxy.signal(SIGINT);
    EXPECT_EQ(proxy.finish(BUILD), 0);
    EXPECT_NE(proxy.out.find("Ctrl-C signal received, cleaning up..."), std::string::npos);
    EXPECT_EQ(proxy.out.find("listening on port"), std::string::npos) << proxy.out;
  }
  Child proxy({"prove-proxy", "--listen-addr", "127.0.0.1:0"}, dir.path());
  const auto port = proxy.line_after("Prove proxy server listening on port ", BUILD);
  ASSERT_TRUE(port) << proxy.out << proxy.err;
  const std::string url = "http://127.0.0.1:" + *port;
  const HttpAnswer pre = curl({"-X", "OPTIONS", "-H", "Origin: http://page.example", "-H", "Access-Control-Request-Method: POST",
                               "-H", "Access-Control-Request-Headers: content-type", url});
  EXPECT_LT(pre.status, 300);
  EXPECT_EQ(pre.header("access-control-allow-origin"), "*");
  EXPECT_NE(pre.header("access-control-allow-methods").find("POST"), std::string::npos);
  const HttpAnswer data = curl({"-H", "content-type: application/json", "--data-binary",
                                R"({"jsonrpc":"2.0","method":"vyn_get_circuits_data","params":[],"id":1})", url});
  ASSERT_EQ(data.status, 200) << data.body.substr(0, 200);
  EXPECT_TRUE(Json::parse(data.body, nullptr, false).contains("result"));
  write_file(dir / "big.json", std::string(10'485'761, ' '));
  EXPECT_EQ(curl({"-H", "content-type: application/json", "--data-binary", "@" + (dir / "big.json").string(), url}).status, 413);
  const HttpAnswer malformed = curl({"-H", "content-type: application/json", "--data-binary", "[{", url});
  EXPECT_EQ(Json::parse(malformed.body, nullptr, false)["error"]["code"], -32700) << malformed.body;
  // Any client may register its code under an id another client's code holds, and each
  // names its own in its look-ups; the same code again is a success; no more functions than
  // the bound. Nor do 256 registrations of others, in one body, lock the id's owner out.
  const auto post = [&](const Json& body) {
    write_file(dir / "body.json", body.dump());
    const HttpAnswer r = curl({"-H", "content-type: application/json", "--data-binary", "@" + (dir / "body.json").string(), url});
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 200);
    return Json::parse(r.body, nullptr, false);
  };
  const auto registration = [](Json code, uint64_t id, int rpc_id = 3) {
    return Json{{"jsonrpc", "2.0"}, {"method", "vyn_register_contract_circuits"},
                {"params", {{"contract_id", id}, {"contract_code", std::move(code)}}}, {"id", rpc_id}};
  };
  const auto method_id = [&](const std::string& name, const std::string& code_hash) {
    return post(Json{{"jsonrpc", "2.0"}, {"method", "vyn_get_method_id"},
                     {"params", {{"contract_id", 7}, {"method_name", name}, {"code_hash", code_hash}}}, {"id", 4}});
  };
  Json junk_batch = Json::array();
  for (int i = 0; i < 256; ++i) junk_batch.push_back(registration(code_json(1000 + i), 7, i));
  const Json junk = post(junk_batch);
  ASSERT_TRUE(junk.is_array()) << junk.dump().substr(0, 300);
  EXPECT_EQ(junk.size(), 256u);
  EXPECT_TRUE(junk.back()["result"].is_null()) << junk.back().dump();
  EXPECT_TRUE(post(registration(code_json(3), 7))["result"].is_null());
  EXPECT_TRUE(post(registration(code_json(3), 7))["result"].is_null());
  EXPECT_TRUE(post(registration(code_json(5, 1, "other"), 7))["result"].is_null());
  EXPECT_EQ(method_id("times", hash_of(code_of(3)))["result"], 0);
  EXPECT_EQ(method_id("other", hash_of(code_of(5, 1, "other")))["result"], 0);
  EXPECT_EQ(method_id("times", hash_of(code_of(5, 1, "other")))["error"]["message"], "get_method_id error");
  const Json wide = post(registration(code_json(5, 65), 8));
  EXPECT_NE(wide["error"].dump().find("65 functions, at most 64"), std::string::npos) << wide.dump();
  // A look-up that names no code reads the first registered under the id that is kept.
  EXPECT_TRUE(post(registration(code_json(3), 9))["result"].is_null());
  EXPECT_TRUE(post(registration(code_json(5, 1, "other"), 9))["result"].is_null());
  EXPECT_TRUE(post(registration(code_json(3), 9))["result"].is_null());
  const Json method = Json::parse(curl({"-H", "content-type: application/json", "--data-binary",
                                        R"({"jsonrpc":"2.0","method":"vyn_get_method_id","params":[9,"times"],"id":4})", url})
                                       .body,
                                   nullptr, false);
  EXPECT_EQ(method["result"], 0) << method.dump();
  proxy.signal(SIGINT);
  EXPECT_EQ(proxy.finish(std::chrono::seconds(60)), 0);
  EXPECT_NE(proxy.out.find("Ctrl-C signal received, cleaning up..."), std::string::npos);
}

}  // namespace

namespace {

uint64_t resident_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
  return 0;
}

// A served prove proxy spoken to with curl, one body at a time.
struct Served {
  TempDir dir;
  std::unique_ptr<Child> proxy;
  std::string url;

  explicit Served(std::vector<std::string> extra) {
    std::vector<std::string> args = {"prove-proxy", "--listen-addr", "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    proxy = std::make_unique<Child>(args, dir.path());
    if (auto port = proxy->line_after("Prove proxy server listening on port ", BUILD)) url = "http://127.0.0.1:" + *port;
  }
  ~Served() {
    proxy->signal(SIGINT);
    proxy->finish(std::chrono::seconds(60));
  }
  Json post(const Json& body, const std::string& file = "body.json") const {
    write_file(dir / file, body.dump());
    const HttpAnswer r = curl({"-H", "content-type: application/json", "--data-binary", "@" + (dir / file).string(), url});
    return Json::parse(r.body, nullptr, false);
  }
};

Json rpc_request(const std::string& method, Json params, int id = 1) {
  return Json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}, {"id", id}};
}

// A software-defined key whose signing function asserts that the first word of slot 2 is `k`.
Json signing_key_input(uint64_t k) {
  vynlang_core::VExecContext ctx;
  auto v = ctx.get_state_hash_at(vynlang_core::make_inline_ref(vynlang_core::ZVKOpType::Constant, 2)).value();
  EXPECT_TRUE(ctx.assert_eq(v[0], vynlang_core::make_inline_ref(vynlang_core::ZVKOpType::Constant, k), "slot 2"));
  const std::vector outputs{v[1]};
  const auto f = vynlang_core::VYNCompileResult::compile_exec("check", 9, ctx, outputs).value();
  return Json(vyn_prover::sdc::to_json(vyn_prover::sdc::VSoftwareDefinedSignatureInput{f, 3, 8, 16, false}));
}

// What clients make the proxy build and keep, contract functions and software-defined keys
// alike, stays within --max-circuit-bytes: the least recently used circuits give way and are
// built again when next asked for.
TEST(ProveProxyBounds, BuiltCircuitsStayWithinTheMemoryBound) {
  Served s({"--max-circuit-bytes", "400000000"});
  ASSERT_FALSE(s.url.empty()) << s.proxy->out << s.proxy->err;
  const uint64_t base = resident_kib(s.proxy->pid());
  uint64_t peak = base;
  std::vector<Json> fingerprints;
  for (uint64_t k = 0; k < 8; ++k) {
    SCOPED_TRACE(k);
    const Json fp = s.post(rpc_request("vyn_register_software_defined_circuit", {{"input", signing_key_input(k)}}));
    ASSERT_TRUE(fp.contains("result")) << fp.dump().substr(0, 300);
    fingerprints.push_back(fp["result"]);
    ASSERT_TRUE(s.post(rpc_request("vyn_register_contract_circuits", Json::array({100 + k, code_json(k + 2)})))["result"].is_null());
    const Json face = s.post(rpc_request("vyn_get_contract_method_common_data", Json::array({100 + k, 0})));
    ASSERT_TRUE(face.contains("result")) << face.dump().substr(0, 300);
    peak = std::max(peak, resident_kib(s.proxy->pid()));
  }
  // Sixteen circuits of about 125 MB each were built; 400 MB of them are kept, beside what
  // one build holds while it runs.
  RecordProperty("resident_growth_kib", std::to_string(peak - base));
  EXPECT_LT(peak - base, 800u * 1024) << "resident grew from " << base << " KiB to " << peak << " KiB";
  EXPECT_EQ(s.post(rpc_request("vyn_register_software_defined_circuit", {{"input", signing_key_input(0)}}))["result"], fingerprints[0]);
  EXPECT_TRUE(s.post(rpc_request("vyn_get_contract_method_common_data", Json::array({100, 0}))).contains("result"));
  EXPECT_LT(resident_kib(s.proxy->pid()), base + 800u * 1024);
  EXPECT_TRUE(s.post(rpc_request("vyn_get_circuits_data", Json::array())).contains("result"));
}

// A definition refused once is refused again without being walked: sending it over and over
// keeps no pool thread busy, and a cheap request is answered meanwhile.
TEST(ProveProxyBounds, ARefusedDefinitionKeepsNoThreadBusy) {
  Served s({});
  ASSERT_FALSE(s.url.empty()) << s.proxy->out << s.proxy->err;
  const auto tall = too_tall_function();
  vyn_data::vdata::ContractCodeDefinition code;
  code.state_tree_height = 16;
  code.functions.push_back(vynlang_core::zorvik_fc_to_cfc_code_definition(tall));
  struct Case {
    const char* what;
    Json body;
  };
  const Case cases[] = {
      {"a contract function", rpc_request("vyn_register_contract_circuits", Json::array({9, vyn_prover::local::native::wire::write(code)}))},
      {"a software-defined key",
       rpc_request("vyn_register_software_defined_circuit",
                   {{"input", Json(vyn_prover::sdc::to_json(vyn_prover::sdc::VSoftwareDefinedSignatureInput{tall, 3, 16, 16, false}))}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto asked = std::chrono::steady_clock::now();
    const Json first = s.post(c.body);
    const auto walked = std::chrono::steady_clock::now() - asked;
    ASSERT_TRUE(first.contains("error")) << first.dump().substr(0, 300);
    EXPECT_NE(first["error"]["data"].dump().find("more than 262144 rows"), std::string::npos) << first.dump();
    // Twice the pool's threads at once: walked again, they would take two walks' time.
    asked = std::chrono::steady_clock::now();
    std::vector<std::future<Json>> again;
    for (int i = 0; i < 8; ++i)
      again.push_back(std::async(std::launch::async, [&, i] { return s.post(c.body, "again" + std::to_string(i) + ".json"); }));
    for (auto& r : again) EXPECT_EQ(r.get()["error"], first["error"]);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, walked / 2) << "the first took "
                                                                     << std::chrono::duration<double>(walked).count() << " s";
  }
  EXPECT_TRUE(s.post(rpc_request("vyn_get_circuits_data", Json::array())).contains("result"));
}

// What calls make the proxy log is bounded whatever their count: 2,000 of each method's calls,
// answered or refused, leave a line a second of each note (a note a call once wrote a line each).
TEST(ProveProxyBounds, CallsMakeABoundedLog) {
  Served s({});
  ASSERT_FALSE(s.url.empty()) << s.proxy->out << s.proxy->err;
  constexpr int CALLS = 2000;
  constexpr size_t KINDS = 4, LINE = 512;
  const std::pair<const char*, Json> rows[] = {
      {"vyn_get_method_id", Json::array({7, "nothing"})},
      {"vyn_prove_ups_start", Json::array({Json::object()})},
      {"vyn_prove_zk_sign", Json::array({Json::object()})},
  };
  auto client = vyn_rollup_utils::rpc::HttpClient::create(s.url);
  ASSERT_TRUE(client);
  for (const auto& [method, params] : rows) {
    SCOPED_TRACE(method);
    s.proxy->drain(std::chrono::milliseconds(100));
    const size_t before = s.proxy->out.size() + s.proxy->err.size();
    const auto t0 = std::chrono::steady_clock::now();
    std::atomic<bool> done{false};
    std::string failed;
    const std::string body = rpc_request(method, params).dump();
    std::thread caller([&] {
      for (int i = 0; i < CALLS && failed.empty(); ++i) {
        auto r = client->post(body);
        if (!r || r->status != 200) failed = r ? std::to_string(r->status) + " " + r->body.substr(0, 200) : r.error().message;
      }
      done = true;
    });
    while (!done) s.proxy->drain(std::chrono::milliseconds(100));
    caller.join();
    s.proxy->drain(std::chrono::milliseconds(300));
    ASSERT_TRUE(failed.empty()) << failed;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0).count();
    const size_t logged = s.proxy->out.size() + s.proxy->err.size() - before;
    EXPECT_LE(logged, (static_cast<size_t>(seconds) + 2) * KINDS * LINE)
        << logged << " bytes logged in " << seconds << " s for " << CALLS << " calls";
  }
}

}  // namespace
