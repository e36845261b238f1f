// The admission pass over a body's text: it takes what the parser takes, and each bound
// holds at its value and names itself one past it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>

#include <malloc.h>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "util/json_reader.hpp"
#include "vyn_rollup_utils/rpc/admission.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"
#include "vyn_rollup_utils/rpc/json_paths.hpp"
#include "vyn_rollup_utils/rpc/jsonrpc.hpp"

using namespace vyn_rollup_utils::rpc;
namespace asio = boost::asio;

namespace {

std::optional<Json> run(const MethodTable& t, std::string_view body, DispatchLimits limits = {}) {
  asio::io_context ioc;
  auto fut = asio::co_spawn(ioc, dispatch(t, body, limits), asio::use_future);
  ioc.run();
  auto reply = fut.get();
  if (!reply) return std::nullopt;
  return Json::parse(*reply);
}

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// {"n0":0,"n1":0,...}: an object of `n` distinct names.
std::string distinct_names(size_t n) {
  std::string s = "{";
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ',';
    s += "\"n";
    s += std::to_string(i);
    s += "\":0";
  }
  return s + "}";
}

}  // namespace

// Admission, the general parser and the fast reader agree on every text: what admission
// takes the parser reads (but for repeated names), what it refuses the parser refuses.
TEST(RpcAdmission, TakesExactlyWhatTheParserTakes) {
  const std::string bom(BOM);
  struct Case {
    std::string text;
    bool json;
  };
  const Case cases[] = {
      {bom + "[1]", true},
      {bom + " \t\r\n{\"a\":1} \n", true},
      {" " + bom + "[1]", false},  // a mark only at the very start
      {bom + bom + "[1]", false},
      {"\xEF\xBB[1]", false},
      {"\xEF", false},
      {bom, false},
      {"[1]\x0b", false},  // vertical tab and form feed are not JSON white space
      {"\f[1]", false},
      {std::string("[1]\0", 4), false},  // the library's lexer would stop at the NUL
      {std::string("[1]\0garbage", 11), false},
      {std::string("\0", 1), false},
      {"", false},
      {"[,,,]", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"01", false},
      {"-", false},
      {"1.", false},
      {"1e", false},
      {"1e+", false},
      {".5", false},
      {"-0", true},
      {"-0.0e-0", true},
      {"1E+2", true},
      {"1e308", true},
      {"1e309", false},  // the parser refuses an infinite double
      {"-1e309", false},
      {"0.1e309", true},
      {"1e-400", true},  // an underflow reads as zero
      {std::string(308, '9'), true},
      {"1" + std::string(308, '0'), true},
      {std::string(309, '9'), false},
      {"18446744073709551616", true},
      {"\"\\ud83d\\ude00\"", true},
      {"\"\\uD83D\\uDE00\"", true},
      {"\"\\ud800\"", false},
      {"\"\\ud800\\u0041\"", false},
      {"\"\\udc00\"", false},
      {"\"\\u12\"", false},
      {"\"\\x\"", false},
      {"\"\x7f\"", true},
      {"\"\x1f\"", false},
      {"\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"", true},
      {"\"\xc0\x80\"", false},  // overlong
      {"\"\xe0\x80\x80\"", false},
      {"\"\xed\xa0\x80\"", false},  // a surrogate in UTF-8
      {"\"\xf4\x90\x80\x80\"", false},  // past U+10FFFF
      {"\"\xc3\"", false},
      {"\"\xff\"", false},
      {"\"" + bom + "\"", true},
      {"\"abcdefghijklmnopqrstuvwxyz\\\"0123456789\"", true},
      {"\"abcdefghijklmnopqrstuvwxyz", false},
      {"[true,false,null]", true},
      {"[tru]", false},
      {"nulls", false},
      {"{\"a\" 1}", false},
      {"{a:1}", false},
      {"[1]]", false},
      {"1 2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Json(c.text).dump(-1, ' ', true, Json::error_handler_t::replace));
    const auto parsed = parse_json(c.text);
    ASSERT_EQ(parsed.has_value(), c.json) << (parsed ? "" : parsed.error());
    const auto admitted = admit_json(c.text, JsonBounds{});
    EXPECT_EQ(admitted.has_value(), c.json);
    if (!admitted) {
      EXPECT_EQ(admitted.error().fault, AdmissionFault::NotJson);
    }
    // The fast reader never takes a text the parser refuses.
    EXPECT_TRUE(c.json || !detail::parse_json_fast(c.text));
  }
  // A repeated name is the parsers' to find.
  EXPECT_TRUE(admit_json(R"({"a":1,"a":2})", JsonBounds{}));
  // The mark takes the fast paths too, as the parser takes it.
  EXPECT_TRUE(detail::parse_json_fast(bom + " [1,{\"a\":2}]"));
  util::json::Cursor c(bom + "[1]");
  EXPECT_TRUE(c.skip_value() && c.at_end());
}

TEST(RpcAdmission, EachBoundHoldsAtItsValueAndNamesItselfPastIt) {
  JsonBounds b;
  b.max_depth = 4;
  b.max_members = 3;
  b.max_elements = 5;
  b.max_string_bytes = 6;
  const auto nest = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  const auto members = distinct_names;
  const auto elements = [](size_t n) {
    std::string s = "[[";
    for (size_t i = 0; i < n; ++i) s += i ? ",0" : "0";
    return s + "]]";
  };
  struct Case {
    std::string name, at, past;
    AdmissionFault fault;
    size_t bound;
    std::string what;
  };
  const Case cases[] = {
      {"depth", nest(4), nest(5), AdmissionFault::TooDeep, 4, "JSON nested deeper than 4 levels"},
      {"depth of objects", R"({"a":{"b":{"c":[1]}}})", R"({"a":{"b":{"c":[{}]}}})", AdmissionFault::TooDeep, 4, ""},
      {"members", members(3), members(4), AdmissionFault::TooManyMembers, 3, "an object holds at most 3 members"},
      {"members of an inner object", "[" + members(3) + "]", "[" + members(4) + "]", AdmissionFault::TooManyMembers, 3, ""},
      {"elements", elements(5), elements(6), AdmissionFault::TooManyElements, 5, "an array holds at most 5 elements"},
      {"string bytes", R"(["abcdef"])", R"(["abcdefg"])", AdmissionFault::StringTooLong, 6, "a string holds at most 6 bytes"},
      {"bytes as written, escapes included", R"(["ab\n\t"])", R"(["ab\n\tc"])", AdmissionFault::StringTooLong, 6, ""},
      {"a name is a string", R"({"abcdef":1})", R"({"abcdefg":1})", AdmissionFault::StringTooLong, 6, ""},
      {"characters of several bytes", "[\"\xc3\xa9\xc3\xa9\xc3\xa9\"]", "[\"\xc3\xa9\xc3\xa9\xc3\xa9x\"]",
       AdmissionFault::StringTooLong, 6, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(admit_json(c.at, b));
    const auto refused = admit_json(c.past, b);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().fault, c.fault);
    EXPECT_EQ(refused.error().bound, c.bound);
    if (!c.what.empty()) {
      EXPECT_EQ(refused.error().what(), c.what);
    }
  }
  // The top level's own bound (a batch) in place of the elements bound, there only.
  EXPECT_TRUE(admit_json("[0,0]", b, 2));
  EXPECT_EQ(admit_json("[0,0,0]", b, 2).error().what(), "a batch holds at most 2 requests");
  EXPECT_TRUE(admit_json("[[0,0,0,0,0],0]", b, 2));
  // Counted on the text: commas in strings and in inner values are not the top level's.
  EXPECT_TRUE(admit_json(R"([1,"a,b,c",[2,3]])", b, 3));
  EXPECT_TRUE(admit_json(R"([{"x":1,"y":2},"\"",3])", b, 3));
  // A string past its bound is refused where it starts, before the rest is read.
  const std::string long_string = "[\"" + std::string(1 << 20, 'a');
  const auto early = admit_json(long_string, b);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().fault, AdmissionFault::StringTooLong);
  EXPECT_EQ(early.error().offset, 1u);
}

// Bodies the old batch count let through or misnamed: the mark or white space before a
// batch of zeros, and commas with nothing between them.
TEST(RpcAdmission, DispatchRefusesABodyBeforeAnyCallRuns) {
  std::atomic<int> calls{0};
  MethodTable t;
  ASSERT_TRUE(t.add_sync("echo", [&](const Json& p) -> MethodResult {
    ++calls;
    return p;
  }));
  std::string zeros = "[0";
  for (int i = 0; i < 5'242'879 / 2; ++i) zeros += ",0";
  zeros += "]";
  std::string commas = "[" + std::string(1001, ',') + "]";
  const std::string names = R"({"jsonrpc":"2.0","id":1,"method":"echo","params":)" + distinct_names(80'000) + "}";
  struct Case {
    std::string name, body;
    int64_t code;
    std::string message;
  };
  const Case cases[] = {
      {"a byte-order mark before a batch of zeros", std::string(BOM) + zeros, error_code::INVALID_REQUEST, "batch too large"},
      {"white space before it", " \r\n\t" + zeros, error_code::INVALID_REQUEST, "batch too large"},
      {"both", std::string(BOM) + "\n" + zeros, error_code::INVALID_REQUEST, "batch too large"},
      {"commas only", commas, error_code::PARSE_ERROR, "Parse error"},
      {"many member names", names, error_code::INVALID_REQUEST, "too many members"},
      {"deep nesting", std::string(100'000, '['), error_code::INVALID_REQUEST, "nesting too deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t0 = std::chrono::steady_clock::now();
    const auto reply = run(t, c.body);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    ASSERT_TRUE(reply && reply->is_object());
    EXPECT_EQ((*reply)["id"], nullptr);
    EXPECT_EQ((*reply)["error"]["code"], c.code);
    EXPECT_EQ((*reply)["error"]["message"], c.message);
    EXPECT_EQ(calls.load(), 0);
  }
  // The mark before a single request: answered as without it, on the text path too.
  EXPECT_EQ((*run(t, std::string(BOM) + R"({"jsonrpc":"2.0","id":3,"method":"echo","params":[1]})"))["result"],
            Json::array({1}));
  EXPECT_EQ(calls.load(), 1);
}

// The processor time of `f`, least of three runs: what the code costs, not what the rest of a
// loaded machine takes from it.
template <class F>
double cpu_seconds(F&& f) {
  double best = 1e9;
  for (int i = 0; i < 3; ++i) {
    timespec a{}, b{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
    f();
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
    best = std::min(best, static_cast<double>(b.tv_sec - a.tv_sec) + 1e-9 * static_cast<double>(b.tv_nsec - a.tv_nsec));
  }
  return best;
}

// Each reader's time grows linearly with the body, on every shape the bounds are about:
// eight times the size costs well under the 64 times a quadratic walk would, on a fast or a
// slow machine, instrumented or not. Repeated names are found on the text readers and the
// value path alike, and both refuse the same objects.
TEST(RpcAdmission, ReadersTakeLinearTime) {
  constexpr double MAX_RATIO = 32;
  MethodTable t;
  ASSERT_TRUE(t.add_text(
      "size", [](const Json& p) -> asio::awaitable<MethodResult> { co_return p.size(); },
      [](std::string_view) -> asio::awaitable<std::optional<TextResult>> { co_return TextResult(std::string("0")); }));
  // Every reader of an object of `n` names, the last one repeated or not.
  const auto names = [&](size_t n, bool repeat) {
    std::string text = distinct_names(n);
    if (repeat) text.insert(text.size() - 1, ",\"n0\":1");
    const std::string reply = R"({"jsonrpc":"2.0","id":5,"result":)" + text + "}";
    const std::string request = R"({"jsonrpc":"2.0","id":5,"method":"size","params":)" + text + "}";
    DispatchLimits wide;
    wide.admission.max_members = 2 * n;
    return [=, &t] {
      util::json::Cursor c(text);
      EXPECT_EQ(c.skip_value() && c.at_end(), !repeat);
      EXPECT_EQ(parse_json(text).has_value(), !repeat);
      EXPECT_EQ(RpcClient::read_reply_text(HttpReply{200, reply, {}}, 5).has_value(), !repeat);
      const auto answer = run(t, request, wide);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->contains("result"), !repeat) << answer->dump().substr(0, 200);
    };
  };
  // Admission alone over a text of `n` units of one shape, its bounds out of the way: a
  // refusal at a bound would stop the pass early and time nothing.
  const auto admitted = [](std::string text) {
    return [text = std::move(text)] {
      JsonBounds open;
      open.max_elements = open.max_string_bytes = open.max_tree_bytes = SIZE_MAX;
      EXPECT_TRUE(admit_json(text, open).has_value());
    };
  };
  const auto zeros = [&](size_t n) {
    std::string s(BOM);
    s += "[0";
    for (size_t i = 1; i < n; ++i) s += ",0";
    return admitted(s + "]");
  };
  struct Shape {
    const char* name;
    std::function<std::function<void()>(size_t)> make;
    size_t n;
  };
  const Shape shapes[] = {
      {"distinct names", [&](size_t n) { return names(n, false); }, 5'000},
      {"a repeated name", [&](size_t n) { return names(n, true); }, 5'000},
      {"a long batch of zeros", zeros, 500'000},
      {"one long string", [&](size_t n) { return admitted("[\"" + std::string(n, 'a') + "\"]"); }, 4'000'000},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const auto small = shape.make(shape.n), large = shape.make(8 * shape.n);
    const double t_small = cpu_seconds(small), t_large = cpu_seconds(large);
    // Below a tenth of a millisecond the clock's grain and the cache dominate.
    EXPECT_LT(t_large, MAX_RATIO * std::max(t_small, 1e-4)) << t_small << " s against " << t_large << " s";
  }
}

namespace {

// {"jsonrpc":"2.0","id":1,"method":"echo","params":[<n copies of element>]}
std::string call_with_list(std::string_view element, size_t n) {
  std::string s = R"({"jsonrpc":"2.0","id":1,"method":"echo","params":[)";
  s.reserve(s.size() + n * (element.size() + 1) + 2);
  for (size_t i = 0; i < n; ++i) (s += i ? "," : "") += element;
  return s + "]}";
}

bool sanitized() { return std::getenv("VYN_SANITIZED") != nullptr; }

}  // namespace

// The whole tree is bounded, not only each container: a body of the smallest objects the
// body limit holds builds some 290 MB as a tree, and is refused before one is built.
TEST(RpcAdmission, AWholeBodysValueTreeIsBounded) {
  // The bound holds at its value and names itself past it.
  const std::string body = call_with_list("{}", 1000);
  const auto admitted = admit_json(body, JsonBounds{});
  ASSERT_TRUE(admitted);
  JsonBounds b;
  b.max_tree_bytes = admitted->tree_bytes;
  EXPECT_TRUE(admit_json(body, b));
  b.max_tree_bytes = admitted->tree_bytes - 1;
  const auto refused = admit_json(body, b);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().fault, AdmissionFault::TreeTooLarge);
  EXPECT_EQ(refused.error().what(), fmt::format("a body's values take at most {} bytes as a value tree", b.max_tree_bytes));

  // Bodies within the body limit that pass every container's bound, refused whole.
  std::string objects = "[";
  for (size_t a = 0; a < 13; ++a) objects += (a ? "," : "") + call_with_list("{}", 262'144);
  objects += "]";
  std::atomic<int> calls{0};
  MethodTable t;
  ASSERT_TRUE(t.add_sync("echo", [&](const Json& p) -> MethodResult {
    ++calls;
    return p.size();
  }));
  for (const std::string& text : {call_with_list("{}", 262'144), call_with_list("[]", 262'144), objects}) {
    SCOPED_TRACE(text.size());
    if (text.size() > DEFAULT_BODY_LIMIT) continue;
    const auto reply = run(t, text);
    if (text.size() < 1'000'000) {
      // A quarter of a million of them is within the bound.
      EXPECT_EQ((*reply)["result"], 262'144);
      continue;
    }
    ASSERT_TRUE(reply && reply->is_object());
    EXPECT_EQ((*reply)["error"]["code"], error_code::INVALID_REQUEST);
    EXPECT_EQ((*reply)["error"]["message"], "too many values");
    EXPECT_EQ(calls.load(), 2);
  }
  // The system's own largest body passes: a function of 65,536 operations.
  EXPECT_TRUE(admit_json(call_with_list(R"({"data_type":0,"index":0,"op_type":0,"inputs":[1,2,3,4]})", 65'536), JsonBounds{}));
}

// The estimate follows what the parser's tree takes from the allocator, shape by shape,
// so that the bound is one in bytes.
TEST(RpcAdmission, TheTreeEstimateFollowsTheAllocator) {
  if (sanitized()) GTEST_SKIP() << "an instrumented allocator's figures are its own";
  struct Shape {
    std::string name, element;
  };
  const Shape shapes[] = {
      {"numbers", "0"},
      {"empty objects", "{}"},
      {"empty arrays", "[]"},
      {"job ids", "[3,1,2,0,0,0,1,0]"},
      {"lists a power of two and one long", "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]"},
      {"definitions", R"({"data_type":0,"index":0,"op_type":0,"inputs":[1,2]})"},
      {"short strings", R"("abc")"},
      {"hashes", "\"" + std::string(64, 'a') + "\""},
      {"long names", R"({"a_member_name_past_fifteen_bytes":null})"},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const std::string text = call_with_list(shape.element, 100'000);
    JsonBounds wide;
    wide.max_tree_bytes = size_t{1} << 30;
    const auto admitted = admit_json(text, wide);
    ASSERT_TRUE(admitted);
    // Blocks from the heap and those mapped on their own (a large vector's).
    const auto in_use = [] {
      const auto m = mallinfo2();
      return m.uordblks + m.hblkhd;
    };
    const size_t before = in_use();
    auto tree = detail::parse_json_admitted(text);
    const size_t used = in_use() - before;
    ASSERT_TRUE(tree);
    EXPECT_GE(admitted->tree_bytes, used * 95 / 100) << admitted->tree_bytes << " estimated, " << used << " used";
    EXPECT_LE(admitted->tree_bytes, used * 110 / 100) << admitted->tree_bytes << " estimated, " << used << " used";
  }
}
