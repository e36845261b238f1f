// The network client's readers of node replies and of its configuration: the first byte
// picks the result type. What a reader accepts must write back and read again unchanged.
#include "driver.hpp"
#include "vyn_prover/local/provider.hpp"
#include "vyn_prover/local/request.hpp"

using namespace vyn_fuzz;
using namespace vyn_prover::local;

namespace {

// Spliced into the seeds wherever a hash is expected, so the text is always in the form that
// VHashOut itself writes.
const std::string HASH = VHashOut::from_elements(1, 2, 3, 4).to_string();

std::vector<Bytes> seeds() {
  auto tagged = [](uint8_t tag, std::string s) {
    Bytes b{tag};
    b.insert(b.end(), s.begin(), s.end());
    return b;
  };
  const std::string proof = R"({"root":")" + HASH + R"(","value":")" + HASH + R"(","index":5,"siblings":[")" + HASH + R"("]})";
  return {
      tagged(0, R"({"jsonrpc":"2.0","id":1,"result":")" + HASH + R"("})"),
      tagged(0, R"({"jsonrpc":"2.0","id":"a","error":{"code":-32000,"message":"m","data":[1,{"x":null}]}})"),
      tagged(1, R"({"jsonrpc":"2.0","id":null,"result":)" + proof + "}"),
      tagged(2, R"({"jsonrpc":"2.0","result":{"public_key":")" + HASH + R"(","user_state_tree_root":")" + HASH +
                    R"(","balance":1,"nonce":2,"last_checkpoint_id":3,"event_index":4,"user_id":5}})"),
      tagged(3, R"({"jsonrpc":"2.0","id":1,"result":{"checkpoint_id":1,"next_add_withdrawal_id":2,"next_process_withdrawal_id":3,"next_deposit_id":4,"total_deposits_claimed_epoch":5,"next_user_id":6,"end_balance":7,"next_contract_id":8}})"),
      tagged(4, R"({"jsonrpc":"2.0","id":1,"result":{"state_tree_height":8,"functions":[{"method_id":1,"num_inputs":2,"num_outputs":3,"vm_type":1,"code":[1,2,3]}]}})"),
      tagged(5, R"({"jsonrpc":"2.0","id":1,"result":18446744073709551615})"),
      tagged(6, R"({"jsonrpc":"2.0","id":1,"result":{}})"),
      tagged(7, R"({"network":{"users_per_realm":1000,"global_user_tree_height":24,"realm_user_tree_height":20,"realm_configs":[{"id":0,"rpc_url":["http://a"]}],"coordinator_configs":[{"id":0,"rpc_url":["http://b"]}],"prove_proxy_url":null}})"),
  };
}

// Reads the text as a reply carrying T, rebuilds a reply by hand from what was read, and reads
// that again. Only the result or error object is compared: the rebuilt envelope always has id 1,
// so an input id of "a" or null is not carried over.
template <class T>
void reply_round_trip(std::string_view text) {
  auto r = read_response<T>(text);
  if (!r) return;
  note_accepted();
  std::string again;
  if (const auto* e = std::get_if<RpcError>(&r->result)) {
    Json err = {{"code", e->code.code}, {"message", e->message}};
    // Written only when present, so an error without data is rebuilt without the member rather
    // than with a null one.
    if (e->data) err["data"] = *e->data;
    again = R"({"jsonrpc":"2.0","id":1,"error":)" + err.dump() + "}";
  } else if constexpr (std::same_as<T, EmptyResult>) {
    // Chosen at compile time, so no Codec is needed for EmptyResult; an empty object stands for
    // the whole result.
    again = R"({"jsonrpc":"2.0","id":1,"result":{}})";
  } else {
    Json j;
    vyn_core::record::Codec<T>::to_json(j, std::get<T>(r->result));
    again = R"({"jsonrpc":"2.0","id":1,"result":)" + j.dump() + "}";
  }
  // The checks below dereference this result, so they depend on fault not returning when the
  // second read fails.
  auto back = read_response<T>(again);
  if (!back) fault("an accepted reply does not read back: " + back.error().message);
  // Must come before the comparisons: std::get throws if back holds the other alternative than r.
  if (back->result.index() != r->result.index()) fault("a reply reads back as the other case");
  if (r->is_result()) {
    // EmptyResult has no content to compare, and leaving it out at compile time means it needs no
    // equality operator.
    if constexpr (!std::same_as<T, EmptyResult>)
      if (!(std::get<T>(back->result) == std::get<T>(r->result))) fault("a result reads back otherwise");
  } else if (!(std::get<RpcError>(back->result) == std::get<RpcError>(r->result))) {
    fault("an error object reads back otherwise");
  }
}

void run(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  const std::string_view text = text_of(bytes.subspan(1));
  // Tags 0 to 6 are reply types and 7 is the configuration, matching the seeds' tags. Higher bytes
  // wrap: 13 % 8 is 5, the uint64_t reader.
  switch (bytes[0] % 8) {
    case 0: return reply_round_trip<VHashOut>(text);
    case 1: return reply_round_trip<MerkleProofCore>(text);
    case 2: return reply_round_trip<VYNUserLeaf>(text);
    case 3: return reply_round_trip<VYNL2BlockState>(text);
    case 4: return reply_round_trip<ContractCodeDefinition>(text);
    case 5: return reply_round_trip<uint64_t>(text);
    case 6: return reply_round_trip<EmptyResult>(text);
    default: {
      auto c = RpcConfig::from_file_text(text);
      if (!c) return;
      note_accepted();
      Json j;
      vyn_core::record::Codec<RpcConfig>::to_json(j, *c);
      // The first read took file text, but this one takes the JSON value the codec wrote, so both
      // ways of loading a configuration must agree with the codec.
      auto back = RpcConfig::from_json(j);
      if (!back || !(*back == *c)) fault("an accepted configuration does not read back");
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The token list includes 18446744073709551616, one more than a uint64_t can hold; the seed with
  // tag 5 carries the largest value that fits.
  return run_main(Target{"rpc_replies", run, seeds,
                         {"\"jsonrpc\":\"2.0\"", "\"result\":", "\"error\":", "\"id\":", "\"code\":", "\"message\":", "\"data\":",
                          "18446744069414584321", "18446744073709551616", "-32601", "null", "{}", "[]", "\"siblings\":"}},
                  argc, argv);
}
