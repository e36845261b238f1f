#pragma once
// A coordinator over real stores: one redis-server per suite, an LMDB file in a
// temporary directory per test, the processor context on both, and a stand-in worker
// that claims every published job and stores a made-up proof for it (notify jobs
// complete the goal, barriers are acknowledged as they are).

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <thread>

#include "support/asio_runner.hpp"
#include "support/redis_server_fixture.hpp"
#include "vyn_node/config/options.hpp"
#include "vyn_node/coordinator/processor/genesis.hpp"
#include "vyn_node/coordinator/state/processor.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"
#include "vyn_store/fault.hpp"
#include "vyn_store/store/vyn_store.hpp"

namespace coordinator_test {

using namespace vyn_node::coordinator;
using state::CoordinatorProcessorContext;
using vyn_core::VHashOut;
using vyn_core::VProvingJobDataID;
using R = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;
using W = vyn_store::store::coordinator::VYNCoordinatorStoreWriterAsyncImm;
using T = vyn_core::ProvingJobCircuitType;
using F = field::GoldilocksField;
using vyn_store::queue::ProofStoreRedisAsync;
using vyn_store::queue::task_queue::VProvingTaskStoreImpl;

inline VHashOut h(uint64_t a, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0) { return VHashOut::from_elements(a, b, c, d); }

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vyn-coord-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline vyn_store::store::Backend lmdb_backend(const std::filesystem::path& dir) {
  return vyn_store::store::Backend{vyn_store::store::LmdbxConfig{(dir / "db").string(), 1}};
}

// A proof with n public inputs: 0..7 from the seed, 8..10 ones (one job each).
inline varnak2::ProofWithPublicInputs fake_proof(uint64_t seed, size_t n = 19) {
  varnak2::ProofWithPublicInputs p;
  for (size_t i = 0; i < n; ++i) p.public_inputs.push_back(F{i >= 8 && i <= 10 ? 1 : seed * 31 + i});
  return p;
}

// Claims jobs until stopped; what it did is counted.
class StandInWorker {
 public:
  StandInWorker(vyn_test::AsioRunner& runner, std::shared_ptr<VProvingTaskStoreImpl> tasks, ProofStoreRedisAsync store)
      : runner_(runner), tasks_(std::move(tasks)), store_(std::move(store)) {
    thread_ = std::thread([this] { loop(); });
  }
  ~StandInWorker() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Proofs of jobs of these circuit types are not made (the block's wait runs out).
  std::atomic<int> skip_type{-1};
  std::atomic<int> proofs{0}, acknowledged{0}, notified{0};
  // No claims once this many proofs are made (a test holds the block there).
  std::atomic<int> max_proofs{1 << 30};
  // How long each job takes before its acknowledgement.
  std::atomic<int> pause_ms{0};

 private:
  void loop() {
    while (!stop_) {
      if (proofs.load() >= max_proofs.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      auto job = runner_.run(tasks_->claim_job_from_current_layer("stand-in"));
      if (!job || !*job) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        continue;
      }
      const auto& j = **job;
      if (j.job_id.topic == vyn_core::VJobTopic::NotifyCoordinatorComplete) {
        (void)runner_.run(store_.notify_core_goal_completed_imm(j.job_id));
        ++notified;
      } else if (j.job_id.topic == vyn_core::VJobTopic::GenerateStandardProof) {
        if (static_cast<int>(j.job_id.circuit_type) == skip_type.load()) continue;
        (void)runner_.run(store_.set_proof_by_id(state::output_id(j.job_id), fake_proof(j.job_id.task_index + 1)));
        ++proofs;
      }
      if (const int pause = pause_ms.load(); pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      auto ack = runner_.run(tasks_->acknowledge_job_completion(j, "stand-in"));
      if (ack) ++acknowledged;
    }
  }
  vyn_test::AsioRunner& runner_;
  std::shared_ptr<VProvingTaskStoreImpl> tasks_;
  ProofStoreRedisAsync store_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The role's options over a redis-server and an LMDB folder, queues under "cq", no
// configuration file.
inline vyn_node::config::CoordinatorProcessorArgs processor_args(const std::string& redis_url,
                                                                 const std::filesystem::path& dir) {
  vyn_node::config::CoordinatorProcessorArgs a;
  a.redis_uri = redis_url;
  a.redis_pool_size = 4;
  a.backend.database = vyn_store::store::DatabaseKind::Lmdbx;
  a.backend.lmdbx.lmdbx_path = (dir / "db").string();
  a.backend.lmdbx.lmdbx_mmap_size_gb = 1;
  a.queue_args.queue_biz_key = "cq";
  a.config_path = (dir / "missing.json").string();
  return a;
}

// Polls `p` every 50 ms for up to a minute.
template <class Pred>
bool eventually(Pred p) {
  for (int i = 0; i < 1200; ++i) {
    if (p()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The stores of a stand-in for another process (a worker): a thread of their own whose
// commands the store fault seam neither counts nor fails.
struct OtherProcessStores {
  vyn_test::AsioRunner runner{1};
  std::optional<ProofStoreRedisAsync> queue;
  std::shared_ptr<VProvingTaskStoreImpl> tasks;

  void open(const std::string& redis_url) {
    runner.run([]() -> boost::asio::awaitable<void> {
      vyn_store::fault::exempt_this_thread();
      co_return;
    }());
    auto pool = runner.run(vyn_store::queue::new_redis_async_pool(redis_url, 4));
    ASSERT_TRUE(pool) << pool.error().message;
    queue.emplace("cq", *pool);
    auto ts = runner.run(VProvingTaskStoreImpl::create(redis_url, 4));
    ASSERT_TRUE(ts) << ts.error().message;
    tasks = *ts;
  }
  void close() {
    tasks.reset();
    queue.reset();
  }
};

class CoordinatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = vyn_test::RedisServer::start().release(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    server_->flush_all();
    auto pool = runner_.run(vyn_store::queue::new_redis_async_pool(server_->url(), 8));
    ASSERT_TRUE(pool) << pool.error().message;
    queue_.emplace("cq", *pool);
    auto ts = runner_.run(VProvingTaskStoreImpl::create(server_->url(), 4));
    ASSERT_TRUE(ts) << ts.error().message;
    tasks_ = *ts;
    open_store();
    auto init = runner_.run(processor::initialize_store(*journal_, std::nullopt));
    ASSERT_TRUE(init) << init.error().message;
    ASSERT_TRUE(journal_->flush_simple());
    ctx_.emplace(journal_, *queue_, tasks_, nullptr, processor::CoordinatorConfig::get_standard());
    ctx_->job_wait = std::chrono::seconds(30);
  }
  void TearDown() override {
    ctx_.reset();
    journal_.reset();
    queue_.reset();
    tasks_.reset();
  }
  void open_store() {
    auto store = vyn_store::store::VYNStore::open(lmdb_backend(dir_.path()));
    ASSERT_TRUE(store) << store.error().message;
    journal_ = vyn_store::store::JournalStore::create(std::move(*store));
  }

  template <class V>
  V run(boost::asio::awaitable<V> op) {
    return runner_.run(std::move(op));
  }
  template <class V>
  V ok(vyn_core::Task<V> op) {
    auto r = runner_.run(std::move(op));
    if (!r) throw std::runtime_error("task failed: " + r.error().message);
    if constexpr (!std::is_void_v<V>) return std::move(*r);
  }
  const ProofStoreRedisAsync& queue() const { return *queue_; }

  static inline vyn_test::RedisServer* server_ = nullptr;
  vyn_test::AsioRunner runner_{3};
  TempDir dir_;
  std::optional<ProofStoreRedisAsync> queue_;
  std::shared_ptr<VProvingTaskStoreImpl> tasks_;
  std::shared_ptr<vyn_store::store::JournalStore> journal_;
  std::optional<CoordinatorProcessorContext> ctx_;
};

}  // namespace coordinator_test
