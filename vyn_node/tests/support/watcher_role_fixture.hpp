/*
 * Runs a watcher service inside the test process against a Redis server, a telemetry sink in a
 * child process and a store whose reads can be held or failed. SetUp brings these up without a
 * service; a test then calls start(), which keeps the service in service_, or build() when it
 * wants the error of a failed creation. The send and process_next helpers go through the queue of
 * service_, so they need start() first. Coroutines run on runner_ while the test thread blocks for
 * their results, and Background takes the ones that run until cancelled.
 */
#pragma once
// A watcher service over a real redis-server, the telemetry sink and an in-memory store.

#include <future>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "support/asio_runner.hpp"
#include "support/log_capture.hpp"
#include "support/redis_server_fixture.hpp"
#include "support/watcher_role_support.hpp"
#include "vyn_node/watcher/watcher_service.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"

namespace vyn_test {

namespace w = vyn_node::watcher;
namespace ws = vyn_node::watcher_service;

// Ids differ by goal and task alone, so two calls with the same arguments name the same job.
inline vyn_core::VProvingJobDataID job(uint64_t goal, uint32_t task = 3) {
  vyn_core::VProvingJobDataID id;
  id.goal_id = goal;
  id.circuit_type = vyn_core::ProvingJobCircuitType::GUTATwoGUTA;
  id.group_id = 1;
  id.task_index = task;
  return id;
}

// Periods short enough for a test to see several rounds; the fields not set here keep their
// defaults.
inline w::WatcherTimings fast_timings() {
  w::WatcherTimings t;
  t.receive_error_wait = std::chrono::milliseconds(200);
  t.task_period = std::chrono::milliseconds(50);
  t.block_period = std::chrono::milliseconds(50);
  t.fetch_timeout = std::chrono::milliseconds(200);
  t.fetch_backoff = std::chrono::milliseconds(300);
  t.backup_retry_base = std::chrono::milliseconds(10);
  t.pool_connection_timeout = std::chrono::milliseconds(2000);
  return t;
}

// Runs a coroutine in the background until cancelled; the destructor cancels and waits.
class Background {
 public:
  Background(AsioRunner& runner, boost::asio::awaitable<vyn_node::NodeResult<void>> op) {
    // A cancellation signal is not thread-safe, so the coroutine and the emit that stop() posts
    // share one strand.
    auto strand = boost::asio::make_strand(runner.executor());
    boost::asio::co_spawn(strand, std::move(op),
                          boost::asio::bind_cancellation_slot(
                              signal_.slot(), [p = promise_](std::exception_ptr e, vyn_node::NodeResult<void> r) {
                                // An exception is turned into an error result, so the future
                                // yields a NodeResult however the coroutine ends. The handler owns
                                // a share of the promise and does not reach it through the
                                // Background object.
                                if (e) p->set_value(std::unexpected(vyn_node::NodeError("exception")));
                                else p->set_value(std::move(r));
                              }));
    strand_ = strand;
  }
  ~Background() { stop(); }
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    boost::asio::post(strand_, [this] { signal_.emit(boost::asio::cancellation_type::terminal); });
    done_.wait_for(std::chrono::seconds(30));
  }
  // The outcome once it ended by itself.
  std::optional<vyn_node::NodeResult<void>> wait(std::chrono::milliseconds limit) {
    // Running out of time changes nothing: the coroutine goes on, and wait() may be called again.
    if (done_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    // get() leaves the future without a state, so a later stop() or the destructor must not wait
    // on it; the flag makes them return at once. For the same reason wait() must not be called
    // again after it has returned an outcome.
    stopped_ = true;
    return done_.get();
  }

 private:
  boost::asio::cancellation_signal signal_;
  std::shared_ptr<std::promise<vyn_node::NodeResult<void>>> promise_ =
      std::make_shared<std::promise<vyn_node::NodeResult<void>>>();
  // Initialised from promise_, which therefore has to be declared before it.
  std::future<vyn_node::NodeResult<void>> done_ = promise_->get_future();
  boost::asio::any_io_executor strand_;
  bool stopped_ = false;
};

class WatcherFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    redis_ = RedisServer::start(redis_options());
    raw_ = std::make_unique<RawRedis>(redis_->admin_port());
    sink_ = std::make_unique<TelemetrySink>(dir_.path());
    store_ = std::make_shared<GatedStore>();
  }
  void TearDown() override {
    if (service_) {
      // Per-message tasks hold the service: let them end before the runner goes.
      eventually([&] { return service_->running_tasks() == 0; });
    }
    store_->release();
    service_.reset();
  }
  // SetUp calls this, not the constructor, so the override of a derived fixture takes effect.
  virtual RedisServerOptions redis_options() { return {}; }

  w::WatcherConfig config(w::NodeType type = w::NodeType::Coordinator, std::string node_id = "node-a") {
    w::WatcherConfig c;
    c.node_id = std::move(node_id);
    c.node_type = type;
    c.api_endpoint = sink_->url();
    c.redis_url = redis_->url();
    c.redis_pool_size = 8;
    c.block_sync_interval = 1;
    return c;
  }

  // Only the checkpoint id is set. A failed assertion here ends this helper but not the test that
  // called it.
  void write_block_state(uint64_t checkpoint) {
    vyn_core::VYNL2BlockState s;
    s.checkpoint_id = checkpoint;
    auto r = runner_.run(vyn_store::store::coordinator::VYNCoordinatorStoreWriterAsyncImm::set_l2_block_state_imm(*store_, s));
    ASSERT_TRUE(r) << r.error().message;
  }

  // Returns a creation error to the caller and leaves service_ alone, for tests of a configuration
  // that is refused.
  vyn_node::NodeResult<std::shared_ptr<w::WatcherService>> build(w::WatcherConfig c, w::WatcherTimings t = fast_timings()) {
    return runner_.run(w::WatcherService::create_with_store(std::move(c), t, store_));
  }
  // Throws on a creation error. The reference is to the fixture's own member, so a second start()
  // also changes what an earlier caller's reference sees.
  std::shared_ptr<w::WatcherService>& start(w::WatcherConfig c, w::WatcherTimings t = fast_timings()) {
    auto s = build(std::move(c), t);
    if (!s) throw std::runtime_error(s.error().debug());
    service_ = std::move(*s);
    return service_;
  }

  // Sends one message through the edges' client.
  std::string send(const ws::WatcherMessage& m) {
    auto bytes = ws::encode_watcher_message(m);
    return send_bytes(std::move(bytes));
  }
  // Takes the bytes as they are, so a test can also queue a body that does not decode as a
  // message.
  std::string send_bytes(std::vector<uint8_t> bytes) {
    auto id = runner_.run(service_->queue()->send_message(service_->queue_id(), std::move(bytes)));
    if (!id) throw std::runtime_error(id.error().message);
    return *id;
  }
  // Receives the next message and processes it in place, as one spawned task would.
  std::string process_next() {
    auto m = runner_.run(service_->queue()->receive_message_with_id(service_->queue_id(), std::chrono::milliseconds(0)));
    // An empty queue is an error here, not a reason to wait: the message must have been sent
    // before.
    if (!m || !*m) throw std::runtime_error("no message to process");
    // Copied now, because the message is moved into the processing call below.
    const std::string id = (*m)->id;
    runner_.run(service_->process_single_message(std::move(**m)));
    return id;
  }
  std::map<std::string, std::string> hash(const std::string& key) {
    std::map<std::string, std::string> out;
    for (auto& [k, v] : raw_->hgetall(key)) out[k] = v;
    return out;
  }

  // Members are destroyed from the last to the first: the service, then the runner, the store, the
  // sink and Redis. The directory goes last, since the sink's log lies in it.
  TempDir dir_;
  std::unique_ptr<RedisServer> redis_;
  std::unique_ptr<RawRedis> raw_;
  std::unique_ptr<TelemetrySink> sink_;
  std::shared_ptr<GatedStore> store_;
  AsioRunner runner_{3};
  std::shared_ptr<w::WatcherService> service_;
};

}  // namespace vyn_test
