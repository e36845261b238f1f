// The JSON-RPC request reader every server runs on a request body. Whatever arrives, the
// answer is a well-formed JSON-RPC 2.0 reply (or nothing, for notifications only), and a
// reply to a call names the id it answers.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "driver.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"
#include "vyn_rollup_utils/rpc/jsonrpc.hpp"

using namespace vyn_fuzz;
using namespace vyn_rollup_utils::rpc;

namespace {

const MethodTable& table() {
  static const MethodTable t = [] {
    MethodTable m;
    (void)m.add_sync("echo", [](const Json& p) -> MethodResult { return p; });
    (void)m.add_sync("first", [](const Json& p) -> MethodResult {
      const Json* v = param(p, 0, {"job_id", "jobId"});
      if (!v) return std::unexpected(ErrorObject::invalid_params());
      return *v;
    });
    return m;
  }();
  return t;
}

void check_reply(const Json& r) {
  if (!r.is_object() || r.value("jsonrpc", "") != "2.0" || !r.contains("id")) fault("reply without envelope");
  if (r.contains("result") == r.contains("error")) fault("reply with both or neither of result and error");
  if (r.contains("error") && !error_object_from_json(r["error"])) fault("malformed error object");
}

std::vector<Bytes> seeds() {
  return {bytes_of(R"({"jsonrpc":"2.0","id":1,"method":"echo","params":[1,"a",null]})"),
          bytes_of(R"({"jsonrpc":"2.0","id":"x","method":"first","params":{"jobId":{"topic":0}}})"),
          bytes_of(R"([{"jsonrpc":"2.0","id":1,"method":"echo"},{"jsonrpc":"2.0","method":"first"}])"),
          bytes_of(R"({"jsonrpc":"2.0","id":1,"result":[1,2]})")};
}

// Tight bounds, so that short inputs reach the refused batch and the cut reply.
constexpr DispatchLimits TIGHT{3, 512};

void check_answer(std::string_view body, DispatchLimits limits) {
  boost::asio::io_context ioc;
  auto fut = boost::asio::co_spawn(ioc, dispatch(table(), body, limits), boost::asio::use_future);
  ioc.run();
  const auto reply = fut.get();
  if (!reply) return;
  auto parsed = parse_json(*reply);
  if (!parsed) fault("reply is not JSON");
  if (parsed->is_array()) {
    if (parsed->empty()) fault("empty batch reply");
    if (parsed->size() > limits.batch_limit) fault("batch over its bound answered");
    for (const auto& r : *parsed) check_reply(r);
  } else {
    check_reply(*parsed);
  }
  note_accepted();
}

void run(std::span<const uint8_t> bytes) {
  const std::string_view body = text_of(bytes);
  check_answer(body, DispatchLimits{});
  check_answer(body, TIGHT);
  // The same bytes as a reply to request 1: an error or a value, never a crash.
  (void)RpcClient::read_reply(HttpReply{200, std::string(body), {}}, 1);
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"rpc_request", run, seeds,
                         {"\"jsonrpc\":", "\"2.0\"", "\"id\":", "\"method\":", "\"params\":", "\"echo\"", "\"first\"",
                          "\"result\":", "\"error\":", "null", "[", "{", "18446744073709551615", "-1"}},
                  argc, argv);
}
