#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "vyn_rollup_utils/rpc/client.hpp"
#include "vyn_rollup_utils/rpc/jsonrpc.hpp"

using namespace vyn_rollup_utils::rpc;
namespace asio = boost::asio;

namespace {

MethodTable sample_table() {
  MethodTable t;
  EXPECT_TRUE(t.add_sync("echo", [](const Json& p) -> MethodResult { return p; }));
  EXPECT_TRUE(t.add_sync("fail", [](const Json&) -> MethodResult {
    return std::unexpected(ErrorObject{1, "outer message", std::nullopt});
  }));
  EXPECT_TRUE(t.add_sync("throws", [](const Json&) -> MethodResult { throw std::runtime_error("boom"); }));
  EXPECT_TRUE(t.add_sync("needs_int", [](const Json& p) -> MethodResult {
    const Json* v = param(p, 0, {"value"});
    if (!v || !v->is_number_integer()) return std::unexpected(ErrorObject::invalid_params());
    return *v;
  }));
  return t;
}

std::optional<Json> run(const MethodTable& t, std::string_view body) {
  asio::io_context ioc;
  auto fut = asio::co_spawn(ioc, dispatch(t, body), asio::use_future);
  ioc.run();
  auto reply = fut.get();
  if (!reply) return std::nullopt;
  return Json::parse(*reply);
}

}  // namespace

TEST(RpcMethodTable, RepeatedNameAndMergeAreRefused) {
  MethodTable a = sample_table();
  EXPECT_FALSE(a.add_sync("echo", [](const Json&) -> MethodResult { return nullptr; }));
  MethodTable b;
  ASSERT_TRUE(b.add_sync("other", [](const Json&) -> MethodResult { return 1; }));
  ASSERT_TRUE(b.add_sync("echo", [](const Json&) -> MethodResult { return 2; }));
  auto merged = a.merge(std::move(b));
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().message, "method already registered: echo");
  EXPECT_EQ(a.find("other"), nullptr);  // a failed merge changes nothing

  MethodTable c;
  ASSERT_TRUE(c.add_sync("z", [](const Json&) -> MethodResult { return 1; }));
  ASSERT_TRUE(a.merge(std::move(c)));
  EXPECT_EQ(a.names(), (std::vector<std::string>{"echo", "fail", "throws", "needs_int", "z"}));
}

TEST(RpcDispatch, StandardErrorsAndResults) {
  const MethodTable t = sample_table();
  struct Case {
    std::string body;
    Json id;
    std::optional<int64_t> code;
  };
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":7,"method":"echo","params":[1,2]})", 7, std::nullopt},
      {R"({"jsonrpc":"2.0","id":"s","method":"echo","params":{"a":1}})", "s", std::nullopt},
      {R"({"jsonrpc":"2.0","id":1,"method":"echo"})", 1, std::nullopt},
      {R"({"jsonrpc":"2.0","id":1,"method":"echo","params":3})", 1, error_code::INVALID_REQUEST},
      {R"({"jsonrpc":"1.0","id":1,"method":"echo"})", 1, error_code::INVALID_REQUEST},
      {R"({"jsonrpc":"2.0","id":1,"method":5})", 1, error_code::INVALID_REQUEST},
      {R"({"jsonrpc":"2.0","id":{},"method":"echo"})", nullptr, error_code::INVALID_REQUEST},
      {R"(["not an object"])", nullptr, error_code::INVALID_REQUEST},
      {R"([])", nullptr, error_code::INVALID_REQUEST},
      {R"({"jsonrpc":"2.0","id":1,"method":"nope"})", 1, error_code::METHOD_NOT_FOUND},
      {R"({"jsonrpc":"2.0","id":1,"method":"needs_int","params":["x"]})", 1, error_code::INVALID_PARAMS},
      {R"({"jsonrpc":"2.0","id":1,"method":"throws"})", 1, error_code::INTERNAL_ERROR},
      {R"({"jsonrpc":"2.0","id":1,"method":"fail"})", 1, 1},
      {R"({"jsonrpc":"2.0","id":1,"method":)", nullptr, error_code::PARSE_ERROR},
      {R"({"jsonrpc":"2.0","id":1,"method":"echo","method":"fail"})", nullptr, error_code::PARSE_ERROR},
      {std::string(600, '[') + std::string(600, ']'), nullptr, error_code::PARSE_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    auto reply = run(t, c.body);
    ASSERT_TRUE(reply);
    if (reply->is_array()) reply = (*reply)[0];
    EXPECT_EQ((*reply)["jsonrpc"], "2.0");
    EXPECT_EQ((*reply)["id"], c.id);
    if (c.code) {
      ASSERT_TRUE(reply->contains("error")) << reply->dump();
      EXPECT_EQ((*reply)["error"]["code"], *c.code);
      EXPECT_FALSE(reply->contains("result"));
    } else {
      EXPECT_TRUE(reply->contains("result")) << reply->dump();
    }
  }
  auto fail = run(t, R"({"jsonrpc":"2.0","id":1,"method":"fail"})");
  EXPECT_EQ((*fail)["error"], (Json{{"code", 1}, {"message", "outer message"}}));
}

TEST(RpcDispatch, NotificationsAndBatches) {
  const MethodTable t = sample_table();
  EXPECT_FALSE(run(t, R"({"jsonrpc":"2.0","method":"echo","params":[1]})"));
  EXPECT_FALSE(run(t, R"({"jsonrpc":"2.0","method":"nope"})"));
  auto batch = run(t, R"([{"jsonrpc":"2.0","id":1,"method":"echo","params":[1]},
                          {"jsonrpc":"2.0","method":"echo"},
                          {"jsonrpc":"2.0","id":2,"method":"nope"}])");
  ASSERT_TRUE(batch && batch->is_array());
  ASSERT_EQ(batch->size(), 2u);
  EXPECT_EQ((*batch)[0]["result"], Json::array({1}));
  EXPECT_EQ((*batch)[1]["error"]["code"], error_code::METHOD_NOT_FOUND);
}

TEST(RpcJson, NestingBoundAndFieldWords) {
  EXPECT_TRUE(parse_json(std::string(512, '[') + std::string(512, ']')));
  auto deep = parse_json(std::string(513, '[') + std::string(513, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "JSON nested deeper than 512 levels");
  auto dup = parse_json(R"({"a":1,"b":{"a":2,"c":3},"c":[{"a":1}],"a":4})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate field `a`");
  EXPECT_EQ(parse_json(R"({"a":1,"b":{"a":2}})").value()["b"]["a"], 2);
  EXPECT_FALSE(parse_json("{\"a\":1} x"));
  EXPECT_FALSE(parse_json(""));
  // Brackets inside strings do not count.
  EXPECT_TRUE(parse_json("[\"" + std::string(1000, '[') + "\\\"\"]"));

  EXPECT_EQ(read_field_word(Json::parse("18446744069414584320")).value(), GOLDILOCKS_P - 1);
  EXPECT_FALSE(read_field_word(Json::parse("18446744069414584321")));
  EXPECT_FALSE(read_field_word(Json::parse("18446744073709551615")));
  EXPECT_FALSE(read_field_word(Json::parse("-1")));
  EXPECT_FALSE(read_field_word(Json::parse("1.5")));
  EXPECT_FALSE(read_field_word(Json::parse("\"1\"")));
}

TEST(RpcClientReply, IdsShapesAndErrors) {
  auto reply = [](std::string body, long status = 200) { return RpcClient::read_reply(HttpReply{status, std::move(body), {}}, 5); };
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":5,"result":[1,2]})").value(), Json::array({1, 2}));
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":5,"result":null})").value(), nullptr);
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":6,"result":1})").error().kind, ClientErrorKind::WrongId);
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":"5","result":1})").error().kind, ClientErrorKind::WrongId);
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","result":1})").error().kind, ClientErrorKind::WrongId);
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":5})").error().kind, ClientErrorKind::BadReply);
  EXPECT_EQ(reply(R"({"id":5,"result":1})").error().kind, ClientErrorKind::BadReply);
  EXPECT_EQ(reply("[1]").error().kind, ClientErrorKind::BadReply);
  EXPECT_EQ(reply(std::string(513, '[') + std::string(513, ']')).error().kind, ClientErrorKind::BadReply);
  EXPECT_EQ(reply("gateway down", 502).error().kind, ClientErrorKind::HttpStatus);
  auto err = reply(R"({"jsonrpc":"2.0","id":5,"error":{"code":-32001,"message":"Invalid signature or expired"}})");
  ASSERT_EQ(err.error().kind, ClientErrorKind::Rpc);
  EXPECT_EQ(err.error().rpc->code, -32001);
  EXPECT_EQ(err.error().message, "JSON-RPC error -32001: Invalid signature or expired");
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})").error().kind,
            ClientErrorKind::Rpc);
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":9,"error":{"code":-32700,"message":"Parse error"}})").error().kind,
            ClientErrorKind::WrongId);

  EXPECT_EQ(RpcClient::create("ftp://example").error().kind, ClientErrorKind::InvalidUrl);
  EXPECT_EQ(RpcClient::create("localhost:80").error().kind, ClientErrorKind::InvalidUrl);
}
