#pragma once
// Replies of the shapes a broken or hostile peer sends, for the client programs' tests over
// the loopback server of the client tests (rpc_provider_raw_server.hpp).

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "../../../vyn_prover/tests/rpc_provider_raw_server.hpp"

namespace vyn_testing::peer {

using rpc_test::RawReply;
using rpc_test::RawServer;

// A JSON-RPC reply of `id` whose result is `result_text`, as written.
inline std::string result_body(std::string_view result_text, uint64_t id = 1) {
  std::string out = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)";
  out += result_text;
  out += '}';
  return out;
}
// The request's id, when it is a plain number (the clients' own form).
inline uint64_t request_id(const std::string& body) {
  const auto at = body.find("\"id\":");
  return at == std::string::npos ? 1 : std::strtoull(body.c_str() + at + 5, nullptr, 10);
}
// `[{},{},...]` of at most `bytes` bytes.
inline std::string empty_objects(size_t bytes) {
  std::string list = "[";
  list.reserve(bytes);
  while (list.size() + 3 <= bytes) list += "{},";
  if (list.size() == 1) list += ']';
  else list.back() = ']';
  return list;
}
// A result of empty objects filling a reply of at most `bytes` bytes, its frame included.
inline std::string empty_objects_body(size_t bytes, uint64_t id = 1) {
  return result_body(empty_objects(bytes - result_body("", id).size()), id);
}
// The peer reads the request and closes without a word.
inline RawReply close_unanswered() { return RawReply{"", RawReply::Action::CloseWithoutReply}; }

}  // namespace vyn_testing::peer
