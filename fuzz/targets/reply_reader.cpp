// The one reply reader of every client: the admission pass under the method's bounds, then
// one parse. Under bounds as wide as the byte cap it takes what the JSON reader takes and
// builds the same value, in either value form; under tight bounds it takes less, never
// other values, and a bound it names is one the value passes. The JSON-RPC client and the
// user side's reply reader keep to it: what tight bounds let through reads as it does
// through wide ones.
#include "driver.hpp"
#include "vyn_prover/local/request.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"
#include "vyn_rollup_utils/rpc/reply.hpp"

using namespace vyn_fuzz;
using namespace vyn_rollup_utils::rpc;

namespace {

constexpr JsonBounds TIGHT{6, 4, 5, 12, 1 << 12};

struct Extent {
  size_t depth = 0, members = 0, elements = 0;
};

void measure(const Json& j, size_t depth, Extent& e) {
  if (!j.is_array() && !j.is_object()) return;
  e.depth = std::max(e.depth, depth + 1);
  if (j.is_object()) e.members = std::max(e.members, j.size());
  else e.elements = std::max(e.elements, j.size());
  for (const auto& v : j) measure(v, depth + 1, e);
}

void run(std::span<const uint8_t> bytes) {
  const std::string_view text = text_of(bytes);
  const JsonBounds wide = reply_bounds(DEFAULT_REPLY_LIMIT);
  const auto parsed = parse_json(text);
  const auto read = read_reply_json(text, wide);
  const auto ordered = read_reply_ordered_json(text, wide);

  if (read.has_value() != ordered.has_value()) fault("the two value forms disagree on acceptance");
  if (read) {
    note_accepted();
    if (!parsed || *parsed != *read) fault("the reply reader read a value the JSON reader does not");
    const auto back = parse_json(ordered->dump());
    if (!back || *back != *read) fault("the ordered value is another value");
  } else if (parsed) {
    Extent e;
    measure(*parsed, 0, e);
    if (e.members <= wide.max_members) fault("wide bounds refused a reply the JSON reader reads: " + read.error());
  }

  const auto tight = read_reply_json(text, TIGHT);
  if (tight) {
    if (!read || *tight != *read) fault("tight bounds read what wide ones do not");
    Extent e;
    measure(*tight, 0, e);
    if (e.depth > TIGHT.max_depth || e.members > TIGHT.max_members || e.elements > TIGHT.max_elements)
      fault("a value past the tight bounds was read");
  }

  // The JSON-RPC client's reply under either: the tight one takes a subset, alike.
  const HttpReply reply{200, std::string(text), {}};
  const auto rpc_tight = RpcClient::read_reply(reply, 1, TIGHT);
  const auto rpc_wide = RpcClient::read_reply(reply, 1);
  if (rpc_tight && (!rpc_wide || *rpc_tight != *rpc_wide)) fault("the client's reply reads otherwise under tight bounds");
  if (!rpc_tight && rpc_wide && rpc_tight.error().kind != ClientErrorKind::BadReply)
    fault("tight bounds refused a reply with another error than a bad reply");

  // The user side's reader of a hash.
  using vyn_prover::local::read_response;
  using vyn_prover::local::VHashOut;
  const auto user_tight = read_response<VHashOut>(text, TIGHT);
  const auto user_wide = read_response<VHashOut>(text, wide);
  if (user_tight && (!user_wide || user_tight->result != user_wide->result || user_tight->id != user_wide->id))
    fault("the user side's reply reads otherwise under tight bounds");
}

std::vector<Bytes> seeds() {
  const std::string hash = "\"" + std::string(63, '0') + "7\"";
  return {bytes_of(R"({"jsonrpc":"2.0","id":1,"result":)" + hash + "}"),
          bytes_of(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"m","data":[1,{"x":null}]}})"),
          bytes_of(R"({"jsonrpc":"2.0","id":1,"result":[{},{},{},{},{},{}]})"),
          bytes_of(R"({"id":1,"result":{"b":1,"a":[[[[[0]]]]]},"jsonrpc":"2.0"})"),
          bytes_of("\xEF\xBB\xBF{\"jsonrpc\":\"2.0\",\"id\":null,\"result\":\"\\u00e9\"}")};
}

// A reply of each shape the bounds are about, run once: the pass stays linear.
std::vector<Bytes> large() {
  std::string objects = R"({"jsonrpc":"2.0","id":1,"result":[{})";
  for (int i = 0; i < 100'000; ++i) objects += ",{}";
  std::string deep = R"({"jsonrpc":"2.0","id":1,"result":)" + std::string(600, '[');
  return {bytes_of(objects + "]}"), bytes_of(deep), bytes_of("[\"" + std::string(200'000, 'a') + "\"]")};
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"reply_reader", run, seeds,
                         {"{", "}", "[", "]", ",", ":", "\"", "\\u", "0", "-1", "null", "true", "{}", "\"jsonrpc\":\"2.0\"",
                          "\"id\":1", "\"result\":", "\"error\":", "\"code\":-32000", "\"message\":\"m\""},
                  large},
                  argc, argv);
}
