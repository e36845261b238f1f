// Checkpoint backups and restores: a 100,000-pair change set written and read as JSON, the
// backup task uploading 1,000-pair checkpoints to s3rver on loopback, and a coordinator
// restore of 200 such checkpoints from s3rver into LMDB.

#include <benchmark/benchmark.h>

#include <deque>
#include <fstream>
#include <mutex>
#include <random>

#include <spdlog/spdlog.h>

#include "support/backup_await.hpp"
#include "support/checkpoint_records.hpp"
#include "support/realm_processor_world.hpp"
#include "support/s3_server_fixture.hpp"
#include "vyn_node/backup/recovery.hpp"
#include "vyn_node/backup/task.hpp"
#include "vyn_node/coordinator/processor/genesis.hpp"

namespace backup_bench {

namespace {

using namespace vyn_node::backup;
using namespace std::chrono_literals;

// The same size and seed give the same pairs on every run. Keys have 32 bytes and values 96, each
// byte the low eight bits of one generator step.
std::vector<Pair> random_pairs(size_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<Pair> out(n);
  for (auto& [k, v] : out) {
    k.resize(32);
    v.resize(96);
    for (auto& b : k) b = static_cast<uint8_t>(rng());
    for (auto& b : v) b = static_cast<uint8_t>(rng());
  }
  return out;
}

// Progress lines of every checkpoint would swamp the report.
struct QuietLogs {
  // Sets levels for the whole process. With no destructor to restore them, they stay at warn for
  // benchmarks that run later.
  QuietLogs() {
    spdlog::set_level(spdlog::level::warn);
    for (const char* t : {"vyn_node::coordinator::recovery", "vyn_node::realm::recovery"})
      varnak2::target_logger(t)->set_level(spdlog::level::warn);
  }
};

S3Client client_of(const vyn_test::S3Server& s3) {
  return S3Client(S3Settings{"us-east-1", s3.endpoint(), {vyn_test::S3Server::ACCESS_KEY, vyn_test::S3Server::SECRET_KEY, {}}});
}

void BM_ChangeSetWrite100k(benchmark::State& state) {
  // Built once outside the loop, so the timing holds the writing of the JSON and the release of
  // the text, not the random data.
  CheckpointBackup b{7, 1, random_pairs(100000, 1), {}};
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = to_json(b);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  // Millions of bytes, not MiB. The input never changes, so the size from the last iteration
  // stands for all.
  state.counters["json_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_ChangeSetWrite100k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChangeSetRead100k(benchmark::State& state) {
  // The text comes from to_json, so the reader is measured on exactly what the writer produces.
  const std::string text = to_json(CheckpointBackup{7, 1, random_pairs(100000, 2), {}});
  for (auto _ : state) {
    auto b = checkpoint_backup_from_json(text);
    if (!b) state.SkipWithError(b.error().c_str());
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_ChangeSetRead100k)->Unit(benchmark::kMillisecond)->UseRealTime();

// 25 checkpoints of 1,000 pairs handed to the task; timed until all are uploaded and indexed.
void BM_TaskUploads1kPairCheckpoints(benchmark::State& state) {
  QuietLogs quiet;
  constexpr uint64_t kCheckpoints = 25;
  auto s3 = vyn_test::S3Server::start("bench");
  const S3Client raw = client_of(*s3);
  // Runs on across iterations, which share one bucket: the first uploads checkpoints 1 to 25, the
  // second 26 to 50, so no iteration meets the numbers of another.
  uint64_t next = 1;
  for (auto _ : state) {
    // The source's callbacks hold references to these three. They are declared before the task and
    // so are destroyed after it.
    std::mutex mu;
    std::deque<BackupItem> items;
    bool closed = false;
    for (uint64_t i = 0; i < kCheckpoints; ++i)
      items.push_back({next + i, random_pairs(1000, next + i), {}});
    next += kCheckpoints;
    // The first callback hands over the oldest item, moved out of the queue. Its nullopt means
    // only that nothing is waiting; the second callback tells whether more can come.
    BackupSource source{[&]() -> std::optional<BackupItem> {
                          std::lock_guard l(mu);
                          if (items.empty()) return std::nullopt;
                          auto v = std::move(items.front());
                          items.pop_front();
                          return v;
                        },
                        [&] {
                          std::lock_guard l(mu);
                          // Both conditions are needed: closed alone would report the end while
                          // items still wait for their upload.
                          return closed && items.empty();
                        }};
    auto client = vyn_test::await(CoordinatorS3BackupClient::create("bench", raw));
    // The queue is already full and the client made, so the measured time starts with the task
    // itself.
    const auto start = std::chrono::steady_clock::now();
    CoordinatorBackupTask task(std::move(*client), source, BackupTaskTimings{20ms, 1000ms, 1ms});
    {
      std::lock_guard l(mu);
      // Set under the same lock the callbacks take, as they may run on another thread. From here
      // on, the source ends as soon as the queue is empty.
      closed = true;
    }
    if (!task.wait_until_done(300s)) state.SkipWithError("backups did not finish");
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // With UseManualTime this is the time reported, so generating the pairs and creating the
    // client do not count.
    state.SetIterationTime(s);
    // Each iteration overwrites the counter, leaving the last one's rate: 25 checkpoints in 0.5
    // seconds would show 50.
    state.counters["checkpoints_per_s"] = static_cast<double>(kCheckpoints) / s;
  }
}
BENCHMARK(BM_TaskUploads1kPairCheckpoints)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

// 200 checkpoints of 1,000 pairs each (in tables no record of the chain lives in) with their
// own records, committed from an empty genesis into a live store and backed up; timed: their
// replay into an empty LMDB store, each checked against its records.
void BM_CoordinatorRestore200x1k(benchmark::State& state) {
  QuietLogs quiet;
  constexpr uint64_t kCheckpoints = 200;
  auto s3 = vyn_test::S3Server::start("bench");
  const S3Client raw = client_of(*s3);
  // Lives outside the block below because every restore still needs the genesis file in it.
  realm_test::TempDir chain;
  const std::string genesis = (chain.path() / "config.json").string();
  {
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything opens it. It holds the same default configuration that initialises the live store;
    // replay starts from it and would not match another.
    std::ofstream(genesis) << "{\"genesis\": " << vyn_core::to_json_string(vyn_core::GenesisConfig{}) << "}";
    auto live = realm_test::open_lmdb(chain.path() / "live");
    auto journal = vyn_store::store::JournalStore::create(std::shared_ptr<kvv::KVVBinaryStore>(live));
    if (!vyn_test::await(vyn_node::coordinator::processor::initialize_store(*journal, vyn_core::GenesisConfig{})) ||
        !journal->flush_simple()) {
      state.SkipWithError("genesis failed");
      return;
    }
    RecoveryInfo info;
    for (uint64_t c = 1; c <= kCheckpoints; ++c) {
      for (auto& [k, v] : random_pairs(1000, c)) {
        // Bytes 0 and 1 are overwritten to choose the table, 200 to 207 by the third byte: a k[2]
        // of 13 gives 205. The other 30 bytes stay random.
        k[0] = 0;
        k[1] = static_cast<uint8_t>(200 + k[2] % 8);
        (void)journal->set(k, v);
      }
      // Goes into the same journal before the flush, so one change set carries the checkpoint's
      // pairs together with its records.
      realm_test::commit_checkpoint_records(*journal, c);
      auto flushed = journal->flush_simple();
      if (!flushed) {
        state.SkipWithError("flush failed");
        return;
      }
      // The two halves of the flush are moved out separately: the second goes in whole here, the
      // first pair by pair below.
      CheckpointBackup b{c, 0, {}, std::move(flushed->second)};
      for (auto& p : flushed->first) b.pair_to_set.emplace_back(std::move(p.key), std::move(p.value));
      if (!vyn_test::await(raw.put_object("bench", coordinator_changes_key(c), to_json(b), "application/json")))
        state.SkipWithError("upload failed");
      info.checkpoints_available.push_back(c);
    }
    info.latest_checkpoint = kCheckpoints;
    // Written once every change set has been put, since it lists checkpoints 1 to 200 as
    // available.
    vyn_test::await(raw.put_object("bench", coordinator_recovery_info_key(), to_json(info), "application/json"));
  }
  for (auto _ : state) {
    // A new directory for each iteration, so that no replay finds the checkpoints of the one
    // before. Declared before the store, it is removed after the store is released.
    realm_test::TempDir dir;
    auto store = realm_test::open_lmdb(dir.path());
    auto client = vyn_test::await(CoordinatorS3BackupClient::create("bench", raw));
    auto m = CoordinatorRecoveryManager::from_parts(std::move(*client), store, genesis);
    // Opening LMDB and creating the client come before the clock starts; only the sync is
    // reported.
    const auto start = std::chrono::steady_clock::now();
    auto r = vyn_test::await(m.sync_from_s3(std::nullopt));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
}
// Two iterations are fixed by hand, as manual time leaves the long untimed set-up out of the
// library's reckoning.
BENCHMARK(BM_CoordinatorRestore200x1k)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace backup_bench
