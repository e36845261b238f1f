// A block's proving through the task store: a processor's store publishes, the stores
// of two edges serve concurrent workers until every layer is done.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "support/asio_runner.hpp"
#include "support/log_capture.hpp"
#include "support/redis_server_fixture.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"

using namespace vyn_store::queue;
using namespace vyn_store::queue::task_queue;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

// Ids from here share goal 11 and differ just in the task index, so a job can be built again from
// its number for a map lookup: job(3) equals the id that publish() gave its fourth job.
VProvingJobDataID job(uint32_t index) {
  VProvingJobDataID id;
  id.goal_id = 11;
  id.task_index = index;
  return id;
}

// Passed to each store that this file opens, so that a connection that can't be made gives up
// after 2 seconds, with 20 ms between tries.
RedisPoolSettings short_waits() {
  RedisPoolSettings s;
  s.connection_timeout = 2000ms;
  s.connect_retry_pause = 20ms;
  return s;
}

// Shared by the concurrent workers, which write to both containers under mu. The test body reads
// them without the lock, which holds because run_workers() has waited for each worker by then.
struct Ledger {
  std::mutex mu;
  std::map<VProvingJobDataID, int> acks;
  std::vector<std::string> faults;

  // Takes mu itself, and std::mutex is not recursive, so a caller must not hold mu already.
  void fault(std::string f) {
    std::lock_guard l(mu);
    faults.push_back(std::move(f));
  }
};

// One Redis server serves the whole suite. The three stores are separate objects on the same URL
// and meet just in the server's data, as separate processes would.
class TaskBlockTest : public ::testing::Test {
 protected:
  // release() hands ownership to the static raw pointer, so the server lives until
  // TearDownTestSuite() deletes it.
  static void SetUpTestSuite() { server_ = vyn_test::RedisServer::start().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // Data left by the test before is flushed before any store opens. A failed ASSERT here makes
  // gtest skip the test body, so the bodies can use the stores without checking them.
  void SetUp() override {
    server_->flush_all();
    for (auto* s : {&processor_, &edge_a_, &edge_b_}) {
      auto r = run(VProvingTaskStoreImpl::create(server_->url(), 8, short_waits()));
      ASSERT_TRUE(r) << r.error().message;
      *s = *r;
    }
    raw_ = std::make_unique<vyn_test::RawRedis>(server_->admin_port());
  }

  // Lets a plain test body call a store coroutine and get its result back; the workers co_await
  // the same calls instead.
  template <class T>
  T run(asio::awaitable<T> op) {
    return runner_.run(std::move(op));
  }

  // Publishes one layer per size and returns the layer ids in that order. Job numbers run on
  // across layers: {6, 8, 4} gives jobs 0-5, 6-13 and 14-17. The check is an EXPECT because
  // gtest's ASSERT macros can't be used in a function that returns a value.
  std::vector<TaskId> publish(const std::vector<size_t>& sizes) {
    std::vector<VProvingTaskLayer> layers;
    std::vector<TaskId> ids;
    uint32_t next = 0;
    for (size_t n : sizes) {
      VProvingTaskLayer l{TaskId::new_random().uuid, {}, {}};
      for (size_t i = 0; i < n; ++i) l.job_ids.push_back(job(next++));
      // The id is read before the next line moves the layer away.
      ids.push_back(TaskId{l.id});
      layers.push_back(std::move(l));
    }
    auto r = run(processor_->save_task_topology_with_layers(std::move(layers)));
    EXPECT_TRUE(r) << r.error().message;
    return ids;
  }

  // Claims, checks and acknowledges until no layer is left or a claim fails. The store and name
  // are taken by value because the coroutine outlives the call that starts it; layers and ledger
  // are plain pointers, so the caller must keep both alive until the worker ends.
  static asio::awaitable<void> worker(std::shared_ptr<VProvingTaskStoreImpl> store, std::string name,
                                      const std::vector<TaskId>* layers, Ledger* ledger) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
      auto j = co_await store->claim_job_from_current_layer(name);
      if (!j) {
        ledger->fault("claim: " + j.error().message);
        co_return;
      }
      // No job to claim doesn't mean the block is done: other workers may still hold the last jobs
      // of the current layer, and the next one opens after them. A worker therefore leaves just
      // when the peek finds no layer or fails, and otherwise waits 1 ms and tries again.
      if (!*j) {
        auto head = co_await store->peek_current_layer();
        if (!head || !*head) co_return;
        timer.expires_after(1ms);
        co_await timer.async_wait(asio::use_awaitable);
        continue;
      }
      const VJob claimed = **j;
      // Every layer before the claimed one has left the list for good.
      auto listed = co_await store->get_all_layers();
      // Position of the claimed layer in publishing order. For a job of the third layer pos is 2,
      // so layers 0 and 1 must both be missing from the listing. An id that was not published
      // gives pos equal to the layer count, and then all layers are checked.
      const auto pos = std::find(layers->begin(), layers->end(), claimed.layer_id) - layers->begin();
      if (listed) {
        for (long k = 0; k < pos; ++k)
          if (std::find(listed->begin(), listed->end(), (*layers)[k]) != listed->end())
            ledger->fault("layer " + std::to_string(pos) + " claimed before layer " + std::to_string(k) + " popped");
      }
      // Ownership is checked while the job is still held, so this has to come before the
      // acknowledgement.
      auto v = co_await store->validate_job_ownership(claimed);
      if (!v || v->kind != JobValidationOutcomeKind::Valid) ledger->fault("validation of " + claimed.display());
      auto a = co_await store->acknowledge_job_completion(claimed, name);
      // The job stays out of acks as well, so a failure shows up both as a fault and as a missing
      // job.
      if (!a) {
        ledger->fault("ack: " + a.error().message);
        continue;
      }
      // Locked after the last co_await of the round and released at its end, so the mutex is not
      // held while the coroutine is suspended.
      std::lock_guard l(ledger->mu);
      ++ledger->acks[claimed.job_id];
    }
  }

  // Eight workers, half on each edge, until nothing is left.
  void run_workers(const std::vector<TaskId>& layers, Ledger& ledger) {
    // Odd workers use edge_a_ and even ones edge_b_, four on each.
    std::vector<std::future<void>> done;
    for (int w = 0; w < 8; ++w)
      done.push_back(asio::co_spawn(runner_.io(),
                                    worker(w % 2 ? edge_a_ : edge_b_, "worker-" + std::to_string(w), &layers, &ledger),
                                    asio::use_future));
    // Waiting on each future keeps layers and ledger, which the workers hold by pointer, alive
    // long enough, and get() rethrows an exception that escaped a worker.
    for (auto& f : done) f.get();
  }

  // The range is half open: 3 to 6 means jobs 3, 4 and 5. The size check at the end catches
  // acknowledgements of jobs outside it, which the loop would miss.
  void expect_each_once(const Ledger& ledger, uint32_t from, uint32_t to) {
    EXPECT_TRUE(ledger.faults.empty()) << testing::PrintToString(ledger.faults);
    for (uint32_t i = from; i < to; ++i) {
      auto it = ledger.acks.find(job(i));
      EXPECT_TRUE(it != ledger.acks.end() && it->second == 1) << "job " << i;
    }
    EXPECT_EQ(ledger.acks.size(), to - from);
  }

  static vyn_test::RedisServer* server_;
  // Members are destroyed in reverse order, so with the runner declared first, the stores and the
  // raw connection are gone before it is.
  vyn_test::AsioRunner runner_{4};
  std::shared_ptr<VProvingTaskStoreImpl> processor_, edge_a_, edge_b_;
  std::unique_ptr<vyn_test::RawRedis> raw_;
};
vyn_test::RedisServer* TaskBlockTest::server_ = nullptr;

TEST_F(TaskBlockTest, EightWorkersProveThreeLayers) {
  // The capture has to exist before the work starts, or the line looked for below would not be
  // recorded.
  vyn_test::LogCapture logs{std::string(LOG_TARGET)};
  auto layers = publish({6, 8, 4});
  // The first star unwraps the call's result, the second the optional layer inside it. Both edges
  // must see the first layer as current before any work is done.
  EXPECT_EQ(**run(edge_a_->peek_current_layer()), layers[0]);
  EXPECT_EQ(**run(edge_b_->peek_current_layer()), layers[0]);
  Ledger ledger;
  run_workers(layers, ledger);
  expect_each_once(ledger, 0, 18);
  EXPECT_TRUE(logs.contains("info|All layers completed!"));
  EXPECT_FALSE(*run(processor_->peek_current_layer()));
  EXPECT_EQ(raw_->integer({"SCARD", "rsmq:QUEUES"}), 0);  // every popped layer took its queue along
}

TEST_F(TaskBlockTest, EmptyMiddleLayerDoesNotStopTheBlock) {
  vyn_test::LogCapture logs{std::string(LOG_TARGET)};
  // The empty layer uses up no numbers, so the jobs are 0-4 and 5-9. It has no job whose
  // acknowledgement could remove it, so the log line below shows that it went another way.
  auto layers = publish({5, 0, 5});
  Ledger ledger;
  run_workers(layers, ledger);
  expect_each_once(ledger, 0, 10);
  EXPECT_TRUE(logs.contains("info|Removed completed layer " + layers[1].to_string() + " from list"));
  EXPECT_FALSE(*run(processor_->peek_current_layer()));
}

TEST_F(TaskBlockTest, LayerWhoseLastAcknowledgementFailedStillOpensTheNext) {
  auto layers = publish({3, 3});
  // All jobs of the first layer are claimed and two acknowledged, which leaves the third as the
  // one whose acknowledgement would finish the layer.
  std::vector<VJob> held;
  for (int i = 0; i < 3; ++i) held.push_back(**run(edge_a_->claim_job_from_current_layer("w")));
  ASSERT_TRUE(run(edge_a_->acknowledge_job_completion(held[0], "w")));
  ASSERT_TRUE(run(edge_a_->acknowledge_job_completion(held[1], "w")));
  // What an acknowledgement that failed after deleting its message leaves behind.
  auto status = **run(edge_a_->get_job_status(held[2].job_id));
  status.mark_completed();
  ASSERT_TRUE(run(edge_a_->set_job_status(status)));
  ASSERT_TRUE(run(edge_a_->rsmq_queue().delete_message(layer_queue_id(layers[0]), held[2].msg_id)));
  // The record says completed and the message is gone, yet the layer is still at the head, because
  // these direct steps don't pop it.
  EXPECT_EQ(**run(processor_->peek_current_layer()), layers[0]);
  auto retry = run(edge_a_->acknowledge_job_completion(held[2], "w"));
  ASSERT_FALSE(retry);  // the retry cannot pop it

  // The workers must get past the stuck layer by themselves. Jobs 0-2 were handled outside this
  // ledger, so just 3-5 may appear in it.
  Ledger ledger;
  run_workers(layers, ledger);
  expect_each_once(ledger, 3, 6);
  EXPECT_FALSE(*run(processor_->peek_current_layer()));
}

TEST_F(TaskBlockTest, ForgedMessageIdIsRefused) {
  vyn_test::LogCapture logs{std::string(LOG_TARGET)};
  // Two jobs in the first layer put both claimed messages in the same queue at once, so the forged
  // id names a message that really exists there.
  auto layers = publish({2, 1});
  VJob a = **run(edge_a_->claim_job_from_current_layer("wa"));
  VJob b = **run(edge_b_->claim_job_from_current_layer("wb"));
  const std::string q = "rsmq:" + layer_queue_name(layers[0]);
  // The score in the queue's sorted set is kept to compare later: a refused call must neither
  // remove B's message nor move its time.
  const std::string b_score = raw_->command({"ZSCORE", q, b.msg_id}).str;

  // A's job with B's message id: each half is real, just the pairing is wrong.
  VJob forged = a;
  forged.msg_id = b.msg_id;
  const std::string text = "message " + b.msg_id + " does not hold job " + forged.display();
  auto v = run(edge_a_->validate_job_ownership(forged));
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, text);
  EXPECT_EQ(v.error().kind, TaskStoreErrorKind::Ownership);
  auto ack = run(edge_a_->acknowledge_job_completion(forged, "wa"));
  ASSERT_FALSE(ack);
  EXPECT_EQ(ack.error().message, text);
  EXPECT_TRUE(logs.contains("warning|" + text));
  // Nothing changed: B's message is where it was, A is still being proven.
  EXPECT_EQ(raw_->command({"ZSCORE", q, b.msg_id}).str, b_score);
  EXPECT_EQ(raw_->integer({"HEXISTS", q + ":Q", b.msg_id}), 1);
  EXPECT_EQ(run(edge_a_->get_job_status(a.job_id))->value().status, Status::Processing);

  // Both real holders can still finish, and with that the next layer becomes current.
  ASSERT_TRUE(run(edge_a_->acknowledge_job_completion(a, "wa")));
  ASSERT_TRUE(run(edge_b_->acknowledge_job_completion(b, "wb")));
  EXPECT_EQ(**run(processor_->peek_current_layer()), layers[1]);
}

TEST_F(TaskBlockTest, ReclaimedJobRefusesItsFirstWorker) {
  auto layers = publish({1});
  VJob first = **run(edge_a_->claim_job_from_current_layer("w1"));
  // Makes the message claimable at once instead of waiting for its hold to run out: score 0 lies
  // far in the past, and XX changes an existing member without adding one.
  raw_->command({"ZADD", "rsmq:" + layer_queue_name(layers[0]), "XX", "0", first.msg_id});
  VJob second = **run(edge_b_->claim_job_from_current_layer("w2"));
  ASSERT_EQ(second.job_id, first.job_id);
  // The late first worker's proof still validates (the message is hidden) ...
  EXPECT_EQ(run(edge_a_->validate_job_ownership(first))->kind, JobValidationOutcomeKind::Valid);
  // ... but its acknowledgement is refused; the second worker's goes through.
  auto late = run(edge_a_->acknowledge_job_completion(first, "w1"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "Worker ID mismatch: job " + first.job_id.to_display_string() +
                                      " was claimed by w2 but w1 attempted to complete it");
  auto ok = run(edge_b_->acknowledge_job_completion(second, "w2"));
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_FALSE(*run(processor_->peek_current_layer()));
}

// redis-server killed while two edges claim and acknowledge: what it comes back with holds
// each claim and each acknowledgement whole or not at all, and the block then ends with
// every job completed once.
TEST(TaskStoreKill, KilledServerKeepsEachClaimAndAcknowledgementWhole) {
  // The data has to outlive the kill, since the checks after restart() read what the server kept.
  auto server = vyn_test::RedisServer::start({.persistent = true});
  vyn_test::AsioRunner runner{4};
  // Each call opens a new store, which gives separate edges and fresh ones after the restart. It
  // throws because an ASSERT can't be used in a lambda that returns a value.
  auto open = [&] {
    auto r = runner.run(VProvingTaskStoreImpl::create(server->url(), 8, short_waits()));
    if (!r) throw std::runtime_error(r.error().message);
    return *r;
  };
  constexpr uint32_t JOBS = 200;
  VProvingTaskLayer layer{TaskId::new_random().uuid, {}, {}};
  for (uint32_t i = 0; i < JOBS; ++i) layer.job_ids.push_back(job(i));
  const TaskId layer_id{layer.id};
  ASSERT_TRUE(runner.run(open()->save_task_topology_with_layers({layer})));

  // Each worker: claim, acknowledge, until the first failure.
  auto work = [&](std::vector<std::shared_ptr<VProvingTaskStoreImpl>> edges, std::atomic<int>& acked,
                  std::map<VProvingJobDataID, int>* acks, std::mutex* mu) {
    // Returns the futures without waiting, so the caller can kill the server while the workers
    // run; it must wait on them before acked, the map or the mutex go away. The lambda is passed
    // uncalled, so co_spawn keeps its captures alive as long as the coroutine runs.
    std::vector<std::future<void>> done;
    for (int w = 0; w < 8; ++w)
      done.push_back(asio::co_spawn(
          runner.io(),
          [store = edges[w % 2], name = "worker-" + std::to_string(w), &acked, acks, mu]() -> asio::awaitable<void> {
            for (;;) {
              auto j = co_await store->claim_job_from_current_layer(name);
              // A worker may stop at an empty claim here: there is one layer, and jobs still held
              // belong to workers that go on to acknowledge them.
              if (!j || !*j) co_return;
              auto a = co_await store->acknowledge_job_completion(**j, name);
              if (!a) co_return;
              ++acked;
              std::lock_guard l(*mu);
              ++(*acks)[(*j)->job_id];
            }
          },
          asio::use_future));
    return done;
  };
  std::atomic<int> acked{0};
  std::map<VProvingJobDataID, int> first_acks, second_acks;
  std::mutex mu;
  {
    auto done = work({open(), open()}, acked, &first_acks, &mu);
    // The deadline keeps a stalled run from hanging; the ASSERT after the block then reports it.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (acked.load() < 40 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    server->kill_now();
    // All workers must have ended before the restart, or one could go on against the new server
    // and blur what the kill left. It also makes first_acks readable without the lock.
    for (auto& f : done) f.get();
  }
  ASSERT_GE(acked.load(), 40);
  server->restart();

  vyn_test::RawRedis raw(server->admin_port());
  const std::string q = "rsmq:" + layer_queue_name(layer_id);
  auto t = raw.strings({"TIME"});
  // TIME returns seconds and microseconds, turned here into milliseconds to match the scores: 5
  // and 250000 give 5250. The server's clock is used because the scores are compared with it.
  const int64_t now = std::stoll(t[0]) * 1000 + std::stoll(t[1]) / 1000;
  std::map<VProvingJobDataID, std::pair<std::string, int64_t>> held;  // message id and score by job
  // The reply alternates member and score, hence the step of two.
  auto scored = raw.strings({"ZRANGE", q, "0", "-1", "WITHSCORES"});
  for (size_t i = 0; i + 1 < scored.size(); i += 2) {
    const std::string body = raw.command({"HGET", q + ":Q", scored[i]}).str;
    auto j = VJob::from_bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    ASSERT_TRUE(j) << j.error().message;
    held[j->job_id] = {scored[i], std::stoll(scored[i + 1])};
  }
  // Each job must fit one of three whole states. Message gone: completed, with no timeout key.
  // Score in the future: claimed, with a Processing record and a timeout key. Score already due:
  // untouched, with neither. Any mix would mean that a claim or an acknowledgement was kept in
  // part.
  int claimed = 0, completed = 0;
  for (uint32_t i = 0; i < JOBS; ++i) {
    SCOPED_TRACE("job " + std::to_string(i));
    auto record = raw.command({"GET", VProvingTaskStoreImpl::job_status_key(job(i))});
    const bool timeout = raw.integer({"EXISTS", VProvingTaskStoreImpl::job_timeout_key(job(i))}) == 1;
    std::optional<VJobStatus> status;
    if (!record.is_nil()) {
      auto s = VJobStatus::from_bytes(
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(record.str.data()), record.str.size()));
      ASSERT_TRUE(s);
      status = *s;
    }
    auto it = held.find(job(i));
    if (it == held.end()) {
      ASSERT_TRUE(status && status->status == Status::Completed);
      EXPECT_FALSE(timeout);
      ++completed;
    } else if (it->second.second > now) {
      ASSERT_TRUE(status && status->status == Status::Processing);
      EXPECT_TRUE(timeout);
      ++claimed;
      // Its 30 seconds over at once, for the rest of the block.
      raw.command({"ZADD", q, "XX", "0", it->second.first});
    } else {
      EXPECT_FALSE(status);
      EXPECT_FALSE(timeout);
    }
    EXPECT_LE(first_acks[job(i)], 1);
    // An acknowledgement that a worker saw succeed must have survived. The reverse isn't required,
    // since the kill can cut off the reply to one that was kept.
    if (first_acks[job(i)] == 1) EXPECT_EQ(it, held.end());
  }
  EXPECT_GE(completed, 40);

  // The block ends on fresh edges; no job completed before is done again.
  acked = 0;
  for (auto& f : work({open(), open()}, acked, &second_acks, &mu)) f.get();
  for (uint32_t i = 0; i < JOBS; ++i) {
    // held was filled before the second run, so a job missing from it was completed before the
    // kill and must get 0 new acknowledgements; the others get exactly 1.
    const bool before = !held.contains(job(i));
    EXPECT_EQ(second_acks[job(i)], before ? 0 : 1) << "job " << i;
  }
  EXPECT_EQ(raw.integer({"ZCARD", "tasks::layers_zset"}), 0);
}

}  // namespace
