/*
 * Checks the server and client sides of a JSON-RPC library on bodies given as strings rather than
 * received over a network. On the server side a test fills a MethodTable, spawns dispatch on its
 * own io_context, runs that context until it has no work left and then reads the reply from a
 * future. On the client side canned HttpReply values go straight into RpcClient's static readers.
 * Several tests hold two routes to one answer, such as fast and general parser or text and tree
 * form, and require them to agree. Expected reply strings are compared byte for byte in places, so
 * member order and spacing in the output count as behaviour.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "vyn_rollup_utils/rpc/client.hpp"
#include "vyn_rollup_utils/rpc/json_paths.hpp"
#include "vyn_rollup_utils/rpc/jsonrpc.hpp"

using namespace vyn_rollup_utils::rpc;
namespace asio = boost::asio;

namespace {

// Covers the ways a handler can end: a result, a returned error, a thrown exception and a refusal
// of its own params. Registration is itself checked, because add_sync reports through its return
// value whether the name was taken in; a silent refusal here would later look like a dispatch
// fault.
MethodTable sample_table() {
  MethodTable t;
  EXPECT_TRUE(t.add_sync("echo", [](const Json& p) -> MethodResult { return p; }));
  EXPECT_TRUE(t.add_sync("fail", [](const Json&) -> MethodResult {
    return std::unexpected(ErrorObject{1, "outer message", std::nullopt});
  }));
  EXPECT_TRUE(t.add_sync("throws", [](const Json&) -> MethodResult { throw std::runtime_error("boom"); }));
  EXPECT_TRUE(t.add_sync("needs_int", [](const Json& p) -> MethodResult {
    // The pointer is null when the params hold no such value, so it is tested before its type is.
    // With params ["x"] it points at a string and the integer test turns that into INVALID_PARAMS.
    const Json* v = param(p, 0, {"value"});
    if (!v || !v->is_number_integer()) return std::unexpected(ErrorObject::invalid_params());
    return *v;
  }));
  return t;
}

// Drives one dispatch to its end on the calling thread. The coroutine makes its progress inside
// ioc.run(), so fut.get() has to come after it: called earlier it would block the one thread able
// to complete the future. The table and the body must stay alive until run() returns. An empty
// optional means that dispatch produced no reply, as for a notification, while reply text that is
// not JSON throws from the parse and fails the test.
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
  // The incoming table holds one new name and one clash, with the new name registered first. A
  // merge that inserted as it went would have added "other" before it met "echo", which the find
  // below would reveal.
  auto merged = a.merge(std::move(b));
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error().message, "method already registered: echo");
  EXPECT_EQ(a.find("other"), nullptr);  // a failed merge changes nothing

  MethodTable c;
  ASSERT_TRUE(c.add_sync("z", [](const Json&) -> MethodResult { return 1; }));
  ASSERT_TRUE(a.merge(std::move(c)));
  // Names come back in order of registration, not sorted, with the merged table's name after those
  // already there.
  EXPECT_EQ(a.names(), (std::vector<std::string>{"echo", "fail", "throws", "needs_int", "z"}));
}

TEST(RpcDispatch, StandardErrorsAndResults) {
  const MethodTable t = sample_table();
  struct Case {
    std::string body;
    // The id the reply must carry; nullptr stands for JSON null, expected where the request's id
    // could not be taken from the body.
    Json id;
    // Empty when a result is expected, otherwise the exact error code.
    std::optional<int64_t> code;
  };
  // Some rows fix the order of the checks. With "params":3 a known method gives INVALID_PARAMS but
  // an unknown one gives METHOD_NOT_FOUND, so the name is looked up before the shape of the params
  // is judged. Params that are present but null are refused, while absent params are accepted. A
  // repeated "method" member is a parse error with a null id, not a case of the last one winning.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":7,"method":"echo","params":[1,2]})", 7, std::nullopt},
      {R"({"jsonrpc":"2.0","id":"s","method":"echo","params":{"a":1}})", "s", std::nullopt},
      {R"({"jsonrpc":"2.0","id":1,"method":"echo"})", 1, std::nullopt},
      {R"({"jsonrpc":"2.0","id":1,"method":"echo","params":3})", 1, error_code::INVALID_PARAMS},
      {R"({"jsonrpc":"2.0","id":1,"method":"echo","params":"x"})", 1, error_code::INVALID_PARAMS},
      {R"({"jsonrpc":"2.0","id":1,"method":"echo","params":null})", 1, error_code::INVALID_PARAMS},
      {R"({"jsonrpc":"2.0","id":1,"method":"nope","params":3})", 1, error_code::METHOD_NOT_FOUND},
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
      // JSON, but past the nesting bound: refused as a request past a bound is.
      {std::string(600, '[') + std::string(600, ']'), nullptr, error_code::INVALID_REQUEST},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 80));
    auto reply = run(t, c.body);
    ASSERT_TRUE(reply);
    // The one-element batch is answered with an array, so its element is unwrapped to let the same
    // checks serve both reply shapes.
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
  // Comparing the whole error object also proves that no "data" member is written when the handler
  // gave std::nullopt for it.
  EXPECT_EQ((*fail)["error"], (Json{{"code", 1}, {"message", "outer message"}}));
}

TEST(RpcDispatch, NotificationsAndBatches) {
  const MethodTable t = sample_table();
  // No id means no reply, and that holds for an unknown method too: the error is dropped instead
  // of being sent with a null id.
  EXPECT_FALSE(run(t, R"({"jsonrpc":"2.0","method":"echo","params":[1]})"));
  EXPECT_FALSE(run(t, R"({"jsonrpc":"2.0","method":"nope"})"));
  auto batch = run(t, R"([{"jsonrpc":"2.0","id":1,"method":"echo","params":[1]},
                          {"jsonrpc":"2.0","method":"echo"},
                          {"jsonrpc":"2.0","id":2,"method":"nope"}])");
  ASSERT_TRUE(batch && batch->is_array());
  // Three elements went in and two come out, since the notification in the middle leaves no gap or
  // null. The reply at index 1 therefore belongs to id 2.
  ASSERT_EQ(batch->size(), 2u);
  EXPECT_EQ((*batch)[0]["result"], Json::array({1}));
  EXPECT_EQ((*batch)[1]["error"]["code"], error_code::METHOD_NOT_FOUND);
}

// Builds a batch of n echo requests with ids 0 to n-1, putting a comma before each element but the
// first. For n = 0 the text is "[]", which dispatch treats as an invalid request and not as an
// empty batch.
std::string echo_batch(size_t n) {
  std::string body = "[";
  for (size_t i = 0; i < n; ++i)
    body += (i ? "," : "") + std::string(R"({"jsonrpc":"2.0","id":)") + std::to_string(i) + R"(,"method":"echo"})";
  return body + "]";
}

TEST(RpcDispatch, BatchLengthIsBounded) {
  const MethodTable t = sample_table();
  // The limit is inclusive: exactly DEFAULT_BATCH_LIMIT requests are answered in full, and one
  // more is refused below.
  auto full = run(t, echo_batch(DEFAULT_BATCH_LIMIT));
  ASSERT_TRUE(full && full->is_array());
  EXPECT_EQ(full->size(), DEFAULT_BATCH_LIMIT);
  // One error for the whole batch, whatever its elements are.
  std::string zeros = "[0";
  // Gives 5,000,001 elements in about 10 MB of text. None of them is a valid request, so answering
  // them one by one would make a reply far larger than the body.
  for (int i = 0; i < 5'000'000; ++i) zeros += ",0";
  zeros += "]";
  for (const std::string& body : {echo_batch(DEFAULT_BATCH_LIMIT + 1), zeros}) {
    auto over = run(t, body);
    // The refusal is a lone object, not an array holding one error, and its id is null because it
    // belongs to no single element.
    ASSERT_TRUE(over && over->is_object());
    EXPECT_EQ((*over)["id"], nullptr);
    EXPECT_EQ((*over)["error"]["code"], error_code::INVALID_REQUEST);
    EXPECT_EQ((*over)["error"]["message"], "batch too large");
  }
}

TEST(RpcDispatch, ABodysCallsShareOneWorkBudget) {
  // "ids" costs one unit per id: each call passes a cap of its own, a batch of them adds up.
  std::atomic<int> calls{0};
  // The handlers capture the counter by reference, so it is declared before the table and outlives
  // it.
  MethodTable t;
  ASSERT_TRUE(t.add_sync("ids", [&](const Json& p) -> MethodResult {
    ++calls;
    return p.size();
  }));
  ASSERT_TRUE(t.add_sync("plain", [&](const Json&) -> MethodResult {
    ++calls;
    return 0;
  }));
  // A cost can be attached only to a name already registered, so set_cost has to follow add_sync.
  EXPECT_FALSE(t.set_cost("missing", [](const Json&) { return size_t{1}; }));
  // Params may also be an object or absent, hence the fallback of one unit when there is no array
  // to count. An empty array costs zero by this function.
  ASSERT_TRUE(t.set_cost("ids", [](const Json& p) { return p.is_array() ? p.size() : size_t{1}; }));
  // Changes the work limit alone and leaves the other limits at their defaults. A body that gets
  // no reply comes back as a null Json, so callers can index the outcome without unwrapping an
  // optional.
  const auto run_limited = [&](std::string_view body, size_t work) {
    DispatchLimits limits;
    limits.work_limit = work;
    asio::io_context ioc;
    auto fut = asio::co_spawn(ioc, dispatch(t, body, limits), asio::use_future);
    ioc.run();
    auto r = fut.get();
    return r ? Json::parse(*r) : Json();
  };
  // Makes a request whose params are the numbers 0 to n-1, so that n is exactly what the cost
  // function of "ids" will count.
  const auto call = [](int id, const std::string& method, size_t n) {
    Json params = Json::array();
    for (size_t i = 0; i < n; ++i) params.push_back(i);
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump();
  };
  // With a budget of 10 the limit is inclusive: 5 + 5 = 10 runs and 6 + 6 = 12 does not, though
  // each 6 would fit alone. "plain" has no cost function and counts as one, so 1 + 9 = 10 runs and
  // 1 + 1 + 9 = 11 is refused.
  struct Case {
    std::string name, body;
    bool refused;
  } cases[] = {
      {"one call at the budget", call(1, "ids", 10), false},
      {"one call past it", call(2, "ids", 11), true},
      {"a batch within it", "[" + call(1, "ids", 5) + "," + call(2, "ids", 5) + "]", false},
      {"a batch of calls that each fit", "[" + call(1, "ids", 6) + "," + call(2, "ids", 6) + "]", true},
      {"plain calls count one each", "[" + call(1, "plain", 0) + "," + call(2, "ids", 9) + "]", false},
      {"and add up", "[" + call(1, "plain", 0) + "," + call(2, "plain", 0) + "," + call(3, "ids", 9) + "]", true},
  };
  for (const auto& c : cases) {
    // The counter is shared by the whole table of cases, so it is cleared before each body; a
    // leftover count would fail the check that nothing ran.
    calls = 0;
    const Json reply = run_limited(c.body, 10);
    if (!c.refused) {
      EXPECT_GT(calls.load(), 0) << c.name;
      continue;
    }
    // Zero calls shows that the costs are added up before the first handler starts. If they were
    // charged as the batch went along, the first call of 6 units would already have run when the
    // second was refused.
    EXPECT_EQ(calls.load(), 0) << c.name << ": nothing runs in a refused body";
    ASSERT_TRUE(reply.is_object()) << c.name << ": " << reply.dump();
    EXPECT_EQ(reply["error"]["code"], error_code::INVALID_REQUEST) << c.name;
    EXPECT_EQ(reply["error"]["message"], "request too costly") << c.name;
  }
  // A single call keeps its id in the refusal.
  EXPECT_EQ(run_limited(call(2, "ids", 11), 10)["id"], 2);
}

TEST(RpcDispatch, ABatchStartsNoCallPastItsDeadline) {
  MethodTable t;
  // The sleep blocks the thread that runs the io_context, so the calls of the batch cannot overlap
  // and their times add up.
  ASSERT_TRUE(t.add_sync("slow", [](const Json&) -> MethodResult {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return 1;
  }));
  DispatchLimits limits;
  // With calls of 30 ms, the first starts at 0 and the second near 30, both inside the 50 ms. The
  // third would start near 60 and is refused, as are those after it. The deadline is looked at
  // between calls; a handler already running is left to finish.
  limits.deadline = std::chrono::milliseconds(50);
  std::string body = "[";
  for (int i = 0; i < 10; ++i)
    body += (i ? "," : "") + std::string(R"({"jsonrpc":"2.0","method":"slow","id":)") + std::to_string(i) + "}";
  body += "]";
  asio::io_context ioc;
  const auto t0 = std::chrono::steady_clock::now();
  auto fut = asio::co_spawn(ioc, dispatch(t, body, limits), asio::use_future);
  ioc.run();
  const auto took = std::chrono::steady_clock::now() - t0;
  const Json reply = Json::parse(fut.get().value());
  // Requests that were not started still get an entry with their own id, so a client can match ten
  // replies to its ten requests.
  ASSERT_EQ(reply.size(), 10u);
  // Running the whole batch would take at least 300 ms, while stopping at the deadline takes about
  // 60. The bound sits between the two to leave room for a slow machine.
  EXPECT_LT(took, std::chrono::milliseconds(200));
  // Only the two ends of the batch are checked in detail, because how many calls in the middle get
  // to run depends on the scheduler.
  EXPECT_EQ(reply[0]["result"], 1);
  EXPECT_EQ(reply[9]["id"], 9);
  EXPECT_EQ(reply[9]["error"]["code"], -32000);
  EXPECT_EQ(reply[9]["error"]["message"], "busy");
}

TEST(RpcDispatch, ReplyBytesAreBoundedAcrossABatch) {
  MethodTable t;
  // The first param is the length of the returned string, so a test picks the size of a result by
  // number.
  ASSERT_TRUE(t.add_sync("text", [](const Json& p) -> MethodResult { return std::string(p[0].get<size_t>(), 'a'); }));
  const auto run_limited = [&](std::string_view body, size_t limit) {
    asio::io_context ioc;
    // The limits are filled by position, batch length first and reply bytes second, so this line
    // depends on the order of the members of DispatchLimits.
    auto fut = asio::co_spawn(ioc, dispatch(t, body, DispatchLimits{DEFAULT_BATCH_LIMIT, limit}), asio::use_future);
    ioc.run();
    return fut.get().value();
  };
  const auto call = [](int id, size_t n) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"text","params":[)" + std::to_string(n) + "]}";
  };
  // A single result over the bound: its error in its place.
  const std::string single = run_limited(call(7, 5000), 4096);
  // The bound applies to the whole reply text and not just to the result inside it.
  EXPECT_LE(single.size(), 4096u);
  const Json s = Json::parse(single);
  EXPECT_EQ(s["id"], 7);
  EXPECT_EQ(s["error"]["code"], error_code::INTERNAL_ERROR);
  EXPECT_EQ(s["error"]["message"], "response too large");
  // The envelope around the 4000 characters takes about 36 bytes, so the reply of some 4036 stays
  // below 4096.
  EXPECT_TRUE(Json::parse(run_limited(call(8, 4000), 4096)).contains("result"));

  // Two results fit; the third would pass the bound, so it and the small fourth become errors.
  const std::string body = "[" + call(1, 1500) + "," + call(2, 1500) + "," + call(3, 1500) + "," + call(4, 1) + "]";
  // The first two results use a little over 3000 bytes and a third would bring the total past
  // 4500. The fourth is one character and could have fitted, yet it is refused too: once a result
  // has overflowed, later requests in the batch get the error.
  const std::string text = run_limited(body, 4096);
  const Json b = Json::parse(text);
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[0]["result"].get<std::string>().size(), 1500u);
  EXPECT_EQ(b[1]["result"].get<std::string>().size(), 1500u);
  for (int i : {2, 3}) {
    EXPECT_EQ(b[i]["id"], i + 1);
    EXPECT_EQ(b[i]["error"]["message"], "response too large");
  }
  // The error entries are counted as well, so replacing results with errors must not itself push
  // the text over the bound.
  EXPECT_LE(text.size(), 4096u);
  // Past a full reply no request runs (its client is told it failed); a notification does.
  std::atomic<int> ran{0};
  // Registered after run_limited was defined, which works because that lambda holds the table by
  // reference.
  ASSERT_TRUE(t.add_sync("count", [&](const Json&) -> MethodResult { return ++ran; }));
  const std::string count = R"({"jsonrpc":"2.0","id":9,"method":"count","params":[]})";
  const std::string notify = R"({"jsonrpc":"2.0","method":"count","params":[]})";
  // Four elements give three replies. The 5000-character result overflows first, then both "count"
  // requests are refused unrun, and the notification between them runs because it adds nothing to
  // the reply. That leaves the counter at 1.
  const Json after = Json::parse(run_limited("[" + call(1, 5000) + "," + count + "," + notify + "," + count + "]", 4096));
  ASSERT_EQ(after.size(), 3u);
  for (const auto& a : after) EXPECT_EQ(a["error"]["message"], "response too large");
  EXPECT_EQ(after[1]["id"], 9);
  EXPECT_EQ(ran, 1);
  // Unbounded by default but for the standard cap: the same batch answers whole.
  EXPECT_EQ(Json::parse(run_limited(body, DEFAULT_REPLY_LIMIT))[3]["result"], "a");

  // An error reply is bounded as a result is, on the text path as on the tree path.
  MethodTable errors;
  const auto big_error = [](size_t n) { return ErrorObject{7, "refused", Json(std::string(n, 'e'))}; };
  // The two handlers are the tree form, which takes parsed params, and the text form, which takes
  // their raw text and so parses it itself. Both build the same error, so a difference in the
  // outcome comes from the dispatch path.
  ASSERT_TRUE(errors.add_text(
      "fail",
      [&](const Json& p) -> asio::awaitable<MethodResult> { co_return std::unexpected(big_error(p[0].get<size_t>())); },
      [&](std::string_view p) -> asio::awaitable<std::optional<TextResult>> {
        co_return TextResult(std::unexpected(big_error(Json::parse(p)[0].get<size_t>())));
      }));
  // Registers just the tree handler under a second name. With no text form attached, "fail_tree"
  // has to go through the tree path, while "fail" can take the text path.
  ASSERT_TRUE(errors.add("fail_tree", *errors.find("fail")));
  for (const std::string method : {"fail", "fail_tree"}) {
    SCOPED_TRACE(method);
    const auto answer = [&](size_t n) {
      asio::io_context ioc;
      const std::string request =
          R"({"jsonrpc":"2.0","id":3,"method":")" + method + R"(","params":[)" + std::to_string(n) + "]}";
      auto fut = asio::co_spawn(ioc, dispatch(errors, request, DispatchLimits{DEFAULT_BATCH_LIMIT, 4096}), asio::use_future);
      ioc.run();
      return fut.get().value();
    };
    const std::string over = answer(5000);
    EXPECT_LE(over.size(), 4096u);
    EXPECT_EQ(Json::parse(over)["error"]["message"], "response too large");
    EXPECT_EQ(Json::parse(over)["id"], 3);
    // An error that fits passes through with the handler's own message, so the bound replaces
    // oversized errors and leaves the others as they are.
    EXPECT_EQ(Json::parse(answer(100))["error"]["message"], "refused");
  }
}

TEST(RpcJson, NestingBoundAndFieldWords) {
  // The nesting bound is inclusive: 512 levels parse and 513 do not.
  EXPECT_TRUE(parse_json(std::string(512, '[') + std::string(512, ']')));
  auto deep = parse_json(std::string(513, '[') + std::string(513, ']'));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), "JSON nested deeper than 512 levels");
  // Names are compared within one object at a time. The "a" inside "b" and the one inside the
  // array are allowed; it is the second "a" of the outermost object that is refused.
  auto dup = parse_json(R"({"a":1,"b":{"a":2,"c":3},"c":[{"a":1}],"a":4})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error(), "duplicate field `a`");
  EXPECT_EQ(parse_json(R"({"a":1,"b":{"a":2}})").value()["b"]["a"], 2);
  EXPECT_FALSE(parse_json("{\"a\":1} x"));
  EXPECT_FALSE(parse_json(""));
  // Brackets inside strings do not count.
  EXPECT_TRUE(parse_json("[\"" + std::string(1000, '[') + "\\\"\"]"));

  // The Goldilocks prime is 2^64 - 2^32 + 1 = 18446744069414584321, so the largest word is one
  // less. The prime itself is refused and not reduced to 0, as is 2^64 - 1, although both fit in
  // 64 bits. This keeps one spelling for each field value.
  EXPECT_EQ(read_field_word(Json::parse("18446744069414584320")).value(), GOLDILOCKS_P - 1);
  EXPECT_FALSE(read_field_word(Json::parse("18446744069414584321")));
  EXPECT_FALSE(read_field_word(Json::parse("18446744073709551615")));
  EXPECT_FALSE(read_field_word(Json::parse("-1")));
  EXPECT_FALSE(read_field_word(Json::parse("1.5")));
  EXPECT_FALSE(read_field_word(Json::parse("\"1\"")));
}

// Equal as values and as the library's types (1u, 1 and 1.0 compare equal otherwise).
bool same_typed(const Json& a, const Json& b) {
  if (a.type() != b.type()) return false;
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!same_typed(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    // Walks both objects in step, which relies on equal sets of keys being iterated in the same
    // order. The size check above keeps k from running past its end while i is still going.
    for (auto i = a.begin(), k = b.begin(); i != a.end(); ++i, ++k)
      if (i.key() != k.key() || !same_typed(i.value(), k.value())) return false;
    return true;
  }
  return a == b;
}

// The fast path takes the wire's usual shapes and leaves the rest to the general parser;
// either way the reader answers what the general parser answers.
TEST(RpcJson, FastPathAgreesWithTheGeneralParser) {
  struct Case {
    std::string text;
    bool fast;  // whether the fast path answers
  };
  // The integer rows sit on the edges of the 64-bit types: 2^64 - 1 and -2^63 are taken, one step
  // beyond either is left to the general parser, and 184467440737095516150 is ten times the
  // unsigned maximum, so a check on the last digit alone would not be enough. The row with a NUL
  // byte passes its length, 5, because a string built from the bare literal would end at that
  // byte.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"m","params":[[0,255,7],{"a":"x"}]})", true},
      {" \t\r\n[ 1 ,\n2 ]\n", true},
      {"[]", true},
      {"{}", true},
      {"[[],{},[[]]]", true},
      {R"("a\"b\\c\/d\be\ff\ng\rh\ti")", true},
      {"\"\x7f\"", true},
      {"true", true},
      {"false", true},
      {"null", true},
      {"0", true},
      {"-0", true},
      {"7", true},
      {"18446744073709551615", true},
      {"9999999999999999999", true},
      {"-9223372036854775808", true},
      {"-9223372036854775807", true},
      {R"({"b":1,"a":[-1,2]})", true},
      {R"({"":0})", true},
      // Left to the general parser: values it reads...
      {"18446744073709551616", false},
      {"99999999999999999999", false},
      {"184467440737095516150", false},
      {"-9223372036854775809", false},
      {"1.5", false},
      {"1e3", false},
      {"-0.0", false},
      {"1E-2", false},
      {R"("\u00e9")", false},
      {R"("\ud83d\ude00")", false},
      {"\"\xc3\xa9\"", false},
      // ...and everything it refuses, with its own message.
      {"", false},
      {" ", false},
      {"01", false},
      {"-", false},
      {"-a", false},
      {"+1", false},
      {"[1,]", false},
      {"[1 2]", false},
      {"{\"a\":1,}", false},
      {"{\"a\" 1}", false},
      {"{a:1}", false},
      {"[1", false},
      {"\"abc", false},
      {"\"a\x01\"", false},
      {"\"\\x\"", false},
      {"tru", false},
      {"nul", false},
      {"truex", false},
      {"[1]]", false},
      {"1 2", false},
      {std::string("[1,\0]", 5), false},
      {"\"\xff\"", false},
      {R"({"a":1,"a":2})", false},
      {R"([{"a":1},{"b":{"c":1,"c":2}}])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto fast = detail::parse_json_fast(c.text);
    // Checked in both directions. A fast path that declined a usual shape would still give right
    // answers through parse_json, so a lost shortcut would otherwise go unnoticed.
    EXPECT_EQ(fast.has_value(), c.fast);
    const auto general = detail::parse_json_general(c.text);
    if (fast) {
      // The fast path may decline text that the general parser reads, but it must not accept text
      // that the general parser refuses.
      ASSERT_TRUE(general) << general.error();
      EXPECT_TRUE(same_typed(*fast, *general)) << fast->dump() << " against " << general->dump();
    }
    const auto whole = parse_json(c.text);
    // When the fast path declines, the caller must see the general parser's value or its exact
    // message, with no sign that another parser was tried first.
    ASSERT_EQ(whole.has_value(), general.has_value());
    if (whole) EXPECT_TRUE(same_typed(*whole, *general));
    else EXPECT_EQ(whole.error(), general.error());
  }
  // The sign decides the stored number type, and both parsers must choose alike because same_typed
  // tells signed from unsigned.
  EXPECT_TRUE(detail::parse_json_fast("-5")->is_number_integer());
  EXPECT_TRUE(detail::parse_json_fast("5")->is_number_unsigned());
  EXPECT_EQ(parse_json(R"({"a":1,"a":2})").error(), "duplicate field `a`");
  // Deeper than the bound: the fast path gives up rather than recursing on.
  EXPECT_FALSE(detail::parse_json_fast(std::string(513, '[') + std::string(513, ']')));
  EXPECT_TRUE(detail::parse_json_fast(std::string(512, '[') + std::string(512, ']')));
}

TEST(RpcClientReply, IdsShapesAndErrors) {
  // Reads a canned body as the answer to request id 5; the status is 200 unless a case says
  // otherwise.
  auto reply = [](std::string body, long status = 200) { return RpcClient::read_reply(HttpReply{status, std::move(body), {}}, 5); };
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":5,"result":[1,2]})").value(), Json::array({1, 2}));
  // A null result is a success holding null, unlike a reply with no "result" member, which is a
  // BadReply further down.
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":5,"result":null})").value(), nullptr);
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":6,"result":1})").error().kind, ClientErrorKind::WrongId);
  // Ids are matched by type as well as by value, so the string "5" does not answer the number 5.
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":"5","result":1})").error().kind, ClientErrorKind::WrongId);
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","result":1})").error().kind, ClientErrorKind::WrongId);
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":5})").error().kind, ClientErrorKind::BadReply);
  EXPECT_EQ(reply(R"({"id":5,"result":1})").error().kind, ClientErrorKind::BadReply);
  EXPECT_EQ(reply("[1]").error().kind, ClientErrorKind::BadReply);
  EXPECT_EQ(reply(std::string(513, '[') + std::string(513, ']')).error().kind, ClientErrorKind::BadReply);
  // The status decides here: a 502 with a plain text body is reported as HttpStatus, not as a body
  // that failed to parse.
  EXPECT_EQ(reply("gateway down", 502).error().kind, ClientErrorKind::HttpStatus);
  auto err = reply(R"({"jsonrpc":"2.0","id":5,"error":{"code":-32001,"message":"Invalid signature or expired"}})");
  ASSERT_EQ(err.error().kind, ClientErrorKind::Rpc);
  EXPECT_EQ(err.error().rpc->code, -32001);
  EXPECT_EQ(err.error().message, "JSON-RPC error -32001: Invalid signature or expired");
  // A null id is accepted on an error, since a server that could not parse the request has no id
  // to send back. An error bearing a different id, as in the next case, still counts as someone
  // else's reply.
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})").error().kind,
            ClientErrorKind::Rpc);
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":9,"error":{"code":-32700,"message":"Parse error"}})").error().kind,
            ClientErrorKind::WrongId);

  EXPECT_EQ(RpcClient::create("ftp://example").error().kind, ClientErrorKind::InvalidUrl);
  // Without "://" the text has no http scheme to go by, so a bare host and port is refused like a
  // foreign scheme.
  EXPECT_EQ(RpcClient::create("localhost:80").error().kind, ClientErrorKind::InvalidUrl);
}

// A peer's error enters the client's error value cut: a message or data of any length
// leaves at most a log line of each, whichever later log, error or answer writes it.
TEST(RpcClientReply, APeersLongErrorIsCutWhereItEntersTheErrorValue) {
  const std::string words(200'000, 'w');
  // The long text is put in both the message and the data, because each is cut separately; the
  // body comes to over 400,000 bytes.
  const std::string body = R"({"jsonrpc":"2.0","id":5,"error":{"code":-32000,"message":")" + words +
                           R"(","data":{"why":")" + words + R"("}}})";
  for (const bool as_text : {false, true}) {
    const HttpReply r{200, body, {}};
    const ClientError e = as_text ? RpcClient::read_reply_text(r, 5).error() : RpcClient::read_reply(r, 5).error();
    ASSERT_EQ(e.kind, ClientErrorKind::Rpc);
    // 2048 is a ceiling chosen for the test and not the exact length of the cut, so the library's
    // own limit can move below it without breaking this.
    EXPECT_LT(e.message.size(), 2048u);
    // The cut keeps the beginning, so the code and the first words of the peer's message remain
    // readable.
    EXPECT_TRUE(e.message.starts_with("JSON-RPC error -32000: www")) << e.message.substr(0, 100);
    ASSERT_TRUE(e.rpc);
    EXPECT_LT(e.rpc->message.size(), 2048u);
    ASSERT_TRUE(e.rpc->data);
    EXPECT_LT(e.rpc->data->dump().size(), 2048u);
  }
  // The reader's own error may quote the text (a repeated name): it is cut too.
  const std::string name(100'000, 'n');
  // The text is about 200,000 bytes, well under 1 << 20 = 1,048,576, and the refusal comes from
  // the repeated name.
  const auto repeated = read_reply_json(R"({")" + name + R"(":1,")" + name + R"(":2})", reply_bounds(1 << 20));
  ASSERT_FALSE(repeated);
  EXPECT_LT(repeated.error().size(), 2048u);
  EXPECT_NE(repeated.error().find("duplicate field `nnn"), std::string::npos) << repeated.error().substr(0, 100);
  // Short ones are kept as sent.
  const auto small = RpcClient::read_reply(
      HttpReply{200, R"({"jsonrpc":"2.0","id":5,"error":{"code":1,"message":"no","data":{"k":[1]}}})", {}}, 5);
  ASSERT_TRUE(small.error().rpc);
  EXPECT_EQ(small.error().rpc->message, "no");
  EXPECT_EQ(*small.error().rpc->data, Json::parse(R"({"k":[1]})"));
}

// A method's text form answers a request on its own with its params' text as sent, and a
// request of a batch with its params' text as a value's dump writes it; a declined text and
// every fault of the request go to its tree form, and the reply is the one the tree form
// would give.
TEST(RpcDispatch, TextFormsTakeSingleRequestsAndDeclineToTheTreeForm) {
  // Records the params text of each call to the text form, which lets the test tell which form
  // handled a request and with what bytes.
  std::vector<std::string> seen;
  MethodTable t;
  ASSERT_TRUE(t.add_text(
      "size",
      [](const Json& p) -> asio::awaitable<MethodResult> { co_return Json{{"tree", p.size()}}; },
      [&seen](std::string_view p) -> asio::awaitable<std::optional<TextResult>> {
        seen.emplace_back(p);
        // The text form has three outcomes: nullopt declines and hands the request to the tree
        // form, an unexpected value is a final error, and a string becomes the result as it
        // stands. The comparison is on exact bytes, so "[ 0 ]" sent on its own would not be
        // declined.
        if (p == "[0]") co_return std::nullopt;
        if (p == "[1]") co_return TextResult(std::unexpected(ErrorObject{7, "refused", std::nullopt}));
        co_return TextResult(std::string(R"({"text":true})"));
      }));
  MethodTable merged;
  // Merging must carry the text form along with the tree form; otherwise the method would still
  // answer correctly, but through the slower route.
  ASSERT_TRUE(merged.merge(std::move(t)));
  ASSERT_NE(merged.find_text("size"), nullptr);
  auto reply = [&](std::string_view body) {
    asio::io_context ioc;
    auto fut = asio::co_spawn(ioc, dispatch(merged, body), asio::use_future);
    ioc.run();
    return fut.get();
  };
  // The reply's members come out in alphabetical order whatever the order in the request, so an
  // "error" member precedes "id" and a "result" follows "jsonrpc".
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":"a","method":"size","params":[ 2 , {"x":[3]} ]})"),
            R"({"id":"a","jsonrpc":"2.0","result":{"text":true}})");
  EXPECT_EQ(seen.back(), R"([ 2 , {"x":[3]} ])");
  // The text form is tried first and declines, then the tree form counts one param. Both stages
  // stay hidden from the client.
  EXPECT_EQ(reply(R"({"params":[0],"method":"size","id":1,"jsonrpc":"2.0"})"),
            R"({"id":1,"jsonrpc":"2.0","result":{"tree":1}})");
  // An error from the text form is an answer, not a decline: had the tree form been tried next,
  // the result would be {"tree":1}.
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":1,"method":"size","params":[1]})"),
            R"({"error":{"code":7,"message":"refused"},"id":1,"jsonrpc":"2.0"})");
  const size_t calls = seen.size();
  // A notification acts and is not answered.
  EXPECT_EQ(reply(R"({"jsonrpc":"2.0","method":"size","params":[2]})"), std::nullopt);
  EXPECT_EQ(seen.size(), calls + 1);
  // A batch's requests: each through the text form, in order, a declined one through the
  // tree form, a fault of the request answered as the tree path answers it.
  EXPECT_EQ(reply(R"([{"jsonrpc":"2.0","id":1,"method":"size","params":[ 2 ]},)"
                  R"({"jsonrpc":"2.0","id":2,"method":"size","params":[0]},)"
                  R"({"jsonrpc":"2.0","id":3,"method":"size","params":[1]},)"
                  R"({"jsonrpc":"2.0","method":"size","params":[5]},)"
                  R"({"jsonrpc":"2.0","id":4.5,"method":"size","params":[2]}])"),
            R"([{"id":1,"jsonrpc":"2.0","result":{"text":true}},{"id":2,"jsonrpc":"2.0","result":{"tree":1}},)"
            R"({"error":{"code":7,"message":"refused"},"id":3,"jsonrpc":"2.0"},)"
            R"({"error":{"code":-32600,"message":"Invalid Request"},"id":null,"jsonrpc":"2.0"}])");
  // The batch had five elements but the text form saw four, as the one with id 4.5 was refused
  // before it. "[ 2 ]" has become "[2]", the compact spelling of a dump, unlike the spacing kept
  // for a single request above.
  EXPECT_EQ(std::vector<std::string>(seen.end() - 4, seen.end()), (std::vector<std::string>{"[2]", "[0]", "[1]", "[5]"}));
  const size_t batched = seen.size();
  // Faults of the request and params nested past the bound never reach the text form.
  const std::string deep = std::string(511, '[') + std::string(511, ']');
  for (const std::string& body :
       {std::string(R"({"jsonrpc":"2.0","id":1,"method":"size","params":[2],"params":[3]})"),
        std::string(R"({"jsonrpc":"2.0","id":1,"method":"size","params":[{"a":1,"a":2}]})"),
        std::string(R"({"jsonrpc":"2.0","id":1.5,"method":"size","params":[2]})"),
        std::string(R"({"jsonrpc":"2.0","id":1,"method":"size","params":7})"),
        std::string(R"({"jsonrpc":"2.0","id":1,"method":"size"})"),
        std::string(R"({"jsonrpc":"2.0","id":1,"method":"size","params":[2])"),
        R"({"jsonrpc":"2.0","id":1,"method":"size","params":[)" + deep + "]}"}) {
    // Holds the same tree handler without its text form, so its reply is the reference that the
    // table with both forms has to match.
    MethodTable tree_only;
    ASSERT_TRUE(tree_only.add("size", *merged.find("size")));
    asio::io_context ioc;
    auto fut = asio::co_spawn(ioc, dispatch(tree_only, body), asio::use_future);
    ioc.run();
    EXPECT_EQ(reply(body), fut.get()) << body.substr(0, 80);
  }
  EXPECT_EQ(seen.size(), batched);
  // Accounts for the five calls since the count was taken: one from the notification and four from
  // the batch, with none from the faulty bodies.
  EXPECT_EQ(batched, calls + 5);
  EXPECT_EQ(make_result_reply_text(Json("x"), "[1]"), make_result_reply(Json("x"), Json::array({1})));
}

// The reply's result as text reads as the value path's result, and fails as it does.
TEST(RpcClientReply, TextReaderAgreesWithTheValueReader) {
  // The quote in the method name checks that the text builder escapes it, and the whole bodies
  // must be equal byte for byte.
  EXPECT_EQ(RpcClient::request_body_text("m\"x", "[1,{\"a\":2}]", 9),
            RpcClient::request_body("m\"x", Json::parse("[1,{\"a\":2}]"), 9));
  // Positions matter: the checks after the loop use index 2 and the last entry, so new replies
  // belong between those two.
  const std::string replies[] = {
      R"({"jsonrpc":"2.0","id":5,"result":[1, 2]})",
      R"( {"result":{"b":[null]},"id":5,"jsonrpc":"2.0"} )",
      R"({"jsonrpc":"2.0","id":5,"result":"\u00e9"})",
      R"({"jsonrpc":"2.0","id":6,"result":1})",
      R"({"jsonrpc":"2.0","id":5})",
      R"({"jsonrpc":"2.0","id":5,"result":1,"result":2})",
      R"({"jsonrpc":"2.0","id":5,"result":1,"error":{"code":1,"message":"m"}})",
      R"({"jsonrpc":"2.0","id":5,"error":{"code":-32001,"message":"Invalid signature or expired"}})",
      R"({"jsonrpc":"2.0","id":5,"result":)" + std::string(512, '[') + std::string(512, ']') + "}",
      "gateway down",
      // Declined by the text reader (an escape it does not take), so read by the value path.
      R"({"jsonrpc":"2.0","id":5,"result":[-0, 1.5],"note":"\u00e9"})",
  };
  for (const auto& body : replies) {
    const HttpReply r{200, body, {}};
    const auto text = RpcClient::read_reply_text(r, 5);
    const auto tree = RpcClient::read_reply(r, 5);
    ASSERT_EQ(text.has_value(), tree.has_value()) << body.substr(0, 80);
    // The text keeps the sender's spacing, for instance "[1, 2]", so it is parsed before being
    // compared with the value.
    if (text) EXPECT_EQ(Json::parse(*text), *tree) << body;
    else EXPECT_EQ(text.error().message, tree.error().message) << body.substr(0, 80);
  }
  // Whichever reader answers, the result's text is the one sent: a value's dump would turn
  // -0 into 0, which a byte reader takes where the value path's reader refuses -0.
  EXPECT_EQ(RpcClient::read_reply_text(HttpReply{200, replies[std::size(replies) - 1], {}}, 5).value(), "[-0, 1.5]");
  // The escape stays as six characters instead of being decoded and written back as the letter
  // itself.
  EXPECT_EQ(RpcClient::read_reply_text(HttpReply{200, replies[2], {}}, 5).value(), R"("\u00e9")");
}
