// The coordinator edge over loopback: its method table, parameter forms, the actions
// that queue work, bearer tokens and CORS by curl, one WebSocket call, and the
// job-scheduler methods.

#include "vyn_node/common/proof_credit.hpp"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/coordinator_fixture.hpp"
#include "support/coordinator_worker_request.hpp"
#include "support/small_guta_circuit.hpp"
#include "support/small_witnessed_job.hpp"
#include "vyn_core/network.hpp"
#include "vyn_node/common/whitelist.hpp"
#include "vyn_node/coordinator/edge/mod.hpp"
#include "vyn_node/coordinator/edge/realm_aggregate.hpp"
#include "vyn_node/coordinator/edge/top_line.hpp"
#include "vyn_prover/public_key.hpp"
#include "vyn_rollup_utils/rpc/client.hpp"
#include "vyn_store/fault.hpp"

extern char** environ;

namespace coordinator_test {
namespace {

using Json = nlohmann::json;
namespace rpc = vyn_rollup_utils::rpc;
namespace edge = vyn_node::coordinator::edge;

const std::string SECRET = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::string shell(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = ::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(CoordinatorEdgeJwt, SecretAndHeaderForms) {
  EXPECT_TRUE(edge::jwt::JwtSecret::from_hex(SECRET));
  EXPECT_EQ(edge::jwt::JwtSecret::from_hex(SECRET.substr(1)).error().message, "Decoding JWT from hex failed ");
  EXPECT_EQ(edge::jwt::JwtSecret::from_hex(SECRET + "ab").error().message, "Decoding JWT failed expected length 32, but got 33");
  EXPECT_EQ(edge::jwt::JwtSecret::from_hex(SECRET.substr(2)).error().message, "Decoding JWT failed expected length 32, but got 31");
  EXPECT_EQ(edge::jwt::JwtSecret::from_hex("zz" + SECRET.substr(2)).error().kind, edge::jwt::ErrorKind::DecodeJwtHex);

  using edge::jwt::token_of_header;
  EXPECT_EQ(token_of_header("Bearer    tok  ")->token, "tok");
  EXPECT_EQ(token_of_header("bearer tok")->token, "tok");
  EXPECT_EQ(token_of_header("Bearer ")->token, "");
  EXPECT_FALSE(token_of_header("Basic abc"));
  EXPECT_FALSE(token_of_header("BEARER tok"));
  EXPECT_FALSE(token_of_header("Bearer t\xC3\xA9"));
  EXPECT_FALSE(token_of_header(std::nullopt));

  const auto token = vyn_rollup_utils::jwt::generate_jwt_token(SECRET, 3).value();
  EXPECT_TRUE(edge::jwt::check_realm_token(edge::jwt::JwtAuthMetadata{token}, 3, SECRET));
  EXPECT_FALSE(edge::jwt::check_realm_token(edge::jwt::JwtAuthMetadata{token}, 4, SECRET));
  EXPECT_EQ(edge::jwt::check_realm_token(edge::jwt::JwtAuthMetadata{token}, 3, SECRET.substr(2) + "00").error().message,
            "Decoding claim failed");
  const auto old = vyn_rollup_utils::jwt::generate_jwt_token(SECRET, 3, [] { return int64_t{1000}; }).value();
  EXPECT_EQ(edge::jwt::check_realm_token(edge::jwt::JwtAuthMetadata{old}, 3, SECRET).error().message, "Decoding claim failed");
  EXPECT_EQ(edge::jwt::check_realm_token(std::nullopt, 3, SECRET).error().message, edge::jwt::MISSING_TOKEN);
}

TEST(CoordinatorEdgeTable, SeventyThreeMethodsInOrder) {
  auto table = edge::build_method_table(std::make_shared<edge::CoordinatorEdgeHandler>());
  ASSERT_TRUE(table);
  const auto& names = table->names();
  ASSERT_EQ(names.size(), 73u);
  EXPECT_EQ(names[0], "vyn_register_user");
  EXPECT_EQ(names[4], "vyn_submit_guta");
  EXPECT_EQ(names[8], "vyn_get_checkpoint_sync_info");
  EXPECT_EQ(names[28], "vyn_get_user_sub_tree_merkle_proof");
  EXPECT_EQ(names[41], "vyn_get_contract_tree_root");
  EXPECT_EQ(names[59], "vyn_get_latest_checkpoint_tree_root");
  EXPECT_EQ(names[67], "vyn_get_graphviz");
  EXPECT_EQ(names[68], "vyn_realm_building");
  EXPECT_EQ(names[69], "vyn_get_pending_job");
  EXPECT_EQ(names[72], "vyn_set_proof_by_id");
  EXPECT_FALSE(edge::parse_listen_addr("localhost:8545"));
  EXPECT_TRUE(edge::parse_listen_addr("0.0.0.0:8545"));
  EXPECT_TRUE(edge::parse_listen_addr("[::]:8545"));
  EXPECT_FALSE(edge::parse_listen_addr("0.0.0.0:65536"));
}

class EdgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = vyn_test::RedisServer::start().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    server_->flush_all();
    {
      auto store = vyn_store::store::VYNStore::open(lmdb_backend(dir_.path()));
      ASSERT_TRUE(store);
      auto j = vyn_store::store::JournalStore::create(std::move(*store));
      // One user registered at genesis.
      vyn_core::GenesisConfig genesis;
      genesis.users = {genesis_user()};
      ASSERT_TRUE(runner_.run(processor::initialize_store(*j, genesis)));
      ASSERT_TRUE(j->flush_simple());
      seeded(*j);
    }
    std::ofstream(dir_.path() / "config.json") << R"({"whitelist": {"enabled": false, "addresses": []}})";
    vyn_node::config::CoordinatorEdgeArgs a;
    a.redis_uri = server_->url();
    a.listen_addr = "127.0.0.1:0";
    a.backend.database = vyn_store::store::DatabaseKind::Lmdbx;
    a.backend.lmdbx.lmdbx_path = (dir_.path() / "db").string();
    a.backend.lmdbx.lmdbx_mmap_size_gb = 1;
    a.queue_args.queue_biz_key = "cq";
    a.redis_pool_size = 4;
    a.config_path = (dir_.path() / "config.json").string();
    adjust(a);
    edge::EdgeRunSettings s;
    s.stop = stop_;
    s.jwt_secret = SECRET;
    s.verify_threads = 2;
    s.make_verifier = verifier_factory();
    auto port = std::make_shared<std::promise<uint16_t>>();
    s.on_serving = [port](const boost::asio::ip::tcp::endpoint& e) { port->set_value(e.port()); };
    auto port_future = port->get_future();
    done_ = boost::asio::co_spawn(boost::asio::make_strand(runner_.io()), edge::run_edge(a, std::move(s)),
                                  boost::asio::use_future);
    ASSERT_EQ(port_future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    port_ = port_future.get();
    url_ = "http://127.0.0.1:" + std::to_string(port_);
    client_.emplace(rpc::RpcClient::create(url_).value());
    auto pool = runner_.run(vyn_store::queue::new_redis_async_pool(server_->url(), 4));
    ASSERT_TRUE(pool);
    queue_.emplace("cq", *pool);
  }
  void TearDown() override {
    *stop_ = true;
    if (done_.valid()) {
      auto r = done_.get();
      EXPECT_TRUE(r) << r.error().message;
    }
    client_.reset();
    queue_.reset();
  }
  virtual void adjust(vyn_node::config::CoordinatorEdgeArgs&) {}
  // The genesis store, flushed, before the edge opens it.
  virtual void seeded(vyn_store::store::JournalStore&) {}
  virtual std::function<vyn_crypto::common::GenericCircuitVerifier()> verifier_factory() {
    return [] { return vyn_crypto::common::GenericCircuitVerifier(vyn_crypto::common::get_cached_circuit_library(), {}); };
  }
  static vyn_core::ZKPublicKeyInfo genesis_user() { return {h(5, 6), h(7, 8)}; }
  rpc::ClientResult<Json> call(std::string_view method, Json params) const { return client_->call(method, std::move(params)); }
  Json get(std::string_view method, Json params) const {
    auto r = call(method, params);
    if (!r) {
      ADD_FAILURE() << method << " " << params.dump() << ": " << (r.error().rpc ? r.error().rpc->message : r.error().message);
      return Json();
    }
    return *r;
  }
  int64_t error_code(std::string_view method, Json params) const {
    auto r = call(method, std::move(params));
    return r ? 0 : (r.error().rpc ? r.error().rpc->code : -1);
  }
  std::string error_text(std::string_view method, Json params) const {
    auto r = call(method, std::move(params));
    return r ? "" : (r.error().rpc ? r.error().rpc->message : r.error().message);
  }
  std::string curl(const std::string& args) const {
    return shell("curl -s -m 30 -i " + args + " " + url_ + "/ 2>&1");
  }

  static inline vyn_test::RedisServer* server_ = nullptr;
  vyn_test::AsioRunner runner_{3};
  TempDir dir_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::future<vyn_node::NodeResult<void>> done_;
  uint16_t port_ = 0;
  std::string url_;
  std::optional<rpc::RpcClient> client_;
  std::optional<ProofStoreRedisAsync> queue_;
};

TEST_F(EdgeTest, ParameterFormsAndRefusals) {
  for (const Json& p : {Json::array({0}), Json{{"checkpoint_id", 0}}, Json{{"checkpointId", 0}}})
    EXPECT_EQ(call("vyn_get_l2_block_state", p).value()["checkpoint_id"], 0) << p.dump();
  EXPECT_EQ(get("vyn_latest_checkpoint", Json::array()), 0);
  EXPECT_EQ(get("vyn_get_latest_checkpoint", Json::array()), (Json{{"checkpoint_id", 0}}));
  struct Refusal {
    const char* method;
    Json params;
    int64_t code;
  };
  const std::vector<Refusal> refusals{
      {"vyn_get_l2_block_state", Json::array(), -32602},
      {"vyn_get_l2_block_state", Json::array({"5"}), -32602},
      {"vyn_get_checkpoint_tree_leaf_hash", Json::array({5}), -32602},
      {"vyn_get_contract_function_tree_root", Json::array({0, uint64_t{1} << 32}), -32602},
      {"vyn_register_user", Json{{"fingerprint", "00"}, {"public_key_param", "00"}}, -32602},
      {"vyn_get_user_top_tree_cap_root", Json::array({0, 25, 0}), 1},
      {"vyn_get_checkpoint_sync_info", Json::array({1, 7}), 1},
      {"vyn_no_such_method", Json::array(), -32601},
      {"vyn_get_user_leaf_data", Json::array({0, 5}), 1},
  };
  for (const auto& r : refusals) EXPECT_EQ(error_code(r.method, r.params), r.code) << r.method << " " << r.params.dump();
  auto missing = call("vyn_get_l2_block_state", Json::array());
  EXPECT_EQ(missing.error().rpc->data, Json("No more params"));
  EXPECT_EQ(error_text("vyn_get_user_top_tree_cap_root", Json::array({0, 25, 0})), "level 25 is outside the user tree");
  EXPECT_EQ(error_text("vyn_get_checkpoint_sync_info", Json::array({1, 7})),
            "Requested checkpoint_id 7 exceeds latest local checkpoint_id 0");
  // The field twin takes any 64-bit word and reduces it.
  EXPECT_TRUE(call("vyn_get_contract_function_tree_root_f", Json::array({0, uint64_t{1} << 32})));
  const auto info = get("vyn_get_checkpoint_sync_info", Json::array({1, 0}));
  EXPECT_TRUE(info["description"].is_null());
  EXPECT_EQ(info["compact"]["l2_block_state"]["checkpoint_id"], 0);
}

TEST_F(EdgeTest, ActionsQueueWorkForTheProcessor) {
  const auto& cfg = processor::CoordinatorConfig::get_standard();
  vyn_core::ZKPublicKeyInfo key{h(1, 2), h(3, 4)};
  const Json kj = vyn_core::to_json_value(key);
  EXPECT_EQ(get("vyn_register_user", Json::array({kj})), "ok");
  // A key queued and not yet committed is refused a second time: it is taken once.
  EXPECT_EQ(error_text("vyn_register_user", Json{{"public_key", kj}}).rfind("User already registered", 0), 0u);
  EXPECT_EQ(get("vyn_register_user", Json{{"public_key", vyn_core::to_json_value(vyn_core::ZKPublicKeyInfo{h(1, 2), h(3, 5)})}}),
            "ok");
  EXPECT_EQ(runner_.run(queue_->cdq_peek_imm<vyn_core::ZKPublicKeyInfo>(cfg.register_user_channel_id))->size(), 2u);
  // A committed key is refused with its user id, and nothing is queued.
  const uint64_t genesis_id = get("vyn_get_user_id", Json::array({genesis_user().vfhash().to_string()})).get<uint64_t>();
  EXPECT_EQ(error_text("vyn_register_user", Json::array({vyn_core::to_json_value(genesis_user())})),
            "User already registered with id: " + std::to_string(genesis_id));
  EXPECT_EQ(runner_.run(queue_->cdq_peek_imm<vyn_core::ZKPublicKeyInfo>(cfg.register_user_channel_id))->size(), 2u);
  const Json pk = vyn_core::to_json_value(vyn_data::vdata::VYNContractLeaf{}).at("deployer");
  EXPECT_EQ(error_text("vyn_get_user_id", Json::array({pk})),
            "User not found for public key: VHashOut(HashOut { elements: [0, 0, 0, 0] })");

  vyn_data::vblock::cmds::deploy_contract::VBCDeployContract cmd;
  cmd.deployer = h(9);
  cmd.code_definition.functions.resize(1);
  cmd.function_whitelist = {h(1), h(2)};
  EXPECT_EQ(get("vyn_deploy_contract", Json::array({vyn_core::to_json_value(cmd)})), "ok");
  auto deploys = runner_.run(queue_->cdq_peek_imm<state::DeployQueueItem>(cfg.deploy_contract_channel_id));
  ASSERT_TRUE(deploys);
  ASSERT_EQ(deploys->size(), 1u);
  EXPECT_EQ((*deploys)[0].metadata.checkpoint_id, 1u);
  // A whitelist over the function tree's capacity, or over what the code's functions need,
  // is refused; nothing is queued.
  cmd.function_whitelist.assign((size_t{1} << 16) + 1, h(1));
  EXPECT_EQ(error_code("vyn_deploy_contract", Json::array({vyn_core::to_json_value(cmd)})), 1);
  cmd.function_whitelist.assign(3, h(1));
  EXPECT_EQ(error_text("vyn_deploy_contract", Json::array({vyn_core::to_json_value(cmd)})),
            "function whitelist of 3 entries for 1 functions: at most 2 entries (two per function)");
  EXPECT_EQ(runner_.run(queue_->cdq_peek_imm<state::DeployQueueItem>(cfg.deploy_contract_channel_id))->size(), 1u);
  // A state tree height the deploy circuit cannot prove is refused with its value; the
  // heights it proves are queued.
  cmd.function_whitelist = {h(1), h(2)};
  for (const auto& [height, refused] : std::vector<std::pair<uint16_t, bool>>{{33, true}, {65535, true}, {0, false}, {32, false}}) {
    SCOPED_TRACE(height);
    cmd.deployer = h(100 + height);
    cmd.code_definition.state_tree_height = height;
    const size_t before = runner_.run(queue_->cdq_peek_imm<state::DeployQueueItem>(cfg.deploy_contract_channel_id))->size();
    const Json params = Json::array({vyn_core::to_json_value(cmd)});
    if (refused)
      EXPECT_EQ(error_text("vyn_deploy_contract", params),
                "contract state tree height " + std::to_string(height) + " exceeds the most a contract can have (32)");
    else
      EXPECT_EQ(get("vyn_deploy_contract", params), "ok");
    EXPECT_EQ(runner_.run(queue_->cdq_peek_imm<state::DeployQueueItem>(cfg.deploy_contract_channel_id))->size(),
              before + (refused ? 0 : 1));
  }

  // Block requests: any params, for the next checkpoint, one waiting at a time.
  EXPECT_EQ(get("vyn_build_block", Json::array({"junk", 7})), "ok");
  EXPECT_EQ(get("vyn_build_block", Json::array()), "ok");
  vyn_test::RawRedis raw(server_->admin_port());
  const std::string key_name = queue_->notification_key(processor::MAKE_BLOCK_NOTIFICATION_CHANNEL);
  EXPECT_EQ(raw.integer({"LLEN", key_name}), 1);
  auto item = runner_.run(queue_->consume_item<vyn_store::queue::CEQueueNotification>());
  EXPECT_EQ(item->checkpoint_id, 1u);
  // A waiting request for a built checkpoint is replaced; one for a later one is kept.
  for (uint64_t waiting : {0, 5}) {
    ASSERT_TRUE(runner_.run(queue_->produce_item(vyn_store::queue::CEQueueNotification{waiting})));
    EXPECT_EQ(get("vyn_build_block", Json::array()), "ok");
    EXPECT_EQ(raw.integer({"LLEN", key_name}), 1);
    EXPECT_EQ(runner_.run(queue_->consume_item<vyn_store::queue::CEQueueNotification>())->checkpoint_id,
              std::max<uint64_t>(waiting, 1));
  }
}

// A deployment is what it asks (its contract and deployer): sent again, above all after a
// lost reply, it is answered "ok" as the first time and queued once, never deployed under a
// second contract id. Each command of the call is failed once with its reply lost, in turn.
TEST_F(EdgeTest, AResentDeploymentIsQueuedOnce) {
  const auto& cfg = processor::CoordinatorConfig::get_standard();
  const auto deploy = [](uint64_t i) {
    vyn_data::vblock::cmds::deploy_contract::VBCDeployContract cmd;
    cmd.deployer = h(i, 9);
    cmd.code_definition.functions.resize(1);
    cmd.function_whitelist = {h(i, 1)};
    return Json::array({vyn_core::to_json_value(cmd)});
  };
  const auto queued = [&] {
    std::map<std::string, int> by_deployer;
    std::set<uint64_t> ids;
    auto items = runner_.run(queue_->cdq_peek_imm<state::DeployQueueItem>(cfg.deploy_contract_channel_id));
    EXPECT_TRUE(items);
    if (items)
      for (const auto& item : *items) {
        ++by_deployer[item.data.deployer.to_string()];
        ids.insert(item.metadata.item_id);
      }
    EXPECT_EQ(ids.size(), by_deployer.size());
    return by_deployer;
  };
  vyn_store::fault::reset_count();
  EXPECT_EQ(get("vyn_deploy_contract", deploy(1)), "ok");
  const uint64_t n = vyn_store::fault::count();
  ASSERT_GT(n, 0u);
  EXPECT_EQ(get("vyn_deploy_contract", deploy(1)), "ok");
  // Another deployer's same contract is another deployment.
  EXPECT_EQ(get("vyn_deploy_contract", deploy(1 + 1000)), "ok");
  for (uint64_t k = 1; k <= n; ++k) {
    SCOPED_TRACE(::testing::Message() << "command " << k << " of " << n << ", reply lost");
    vyn_store::fault::arm(k, vyn_store::fault::Mode::LoseReply);
    (void)call("vyn_deploy_contract", deploy(1 + k));
    vyn_store::fault::disarm();
    EXPECT_EQ(get("vyn_deploy_contract", deploy(1 + k)), "ok");
  }
  const auto by_deployer = queued();
  EXPECT_EQ(by_deployer.size(), n + 2);
  for (const auto& [deployer, count] : by_deployer) EXPECT_EQ(count, 1) << deployer;
}

// The queues a stranger adds to are bounded in bytes too: past the bound a call is "busy" and
// queues nothing, room made by the processor's trim is taken again, and a deployment
// larger than the whole bound is refused outright.
class EdgeByteBoundsTest : public EdgeTest {
 protected:
  static constexpr size_t REGISTRATION_BYTES = 144;  // two hashes in their record form
  static vyn_data::vblock::cmds::deploy_contract::VBCDeployContract deployment(uint64_t i, size_t functions) {
    vyn_data::vblock::cmds::deploy_contract::VBCDeployContract cmd;
    cmd.deployer = h(i, 9);
    cmd.code_definition.functions.resize(functions);
    cmd.function_whitelist.assign(2 * functions, h(i, 1));
    return cmd;
  }
  static size_t queued_bytes(const vyn_data::vblock::cmds::deploy_contract::VBCDeployContract& cmd) {
    auto item = edge::deploy_queue_item(cmd, processor::CoordinatorConfig::get_standard(), 1);
    return item->to_bytes()->size();
  }
  void adjust(vyn_node::config::CoordinatorEdgeArgs& a) override {
    a.max_queued_registration_bytes = 3 * REGISTRATION_BYTES;
    a.max_queued_deployment_bytes = 2 * queued_bytes(deployment(0, 100)) + 10;
  }
  int64_t busy_or_ok(std::string_view method, const Json& params) const {
    auto r = call(method, params);
    if (r) return *r == "ok" ? 1 : 0;
    return r.error().rpc && r.error().rpc->code == -32000 && r.error().rpc->message == "busy" ? -1 : 0;
  }
};

TEST_F(EdgeByteBoundsTest, QueuesAreBoundedInBytes) {
  const auto& cfg = processor::CoordinatorConfig::get_standard();
  vyn_test::RawRedis raw(server_->admin_port());
  const auto reg = [](uint64_t i) {
    return Json::array({vyn_core::to_json_value(vyn_core::ZKPublicKeyInfo{h(i, 1), h(i, 2)})});
  };
  for (uint64_t i = 1; i <= 3; ++i) EXPECT_EQ(busy_or_ok("vyn_register_user", reg(i)), 1) << i;
  EXPECT_EQ(busy_or_ok("vyn_register_user", reg(4)), -1);
  const std::string regs = queue_->drain_list_key(cfg.register_user_channel_id);
  EXPECT_EQ(raw.integer({"LLEN", regs}), 3);
  raw.command({"LPOP", regs});
  EXPECT_EQ(busy_or_ok("vyn_register_user", reg(5)), 1);
  EXPECT_EQ(busy_or_ok("vyn_register_user", reg(6)), -1);

  const auto deploy = [](uint64_t i, size_t functions) { return Json::array({vyn_core::to_json_value(deployment(i, functions))}); };
  const std::string deploys = queue_->drain_list_key(cfg.deploy_contract_channel_id);
  EXPECT_EQ(busy_or_ok("vyn_deploy_contract", deploy(1, 100)), 1);
  EXPECT_EQ(busy_or_ok("vyn_deploy_contract", deploy(2, 100)), 1);
  // Small ones still fit the item bound; by bytes the queue is full.
  EXPECT_EQ(busy_or_ok("vyn_deploy_contract", deploy(3, 1)), -1);
  EXPECT_EQ(raw.integer({"LLEN", deploys}), 2);
  // The processor trims what a block took: its bytes are free again.
  raw.command({"LTRIM", deploys, "1", "-1"});
  EXPECT_EQ(busy_or_ok("vyn_deploy_contract", deploy(4, 100)), 1);
  EXPECT_EQ(busy_or_ok("vyn_deploy_contract", deploy(5, 1)), -1);
  raw.command({"DEL", deploys});
  EXPECT_EQ(busy_or_ok("vyn_deploy_contract", deploy(6, 1)), 1);
  // More than the whole bound: no matter of waiting.
  const std::string too_big = error_text("vyn_deploy_contract", deploy(7, 300));
  EXPECT_NE(too_big.find("exceeds the queue's"), std::string::npos) << too_big;
  EXPECT_EQ(raw.integer({"LLEN", deploys}), 1);
}

// Every queue and tree the edge feeds has a room: filled to one short of it and to it, a
// call is taken; past it, refused with nothing queued. A full queue is "busy" (the next
// checkpoint frees it); a full tree, counted from the committed ids plus what is queued,
// is final. Before, nothing looked at the trees: the edge queued past their last leaf and
// every later block failed on the item.
class EdgeRoomTest : public EdgeTest {
 protected:
  static constexpr uint64_t ROOM = 3;
  static constexpr uint64_t LOTS = 100;
  void seeded(vyn_store::store::JournalStore& j) override {
    if (!trees_nearly_full()) return;
    auto state = runner_.run(R::get_latest_l2_block_state(j));
    ASSERT_TRUE(state);
    state->next_user_id = processor::REGISTRATION_TREE_LEAVES - ROOM;
    state->next_contract_id = static_cast<uint32_t>(processor::CONTRACT_TREE_LEAVES - ROOM);
    ASSERT_TRUE(runner_.run(W::set_l2_block_state_imm(j, *state)));
    ASSERT_TRUE(j.flush_simple());
  }
  void adjust(vyn_node::config::CoordinatorEdgeArgs& a) override {
    a.max_queued_registrations = trees_nearly_full() ? LOTS : ROOM;
    a.max_queued_deployments = trees_nearly_full() ? LOTS : ROOM;
  }
  virtual bool trees_nearly_full() const = 0;

  struct Row {
    std::string_view method;
    uint64_t channel;
    int64_t code;
    std::string_view text;
  };
  static Json reg(uint64_t i) { return Json::array({vyn_core::to_json_value(vyn_core::ZKPublicKeyInfo{h(i, 1), h(i, 2)})}); }
  static Json deploy(uint64_t i) {
    vyn_data::vblock::cmds::deploy_contract::VBCDeployContract cmd;
    cmd.deployer = h(i, 9);
    cmd.code_definition.functions.resize(1);
    cmd.function_whitelist = {h(i, 1)};
    return Json::array({vyn_core::to_json_value(cmd)});
  }
  void fill_past_room(const std::vector<Row>& rows) {
    vyn_test::RawRedis raw(server_->admin_port());
    for (const auto& row : rows) {
      SCOPED_TRACE(::testing::Message() << row.method);
      const auto params = [&](uint64_t i) { return row.method == "vyn_register_user" ? reg(i) : deploy(i); };
      const std::string list = queue_->drain_list_key(row.channel);
      for (uint64_t i = 1; i <= ROOM; ++i) {
        SCOPED_TRACE(::testing::Message() << "item " << i << " of a room of " << ROOM);
        EXPECT_EQ(get(row.method, params(i)), "ok");
        EXPECT_EQ(raw.integer({"LLEN", list}), static_cast<int64_t>(i));
      }
      for (uint64_t i = ROOM + 1; i <= ROOM + 2; ++i) {
        SCOPED_TRACE(::testing::Message() << "item " << i << " past a room of " << ROOM);
        auto r = call(row.method, params(i));
        ASSERT_FALSE(r);
        ASSERT_TRUE(r.error().rpc) << r.error().message;
        EXPECT_EQ(r.error().rpc->code, row.code);
        EXPECT_EQ(r.error().rpc->message, row.text);
        EXPECT_EQ(raw.integer({"LLEN", list}), static_cast<int64_t>(ROOM));
      }
    }
  }
};
class EdgeTreeRoomTest : public EdgeRoomTest {
  bool trees_nearly_full() const override { return true; }
};
class EdgeQueueRoomTest : public EdgeRoomTest {
  bool trees_nearly_full() const override { return false; }
};

TEST_F(EdgeTreeRoomTest, ATreeTakesNoMoreThanItsLeavesLeft) {
  const auto& cfg = processor::CoordinatorConfig::get_standard();
  fill_past_room({{"vyn_register_user", cfg.register_user_channel_id, 1, "registration tree full"},
                  {"vyn_deploy_contract", cfg.deploy_contract_channel_id, 1, "contract tree full"}});
}

TEST_F(EdgeQueueRoomTest, AQueueTakesNoMoreThanItsBound) {
  const auto& cfg = processor::CoordinatorConfig::get_standard();
  fill_past_room({{"vyn_register_user", cfg.register_user_channel_id, -32000, "busy"},
                  {"vyn_deploy_contract", cfg.deploy_contract_channel_id, -32000, "busy"}});
}

// A realm's building notice is kept for the next checkpoint only, under its realm's token;
// the processor reads it with the time it came.
TEST_F(EdgeTest, ARealmsBuildingNoticeIsKeptForTheNextCheckpointUnderItsToken) {
  vyn_test::RawRedis raw(server_->admin_port());
  const std::string file = (dir_.path() / "notice.json").string();
  const auto post = [&](uint64_t realm, uint64_t checkpoint, const std::string& header) {
    const Json body = Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "vyn_realm_building"},
                           {"params", Json::array({realm, checkpoint, 7})}};
    std::ofstream(file) << body.dump();
    return curl("-X POST -H 'Content-Type: application/json' " + header + " --data-binary @" + file);
  };
  const auto bearer = [](uint64_t realm) {
    return "-H 'Authorization: Bearer " + vyn_rollup_utils::jwt::generate_jwt_token(SECRET, realm).value() + "'";
  };
  const std::string key = edge::realm_notices_key("cq", 1);
  EXPECT_NE(post(3, 1, "").find(edge::jwt::MISSING_TOKEN), std::string::npos);
  EXPECT_NE(post(3, 1, bearer(4)).find("token of realm 4"), std::string::npos);
  EXPECT_NE(post(16, 1, bearer(16)).find("realm 16 outside the user tree"), std::string::npos);
  // The latest checkpoint is the genesis: a notice for any other than 1 is not kept.
  EXPECT_NE(post(3, 0, bearer(3)).find("\"result\":false"), std::string::npos);
  EXPECT_NE(post(3, 2, bearer(3)).find("\"result\":false"), std::string::npos);
  EXPECT_EQ(raw.integer({"EXISTS", key}), 0);
  const auto before = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  EXPECT_NE(post(3, 1, bearer(3)).find("\"result\":true"), std::string::npos);
  const std::string kept = raw.command({"HGET", key, "3"}).str;
  uint64_t at = 0;
  char rest[16] = {};
  ASSERT_EQ(std::sscanf(kept.c_str(), "%lu %15s", &at, rest), 2) << kept;
  EXPECT_GE(at, before);
  EXPECT_STREQ(rest, "7");
  EXPECT_GT(raw.integer({"TTL", key}), 0) << "kept for good";
}

TEST_F(EdgeTest, RealmSubmissionsNeedTheirRealmsToken) {
  vyn_core::SubmitGUTARealmResultAPINoProofInput in;
  in.realm_id = 3;
  in.checkpoint_id = 1;
  in.checkpoint_tree_root = h(42);
  in.circuit_type = T::GUTAVerifyToCap;
  in.top_line_proof.index = 3;
  varnak2::ProofWithPublicInputs proof;
  const Json body = Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "vyn_submit_guta"},
                         {"params", Json::array({vyn_core::to_json_value(in), Json::parse(proof.to_json_text()), 3})}};
  const std::string file = (dir_.path() / "body.json").string();
  std::ofstream(file) << body.dump();
  const auto post = [&](const std::string& header) {
    return curl("-X POST -H 'Content-Type: application/json' " + header + " --data-binary @" + file);
  };
  const std::string token3 = vyn_rollup_utils::jwt::generate_jwt_token(SECRET, 3).value();
  const std::string token4 = vyn_rollup_utils::jwt::generate_jwt_token(SECRET, 4).value();
  EXPECT_NE(post("").find(edge::jwt::MISSING_TOKEN), std::string::npos);
  EXPECT_NE(post("-H 'Authorization: Basic abc'").find(edge::jwt::MISSING_TOKEN), std::string::npos);
  EXPECT_NE(post("-H 'Authorization: Bearer not.a.token'").find("Decoding claim failed"), std::string::npos);
  EXPECT_NE(post("-H 'Authorization: Bearer " + token4 + "'").find("token of realm 4"), std::string::npos);
  // The right token passes; the submission itself is then checked.
  EXPECT_NE(post("-H 'Authorization: bearer   " + token3 + " '").find("invalid checkpoint tree root"), std::string::npos);
  // Other methods are served with or without a token.
  EXPECT_NE(curl("-X POST -H 'Content-Type: application/json' -H 'Authorization: Bearer x' --data "
                 "'{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"vyn_latest_checkpoint\"}'")
                .find("\"result\":0"),
            std::string::npos);
  // A CORS preflight is answered without reaching the methods.
  const auto preflight = curl("-X OPTIONS -H 'Origin: http://x.example' -H 'Access-Control-Request-Method: POST'");
  EXPECT_NE(preflight.find("POST, OPTIONS"), std::string::npos) << preflight;
  // A realm outside the user tree is refused before anything is read.
  in.realm_id = 16;
  const std::string token16 = vyn_rollup_utils::jwt::generate_jwt_token(SECRET, 16).value();
  Json b16 = body;
  b16["params"] = Json::array({vyn_core::to_json_value(in), Json::parse(proof.to_json_text()), 16});
  std::ofstream(file) << b16.dump();
  EXPECT_NE(post("-H 'Authorization: Bearer " + token16 + "'").find("realm 16 outside the user tree"), std::string::npos);
  // A proof of a type the coordinator does not aggregate (a user's end cap, valid as one)
  // is refused, naming the type, before anything is stored or queued.
  in.realm_id = 3;
  in.circuit_type = T::UserEndCap;
  Json typed = body;
  typed["params"] = Json::array({vyn_core::to_json_value(in), Json::parse(proof.to_json_text()), 3});
  std::ofstream(file) << typed.dump();
  EXPECT_NE(post("-H 'Authorization: Bearer " + token3 + "'").find("circuit type UserEndCap (6) is not a realm aggregate"),
            std::string::npos);
  EXPECT_TRUE(runner_.run(queue_->cdq_peek_imm<state::SubmitGUTARealmResultAPIQueueItem>(
                              processor::CoordinatorConfig::get_standard().guta_channel_id))
                  ->empty());
}

TEST_F(EdgeTest, OneWebSocketCall) {
  const std::string script =
      "const WebSocket=require('ws');const ws=new WebSocket('ws://127.0.0.1:" + std::to_string(port_) +
      "/');ws.on('open',()=>ws.send(JSON.stringify({jsonrpc:'2.0',id:7,method:'vyn_get_latest_checkpoint_id',params:[]})));"
      "ws.on('message',m=>{console.log(m.toString());process.exit(0);});ws.on('error',e=>{console.log('ERR '+e);process.exit(1);});"
      "setTimeout(()=>process.exit(2),30000);";
  const std::string out = shell(std::string("NODE_PATH=") + VYN_TEST_TOOLS_NODE_MODULES + " node -e \"" + script + "\" 2>&1");
  EXPECT_NE(out.find("\"result\":0"), std::string::npos) << out;
}

TEST_F(EdgeTest, WorkersClaimAndReturnJobs) {
  using namespace vyn_node;
  auto tasks = runner_.run(VProvingTaskStoreImpl::create(server_->url(), 2)).value();
  const auto& cfg = processor::CoordinatorConfig::get_standard();
  const auto proving = state::coordinator_job_id(cfg, 1, T::GUTANoChange, 0, 0);
  const auto notify = state::block_job_ids(cfg, 1).notification;
  vyn_core::VProvingTaskLayer l1{vyn_core::Uuid::new_v4(), {}, {proving}};
  vyn_core::VProvingTaskLayer l2{vyn_core::Uuid::new_v4(), {}, {notify}};
  ASSERT_TRUE(runner_.run(tasks->save_task_topology_with_layers({l1, l2})));

  const auto signer = SecretKeySigner::create(Bytes32{7, 7, 7}).value();
  const std::string pk = worker_key(signer);
  const auto signed_json = [&](std::span<const uint8_t> payload, const Json* job = nullptr) {
    return signed_worker_json(signer, payload, job);
  };
  const Json claim = signed_json(claim_payload());
  auto job = call("vyn_get_pending_job", Json::array({claim}));
  ASSERT_TRUE(job) << job.error().message;
  ASSERT_FALSE(job->is_null());
  EXPECT_EQ(job_from_json(*job)->job_id, proving);
  // The claim seen on the wire and posted again takes nothing.
  EXPECT_EQ(error_text("vyn_get_pending_job", Json::array({claim})), REQUEST_USED_TEXT);
  // A wrongly signed claim takes nothing.
  Json forged = claim;
  forged["worker_public_key"] = h(1).to_string();
  EXPECT_EQ(error_text("vyn_get_pending_job", Json::array({forged})), "Invalid signature or expired");

  // No proof for a proving job: handed back, claimable again at once.
  const Json no_proof = signed_json(optional_proof_payload(std::nullopt), &*job);
  EXPECT_EQ(get("vyn_set_proof_by_id", Json::array({*job, nullptr, no_proof})), nullptr);
  auto again = call("vyn_get_pending_job", Json::array({signed_json(claim_payload())}));
  ASSERT_TRUE(again && !again->is_null());
  EXPECT_EQ(job_from_json(*again)->job_id, proving);
  // Nor can the worker's earlier submission hand the job back again, or be sent to the
  // realm edges' calls.
  EXPECT_EQ(error_text("vyn_set_proof_by_id", Json::array({*again, nullptr, no_proof})), REQUEST_USED_TEXT);
  // A proof that does not verify is refused and nothing is stored.
  varnak2::ProofWithPublicInputs bad;
  const Json bad_signed = signed_json(optional_proof_payload(bad), &*again);
  // Another worker's submission of the job: with no proven key about, the job of a key that
  // completed none is shared and any proof of it is looked at; with one about, it is refused
  // before its proof is looked at.
  {
    const auto other = SecretKeySigner::create(Bytes32{8, 8, 8}).value();
    const auto other_signed = [&](const varnak2::ProofWithPublicInputs& proof) {
      auto s = SignedRequest::sign_hashable(other, optional_proof_payload(proof), system_now_seconds(), vyn_core::VYN_NETWORK_ID,
                                            {SET_PROOF_BY_ID, COORDINATOR_EDGE, job_from_json(*again).value().job_id})
                   .value();
      s.worker_public_key =
          worker_public_key_hash(vyn_prover::secp_signature_circuit_fingerprint(), other.public_key()).to_string();
      Json j;
      to_json(j, s);
      return j;
    };
    EXPECT_NE(error_text("vyn_set_proof_by_id", Json::array({*again, Json::parse(bad.to_json_text()), other_signed(bad)})),
              vyn_store::queue::task_queue::NOT_CLAIMANT_TEXT);
    vyn_test::RawRedis raw(server_->admin_port(), server_->password());
    raw.command({"SET", std::string(vyn_store::queue::task_queue::PROVEN_ACTIVE_KEY), "1", "PX", "60000"});
    // Another bad proof: a request of its own.
    varnak2::ProofWithPublicInputs bad2;
    bad2.public_inputs.push_back(field::GoldilocksField{1});
    EXPECT_EQ(error_text("vyn_set_proof_by_id", Json::array({*again, Json::parse(bad2.to_json_text()), other_signed(bad2)})),
              vyn_store::queue::task_queue::NOT_CLAIMANT_TEXT);
    raw.command({"DEL", std::string(vyn_store::queue::task_queue::PROVEN_ACTIVE_KEY)});
  }
  EXPECT_EQ(error_code("vyn_set_proof_by_id", Json::array({*again, Json::parse(bad.to_json_text()), bad_signed})), 1);
  EXPECT_FALSE(runner_.run(queue_->contains_id(state::output_id(proving))).value());

  // Acknowledged without proof through the task store, the notify job is next: the
  // edge completes it itself and tells the processor.
  ASSERT_TRUE(runner_.run(tasks->acknowledge_job_completion(job_from_json(*again).value(), pk)));
  EXPECT_TRUE(get("vyn_get_pending_job", Json::array({signed_json(claim_payload())})).is_null());
  auto done = runner_.run(queue_->wait_for_block_proving_jobs_imm(1, std::chrono::seconds(30)));
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, notify);
}


// The keys an edge trusts enough to keep their connections against strangers: whitelisted
// (with the list on), or one that has completed a job; a fresh key's good signature is not
// enough, and an address listed while the list is off counts for nothing.
TEST_F(EdgeTest, TrustedWorkersAreWhitelistedOrProven) {
  using namespace vyn_node;
  auto tasks = runner_.run(VProvingTaskStoreImpl::create(server_->url(), 2)).value();
  const auto listed = SecretKeySigner::create(Bytes32{3, 1}).value();
  const auto proven = SecretKeySigner::create(Bytes32{3, 2}).value();
  const auto fresh = SecretKeySigner::create(Bytes32{3, 3}).value();
  vyn_test::RawRedis(server_->admin_port(), server_->password())
      .command({"SET", VProvingTaskStoreImpl::worker_proven_key(worker_key(proven)), "1"});
  const auto claim = [](const SecretKeySigner& s) {
    auto r = SignedRequest::sign_hashable(s, claim_payload(), system_now_seconds(), vyn_core::VYN_NETWORK_ID,
                                          {GET_PENDING_JOB, COORDINATOR_EDGE, std::nullopt})
                 .value();
    r.worker_public_key = worker_key(s);
    return r;
  };
  struct Case {
    bool list_on;
    const SecretKeySigner* signer;
    bool trusted;
  };
  const Case cases[] = {{true, &listed, true}, {true, &proven, true},  {true, &fresh, false},
                        {false, &listed, false}, {false, &proven, true}, {false, &fresh, false}};
  for (const Case& c : cases) {
    const std::string path = (dir_.path() / "trust.json").string();
    std::ofstream(path) << R"({"whitelist":{"enabled":)" << (c.list_on ? "true" : "false") << R"(,"secp256k1":[")"
                        << address_to_hex(listed.address()) << R"("]}})";
    boost::asio::io_context ioc;
    auto cache = WhiteListCache::create(path, ioc.get_executor(), vyn_core::VYN_NETWORK_ID,
                                        vyn_prover::secp_signature_circuit_fingerprint(), std::chrono::hours(1))
                     .value();
    EXPECT_EQ(runner_.run(trusted_worker(cache, *tasks, claim(*c.signer))), c.trusted)
        << "list " << (c.list_on ? "on" : "off") << ", key " << worker_key(*c.signer);
  }
}

// The completion event pays the worker: a push that keeps failing fails the call rather
// than answer "ok" with the event lost.
TEST_F(EdgeTest, ACompletionWhoseEventCannotBeQueuedFailsTheCall) {
  using namespace vyn_node;
  auto tasks = runner_.run(VProvingTaskStoreImpl::create(server_->url(), 2)).value();
  const auto& cfg = processor::CoordinatorConfig::get_standard();
  auto aggregate = state::coordinator_job_id(cfg, 1, T::GUTANoChange, 0, 7);
  aggregate.topic = vyn_core::VJobTopic::AggregateJobs;
  ASSERT_TRUE(runner_.run(tasks->save_task_topology_with_layers({{vyn_core::Uuid::new_v4(), {}, {aggregate}}})));
  const auto signer = SecretKeySigner::create(Bytes32{7, 7, 9}).value();
  const auto signed_json = [&](std::span<const uint8_t> payload, const Json* job = nullptr) {
    return signed_worker_json(signer, payload, job);
  };
  auto job = call("vyn_get_pending_job", Json::array({signed_json(claim_payload())}));
  ASSERT_TRUE(job && !job->is_null());
  // The event queue's record turned into a string: every send fails. Put back afterwards.
  vyn_test::RawRedis raw(server_->admin_port(), server_->password());
  const std::string record = "rsmq:watcher_rsmq:Q";
  const auto saved = raw.hgetall(record);
  ASSERT_FALSE(saved.empty());
  raw.command({"DEL", record});
  raw.command({"SET", record, "not a queue"});
  const std::string text =
      error_text("vyn_set_proof_by_id", Json::array({*job, nullptr, signed_json(optional_proof_payload(std::nullopt), &*job)}));
  raw.command({"DEL", record});
  for (const auto& [k, v] : saved) raw.command({"HSET", record, k, v});
  EXPECT_NE(text.find("its completion event could not be reported"), std::string::npos) << text;
}


// A worker's second submission of a proof it stored (its first answer lost, or the first
// call's event push failed) is answered as stored, and its event queued once, even when
// the first call's acknowledgement ended the job's one-job layer.
class EdgeRetryTest : public EdgeTest {
 protected:
  std::function<vyn_crypto::common::GenericCircuitVerifier()> verifier_factory() override {
    return [] { return vyn_edge_test::SmallWitnessedJob::shared().verifier(); };
  }
  size_t completion_events() {
    namespace ws = vyn_node::watcher_service;
    auto q = runner_.run(vyn_store::queue::RsmqQueue::create(server_->url(), std::string(ws::WATCHER_NAMESPACE), 2));
    size_t n = 0;
    for (;;) {
      auto m = runner_.run(q.value()->receive_message_with_id(
          vyn_store::queue::QueueId::named(std::string(ws::WATCHER_QUEUE)), std::chrono::seconds(60)));
      if (!m || !*m) break;
      auto decoded = ws::decode_watcher_message((*m)->message);
      if (decoded && std::holds_alternative<ws::JobCompletedEvent>(*decoded)) ++n;
    }
    return n;
  }
};

TEST_F(EdgeRetryTest, ASecondSubmissionOfAStoredProofIsAnsweredStoredWhateverTheLayer) {
  using namespace vyn_node;
  using vyn_edge_test::SmallWitnessedJob;
  const auto& circuit = SmallWitnessedJob::shared();
  auto tasks = runner_.run(VProvingTaskStoreImpl::create(server_->url(), 2)).value();
  const auto signer = SecretKeySigner::create(Bytes32{7, 7, 4}).value();
  const std::string pk = worker_key(signer);
  const auto signed_json = [&](std::span<const uint8_t> payload, const Json* job = nullptr) {
    return signed_worker_json(signer, payload, job);
  };
  vyn_test::RawRedis raw(server_->admin_port(), server_->password());
  const std::string record = "rsmq:watcher_rsmq:Q";
  const auto transition = h(3, 1, 4, 1), allowed = h(5, 9);
  const auto proof = circuit.prove(transition, allowed);
  uint32_t task = 0;
  for (const bool layer_follows : {false, true}) {
    for (const bool first_event_fails : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "layer follows " << layer_follows << ", first event fails " << first_event_fails);
      (void)completion_events();
      vyn_core::VProvingJobDataID id;
      id.topic = vyn_core::VJobTopic::GenerateStandardProof;
      id.goal_id = 1;
      id.circuit_type = SmallWitnessedJob::TYPE;
      id.task_index = ++task;
      ASSERT_TRUE(runner_.run(queue_->set_bytes_by_id(id.with_data(vyn_core::ProvingJobDataType::InputWitness, 0),
                                                      SmallWitnessedJob::witness(transition, allowed))));
      std::vector<vyn_core::VProvingTaskLayer> layers{{vyn_core::Uuid::new_v4(), {}, {id}}};
      if (layer_follows) {
        auto next = id;
        next.task_index = 900 + task;
        layers.push_back({vyn_core::Uuid::new_v4(), {}, {next}});
      }
      ASSERT_TRUE(runner_.run(tasks->save_task_topology_with_layers(layers)));
      auto job = call("vyn_get_pending_job", Json::array({signed_json(claim_payload())}));
      ASSERT_TRUE(job && !job->is_null());
      ASSERT_EQ(job_from_json(*job)->job_id, id);
      const Json params = Json::array({*job, Json::parse(proof.to_json_text()), signed_json(optional_proof_payload(proof), &*job)});
      if (first_event_fails) {
        const auto saved = raw.hgetall(record);
        raw.command({"DEL", record});
        raw.command({"SET", record, "not a queue"});
        const std::string text = error_text("vyn_set_proof_by_id", params);
        raw.command({"DEL", record});
        for (const auto& [k, v] : saved) raw.command({"HSET", record, k, v});
        EXPECT_NE(text.find("its completion event could not be reported"), std::string::npos) << text;
      } else {
        EXPECT_EQ(error_text("vyn_set_proof_by_id", params), "");
      }
      const Json again = Json::array({*job, Json::parse(proof.to_json_text()), signed_json(optional_proof_payload(proof), &*job)});
      EXPECT_EQ(error_text("vyn_set_proof_by_id", again), "");
      EXPECT_EQ(completion_events(), 1u);
      EXPECT_TRUE(runner_.run(queue_->contains_id(state::output_id(id))).value());
      // Drop what is left of this round's layers.
      while (true) {
        auto rest = call("vyn_get_pending_job", Json::array({signed_json(claim_payload())}));
        if (!rest || rest->is_null()) break;
        ASSERT_TRUE(runner_.run(tasks->acknowledge_job_completion(job_from_json(*rest).value(), pk)));
      }
      (void)completion_events();
    }
  }
}

// A proof copied off the wire (or a stored one of an earlier job) and signed under another
// key completes its job, but its completion pays the identity the proof binds, and the key
// that only sent it is not made proven.
TEST_F(EdgeRetryTest, ACopiedProofPaysAndProvesNotItsSender) {
  using namespace vyn_node;
  using vyn_edge_test::SmallWitnessedJob;
  namespace ws = vyn_node::watcher_service;
  const auto& circuit = SmallWitnessedJob::shared();
  auto tasks = runner_.run(VProvingTaskStoreImpl::create(server_->url(), 2)).value();
  const auto copier = SecretKeySigner::create(Bytes32{7, 7, 12}).value();
  const std::string pk = worker_key(copier);
  const auto transition = h(3, 1, 4, 1), allowed = h(5, 9);
  const auto proof = circuit.prove(transition, allowed);
  (void)completion_events();
  vyn_core::VProvingJobDataID id;
  id.topic = vyn_core::VJobTopic::GenerateStandardProof;
  id.goal_id = 1;
  id.circuit_type = SmallWitnessedJob::TYPE;
  id.task_index = 41;
  ASSERT_TRUE(runner_.run(queue_->set_bytes_by_id(id.with_data(vyn_core::ProvingJobDataType::InputWitness, 0),
                                                  SmallWitnessedJob::witness(transition, allowed))));
  ASSERT_TRUE(runner_.run(tasks->save_task_topology_with_layers({{vyn_core::Uuid::new_v4(), {}, {id}}})));
  auto job = call("vyn_get_pending_job", Json::array({signed_worker_json(copier, claim_payload())}));
  ASSERT_TRUE(job && !job->is_null());
  const Json params =
      Json::array({*job, Json::parse(proof.to_json_text()), signed_worker_json(copier, optional_proof_payload(proof), &*job)});
  EXPECT_EQ(error_text("vyn_set_proof_by_id", params), "");
  EXPECT_EQ((**runner_.run(tasks->get_job_status(id))).status, vyn_store::queue::task_queue::Status::Completed);
  vyn_test::RawRedis raw(server_->admin_port(), server_->password());
  EXPECT_EQ(raw.integer({"EXISTS", VProvingTaskStoreImpl::worker_proven_key(pk)}), 0) << "the sender was made proven";
  auto q = runner_.run(vyn_store::queue::RsmqQueue::create(server_->url(), std::string(ws::WATCHER_NAMESPACE), 2));
  std::vector<std::string> paid;
  for (;;) {
    auto m = runner_.run(q.value()->receive_message_with_id(vyn_store::queue::QueueId::named(std::string(ws::WATCHER_QUEUE)),
                                                            std::chrono::seconds(60)));
    if (!m || !*m) break;
    auto decoded = ws::decode_watcher_message((*m)->message);
    if (decoded && std::holds_alternative<ws::JobCompletedEvent>(*decoded))
      paid.push_back(std::get<ws::JobCompletedEvent>(*decoded).worker_id.value_or(""));
  }
  const auto& pi = proof.public_inputs;
  const auto leaf = vyn_core::VHashOut::from_elements(pi[4].to_canonical_u64(), pi[5].to_canonical_u64(),
                                                      pi[6].to_canonical_u64(), pi[7].to_canonical_u64());
  EXPECT_EQ(paid, std::vector<std::string>{leaf.to_string()}) << "the sender " << pk;
}

// Whom a proof pays: its sender only when the proof's reward leaf is the sender's own user.
TEST(ProofCredit, AProofPaysItsSenderOnlyWhenItBindsTheSendersOwnUser) {
  using vyn_core::VHashOut;
  const auto proof_of = [](std::vector<uint64_t> words) {
    varnak2::ProofWithPublicInputs p;
    for (uint64_t w : words) p.public_inputs.push_back(field::GoldilocksField{w});
    return p;
  };
  struct Case {
    std::vector<uint64_t> inputs;
    std::optional<uint64_t> sender_user;
    std::string paid;
  };
  const std::string sender = "0xsender";
  const Case cases[] = {
      {{1, 2, 3, 4, 7, 0, 0, 0}, 7, sender},
      {{1, 2, 3, 4, 7, 0, 0, 0}, 8, VHashOut::from_elements(7, 0, 0, 0).to_string()},
      {{1, 2, 3, 4, 7, 0, 0, 0}, std::nullopt, VHashOut::from_elements(7, 0, 0, 0).to_string()},
      {{1, 2, 3, 4, 7, 1, 0, 0}, 7, VHashOut::from_elements(7, 1, 0, 0).to_string()},
      {{1, 2, 3, 4, 7, 0, 0}, 7, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(vyn_node::bound_credit(proof_of(c.inputs), sender, c.sender_user), c.paid);
}

// A notification job the edge completes itself: a failed push of its event still leaves
// its goal's notice for the processor, which would otherwise wait out the block's time-out
// and build it again.
TEST_F(EdgeTest, ANotificationWhoseEventCannotBeQueuedStillNoticesItsGoal) {
  using namespace vyn_node;
  auto tasks = runner_.run(VProvingTaskStoreImpl::create(server_->url(), 2)).value();
  const auto& cfg = processor::CoordinatorConfig::get_standard();
  const auto notify = state::block_job_ids(cfg, 1).notification;
  ASSERT_TRUE(runner_.run(tasks->save_task_topology_with_layers({{vyn_core::Uuid::new_v4(), {}, {notify}}})));
  const auto signer = SecretKeySigner::create(Bytes32{7, 7, 10}).value();
  auto s = SignedRequest::sign_hashable(signer, claim_payload(), system_now_seconds(), vyn_core::VYN_NETWORK_ID,
                                        RequestScope{GET_PENDING_JOB, COORDINATOR_EDGE, std::nullopt})
               .value();
  s.worker_public_key =
      worker_public_key_hash(vyn_prover::secp_signature_circuit_fingerprint(), signer.public_key()).to_string();
  Json claim;
  to_json(claim, s);
  vyn_test::RawRedis raw(server_->admin_port(), server_->password());
  const std::string record = "rsmq:watcher_rsmq:Q";
  const auto saved = raw.hgetall(record);
  ASSERT_FALSE(saved.empty());
  raw.command({"DEL", record});
  raw.command({"SET", record, "not a queue"});
  const std::string text = error_text("vyn_get_pending_job", Json::array({claim}));
  raw.command({"DEL", record});
  for (const auto& [k, v] : saved) raw.command({"HSET", record, k, v});
  EXPECT_NE(text.find("its completion event could not be reported"), std::string::npos) << text;
  auto done = runner_.run(queue_->wait_for_block_proving_jobs_imm(1, std::chrono::seconds(3)));
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(*done, notify);
}

// A realm's aggregate forms its checkpoint's reward pool through its submission event.
// While the event queue refuses, the call fails with the aggregate queued; the realm's
// retry, once the queue is back, sends the event once and queues nothing more; a retry
// after that is refused as a second submission.
class EdgeGutaTest : public EdgeTest {
 protected:
  static constexpr uint64_t REALM = 2;
  static constexpr uint64_t RACE_ROUNDS = 4;  // realms 2 to 5
  static const vyn_edge_test::SmallGutaCircuit& circuit() {
    static const vyn_edge_test::SmallGutaCircuit c;
    return c;
  }
  std::function<vyn_crypto::common::GenericCircuitVerifier()> verifier_factory() override {
    return [] { return circuit().verifier(); };
  }
  void seeded(vyn_store::store::JournalStore& store) override {
    using CR = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;
    const auto& cfg = processor::CoordinatorConfig::get_standard();
    checkpoint_root_ = runner_.run(CR::get_checkpoint_tree_root(store, 0)).value();
    for (uint64_t r = REALM; r < REALM + RACE_ROUNDS; ++r)
      old_roots_[r] = runner_.run(CR::get_user_top_tree_cap_root(store, 0, cfg.user_top_tree_height, r)).value();
    old_root_ = old_roots_[REALM];
    // As the processor publishes it at start-up: aggregates extend checkpoint 0.
    vyn_test::RawRedis(server_->admin_port(), server_->password()).command({"SET", base_key(), "0"});
  }
  static std::string base_key() { return edge::aggregate_base("cq", 0).latest_key; }
  static std::string committing_key() { return edge::aggregate_base("cq", 0).committing_key; }
  static vyn_core::GlobalUserTreeAggregatorHeader header_of(const vyn_core::VHashOut& checkpoint_root,
                                                            const auto& tl, const auto& stats) {
    const auto& cfg = processor::CoordinatorConfig::get_standard();
    using F = field::GoldilocksField;
    return {cfg.group_inclusion_root, checkpoint_root, {tl.old_root, tl.new_root, F{tl.index}, F{cfg.user_top_tree_height}},
            stats};
  }
  // The realm's submission for checkpoint 1 with its token; the reply's body. Each
  // variant is another valid aggregate: another new realm root.
  Json submit(uint64_t variant = 0, uint64_t realm = REALM) const { return post(request(variant, realm), realm); }
  Json request(uint64_t variant, uint64_t realm) const { return request(variant, realm, 1, checkpoint_root_); }
  // The same for another checkpoint, built on the checkpoint tree root given and the realm's
  // root at checkpoint 0.
  Json request(uint64_t variant, uint64_t realm, uint64_t checkpoint_id, const vyn_core::VHashOut& checkpoint_root) const {
    using F = field::GoldilocksField;
    vyn_core::SubmitGUTARealmResultAPINoProofInput in;
    in.realm_id = realm;
    in.checkpoint_id = checkpoint_id;
    in.guta_stats = {F{1}, F{2}, F{3}, F{4}};
    in.top_line_proof.index = realm;
    in.top_line_proof.old_root = in.top_line_proof.old_value = old_roots_.at(realm);
    in.top_line_proof.new_root = in.top_line_proof.new_value = vyn_core::VHashOut::from_elements(1000 + variant, 1, 2, 3);
    in.checkpoint_tree_root = checkpoint_root;
    in.circuit_type = T::GUTATwoGUTA;
    const auto header = header_of(checkpoint_root, in.top_line_proof, in.guta_stats);
    static std::mutex proofs_mutex;
    static std::map<std::tuple<uint64_t, uint64_t, std::string>, Json> proofs;
    Json proof;
    {
      std::lock_guard lock(proofs_mutex);
      auto& p = proofs[{realm, variant, header.vfhash().to_string()}];
      if (p.is_null()) to_json(p, circuit().prove(header.vfhash()));
      proof = p;
    }
    const Json req = {{"jsonrpc", "2.0"},
                      {"id", 1},
                      {"method", "vyn_submit_guta"},
                      {"params", {{"input", vyn_core::to_json_value(in)}, {"proof", proof}, {"realm_id", realm}}}};
    return req;
  }
  Json post(const Json& req, uint64_t realm) const {
    rpc::ClientConfig c;
    c.headers.push_back({"Authorization", "Bearer " + vyn_rollup_utils::jwt::generate_jwt_token(SECRET, realm).value()});
    auto reply = rpc::HttpClient::create(url_, c).value().post(req.dump());
    if (!reply) return Json{{"error", {{"message", reply.error().message}}}};
    return Json::parse(reply->body);
  }
  // The queued aggregates and, for each, whether the proof stored under its id carries
  // the header the item names: the processor proves that proof against that header.
  std::vector<std::pair<vyn_data::guta::api::SubmitGUTARealmResultAPIQueueItem, bool>> queued() {
    const auto& cfg = processor::CoordinatorConfig::get_standard();
    vyn_test::RawRedis raw(server_->admin_port(), server_->password());
    std::vector<std::pair<vyn_data::guta::api::SubmitGUTARealmResultAPIQueueItem, bool>> out;
    const auto list = raw.command({"LRANGE", queue_->drain_list_key(cfg.guta_channel_id), "0", "-1"});
    for (const auto& e : list.elements) {
      auto item = vyn_store::queue::decode_item<vyn_data::guta::api::SubmitGUTARealmResultAPIQueueItem>(
          std::span(reinterpret_cast<const uint8_t*>(e.str.data()), e.str.size()));
      EXPECT_TRUE(item) << item.error().message;
      if (!item) continue;
      auto proof = runner_.run(queue_->get_proof_by_id(item->proof_id));
      bool agree = false;
      if (proof && proof->public_inputs.size() >= 15) {
        const auto& pi = proof->public_inputs;
        const vyn_core::VHashOut carried{varnak2::HashOut{{pi[11], pi[12], pi[13], pi[14]}}};
        agree = carried == header_of(item->checkpoint_tree_root, item->top_line_proof, item->guta_stats).vfhash();
      }
      out.emplace_back(std::move(*item), agree);
    }
    return out;
  }
  vyn_core::VHashOut checkpoint_root_, old_root_;
  std::map<uint64_t, vyn_core::VHashOut> old_roots_;
};

// Two different valid aggregates of the realm for one checkpoint sent at once: one is
// taken whole, the other refused, and the stored proof is the queued item's.
TEST_F(EdgeGutaTest, TwoAggregatesAtOnceLeaveOneItemWithItsOwnProof) {
  // A race a round: one realm each, both requests made (and proven) before they are sent.
  for (uint64_t realm = REALM; realm < REALM + RACE_ROUNDS; ++realm) {
    const Json qa = request(1, realm), qb = request(2, realm);
    auto a = std::async(std::launch::async, [&] { return post(qa, realm); });
    auto b = std::async(std::launch::async, [&] { return post(qb, realm); });
    const Json ra = a.get(), rb = b.get();
    EXPECT_EQ(ra.contains("result") + rb.contains("result"), 1) << ra.dump() << " " << rb.dump();
  }
  const auto items = queued();
  ASSERT_EQ(items.size(), RACE_ROUNDS);
  for (const auto& [item, agree] : items)
    EXPECT_TRUE(agree) << "realm " << item.realm_id << ": the stored proof is not the queued item's";
}

// The first aggregate's step fails (scripts refused to the edge's connection); the realm
// rebuilds and sends another: the one queued is proven by the proof stored.
TEST_F(EdgeGutaTest, AFailedQueueStepLeavesNothingBesideTheRebuiltAggregate) {
  const auto& cfg = processor::CoordinatorConfig::get_standard();
  vyn_test::RawRedis raw(server_->admin_port(), server_->password());
  ASSERT_EQ(raw.command({"ACL", "SETUSER", "default", "-@scripting"}).str, "OK");
  const Json failed = submit(1);
  raw.command({"ACL", "SETUSER", "default", "+@all"});
  ASSERT_TRUE(failed.contains("error")) << failed.dump();
  EXPECT_EQ(raw.integer({"LLEN", queue_->drain_list_key(cfg.guta_channel_id)}), 0);

  const Json rebuilt = submit(2);
  EXPECT_EQ(rebuilt["result"], "ok") << rebuilt.dump();
  const auto items = queued();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].first.top_line_proof.new_root, vyn_core::VHashOut::from_elements(1002, 1, 2, 3));
  EXPECT_TRUE(items[0].second) << "the stored proof is not the queued item's";
}

TEST_F(EdgeGutaTest, AnAggregateWhoseEventCannotBeQueuedIsReportedByTheRetry) {
  const auto& cfg = processor::CoordinatorConfig::get_standard();
  vyn_test::RawRedis raw(server_->admin_port(), server_->password());
  const std::string record = "rsmq:watcher_rsmq:Q", messages = "rsmq:watcher_rsmq";
  const std::string aggregates = queue_->drain_list_key(cfg.guta_channel_id);
  const auto saved = raw.hgetall(record);
  ASSERT_FALSE(saved.empty());
  // The event queue's record turned into a string: every send fails.
  raw.command({"DEL", record});
  raw.command({"SET", record, "not a queue"});
  const Json failed = submit();
  raw.command({"DEL", record});
  for (const auto& [k, v] : saved) raw.command({"HSET", record, k, v});
  ASSERT_TRUE(failed.contains("error")) << failed.dump();
  EXPECT_EQ(failed["error"]["code"], -32603);  // one the realm's sender tries again
  EXPECT_NE(failed["error"]["message"].get<std::string>().find("is queued, but its submission event could not be reported"),
            std::string::npos)
      << failed.dump();
  EXPECT_EQ(raw.integer({"LLEN", aggregates}), 1);
  EXPECT_EQ(raw.integer({"ZCARD", messages}), 0);

  const Json retried = submit();
  EXPECT_EQ(retried["result"], "ok") << retried.dump();
  EXPECT_EQ(raw.integer({"LLEN", aggregates}), 1);
  ASSERT_EQ(raw.integer({"ZCARD", messages}), 1);
  const auto ids = raw.command({"ZRANGE", messages, "0", "-1"});
  ASSERT_EQ(ids.elements.size(), 1u);
  const auto body = raw.command({"HGET", record, ids.elements[0].str}).str;
  auto event = vyn_node::watcher_service::decode_watcher_message(
      std::span(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
  ASSERT_TRUE(event) << event.error().message;
  const auto* guta = std::get_if<vyn_node::watcher_service::UserGutaSubmissionEvent>(&*event);
  ASSERT_NE(guta, nullptr);
  EXPECT_EQ(guta->realm_id, REALM);
  EXPECT_EQ(guta->metadata.checkpoint_id, 0u);

  const Json again = submit();
  ASSERT_TRUE(again.contains("error")) << again.dump();
  EXPECT_EQ(again["error"]["message"], "realm 2 already submitted an aggregate for checkpoint 1") << again.dump();
  EXPECT_EQ(raw.integer({"ZCARD", messages}), 1);
  EXPECT_EQ(raw.integer({"LLEN", aggregates}), 1);
}

// The queueing step re-checks the checkpoint the aggregate was checked against: while a
// later one is committed or being committed it is refused, and nothing is stored.
TEST_F(EdgeGutaTest, AnAggregateIsQueuedOnlyWhileItsBaseIsTheLatest) {
  const auto& cfg = processor::CoordinatorConfig::get_standard();
  vyn_test::RawRedis raw(server_->admin_port(), server_->password());
  struct Case {
    std::string what;
    std::vector<std::vector<std::string>> redis;
    bool queued;
    int64_t code = 0;  // a refusal's: the state that passes is answered with a code the realm sends again on
  };
  const int64_t passes = vyn_node::BASE_NOT_PUBLISHED_CODE;
  const std::vector<Case> cases{
      {"checkpoint 1 being committed", {{"SET", committing_key(), "1"}}, false, passes},
      {"checkpoint 1 committed", {{"SET", base_key(), "1"}}, false, 1},
      {"nothing published", {{"DEL", base_key()}}, false, passes},
      {"checkpoint 0 being committed, its block state read", {{"SET", committing_key(), "0"}}, true},
      {"checkpoint 0 the latest", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    raw.command({"FLUSHALL"});
    raw.command({"SET", base_key(), "0"});
    for (const auto& cmd : c.redis) raw.command(cmd);
    const Json r = submit(1);
    if (c.queued) {
      EXPECT_EQ(r["result"], "ok") << r.dump();
    } else {
      ASSERT_TRUE(r.contains("error")) << r.dump();
      EXPECT_EQ(r["error"]["code"], c.code) << r.dump();
      EXPECT_EQ(r["error"]["message"], c.code == 1 ? "invalid checkpoint id from realm" : edge::BASE_NOT_PUBLISHED);
    }
    EXPECT_EQ(raw.integer({"LLEN", queue_->drain_list_key(cfg.guta_channel_id)}), c.queued ? 1 : 0);
    EXPECT_EQ(raw.integer({"EXISTS", edge::realm_aggregates_key("cq", 1)}), c.queued ? 1 : 0);
    EXPECT_EQ(raw.integer({"HLEN", queue_->proof_hash_key(1)}), c.queued ? 1 : 0);
  }
}

// The once-mark of a checkpoint holds until that checkpoint is committed, however long it
// stands: a lapsed mark let a second aggregate replace the queued one's proof.
TEST_F(EdgeGutaTest, TheOnceMarkLivesUntilItsCheckpointIsCommitted) {
  vyn_test::RawRedis raw(server_->admin_port(), server_->password());
  const std::string mark = edge::realm_aggregates_key("cq", 1);
  ASSERT_EQ(submit(1)["result"], "ok");
  EXPECT_EQ(raw.integer({"TTL", mark}), -1) << "the mark expires";
  const Json again = submit(2);
  EXPECT_EQ(again["error"]["message"], "realm 2 already submitted an aggregate for checkpoint 1") << again.dump();
  // The commit of checkpoint 1 publishes it and drops its mark in one step.
  ASSERT_TRUE(runner_.run(queue_->publish_committed(edge::aggregate_base("cq", 1), 1, mark)));
  EXPECT_EQ(raw.integer({"EXISTS", mark}), 0);
  EXPECT_EQ(raw.get(base_key()), "1");
  EXPECT_EQ(raw.integer({"EXISTS", committing_key()}), 0);
}

// Block 1's records that the processor writes before its commit are in the store: the
// checkpoint leaf and realm 2's new root. A realm's aggregate for checkpoint 2 built on its
// root at checkpoint 0 must be refused however its checks fall around the commits.
class EdgeGutaRaceTest : public EdgeGutaTest {
 protected:
  void seeded(vyn_store::store::JournalStore& store) override {
    EdgeGutaTest::seeded(store);
    using CR = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;
    using CW = vyn_store::store::coordinator::VYNCoordinatorStoreWriterAsyncImm;
    const auto& cfg = processor::CoordinatorConfig::get_standard();
    ASSERT_TRUE(runner_.run(CW::set_checkpoint_tree_leaf_hash_imm(store, 1, h(900, 1))));
    std::vector<std::pair<vyn_crypto::hash::SimpleMerkleNodeKey, vyn_core::VHashOut>> nodes{
        {{REALM, cfg.user_top_tree_height}, h(901, 1)}};
    ASSERT_TRUE(runner_.run(CW::injest_user_tree_nodes_imm(store, 1, 0, std::move(nodes))));
    ASSERT_TRUE(store.flush_simple());
    checkpoint_root_1_ = runner_.run(CR::get_checkpoint_tree_root(store, 1)).value();
  }
  vyn_core::VHashOut checkpoint_root_1_;
};

constexpr const char* CHILD_DIR_ENV = "VYN_EDGE_CHILD_DIR_ENV";
constexpr const char* CHILD_REDIS_ENV = "VYN_EDGE_CHILD_REDIS_ENV";
constexpr const char* CHILD_ROUNDS_ENV = "VYN_EDGE_RACE_ROUNDS";

// The race's second process (this program started again on this test alone): commits block
// 1 as the processor does, then takes it back, round after round.
TEST(EdgeGutaRaceChild, MovesTheBlockState) {
  const char* dir = std::getenv(CHILD_DIR_ENV);
  if (!dir) GTEST_SKIP() << "run by EdgeGutaRaceTest";
  using CR = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;
  using CW = vyn_store::store::coordinator::VYNCoordinatorStoreWriterAsyncImm;
  vyn_test::AsioRunner runner{1};
  auto opened = vyn_store::store::VYNStore::open(lmdb_backend(dir));
  ASSERT_TRUE(opened) << opened.error().message;
  auto j = vyn_store::store::JournalStore::create(std::move(*opened));
  auto pool = runner.run(vyn_store::queue::new_redis_async_pool(std::getenv(CHILD_REDIS_ENV), 2));
  ASSERT_TRUE(pool) << pool.error().message;
  const ProofStoreRedisAsync q("cq", *pool);
  auto state = runner.run(CR::get_latest_l2_block_state(*j));
  ASSERT_TRUE(state) << state.error().message;
  const uint64_t rounds = std::stoull(std::getenv(CHILD_ROUNDS_ENV));
  for (uint64_t r = 0; r < rounds; ++r) {
    for (const uint64_t c : {uint64_t{1}, uint64_t{0}}) {
      if (c == 1) ASSERT_TRUE(runner.run(q.mark_committing(edge::aggregate_base("cq", 1), 1)));
      state->checkpoint_id = c;
      ASSERT_TRUE(runner.run(CW::set_l2_block_state_imm(*j, *state)));
      ASSERT_TRUE(j->flush_simple());
      ASSERT_TRUE(runner.run(q.publish_committed(edge::aggregate_base("cq", c), c, edge::realm_aggregates_key("cq", c))));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
}

TEST_F(EdgeGutaRaceTest, AnAggregateForTheCheckpointAfterNextIsRefusedAcrossEveryCommit) {
  const auto& cfg = processor::CoordinatorConfig::get_standard();
  const Json req = request(7, REALM, 2, checkpoint_root_1_);
  ASSERT_EQ(post(req, REALM)["error"]["message"], "invalid checkpoint id from realm");

  const std::string dir = dir_.path().string(), url = server_->url(), rounds = "150";
  const std::string filter = "--gtest_filter=EdgeGutaRaceChild.MovesTheBlockState";
  std::vector<std::string> env_strings{std::string(CHILD_DIR_ENV) + "=" + dir, std::string(CHILD_REDIS_ENV) + "=" + url,
                                       std::string(CHILD_ROUNDS_ENV) + "=" + rounds};
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::vector<char*> argv{exe.data(), const_cast<char*>(filter.c_str()), nullptr};

  std::atomic<bool> child_done{false};
  std::mutex m;
  std::map<std::string, int> answers;
  std::vector<std::thread> posters;
  for (int t = 0; t < 16; ++t)
    posters.emplace_back([&] {
      while (!child_done.load()) {
        const Json r = post(req, REALM);
        const std::string a = r.contains("result") ? "ok" : r["error"].value("message", r.dump());
        std::lock_guard lock(m);
        ++answers[a];
      }
    });
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv.data(), envp.data());
  int status = -1;
  if (spawned == 0) ::waitpid(child, &status, 0);
  child_done = true;
  for (auto& t : posters) t.join();
  ASSERT_EQ(spawned, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the second process failed: " << status;

  std::string seen;
  for (const auto& [a, n] : answers) seen += a + ": " + std::to_string(n) + "\n";
  // Refused every time (a loaded edge may also answer that it is busy, or, while a commit is
  // under way, to send again): never taken.
  EXPECT_FALSE(answers.contains("ok")) << seen;
  EXPECT_FALSE(answers.contains("realm 2 already submitted an aggregate for checkpoint 2")) << seen;
  // Which check refuses first depends on where the other process is in its commit: a loaded
  // machine may only ever show the old root's refusal.
  EXPECT_TRUE(answers.contains("invalid checkpoint id from realm") || answers.contains(edge::BASE_NOT_PUBLISHED) ||
              answers.contains("invalid top line proof old value from realm"))
      << seen;
  vyn_test::RawRedis raw(server_->admin_port(), server_->password());
  EXPECT_EQ(raw.integer({"LLEN", queue_->drain_list_key(cfg.guta_channel_id)}), 0);
  EXPECT_EQ(raw.integer({"EXISTS", edge::realm_aggregates_key("cq", 2)}), 0);
  RecordProperty("posts", static_cast<int>([&] {
                   int n = 0;
                   for (const auto& [a, k] : answers) n += k;
                   return n;
                 }()));
}

}  // namespace
}  // namespace coordinator_test
