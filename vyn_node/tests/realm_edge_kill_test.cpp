// The edge program SIGKILLed while 64 end caps are being submitted at once: after the
// restart each end cap is queued once with its update, or not at all and can be sent
// again; none is queued twice, and none that was answered "ok" is lost.

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "kvv/memory_store.hpp"
#include "support/realm_edge_fixture.hpp"
#include "support/small_end_cap_verifier.hpp"
#include "vyn_core/job/drain_queue.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"
#include "vyn_store/store/realm/realm_store.hpp"

namespace {

using namespace vyn_edge_test;
using field::GoldilocksField;
using vyn_core::VHashOut;
using vyn_data::guta::end_cap_input::SubmitUserEndCapNonProofInput;
using vyn_data::guta::end_cap_input::VYNContractStateUpdateHistory;
using RW = vyn_store::store::realm::VYNRealmStoreWriterAsyncImm;
using RR = vyn_store::store::realm::VYNRealmStoreReaderAsync;
using CW = vyn_store::store::coordinator::VYNCoordinatorStoreWriterAsyncImm;

constexpr uint64_t CHECKPOINT = 3;
constexpr uint64_t FIRST_USER = 100;
constexpr size_t USERS = 64;

template <class T>
T ok(Runner& runner, asio::awaitable<vyn_core::CoreResult<T>> a) {
  auto r = runner.run(std::move(a));
  if (!r) throw std::runtime_error(r.error().message);
  return std::move(*r);
}

vyn_data::vdata::VYNUserLeaf stored_leaf(uint64_t user_id) {
  vyn_data::vdata::VYNUserLeaf leaf;
  leaf.user_id = user_id;
  leaf.public_key = VHashOut::from_elements(user_id, 1, 2, 3);
  leaf.balance = 10;
  return leaf;
}

// Checkpoint 3 as a coordinator would send it, then the users' leaves: the state an end
// cap of checkpoint 3 is checked against. The checkpoint tree root is returned.
VHashOut seed(const std::filesystem::path& db) {
  Runner runner(2);
  vyn_store::store::LmdbxConfig lmdb;
  lmdb.lmdbx_path = db.string();
  lmdb.lmdbx_mmap_size_gb = 1;
  auto opened = vyn_store::store::VYNStore::open(vyn_store::store::Backend{lmdb});
  if (!opened) throw std::runtime_error("lmdb: " + opened.error().message);
  kvv::KVVMemoryStore coordinator;
  vyn_data::vsync::coordinator::VYNCheckpointSyncInfo info;
  info.l2_block_state.checkpoint_id = CHECKPOINT;
  info.checkpoint_leaf.global_chain_root = info.state_roots.vfhash();
  info.new_checkpoint_leaf_hash = info.checkpoint_leaf.vfhash();
  info.checkpoint_tree_update_proof =
      ok(runner, CW::set_checkpoint_tree_leaf_hash_imm(coordinator, CHECKPOINT, info.new_checkpoint_leaf_hash));
  info.new_checkpoint_tree_root = info.checkpoint_tree_update_proof.new_root;
  info.slot = CHECKPOINT + 1;
  auto& store = *opened;
  if (auto r = runner.run(RW::injest_checkpoint_sync_data_imm(store, info)); !r) throw std::runtime_error(r.error().message);
  std::vector<vyn_data::vdata::VYNUserLeaf> leaves;
  for (size_t i = 0; i < USERS; ++i) leaves.push_back(stored_leaf(FIRST_USER + i));
  (void)ok(runner, RW::injest_user_leaves_imm(store, CHECKPOINT, 0, std::move(leaves)));
  return ok(runner, RR::get_checkpoint_tree_root(store, CHECKPOINT));
}

struct Submission {
  SubmitUserEndCapNonProofInput input;
  varnak2::ProofWithPublicInputs proof;
  std::string body;
};

// The user's next nonce at checkpoint 3, touching no contract state.
Submission end_cap(const SmallEndCapCircuit& circuit, uint64_t user_id, const VHashOut& checkpoint_root) {
  Submission s;
  auto& core = s.input.core;
  const auto before = stored_leaf(user_id);
  core.checkpoint_id = GoldilocksField::from_canonical_u64(CHECKPOINT);
  core.new_user_leaf = before;
  core.new_user_leaf.nonce = 1;
  core.new_user_leaf.last_checkpoint_id = CHECKPOINT;
  core.state_transition.user_id = GoldilocksField::from_canonical_u64(user_id);
  core.state_transition.start_user_leaf_hash = before.vfhash();
  core.state_transition.end_user_leaf_hash = core.new_user_leaf.vfhash();
  core.state_transition.checkpoint_tree_root_hash = checkpoint_root;
  VYNContractStateUpdateHistory h;
  h.contract_state_tree_updates.emplace_back();
  s.input.contract_state_updates.push_back(h);
  s.proof = circuit.prove(core.get_proof_public_inputs_hash());
  Json proof;
  to_json(proof, s.proof);
  Json req = {{"jsonrpc", "2.0"},
              {"id", 1},
              {"method", "vyn_submit_user_end_cap"},
              {"params", Json{{"userEcInput", Json(vyn_core::to_json_value(s.input))}, {"proof", proof}}}};
  s.body = req.dump();
  return s;
}

vyn_core::VProvingJobDataID proof_id(uint64_t user_id) {
  vyn_core::VProvingJobDataID id;
  id.topic = vyn_core::VJobTopic::GenerateStandardProof;
  id.goal_id = ~uint64_t{0};
  id.circuit_type = vyn_core::ProvingJobCircuitType::UserEndCap;
  id.group_id = 0;
  id.sub_group_id = static_cast<uint32_t>(user_id);
  id.task_index = 1;
  id.data_type = vyn_core::ProvingJobDataType::OutputProof;
  return id;
}

// The item id (here the user id) of every item on one drain list.
std::multiset<uint64_t> listed_users(uint16_t port, const std::string& key) {
  std::multiset<uint64_t> out;
  for (const auto& item : vyn_test::RawRedis(port).strings({"LRANGE", key, "0", "-1"})) {
    if (item.size() < 24) throw std::runtime_error("short drain item");
    uint64_t id = 0;
    for (size_t i = 16; i < 24; ++i) id = id << 8 | static_cast<uint8_t>(item[i]);
    out.insert(id);
  }
  return out;
}

std::string reply_text(const std::pair<long, std::string>& reply) {
  auto j = rpc::parse_json(reply.second);
  if (!j) return "transport: " + reply.second;
  if (j->contains("result") && (*j)["result"].is_string()) return (*j)["result"].get<std::string>();
  if (j->contains("error")) return (*j)["error"]["message"].get<std::string>();
  return j->dump();
}

TEST(RealmEdgeKill, KilledDuringSixtyFourSubmissionsQueuesEachEndCapOnce) {
  PersistentRedis redis;
  const SmallEndCapCircuit circuit;
  VHashOut checkpoint_root;
  EdgeProcess edge({.redis_url = redis.url(),
                    .extra = {"--small-end-cap-verifier"},
                    .seed_store = [&](const std::filesystem::path& db) { checkpoint_root = seed(db); }});

  std::vector<Submission> submissions(USERS);
  {
    std::vector<std::future<void>> proving;
    for (size_t i = 0; i < USERS; ++i)
      proving.push_back(std::async(std::launch::async, [&, i] { submissions[i] = end_cap(circuit, FIRST_USER + i, checkpoint_root); }));
    for (auto& f : proving) f.get();
  }

  Runner runner(2);
  auto pool = runner.run(vyn_store::queue::new_redis_async_pool(redis.url(), 2));
  ASSERT_TRUE(pool) << pool.error().message;
  const vyn_store::queue::ProofStoreRedisAsync store("rwq0", std::move(*pool));
  const std::string end_cap_key = store.drain_list_key(vyn_node::realm::processor::RealmConfig::get_standard(0).guta_channel_id);
  const std::string update_key = store.drain_list_key(vyn_store::queue::CST_USER_UPDATE_CHANNEL);

  // All 64 at once; the edge is killed once a quarter of them are queued.
  std::vector<std::string> first_replies(USERS);
  std::atomic<size_t> answered_ok{0};
  {
    const std::string url = edge.url();
    std::vector<std::thread> clients;
    for (size_t i = 0; i < USERS; ++i)
      clients.emplace_back([&, i] {
        first_replies[i] = reply_text(post(url, submissions[i].body));
        if (first_replies[i] == "ok") answered_ok.fetch_add(1);
      });
    vyn_test::RawRedis raw(redis.port());
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (raw.integer({"LLEN", end_cap_key}) < int64_t{USERS / 4} && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    edge.kill_now();
    for (auto& t : clients) t.join();
  }
  ASSERT_GT(listed_users(redis.port(), end_cap_key).size(), 0u) << first_replies[0] << "\n" << edge.log();

  edge.restart();

  // Stored, end cap item and update item: all three or none, per user.
  auto check_queued_once = [&](bool all) {
    const auto end_caps = listed_users(redis.port(), end_cap_key);
    const auto updates = listed_users(redis.port(), update_key);
    std::vector<bool> stored(USERS);
    for (size_t i = 0; i < USERS; ++i) {
      const uint64_t user = FIRST_USER + i;
      stored[i] = runner.run(store.contains_id(proof_id(user))).value();
      const size_t expected = stored[i] ? 1 : 0;
      EXPECT_EQ(end_caps.count(user), expected) << "user " << user << ", first reply: " << first_replies[i];
      EXPECT_EQ(updates.count(user), expected) << "user " << user << ", first reply: " << first_replies[i];
      if (first_replies[i] == "ok" || all) EXPECT_TRUE(stored[i]) << "user " << user << " lost, first reply: " << first_replies[i];
    }
    EXPECT_EQ(end_caps.size(), updates.size());
    return stored;
  };
  const auto stored_after_kill = check_queued_once(false);
  if (HasFailure()) return;
  const size_t stored_unanswered = std::count(stored_after_kill.begin(), stored_after_kill.end(), true) - answered_ok.load();

  // Everything unanswered goes again, at once: what was queued is refused, the rest taken.
  std::vector<std::string> second_replies(USERS);
  size_t resent = 0;
  {
    std::vector<std::thread> clients;
    for (size_t i = 0; i < USERS; ++i) {
      if (first_replies[i] == "ok") continue;
      ++resent;
      clients.emplace_back([&, i] { second_replies[i] = reply_text(post(edge.url(), submissions[i].body)); });
    }
    for (auto& t : clients) t.join();
  }
  for (size_t i = 0; i < USERS; ++i) {
    if (first_replies[i] == "ok") continue;
    if (stored_after_kill[i])
      EXPECT_EQ(second_replies[i].rfind("already submitted proof", 0), 0u) << second_replies[i];
    else
      EXPECT_EQ(second_replies[i], "ok") << "user " << FIRST_USER + i;
  }
  check_queued_once(true);
  EXPECT_EQ(listed_users(redis.port(), end_cap_key).size(), USERS);
  std::cout << answered_ok.load() << " answered \"ok\" before the kill, " << stored_unanswered
            << " more queued unanswered, " << resent << " sent again\n";
  EXPECT_EQ(edge.signal_and_wait(SIGTERM), 0);
}

}  // namespace
