// Every call of the client against loopback servers that record what they read: the
// bytes sent, which node each call reaches, the results, the error texts and the log
// records.
#include <gtest/gtest.h>

#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "rpc_provider_raw_server.hpp"
#include "vyn_crypto/hash/merkle/core.hpp"
#include "vyn_prover/local/provider.hpp"

using namespace vyn_prover::local;
using rpc_test::RawReply;
using rpc_test::RawServer;

namespace {

// Elements 2 and 3 are fixed at 7 and 9. The text form puts the highest element first: h(500, 1)
// is written as 9, 7, 1, 1f4 in groups of 16 hex digits, which is the public key that the
// get_user_id case expects.
VHashOut h(uint64_t a, uint64_t b = 0) { return VHashOut::from_elements(a, b, 7, 9); }

// The log records of the test, as their text.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Filled by sink_it_ while the base class holds its mutex; has and clear take the same mutex, as
  // a record may arrive from another thread.
  std::vector<std::pair<spdlog::level::level_enum, std::string>> records;
  // Matches a part of a record's text at whatever level it was written; the level of the logger
  // decides what gets here.
  bool has(std::string_view text) {
    std::lock_guard l(mutex_);
    for (const auto& [lvl, r] : records)
      if (r.find(text) != std::string::npos) return true;
    return false;
  }
  void clear() {
    std::lock_guard l(mutex_);
    records.clear();
  }

 protected:
  // spdlog calls this with mutex_ already held, so locking it here again would deadlock. The
  // payload is the message without time or level, and it is copied because the view is valid only
  // during the call.
  void sink_it_(const spdlog::details::log_msg& m) override { records.emplace_back(m.level, std::string(m.payload.begin(), m.payload.end())); }
  void flush_() override {}
};

// Replaces the process-wide default logger for the life of the object and puts the old one back at
// the end, even when an ASSERT leaves the test early. Two captures may be nested if they end in
// reverse order.
struct LogCapture {
  std::shared_ptr<CaptureSink> sink = std::make_shared<CaptureSink>();
  std::shared_ptr<spdlog::logger> previous = spdlog::default_logger();
  explicit LogCapture(spdlog::level::level_enum level) {
    auto l = std::make_shared<spdlog::logger>("capture", sink);
    // Records below this level are dropped by the logger and do not reach the sink, which is how
    // tests see what is written at info and what needs debug.
    l->set_level(level);
    spdlog::set_default_logger(l);
  }
  ~LogCapture() { spdlog::set_default_logger(previous); }
};

// A user tree proof of 24 levels and the coordinator's proof of its top 4 levels.
struct UserTreeProofs {
  // Both proofs describe the same path, cut 20 levels above the leaf: bottom holds all 24
  // siblings, and top starts at the node where the first 20 end. Joining the first 20 siblings of
  // bottom with the 4 of top must give bottom again.
  MerkleProofCore bottom, top;
  UserTreeProofs(uint64_t index) {
    bottom.value = h(500);
    bottom.index = index;
    for (uint64_t i = 0; i < 24; ++i) bottom.siblings.push_back(h(1000 + i, i));
    // The siblings are made up, and folding them gives the root that makes the proof valid.
    bottom.root = vyn_crypto::hash::fold_merkle_path(bottom.value, bottom.index, bottom.siblings);
    top.root = bottom.root;
    // Dropping the 20 low bits leaves the position within the top 4 levels; for index 1001 that is
    // 0.
    top.index = index >> 20;
    top.siblings.assign(bottom.siblings.begin() + 20, bottom.siblings.end());
    std::vector<VHashOut> low(bottom.siblings.begin(), bottom.siblings.begin() + 20);
    // Folds just the lower 20 siblings, so the value is the inner node at the cut. With another
    // value here, top would not lead to the shared root.
    top.value = vyn_crypto::hash::fold_merkle_path(bottom.value, bottom.index, low);
  }
};

const UserTreeProofs kProofs(1001);
const VYNUserLeaf kLeaf{h(1), h(2), 3, 4, 5, 6, 1005};
const VYNL2BlockState kState{6, 1, 2, 3, 4, 5, 6, 7};

// Uses the program's own serializer, so the servers answer in the form that the client decodes.
std::string json(const auto& v) { return vyn_core::to_json_string(v); }

// Answers each method with a value of its result type.
RawReply answer(const std::string& body) {
  // The answer depends on the method name alone, so a test that asks for another user or
  // checkpoint still gets the same fixed value.
  const auto j = nlohmann::json::parse(body);
  const std::string m = j.at("method");
  if (m == "vyn_get_user_tree_merkle_proof") return rpc_test::result_reply(json(kProofs.bottom));
  // Has to stand before the general merkle_proof test below, since this name has the same ending
  // and would otherwise get the 24-level proof.
  if (m == "vyn_get_user_sub_tree_merkle_proof") return rpc_test::result_reply(json(kProofs.top));
  if (m.ends_with("merkle_proof")) return rpc_test::result_reply(json(kProofs.bottom));
  if (m == "vyn_get_user_leaf_data") return rpc_test::result_reply(json(kLeaf));
  if (m == "vyn_get_contract_leaf_data") return rpc_test::result_reply(json(VYNContractLeaf{h(3), h(4), 8}));
  if (m == "vyn_get_checkpoint_leaf_data") return rpc_test::result_reply(json(VYNCheckpointLeaf{h(5), {}}));
  if (m == "vyn_get_contract_code_definition")
    return rpc_test::result_reply(json(ContractCodeDefinition{8, {{1, 2, 3, 1, {9, 9}}}}));
  // Matches both vyn_get_l2_block_state and vyn_get_latest_l2_block_state.
  if (m.find("l2_block_state") != std::string::npos) return rpc_test::result_reply(json(kState));
  // A bare JSON number, not text; result_reply takes the result as raw JSON.
  if (m == "vyn_get_user_id") return rpc_test::result_reply("42");
  if (m == "vyn_register_user" || m == "vyn_deploy_contract" || m == "vyn_submit_user_end_cap")
    return rpc_test::result_reply(R"("ok \"done\"")");
  // What is left are roots and leaf hashes, answered as quoted text. A new method with another
  // result type needs a branch above, or its decoding fails here.
  return rpc_test::result_reply("\"" + h(77).to_string() + "\"");
}

// The error has no data member, which the client's error text prints as "data: None"; the code
// -32602 appears there as InvalidParams.
RawReply rpc_error(const std::string&) {
  return rpc_test::reply(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"bad params"}})", 500);
}

class Calls : public ::testing::Test {
 protected:
  // The servers must be declared before provider: members are initialized in order, and
  // make_provider reads their URLs.
  RawServer r0{answer}, r1{answer}, coord{answer};
  RpcProvider provider = make_provider();

  // The coordinator is looked up under id 0, so passing another id builds a client that has a
  // coordinator in its configuration but cannot find one.
  RpcProvider make_provider(uint64_t coordinator_id = 0) {
    RpcConfig c;
    // The realm of a user is its id divided by 1000: users 0 to 999 belong to r0 and 1000 to 1999
    // to r1. User 2000 falls in realm 2, which is not listed.
    c.users_per_realm = 1000;
    c.realm_configs = {{0, {r0.url()}}, {1, {r1.url()}}};
    c.coordinator_configs = {{coordinator_id, {coord.url()}}};
    auto p = RpcProvider::new_with_config(c);
    EXPECT_TRUE(p) << p.error().message;
    return std::move(*p);
  }
  // Gives each server its own copy of the handler. What a handler captures by reference must live
  // until it is replaced or the last request is done.
  void set_all(RawServer::Handler h) {
    for (auto* s : {&r0, &r1, &coord}) s->set_handler(h);
  }
  // Summed over the three servers so that a request sent to the wrong node, or one too many, is
  // noticed.
  size_t total() const { return r0.requests() + r1.requests() + coord.requests(); }
};

// The exact bytes of a request. The comparison is on text, so member order and the absence of
// spaces count as well as the values.
std::string body(std::string_view method, std::string_view params) {
  return std::string(R"({"jsonrpc":"2.0","method":")") + std::string(method) + R"(","params":)" + std::string(params) + R"(,"id":1})";
}

enum Node { R0, R1, C };

// One call and the request it must cause. A null params means that the arguments are not compared
// in full, as for the calls that send a large default input.
struct CallCase {
  const char* name;
  Node node;
  const char* method;
  const char* params;
  std::function<bool(const RpcProvider&)> call;
};

// Reports the error text on the spot and gives a plain bool, so calls with different result types
// fit the one function type of CallCase.
template <class R>
bool ok(const R& r) {
  if (!r) ADD_FAILURE() << r.error().message;
  return r.has_value();
}

// Built once, on first use. The user ids sit on and inside the realm borders: 0 and 7 go to R0,
// while 1000, 1500 and 1999 go to R1. The largest 64-bit and 32-bit numbers appear as arguments to
// show that they are written with all their digits, 18446744073709551615 and 4294967295, and not
// rounded or wrapped.
const std::vector<CallCase>& call_cases() {
  static const std::vector<CallCase> cases = {
      {"get_user_contract_state_tree_root", R1, "vyn_get_user_contract_state_tree_root", R"({"checkpoint_id":7,"user_id":1500,"contract_id":3})",
       [](const RpcProvider& p) { return ok(p.get_user_contract_state_tree_root(7, 1500, 3)); }},
      {"get_user_contract_state_tree_leaf_hash", R0, "vyn_get_user_contract_state_tree_leaf_hash",
       R"({"checkpoint_id":120,"user_id":7,"contract_id":3,"height":32,"leaf_id":5})",
       [](const RpcProvider& p) { return ok(p.get_user_contract_state_tree_leaf_hash(120, 7, 3, 32, 5)); }},
      {"get_user_contract_state_tree_merkle_proof", R0, "vyn_get_user_contract_state_tree_merkle_proof",
       R"({"checkpoint_id":120,"user_id":7,"contract_id":3,"height":255,"leaf_id":18446744073709551615})",
       [](const RpcProvider& p) { return ok(p.get_user_contract_state_tree_merkle_proof(120, 7, 3, 255, UINT64_MAX)); }},
      {"get_user_contract_tree_root", R1, "vyn_get_user_contract_tree_root", R"({"checkpoint_id":7,"user_id":1999})",
       [](const RpcProvider& p) { return ok(p.get_user_contract_tree_root(7, 1999)); }},
      {"get_user_contract_tree_leaf_hash", R0, "vyn_get_user_contract_tree_leaf_hash", R"({"checkpoint_id":7,"user_id":0,"contract_id":4294967295})",
       [](const RpcProvider& p) { return ok(p.get_user_contract_tree_leaf_hash(7, 0, 4294967295u)); }},
      {"get_user_contract_tree_merkle_proof", R1, "vyn_get_user_contract_tree_merkle_proof", R"({"checkpoint_id":7,"user_id":1000,"contract_id":2})",
       [](const RpcProvider& p) { return ok(p.get_user_contract_tree_merkle_proof(7, 1000, 2)); }},
      {"get_user_registration_tree_root", C, "vyn_get_user_registration_tree_root", R"({"checkpoint_id":0})",
       [](const RpcProvider& p) { return ok(p.get_user_registration_tree_root(0)); }},
      {"get_user_registration_tree_leaf_hash", C, "vyn_get_user_registration_tree_leaf_hash", R"({"checkpoint_id":3,"leaf_index":9})",
       [](const RpcProvider& p) { return ok(p.get_user_registration_tree_leaf_hash(3, 9)); }},
      {"get_user_registration_tree_merkle_proof", C, "vyn_get_user_registration_tree_merkle_proof", R"({"checkpoint_id":3,"leaf_index":9})",
       [](const RpcProvider& p) { return ok(p.get_user_registration_tree_merkle_proof(3, 9)); }},
      {"get_user_tree_root", C, "vyn_get_user_tree_root", R"({"checkpoint_id":18446744073709551615})",
       [](const RpcProvider& p) { return ok(p.get_user_tree_root(UINT64_MAX)); }},
      {"get_user_tree_leaf_hash", R1, "vyn_get_user_tree_leaf_hash", R"({"checkpoint_id":4,"user_id":1001})",
       [](const RpcProvider& p) { return ok(p.get_user_tree_leaf_hash(4, 1001)); }},
      {"get_user_sub_tree_merkle_proof", C, "vyn_get_user_sub_tree_merkle_proof", R"({"checkpoint_id":9,"root_level":32,"leaf_level":12,"leaf_index":5})",
       [](const RpcProvider& p) { return ok(p.get_user_sub_tree_merkle_proof(9, 32, 12, 5)); }},
      {"get_contract_function_tree_root", C, "vyn_get_contract_function_tree_root", R"({"checkpoint_id":5,"contract_id":6})",
       [](const RpcProvider& p) { return ok(p.get_contract_function_tree_root(5, 6)); }},
      {"get_contract_function_tree_leaf_hash", C, "vyn_get_contract_function_tree_leaf_hash",
       R"({"checkpoint_id":5,"contract_id":6,"function_id":4294967295})",
       [](const RpcProvider& p) { return ok(p.get_contract_function_tree_leaf_hash(5, 6, 4294967295u)); }},
      {"get_contract_function_tree_merkle_proof", C, "vyn_get_contract_function_tree_merkle_proof", R"({"checkpoint_id":5,"contract_id":6,"function_id":1})",
       [](const RpcProvider& p) { return ok(p.get_contract_function_tree_merkle_proof(5, 6, 1)); }},
      {"get_contract_tree_root", C, "vyn_get_contract_tree_root", R"({"checkpoint_id":5})", [](const RpcProvider& p) { return ok(p.get_contract_tree_root(5)); }},
      {"get_contract_tree_leaf_hash", C, "vyn_get_contract_tree_leaf_hash", R"({"checkpoint_id":5,"contract_id":6})",
       [](const RpcProvider& p) { return ok(p.get_contract_tree_leaf_hash(5, 6)); }},
      {"get_contract_tree_merkle_proof", C, "vyn_get_contract_tree_merkle_proof", R"({"checkpoint_id":5,"contract_id":6})",
       [](const RpcProvider& p) { return ok(p.get_contract_tree_merkle_proof(5, 6)); }},
      {"get_deposit_tree_root", C, "vyn_get_deposit_tree_root", R"({"checkpoint_id":5})", [](const RpcProvider& p) { return ok(p.get_deposit_tree_root(5)); }},
      {"get_deposit_tree_leaf_hash", C, "vyn_get_deposit_tree_leaf_hash", R"({"checkpoint_id":5,"deposit_id":8})",
       [](const RpcProvider& p) { return ok(p.get_deposit_tree_leaf_hash(5, 8)); }},
      {"get_deposit_tree_merkle_proof", C, "vyn_get_deposit_tree_merkle_proof", R"({"checkpoint_id":5,"deposit_id":8})",
       [](const RpcProvider& p) { return ok(p.get_deposit_tree_merkle_proof(5, 8)); }},
      {"get_withdrawal_tree_root", C, "vyn_get_withdrawal_tree_root", R"({"checkpoint_id":5})",
       [](const RpcProvider& p) { return ok(p.get_withdrawal_tree_root(5)); }},
      {"get_withdrawal_tree_leaf_hash", C, "vyn_get_withdrawal_tree_leaf_hash", R"({"checkpoint_id":5,"withdrawal_id":8})",
       [](const RpcProvider& p) { return ok(p.get_withdrawal_tree_leaf_hash(5, 8)); }},
      {"get_withdrawal_tree_merkle_proof", C, "vyn_get_withdrawal_tree_merkle_proof", R"({"checkpoint_id":5,"withdrawal_id":8})",
       [](const RpcProvider& p) { return ok(p.get_withdrawal_tree_merkle_proof(5, 8)); }},
      {"get_latest_checkpoint_tree_root", C, "vyn_get_latest_checkpoint_tree_root", "{}",
       [](const RpcProvider& p) { return ok(p.get_latest_checkpoint_tree_root()); }},
      {"get_checkpoint_tree_root", C, "vyn_get_checkpoint_tree_root", R"({"checkpoint_id":5})",
       [](const RpcProvider& p) { return ok(p.get_checkpoint_tree_root(5)); }},
      {"get_checkpoint_tree_leaf_hash", C, "vyn_get_checkpoint_tree_leaf_hash", R"({"checkpoint_id":7,"leaf_checkpoint_id":3})",
       [](const RpcProvider& p) { return ok(p.get_checkpoint_tree_leaf_hash(7, 3)); }},
      {"get_checkpoint_tree_merkle_proof", C, "vyn_get_checkpoint_tree_merkle_proof", R"({"checkpoint_id":7,"leaf_checkpoint_id":3})",
       [](const RpcProvider& p) { return ok(p.get_checkpoint_tree_merkle_proof(7, 3)); }},
      {"get_user_leaf_data", R1, "vyn_get_user_leaf_data", R"({"checkpoint_id":12,"user_id":1005})",
       [](const RpcProvider& p) { return ok(p.get_user_leaf_data(12, 1005)); }},
      {"get_contract_leaf_data", C, "vyn_get_contract_leaf_data", R"({"contract_id":6})", [](const RpcProvider& p) { return ok(p.get_contract_leaf_data(6)); }},
      {"get_checkpoint_leaf_data", C, "vyn_get_checkpoint_leaf_data", R"({"checkpoint_id":6})",
       [](const RpcProvider& p) { return ok(p.get_checkpoint_leaf_data(6)); }},
      {"get_contract_code_definition", C, "vyn_get_contract_code_definition", R"({"contract_id":6})",
       [](const RpcProvider& p) { return ok(p.get_contract_code_definition(6)); }},
      {"get_latest_l2_block_state", C, "vyn_get_latest_l2_block_state", "{}", [](const RpcProvider& p) { return ok(p.get_latest_l2_block_state()); }},
      {"get_l2_block_state", R0, "vyn_get_l2_block_state", R"({"checkpoint_id":6})", [](const RpcProvider& p) { return ok(p.get_l2_block_state(6)); }},
      {"get_l2_block_state", R1, "vyn_get_l2_block_state", R"({"checkpoint_id":6})",
       [](const RpcProvider& p) {
         // This call has no user argument, so the realm follows from the provider's own user_id:
         // 1500 / 1000 is realm 1, while the case above with the untouched provider goes to R0.
         // The clone leaves the shared provider as it was.
         RpcProvider own = p.clone();
         own.user_id = 1500;
         return ok(own.get_l2_block_state(6));
       }},
      {"get_realm_latest_l2_block_state", R0, "vyn_get_latest_l2_block_state", "{}",
       [](const RpcProvider& p) { return ok(p.get_realm_latest_l2_block_state()); }},
      {"get_user_id", C, "vyn_get_user_id", R"({"public_key":"00000000000000090000000000000007000000000000000100000000000001f4"})",
       [](const RpcProvider& p) {
         // The value is checked here as well because the reply is a bare number.
         auto r = p.get_user_id(h(500, 1));
         return ok(r) && *r == 42;
       }},
      {"submit_end_cap_proof", R1, "vyn_submit_user_end_cap", nullptr,
       [](const RpcProvider& p) {
         RpcProvider own = p.clone();
         // 1999 is the last user of realm 1, so the proof must go to R1.
         own.user_id = 1999;
         return ok(own.submit_end_cap_proof({}));
       }},
      {"deploy_contract", C, "vyn_deploy_contract", nullptr, [](const RpcProvider& p) { return ok(p.deploy_contract({})); }},
      {"register_user", C, "vyn_register_user", nullptr, [](const RpcProvider& p) { return ok(p.register_user({})); }},
  };
  return cases;
}

TEST_F(Calls, EachCallSendsItsRequestToItsNodeOnly) {
  // With debug on, the extra work behind the debug records runs too, and the counts below show
  // that it sends no requests of its own.
  LogCapture log(spdlog::level::debug);
  for (const auto& c : call_cases()) {
    SCOPED_TRACE(c.name);
    RawServer* target = c.node == R0 ? &r0 : c.node == R1 ? &r1 : &coord;
    // The servers live through the whole loop and their counters keep growing, so each case
    // compares with the numbers from before its call.
    const size_t before = total(), before_target = target->requests();
    ASSERT_TRUE(c.call(provider));
    EXPECT_EQ(total() - before, 1u);
    // One request in total and one at the target together prove that the other two nodes were left
    // alone.
    ASSERT_EQ(target->requests() - before_target, 1u);
    const std::string sent = target->bodies().back();
    // With params the request must match byte for byte. Without them the check ends at the opening
    // brace of params: right method, and arguments passed as an object.
    if (c.params) EXPECT_EQ(sent, body(c.method, c.params));
    else EXPECT_TRUE(sent.starts_with(std::string(R"({"jsonrpc":"2.0","method":")") + c.method + R"(","params":{)")) << sent;
  }
}

TEST_F(Calls, ResultsAreReturnedAsDecoded) {
  EXPECT_EQ(*provider.get_checkpoint_tree_root(1), h(77));
  EXPECT_EQ(*provider.get_user_leaf_data(1, 5), kLeaf);
  EXPECT_EQ(*provider.get_l2_block_state(3), kState);
  auto code = provider.get_contract_code_definition(1);
  ASSERT_TRUE(code);
  // The two bytes come from the function in the definition that answer() sends, so the nested list
  // was decoded and not just the outer object.
  EXPECT_EQ(code->functions.at(0).code, (std::vector<uint8_t>{9, 9}));
  // A proof that does not lead to its root comes back as received.
  auto p = provider.get_user_contract_tree_merkle_proof(1, 1, 1);
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, kProofs.bottom);
}

TEST_F(Calls, TheUserTreeProofJoinsTheRealmsAndTheCoordinatorsParts) {
  LogCapture log(spdlog::level::debug);
  // User 1001 is in realm 1, so the lower part comes from r1 and the upper part from the
  // coordinator.
  auto joined = provider.get_user_tree_merkle_proof(4, 1001);
  ASSERT_TRUE(joined) << joined.error().message;
  // Twenty siblings from the realm and four from the coordinator make the 24 of the full proof
  // again, under the same root.
  EXPECT_EQ(*joined, kProofs.bottom);
  EXPECT_EQ(r1.bodies().back(), body("vyn_get_user_tree_merkle_proof", R"({"checkpoint_id":4,"user_id":1001})"));
  // Levels 0 to 4 are the four levels that the coordinator adds, and leaf_index 1 is the realm of
  // user 1001.
  EXPECT_EQ(coord.bodies().back(), body("vyn_get_user_sub_tree_merkle_proof", R"({"checkpoint_id":4,"root_level":0,"leaf_level":4,"leaf_index":1})"));
  // One check is logged for the realm's proof before the join and one for the joined proof after
  // it.
  EXPECT_TRUE(log.sink->has("Before verify checkpoint_id=4 user_id=1001 verify_result=true"));
  EXPECT_TRUE(log.sink->has("After verify checkpoint_id=4 user_id=1001 verify_result=true"));
  EXPECT_TRUE(log.sink->has("get_user_sub_tree_merkle_proof: Fetching user sub tree merkle proof checkpoint_id: 4, root_level: 0, leaf_level: 4, leaf_index: 1"));

  struct Case {
    const char* name;
    MerkleProofCore bottom, top;
    std::string error;  // empty: joins
  };
  // Each copy departs from the good pair in one respect, so a failing case points to the check
  // concerned. The longer proof has 25 siblings and still joins, as 20 + 4 are used.
  MerkleProofCore longer = kProofs.bottom, other_top = kProofs.top, short_bottom = kProofs.bottom, wide_top = kProofs.top;
  // Siblings of the realm's proof past the twentieth are dropped.
  longer.siblings.push_back(h(1));
  other_top.value = h(3);
  other_top.siblings[0] = h(4);
  // The root is computed anew, so this proof is valid in itself. The join must fail because its
  // root is not the realm's, not because the proof is broken.
  other_top.root = vyn_crypto::hash::fold_merkle_path(other_top.value, other_top.index, other_top.siblings);
  // One sibling below the 20 that the join takes from the realm.
  short_bottom.siblings.resize(19);
  // 20 + 45 is 65 siblings, one more than the 64 allowed. The four real ones stay in front and 41
  // copies of h(6) follow.
  wide_top.siblings.resize(45, h(6));
  const Case cases[] = {
      {"realm proof longer than 24", longer, kProofs.top, ""},
      {"sub-tree root differs from the realm's", kProofs.bottom, other_top, "user tree merkle proof verify failed"},
      {"joined proof over 64 siblings", kProofs.bottom, wide_top, "user tree merkle proof verify failed"},
      {"realm proof under 20 siblings", short_bottom, kProofs.top, "user tree merkle proof from realm has 19 siblings, expected at least 20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same handler serves all three servers; the method name tells the coordinator's sub-tree
    // request from the realm's request.
    set_all([&](const std::string& b) {
      const bool sub = b.find("sub_tree") != std::string::npos;
      return rpc_test::result_reply(json(sub ? c.top : c.bottom));
    });
    auto r = provider.get_user_tree_merkle_proof(4, 1001);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      // For the realm proof of 25 siblings this shows that the surplus was cut off and not carried
      // into the result.
      EXPECT_EQ(r->siblings.size(), 24u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  // A failing sub-tree call ends the join with its own error.
  set_all([](const std::string& b) { return b.find("sub_tree") != std::string::npos ? rpc_error(b) : rpc_test::result_reply(json(kProofs.bottom)); });
  auto r = provider.get_user_tree_merkle_proof(4, 1001);
  ASSERT_FALSE(r);
  // The prefix names the inner call, so the failure can be traced to the coordinator's part.
  EXPECT_TRUE(r.error().message.starts_with("get_user_sub_tree_merkle_proof rpc call failed `")) << r.error().message;
}

TEST_F(Calls, ErrorObjectsAreWordedPerCall) {
  set_all(rpc_error);
  // Info is enough here, which also shows that the records of failed calls do not need debug.
  LogCapture log(spdlog::level::info);
  const std::string debug = R"(RpcError { code: InvalidParams, message: "bad params", data: None })";
  // logged tells whether the call also writes an "RPC call failed" record besides returning its
  // error.
  struct Case {
    std::function<std::string()> call;
    std::string prefix;
    bool logged;
  };
  // Three wordings occur: the reading calls name themselves and log, register_user and
  // deploy_contract say "vyn rpc call failed" without logging, and get_user_id says just "rpc call
  // failed". The realm's latest block state is reported as get_latest_l2_block_state, without
  // "realm".
  const Case cases[] = {
      {[&] { return provider.get_user_contract_state_tree_merkle_proof(1, 1, 1, 8, 1).error().message; },
       "get_user_contract_state_tree_merkle_proof rpc call failed `", true},
      {[&] { return provider.get_withdrawal_tree_merkle_proof(1, 1).error().message; }, "get_withdrawal_tree_merkle_proof rpc call failed `", true},
      {[&] { return provider.get_user_tree_leaf_hash(1, 1).error().message; }, "get_user_tree_leaf_hash rpc call failed `", true},
      {[&] { return provider.get_contract_leaf_data(1).error().message; }, "get_contract_leaf_data rpc call failed `", true},
      {[&] { return provider.get_l2_block_state(1).error().message; }, "get_l2_block_state rpc call failed `", true},
      {[&] { return provider.get_realm_latest_l2_block_state().error().message; }, "get_latest_l2_block_state rpc call failed `", true},
      {[&] { return provider.register_user({}).error().message; }, "vyn rpc call failed `", false},
      {[&] { return provider.deploy_contract({}).error().message; }, "vyn rpc call failed `", false},
      {[&] { return provider.get_user_id(h(1)).error().message; }, "rpc call failed `", false},
  };
  for (const auto& c : cases) {
    // The error text is the same in each round, so a record left from an earlier case would pass
    // for one of this case.
    log.sink->clear();
    const std::string m = c.call();
    EXPECT_EQ(m, c.prefix + debug + "`");
    // Compared with the expected bool, so a record that should not have been written fails the
    // test just as a missing one does.
    EXPECT_EQ(log.sink->has("RPC call failed: " + debug), c.logged) << m;
  }
}

TEST_F(Calls, AnUnknownRealmOrCoordinatorSendsNothing) {
  LogCapture log(spdlog::level::debug);
  // 2000 / 1000 is realm 2, the first one past the two that are configured.
  auto r = provider.get_user_leaf_data(1, 2000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "user id 2000 is in realm 2, which this network configuration does not list");
  // The fetch is announced, but the record of the actual call is missing: the realm is checked
  // between the two, before a node is contacted.
  EXPECT_FALSE(log.sink->has("vyn rpc call: "));
  EXPECT_TRUE(log.sink->has("Fetching user leaf data checkpoint_id: 1, user_id: 2000"));
  RpcProvider far = provider.clone();
  // 5000 / 1000 is realm 5. The two calls below take no user id, so the error has to name the
  // provider's own.
  far.user_id = 5000;
  EXPECT_EQ(far.get_l2_block_state(1).error().message, "user id 5000 is in realm 5, which this network configuration does not list");
  EXPECT_EQ(far.submit_end_cap_proof({}).error().message, "user id 5000 is in realm 5, which this network configuration does not list");
  // The realm check names the user and its realm, and asks no one either.
  for (uint64_t listed : {0u, 999u, 1000u, 1999u}) EXPECT_TRUE(provider.check_user_realm(listed)) << listed;
  EXPECT_EQ(provider.check_user_realm(2000).error().message,
            "user id 2000 is in realm 2, which this network configuration does not list");
  // The coordinator is listed under id 1 here while the client asks for id 0; reading and
  // submitting calls give the same text.
  RpcProvider no_coordinator = make_provider(1);
  EXPECT_EQ(no_coordinator.get_checkpoint_tree_root(1).error().message, "coordinator id `0` not found, please check the config");
  EXPECT_EQ(no_coordinator.register_user({}).error().message, "coordinator id `0` not found, please check the config");
  // The fixture and its servers are new for each test, so zero covers everything above, including
  // the creation of both clients.
  EXPECT_EQ(total(), 0u);
}

TEST_F(Calls, DebugOnlyValuesOnlyWithDebugOn) {
  {
    // The block ends the capture, so the second half starts with an empty sink and a different
    // level.
    LogCapture log(spdlog::level::debug);
    ASSERT_TRUE(provider.get_user_contract_tree_merkle_proof(1, 1, 1));
    // The result is true because the root in the fixture was folded from its own siblings.
    EXPECT_TRUE(log.sink->has("get_user_contract_tree_merkle_proof: Merkle proof verification result: true"));
    // The proof is written as indented JSON, hence the line break and two spaces in the expected
    // text.
    EXPECT_TRUE(log.sink->has("Successfully fetched merkle proof checkpoint_id=1 user_id=1 contract_id=1 merkle_proof={\n  \"root\""));
    ASSERT_TRUE(provider.get_contract_code_definition(6));
    EXPECT_TRUE(log.sink->has("Successfully fetched contract 6 code definition: {\n  \"state_tree_height\": 8"));
    // The bytecode is left out of the logged definition, although the call returns it.
    EXPECT_FALSE(log.sink->has("\"code\""));
    ASSERT_TRUE(provider.get_user_leaf_data(12, 5));
    EXPECT_TRUE(log.sink->has("Successfully fetched user leaf data checkpoint_id: 12, user_id: 5, leaf: {"));
    // The hash is not part of the reply; it is computed from the decoded leaf for the record.
    EXPECT_TRUE(log.sink->has(", hash: " + kLeaf.vfhash().to_string()));
  }
  {
    LogCapture log(spdlog::level::info);
    ASSERT_TRUE(provider.get_user_contract_tree_merkle_proof(1, 1, 1));
    ASSERT_TRUE(provider.get_user_leaf_data(12, 5));
    // At info neither the verification nor the printed proof shows up, while the calls themselves
    // still succeed.
    EXPECT_FALSE(log.sink->has("verification result"));
    EXPECT_FALSE(log.sink->has("merkle_proof="));
    // User 5 belongs to realm 0, so the record must carry the address of r0.
    EXPECT_TRUE(log.sink->has("vyn_prover::local::lps: get_user_leaf_data: vyn rpc call: " + r0.url()));
    EXPECT_TRUE(log.sink->has("Successfully fetched user leaf data"));
  }
}

TEST_F(Calls, RewardProofsAreBuiltByHand) {
  // The job names an input proof with data index 2, chosen to differ from what must be sent in
  // both the type and the index.
  VProvingJobDataID job;
  job.goal_id = 5;
  job.group_id = 2;
  job.data_type = vyn_core::ProvingJobDataType::BaseInputProof;
  job.data_index = 2;
  nlohmann::json sent_id;
  // The client asks for the job's output, so it changes the type to OutputProof and the index to 0
  // and keeps the goal and group. A request with the id as passed in would fail the comparison of
  // the body below.
  VProvingJobDataID expect = job;
  expect.data_type = vyn_core::ProvingJobDataType::OutputProof;
  expect.data_index = 0;
  vyn_core::to_json(sent_id, expect);
  // A default proof is enough, since the test looks at the id of the returned pair and at whether
  // the proof decodes.
  nlohmann::json proof_json;
  vyn_core::to_json(proof_json, VariableHeightRewardMerkleProof{});

  struct Case {
    std::string reply;
    std::string error;  // empty: the first pair
  };
  // An empty error text has two meanings, told apart by the index: the first case succeeds, and
  // the last must fail without its wording being pinned. The third reply has both a result and an
  // error, and the error wins over the empty list.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"result":[[)" + proof_json.dump() + "," + sent_id.dump() + "],[" + proof_json.dump() + "," + sent_id.dump() + "]]}", ""},
      {R"({"jsonrpc":"2.0","id":1,"result":[]})", "No proof returned for job ID"},
      {R"({"jsonrpc":"2.0","id":1,"result":[],"error":{"code":1}})", "RPC error: {\"code\":1}"},
      {R"({"jsonrpc":"2.0","id":1})", "Missing result in RPC response"},
      {R"({"jsonrpc":"2.0","id":1,"result":[[1,2]]})", ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    coord.set_handler([&](const std::string&) { return rpc_test::reply(c.reply); });
    auto r = provider.get_job_proof_from_coordinator(9, job);
    if (i == 0) {
      ASSERT_TRUE(r) << r.error().message;
      // The id comes from the reply, so it equals the changed id and not the job that was passed
      // in.
      EXPECT_EQ(r->second, expect);
    } else if (c.error.empty()) {
      // The numbers 1 and 2 are neither a proof nor an id; the call must return an error for them
      // and not let an exception out.
      EXPECT_FALSE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().message.starts_with(c.error)) << r.error().message;
    }
  }
  // The first request is enough, as the rounds differ in their replies alone. The members are in
  // alphabetical order, as nlohmann::json writes them, and params is a list here, unlike the named
  // params that body() builds.
  EXPECT_EQ(coord.bodies().front(),
            R"({"id":1,"jsonrpc":"2.0","method":"vyn_generate_batch_variable_height_reward_proofs","params":[9,[)" + sent_id.dump() + "]]}");
  r1.set_handler([&](const std::string&) { return rpc_test::reply(cases[0].reply); });
  // The realm is given directly as the first argument, so no user id is involved in choosing r1.
  ASSERT_TRUE(provider.get_job_proof_from_realm(1, 9, job));
  EXPECT_EQ(r1.requests(), 1u);
  // Realm 4 is not in the configuration; the unchanged count after it shows that the call was
  // refused without asking r1 instead.
  EXPECT_EQ(provider.get_job_proof_from_realm(4, 9, job).error().message, "Realm 4 not configured");
  EXPECT_EQ(r1.requests(), 1u);
}

}  // namespace
