// The realm edge's forwarding of a finished aggregate with each of its store commands
// failing once, refused or with its reply lost, against a coordinator that refuses a
// second aggregate of the realm for a checkpoint: the aggregate still reaches the
// coordinator, which takes it once, and nothing else is sent for that checkpoint.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <future>
#include <set>

#include <boost/asio/detached.hpp>

#include "support/fault_proxy.hpp"
#include "support/fault_sweep.hpp"
#include "support/realm_edge_fixture.hpp"
#include "support/small_guta_circuit.hpp"
#include "vyn_data/guta/end_cap_input.hpp"
#include "vyn_store/store/realm/realm_store.hpp"

namespace {

using namespace vyn_edge_test;
using namespace vyn_node::realm::edge;
namespace fault = vyn_store::fault;

constexpr uint32_t REALM = 0;
constexpr uint64_t CHECKPOINT = 5;

const SmallGutaCircuit& guta_circuit() {
  static const SmallGutaCircuit c;
  return c;
}

// The coordinator edge's answers to a realm's aggregate: the first one for a checkpoint is
// taken, a later one refused with its own code as the coordinator refuses it.
class Coordinator {
 public:
  Coordinator()
      : server_({{"vyn_submit_guta", [this](const Json& p) -> rpc::MethodResult {
                    std::lock_guard l(mu_);
                    const uint64_t cp = p.at(0).at("checkpoint_id").get<uint64_t>();
                    const uint64_t realm = p.at(0).at("realm_id").get<uint64_t>();
                    proofs_[cp].insert(p.at(1).dump());
                    if (taken_.insert(cp).second) {
                      if (lose_next_answer_) {
                        lose_next_answer_ = false;
                        return std::unexpected(rpc::ErrorObject{-32603, "the answer went missing", std::nullopt});
                      }
                      return Json("ok");
                    }
                    return std::unexpected(rpc::ErrorObject{
                        1, fmt::format("realm {} already submitted an aggregate for checkpoint {}", realm, cp), std::nullopt});
                  }}}) {}
  std::string url() const { return server_.url(); }
  bool taken(uint64_t cp) const {
    std::lock_guard l(mu_);
    return taken_.contains(cp);
  }
  // The different proofs sent for `cp`.
  size_t proofs(uint64_t cp) const {
    std::lock_guard l(mu_);
    auto it = proofs_.find(cp);
    return it == proofs_.end() ? 0 : it->second.size();
  }
  size_t calls() const { return server_.calls_of("vyn_submit_guta").size(); }
  // Takes the next aggregate and answers with a failure the realm tries again.
  void lose_next_answer() {
    std::lock_guard l(mu_);
    lose_next_answer_ = true;
  }

 private:
  mutable std::mutex mu_;
  std::set<uint64_t> taken_;
  std::map<uint64_t, std::set<std::string>> proofs_;
  bool lose_next_answer_ = false;
  StandInCoordinator server_;
};

class AggregateSweepTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { redis_ = vyn_test::RedisServer::start().release(); }
  static void TearDownTestSuite() {
    delete redis_;
    redis_ = nullptr;
  }
  void TearDown() override {
    fault::disarm();
    edge_.reset();
  }

  // A fresh edge and coordinator, and the realm processor's finished aggregate of
  // CHECKPOINT: its record and proof stored, its item in the history queue.
  void fresh_world() {
    edge_.reset();
    coordinator_.reset();
    redis_->flush_all();
    vyn_test::RawRedis(redis_->admin_port(), redis_->password()).command({"ACL", "SETUSER", "default", "+@all"});
    coordinator_ = std::make_unique<Coordinator>();
    edge_ = std::make_unique<InProcessEdge>(redis_->url(), REALM, whitelist_json(false), "http://127.0.0.1:1", 3,
                                            guta_circuit().verifier());
    // The realm has synced the checkpoints before this one.
    for (uint64_t c = 0; c < CHECKPOINT; ++c) synced(c);
    using Reader = vyn_store::store::realm::VYNRealmStoreReaderAsync;
    old_root_ =
        edge_->runner.run(Reader::get_user_sub_tree_merkle_proof(*edge_->store, CHECKPOINT - 1, 4, 4, REALM)).value().root;
    item_id_ = queue_aggregate(edge_->runner, *edge_->proof_store, CHECKPOINT);
    SenderSettings s;
    s.retry = {20, 5, true};
    sender_ = RealmProofSender::with_secret(REALM, coordinator_->url(), "shared-secret", s).value();
  }

  // The realm's sync of checkpoint `c`, as the edge stores it.
  void synced(uint64_t c) {
    vyn_store::store::VYNStore writable = *edge_->store;
    vyn_core::VYNCheckpointSyncInfoCompact compact;
    compact.l2_block_state.checkpoint_id = c;
    ASSERT_TRUE(writable.set(kvv::KVVKeyOneId{kvv::tables::CHECKPOINT_SYNC_INFO, c}.to_bytes(), vyn_core::encode_record(compact)));
  }
  // The realm processor's finished aggregate of checkpoint `c` (no change to the realm's
  // root, so one proof serves every checkpoint): its record and proof stored, its item in
  // the history queue. Returns the item's id.
  vyn_core::VProvingJobDataID queue_aggregate(Runner& runner, const ProofStoreRedisAsync& ps, uint64_t c) {
    vyn_data::guta::api::GUTARealmCheckpointResult record;
    record.checkpoint_id = c;
    record.top_line_proof.index = REALM;
    record.top_line_proof.old_root = record.top_line_proof.old_value = old_root_;
    record.top_line_proof.new_root = record.top_line_proof.new_value = vyn_core::VHashOut::from_elements(1, 2, 3, 4);
    record.guta_stats = {field::GoldilocksField{1}, field::GoldilocksField{2}, field::GoldilocksField{3},
                         field::GoldilocksField{4}};
    record.proof_id.goal_id = c;
    record.proof_id.circuit_type = vyn_core::ProvingJobCircuitType::GUTATwoGUTA;
    record.proof_id.data_type = vyn_core::ProvingJobDataType::OutputProof;
    vyn_core::GlobalUserTreeAggregatorHeader header;
    header.guta_circuit_whitelist = edge_->context->realm_config.guta_whitelist_root;
    header.checkpoint_tree_root = record.checkpoint_tree_root;
    header.state_transition = {record.top_line_proof.old_root, record.top_line_proof.new_root,
                               field::GoldilocksField::from_canonical_u64(REALM), field::GoldilocksField::from_canonical_u64(4)};
    header.stats = record.guta_stats;
    static const auto proof = guta_circuit().prove(header.vfhash());
    auto item_id = record.proof_id;
    item_id.sub_group_id = 1;
    item_id.data_type = vyn_core::ProvingJobDataType::InputWitness;
    EXPECT_TRUE(runner.run(ps.set_bytes_by_id(item_id, vyn_core::encode_record(record))));
    EXPECT_TRUE(runner.run(ps.set_proof_by_id(record.proof_id, proof)));
    EXPECT_TRUE(runner.run(ps.chq_push_imm(vyn_store::queue::PROVING_JOB_HISTORY_QUEUE, vyn_core::ProvingJobDataId{c, item_id})));
    return item_id;
  }

  // Waits until `done` holds or the bound passes.
  static bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound = 20s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  static inline vyn_test::RedisServer* redis_ = nullptr;
  std::unique_ptr<Coordinator> coordinator_;
  std::unique_ptr<InProcessEdge> edge_;
  std::shared_ptr<const RealmProofSender> sender_;
  vyn_core::VProvingJobDataID item_id_;
  vyn_core::VHashOut old_root_;
};

// The running loop, as the edge starts it, with one of the first store commands it issues
// refused.
TEST_F(AggregateSweepTest, TheLoopSendsAnAggregateWhoseStoreCommandFailedOnce) {
  for (uint64_t k = 1; k <= 4; ++k) {
    SCOPED_TRACE(::testing::Message() << "store command " << k << " refused");
    fresh_world();
    if (HasFatalFailure()) return;
    fault::arm(k, fault::Mode::Refuse);
    asio::co_spawn(asio::make_strand(edge_->runner.context()),
                   run_forwarding_loop(edge_->proof_store, sender_, edge_->context, CHECKPOINT), asio::detached);
    EXPECT_TRUE(wait_until([&] { return coordinator_->taken(CHECKPOINT); }))
        << "the aggregate of checkpoint " << CHECKPOINT << " never reached the coordinator";
    EXPECT_TRUE(fault::fired());
    fault::disarm();
    // The world goes only once the answer is in: the loop polls the queue again. A call
    // still in flight would complete onto the runner after it is gone.
    const uint64_t polled = fault::count();
    EXPECT_TRUE(wait_until([&] { return fault::count() > polled + 1; }));
    EXPECT_EQ(coordinator_->proofs(CHECKPOINT), 1u);
  }
}

// Every store command of one aggregate's forwarding fails once, in turn; then the edge
// restarts from its store (after the latest checkpoint it synced), as after a kill at any
// of its steps (they only read, so a kill leaves what a failed command leaves), and goes
// on: the running edge sent the aggregate, the coordinator took it once, always as the
// same proof, and the resend after the restart is answered as taken, not retried.
TEST_F(AggregateSweepTest, ForwardingAnAggregateWithEachStoreCommandFailingOnce) {
  uint64_t next = 0;
  size_t calls_before_restart = 0;
  bool taken_before_restart = false;
  vyn_test::SweepPath p;
  p.fresh = [&] { fresh_world(); };
  p.path = [&] {
    next = edge_->runner.run(forward_next_aggregate(*edge_->proof_store, *sender_, *edge_->context, CHECKPOINT));
  };
  p.run_on = [&] {
    taken_before_restart = coordinator_->taken(CHECKPOINT);
    calls_before_restart = coordinator_->calls();
    const uint64_t first = edge_->runner.run(first_checkpoint_to_forward(*edge_->context));
    EXPECT_EQ(first, CHECKPOINT);
    EXPECT_EQ(edge_->runner.run(forward_next_aggregate(*edge_->proof_store, *sender_, *edge_->context, first)),
              CHECKPOINT + 1);
  };
  p.check = [&] {
    EXPECT_EQ(next, CHECKPOINT + 1);
    EXPECT_TRUE(taken_before_restart);
    EXPECT_EQ(coordinator_->proofs(CHECKPOINT), 1u);
    EXPECT_EQ(coordinator_->calls(), calls_before_restart + 1);
  };
  const auto n = vyn_test::sweep_store_faults(p);
  RecordProperty("store_commands", static_cast<int>(n));
}

// The coordinator takes the aggregate and its answer is lost: the resend is refused as a
// second aggregate of the checkpoint, which ends the send as taken.
TEST_F(AggregateSweepTest, AnAggregateWhoseAnswerWasLostIsTakenOnce) {
  fresh_world();
  if (HasFatalFailure()) return;
  coordinator_->lose_next_answer();
  EXPECT_EQ(edge_->runner.run(forward_next_aggregate(*edge_->proof_store, *sender_, *edge_->context, CHECKPOINT)),
            CHECKPOINT + 1);
  EXPECT_EQ(coordinator_->calls(), 2u);
  EXPECT_EQ(coordinator_->proofs(CHECKPOINT), 1u);
}

// An aggregate that cannot be read is tried until a newer item replaces it; one the edge
// refuses is not sent at all, and the next checkpoint's goes out.
TEST_F(AggregateSweepTest, AnUnreadableAggregateGivesWayToTheNextOneARefusedOneIsNotTried) {
  fresh_world();
  if (HasFatalFailure()) return;
  vyn_test::RawRedis raw(redis_->admin_port(), redis_->password());
  const auto newer = [&] {
    // The realm processor has moved on: checkpoint 6's item, pointing at the same aggregate.
    const uint64_t q = vyn_store::queue::PROVING_JOB_HISTORY_QUEUE;
    const auto& ps = *edge_->proof_store;
    auto item = raw.command({"GET", ps.history_item_key(q, CHECKPOINT)});
    raw.command({"SET", ps.history_item_key(q, CHECKPOINT + 1), item.str});
    raw.command({"SET", ps.history_head_key(q), std::to_string(CHECKPOINT + 1)});
  };
  // Every read of the aggregate fails while Redis refuses HGET.
  raw.command({"ACL", "SETUSER", "default", "-hget"});
  auto forwarded = std::async(std::launch::async, [&] {
    return edge_->runner.run(forward_next_aggregate(*edge_->proof_store, *sender_, *edge_->context, CHECKPOINT));
  });
  EXPECT_EQ(forwarded.wait_for(300ms), std::future_status::timeout);
  newer();
  EXPECT_EQ(forwarded.get(), CHECKPOINT + 1);
  raw.command({"ACL", "SETUSER", "default", "+hget"});
  EXPECT_EQ(coordinator_->calls(), 0u);

  // A record that does not decode: refused at once, whatever comes after it.
  fresh_world();
  if (HasFatalFailure()) return;
  const std::vector<uint8_t> garbage{1, 2, 3};
  auto bad = item_id_;
  bad.task_index = 9;
  ASSERT_TRUE(edge_->runner.run(edge_->proof_store->set_bytes_by_id(bad, garbage)));
  ASSERT_TRUE(edge_->runner.run(edge_->proof_store->chq_push_imm(vyn_store::queue::PROVING_JOB_HISTORY_QUEUE,
                                                                 vyn_core::ProvingJobDataId{CHECKPOINT, bad})));
  EXPECT_EQ(edge_->runner.run(forward_next_aggregate(*edge_->proof_store, *sender_, *edge_->context, CHECKPOINT)),
            CHECKPOINT + 1);
  EXPECT_EQ(coordinator_->calls(), 0u);
}

// The edge's sender as it runs, over checkpoint after checkpoint: each store command of its
// idle passes fails once, and each of its calls to the coordinator is refused once and has
// its answer cut once; the loop keeps running and the next checkpoint's aggregate reaches
// the coordinator, which takes each once.
class RunningSenderTest : public AggregateSweepTest {
 protected:
  void TearDown() override {
    fault::disarm();
    edge_.reset();  // the loop ends with its runner
    proxy_.reset();
    other_store_.reset();
  }
  void start(bool through_proxy) {
    fresh_world();
    ASSERT_FALSE(HasFatalFailure());
    // The realm processor's writes and the test's own are another process's commands.
    fault::exempt_this_thread();
    other_.run([]() -> asio::awaitable<void> {
      fault::exempt_this_thread();
      co_return;
    }());
    auto pool = other_.run(vyn_store::queue::new_redis_async_pool(redis_->url(), 2));
    ASSERT_TRUE(pool) << pool.error().message;
    other_store_ = std::make_shared<ProofStoreRedisAsync>("rwq0", std::move(*pool));
    std::string url = coordinator_->url();
    if (through_proxy) {
      proxy_ = std::make_unique<vyn_test::FaultProxy>(static_cast<uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))));
      url = proxy_->endpoint();
    }
    SenderSettings s;
    s.retry = {20, 5, true};
    sender_ = RealmProofSender::with_secret(REALM, url, "shared-secret", s).value();
    asked_ = CHECKPOINT;
    asio::co_spawn(asio::make_strand(edge_->runner.context()),
                   run_forwarding_loop(edge_->proof_store, sender_, edge_->context, CHECKPOINT), asio::detached);
  }
  void ask() {
    synced(asked_);
    (void)queue_aggregate(other_, *other_store_, ++asked_);
  }
  // The newest checkpoint whose aggregate the coordinator took (the edge sends the newest
  // aggregate queued: one queued behind a newer one is passed over).
  uint64_t taken() {
    for (uint64_t c = asked_; c >= CHECKPOINT; --c)
      if (coordinator_->taken(c)) return c;
    return 0;
  }
  vyn_test::RunningRole role() {
    // The loop runs detached on the edge's runner; only a stalled loop shows, as no progress.
    return {.progress = [this] { return taken(); },
            .ask = [this] { ask(); },
            .running = [] { return true; },
            .end = [] { return std::string(); }};
  }
  void check_each_taken_once() {
    // The last one asked may still be on its way.
    EXPECT_TRUE(vyn_test::sweep_wait([this] { return taken() == asked_; })) << taken() << " of " << asked_;
    for (uint64_t c = CHECKPOINT; c <= asked_; ++c)
      if (coordinator_->taken(c)) EXPECT_EQ(coordinator_->proofs(c), 1u) << c;
  }

  Runner other_{1};
  std::shared_ptr<ProofStoreRedisAsync> other_store_;
  std::unique_ptr<vyn_test::FaultProxy> proxy_;
  uint64_t asked_ = 0;
};

TEST_F(RunningSenderTest, EachStoreCommandBetweenAggregatesFailingOnceLeavesTheLoopSendingTheNext) {
  start(false);
  ASSERT_FALSE(HasFatalFailure());
  vyn_test::sweep_running_role(role(), 200ms);
  check_each_taken_once();
}

TEST_F(RunningSenderTest, EachCallToTheCoordinatorFailingOnceLeavesTheLoopSendingTheNext) {
  start(true);
  ASSERT_FALSE(HasFatalFailure());
  auto r = role();
  r.ask_while_armed = true;
  r.seam = {.arm = [this](uint64_t k, fault::Mode m) { proxy_->arm(k, m); },
            .disarm = [this] { proxy_->disarm(); },
            .fired = [this] { return proxy_->fired(); },
            .count = [this] { return proxy_->count(); },
            .reset_count = [this] { proxy_->reset_count(); }};
  vyn_test::sweep_running_role(r, 0ms);
  check_each_taken_once();
}

}  // namespace
