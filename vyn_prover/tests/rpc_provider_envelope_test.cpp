// The request envelope, the parameter records, the reply reader and the configuration,
// without a network.
#include <gtest/gtest.h>

#include "vyn_prover/local/provider.hpp"
#include "vyn_prover/local/request.hpp"

using namespace vyn_prover::local;
using F = field::GoldilocksField;

namespace {

// Goldilocks order, 2^64 - 2^32 + 1. P - 1, or 18446744069414584320, is the largest canonical
// word, and P + 3 still fits in 64 bits, so the tests can pass words that need reducing.
constexpr uint64_t P = F::ORDER;

// Whole strings are compared, so key order, spacing and escaping count as part of the wire format.
// Reordering the members of a parameter record would break these cases even though the JSON would
// mean the same.
TEST(Envelope, RequestsOfTheTablesAreWrittenInEnvelopeOrder) {
  struct Case {
    std::string got, want;
  };
  // Records without members come in three forms: vyn_build_block leaves the params key out,
  // vyn_get_latest_l2_block_state writes {} and vyn_get_circuits_data writes []. The _f record
  // reduces its words (P + 3 becomes 3, P becomes 0), while the plain one writes UINT64_MAX
  // unchanged. Bytes become lower-case hex, so 0xAB, 0xCD gives abcd. The last case compares 64
  // characters, ending inside the params key, so the record's contents do not enter into it.
  const Case cases[] = {
      {write_request(VUserTreeRootRPCRequest{5}), R"({"jsonrpc":"2.0","method":"vyn_get_user_tree_root","params":{"checkpoint_id":5},"id":1})"},
      {write_request(RpcRequest<RequestParams>{{}, VBuildBlockRPCRequest{}, Id{}}), R"({"jsonrpc":"2.0","method":"vyn_build_block","id":1})"},
      {write_request(VLatestL2BlockStateRPCRequest{}), R"({"jsonrpc":"2.0","method":"vyn_get_latest_l2_block_state","params":{},"id":1})"},
      {write_request(VGetCircuitsDataRPCRequest{}), R"({"jsonrpc":"2.0","method":"vyn_get_circuits_data","params":[],"id":1})"},
      {write_request(VUserSubTreeMerkleProofRPCRequest{9, 32, 12, 5}),
       R"({"jsonrpc":"2.0","method":"vyn_get_user_sub_tree_merkle_proof","params":{"checkpoint_id":9,"root_level":32,"leaf_level":12,"leaf_index":5},"id":1})"},
      {write_request(VGetCheckpointSyncInfoRPCRequest{3, 7}),
       R"({"jsonrpc":"2.0","method":"vyn_get_checkpoint_sync_info","params":{"realm_id":3,"checkpoint_id":7},"id":1})"},
      {write_request(VUserContractStateTreeLeafHashRPCRequest{120, 7, 3, 32, 5}),
       R"({"jsonrpc":"2.0","method":"vyn_get_user_contract_state_tree_leaf_hash","params":{"checkpoint_id":120,"user_id":7,"contract_id":3,"height":32,"leaf_id":5},"id":1})"},
      // A field word of p or more is written canonical; heights stay plain numbers.
      {write_request(VUserContractStateTreeLeafHashFRPCRequest{FieldParam{P + 3}, FieldParam{P}, FieldParam{7}, 32, FieldParam{P - 1}}),
       R"({"jsonrpc":"2.0","method":"vyn_get_user_contract_state_tree_leaf_hash_f","params":{"checkpoint_id":3,"user_id":0,"contract_id":7,"height":32,"leaf_id":18446744069414584320},"id":1})"},
      {write_request(VCheckpointTreeLeafHashRPCRequest{UINT64_MAX, 3}),
       R"({"jsonrpc":"2.0","method":"vyn_get_checkpoint_tree_leaf_hash","params":{"checkpoint_id":18446744073709551615,"leaf_checkpoint_id":3},"id":1})"},
      {write_request(VAddWithdrawalRPCRequest{1, 2, 3, 4, {}, HexBytes{{0xAB, 0xCD}}}),
       R"({"jsonrpc":"2.0","method":"vyn_add_withdrawal","params":{"user_id":1,"value":2,"nonce":3,"destination_type":4,"destination":"0000000000000000000000000000000000000000","signature_proof":"abcd"},"id":1})"},
      {write_request(RpcRequest<RequestParams>{{}, VTokenTransferRPCRequest{1, 2, 3, 4, {}}, Id{std::string("x\"y")}}),
       R"({"jsonrpc":"2.0","method":"TokenTransfer","params":{"user_id":1,"to":2,"value":3,"nonce":4,"signature_proof":""},"id":"x\"y"})"},
      {write_request(RpcRequest<RequestParamsV2>{{}, VSingleLeafRpcRequestV2{}, Id{nullptr}}).substr(0, 64),
       R"({"jsonrpc":"2.0","method":"vyn_prove_single_leaf_circuit","param)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// The position in the variant is what is pinned here. A method inserted in the middle shifts the
// later indices, so the count and the spot checks behind it fail together.
TEST(Envelope, MethodTablesHoldTheirMethodsInOrder) {
  EXPECT_EQ(std::variant_size_v<RequestParams>, 94u);
  EXPECT_EQ(std::variant_size_v<RequestParamsV2>, 6u);
  EXPECT_EQ(method_name(RequestParams{std::in_place_index<0>}), "vyn_deploy_contract");
  EXPECT_EQ(method_name(RequestParams{std::in_place_index<10>}), "TokenTransfer");
  EXPECT_EQ(method_name(RequestParams{std::in_place_index<38>}), "vyn_get_user_sub_tree_merkle_proof");
  EXPECT_EQ(method_name(RequestParams{std::in_place_index<63>}), "vyn_get_latest_checkpoint_tree_root");
  EXPECT_EQ(method_name(RequestParams{std::in_place_index<82>}), "vyn_get_circuits_data");
  EXPECT_EQ(method_name(RequestParams{std::in_place_index<93>}), "vyn_prove_software_defined_sign");
  EXPECT_EQ(method_name(RequestParamsV2{std::in_place_index<3>}), "vyn_prove_two_agg_circuit");
  // Every "_f" twin follows its method.
  std::vector<std::string_view> names;
  for (size_t i = 0; i < 94; ++i) {
    // Turns the run-time i into a compile-time index: the fold visits the indices 0 to 93 and
    // emplaces just the alternative whose index equals i, the others doing nothing.
    RequestParams v = [&]<size_t... I>(std::index_sequence<I...>) {
      // Starts out holding alternative 0, so that type must be default constructible, as must the
      // others for the emplace.
      RequestParams out;
      ((i == I ? (void)out.emplace<I>() : void()), ...);
      return out;
    }(std::make_index_sequence<94>{});
    // The vector keeps views while v dies at the end of the iteration, so method_name must return
    // text that does not live in the variant.
    names.push_back(method_name(v));
  }
  // Starts at 1 because a name is compared with its predecessor. A twin that is separated from its
  // method by an insertion no longer equals names[i - 1] plus _f and fails.
  for (size_t i = 1; i < names.size(); ++i)
    if (names[i].ends_with("_f")) EXPECT_EQ(std::string(names[i - 1]) + "_f", names[i]);
}

TEST(Envelope, FieldTwinsReadAnyWordReduced) {
  // 18446744069414584322 is P + 1, so it has to read back as 1 instead of being refused.
  auto r = vyn_core::from_json_value<VUserTreeLeafHashFRPCRequest>(Json::parse(R"({"checkpoint_id":18446744069414584322,"user_id":5})"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->checkpoint_id.value.to_canonical_u64(), 1u);
  auto plain = vyn_core::from_json_value<VUserTreeLeafHashRPCRequest>(Json::parse(R"({"checkpoint_id":9,"user_id":5})"));
  ASSERT_TRUE(plain);
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(*plain, (VUserTreeLeafHashRPCRequest{9, 5}));
}

// The four words differ, so a reader that mixed up their order would produce an unequal hash.
const VHashOut H1 = VHashOut::from_elements(1, 2, 3, 4);

TEST(Reply, ReadsResultsAndErrors) {
  // The reader must accept a numeric, a string, a null and an absent id alike.
  for (const char* id : {R"("id":1,)", R"("id":"abc",)", R"("id":null,)", ""}) {
    auto r = read_response<uint64_t>(std::string(R"({"jsonrpc":"2.0",)") + id + R"("result":7})");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(std::get<uint64_t>(r->result), 7u);
  }
  auto e = read_response<uint64_t>(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found"}})");
  // An error reply that is well formed still counts as a successful read. The outer failure is
  // kept for bodies that cannot be read, so callers have to check both levels.
  ASSERT_TRUE(e);
  const auto& err = std::get<RpcError>(e->result);
  EXPECT_EQ(err.code.kind(), ErrorCodeKind::MethodNotFound);
  EXPECT_EQ(err.debug_string(), R"(RpcError { code: MethodNotFound, message: "Method not found", data: None })");
  // No id here, and -32000 has no name of its own in the debug form: it prints as ServerError with
  // the number. Quotes and backslashes in the message are escaped again when printed, and data
  // appears as compact JSON.
  auto s = read_response<uint64_t>(R"({"jsonrpc":"2.0","error":{"code":-32000,"message":"a \"q\" \\","data":{"k":[1]}}})");
  ASSERT_TRUE(s);
  EXPECT_EQ(std::get<RpcError>(s->result).debug_string(),
            R"(RpcError { code: ServerError(-32000), message: "a \"q\" \\", data: Some({"k":[1]}) })");
  auto h = read_response<VHashOut>(R"({"jsonrpc":"2.0","id":1,"result":")" + H1.to_string() + "\"}");
  ASSERT_TRUE(h);
  EXPECT_EQ(std::get<VHashOut>(h->result), H1);
  // A call without a return value may be answered with null or with an empty object.
  for (const char* empty : {"null", "{}"}) {
    auto r = read_response<EmptyResult>(std::string(R"({"jsonrpc":"2.0","id":1,"result":)") + empty + "}");
    EXPECT_TRUE(r && r->is_result()) << empty;
  }
}

TEST(Reply, AnErrorsDebugFormCutsAPeersLongMessageAndData) {
  // Message and data get 60,000 characters each, so printing either one in full would already
  // break the 3000 limit below. The code and the start of the message must survive the cut.
  const std::string words(60'000, 'w');
  auto e = read_response<uint64_t>(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":")" + words +
                                   R"(","data":[")" + words + R"("]}})");
  ASSERT_TRUE(e);
  const std::string text = std::get<RpcError>(e->result).debug_string();
  EXPECT_LT(text.size(), 3000u);
  EXPECT_TRUE(text.starts_with(R"(RpcError { code: ServerError(-32000), message: "www)")) << text.substr(0, 100);
}

TEST(Reply, MalformedRepliesAreClearErrors) {
  const std::string hash = H1.to_string();
  // 600 levels, above the reader's limit of 512. Used twice: between quotes it is merely text that
  // is no hash, while bare it is real nesting and must hit the depth limit.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  struct Case {
    std::string body, error;
  };
  // An empty error text means that only the failure and its kind are checked. With both result and
  // error present, the expected text stops before the field name, so either name may be reported.
  // A hash word of ffffffffffffffff is refused as non-canonical, unlike the parameter twins, which
  // reduce such a word.
  const Case cases[] = {
      {"not json", ""},
      {"<html><body>502 Bad Gateway</body></html>", ""},
      {R"({"jsonrpc":"2.0","id":1,"result":"ab)", ""},
      {R"({"jsonrpc":"2.0","id":1,"result":5})", "invalid type: integer `5`"},
      {R"({"jsonrpc":"2.0","id":1,"result":")" + hash + R"(","error":{"code":1,"message":"m"}})", "unknown field `"},
      {R"({"jsonrpc":"2.0","id":1,"result":")" + hash + R"(","warning":1})", "unknown field `warning`"},
      {R"({"jsonrpc":"1.0","id":1,"result":")" + hash + R"("})", "unknown variant `1.0`"},
      {R"({"id":1,"result":")" + hash + R"("})", "missing field `jsonrpc`"},
      {R"({"jsonrpc":"2.0","id":1})", "no case of ResponseResult"},
      {R"({"jsonrpc":"2.0","id":1.5,"result":")" + hash + R"("})", "untagged enum Id"},
      {R"({"jsonrpc":"2.0","id":18446744073709551615,"result":")" + hash + R"("})", "untagged enum Id"},
      {R"({"jsonrpc":"2.0","id":1,"result":")" + hash + R"(0"})", ""},
      {R"({"jsonrpc":"2.0","id":1,"result":"ffffffffffffffff000000000000000000000000000000000000000000000000"})", "non-canonical"},
      {R"({"jsonrpc":"2.0","id":1,"result":")" + deep + R"("})", ""},
      {R"({"jsonrpc":"2.0","id":1,"result":)" + deep + "}", "nested deeper than 512"},
      {R"({"jsonrpc":"2.0","jsonrpc":"2.0","id":1,"result":")" + hash + R"("})", "duplicate field `jsonrpc`"},
      {R"({"jsonrpc":"2.0","id":1,"error":{"message":"m"}})", "missing field `code`"},
  };
  for (const auto& c : cases) {
    auto r = read_response<VHashOut>(c.body);
    // Stops at the first accepted body, since the checks below read r.error(). The printed body is
    // cut because the nested ones hold 1200 brackets.
    ASSERT_FALSE(r) << c.body.substr(0, 120);
    EXPECT_EQ(r.error().kind, ProviderErrorKind::Json);
    // Searching for an empty string succeeds at position 0, which is how the cases without an
    // expected text pass.
    EXPECT_NE(r.error().message.find(c.error), std::string::npos) << r.error().message;
  }
  // A word of p or more inside a record.
  auto leaf = read_response<MerkleProofCore>(R"({"jsonrpc":"2.0","result":{"root":")" + hash + R"(","value":")" + hash +
                                             R"(","index":18446744073709551616,"siblings":[]}})");
  // The index is 2^64, one past the largest 64-bit word. The reply must be refused as a whole, not
  // read with the index wrapped to 0.
  EXPECT_FALSE(leaf);
}

// Not valid JSON until network() has replaced the EXTRA marker, which stands after the last member
// of the object.
const char* kNetwork = R"({"users_per_realm":1000,"global_user_tree_height":24,"realm_user_tree_height":20,
  "realm_configs":[{"id":0,"rpc_url":["http://127.0.0.1:1"]},{"id":1,"rpc_url":["http://127.0.0.1:2","http://127.0.0.1:3"]}],
  "coordinator_configs":[{"id":0,"rpc_url":["http://127.0.0.1:4"]}] EXTRA})";

// The extra text must be empty or begin with a comma, as it follows a complete member. The
// neighbouring key "other" makes the reader pick the network object out of a larger file.
std::string network(std::string extra) {
  std::string s = kNetwork;
  s.replace(s.find("EXTRA"), 5, extra);
  return R"({"other":{"a":1},"network":)" + s + "}";
}

TEST(Config, ReadsTheNetworkObject) {
  auto c = RpcConfig::from_file_text(network(""));
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->users_per_realm, 1000u);
  EXPECT_EQ(c->realm_configs.size(), 2u);
  EXPECT_FALSE(c->prove_proxy_url);
  // An explicit null must act like an absent key. The unknown key is ignored here, whereas an
  // unknown field in a reply is an error.
  auto n = RpcConfig::from_file_text(network(R"(,"prove_proxy_url":null,"unknown":[1])"));
  ASSERT_TRUE(n);
  EXPECT_FALSE(n->prove_proxy_url);
  auto u = RpcConfig::from_file_text(network(R"(,"prove_proxy_url":"http://p")"));
  ASSERT_TRUE(u);
  EXPECT_EQ(u->prove_proxy_url, "http://p");

  struct Case {
    std::string text, error;
  };
  // A missing network key reads as null, so the first two cases share a message. A repeated key is
  // refused instead of letting the last value win, and a tree height of 256 is out of range.
  const Case bad[] = {
      {R"({"other":1})", "invalid type: null"},
      {R"({"network":null})", "invalid type: null"},
      {"{", ""},
      {network(R"(,"users_per_realm":5)"), "duplicate field `users_per_realm`"},
      {R"({"network":{"users_per_realm":1,"global_user_tree_height":256,"realm_user_tree_height":1,"realm_configs":[],"coordinator_configs":[]}})",
       "invalid value: 256"},
      {R"({"network":{"users_per_realm":1,"global_user_tree_height":2,"realm_user_tree_height":1,"coordinator_configs":[]}})",
       "missing field `realm_configs`"},
  };
  for (const auto& b : bad) {
    auto r = RpcConfig::from_file_text(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_NE(r.error().message.find(b.error), std::string::npos) << r.error().message;
  }
}

// Dereferences without a check, which relies on the unmodified text being valid. Callers get their
// own copy and may edit it freely.
RpcConfig config() { return *RpcConfig::from_file_text(network("")); }

TEST(Config, ConstructionRefusesEmptyListsAndNoUsersPerRealm) {
  struct Case {
    std::function<void(RpcConfig&)> edit;
    std::string error;
  };
  // Each edit breaks one rule of an otherwise good configuration. Zero users per realm must be
  // caught at construction because a user's realm follows from dividing by that number.
  const Case cases[] = {
      {[](RpcConfig& c) { c.realm_configs.clear(); }, "assertion failed: config.realm_configs.len() > 0"},
      {[](RpcConfig& c) { c.coordinator_configs.clear(); }, "assertion failed: config.coordinator_configs.len() > 0"},
      {[](RpcConfig& c) { c.realm_configs[1].rpc_url.clear(); }, "assertion failed: realm_config.rpc_url.len() > 0"},
      {[](RpcConfig& c) { c.coordinator_configs[0].rpc_url.clear(); }, "assertion failed: coordinator_config.rpc_url.len() > 0"},
      {[](RpcConfig& c) { c.users_per_realm = 0; }, "users_per_realm must be above 0"},
  };
  for (const auto& c : cases) {
    // A fresh configuration per case, so an earlier edit cannot cause a later failure.
    RpcConfig cfg = config();
    c.edit(cfg);
    auto p = RpcProvider::new_with_config(cfg);
    ASSERT_FALSE(p) << c.error;
    EXPECT_EQ(p.error().message, c.error);
  }
}

TEST(Config, RealmAndCoordinatorUrls) {
  RpcConfig cfg = config();
  cfg.realm_configs.push_back({0, {"http://127.0.0.1:9"}});  // a later entry replaces the earlier one
  auto p = RpcProvider::new_with_config(cfg);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->user_id, 0u);
  // With 1000 users per realm, ids 0 and 999 are the two ends of realm 0.
  for (uint64_t u : {0u, 999u}) EXPECT_EQ(*p->get_realm_url(u), "http://127.0.0.1:9");
  std::set<std::string> seen;
  // Users 1000 to 1199 all fall in realm 1, which lists two URLs. However the choice is made, 200
  // calls must turn up both of them and nothing else.
  for (int i = 0; i < 200; ++i) seen.insert(std::string(*p->get_realm_url(1000 + i)));
  EXPECT_EQ(seen, (std::set<std::string>{"http://127.0.0.1:2", "http://127.0.0.1:3"}));
  // 2000 / 1000 gives realm 2. Construction does not notice such gaps; they surface when a user is
  // looked up.
  EXPECT_EQ(p->get_realm_url(2000).error().message, "user id 2000 is in realm 2, which this network configuration does not list");
  EXPECT_EQ(*p->get_coordinator_url(), "http://127.0.0.1:4");

  // The list is not empty, so the provider still builds. The lookup asks for coordinator id 0 and
  // fails only when the URL is requested.
  cfg.coordinator_configs[0].id = 1;
  auto q = RpcProvider::new_with_config(cfg);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->get_coordinator_url().error().message, "coordinator id `0` not found, please check the config");
  // A clone shares the client and keeps the tables.
  RpcProvider c = p->clone();
  // Changing the clone's user must leave the original at 0, as checked below.
  c.user_id = 1500;
  EXPECT_EQ(c.client, p->client);
  EXPECT_EQ(c.realm_urls, p->realm_urls);
  EXPECT_EQ(p->user_id, 0u);
}

TEST(Config, FileErrors) {
  auto missing = RpcProvider::new_with_config_path("/nonexistent/dir/config.json");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("/nonexistent/dir/config.json"), std::string::npos);
}

}  // namespace

namespace {

TEST(Config, AProviderNotBuiltFromAConfigurationFailsItsCalls) {
  RpcProvider p;
  // Realm 0 gets a URL so that an empty table cannot be the reason for the failure.
  p.realm_urls[0] = {"http://127.0.0.1:1"};
  auto r = p.get_user_tree_leaf_hash(1, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "the provider was not built from a configuration");
}

}  // namespace

namespace {

// Records that carry members with JSON forms of their own read back as written.
TEST(Envelope, RecordsWithForeignMembersRoundTrip) {
  VSecpSignatureProofRPCRequest secp;
  // Nonzero values at index 0 and index 31 make a dropped or shifted byte visible in the
  // comparison.
  secp.signature.public_key[0] = 2;
  secp.signature.message[31] = 7;
  const auto secp_json = vyn_core::to_json_value(secp);
  auto secp_back = vyn_core::from_json_value<VSecpSignatureProofRPCRequest>(secp_json);
  ASSERT_TRUE(secp_back) << secp_back.error().message;
  EXPECT_EQ(*secp_back, secp);

  VSubmitEndCapRPCRequest end_cap;
  // P - 1 is the largest canonical word, so a reader that narrowed or rounded numbers would lose
  // it.
  end_cap.proof.public_inputs = {F{1}, F{P - 1}};
  const std::string text = write_request(end_cap);
  EXPECT_TRUE(text.starts_with(R"({"jsonrpc":"2.0","method":"vyn_submit_user_end_cap","params":{"user_ec_input":{)")) << text.substr(0, 120);
  // Reads the record out of the finished envelope, so the round trip covers the very text a server
  // would receive.
  auto back = vyn_core::from_json_value<VSubmitEndCapRPCRequest>(Json::parse(text)["params"]);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->proof.public_inputs, end_cap.proof.public_inputs);

  VRegisterSoftwareDefinedCircuitRPCRequest sd;
  sd.input.contract_id = 3;
  sd.input.contract_state_tree_height = 8;
  const std::string sd_text = write_request(sd);
  EXPECT_TRUE(sd_text.starts_with(R"({"jsonrpc":"2.0","method":"vyn_register_software_defined_circuit","params":{"input":{"fn_def":{)"))
      << sd_text.substr(0, 120);
  // Members left at their defaults are written out too: 0 and false appear instead of being
  // skipped.
  EXPECT_NE(sd_text.find(R"("contract_id":3,"contract_state_tree_height":8,"session_proof_tree_height":0,"force_four_align":false})"),
            std::string::npos)
      << sd_text;
  auto sd_back = vyn_core::from_json_value<VRegisterSoftwareDefinedCircuitRPCRequest>(Json::parse(sd_text)["params"]);
  ASSERT_TRUE(sd_back) << sd_back.error().message;
  EXPECT_EQ(*sd_back, sd);
  // The input is left at its default, so only the part up to its opening brace is compared.
  const std::string call = write_request(VProveContractCallRPCRequest{3, 1, {}});
  EXPECT_TRUE(call.starts_with(R"({"jsonrpc":"2.0","method":"vyn_prove_contract_call","params":{"contract_id":3,"method_id":1,"input":{)")) << call.substr(0, 120);
}

}  // namespace
