#include <functional>
#include <map>
#include <gtest/gtest.h>

#include "support/asio_runner.hpp"
#include "support/log_capture.hpp"
#include "support/redis_server_fixture.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"

using namespace vyn_store::queue;
using namespace vyn_store::queue::task_queue;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

VProvingJobDataID job(uint32_t index, uint64_t goal = 7) {
  VProvingJobDataID id;
  id.goal_id = goal;
  id.task_index = index;
  return id;
}

RedisPoolSettings short_waits() {
  RedisPoolSettings s;
  s.connection_timeout = 400ms;
  s.connect_retry_pause = 20ms;
  return s;
}

std::string bytes_text(std::span<const uint8_t> b) { return std::string(b.begin(), b.end()); }

class TaskStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = vyn_test::RedisServer::start().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    server_->flush_all();
    auto s = run(VProvingTaskStoreImpl::create(server_->url(), 4, short_waits()));
    ASSERT_TRUE(s) << s.error().message;
    store_ = *s;
    raw_ = std::make_unique<vyn_test::RawRedis>(server_->admin_port());
  }

  template <class T>
  T run(asio::awaitable<T> op) {
    return runner_.run(std::move(op));
  }

  // Publishes layers of the given job lists, head first; their ids in order.
  std::vector<TaskId> publish(const std::vector<std::vector<VProvingJobDataID>>& jobs) {
    std::vector<VProvingTaskLayer> layers;
    std::vector<TaskId> ids;
    for (const auto& j : jobs) {
      const TaskId id = TaskId::new_random();
      layers.push_back(VProvingTaskLayer{id.uuid, {}, j});
      ids.push_back(id);
    }
    auto r = run(store_->save_task_topology_with_layers(std::move(layers)));
    EXPECT_TRUE(r) << r.error().message;
    return ids;
  }
  VJob claim(std::string_view worker) {
    auto r = run(store_->claim_job_from_current_layer(worker));
    EXPECT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r && *r);
    return r && *r ? **r : VJob{};
  }
  // Ends a claim at once, as if its 30 seconds had passed.
  void expire_claim(const VJob& j) {
    raw_->command({"ZADD", "rsmq:" + layer_queue_name(j.layer_id), "XX", "0", j.msg_id});
  }
  // The claim of `j` lapses and `worker` takes the job over.
  VJob reclaim(const VJob& j, std::string_view worker) {
    expire_claim(j);
    raw_->command({"DEL", VProvingTaskStoreImpl::job_timeout_key(j.job_id)});
    std::this_thread::sleep_for(2ms);
    VJob taken = claim(worker);
    EXPECT_EQ(taken.msg_id, j.msg_id);
    return taken;
  }
  std::string member(const TaskId& id) { return bytes_text(task_id_bytes(id)); }
  std::optional<std::string> score(const TaskId& id) {
    auto r = raw_->command({"ZSCORE", "tasks::layers_zset", member(id)});
    if (r.is_nil()) return std::nullopt;
    return r.str;
  }
  int64_t server_ms() {
    auto t = raw_->strings({"TIME"});
    return std::stoll(t[0]) * 1000 + std::stoll(t[1]) / 1000;
  }

  static vyn_test::RedisServer* server_;
  vyn_test::AsioRunner runner_{2};
  std::shared_ptr<VProvingTaskStoreImpl> store_;
  std::unique_ptr<vyn_test::RawRedis> raw_;
};
vyn_test::RedisServer* TaskStoreTest::server_ = nullptr;

// ---- construction and status records -----------------------------------------------------------

TEST_F(TaskStoreTest, CreationErrorsCarryTheirContext) {
  auto bad_url = run(VProvingTaskStoreImpl::create("http://nowhere", 4, short_waits()));
  ASSERT_FALSE(bad_url);
  EXPECT_TRUE(bad_url.error().message.starts_with("Failed to create Redis pool: ")) << bad_url.error().message;

  auto tiny = run(VProvingTaskStoreImpl::create(server_->url(), 1, short_waits()));
  ASSERT_FALSE(tiny);
  EXPECT_EQ(tiny.error().message, "Failed to create Redis pool: pool size must be at least 2, got 1");

  const uint16_t closed = vyn_test::RedisServer::free_port();
  auto down = run(VProvingTaskStoreImpl::create("redis://127.0.0.1:" + std::to_string(closed), 2, short_waits()));
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().message.starts_with("Failed to create RSMQ queue: ")) << down.error().message;

  EXPECT_EQ(raw_->integer({"DBSIZE"}), 0);  // opening touches no key
}

TEST_F(TaskStoreTest, StatusRecordsReadWriteAndExpire) {
  vyn_test::LogCapture logs{std::string(LOG_TARGET)};
  const auto id = job(1);
  EXPECT_FALSE(*run(store_->get_job_status(id)));

  auto s = VJobStatus::new_processing(id, "w1");
  ASSERT_TRUE(run(store_->set_job_status(s)));
  const auto key = VProvingTaskStoreImpl::job_status_key(id);
  EXPECT_EQ(raw_->get(key)->size(), 48u);
  EXPECT_EQ(**run(store_->get_job_status(id)), s);
  EXPECT_TRUE(logs.contains("debug|Setting job status in Redis: key=" + key + ", status=" + s.debug_string()));

  ASSERT_TRUE(run(store_->schedule_status_cleanup(id)));
  const auto ttl = raw_->integer({"TTL", key});
  EXPECT_GT(ttl, 3590);
  EXPECT_LE(ttl, 3600);
  EXPECT_TRUE(logs.contains("info|Scheduled cleanup for job-status: " + id.to_display_string()));
  ASSERT_TRUE(run(store_->set_job_status(s)));
  EXPECT_EQ(raw_->integer({"TTL", key}), -1);  // a write drops the expiry

  raw_->command({"SET", key, "garbage"});
  auto bad = run(store_->get_job_status(id));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("Failed to deserialize VJobStatus")) << bad.error().message;
}

// ---- publication -----------------------------------------------------------------------------------

TEST_F(TaskStoreTest, PublicationFillsQueuesThenListsLayers) {
  vyn_test::LogCapture logs{std::string(LOG_TARGET)};
  const int64_t before = static_cast<int64_t>(current_timestamp_millis());
  auto ids = publish({{job(1), job(2)}, {}, {job(3)}});
  const int64_t after = static_cast<int64_t>(current_timestamp_millis());

  auto members = raw_->command({"ZRANGE", "tasks::layers_zset", "0", "-1", "WITHSCORES"}).elements;
  ASSERT_EQ(members.size(), 6u);
  const int64_t t = std::stoll(members[1].str);
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(members[2 * i].str, member(ids[i]));
    EXPECT_EQ(members[2 * i].str.size(), 24u);
    EXPECT_EQ(std::stoll(members[2 * i + 1].str), t + static_cast<int64_t>(i));
  }
  // Each queue holds one 57-byte message per job; the empty layer has a queue of none.
  const size_t counts[] = {2, 0, 1};
  for (size_t i = 0; i < 3; ++i) {
    const std::string q = "rsmq:" + layer_queue_name(ids[i]);
    EXPECT_EQ(raw_->integer({"ZCARD", q}), static_cast<int64_t>(counts[i]));
    EXPECT_EQ(raw_->integer({"SISMEMBER", "rsmq:QUEUES", layer_queue_name(ids[i])}), 1);
    for (const auto& msg : raw_->strings({"ZRANGE", q, "0", "-1"})) {
      auto body = raw_->command({"HGET", q + ":Q", msg}).str;
      EXPECT_EQ(body.size(), 57u);
      auto j = VJob::from_bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
      ASSERT_TRUE(j);
      EXPECT_EQ(j->layer_id, ids[i]);
      EXPECT_FALSE(j->parent);
      EXPECT_TRUE(j->msg_id.empty());
    }
  }
  EXPECT_TRUE(logs.contains("info|Saving task topology with layer support"));
  EXPECT_TRUE(logs.contains("trace|Sent 2 jobs to layer " + ids[0].to_string() + " queue"));
  EXPECT_TRUE(logs.contains("trace|Sent 0 jobs to layer " + ids[1].to_string() + " queue"));
  EXPECT_TRUE(logs.contains("info|Pushed 3 layers to sorted set"));
  EXPECT_TRUE(logs.contains("trace|Successfully saved 3 layers"));
  EXPECT_EQ(**run(store_->peek_current_layer()), ids[0]);
  EXPECT_EQ(*run(store_->get_all_layers()), ids);
}

TEST_F(TaskStoreTest, RepublicationReplacesTheListAndDropsOldQueues) {
  auto first = publish({{job(1)}, {job(2)}});
  auto second = publish({{job(3)}});
  EXPECT_EQ(*run(store_->get_all_layers()), second);
  for (const auto& old : first) {
    const std::string name = layer_queue_name(old);
    EXPECT_EQ(raw_->integer({"EXISTS", "rsmq:" + name, "rsmq:" + name + ":Q"}), 0) << testing::PrintToString(raw_->strings({"KEYS", "*"}));
    EXPECT_EQ(raw_->integer({"SISMEMBER", "rsmq:QUEUES", name}), 0);
  }
  EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:" + layer_queue_name(second[0])}), 1);

  // The same layer published again keeps its queue (and gets its messages twice).
  std::vector<VProvingTaskLayer> same = {VProvingTaskLayer{second[0].uuid, {}, {job(4)}}};
  ASSERT_TRUE(run(store_->save_task_topology_with_layers(same)));
  EXPECT_EQ(raw_->integer({"ZCARD", "rsmq:" + layer_queue_name(second[0])}), 2);

  vyn_test::LogCapture logs{std::string(LOG_TARGET)};
  publish({});
  EXPECT_EQ(raw_->integer({"EXISTS", "tasks::layers_zset"}), 0);
  EXPECT_FALSE(*run(store_->peek_current_layer()));
  EXPECT_TRUE(logs.contains("trace|Successfully saved 0 layers"));
  EXPECT_FALSE(logs.contains("Pushed"));
}

TEST_F(TaskStoreTest, TaskGraphCutsIntoLayers) {
  const auto a = VProvingTask::new_task({job(1), job(2)});
  const auto b = VProvingTask::new_task({job(3)});
  const auto c = VProvingTask::new_task({job(4)});
  const auto d = VProvingTask::new_task({job(5)});
  ASSERT_TRUE(run(store_->write_next_tasks(a, b)));
  const VProvingTask chain[] = {b, c};
  ASSERT_TRUE(run(store_->write_multidimensional_tasks(chain, d)));  // c after b, d after c
  ASSERT_TRUE(run(store_->write_multidimensional_tasks({}, VProvingTask::new_task({job(99)}))));
  auto graph = *run(store_->get_task_graph());
  EXPECT_EQ(graph.tasks().size(), 4u);

  ASSERT_TRUE(run(store_->finalize_and_save_topology()));
  auto layers = *run(store_->get_all_layers());
  ASSERT_EQ(layers.size(), 4u);
  const uint32_t expect_first[] = {1, 3, 4, 5};
  for (size_t i = 0; i < 4; ++i) {
    auto j = run(store_->claim_job_from_current_layer("w"));
    ASSERT_TRUE(j && *j);
    EXPECT_EQ((*j)->layer_id, layers[i]);
    if (i == 0) {
      EXPECT_TRUE((*j)->job_id.task_index == 1 || (*j)->job_id.task_index == 2);
      auto k = run(store_->claim_job_from_current_layer("w"));
      ASSERT_TRUE(k && *k);
      ASSERT_TRUE(run(store_->acknowledge_job_completion(**k, "w")));
    } else {
      EXPECT_EQ((*j)->job_id.task_index, expect_first[i]);
    }
    ASSERT_TRUE(run(store_->acknowledge_job_completion(**j, "w")));
  }
  EXPECT_FALSE(*run(store_->peek_current_layer()));

  // Same id on both sides: a node, no edge.
  ASSERT_TRUE(run(store_->clear_task_graph()));
  EXPECT_TRUE(run(store_->get_task_graph())->tasks().empty());
  ASSERT_TRUE(run(store_->write_next_tasks(a, a)));
  ASSERT_TRUE(run(store_->finalize_and_save_topology()));
  EXPECT_EQ(run(store_->get_all_layers())->size(), 1u);
}

TEST_F(TaskStoreTest, CyclePublishesNothing) {
  auto kept = publish({{job(50)}});
  const auto a = VProvingTask::new_task({job(1)});
  const auto b = VProvingTask::new_task({job(2)});
  const auto c = VProvingTask::new_task({job(3)});
  ASSERT_TRUE(run(store_->write_next_tasks(a, b)));
  ASSERT_TRUE(run(store_->write_next_tasks(b, a)));
  ASSERT_TRUE(run(store_->write_next_tasks(b, c)));
  const int64_t keys = raw_->integer({"DBSIZE"});
  auto r = run(store_->finalize_and_save_topology());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, TaskStoreErrorKind::Graph);
  EXPECT_EQ(raw_->integer({"DBSIZE"}), keys);
  EXPECT_EQ(*run(store_->get_all_layers()), kept);
  EXPECT_EQ(raw_->integer({"SCARD", "rsmq:QUEUES"}), 1);
}

// ---- claim ---------------------------------------------------------------------------------------

TEST_F(TaskStoreTest, ClaimHidesTheMessageAndTracksTheWorker) {
  vyn_test::LogCapture logs{std::string(LOG_TARGET)};
  EXPECT_FALSE(*run(store_->claim_job_from_current_layer("w1")));
  EXPECT_TRUE(logs.contains("trace|No layers available"));

  auto ids = publish({{job(1), job(2)}, {job(3)}});
  const int64_t t0 = server_ms();
  VJob a = claim("w1");
  EXPECT_EQ(a.layer_id, ids[0]);
  EXPECT_FALSE(a.parent);
  const std::string q = "rsmq:" + layer_queue_name(ids[0]);
  EXPECT_FALSE(raw_->command({"ZSCORE", q, a.msg_id}).is_nil());  // the queue's own id
  EXPECT_GE(std::stoll(raw_->command({"ZSCORE", q, a.msg_id}).str), t0 + 30000);
  auto status = **run(store_->get_job_status(a.job_id));
  EXPECT_EQ(status.status, Status::Processing);
  EXPECT_EQ(status.worker_id, "w1");
  const auto timeout_key = VProvingTaskStoreImpl::job_timeout_key(a.job_id);
  EXPECT_EQ(raw_->get(timeout_key), "");
  EXPECT_GE(raw_->integer({"TTL", timeout_key}), 29);
  EXPECT_TRUE(logs.contains("info|Claimed " + a.display() + " from layer " + ids[0].to_string() + " with status tracking"));

  VJob b = claim("w2");
  EXPECT_NE(a.job_id, b.job_id);
  // Both hidden: nothing to hand out, the layer stays.
  EXPECT_FALSE(*run(store_->claim_job_from_current_layer("w3")));
  EXPECT_EQ(**run(store_->peek_current_layer()), ids[0]);
}

TEST_F(TaskStoreTest, ExpiredClaimIsReclaimedByTheNextWorker) {
  vyn_test::LogCapture logs{std::string(LOG_TARGET)};
  publish({{job(1)}});
  VJob first = claim("w1");
  const auto before = **run(store_->get_job_status(first.job_id));
  expire_claim(first);
  raw_->command({"DEL", VProvingTaskStoreImpl::job_timeout_key(first.job_id)});
  std::this_thread::sleep_for(2ms);
  VJob second = claim("w2");
  EXPECT_EQ(second.job_id, first.job_id);
  EXPECT_EQ(second.msg_id, first.msg_id);
  EXPECT_TRUE(logs.contains("info|Reclaiming job " + first.job_id.to_display_string() + " (was worker: Some(\"w1\"))"));
  auto after = **run(store_->get_job_status(first.job_id));
  EXPECT_EQ(after.worker_id, "w2");
  EXPECT_GT(after.start_time, before.start_time);
  EXPECT_GE(raw_->integer({"TTL", VProvingTaskStoreImpl::job_timeout_key(first.job_id)}), 29);

  // A Completed record whose message is back in view returns to Processing.
  auto done = after;
  done.mark_completed();
  ASSERT_TRUE(run(store_->set_job_status(done)));
  expire_claim(second);
  VJob third = claim("w3");
  auto again = **run(store_->get_job_status(third.job_id));
  EXPECT_EQ(again.status, Status::Processing);
  EXPECT_EQ(again.worker_id, "w3");
  EXPECT_FALSE(again.end_time);
}

// After a reclaim, the first worker's submission is told apart from the holder's before
// anything of it is taken; the holder's passes.
TEST_F(TaskStoreTest, OnlyTheClaimantPassesTheClaimantCheck) {
  publish({{job(1)}});
  VJob first = claim("w1");
  EXPECT_EQ(run(store_->validate_job_ownership(first, "w1"))->kind, JobValidationOutcomeKind::Valid);
  EXPECT_EQ(run(store_->validate_job_ownership(first, "w2"))->kind, JobValidationOutcomeKind::NotClaimant);
  VJob second = reclaim(first, "w2");
  EXPECT_EQ(run(store_->validate_job_ownership(first, "w1"))->kind, JobValidationOutcomeKind::NotClaimant);
  EXPECT_EQ(run(store_->validate_job_ownership(second, "w2"))->kind, JobValidationOutcomeKind::Valid);
  // Without a claimant named, the layer and message checks alone, as before.
  EXPECT_EQ(run(store_->validate_job_ownership(first))->kind, JobValidationOutcomeKind::Valid);
}

// A claim that lapses to another worker between the first worker's validation and its
// store: the store refuses the first worker's proof and takes the holder's; the check
// and the writes are one step, so nothing of a refused proof is written.
TEST_F(TaskStoreTest, AProofIsWrittenOnlyUnderItsClaim) {
  auto writes = [](std::string_view proof) {
    ClaimedWrites w;
    w.fields.push_back({"proofs", "job", kvv::Bytes(proof.begin(), proof.end())});
    w.fields.push_back({"inputs", "job", kvv::Bytes{1}});
    w.members.push_back({"goals", "7"});
    return w;
  };
  auto ids = publish({{job(1), job(2)}, {job(3)}});
  VJob first = claim("w1");
  EXPECT_EQ(run(store_->validate_job_ownership(first, "w1"))->kind, JobValidationOutcomeKind::Valid);
  VJob second = reclaim(first, "w2");

  auto refused = run(store_->write_if_claimant(first, "w1", writes("w1 proof")));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, TaskStoreErrorKind::Ownership);
  EXPECT_EQ(refused.error().message, NOT_CLAIMANT_TEXT);
  EXPECT_EQ(raw_->integer({"EXISTS", "proofs", "inputs", "goals"}), 0);

  const std::string q = "rsmq:" + layer_queue_name(ids[0]);
  auto stored = run(store_->write_if_claimant(second, "w2", writes("w2 proof")));
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_TRUE(stored->acknowledged_now);
  EXPECT_EQ(stored->status.status, Status::Completed);
  EXPECT_EQ(stored->status.worker_id, "w2");
  EXPECT_EQ(raw_->command({"HGET", "proofs", "job"}).str, "w2 proof");
  EXPECT_EQ(raw_->command({"HGET", "inputs", "job"}).str, std::string(1, '\1'));
  EXPECT_EQ(raw_->integer({"SISMEMBER", "goals", "7"}), 1);
  // Acknowledged with the store: the message is gone, the record Completed.
  EXPECT_TRUE(raw_->command({"ZSCORE", q, second.msg_id}).is_nil());
  EXPECT_EQ((**run(store_->get_job_status(second.job_id))).status, Status::Completed);
  // A refused writer changes nothing written before it; the holder's second call (its
  // answer lost) is told it was stored and keeps the first, and whether its event is still
  // to be sent.
  EXPECT_FALSE(run(store_->write_if_claimant(first, "w1", writes("w1 proof"))));
  auto again = run(store_->write_if_claimant(second, "w2", writes("again")));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_FALSE(again->acknowledged_now);
  EXPECT_TRUE(again->report_pending);
  EXPECT_EQ(raw_->command({"HGET", "proofs", "job"}).str, "w2 proof");
  const std::string mark = VProvingTaskStoreImpl::job_report_key(second.job_id);
  EXPECT_GT(raw_->integer({"TTL", mark}), 0);
  ASSERT_TRUE(run(store_->completion_reported(second.job_id)));
  again = run(store_->write_if_claimant(second, "w2", writes("again")));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_FALSE(again->report_pending);

  // Ended claims: a message that is gone, a job whose layer is not the head, a
  // message id of another job; and a key of another type fails before any write.
  struct Case {
    VJob job;
    std::string worker;
    std::string_view text;
  };
  VJob other = claim("w3");
  VJob gone = other;
  gone.msg_id = "0000000000000000000000000000000";
  VJob later{job(3), ids[1], std::nullopt, "x"};
  VJob forged = other;
  forged.job_id = job(9);
  const Case cases[] = {{gone, "w3", CLAIM_ENDED_TEXT}, {later, "w3", CLAIM_ENDED_TEXT}, {forged, "w3", CLAIM_ENDED_TEXT},
                        {other, "w2", NOT_CLAIMANT_TEXT}};
  raw_->command({"DEL", "proofs", "inputs", "goals"});
  for (const auto& k : cases) {
    auto r = run(store_->write_if_claimant(k.job, k.worker, writes("x")));
    ASSERT_FALSE(r) << k.job.display();
    EXPECT_EQ(r.error().message, k.text) << k.job.display();
  }
  EXPECT_EQ(raw_->integer({"EXISTS", "proofs", "inputs", "goals"}), 0);
  raw_->command({"SET", "goals", "a string"});
  const auto before = raw_->command({"ZSCORE", q, other.msg_id}).str;
  auto typed = run(store_->write_if_claimant(other, "w3", writes("x")));
  ASSERT_FALSE(typed);
  EXPECT_NE(typed.error().message.find("WRONGTYPE goals holds a string, not a set"), std::string::npos)
      << typed.error().message;
  EXPECT_EQ(raw_->integer({"EXISTS", "proofs", "inputs"}), 0);
  EXPECT_EQ(raw_->command({"ZSCORE", q, other.msg_id}).str, before);
}

// An edge that stored a worker's proof and then failed before the job's acknowledgement
// (a Redis error, a kill) left a stored proof under a claim that lapses: the next worker
// reclaimed the job, its write kept the first proof, and it was acknowledged and credited.
// Stored and acknowledged as one, the job is the first worker's or nobody's: whoever is
// told its proof is taken is the worker whose proof is stored and whose record completes.
TEST_F(TaskStoreTest, OnlyTheWorkerWhoseProofIsStoredIsToldAndCredited) {
  auto writes = [](std::string_view proof) {
    ClaimedWrites w;
    w.fields.push_back({"proofs", "job", kvv::Bytes(proof.begin(), proof.end())});
    return w;
  };
  // How an edge submits: the one step, nothing after it that could fail alone.
  auto submit = [&](const VJob& j, std::string_view worker) {
    auto r = run(store_->write_if_claimant(j, worker, writes(std::string(worker) + " proof")));
    return bool(r);
  };
  publish({{job(1)}, {job(2)}});
  VJob first = claim("w1");
  std::map<std::string, bool> told;
  told["w1"] = submit(first, "w1");
  // w1's claim runs out, as 30 s after a failed acknowledgement; w2 asks for work.
  expire_claim(first);
  raw_->command({"DEL", VProvingTaskStoreImpl::job_timeout_key(first.job_id)});
  std::this_thread::sleep_for(2ms);
  auto next = run(store_->claim_job_from_current_layer("w2"));
  ASSERT_TRUE(next) << next.error().message;
  if (*next && (*next)->job_id == first.job_id) told["w2"] = submit(**next, "w2");

  const std::string proof = raw_->command({"HGET", "proofs", "job"}).str;
  auto record = run(store_->get_job_status(first.job_id));
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->status, Status::Completed);
  for (const auto& [worker, ok] : told) {
    EXPECT_EQ(ok, proof == worker + " proof") << worker << " told " << ok << ", stored: " << proof;
    if (ok) {
      EXPECT_EQ((*record)->worker_id, worker);
    }
  }
  // The acknowledgement would mark it done for another: refused, as for any ended claim.
  EXPECT_FALSE(run(store_->acknowledge_job_completion(first, "w2")));
}

TEST_F(TaskStoreTest, UndecodableMessageFailsEachClaim) {
  auto ids = publish({{}});
  const QueueId qid = layer_queue_id(ids[0]);
  ASSERT_TRUE(run(store_->rsmq_queue().send_message(qid, kvv::Bytes{1, 2, 3})));
  auto r = run(store_->claim_job_from_current_layer("w"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, TaskStoreErrorKind::Decode);
  auto msg = raw_->strings({"ZRANGE", "rsmq:" + qid.name, "0", "0"})[0];
  raw_->command({"ZADD", "rsmq:" + qid.name, "XX", "0", msg});
  EXPECT_FALSE(run(store_->claim_job_from_current_layer("w")));
}

TEST_F(TaskStoreTest, EmptyHeadLayerIsPoppedByTheClaim) {
  vyn_test::LogCapture logs{std::string(LOG_TARGET)};
  auto ids = publish({{}, {}, {job(1)}});
  VJob j = claim("w");
  EXPECT_EQ(j.layer_id, ids[2]);
  EXPECT_TRUE(logs.contains("info|Removed completed layer " + ids[0].to_string() + " from list"));
  EXPECT_TRUE(logs.contains("info|Removed completed layer " + ids[1].to_string() + " from list"));
  EXPECT_EQ(*run(store_->get_all_layers()), std::vector<TaskId>{ids[2]});
  EXPECT_EQ(raw_->integer({"EXISTS", "rsmq:" + layer_queue_name(ids[0]) + ":Q"}), 0);

  // Only an empty layer: popped, and then there is nothing.
  auto lone = publish({{}});
  EXPECT_FALSE(*run(store_->claim_job_from_current_layer("w")));
  EXPECT_FALSE(*run(store_->peek_current_layer()));
}

// ---- the two forms of claim and acknowledgement on one store ------------------------------------

// Nodes of the earlier release claim and acknowledge with separate requests; a store
// shared with them must hand each job out once and leave records either form reads.
TEST_F(TaskStoreTest, ClaimsAndAcknowledgementsOfBothFormsShareOneStore) {
  vyn_test::LogCapture logs{std::string(LOG_TARGET)};
  auto ids = publish({{job(1), job(2), job(3), job(4)}, {job(5)}});
  const std::string q = "rsmq:" + layer_queue_name(ids[0]);
  const int64_t t0 = server_ms();
  VJob a = **run(store_->claim_job_in_steps("old"));
  VJob b = **run(store_->claim_job_from_current_layer("new"));
  EXPECT_EQ(a.job_id, job(1));
  EXPECT_EQ(b.job_id, job(2));
  for (const auto& [j, worker] : {std::pair{a, "old"}, std::pair{b, "new"}}) {
    auto st = **run(store_->get_job_status(j.job_id));
    EXPECT_EQ(st, (VJobStatus{j.job_id, Status::Processing, worker, st.start_time, std::nullopt}));
    EXPECT_GE(std::stoll(raw_->command({"ZSCORE", q, j.msg_id}).str), t0 + 30000);
    EXPECT_EQ(raw_->command({"HGET", q + ":Q", j.msg_id + ":rc"}).str, "1");
    EXPECT_GE(raw_->integer({"TTL", VProvingTaskStoreImpl::job_timeout_key(j.job_id)}), 29);
  }
  EXPECT_EQ(raw_->command({"HGET", q + ":Q", "totalrecv"}).str, "2");

  // Each form acknowledges what the other claimed, and refuses it the second time.
  auto done_a = run(store_->acknowledge_job_completion(a, "old"));
  auto done_b = run(store_->acknowledge_job_in_steps(b, "new"));
  ASSERT_TRUE(done_a) << done_a.error().message;
  ASSERT_TRUE(done_b) << done_b.error().message;
  for (const auto& [j, done] : {std::pair{a, *done_a}, std::pair{b, *done_b}}) {
    EXPECT_EQ(done.status, Status::Completed);
    EXPECT_EQ(**run(store_->get_job_status(j.job_id)), done);
    EXPECT_GT(raw_->integer({"TTL", VProvingTaskStoreImpl::job_status_key(j.job_id)}), 3500);
    EXPECT_EQ(raw_->integer({"EXISTS", VProvingTaskStoreImpl::job_timeout_key(j.job_id)}), 0);
    EXPECT_EQ(raw_->integer({"HEXISTS", q + ":Q", j.msg_id}) + raw_->integer({"HEXISTS", q + ":Q", j.msg_id + ":rc"}) +
                  raw_->integer({"HEXISTS", q + ":Q", j.msg_id + ":fr"}),
              0);
  }
  const std::string completed = " is not in Processing state (current: Completed)";
  EXPECT_EQ(run(store_->acknowledge_job_in_steps(a, "old")).error().message, "Job " + a.job_id.to_display_string() + completed);
  EXPECT_EQ(run(store_->acknowledge_job_completion(b, "new")).error().message,
            "Job " + b.job_id.to_display_string() + completed);
  EXPECT_EQ(run(store_->acknowledge_job_completion(b, "old")).error().kind, TaskStoreErrorKind::Ownership);

  // A lapsed claim of either form is reclaimed by the other.
  VJob c = **run(store_->claim_job_in_steps("old"));
  expire_claim(c);
  std::this_thread::sleep_for(2ms);
  VJob c2 = **run(store_->claim_job_from_current_layer("new"));
  EXPECT_EQ(c2.msg_id, c.msg_id);
  EXPECT_TRUE(logs.contains("info|Reclaiming job " + c.job_id.to_display_string() + " (was worker: Some(\"old\"))"));
  EXPECT_EQ(run(store_->get_job_status(c.job_id))->value().worker_id, "new");
  expire_claim(c2);
  std::this_thread::sleep_for(2ms);
  VJob c3 = **run(store_->claim_job_in_steps("old2"));
  EXPECT_EQ(c3.msg_id, c.msg_id);
  EXPECT_EQ(raw_->command({"HGET", q + ":Q", c.msg_id + ":rc"}).str, "3");
  EXPECT_TRUE(logs.contains("info|Reclaiming job " + c.job_id.to_display_string() + " (was worker: Some(\"new\"))"));
  EXPECT_EQ(run(store_->acknowledge_job_completion(c3, "new")).error().kind, TaskStoreErrorKind::Ownership);

  // The layer's last acknowledgement pops it, whichever form made the claim.
  VJob d = **run(store_->claim_job_from_current_layer("new"));
  ASSERT_TRUE(run(store_->acknowledge_job_in_steps(c3, "old2")));
  ASSERT_TRUE(run(store_->acknowledge_job_completion(d, "new")));
  EXPECT_EQ(*run(store_->get_all_layers()), std::vector<TaskId>{ids[1]});
  EXPECT_EQ(raw_->integer({"EXISTS", q, q + ":Q"}), 0);
  EXPECT_EQ(raw_->integer({"SISMEMBER", "rsmq:QUEUES", layer_queue_name(ids[0])}), 0);
  VJob e = **run(store_->claim_job_in_steps("old"));
  EXPECT_EQ(e.layer_id, ids[1]);
  ASSERT_TRUE(run(store_->acknowledge_job_completion(e, "old")));
  EXPECT_TRUE(logs.contains("info|All layers completed (final check)!"));
  EXPECT_FALSE(*run(store_->peek_current_layer()));
  EXPECT_FALSE(*run(store_->claim_job_in_steps("old")));
  EXPECT_FALSE(*run(store_->claim_job_from_current_layer("new")));
}

// ---- named claims: a lost answer's claim released by the worker's next claim -------------------

class NamedClaimTest : public TaskStoreTest {
 protected:
  TaskStoreResult<std::optional<VJob>> named(std::string_view worker, std::string self, std::string previous = {}) {
    return run(store_->claim_job_from_current_layer(worker, nullptr, ClaimNames{std::move(self), std::move(previous)}));
  }
  VJob named_job(std::string_view worker, std::string self, std::string previous = {}) {
    auto r = named(worker, std::move(self), std::move(previous));
    EXPECT_TRUE(r) << r.error().message;
    EXPECT_TRUE(r && *r) << "no job for " << worker;
    return r && *r ? **r : VJob{};
  }
  std::string record(const VJob& j) { return raw_->get(VProvingTaskStoreImpl::job_status_key(j.job_id)).value_or(""); }
  std::string queue(const VJob& j) { return "rsmq:" + layer_queue_name(j.layer_id); }
  bool hidden(const VJob& j) {
    auto at = raw_->command({"ZSCORE", queue(j), j.msg_id});
    return !at.is_nil() && std::stoll(at.str) > server_ms();
  }
  // Nothing of a lapse, for the job or against the worker.
  void expect_no_lapse(const VJob& j, const std::string& worker) {
    EXPECT_EQ(raw_->integer({"EXISTS", VProvingTaskStoreImpl::job_lapsed_key(j.job_id)}), 0);
    EXPECT_EQ(raw_->integer({"EXISTS", VProvingTaskStoreImpl::job_timeout_key(j.job_id) + std::string(LAPSED_TIMEOUT_TAG)}),
              0);
    EXPECT_EQ(raw_->integer({"EXISTS", VProvingTaskStoreImpl::worker_backoff_key(worker)}), 0);
    EXPECT_EQ(raw_->integer({"EXISTS", "worker-lapses::" + worker}), 0);
  }
};

// The answer to claim c1 was lost: the worker's next claim names it and gets the job back
// at once, a fresh claim with nothing counted as a lapse; the message is as if received once.
TEST_F(NamedClaimTest, TheNextClaimNamingALostClaimGetsItsJobBackAtOnce) {
  publish({{job(1)}, {job(9)}});
  const VJob lost = named_job("w", "c1");
  EXPECT_EQ(lost.job_id, job(1));
  const std::string ref = VProvingTaskStoreImpl::claim_ref_key("c1");
  EXPECT_EQ(ref, "claim-ref::c1");
  EXPECT_GT(raw_->integer({"PTTL", ref}), 0);
  EXPECT_LE(raw_->integer({"PTTL", ref}), 30000);
  // Unnamed, the job is hidden from every claim, the same worker's included.
  EXPECT_FALSE(*run(store_->claim_job_from_current_layer("w")));

  const int64_t before = server_ms();
  const VJob back = named_job("w", "c2", "c1");
  EXPECT_EQ(back.job_id, lost.job_id);
  EXPECT_EQ(back.msg_id, lost.msg_id);
  expect_no_lapse(back, "w");
  auto st = run(store_->get_job_status(back.job_id));
  ASSERT_TRUE(st && *st);
  EXPECT_EQ((*st)->status, Status::Processing);
  EXPECT_EQ((*st)->worker_id, "w");
  EXPECT_GE(static_cast<int64_t>((*st)->start_time), before);
  EXPECT_GE(raw_->integer({"TTL", VProvingTaskStoreImpl::job_timeout_key(back.job_id)}), 29);
  EXPECT_EQ(raw_->command({"HGET", queue(back) + ":Q", back.msg_id + ":rc"}).str, "1");
  EXPECT_EQ(raw_->integer({"EXISTS", ref}), 0);
  // The new claim is named in its turn and completes as any claim does.
  EXPECT_EQ(raw_->integer({"EXISTS", VProvingTaskStoreImpl::claim_ref_key("c2")}), 1);
  ASSERT_TRUE(run(store_->acknowledge_job_completion(back, "w")));
  EXPECT_EQ(*run(store_->completed_jobs()), 1u);
}

// A name releases only that worker's claim while it still holds its job: another key's
// claim, an unknown name, a completed job, a claim that lapsed and went to another worker
// are all left as they are, and the claim goes on as usual (here: nothing left to give).
TEST_F(NamedClaimTest, ANameReleasesNothingButThatWorkersLiveClaim) {
  struct Case {
    std::string what;
    // From the claim "c1" of "w" on the layer's one job: the claim still holding the job.
    std::function<VJob(const VJob&)> then;
    std::string namer;
  };
  const std::vector<Case> cases = {
      {"another key names it", [](const VJob& c1) { return c1; }, "v"},
      {"an unknown name", [](const VJob& c1) { return c1; }, "w"},
      {"the job is completed",
       [&](const VJob& c1) {
         EXPECT_TRUE(run(store_->acknowledge_job_completion(c1, "w")));
         return c1;
       },
       "w"},
      {"lapsed and taken over", [&](const VJob& c1) { return reclaim(c1, "v"); }, "w"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_->flush_all();
    publish({{job(1)}, {job(9)}});
    const VJob c1 = named_job("w", "c1");
    const VJob holder = c.then(c1);
    raw_->command({"DEL", VProvingTaskStoreImpl::worker_backoff_key("w")});
    const std::string kept = record(holder);
    const bool was_hidden = hidden(holder);
    auto r = named(c.namer, "c2", c.what == "an unknown name" ? "c0" : "c1");
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_FALSE(*r && (*r)->job_id == job(1)) << "the job was handed out again";
    EXPECT_EQ(record(holder), kept);
    EXPECT_EQ(hidden(holder), was_hidden);
  }
  // Another key's name did not use the reference up: the worker's own still releases.
  server_->flush_all();
  publish({{job(1)}, {job(9)}});
  named_job("w", "c1");
  EXPECT_FALSE(*named("v", "v1", "c1"));
  EXPECT_EQ(named_job("w", "c2", "c1").job_id, job(1));
}

// Two tasks of one key share the store: a claim of one never ends the other's. B's claims
// (naming nothing, then naming B's own lost claim) leave A's claim as it was.
TEST_F(NamedClaimTest, TasksSharingAKeyReleaseOnlyTheirOwnClaims) {
  publish({{job(1), job(2), job(3)}});
  const VJob a = named_job("k", "a1");
  const std::string a_record = record(a);
  const VJob b = named_job("k", "b1");
  EXPECT_NE(b.job_id, a.job_id);
  const VJob b_next = named_job("k", "b2");
  EXPECT_EQ(b_next.job_id, job(3));
  EXPECT_EQ(record(a), a_record);
  EXPECT_TRUE(hidden(a));
  // B never read the answer to b2: its next claim names it and takes that job back.
  const VJob again = named_job("k", "b3", "b2");
  EXPECT_EQ(again.job_id, b_next.job_id);
  EXPECT_EQ(record(a), a_record);
  EXPECT_TRUE(hidden(a));
  EXPECT_TRUE(hidden(b));
  expect_no_lapse(again, "k");
}

// A reclaim ends the claim that lapsed and that claim only: its record is kept for its
// time-out's report, its worker backs off (doubling with each lapse, lifted by a completed
// job), and the new claim's record and time-out are the new worker's.
TEST_F(TaskStoreTest, AReclaimEndsTheLapsedClaimOnlyAndBacksItsWorkerOff) {
  publish({{job(1), job(2), job(3)}});
  const auto lapsed_list = [&](const VJob& j) {
    std::vector<std::string> out;
    for (const auto& e : raw_->command({"LRANGE", VProvingTaskStoreImpl::job_lapsed_key(j.job_id), "0", "-1"}).elements)
      out.push_back(e.str);
    return out;
  };
  const auto pttl = [&](const std::string& key) { return raw_->integer({"PTTL", key}); };
  const std::string backoff_k = VProvingTaskStoreImpl::worker_backoff_key("k");
  EXPECT_EQ(backoff_k, "worker-backoff::k");
  EXPECT_EQ(*run(store_->completed_jobs()), 0u);

  VJob k1 = claim("k");
  const std::string k1_record = raw_->get(VProvingTaskStoreImpl::job_status_key(k1.job_id)).value();
  // K's message shows again while its time-out still runs: the time-out goes on under a
  // name of its own, to be reported all the same, and W's is armed afresh.
  expire_claim(k1);
  std::this_thread::sleep_for(2ms);
  VJob w1 = claim("w");
  EXPECT_EQ(w1.job_id, k1.job_id);
  EXPECT_EQ(lapsed_list(k1), std::vector<std::string>{k1_record});
  const std::string timeout = VProvingTaskStoreImpl::job_timeout_key(k1.job_id);
  EXPECT_GT(pttl(timeout + std::string(LAPSED_TIMEOUT_TAG)), 0);
  EXPECT_GT(pttl(timeout), 29000);
  EXPECT_EQ(run(store_->get_job_status(k1.job_id))->value().worker_id, "w");
  // K gets nothing while it backs off, though jobs are there; W goes on.
  EXPECT_GT(pttl(backoff_k), 0);
  EXPECT_LE(pttl(backoff_k), 30000);
  EXPECT_FALSE(*run(store_->claim_job_from_current_layer("k")));
  EXPECT_EQ(raw_->integer({"EXISTS", VProvingTaskStoreImpl::worker_backoff_key("w")}), 0);
  VJob w2 = claim("w");
  EXPECT_EQ(w2.job_id, job(2));

  // Once its back-off has passed K claims again; a second lapse within the hour doubles it.
  raw_->command({"DEL", backoff_k});
  VJob k3 = claim("k");
  EXPECT_EQ(k3.job_id, job(3));
  reclaim(k3, "w");
  EXPECT_GT(pttl(backoff_k), 30000);
  EXPECT_LE(pttl(backoff_k), 60000);
  EXPECT_EQ(raw_->get("worker-lapses::k"), "2");
  // Each completed job counts, and lifts its worker's back-off.
  raw_->command({"SET", VProvingTaskStoreImpl::worker_backoff_key("w"), "1", "PX", "60000"});
  ASSERT_TRUE(run(store_->acknowledge_job_completion(w1, "w")));
  EXPECT_EQ(raw_->integer({"EXISTS", VProvingTaskStoreImpl::worker_backoff_key("w")}), 0);
  ASSERT_TRUE(run(store_->acknowledge_job_in_steps(w2, "w")));
  EXPECT_EQ(*run(store_->completed_jobs()), 2u);

  // Without a back-off set, a lapse is still kept for its report and bars nobody.
  store_->set_lapse_backoff(0ms);
  raw_->command({"DEL", backoff_k});
  publish({{job(4)}});
  VJob k4 = claim("k");
  reclaim(k4, "w");
  EXPECT_EQ(lapsed_list(k4).size(), 1u);
  EXPECT_EQ(raw_->integer({"EXISTS", backoff_k}), 0);
}

// Keys are free: those that completed no job hold together at most the set share of the
// head layer's jobs, however many there are, and a key that completed one is never
// bounded. Past the bound, and for a job whose claim lapsed (kept for proven keys first),
// the claim answers no job, as a back-off does.
TEST_F(TaskStoreTest, KeysThatCompletedNoJobHoldABoundedShareOfTheLayer) {
  store_->set_unproven_claim_share(250);
  const auto fresh_claims = [&](int from, int n) {
    std::vector<VJob> got;
    for (int i = from; i < from + n; ++i) {
      auto r = run(store_->claim_job_from_current_layer("fresh-" + std::to_string(i)));
      EXPECT_TRUE(r) << r.error().message;
      // A shared claim (no proven key about) holds nothing.
      if (r && *r && !(*r)->shared) got.push_back(**r);
    }
    return got;
  };
  // No proven worker about: one unproven claim is let through even where the share rounds
  // to none, so that a new network gets going.
  publish({{job(100)}, {job(1), job(2), job(3), job(4), job(5), job(6), job(7), job(8)}});
  VJob p0 = claim("p");
  EXPECT_TRUE(fresh_claims(0, 5).empty());
  ClaimedWrites p_proof;
  p_proof.fields.push_back({"proofs", "p0", kvv::Bytes{1}});
  ASSERT_TRUE(run(store_->write_if_claimant(p0, "p", p_proof)));
  EXPECT_EQ(raw_->integer({"EXISTS", VProvingTaskStoreImpl::worker_proven_key("p")}), 1);

  // A quarter of eight: two jobs for any number of fresh keys; the proven key takes the rest.
  const auto held = fresh_claims(10, 40);
  ASSERT_EQ(held.size(), 2u);
  for (int i = 0; i < 6; ++i) claim("p");
  EXPECT_FALSE(*run(store_->claim_job_from_current_layer("p")));

  // A fresh key's lapsed claim goes to the proven key first; another fresh key gets nothing
  // though the job is visible, until the job has waited its reserve.
  const auto lapse_at = [&](const VJob& j, int64_t ms) {
    raw_->command({"ZADD", "rsmq:" + layer_queue_name(j.layer_id), "XX", std::to_string(ms), j.msg_id});
  };
  lapse_at(held[0], server_ms() - 1);
  raw_->command({"DEL", VProvingTaskStoreImpl::job_timeout_key(held[0].job_id)});
  EXPECT_TRUE(fresh_claims(50, 3).empty());
  lapse_at(held[0], server_ms() - LAPSED_RESERVE.count() - 1);
  const auto late = fresh_claims(60, 1);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].job_id, held[0].job_id);
  expire_claim(held[1]);
  std::this_thread::sleep_for(2ms);
  EXPECT_EQ(claim("p").job_id, held[1].job_id);

  // With a proven worker about, a one-job layer is none of theirs.
  publish({{job(20)}});
  EXPECT_TRUE(fresh_claims(70, 5).empty());
  EXPECT_EQ(claim("p").job_id, job(20));
  // A job handed back unproven by its fresh key is no lapse: it and its place in the share
  // are free at once.
  publish({{job(40), job(41), job(42), job(43), job(44), job(45), job(46), job(47)}});
  const auto two = fresh_claims(90, 4);
  ASSERT_EQ(two.size(), 2u);
  for (int i = 0; i < 6; ++i) claim("p");
  ASSERT_TRUE(run(store_->hand_back(two[0], run(store_->get_job_status(two[0].job_id))->value().worker_id.value())));
  const auto next = fresh_claims(95, 2);
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].job_id, two[0].job_id);
  // The bound is off by default.
  store_->set_unproven_claim_share(0);
  publish({{job(30)}});
  EXPECT_EQ(fresh_claims(80, 1).size(), 1u);
}

// With no proven key about, a job whose fresh holder let its claim lapse goes to the next key
// that asks: a reserve for proven keys would hold it for keys that may not exist.
TEST_F(TaskStoreTest, WithNoProvenKeyAboutALapsedClaimsJobIsReservedForNobody) {
  store_->set_unproven_claim_share(250);
  publish({{job(1)}});
  auto a = run(store_->claim_job_from_current_layer("fresh-a"));
  ASSERT_TRUE(a && *a);
  ASSERT_FALSE((*a)->shared);
  raw_->command({"ZADD", "rsmq:" + layer_queue_name((*a)->layer_id), "XX", std::to_string(server_ms() - 1), (*a)->msg_id});
  raw_->command({"DEL", VProvingTaskStoreImpl::job_timeout_key((*a)->job_id)});
  auto b = run(store_->claim_job_from_current_layer("fresh-b"));
  ASSERT_TRUE(b);
  ASSERT_TRUE(*b) << "the lapsed claim's job was kept for a proven key that is not about";
  EXPECT_EQ((*b)->job_id, (*a)->job_id);
  EXPECT_FALSE((*b)->shared);
}

// A key is proven by a proof it had stored, never by completing a job that carries none
// (a block's notice, a barrier), which any claimant completes by asking.
TEST_F(TaskStoreTest, OnlyAStoredProofMakesAKeyProven) {
  publish({{job(1), job(2), job(3)}});
  const auto proven = [&](std::string_view w) {
    return raw_->integer({"EXISTS", VProvingTaskStoreImpl::worker_proven_key(w)}) == 1;
  };
  ASSERT_TRUE(run(store_->acknowledge_job_completion(claim("n"), "n")));
  EXPECT_FALSE(proven("n"));
  ASSERT_TRUE(run(store_->acknowledge_job_in_steps(claim("n"), "n")));
  EXPECT_FALSE(proven("n"));
  EXPECT_EQ(*run(store_->completed_jobs()), 2u);
  ClaimedWrites w;
  w.fields.push_back({"proofs", "3", kvv::Bytes{3}});
  ASSERT_TRUE(run(store_->write_if_claimant(claim("n"), "n", w)));
  EXPECT_TRUE(proven("n"));
}

// A job handed back by the worker that could not prove it ends that claim as if never
// made: no record or time-out is left to be reported as a lapse, and the next claim backs
// nobody off. A hand-back naming another worker, or a claim that ended, changes nothing.
TEST_F(TaskStoreTest, AHandBackIsNoLapse) {
  publish({{job(1)}});
  VJob h = claim("h");
  const std::string status = VProvingTaskStoreImpl::job_status_key(h.job_id);
  const std::string timeout = VProvingTaskStoreImpl::job_timeout_key(h.job_id);
  ASSERT_TRUE(run(store_->hand_back(h, "x")));
  EXPECT_EQ(raw_->integer({"EXISTS", status}), 1) << "another worker's hand-back ended the claim";
  ASSERT_TRUE(run(store_->hand_back(h, "h")));
  EXPECT_EQ(raw_->integer({"EXISTS", status}), 0);
  EXPECT_EQ(raw_->integer({"EXISTS", timeout}), 0);
  VJob w = claim("w");
  EXPECT_EQ(w.job_id, h.job_id);
  EXPECT_EQ(raw_->integer({"EXISTS", VProvingTaskStoreImpl::worker_backoff_key("h")}), 0);
  EXPECT_EQ(raw_->integer({"EXISTS", "worker-lapses::h"}), 0);
  EXPECT_EQ(raw_->integer({"LLEN", VProvingTaskStoreImpl::job_lapsed_key(h.job_id)}), 0);
  EXPECT_EQ(run(store_->get_job_status(h.job_id))->value().worker_id, "w");
  // H's hand-back again, after W took the job: W's claim stands.
  ASSERT_TRUE(run(store_->hand_back(h, "h")));
  EXPECT_EQ(run(store_->validate_job_ownership(w, "w"))->kind, JobValidationOutcomeKind::Valid);
}

// A claimant's submission keeps its job hidden while the proof is checked; a key that
// completed no job keeps its place in the share as long, so that the share still bounds
// the jobs such keys hide, a wrong proof submitted or not.
TEST_F(TaskStoreTest, ASubmissionKeepsTheUnprovenPlaceAsLongAsItHidesTheJob) {
  store_->set_unproven_claim_share(250);
  publish({{job(1), job(2), job(3), job(4)}});
  VJob a = claim("fresh-a");
  // Near the end of its claim period...
  const std::string soon = std::to_string(server_ms() + 50);
  raw_->command({"ZADD", "rsmq:" + layer_queue_name(a.layer_id), "XX", soon, a.msg_id});
  raw_->command({"ZADD", std::string(UNPROVEN_CLAIMS_KEY), "XX", soon, a.msg_id});
  // ...the claimant submits: the job stays hidden for another period, and so does its place.
  EXPECT_EQ(run(store_->validate_job_ownership(a, "fresh-a"))->kind, JobValidationOutcomeKind::Valid);
  for (const auto deadline = server_ms() + 100; server_ms() < deadline;) std::this_thread::sleep_for(5ms);
  auto hidden = raw_->command({"ZSCORE", "rsmq:" + layer_queue_name(a.layer_id), a.msg_id});
  ASSERT_GT(std::stoll(hidden.str), server_ms());
  auto b = run(store_->claim_job_from_current_layer("fresh-b"));
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_TRUE(!*b || (*b)->shared) << "a second key that completed no job holds " << (*b)->job_id.to_display_string()
                                    << " of a layer whose share is one job";
}

// A submission keeps its claim's job hidden for one more period, once per claim: a claimant
// that submits a wrong proof again and again (with the edge's time-out watcher down) loses
// the job when that period ends, and the next claim of it has its own.
TEST_F(TaskStoreTest, ASubmissionExtendsItsClaimOncePerClaim) {
  publish({{job(1), job(2)}});
  VJob w = claim("w");
  const std::string zset = "rsmq:" + layer_queue_name(w.layer_id);
  const auto near_end = [&] { raw_->command({"ZADD", zset, "XX", std::to_string(server_ms() + 50), w.msg_id}); };
  const auto hidden_until = [&] { return std::stoll(raw_->command({"ZSCORE", zset, w.msg_id}).str); };
  near_end();
  ASSERT_EQ(run(store_->validate_job_ownership(w, "w"))->kind, JobValidationOutcomeKind::Valid);
  EXPECT_GT(hidden_until(), server_ms() + 1000) << "the first submission did not keep the job hidden";
  near_end();
  ASSERT_EQ(run(store_->validate_job_ownership(w, "w"))->kind, JobValidationOutcomeKind::Valid);
  EXPECT_LE(hidden_until(), server_ms() + 50) << "a second submission of the same claim hid the job again";
  for (const auto deadline = server_ms() + 100; server_ms() < deadline;) std::this_thread::sleep_for(5ms);
  raw_->command({"DEL", VProvingTaskStoreImpl::job_timeout_key(w.job_id)});
  claim("u");  // the other job
  VJob v = claim("v");
  EXPECT_EQ(v.job_id, w.job_id) << "the job stayed with the claimant that kept submitting";
  // The new claim's first submission keeps it hidden again.
  raw_->command({"ZADD", zset, "XX", std::to_string(server_ms() + 50), v.msg_id});
  ASSERT_EQ(run(store_->validate_job_ownership(v, "v"))->kind, JobValidationOutcomeKind::Valid);
  EXPECT_GT(std::stoll(raw_->command({"ZSCORE", zset, v.msg_id}).str), server_ms() + 1000);
}

// With no key about that completed a job, a key that never will (a stranger's fresh key
// per claim) must not hold the only place: the job such a claim holds is shared with every
// key that asks, nothing of those claims is stored, and the first proof completes it under
// its prover. Once a proven key is about, the share is bounded again and nothing is shared.
TEST_F(TaskStoreTest, WithNoProvenKeyAboutAHeldJobIsSharedAndItsFirstProofCompletesIt) {
  store_->set_unproven_claim_share(250);
  publish({{job(1)}, {job(2), job(3)}});
  const auto get = [&](std::string_view w) { return run(store_->claim_job_from_current_layer(w)); };
  VJob held = claim("stranger-1");
  EXPECT_FALSE(held.shared);
  const std::string record = raw_->get(VProvingTaskStoreImpl::job_status_key(held.job_id)).value();
  auto s2 = get("stranger-2");
  ASSERT_TRUE(s2 && *s2);
  EXPECT_TRUE((*s2)->shared);
  auto h = get("honest");
  ASSERT_TRUE(h && *h);
  ASSERT_TRUE((*h)->shared);
  EXPECT_EQ((*h)->job_id, held.job_id);
  EXPECT_EQ((*h)->msg_id, held.msg_id);
  // Shared claims store nothing.
  EXPECT_EQ(raw_->get(VProvingTaskStoreImpl::job_status_key(held.job_id)), record);

  EXPECT_EQ(run(store_->validate_job_ownership(**h, "honest"))->kind, JobValidationOutcomeKind::Valid);
  ClaimedWrites w;
  w.fields.push_back({"proofs", "1", kvv::Bytes{1}});
  auto stored = run(store_->write_if_claimant(**h, "honest", w));
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(stored->status.status, Status::Completed);
  EXPECT_EQ(stored->status.worker_id, "honest");
  EXPECT_EQ(stored->status.start_time, run(store_->get_job_status(held.job_id))->value().start_time);
  EXPECT_EQ(raw_->integer({"EXISTS", VProvingTaskStoreImpl::worker_proven_key("honest")}), 1);
  // The holder's claim ended with the job: its submission is refused, and no time-out of
  // it is left to report.
  EXPECT_FALSE(run(store_->write_if_claimant(held, "stranger-1", w)));
  EXPECT_EQ(raw_->integer({"EXISTS", VProvingTaskStoreImpl::job_timeout_key(held.job_id)}), 0);

  // The next layer, with the proven key about: strangers get no place and share nothing.
  VJob next = claim("honest");
  EXPECT_FALSE(next.shared);
  for (int i = 0; i < 5; ++i) {
    auto got = get("stranger-" + std::to_string(10 + i));
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
  }
}

// A shared job that needs no proof (a barrier) is completed by the sharing key that asks,
// which proves nothing of it; the holder's claim ends with it.
TEST_F(TaskStoreTest, ASharedJobWithoutProofIsCompletedByTheKeyThatAsks) {
  store_->set_unproven_claim_share(250);
  publish({{job(7)}});
  VJob held = claim("stranger-1");
  VJob sharer = claim("honest");
  ASSERT_TRUE(sharer.shared);
  auto done = run(store_->acknowledge_job_completion(sharer, "honest"));
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->worker_id, "honest");
  EXPECT_EQ(raw_->integer({"EXISTS", VProvingTaskStoreImpl::worker_proven_key("honest")}), 0);
  EXPECT_EQ(raw_->integer({"EXISTS", VProvingTaskStoreImpl::job_timeout_key(held.job_id)}), 0);
  EXPECT_FALSE(run(store_->acknowledge_job_completion(held, "stranger-1")));
}

// A proof that binds another identity than its sender's (copied off the wire, or stored for
// an earlier job of the same statement) completes the job all the same, but proves nothing
// of the sender, and its report mark names whom a late event pays; the sender's own proof
// proves it.
TEST_F(TaskStoreTest, OnlyAProofOfTheSendersOwnMarksItProven) {
  publish({{job(1), job(2), job(3)}});
  ClaimedWrites w;
  w.fields.push_back({"proofs", "1", kvv::Bytes{1}});
  struct Case {
    std::string worker;
    std::optional<std::string_view> credited;
    bool own;
  };
  const Case cases[] = {{"copier", "leaf", false}, {"own", std::nullopt, true}, {"named", "named", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.worker);
    VJob j = claim(c.worker);
    auto stored = run(store_->write_if_claimant(j, c.worker, w, c.credited));
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(stored->status.status, Status::Completed);
    EXPECT_EQ(raw_->integer({"EXISTS", VProvingTaskStoreImpl::worker_proven_key(c.worker)}), c.own ? 1 : 0);
    const std::string paid = c.own ? c.worker : "leaf";
    EXPECT_EQ(stored->credited, paid);
    const std::string mark = raw_->command({"GET", VProvingTaskStoreImpl::job_report_key(j.job_id)}).str;
    EXPECT_EQ(reported_credit(mark, stored->status.worker_id), paid);
    // A second call after a lost answer finds whom the pending event pays in the mark.
    auto again = run(store_->stored_by(j, c.worker, w));
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->credited, paid);
    auto rewritten = run(store_->write_if_claimant(j, c.worker, w, c.credited));
    ASSERT_TRUE(rewritten) << rewritten.error().message;
    EXPECT_EQ(rewritten->credited, paid);
  }
}

// A block built again publishes its jobs under the same ids: a claim of the withdrawn
// publication ended with it and is no lapse of its worker (nothing kept for a time-out's
// report, no back-off), and its time-out is gone with it.
TEST_F(TaskStoreTest, AClaimOfAWithdrawnPublicationIsNoLapse) {
  publish({{job(1), job(2)}});
  VJob w = claim("w");
  const std::string timeout = VProvingTaskStoreImpl::job_timeout_key(w.job_id);
  publish({{job(1), job(2)}});
  // W's claim ended with its layer: no time-out runs out on it, whenever the job is
  // claimed again.
  EXPECT_EQ(raw_->integer({"EXISTS", timeout}), 0);
  VJob again = claim("v");
  VJob other = claim("v");
  const VJob& same = again.job_id == w.job_id ? again : other;
  ASSERT_EQ(same.job_id, w.job_id);
  EXPECT_EQ(raw_->integer({"EXISTS", VProvingTaskStoreImpl::job_lapsed_key(w.job_id)}), 0);
  EXPECT_EQ(raw_->integer({"EXISTS", VProvingTaskStoreImpl::worker_backoff_key("w")}), 0);
  EXPECT_EQ(raw_->integer({"EXISTS", "worker-lapses::w"}), 0);
  EXPECT_EQ(raw_->integer({"EXISTS", timeout + std::string(LAPSED_TIMEOUT_TAG)}), 0);
  EXPECT_GT(raw_->integer({"PTTL", timeout}), 29000);
  EXPECT_EQ(run(store_->get_job_status(w.job_id))->value().worker_id, "v");
  // A claim of the new publication that lapses is one all the same.
  expire_claim(same);
  std::this_thread::sleep_for(2ms);
  claim("w");
  EXPECT_EQ(raw_->integer({"LLEN", VProvingTaskStoreImpl::job_lapsed_key(w.job_id)}), 1);
  EXPECT_GT(raw_->integer({"PTTL", VProvingTaskStoreImpl::worker_backoff_key("v")}), 0);

  // The claim made of separate requests judges the same way.
  publish({{job(5)}});
  VJob u = claim("u");
  publish({{job(5)}});
  auto stepped = run(store_->claim_job_in_steps("t"));
  ASSERT_TRUE(stepped && *stepped);
  EXPECT_EQ((*stepped)->job_id, u.job_id);
  EXPECT_EQ(raw_->integer({"EXISTS", VProvingTaskStoreImpl::job_lapsed_key(u.job_id)}), 0);
}

// The time-out report's two steps over a job's keys: what is read as lapsed, and what its
// end removes, for each state the job can be in when its time-out is handled.
TEST_F(TaskStoreTest, ALapsedClaimIsReadAndEndedByItsOwnRecord) {
  const auto id = job(1);
  const std::string suffix = ":" + id.to_hex_string();
  const std::string status_key = VProvingTaskStoreImpl::job_status_key(id), timeout_key = VProvingTaskStoreImpl::job_timeout_key(id),
                    lapsed_key = VProvingTaskStoreImpl::job_lapsed_key(id);
  const auto record = [&](std::string_view worker, uint64_t start, bool completed = false) {
    VJobStatus s{id, Status::Processing, std::string(worker), start, std::nullopt};
    if (completed) s.mark_completed();
    return bytes_text(s.to_bytes().value());
  };
  const auto& pool = store_->redis_pool();
  const auto workers = [](const std::vector<LapsedClaim>& claims) {
    std::vector<std::string> out;
    for (const auto& c : claims) out.push_back(*c.status.worker_id + (c.current ? "*" : ""));
    return out;
  };
  struct Case {
    const char* name;
    std::optional<std::string> status;  // the status record
    bool timeout_running;               // a newer claim's time-out
    std::vector<std::string> lapsed;    // records a reclaim kept
    std::vector<std::string> read;      // workers read, "*" for the status record
    bool record_left;                   // after each read claim is ended
  };
  const std::vector<Case> cases = {
      {"lapsed, not reclaimed", record("k", 5), false, {}, {"k*"}, false},
      {"reclaimed by W, who holds it", record("w", 9), true, {record("k", 5)}, {"k"}, true},
      {"reclaimed by W, who completed it", record("w", 9, true), false, {record("k", 5)}, {"k"}, true},
      {"W lapsed too, after K", record("w", 9), false, {record("k", 5)}, {"k", "w*"}, false},
      {"completed in time", record("k", 5, true), false, {}, {}, true},
      {"claimed again, in time", record("k", 5), true, {}, {}, true},
  };
  for (const auto& c : cases) {
    server_->flush_all();
    if (c.status) raw_->command({"SET", status_key, *c.status});
    if (c.timeout_running) raw_->command({"SET", timeout_key, "", "EX", "30"});
    for (const auto& r : c.lapsed) raw_->command({"RPUSH", lapsed_key, r});
    auto read = run(read_lapsed_claims(pool, suffix + std::string(LAPSED_TIMEOUT_TAG)));
    ASSERT_TRUE(read) << c.name << ": " << read.error().message;
    EXPECT_EQ(workers(*read), c.read) << c.name;
    for (const auto& claim : *read) ASSERT_TRUE(run(end_lapsed_claim(pool, suffix, claim))) << c.name;
    EXPECT_EQ(raw_->integer({"EXISTS", lapsed_key}), 0) << c.name;
    EXPECT_EQ(raw_->integer({"EXISTS", status_key}), c.record_left ? 1 : 0) << c.name;
    if (c.record_left) EXPECT_EQ(raw_->get(status_key), *c.status) << c.name;
    // The worker of a record the report removed backs off; a reclaim backs off its own.
    const std::string removed = c.record_left ? "" : c.read.back().substr(0, 1);
    for (const char* w : {"k", "w"})
      EXPECT_EQ(raw_->integer({"EXISTS", VProvingTaskStoreImpl::worker_backoff_key(w)}), removed == w ? 1 : 0)
          << c.name << ", " << w;
  }

  // No record and nothing lapsed: not found. A claim taken over between the read and the
  // end: the end leaves the new claim's record and takes the lapsed one off the list.
  server_->flush_all();
  auto none = run(read_lapsed_claims(pool, suffix));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, TaskStoreErrorKind::NotFound);
  raw_->command({"SET", status_key, record("k", 5)});
  auto read = run(read_lapsed_claims(pool, suffix)).value();
  ASSERT_EQ(workers(read), std::vector<std::string>{"k*"});
  raw_->command({"RPUSH", lapsed_key, record("k", 5)});
  raw_->command({"SET", status_key, record("w", 9)});
  raw_->command({"SET", timeout_key, "", "EX", "30"});
  ASSERT_TRUE(run(end_lapsed_claim(pool, suffix, read[0])));
  EXPECT_EQ(raw_->get(status_key), record("w", 9));
  EXPECT_EQ(raw_->integer({"EXISTS", lapsed_key}), 0);
  EXPECT_EQ(raw_->integer({"EXISTS", VProvingTaskStoreImpl::worker_backoff_key("w")}), 0);
  // A record that does not read is reported as such and left.
  raw_->command({"SET", status_key, "xx"});
  raw_->command({"DEL", timeout_key});
  auto bad = run(read_lapsed_claims(pool, suffix));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, TaskStoreErrorKind::Decode);
}

// A message or status record that does not read fails the claim and is left as it is: no
// record or time-out is written for a job that was never read.
TEST_F(TaskStoreTest, ClaimWritesNothingForWhatDoesNotRead) {
  // A value the job id's byte at `at` may not take.
  auto invalid_at = [](size_t at) {
    auto b = VProvingJobDataID{}.to_fixed_bytes();
    for (int v = 255; v >= 0; --v) {
      b[at] = static_cast<uint8_t>(v);
      if (!VProvingJobDataID::try_from_byte_vec(b)) return static_cast<uint8_t>(v);
    }
    throw std::runtime_error("every value reads");
  };
  const auto valid = VJob{job(1), TaskId::new_random(), std::nullopt, ""}.to_bytes();
  auto with = [&](size_t at, uint8_t v) {
    auto b = valid;
    b[at] = v;
    return b;
  };
  auto parent_of = [&](kvv::Bytes parent) {
    auto b = valid;
    b[48] = 1;
    b.insert(b.begin() + 49, parent.begin(), parent.begin() + 24);
    return b;
  };
  kvv::Bytes trailing = valid;
  trailing.push_back(0);
  const std::vector<std::pair<const char*, kvv::Bytes>> bodies = {
      {"short", {1, 2, 3}},
      {"topic", with(0, invalid_at(0))},
      {"circuit type", with(9, invalid_at(9))},
      {"data type", with(22, invalid_at(22))},
      {"layer length", with(24, 15)},
      {"option tag", with(48, 2)},
      {"message id length", with(49, 1)},
      {"trailing byte", trailing},
      {"parent's circuit type", parent_of(with(9, invalid_at(9)))},
  };
  for (const auto& [what, body] : bodies) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(VJob::from_bytes(body));
    server_->flush_all();
    auto ids = publish({{}});
    ASSERT_TRUE(run(store_->rsmq_queue().send_message(layer_queue_id(ids[0]), body)));
    auto r = run(store_->claim_job_from_current_layer("w"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, TaskStoreErrorKind::Decode);
    EXPECT_TRUE(raw_->strings({"KEYS", "job-*"}).empty());
  }
  // A well-formed body with a parent is claimed.
  server_->flush_all();
  auto ids = publish({{}});
  ASSERT_TRUE(run(store_->rsmq_queue().send_message(layer_queue_id(ids[0]), parent_of(valid))));
  EXPECT_EQ(claim("w").parent, job(1));

  const auto good = VJobStatus::new_processing(job(1), "w0").to_bytes().value();
  auto record_with = [&](size_t at, uint8_t v) {
    auto b = good;
    b[at] = v;
    return bytes_text(b);
  };
  const std::vector<std::pair<const char*, std::string>> records = {
      {"short", "xyz"},
      {"status index", record_with(24, 2)},
      {"circuit type", record_with(9, invalid_at(9))},
      {"worker tag", record_with(28, 2)},
      {"worker length", record_with(29, 3)},
      {"end tag", record_with(good.size() - 1, 2)},
      {"truncated", bytes_text(good).substr(0, good.size() - 1)},
  };
  for (const auto& [what, record] : records) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(VJobStatus::from_bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(record.data()), record.size())));
    server_->flush_all();
    publish({{job(1)}});
    const std::string key = VProvingTaskStoreImpl::job_status_key(job(1));
    raw_->command({"SET", key, record});
    auto r = run(store_->claim_job_from_current_layer("w"));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().message.starts_with("Failed to deserialize VJobStatus")) << r.error().message;
    EXPECT_EQ(raw_->get(key), record);
    EXPECT_EQ(raw_->integer({"EXISTS", VProvingTaskStoreImpl::job_timeout_key(job(1))}), 0);
  }
}

TEST_F(TaskStoreTest, AcknowledgementOfARecordThatDoesNotReadChangesNothing) {
  auto ids = publish({{job(1)}});
  VJob a = claim("w");
  const std::string key = VProvingTaskStoreImpl::job_status_key(a.job_id);
  auto bad = **run(store_->get_job_status(a.job_id));
  auto bytes = bad.to_bytes().value();
  bytes[22] = 0xff;  // no data type
  raw_->command({"SET", key, bytes_text(bytes)});
  auto r = run(store_->acknowledge_job_completion(a, "w"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("Failed to deserialize VJobStatus")) << r.error().message;
  EXPECT_EQ(raw_->get(key), bytes_text(bytes));
  EXPECT_EQ(raw_->integer({"EXISTS", VProvingTaskStoreImpl::job_timeout_key(a.job_id)}), 1);
  EXPECT_EQ(raw_->integer({"HEXISTS", "rsmq:" + layer_queue_name(ids[0]) + ":Q", a.msg_id}), 1);
}

// Many drained layers ahead of work: one claim pops them all, a few per script.
TEST_F(TaskStoreTest, ClaimPopsAnyNumberOfEmptyLayers) {
  std::vector<std::vector<VProvingJobDataID>> layers(150);
  layers.push_back({job(1)});
  auto ids = publish(layers);
  // A listed layer that never had a queue counts as empty too.
  raw_->command({"ZADD", "tasks::layers_zset", "0", member(TaskId::new_random())});
  VJob j = claim("w");
  EXPECT_EQ(j.layer_id, ids.back());
  EXPECT_EQ(*run(store_->get_all_layers()), std::vector<TaskId>{ids.back()});
  EXPECT_EQ(raw_->integer({"SCARD", "rsmq:QUEUES"}), 1);
}

TEST_F(TaskStoreTest, ClaimAndAcknowledgementSurviveAFlushedScriptCache) {
  publish({{job(1)}});
  raw_->command({"SCRIPT", "FLUSH"});
  VJob j = claim("w");
  raw_->command({"SCRIPT", "FLUSH"});
  auto done = run(store_->acknowledge_job_completion(j, "w"));
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_FALSE(*run(store_->peek_current_layer()));
}

// ---- validation ----------------------------------------------------------------------------------

TEST_F(TaskStoreTest, ValidationOutcomes) {
  vyn_test::LogCapture logs{std::string(LOG_TARGET)};
  VJob stray{job(1), TaskId::new_random(), std::nullopt, "nope"};
  EXPECT_EQ(*run(store_->validate_job_ownership(stray)), JobValidationOutcome::of(JobValidationOutcomeKind::NoActiveLayer));
  EXPECT_TRUE(logs.contains("warning|No active layer when validating job " + stray.display()));
  EXPECT_EQ(raw_->integer({"DBSIZE"}), 0);

  auto ids = publish({{job(1), job(2)}, {job(3)}});
  VJob a = claim("w1");
  VJob later{job(3), ids[1], std::nullopt, "x"};
  auto mismatch = *run(store_->validate_job_ownership(later));
  EXPECT_EQ(mismatch.kind, JobValidationOutcomeKind::LayerMismatch);
  EXPECT_EQ(mismatch.current, ids[0]);
  EXPECT_EQ(mismatch.claimed, ids[1]);
  EXPECT_TRUE(logs.contains("warning|Job " + later.display() + " claims layer " + ids[1].to_string() +
                            " but current layer is " + ids[0].to_string()));

  const std::string q = "rsmq:" + layer_queue_name(ids[0]);
  raw_->command({"ZADD", q, "XX", "5", a.msg_id});  // as if the claim were long over
  const int64_t t = server_ms();
  EXPECT_EQ(run(store_->validate_job_ownership(a))->kind, JobValidationOutcomeKind::Valid);
  const int64_t s = std::stoll(raw_->command({"ZSCORE", q, a.msg_id}).str);
  EXPECT_GE(s, t + 30000);
  EXPECT_LE(s, server_ms() + 30000);
  EXPECT_EQ(run(store_->validate_job_ownership(a))->kind, JobValidationOutcomeKind::Valid);
  EXPECT_TRUE(logs.contains("debug|Job " + a.display() + " validated: message " + a.msg_id +
                            " is hidden and visibility extended"));

  // A message already gone: nothing to extend, still Valid; acknowledgement decides.
  VJob gone = a;
  gone.msg_id = "0000000000000000000000000000000";
  EXPECT_EQ(run(store_->validate_job_ownership(gone))->kind, JobValidationOutcomeKind::Valid);

  // The head's queue is missing.
  const TaskId orphan = TaskId::new_random();
  raw_->command({"ZADD", "tasks::layers_zset", "0", member(orphan)});
  VJob lost{job(9), orphan, std::nullopt, "m"};
  EXPECT_EQ(run(store_->validate_job_ownership(lost))->kind, JobValidationOutcomeKind::MessageNotFound);
  EXPECT_TRUE(logs.contains("warning|Job " + lost.display() + " validation failed: message m not found in queue"));
}

// ---- acknowledgement ------------------------------------------------------------------------------

TEST_F(TaskStoreTest, AcknowledgementChecksOwnershipAndState) {
  vyn_test::LogCapture logs{std::string(LOG_TARGET)};
  auto ids = publish({{job(1), job(2)}, {job(3)}});
  VJob never{job(2), ids[0], std::nullopt, "m"};
  auto missing = run(store_->acknowledge_job_completion(never, "w1"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Job status not found for " + job(2).to_display_string());

  VJob a = claim("w1");
  const std::string jt = a.job_id.to_display_string();
  auto wrong = run(store_->acknowledge_job_completion(a, "w9"));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().message, "Worker ID mismatch: job " + jt + " was claimed by w1 but w9 attempted to complete it");
  EXPECT_TRUE(logs.contains("error|Worker w9 attempted to complete job " + jt + " which was claimed by worker w1"));
  EXPECT_EQ(run(store_->get_job_status(a.job_id))->value().status, Status::Processing);

  auto no_worker = **run(store_->get_job_status(a.job_id));
  no_worker.worker_id.reset();
  ASSERT_TRUE(run(store_->set_job_status(no_worker)));
  auto anon = run(store_->acknowledge_job_completion(a, "w1"));
  ASSERT_FALSE(anon);
  EXPECT_EQ(anon.error().message, "Job " + jt + " has no worker ID - cannot verify completion authority");
  EXPECT_TRUE(logs.contains("error|Job " + jt + " has no worker ID in status"));
  no_worker.worker_id = "w1";
  ASSERT_TRUE(run(store_->set_job_status(no_worker)));

  auto done = run(store_->acknowledge_job_completion(a, "w1"));
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->status, Status::Completed);
  EXPECT_TRUE(done->end_time);
  EXPECT_EQ(**run(store_->get_job_status(a.job_id)), *done);
  EXPECT_TRUE(logs.contains("info|Worker ID verified for job " + jt));
  EXPECT_TRUE(logs.contains("debug|Layer " + ids[0].to_string() + " has 1 remaining jobs"));
  EXPECT_EQ(raw_->integer({"EXISTS", VProvingTaskStoreImpl::job_timeout_key(a.job_id)}), 0);
  EXPECT_EQ(raw_->integer({"HEXISTS", "rsmq:" + layer_queue_name(ids[0]) + ":Q", a.msg_id}), 0);
  // Every acknowledgement gives its record an expiry, not only the layer's last.
  EXPECT_GT(raw_->integer({"TTL", VProvingTaskStoreImpl::job_status_key(a.job_id)}), 3500);
  EXPECT_EQ(**run(store_->peek_current_layer()), ids[0]);

  auto twice = run(store_->acknowledge_job_completion(a, "w1"));
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "Job " + jt + " is not in Processing state (current: Completed)");
  EXPECT_TRUE(logs.contains("warning|Attempted to complete job " + jt + " with status Completed by worker w1"));
}

TEST_F(TaskStoreTest, LastAcknowledgementPopsTheLayer) {
  auto ids = publish({{job(1)}, {job(2)}});
  {
    vyn_test::LogCapture logs{std::string(LOG_TARGET)};
    VJob a = claim("w");
    ASSERT_TRUE(run(store_->acknowledge_job_completion(a, "w")));
    EXPECT_TRUE(logs.contains("trace|Layer " + ids[0].to_string() + " has no more jobs"));
    EXPECT_TRUE(logs.contains("trace|Successfully popped layer " + ids[0].debug_string() + " from head"));
    EXPECT_TRUE(logs.contains("trace|Successfully removed completed layer " + ids[0].to_string() + " from list"));
    EXPECT_TRUE(logs.contains("trace|Next layer is " + ids[1].to_string()));
    EXPECT_TRUE(logs.contains("info|Removed completed layer " + ids[0].to_string() + " from list"));
    EXPECT_TRUE(logs.contains("info|Next layer is " + ids[1].to_string()));
    EXPECT_TRUE(logs.contains("trace|Job completion acknowledged successfully"));
    EXPECT_GT(raw_->integer({"TTL", VProvingTaskStoreImpl::job_status_key(a.job_id)}), 3500);
    // The popped layer's queue is gone with it.
    const std::string name = layer_queue_name(ids[0]);
    EXPECT_EQ(raw_->integer({"EXISTS", "rsmq:" + name, "rsmq:" + name + ":Q"}), 0);
    EXPECT_EQ(raw_->integer({"SISMEMBER", "rsmq:QUEUES", name}), 0);
  }
  vyn_test::LogCapture logs{std::string(LOG_TARGET)};
  VJob b = claim("w");
  EXPECT_EQ(b.layer_id, ids[1]);
  ASSERT_TRUE(run(store_->acknowledge_job_completion(b, "w")));
  EXPECT_TRUE(logs.contains("info|All layers completed!"));
  EXPECT_TRUE(logs.contains("info|All layers completed (final check)!"));
  EXPECT_FALSE(*run(store_->peek_current_layer()));
}

TEST_F(TaskStoreTest, AcknowledgementOfAJobWhoseQueueIsGone) {
  auto ids = publish({{job(1)}, {job(2)}});
  VJob a = claim("w");
  const std::string name = layer_queue_name(ids[0]);
  raw_->command({"DEL", "rsmq:" + name, "rsmq:" + name + ":Q"});
  auto done = run(store_->acknowledge_job_completion(a, "w"));
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->status, Status::Completed);
  EXPECT_EQ(*run(store_->get_all_layers()), std::vector<TaskId>{ids[1]});  // counted as empty, and popped
}

TEST_F(TaskStoreTest, LastJobOfALaterLayerDoesNotPop) {
  auto ids = publish({{job(1)}, {job(2)}});
  // A job of the second layer acknowledged early (its claim came from an older head).
  ASSERT_TRUE(run(store_->set_job_status(VJobStatus::new_processing(job(2), "w"))));
  auto msg = raw_->strings({"ZRANGE", "rsmq:" + layer_queue_name(ids[1]), "0", "0"})[0];
  VJob b{job(2), ids[1], std::nullopt, msg};
  ASSERT_TRUE(run(store_->acknowledge_job_completion(b, "w")));
  EXPECT_EQ(*run(store_->get_all_layers()), ids);
}

TEST_F(TaskStoreTest, PopOnlyRemovesTheHead) {
  vyn_test::LogCapture logs{std::string(LOG_TARGET)};
  auto ids = publish({{job(1)}, {job(2)}});
  EXPECT_EQ(**run(store_->get_layer_rank(ids[1])), 1);
  EXPECT_FALSE(*run(store_->pop_current_layer(ids[1])));
  EXPECT_TRUE(logs.contains("warning|⚠️ Layer " + ids[1].debug_string() + " is at position 1, not at head"));
  const TaskId other = TaskId::new_random();
  EXPECT_FALSE(*run(store_->get_layer_rank(other)));
  EXPECT_FALSE(*run(store_->pop_current_layer(other)));
  EXPECT_TRUE(logs.contains("info|Layer " + other.debug_string() + " not found in sorted set"));
  EXPECT_EQ(**run(store_->pop_current_layer(ids[0])), ids[0]);
  EXPECT_EQ(*run(store_->get_all_layers()), std::vector<TaskId>{ids[1]});
  EXPECT_FALSE(*run(store_->is_layer_complete(ids[1])));
  EXPECT_TRUE(*run(store_->is_layer_complete(other)));  // no queue counts as complete
}

// ---- job dependency graph ----------------------------------------------------------------------

kvv::Bytes encoded(const VProvingJobGraph& g) {
  util::ByteWriter w;
  g.encode(w);
  return std::move(w).take();
}

TEST_F(TaskStoreTest, JobGraphSaveLoadClear) {
  vyn_test::LogCapture logs{std::string(LOG_TARGET)};
  ASSERT_TRUE(run(store_->save_job_dependency_graph(5)));
  EXPECT_EQ(encoded(*run(store_->load_job_dependency_graph(5))), encoded(VProvingJobGraph{}));
  EXPECT_TRUE(logs.contains("debug|Job graph saved for checkpoint_id: 5"));

  vyn_core::JobGraph d, u, g;
  d.add_edge(job(2), job(1));
  u.add_edge(job(4), job(3));
  g.add_node(job(5));
  ASSERT_TRUE(run(store_->set_job_dependency_graph(d, u, g)));
  ASSERT_TRUE(run(store_->save_job_dependency_graph(5)));
  VProvingJobGraph expect{d, u, g};
  EXPECT_EQ(encoded(*run(store_->load_job_dependency_graph(5))), encoded(expect));
  EXPECT_EQ(raw_->strings({"LRANGE", "tasks::job_graph_history", "0", "-1"}), (std::vector<std::string>{"5", "5"}));

  ASSERT_TRUE(run(store_->clear_job_dependency_graph(5)));
  ASSERT_TRUE(run(store_->clear_job_dependency_graph(6)));
  for (uint64_t cp : {5, 6}) {
    auto r = run(store_->load_job_dependency_graph(cp));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message,
              "Job dependency graph for checkpoint_id " + std::to_string(cp) + " has been removed from cache");
  }
  const auto full = encoded(expect);
  raw_->command({"SET", "tasks::7:graph", std::string(full.begin(), full.end() - 3)});
  auto bad = run(store_->load_job_dependency_graph(7));
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("Failed to deserialize job graph")) << bad.error().message;
}

TEST_F(TaskStoreTest, JobGraphHistoryKeepsItsNewestEntries) {
  for (uint64_t cp = 0; cp < JOB_GRAPH_HISTORY_KEPT + 10; ++cp) ASSERT_TRUE(run(store_->save_job_dependency_graph(cp)));
  auto history = raw_->strings({"LRANGE", "tasks::job_graph_history", "0", "-1"});
  ASSERT_EQ(history.size(), JOB_GRAPH_HISTORY_KEPT);
  EXPECT_EQ(history.front(), std::to_string(JOB_GRAPH_HISTORY_KEPT + 9));
  EXPECT_EQ(history.back(), "10");
}

// ---- inspection ----------------------------------------------------------------------------------

std::vector<std::string> report_of(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  bool in = false;
  for (const auto& l : lines) {
    if (l.find("=== Layer System Debug Report ===") != std::string::npos) in = true;
    if (in) out.push_back(l.ends_with('\n') ? l.substr(0, l.size() - 1) : l);
    if (l.find("=== End Debug Report ===") != std::string::npos) in = false;
  }
  return out;
}

TEST_F(TaskStoreTest, ReportOfNoLayers) {
  vyn_test::LogCapture logs{std::string(LOG_TARGET)};
  EXPECT_TRUE(run(store_->get_all_layers())->empty());
  ASSERT_TRUE(run(store_->debug_print_all_layers()));
  EXPECT_EQ(report_of(logs.lines()),
            (std::vector<std::string>{"info|=== Layer System Debug Report ===", "trace|Total layers in list: 0",
                                      "info|No current layer (list is empty)", "info|=== End Debug Report ==="}));
}

TEST_F(TaskStoreTest, ReportShowsEachLayerAndItsStatistics) {
  auto ids = publish({{}, {}, {}});
  const QueueId q = layer_queue_id(ids[0]);
  std::vector<std::string> msgs;
  for (int i = 0; i < 7; ++i) msgs.push_back(*run(store_->rsmq_queue().send_message(q, kvv::Bytes{1})));
  ASSERT_TRUE(run(store_->rsmq_queue().delete_message(q, msgs[0])));
  ASSERT_TRUE(run(store_->rsmq_queue().delete_message(q, msgs[1])));
  for (int i = 0; i < 7; ++i) ASSERT_TRUE(*run(store_->rsmq_queue().receive_message_with_id(q, 0ms)));
  std::this_thread::sleep_for(3ms);  // a message scored with this very millisecond counts as hidden
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(*run(store_->rsmq_queue().receive_message_with_id(q, 30s)));

  vyn_test::LogCapture logs{std::string(LOG_TARGET)};
  ASSERT_TRUE(run(store_->debug_print_all_layers()));
  std::vector<std::string> expect = {"info|=== Layer System Debug Report ===", "trace|Total layers in list: 3",
                                     "info|Current layer (head): " + ids[0].to_string()};
  const uint64_t stats[3][5] = {{5, 3, 2, 7, 9}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}};
  for (size_t i = 0; i < 3; ++i) {
    const auto id = ids[i].to_string();
    expect.push_back("info|Layer[" + std::to_string(i) + "]: " + id + " " + (i == 0 ? ">>> CURRENT <<<" : ""));
    expect.push_back("info|  ID: " + id);
    expect.push_back("info|  Queue statistics:");
    expect.push_back("info|    - Total messages: " + std::to_string(stats[i][0]));
    expect.push_back("info|    - Visible messages: " + std::to_string(stats[i][1]));
    expect.push_back("info|    - Hidden messages: " + std::to_string(stats[i][2]));
    expect.push_back("info|    - Total sent: " + std::to_string(stats[i][3]));
    expect.push_back("info|    - Total received: " + std::to_string(stats[i][4]));
  }
  expect.push_back("info|=== End Debug Report ===");
  EXPECT_EQ(report_of(logs.lines()), expect);
}

TEST_F(TaskStoreTest, ForeignMemberFailsTheReads) {
  auto ids = publish({{job(1)}});
  raw_->command({"ZADD", "tasks::layers_zset", "1e300", "not a layer id"});
  EXPECT_EQ(**run(store_->peek_current_layer()), ids[0]);
  EXPECT_FALSE(run(store_->get_all_layers()));
  EXPECT_FALSE(run(store_->debug_print_all_layers()));
  raw_->command({"ZADD", "tasks::layers_zset", "0", "short"});
  auto head = run(store_->peek_current_layer());
  ASSERT_FALSE(head);
  EXPECT_EQ(head.error().kind, TaskStoreErrorKind::Decode);
}

}  // namespace
