// The admission pass every server runs on a body before parsing it. It and the parser
// agree: a text it admits the parser reads (but for a repeated member name), and the
// value keeps within the bounds; a text it refuses as not JSON the parser refuses; a
// bound it names is one the value passes. Through dispatch, a method's text form answers
// as its tree form does, so the text path and the value path take and refuse the same
// bodies, and the two reply readers read the same results.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "driver.hpp"
#include "util/json_reader.hpp"
#include "vyn_rollup_utils/rpc/admission.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"
#include "vyn_rollup_utils/rpc/json_paths.hpp"
#include "vyn_rollup_utils/rpc/jsonrpc.hpp"

using namespace vyn_fuzz;
using namespace vyn_rollup_utils::rpc;

namespace {

// Bounds small enough that short inputs pass them.
constexpr JsonBounds TIGHT{6, 4, 5, 12, 1 << 16};
constexpr size_t TIGHT_BATCH = 3;

struct Extent {
  size_t depth = 0, members = 0, elements = 0, top_elements = 0;
};

void measure(const Json& j, size_t depth, Extent& e) {
  if (!j.is_array() && !j.is_object()) return;
  e.depth = std::max(e.depth, depth + 1);
  if (j.is_object()) e.members = std::max(e.members, j.size());
  else if (depth == 0) e.top_elements = j.size();
  else e.elements = std::max(e.elements, j.size());
  for (const auto& v : j) measure(v, depth + 1, e);
}

// How many values the text form of "count" takes: the top level of its params, read on the
// text; anything the cursor does not take is declined to the tree form.
MethodTable table(bool with_text) {
  MethodTable t;
  auto tree = [](const Json& p) -> boost::asio::awaitable<MethodResult> { co_return p.size(); };
  auto text = [](std::string_view p) -> boost::asio::awaitable<std::optional<TextResult>> {
    util::json::Cursor c(p, MAX_JSON_DEPTH);
    size_t n = 0;
    bool read = false;
    if (c.next_is('[')) {
      read = c.array([&] {
        ++n;
        return c.skip_value(2);
      });
    } else {
      util::json::NameSet names;
      read = c.object([&](std::string_view k) {
        ++n;
        return names.insert(k) && c.skip_value(2);
      });
    }
    if (!read || !c.at_end()) co_return std::nullopt;
    co_return TextResult(std::to_string(n));
  };
  if (with_text) (void)t.add_text("count", tree, text);
  else (void)t.add("count", tree);
  return t;
}

std::optional<std::string> answer(const MethodTable& t, std::string_view body, const DispatchLimits& limits) {
  boost::asio::io_context ioc;
  auto fut = boost::asio::co_spawn(ioc, dispatch(t, body, limits), boost::asio::use_future);
  ioc.run();
  return fut.get();
}

void run(std::span<const uint8_t> bytes) {
  const std::string_view text = text_of(bytes);
  const auto general = detail::parse_json_general(text);
  const auto parsed = parse_json(text);

  const auto admitted = admit_json(text, JsonBounds{});
  if (admitted) {
    note_accepted();
    if (!parsed && parsed.error().find("duplicate field") == std::string::npos)
      fault("admission took a text the parser refuses: " + parsed.error());
  } else if (admitted.error().fault == AdmissionFault::NotJson && general) {
    fault("admission refused as not JSON a text the parser reads");
  }

  const auto tight = admit_json(text, TIGHT, TIGHT_BATCH);
  if (tight && !admitted) fault("tight bounds took a text the default ones refuse");
  if (parsed) {
    Extent e;
    measure(*parsed, 0, e);
    if (tight && (e.depth > TIGHT.max_depth || e.members > TIGHT.max_members || e.elements > TIGHT.max_elements ||
                  e.top_elements > TIGHT_BATCH))
      fault("an admitted text holds a value past the bounds");
    // A bound named is one the value passes (string bytes are counted as written).
    for (const auto* refused : {&admitted, &tight}) {
      if (*refused) continue;
      const AdmissionError& why = refused->error();
      // Without a bound of its own the top level's array is bounded as any other.
      const size_t elements = refused == &tight ? e.elements : std::max(e.elements, e.top_elements);
      const bool genuine = (why.fault == AdmissionFault::TooDeep && e.depth > why.bound) ||
                           (why.fault == AdmissionFault::TooManyMembers && e.members > why.bound) ||
                           (why.fault == AdmissionFault::TooManyElements && elements > why.bound) ||
                           (why.fault == AdmissionFault::TooManyRequests && e.top_elements > why.bound) ||
                           why.fault == AdmissionFault::StringTooLong || why.fault == AdmissionFault::TreeTooLarge;
      if (!genuine) fault("admission refused a text the parser reads: " + why.what());
    }
  }

  // The text path and the value path answer every body alike.
  static const MethodTable with_text = table(true), tree_only = table(false);
  for (const DispatchLimits& limits : {DispatchLimits{}, DispatchLimits{TIGHT_BATCH, 512, 4096, std::nullopt, TIGHT}})
    if (answer(with_text, text, limits) != answer(tree_only, text, limits))
      fault("a text form answered otherwise than its tree form");

  // The two reply readers: one acceptance, one result, the result's text as sent.
  const HttpReply reply{200, std::string(text), {}};
  const auto as_text = RpcClient::read_reply_text(reply, 1);
  const auto as_tree = RpcClient::read_reply(reply, 1);
  if (as_text.has_value() != as_tree.has_value()) fault("the reply readers disagree on acceptance");
  if (as_text) {
    const auto again = parse_json(*as_text);
    if (!again || *again != *as_tree) fault("the reply readers read other results");
    if (text.find(*as_text) == std::string_view::npos) fault("the result's text is not the one sent");
  } else if (as_text.error().message != as_tree.error().message) {
    fault("the reply readers give other errors");
  }
}

std::vector<Bytes> seeds() {
  return {bytes_of(R"({"jsonrpc":"2.0","id":1,"method":"count","params":[1,"a",{"b":null}]})"),
          bytes_of("\xEF\xBB\xBF[{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"count\",\"params\":{\"x\":[]}}]"),
          bytes_of(R"({"jsonrpc":"2.0","id":1,"method":"count","params":{"a":1,"a":2}})"),
          bytes_of(R"({"jsonrpc":"2.0","id":1,"result":[-0,1.5e3,"\u00e9"]})"),
          bytes_of(R"(["\ud83d\ude00","\u00e9",1e308,-9223372036854775809])"),
          bytes_of("[[[[[[[0]]]]]]]"),
          bytes_of(R"({"a":"0123456789abc","b":[0,0,0,0,0,0]})")};
}

// Long inputs of each shape the bounds are about, run once: a reader that walks them more
// than once per value shows in the driver's slowest-input figure. Their time as a function
// of their size is the unit tests' (a ratio over two sizes); these stay small enough for a
// slow machine's instrumented build.
std::vector<Bytes> large() {
  std::string zeros = "\xEF\xBB\xBF[0";
  for (int i = 0; i < 100'000; ++i) zeros += ",0";
  std::string names = R"({"jsonrpc":"2.0","id":1,"method":"count","params":{)";
  for (int i = 0; i < 10'000; ++i) names.append(i ? ",\"n" : "\"n").append(std::to_string(i)).append("\":0");
  std::string reply = R"({"jsonrpc":"2.0","id":1,"result":)" + names.substr(names.find("{\"n0")) + "}";
  return {bytes_of(zeros + "]"), bytes_of(names + "}}"), bytes_of(reply), bytes_of("[" + std::string(100'000, ',') + "]"),
          bytes_of("[\"" + std::string(200'000, 'a') + "\"]")};
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"admission", run, seeds,
                         {"\xEF\xBB\xBF", "\"", "\\", "\\u", "\\ud800", "\\udc00", "{", "}", "[", "]", ",", ":", "-", "0",
                          "1.", "e+", "e309", "true", "false", "null", " ", "\t", "\r", "\n", std::string(1, '\0'), "\x0b",
                          "\"jsonrpc\":\"2.0\"", "\"method\":\"count\"", "\"params\":", "\"id\":1", "\"result\":",
                          "\"error\":", "\xc3\xa9", "\xed\xa0\x80", "\xf4\x90\x80\x80"},
                  large},
                  argc, argv);
}
