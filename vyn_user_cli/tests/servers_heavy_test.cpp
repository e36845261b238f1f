// prove-proxy as users start it: every session circuit is built (seconds, some GB), then it
// serves. A port in use fails after the build with status 1; a signal during the build ends
// it with 0 once the build is done; serving, it answers curl and stops on Ctrl-C with 0.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "recording_node.hpp"
#include "vyn_prover/local/native/wire.hpp"
#include "vynlang_core/exec_context.hpp"
#include "vynlang_core/zvk/vm/code_definition.hpp"
#include "vynlang_core/zvk/vm/compile.hpp"
#include "run_cli.hpp"
#include "servers_support.hpp"

namespace {

using namespace user_cli_test;

constexpr auto BUILD = std::chrono::seconds(900);

// A contract of one function returning its input times `k`, as a registration sends it.
Json code_json(uint64_t k, size_t functions = 1) {
  vynlang_core::VExecContext ctx;
  const auto x = ctx.add_input();
  const auto y = ctx.op_mul(x, vynlang_core::make_inline_ref(vynlang_core::ZVKOpType::Constant, k)).value();
  const std::vector outputs{y};
  const auto f = vynlang_core::VYNCompileResult::compile_exec("times", 1, ctx, outputs).value();
  vyn_data::vdata::ContractCodeDefinition code;
  code.state_tree_height = 16;
  for (size_t i = 0; i < functions; ++i) code.functions.push_back(vynlang_core::zorvik_fc_to_cfc_code_definition(f));
  return vyn_prover::local::native::wire::write(code);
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
  // A client cannot put its code under an id another client's code holds, nor ask for more
  // functions than the bound; the same code again is a success.
  const auto register_code = [&](Json code, uint64_t id = 7) {
    const Json body{{"jsonrpc", "2.0"}, {"method", "vyn_register_contract_circuits"},
                    {"params", {{"contract_id", id}, {"contract_code", std::move(code)}}}, {"id", 3}};
    write_file(dir / "register.json", body.dump());
    const HttpAnswer r = curl({"-H", "content-type: application/json", "--data-binary", "@" + (dir / "register.json").string(), url});
    EXPECT_EQ(r.status, 200) << r.body.substr(0, 200);
    return Json::parse(r.body, nullptr, false);
  };
  EXPECT_TRUE(register_code(code_json(3))["result"].is_null());
  EXPECT_TRUE(register_code(code_json(3))["result"].is_null());
  const Json other = register_code(code_json(5));
  EXPECT_NE(other["error"].dump().find("contract 7 is already registered with different code"), std::string::npos) << other.dump();
  const Json wide = register_code(code_json(5, 65), 8);
  EXPECT_NE(wide["error"].dump().find("65 functions, at most 64"), std::string::npos) << wide.dump();
  const Json method = Json::parse(curl({"-H", "content-type: application/json", "--data-binary",
                                        R"({"jsonrpc":"2.0","method":"vyn_get_method_id","params":[7,"times"],"id":4})", url})
                                       .body,
                                   nullptr, false);
  EXPECT_EQ(method["result"], 0) << method.dump();
  proxy.signal(SIGINT);
  EXPECT_EQ(proxy.finish(std::chrono::seconds(60)), 0);
  EXPECT_NE(proxy.out.find("Ctrl-C signal received, cleaning up..."), std::string::npos);
}

}  // namespace
