// The prove proxy's wire behaviour over a stand-in backend that proves nothing: parameter
// forms, the error replies, the common data, and proofs running side by side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>


#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "prove_proxy_stand_in.hpp"

using namespace stand_in;


// The method takes no parameters, so an empty array and an object with an unknown name must give
// the same string.
TEST(ProveProxyProtocol, CircuitsDataIsOneStringWithTheNineteenKeysInOrder) {
  Proxy proxy;
  const Json a = proxy.call("vyn_get_circuits_data", Json::array());
  const Json b = proxy.call("vyn_get_circuits_data", Json::object({{"ignored", 1}}));
  ASSERT_TRUE(a["result"].is_string()) << a.dump();
  EXPECT_EQ(a["result"], b["result"]);
  // `ordered_json` keeps keys as they stand in the text, whereas nlohmann's default json sorts
  // them and would hide a wrong order.
  const auto ordered = nlohmann::ordered_json::parse(a["result"].get<std::string>());
  std::vector<std::string> keys;
  for (const auto& [k, v] : ordered.items()) keys.push_back(k);
  const std::vector<std::string> expected{
      "ups_start", "ups_cfc_standard_tx", "ups_cfc_deferred_tx", "ups_end_cap", "zk_circuit", "secp_circuit",
      "ups_circuit_whitelist_root", "ups_start_whitelist_proof", "ups_cfc_standard_tx_whitelist_proof",
      "ups_cfc_deferred_tx_whitelist_proof", "single_leaf_circuit", "two_leaf_circuit", "two_agg_circuit",
      "left_leaf_right_agg_circuit", "left_agg_right_leaf_circuit", "leaf_circuit_config_id",
      "leaf_verifier_data_cap_height", "agg_verifier_data_cap_height", "circuit_inclusion_proofs"};
  EXPECT_EQ(keys, expected);
  auto back = native::common_circuits_data_from_text(a["result"].get<std::string>());
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, stand_in_data());
}

TEST(ProveProxyProtocol, CommonDataReaderRefusesMissingAndRepeatedKeys) {
  auto j = nlohmann::ordered_json::parse(native::common_circuits_data_text(stand_in_data()));
  // An unknown key is tolerated, and it stays in place for the next check, where the only fault is
  // then the erased field.
  j["an_extra_key"] = 1;
  EXPECT_TRUE(native::common_circuits_data_from_text(j.dump()).has_value());
  j.erase("agg_verifier_data_cap_height");
  auto missing = native::common_circuits_data_from_text(j.dump());
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("missing field `agg_verifier_data_cap_height`"), std::string::npos) << missing.error();
  // Starts from fresh text, because `j` has lost a field by now. The repeat has to be made in the
  // text: a parsed object holds each key once.
  std::string text = native::common_circuits_data_text(stand_in_data());
  // Position 1 is just after the opening brace, so the text begins `{"leaf_circuit_config_id":2,`
  // and the genuine member follows later.
  text.insert(1, "\"leaf_circuit_config_id\":2,");
  auto repeated = native::common_circuits_data_from_text(text);
  ASSERT_FALSE(repeated.has_value());
  EXPECT_NE(repeated.error().find("leaf_circuit_config_id"), std::string::npos) << repeated.error();
}

// The three forms must reach the same handler with the same values. The camel-case call also
// carries an unknown `x`, which must be ignored.
TEST(ProveProxyProtocol, ParametersByPositionByNameAndByCamelCase) {
  Proxy proxy;
  const Json positional = proxy.call("vyn_get_contract_method_common_data", Json::array({7, 1}));
  const Json snake = proxy.call("vyn_get_contract_method_common_data", Json{{"contract_id", 7}, {"method_id", 1}});
  const Json camel = proxy.call("vyn_get_contract_method_common_data", Json{{"contractId", 7}, {"methodId", 1}, {"x", 0}});
  ASSERT_TRUE(positional.contains("result")) << positional.dump();
  EXPECT_EQ(positional["result"], snake["result"]);
  EXPECT_EQ(positional["result"], camel["result"]);
  EXPECT_EQ(positional["result"]["fingerprint"], hash_json(9001));

  EXPECT_EQ(proxy.call("vyn_get_method_id", Json{{"contractId", 7}, {"methodName", "transfer"}})["result"], 1);
  const Json unknown = proxy.call("vyn_get_method_id", Json::array({7, "burn"}));
  // Code 1 marks a failure reported by the handler itself; parameters that cannot be read give
  // -32602 instead.
  EXPECT_EQ(unknown["error"]["code"], 1);
  EXPECT_EQ(unknown["error"]["message"], "get_method_id error");
  // Compared character for character, spelling included, so rewording this text in the proxy
  // breaks the test.
  EXPECT_EQ(unknown["error"]["data"], "contract 7 method burn not registed");

  // Method 1 of contract 7 was found above, and 2 is the first id past the end. The parameters are
  // well formed, so this is again code 1, with the offending id in `data`.
  const Json past_end = proxy.call("vyn_get_contract_method_common_data", Json::array({7, 2}));
  EXPECT_EQ(past_end["error"]["code"], 1);
  EXPECT_EQ(past_end["error"]["message"], "contract 7 method 2 is not found");
  EXPECT_EQ(past_end["error"]["data"], "method_id: 2");
}

TEST(ProveProxyProtocol, BadRequestsGetTheirErrorAndTheNextOneSucceeds) {
  Proxy proxy;
  struct Case {
    std::string name;
    std::string body;
    int64_t code;
  };
  // The codes are those of JSON-RPC: -32700 for text that cannot be parsed, -32601 for an unknown
  // method, -32602 for bad parameters. A repeated key counts as a parse error, though many JSON
  // readers would accept it and keep one value. In the missing-parameter case `[7]` fills the
  // contract id and leaves no method name.
  const std::vector<Case> cases{
      {"malformed JSON", "{\"jsonrpc\":\"2.0\",", -32700},
      {"unknown method", R"({"jsonrpc":"2.0","method":"vyn_nothing","params":[],"id":1})", -32601},
      {"repeated key", R"({"jsonrpc":"2.0","method":"vyn_get_method_id","params":{"contract_id":7,"contract_id":8,"method_name":"transfer"},"id":1})", -32700},
      {"missing parameter", R"({"jsonrpc":"2.0","method":"vyn_get_method_id","params":[7],"id":1})", -32602},
      {"bare record as params", R"({"jsonrpc":"2.0","method":"vyn_prove_secp_sign","params":{"public_key":"00","signature":"00","message":"00"},"id":1})", -32602},
      {"field word not canonical", R"({"jsonrpc":"2.0","method":"vyn_prove_single_leaf_circuit","params":[["ff"],{},{},{}],"id":1})", -32602},
  };
  for (const auto& c : cases) {
    const Json reply = proxy.post(c.body);
    // Must stop the test when there is no error member: `reply` is const, and nlohmann's const
    // `operator[]` may not be used with an absent key.
    ASSERT_TRUE(reply.contains("error")) << c.name << ": " << reply.dump();
    EXPECT_EQ(reply["error"]["code"], c.code) << c.name << ": " << reply.dump();
    // The server keeps serving.
    EXPECT_EQ(proxy.call("vyn_get_method_id", Json::array({7, "transfer"}))["result"], 1) << c.name;
  }
}

TEST(ProveProxyProtocol, EndCapRootsThatNameNoCircuitOrAnUnknownOne) {
  Proxy proxy;
  namespace wire = native::wire;
  // Only the circuit type and the fingerprint vary between calls; the other inputs are fixed and
  // well formed, so a differing reply comes from those two.
  auto end_cap = [&](int type, const VHashOut& fingerprint) {
    return proxy.call("vyn_prove_ups_end_cap",
                      Json{{"endCapFromProofTreeInput", wire::write(vyn_data::ups::UPSEndCapFromProofTreeGadgetInput{})},
                           {"circuitType", type},
                           {"fingerprint", fingerprint.to_string()},
                           {"aggHeader", wire::write(vyn_crypto::common::VRecursionAggStandardHeader{})},
                           {"proof", wire::write(stand_in_proof(3))}});
  };
  // Types 0 and 6 are readable values, so the call passes its parameter checks and fails later,
  // with code 1, when an inclusion proof is sought. The fingerprint is a known one, which leaves
  // the type as the only cause.
  for (auto [type, name] : {std::pair{0, "None"}, std::pair{6, "Root"}}) {
    const Json r = end_cap(type, stand_in_data().two_agg_circuit.fingerprint);
    EXPECT_EQ(r["error"]["code"], 1) << r.dump();
    EXPECT_EQ(r["error"]["message"], "ups_end_cap: task schedule failed");
    EXPECT_EQ(r["error"]["data"], std::string("Thread pool task execution failed: tried to get an inclusion proof for "
                                              "circuit type '") + name + "'");
  }
  // Type 7 is refused while the parameters are read, hence -32602 rather than the code 1 given for
  // 0 and 6.
  EXPECT_EQ(end_cap(7, h(1))["error"]["code"], -32602);
  // Type 3 does have inclusion proofs, so now the fingerprint decides: 77 names no circuit and
  // fails in the look-up, while the two-agg fingerprint below succeeds.
  const Json unknown = end_cap(3, h(77));
  EXPECT_EQ(unknown["error"]["message"], "ups_end_cap proving error");
  EXPECT_NE(unknown["error"]["data"].get<std::string>().find("get_circuit_info_by_fingerprint error"), std::string::npos);
  const Json known = end_cap(3, stand_in_data().two_agg_circuit.fingerprint);
  ASSERT_TRUE(known.contains("result")) << known.dump();
  EXPECT_EQ(native::wire::read<ProofWithPublicInputs>(known["result"]).value(), stand_in_proof(11));
}

TEST(ProveProxyProtocol, ErrorRepliesOfTheProvingHandlers) {
  Proxy proxy;
  // A private key that does not decode is named, never echoed.
  const std::string secret = "zz1122334455667788";
  const Json key = proxy.call("vyn_prove_zk_sign", Json{{"private_key", secret}, {"sig_hash", hash_json(1)}});
  EXPECT_EQ(key["error"]["code"], -32602);
  // Searches the whole reply, so the key may not appear in `message`, in `data` or anywhere else.
  EXPECT_EQ(key.dump().find(secret), std::string::npos) << key.dump();
  EXPECT_NE(key.dump().find("private_key"), std::string::npos);

  const Json deferred = proxy.call("vyn_prove_ups_cfc_deferred_tx", Json::array({Json::object()}));
  // An empty object is not a deferred-step input.
  EXPECT_EQ(deferred["error"]["code"], -32602);
}

TEST(ProveProxyProtocol, OversizedBodyIsRefusedAndServingGoesOn) {
  Proxy proxy;
  auto client = rpc::HttpClient::create(proxy.server->url());
  ASSERT_TRUE(client.has_value());
  // One byte past the limit, the smallest body that must be refused for its size.
  std::string big(rpc::DEFAULT_BODY_LIMIT + 1, ' ');
  auto too_big = client->post(big);
  // Either outcome is a refusal: the server may get its 413 through, or close while the client is
  // still writing. What counts in both cases is the ordinary call after it, which must still be
  // answered.
  if (too_big) {
    EXPECT_EQ(too_big->status, 413);
  } else {
    // The client may see the connection close while it is still sending.
    EXPECT_NE(too_big.error().kind, rpc::ClientErrorKind::InvalidUrl);
  }
  EXPECT_EQ(proxy.call("vyn_get_method_id", Json::array({7, "transfer"}))["result"], 1);
}

// The calls need a thread each, because `call` returns only with the reply: made in turn, they
// could never be inside the backend together.
TEST(ProveProxyProtocol, TwoProofsSentTogetherOverlap) {
  Proxy proxy;
  Json a, b;
  std::thread ta([&] { a = proxy.call("vyn_prove_zk_sign", Json::array({hash_json(1), hash_json(40)})); });
  std::thread tb([&] { b = proxy.call("vyn_prove_zk_sign", Json::array({hash_json(1), hash_json(50)})); });
  ta.join();
  tb.join();
  // Read after both joins, when no call is running any more. `most_inside` is the largest number
  // of proofs inside at once, so 2 shows that they overlapped.
  EXPECT_EQ(proxy.backend->most_inside, 2);
  auto pa = native::wire::read<ProofWithPublicInputs>(a["result"]);
  ASSERT_TRUE(pa.has_value()) << a.dump();
  // The first public input repeats the sighash of the request, 40 for `a` and 50 for `b`, so this
  // also shows that the replies were not swapped.
  EXPECT_EQ(pa->public_inputs.at(0).to_canonical_u64(), 40u);
}

// Past the pool's bound a request is answered "busy" at once, whatever its method, while
// the jobs inside go on; once they are done the proxy serves again.
TEST(ProveProxyProtocol, PastItsBoundARequestIsAnsweredBusyAtOnce) {
  Proxy proxy(1, 1);
  Json first;
  std::thread waiting([&] { first = proxy.call("vyn_prove_zk_sign", Json::array({hash_json(1), hash_json(40)})); });
  // The proof must hold the only place before anything else is sent; otherwise one of the calls
  // below could take it and succeed instead of being refused.
  ASSERT_TRUE(proxy.backend->wait_inside(1));
  // A proof and a cheap look-up are both tried, since the bound applies before the method makes
  // any difference.
  for (const auto& [method, params] : std::vector<std::pair<std::string, Json>>{
           {"vyn_prove_zk_sign", Json::array({hash_json(1), hash_json(2)})}, {"vyn_get_method_id", Json::array({7, "transfer"})}}) {
    const auto asked = std::chrono::steady_clock::now();
    const Json busy = proxy.call(method, params);
    // Tells an immediate refusal from a request that was queued behind the held proof.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10)) << method;
    EXPECT_EQ(busy["error"]["code"], native::BUSY_ERROR_CODE) << busy.dump();
    EXPECT_EQ(busy["error"]["message"], "busy: too many requests are waiting, try again later") << busy.dump();
  }
  // Has to come before the join, because the waiting thread ends only when its proof does.
  proxy.backend->open();
  waiting.join();
  EXPECT_TRUE(first.contains("result")) << first.dump();
  EXPECT_EQ(proxy.call("vyn_get_method_id", Json::array({7, "transfer"}))["result"], 1);
}

TEST(ProveProxyProtocol, ListenAddresses) {
  // The host comes back bare: the brackets of an IPv6 address are removed, so "[::1]:80" gives
  // "::1".
  EXPECT_EQ(native::parse_listen_addr("0.0.0.0:9999").value(), (std::pair<std::string, uint16_t>{"0.0.0.0", 9999}));
  EXPECT_EQ(native::parse_listen_addr("[::1]:80").value(), (std::pair<std::string, uint16_t>{"::1", 80}));
  // Host names are refused, as are a missing or empty port and trailing characters. 65536 is one
  // past the largest 16-bit port. An IPv6 address without brackets is refused too, as its last
  // colon could belong to the address.
  for (const char* bad : {"", "localhost:80", "1.2.3.4", "1.2.3.4:", "1.2.3.4:65536", "1.2.3.4:80x", "::1:80"})
    EXPECT_FALSE(native::parse_listen_addr(bad).has_value()) << bad;
}

namespace {

// Gives back what the command wrote to standard output, or an empty string if it could not be
// started. The exit status is dropped and standard error is not captured unless the command
// redirects it, so callers judge by the text.
std::string run_command(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    std::array<char, 4096> buf;
    while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
    // Also waits for the command to end, so files it was using can be removed once this function
    // returns.
    pclose(p);
  }
  return out;
}

}  // namespace

TEST(ProveProxyProtocol, CurlPreflightAndCall) {
  if (std::system("command -v curl > /dev/null 2>&1") != 0) GTEST_SKIP() << "curl missing";
  Proxy proxy;
  const std::string url = proxy.server->url();
  // `-i` puts the status line and headers into the output, where the checks look for them, and `-m
  // 30` keeps a silent server from hanging the test.
  std::string preflight = run_command(
      "curl -s -i -m 30 -X OPTIONS -H 'Origin: http://example.test' -H 'Access-Control-Request-Method: POST' "
      "-H 'Access-Control-Request-Headers: x-custom' '" + url + "'");
  // Header names are case-insensitive, so the reply is lowered before the search. The cast to
  // unsigned char is needed because `tolower` is undefined for negative values.
  for (char& ch : preflight) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_NE(preflight.find("204"), std::string::npos) << preflight;
  EXPECT_NE(preflight.find("access-control-allow-origin: *"), std::string::npos) << preflight;
  const std::string reply = run_command(
      "curl -s -m 30 -H 'Content-Type: application/json' -d "
      "'{\"jsonrpc\":\"2.0\",\"method\":\"vyn_get_method_id\",\"params\":{\"contractId\":7,\"methodName\":\"transfer\"},\"id\":3}' '" +
      url + "'");
  // Parsing without exceptions turns empty or broken output into a discarded value, and the
  // assertion can then print what curl returned.
  const Json j = Json::parse(reply, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << reply;
  EXPECT_EQ(j["result"], 1);
  EXPECT_EQ(j["id"], 3);
}

TEST(ProveProxyProtocol, WebSocketClientBatchesOnOneConnection) {
  const std::filesystem::path modules = VYN_TEST_NODE_MODULES;
  if (std::system("command -v node > /dev/null 2>&1") != 0 || !std::filesystem::exists(modules / "ws"))
    GTEST_SKIP() << "node or the ws package missing";
  Proxy proxy;
  // The process id keeps test processes running at the same time out of each other's directory.
  const auto dir = std::filesystem::temp_directory_path() / ("vyn_pp_ws_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // `{7, "transfer"}` becomes a JSON array; nlohmann would build an object only if each element
  // were a pair starting with a string. The second request has no `params` at all, which this
  // method must accept.
  const Json batch = Json::array({Json{{"jsonrpc", "2.0"}, {"method", "vyn_get_method_id"}, {"params", {7, "transfer"}}, {"id", 1}},
                                  Json{{"jsonrpc", "2.0"}, {"method", "vyn_get_circuits_data"}, {"id", 2}}});
  // The batch of two must come back as one message, not two. The lone brace then goes over the
  // same connection, so its error also shows that the connection outlived the batch.
  const Json steps = Json::array({Json{{"send", batch.dump()}}, Json{{"expect", 1}}, Json{{"send", "{"}}, Json{{"expect", 1}}});
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before node reads it.
  std::ofstream(dir / "steps.json") << steps.dump();
  const std::string ws_url = "ws://127.0.0.1:" + std::to_string(proxy.server->port()) + "/";
  // `timeout 90` bounds a client that never finishes, and `2>&1` brings node's own errors into
  // `out`, which the assertions print.
  const std::string out = run_command("NODE_PATH='" + modules.string() + "' timeout 90 node '" + VYN_TEST_WS_CLIENT +
                                      "' '" + ws_url + "' '" + (dir / "steps.json").string() + "' 2>&1");
  std::filesystem::remove_all(dir);
  std::vector<Json> messages;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    // The last line may lack a newline; it then runs to the end of the text, and `pos` moves past
    // the size and ends the loop.
    if (end == std::string::npos) end = out.size();
    auto line = Json::parse(out.substr(pos, end - pos), nullptr, false);
    // Lines that are not JSON, such as node's warnings, are skipped. `message` is a string holding
    // the server's reply, hence the second parse.
    if (!line.is_discarded() && line.contains("message")) messages.push_back(Json::parse(line["message"].get<std::string>()));
    pos = end + 1;
  }
  ASSERT_EQ(messages.size(), 2u) << out;
  ASSERT_TRUE(messages[0].is_array()) << out;
  ASSERT_EQ(messages[0].size(), 2u);
  // Replies are matched by id, because JSON-RPC lets a server answer a batch in any order.
  for (const auto& r : messages[0]) {
    if (r["id"] == 1) EXPECT_EQ(r["result"], 1);
    if (r["id"] == 2) EXPECT_TRUE(r["result"].is_string());
  }
  EXPECT_EQ(messages[1]["error"]["code"], -32700);
}
