// The backup task over a real S3-compatible server: order, folding of one checkpoint's
// requests, retries, a storage outage that leaves no hole, and each request failing once.

#include <gtest/gtest.h>

#include <thread>

#include <deque>
#include <map>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "support/backup_await.hpp"
#include "support/fault_proxy.hpp"
#include "support/fault_sweep.hpp"
#include "support/s3_server_fixture.hpp"
#include "vyn_node/backup/task.hpp"

using namespace vyn_node::backup;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

using vyn_test::await;

// The error is recognised by its exact message, so a change to that wording in the client must be
// made here too.
bool stale(const BackupError& e) { return e.message == "Failed to read S3 response body"; }

// Fixes the predicate for this file's reads, so a caller passes only a callable that starts a new
// read each time it is called.
template <class Make>
auto settled(Make make) {
  return vyn_test::settled(make, stale);
}

// The processor's end of the hand-over.
using Source = vyn_test::BackupItemSource;

// The member order matters: raw takes its endpoint from s3, so the server must be declared, and
// thus started, first.
struct Fixture {
  std::unique_ptr<vyn_test::S3Server> s3 = vyn_test::S3Server::start("backups");
  S3Client raw{S3Settings{"us-east-1", s3->endpoint(), {vyn_test::S3Server::ACCESS_KEY, vyn_test::S3Server::SECRET_KEY, {}}}};
  // Each call creates a separate client on the same bucket, so a test can hand one to the task and
  // read the results back through another.
  template <class Side>
  S3BackupClient<Side> client(uint32_t realm = 0) {
    return std::move(await(S3BackupClient<Side>::create("backups", raw, realm)).value());
  }
};

const BackupTaskTimings kFast{10ms, 300ms, 5ms};

// Polls up to 600 times with 50 ms between tries, so it gives up after 30 seconds plus the time
// spent in the calls themselves.
bool eventually(const std::function<bool()>& f) {
  for (int i = 0; i < 600; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

}  // namespace

// Traced by key: 2 is written by both and takes the later 21; 3 is written, then removed, so it
// appears only among the removals; 4 is removed, then written, so it appears only among the
// writes; 5 and 9 stay removed. Both lists come out in key order.
TEST(BackupFold, LaterWritesAndRemovalsWin) {
  BackupItem a{7, {{{1}, {10}}, {{2}, {20}}, {{3}, {30}}}, {{4}, {5}}};
  BackupItem b{7, {{{2}, {21}}, {{4}, {40}}, {{6}, {60}}}, {{3}, {9}}};
  auto f = fold(a, b);
  EXPECT_EQ(f.checkpoint_id, 7u);
  EXPECT_EQ(f.pair_to_set, (std::vector<Pair>{{{1}, {10}}, {{2}, {21}}, {{4}, {40}}, {{6}, {60}}}));
  EXPECT_EQ(f.removed_keys, (std::vector<Bytes>{{3}, {5}, {9}}));
  EXPECT_EQ(fold(BackupItem{1, {}, {}}, BackupItem{1, {}, {}}), (BackupItem{1, {}, {}}));
}

TEST(BackupTask, RealmRequestsOfOneCheckpointAreUploadedAsTheirFold) {
  Fixture f;
  Source src;
  RealmBackupTask task(f.client<RealmSide>(5), src.source(), kFast);
  // A checkpoint's sync, then its confirmed block, under one id.
  src.send({12, {{{1}, {1}}, {{2}, {2}}}, {}});
  // Key 2 is overwritten with 3 and key 1 is removed, so the stored checkpoint 12 must hold one
  // write and one removal, with no trace of the first values.
  src.send({12, {{{2}, {3}}}, {{1}}});
  src.send({13, {{{9}, {9}}}, {}});
  // The task finishes only after its source is closed and drained, so the close has to come before
  // the wait.
  src.close();
  ASSERT_TRUE(task.wait_until_done(60s));
  auto c = f.client<RealmSide>(5);
  auto twelve = settled([&] { return c.fetch_checkpoint_backup(12); }).value();
  EXPECT_EQ(twelve.realm_id, 5u);
  EXPECT_EQ(twelve.pair_to_set, (std::vector<Pair>{{{2}, {3}}}));
  EXPECT_EQ(twelve.removed_keys, (std::vector<Bytes>{{1}}));
  EXPECT_EQ(settled([&] { return c.fetch_recovery_info(); }).value().checkpoints_available, (std::vector<uint64_t>{12, 13}));
}

TEST(BackupTask, ASuccessorOfAnUploadedCheckpointCarriesBoth) {
  Fixture f;
  Source src;
  RealmBackupTask task(f.client<RealmSide>(1), src.source(), kFast);
  src.send({4, {{{1}, {1}}}, {}});
  auto c = f.client<RealmSide>(1);
  // Waits until the first request can be read from storage. Sent earlier, the second could be
  // folded with it while both were still queued, and the case of an already uploaded checkpoint
  // would go untested.
  ASSERT_TRUE(eventually([&] { return bool(settled([&] { return c.fetch_checkpoint_backup(4); })); }));
  src.send({4, {{{2}, {2}}}, {}});
  src.close();
  ASSERT_TRUE(task.wait_until_done(60s));
  EXPECT_EQ(settled([&] { return c.fetch_checkpoint_backup(4); }).value().pair_to_set, (std::vector<Pair>{{{1}, {1}}, {{2}, {2}}}));
}

TEST(BackupTask, AnOutageLeavesNoHole) {
  Fixture f;
  Source src;
  // The task's client is created while the server is still up; the outage begins only afterwards.
  CoordinatorBackupTask task(f.client<CoordinatorSide>(), src.source(), kFast);
  f.s3->kill();
  src.send({1, {{{1}, {1}}}, {}});
  // A checkpoint without changes must be listed as well, or the sequence of available checkpoints
  // would have a gap at 2.
  src.send({2, {}, {}});
  src.send({3, {{{3}, {3}}}, {}});
  // Every attempt fails while the storage is down; nothing is skipped.
  std::this_thread::sleep_for(500ms);
  // Half a second of failures is longer than each of the task's timings in kFast, and the task
  // must still be running.
  EXPECT_FALSE(task.done());
  f.s3->restart();
  src.close();
  ASSERT_TRUE(task.wait_until_done(60s));
  auto c = f.client<CoordinatorSide>();
  auto info = settled([&] { return c.fetch_recovery_info(); }).value();
  EXPECT_EQ(info.checkpoints_available, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(info.latest_checkpoint, 3u);
  EXPECT_EQ(settled([&] { return c.fetch_checkpoint_backup(3); }).value().pair_to_set, (std::vector<Pair>{{{3}, {3}}}));
}

// The sender may drop its kept copy of a change set once it is reported: never during an
// outage, and in order once the storage is back.
TEST(BackupTask, AnUploadIsReportedOnlyOnceStored) {
  Fixture f;
  Source src;
  // The callback appends while this test reads, hence the lock. The mutex and the list are
  // declared before the task, so they are destroyed after it and the references captured by the
  // callback stay valid for its whole life.
  std::mutex mu;
  std::vector<uint64_t> reported;
  auto source = src.source();
  source.uploaded = [&](uint64_t id) {
    std::lock_guard l(mu);
    reported.push_back(id);
  };
  RealmBackupTask task(f.client<RealmSide>(2), std::move(source), kFast);
  f.s3->kill();
  src.send({5, {{{1}, {1}}}, {}});
  src.send({6, {}, {}});
  std::this_thread::sleep_for(500ms);
  {
    std::lock_guard l(mu);
    // Nothing may be reported during the outage: a report lets the sender drop its copy, which at
    // this point would be the only one.
    EXPECT_TRUE(reported.empty());
  }
  f.s3->restart();
  src.close();
  ASSERT_TRUE(task.wait_until_done(60s));
  std::lock_guard l(mu);
  EXPECT_EQ(reported, (std::vector<uint64_t>{5, 6}));
}

TEST(BackupTask, StopsOnceTheSourceClosesAndDrains) {
  Fixture f;
  Source src;
  CoordinatorBackupTask task(f.client<CoordinatorSide>(), src.source(), kFast);
  // Five requests without changes still count as five checkpoints, each listed in the recovery
  // info.
  for (uint64_t cp = 1; cp <= 5; ++cp) src.send({cp, {}, {}});
  src.close();
  ASSERT_TRUE(task.wait_until_done(60s));
  EXPECT_EQ(task.pending(), 0u);
  auto c = f.client<CoordinatorSide>();
  EXPECT_EQ(settled([&] { return c.fetch_recovery_info(); }).value().checkpoints_available.size(), 5u);
}

TEST(BackupTask, SetUpFromTheEnvironment) {
  Fixture f;
  Source src;
  // The returned lookup holds its own copy of the map, so it stays usable after the temporary
  // argument is gone.
  auto env = [&](std::map<std::string, std::string> vars) -> EnvLookup {
    return [vars](const std::string& n) -> std::optional<std::string> {
      auto it = vars.find(n);
      if (it == vars.end()) return std::nullopt;
      return it->second;
    };
  };
  // No bucket variable, or a bucket that is not there: no task, the processor goes on.
  EXPECT_EQ(await(start_backup_task_with<CoordinatorSide>(f.raw, src.source(), 0, env({}))), nullptr);
  // The bucket name is set but no such bucket exists on the server; the result is a null task, the
  // same as with no name at all.
  EXPECT_EQ(await(start_backup_task_with<CoordinatorSide>(f.raw, src.source(), 0, env({{"VYN_BACKUP_BUCKET", "nope"}}))),
            nullptr);
  // The environment's chain, up to the server.
  auto chain = env({{"VYN_BACKUP_BUCKET", "backups"}, {"AWS_ACCESS_KEY_ID", "S3RVER"}, {"AWS_SECRET_ACCESS_KEY", "S3RVER"},
                    {"AWS_ENDPOINT_URL", f.s3->endpoint()}, {"AWS_EC2_METADATA_DISABLED", "true"}});
  // Unlike the calls above, this one is given no client, so endpoint and credentials have to come
  // from the lookup alone.
  auto task = await(start_backup_task<RealmSide>(src.source(), 2, chain, kFast));
  ASSERT_NE(task, nullptr);
  src.send({3, {{{1}, {2}}}, {}});
  src.close();
  ASSERT_TRUE(task->wait_until_done(60s));
  auto realm2 = f.client<RealmSide>(2);
  EXPECT_TRUE(settled([&] { return realm2.fetch_checkpoint_backup(3); }));
}

// The task as it runs: each request of one upload to the storage fails once, refused or
// with its reply lost (the storage has stored it); the task keeps running, the next
// checkpoint handed over is uploaded and reported, and every one is stored and indexed.
TEST(BackupTask, EachRequestOfAnUploadFailingOnceLeavesTheTaskRunningAndTheNextUploaded) {
  Fixture f;
  vyn_test::FaultProxy proxy(f.s3->port());
  // Only the task's client goes through the proxy. The reads at the end use the fixture's direct
  // client, so injected faults and the request count concern the task's traffic alone.
  S3Client through{S3Settings{"us-east-1", proxy.endpoint(), {vyn_test::S3Server::ACCESS_KEY, vyn_test::S3Server::SECRET_KEY, {}}}};
  auto client = std::move(await(S3BackupClient<RealmSide>::create("backups", through, 3)).value());
  Source src;
  std::atomic<uint64_t> reported{0};
  auto source = src.source();
  // Keeps the highest id reported, so the progress seen by the sweep never moves backwards.
  source.uploaded = [&](uint64_t id) { reported.store(std::max(reported.load(), id)); };
  RealmBackupTask task(std::move(client), std::move(source), kFast);
  uint64_t sent = 0;
  // The sweep drives the task through these callbacks: it asks for a new checkpoint, watches the
  // reported id, and arms the proxy to fail a chosen request.
  vyn_test::sweep_running_role(
      {.progress = [&] { return reported.load(); },
       .ask = [&] {
         ++sent;
         // The key is the id's low byte, so it would repeat after 255 checkpoints; that is
         // harmless, since each checkpoint is compared with its own pair only.
         src.send({sent, {{{static_cast<uint8_t>(sent)}, {7}}}, {}});
       },
       .running = [&] { return !task.done(); },
       .end = [] { return std::string("the task ended"); },
       .ask_while_armed = true,
       .seam = {.arm = [&](uint64_t k, vyn_store::fault::Mode m) { proxy.arm(k, m); },
                .disarm = [&] { proxy.disarm(); },
                .fired = [&] { return proxy.fired(); },
                .count = [&] { return proxy.count(); },
                .reset_count = [&] { proxy.reset_count(); }}},
      0ms);
  // The last checkpoint may still be uploading when the sweep returns, so the contents are read
  // only after its id has been reported.
  ASSERT_TRUE(eventually([&] { return reported.load() == sent; }));
  auto c = f.client<RealmSide>(3);
  std::vector<uint64_t> all(sent);
  // Ids are handed out from 1 without gaps, so the index must list exactly 1 to sent; a checkpoint
  // lost to a fault would show up as a missing number.
  for (uint64_t i = 0; i < sent; ++i) all[i] = i + 1;
  EXPECT_EQ(settled([&] { return c.fetch_recovery_info(); }).value().checkpoints_available, all);
  for (uint64_t id = 1; id <= sent; ++id)
    EXPECT_EQ(settled([&] { return c.fetch_checkpoint_backup(id); }).value().pair_to_set,
              (std::vector<Pair>{{{static_cast<uint8_t>(id)}, {7}}}))
        << id;
}
