// The realm processor as a child process over LMDB in a temporary folder and a real
// redis-server, killed at each named commit step and at random, restarted, and run to
// rest. The test plays the coordinator (sync records), the realm edge (end caps and
// registrations) and the workers (claims, acknowledgements, completion notices). At rest
// the realm root equals the model's, every end cap and registration applied once, and
// no snapshot is left but a pending one.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "support/realm_processor_world.hpp"

namespace {

using namespace realm_test;
using namespace std::chrono_literals;

class Child {
 public:
  Child(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
        const std::filesystem::path& log) {
    // Made before the fork: the test process has threads (see find_program).
    std::vector<std::string> arg_strings = args;
    const auto argv = vyn_testing::exec_pointers(arg_strings);
    vyn_testing::Env changes;
    for (const auto& [k, v] : env) changes[k] = v;
    auto vars = vyn_testing::environment_with(changes);
    const auto envp = vyn_testing::exec_pointers(vars);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (fd >= 0) {
        ::dup2(fd, 1);
        ::dup2(fd, 2);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }
  ~Child() { kill(SIGKILL); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The exit status once ended (-signal when killed), or none while running.
  std::optional<int> poll() {
    if (pid_ <= 0) return status_;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
    }
    return status_;
  }
  void kill(int sig) {
    if (pid_ > 0) {
      ::kill(pid_, sig);
      if (sig == SIGKILL) {
        int st = 0;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
        status_ = -SIGKILL;
      }
    }
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The job graph a block's build saved under its checkpoint (empty when none is stored or
// an empty one overwrote it).
bool graph_saved(vyn_test::RawRedis& raw, uint64_t checkpoint_id) {
  util::ByteWriter w;
  vyn_core::VProvingJobGraph{}.encode(w);
  const auto empty = std::move(w).take();
  auto stored = raw.get(vyn_store::queue::task_queue::job_graph_key(checkpoint_id));
  return stored && *stored != std::string(empty.begin(), empty.end());
}

class KillTest : public ContextTest {
 protected:
  void SetUp() override {
    if (!dir_) dir_ = std::make_unique<TempDir>();
    ContextTest::SetUp();
    start_worker();
  }
  void start_worker() {
    if (stop_worker_) stop_worker_->store(true);
    stop_worker_ = std::make_shared<std::atomic<bool>>(false);
    boost::asio::co_spawn(runner_.io(), worker_sim(task_store_, queues_, stop_worker_), boost::asio::detached);
  }
  void TearDown() override {
    child_.reset();
    stop_worker_->store(true);
    std::this_thread::sleep_for(50ms);
    ContextTest::TearDown();
    dir_.reset();
  }

  void start_child(const std::string& crash_point = "") {
    child_.reset();
    std::vector<std::pair<std::string, std::string>> env = {
        {"VYN_REALM_TEST_CLOCK_SPEED", "100"}, {"VYN_REALM_TEST_NO_VERIFIER", "1"}, {"SPDLOG_LEVEL", "info"}};
    if (!crash_point.empty()) env.emplace_back(rp::CRASH_POINT_ENV, crash_point);
    if (with_backups_) env.emplace_back("VYN_REALM_TEST_BACKUP_LOG", (dir_->path() / "backups.log").string());
    env.insert(env.end(), extra_env_.begin(), extra_env_.end());
    ::unsetenv(rp::CRASH_POINT_ENV);
    std::vector<std::string> args{REALM_ROLE_EXE, "--database", "lmdbx", "--lmdbx-path", (dir_->path() / "db").string(),
                                  "--lmdbx-mmap-size-gb", "1", "--redis-uri", redis_url(), "--pool-size", "6",
                                  "--config-path", (dir_->path() / "none.json").string()};
    args.insert(args.end(), extra_args_.begin(), extra_args_.end());
    child_ = std::make_unique<Child>(args, env, dir_->path() / "role.log");
  }

  // ---- the coordinator -----------------------------------------------------------------

  // Publishes the next checkpoint: with the realm's block when it pushed one, or without
  // (the realm root unchanged) after `patience` of waiting.
  void coordinator_step(std::chrono::milliseconds patience = 1500ms) {
    const uint64_t next = published_ + 1;
    auto head = raw_->get(queues_->history_head_key(vyn_store::queue::PROVING_JOB_HISTORY_QUEUE));
    std::optional<VHashOut> block_root;
    if (head && std::stoull(*head) >= next) {
      if (auto result = realm_block_result(runner_, *queues_, next)) block_root = result->top_line_proof.new_root;
    }
    const bool give_up = std::chrono::steady_clock::now() - last_publish_ > patience;
    if (!block_root && !give_up && published_any_) return;
    if (block_root) {
      realm_root_ = *block_root;
      blocks_.push_back(next);
    }
    std::vector<vyn_core::ZKPublicKeyInfo> users;
    users.swap(registrations_to_publish_);
    const uint64_t c = published_any_ ? next : 0;
    publish(coordinator_.make(c, std::move(users), realm_root_));
    published_ = c;
    published_any_ = true;
    last_publish_ = std::chrono::steady_clock::now();
  }
  void publish(const vyn_core::CheckpointSyncInfo& info) {
    core_ok(queues_->chq_push_imm(vyn_store::queue::CHECKPOINT_SYNC_HISTORY_QUEUE, info));
  }

  // ---- the edge ----------------------------------------------------------------------

  // One round of work: an end cap for each of `users` (registered, committed) and
  // `new_users` registrations (half of them this realm's).
  void queue_round(const std::vector<uint64_t>& users, size_t new_users) {
    for (uint64_t u : users) {
      const auto* leaf = model_.find(u);
      ASSERT_TRUE(leaf) << u;
      auto cap = make_end_cap(*leaf, published_, coordinator_.checkpoint_proof(published_, published_), 0, ++tag_);
      if (with_updates_) {
        auto [changed, update] = with_contract_root(cap, h(tag_, 99));
        queue_end_cap_with_update(changed, update);
        cap = changed;
      } else {
        queue_end_cap(cap);
      }
      model_.set(cap.data.input.new_user_leaf);
    }
    for (size_t k = 0; k < new_users; ++k) {
      const uint64_t registration = coordinator_.registrations();
      auto info = coordinator_.new_registration();
      registrations_to_publish_.push_back(info);
      const uint64_t user = vyn_crypto::common::get_user_id_from_registration_id(registration);
      if (rp::RealmConfig::get_standard(0).holds_user(user)) {
        model_.set(registered_leaf(info, registration));
        registered_.push_back(user);
      }
    }
  }
  // Done when nothing is queued and the coordinator's realm root is the model's.
  bool round_done() {
    const auto caps = raw_->integer({"LLEN", queues_->drain_list_key(rp::GUTA_CHANNEL_BASE)});
    const auto users = raw_->integer({"LLEN", queues_->pending_users_key()});
    return caps == 0 && users == 0 && registrations_to_publish_.empty() && same(realm_root_, model_.root());
  }
  static bool same(const VHashOut& a, const VHashOut& b) { return rp::same_hash(a, b); }

  // Runs the coordinator until the round is done; the hook may kill and restart.
  void run_round(const std::function<void()>& hook = {}) {
    // A hang's guard: on a loaded machine a block can miss several checkpoints in a row.
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    while (!round_done()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "round did not finish; log: " << tail_log();
      if (auto st = child_->poll()) {
        // A crash point fired: restart without it.
        ASSERT_EQ(*st, -SIGKILL) << tail_log();
        ++crashes_;
        start_child();
      }
      coordinator_step();
      if (hook) hook();
      std::this_thread::sleep_for(20ms);
    }
  }

  // Stops the child with SIGTERM (the coordinator keeps publishing so that the sync loop
  // can end) and checks the stored state against the model.
  void stop_and_check() {
    child_->kill(SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::optional<int> st;
    while (!(st = child_->poll())) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << tail_log();
      coordinator_step(300ms);
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(*st, 0) << tail_log();
    auto store = open_lmdb(dir_->path());
    auto state = core_ok(R::get_latest_l2_block_state(*store));
    auto root = core_ok(R::get_user_sub_tree_merkle_proof(*store, state.checkpoint_id, 0, 4, 0)).value;
    EXPECT_TRUE(same(root, model_.root()));
    for (const auto& [user, leaf] : model_.leaves()) {
      auto stored = core_ok(R::get_user_leaf_data(*store, state.checkpoint_id, user));
      EXPECT_EQ(stored, leaf) << user;
    }
    // No snapshot but one of a block still pending (under latest + 1).
    for (uint64_t c = 0; c <= state.checkpoint_id; ++c)
      EXPECT_FALSE(store->get_exact_if_exists(rp::snapshot_key(c))->has_value()) << c;
  }

  std::string full_log() {
    std::ifstream in(dir_->path() / "role.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  std::string tail_log() {
    const std::string all = full_log();
    return all.size() > 4000 ? all.substr(all.size() - 4000) : all;
  }

  // Registrations first (they must be committed before their users' end caps).
  void rounds(size_t n, const std::function<void()>& hook = {}) {
    queue_round({}, 4);
    run_round(hook);
    for (size_t r = 1; r < n; ++r) {
      std::vector<uint64_t> users(registered_.begin(), registered_.end());
      if (r % 2 == 0) users.resize(1);
      queue_round(users, r % 3 == 0 ? 2 : 0);
      run_round(hook);
    }
  }

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<Child> child_;
  std::shared_ptr<std::atomic<bool>> stop_worker_;
  uint64_t published_ = 0;
  bool published_any_ = false;
  std::chrono::steady_clock::time_point last_publish_{};
  VHashOut realm_root_ = vyn_crypto::hash::get_zero_hash<VHashOut>(20);
  std::vector<vyn_core::ZKPublicKeyInfo> registrations_to_publish_;
  std::vector<uint64_t> registered_;
  uint64_t tag_ = 0;
  int crashes_ = 0;
  // The checkpoints published with a block of the realm.
  std::vector<uint64_t> blocks_;
  // End caps that change their users' contract trees, queued with their updates.
  bool with_updates_ = false;
  std::vector<std::string> extra_args_;
  std::vector<std::pair<std::string, std::string>> extra_env_;
  // The role hands its change sets to a backup channel that logs them (backups.log).
  bool with_backups_ = false;
};

class NamedCrashPoint : public KillTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NamedCrashPoint, KilledRestartedAndRunToRest) {
  start_child(GetParam());
  rounds(3);
  EXPECT_EQ(crashes_, 1);
  stop_and_check();
  // A block finished after a restart keeps the job graph its build saved.
  ASSERT_FALSE(blocks_.empty());
  for (uint64_t c : blocks_) EXPECT_TRUE(graph_saved(*raw_, c)) << c;
}

INSTANTIATE_TEST_SUITE_P(Points, NamedCrashPoint,
                         ::testing::Values("after_pending_users_push", "after_publication", "after_snapshot", "after_push", "after_sync_flush",
                                           "after_commit_flush", "after_drain_trim", "after_offset_commits",
                                           "mid_sync_flush", "mid_commit_flush"));

// A block made pending whose history push failed once, or was never made (killed between
// its snapshot and the push), is pushed again (on the next pass, at the next start) by the
// realm itself: a coordinator that waits for it, whatever the wait, takes the block at the
// checkpoint it was built for.
class UnpushedBlock : public KillTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(UnpushedBlock, IsPushedAgainAndTakenAtItsCheckpoint) {
  const std::string how = GetParam();
  if (how == "failed push") {
    extra_env_ = {{rp::FAIL_ONCE_ENV, "history_push"}};
    start_child();
  } else {
    start_child("after_snapshot");
  }
  constexpr auto kForever = std::chrono::hours(1);
  queue_round({}, 4);
  coordinator_step(kForever);  // checkpoint 0, with the registrations the block takes
  const uint64_t expected = published_ + 1;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  while (blocks_.empty()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline)
        << "the block of checkpoint " << expected << " was never pushed (" << how << "); log: " << tail_log();
    if (auto st = child_->poll()) {
      ASSERT_EQ(*st, -SIGKILL) << tail_log();
      ++crashes_;
      start_child();
    }
    coordinator_step(kForever);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(blocks_.front(), expected);
  EXPECT_EQ(crashes_, how == "failed push" ? 0 : 1);
  if (how == "failed push") EXPECT_NE(full_log().find("history push failed, block " + std::to_string(expected)), std::string::npos);
  run_round();
  stop_and_check();
}

INSTANTIATE_TEST_SUITE_P(Ways, UnpushedBlock, ::testing::Values("failed push", "kill after snapshot"),
                         [](const auto& info) { return std::string(info.param[0] == 'f' ? "FailedPush" : "KilledAfterSnapshot"); });

// With backups, killed inside a flush with all its changes written but the one that marks
// it applied: the next start writes it again from the change set it kept before anything
// else, and every checkpoint's sync reaches backup with its state record.
class CutFlush : public KillTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CutFlush, KilledWithAllButItsMarkerWrittenIsWrittenWholeAtTheNextStart) {
  with_backups_ = true;
  start_child(GetParam());
  rounds(3);
  EXPECT_EQ(crashes_, 1);
  stop_and_check();
  EXPECT_NE(full_log().find("was cut; written again from its kept change set"), std::string::npos) << tail_log();
  std::ifstream in(dir_->path() / "backups.log");
  std::set<uint64_t> synced;
  for (std::string line; std::getline(in, line);) {
    uint64_t c = 0;
    if (line.ends_with(" state") && std::sscanf(line.c_str(), "checkpoint %lu", &c) == 1) synced.insert(c);
  }
  auto store = open_lmdb(dir_->path());
  const uint64_t latest = core_ok(R::get_latest_l2_block_state(*store)).checkpoint_id;
  for (uint64_t c = 0; c <= latest; ++c) EXPECT_TRUE(synced.contains(c)) << "the sync of checkpoint " << c << " never reached backup";
}

INSTANTIATE_TEST_SUITE_P(Points, CutFlush, ::testing::Values("mid_sync_flush", "mid_commit_flush"));

// Blocks of at most two end caps, each queued with its contract-state update, and a kill
// right after a block's queues are trimmed: every end cap lands with its update, none is
// lost to queues trimmed out of step.
TEST_F(KillTest, EndCapsAndTheirUpdatesAreTrimmedTogether) {
  with_updates_ = true;
  extra_args_ = {"--max-processed-end-caps-per-block", "2"};
  start_child("after_drain_trim");
  queue_round({}, 8);
  run_round();
  ASSERT_GE(registered_.size(), 3u);
  // More end caps than one block takes: the killed block's successors read the rest.
  for (int r = 0; r < 2; ++r) {
    queue_round(registered_, 0);
    run_round();
  }
  EXPECT_EQ(crashes_, 1);
  stop_and_check();
  EXPECT_EQ(list_length(rp::GUTA_CHANNEL_BASE), 0u);
  EXPECT_EQ(list_length(rp::STATE_UPDATE_CHANNEL_ID), 0u);
}

// Killed after a confirmed block's queue trims, and again after its flush: the users' next
// end caps, built on the block's leaves, are queued before each restart. The block is
// committed whole (its trims done once, the job graph its build saved kept) and never
// leaves its end caps queued in front of the new ones; the next block takes those.
TEST_F(KillTest, KilledWhileABlockCommitsTheNewEndCapsAreTakenNext) {
  start_child();
  queue_round({}, 4);
  run_round();
  for (const char* point : {"after_offset_commits", "after_commit_flush"}) {
    SCOPED_TRACE(point);
    start_child(point);
    const std::vector<uint64_t> users(registered_.begin(), registered_.end());
    queue_round(users, 0);
    // A round is done once the coordinator took its block and its end caps left the queue,
    // which can be before the block's flush: on a slow machine the restart above finds that
    // block still committing and the crash point fires there. A restart then finishes it and
    // the next block takes these end caps; only after that are the next ones built on theirs
    // (an edge refuses an end cap whose start leaf is not yet stored).
    const auto deadline = std::chrono::steady_clock::now() + 300s;
    while (!child_->poll()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << tail_log();
      coordinator_step();
      std::this_thread::sleep_for(20ms);
    }
    if (list_length(rp::GUTA_CHANNEL_BASE) != 0) {
      start_child();
      while (list_length(rp::GUTA_CHANNEL_BASE) != 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << tail_log();
        ASSERT_FALSE(child_->poll()) << tail_log();
        coordinator_step();
        std::this_thread::sleep_for(20ms);
      }
    }
    const uint64_t block = published_;
    queue_round(users, 0);
    start_child();
    run_round();
    EXPECT_TRUE(graph_saved(*raw_, block)) << block;
  }
  stop_and_check();
  EXPECT_EQ(list_length(rp::GUTA_CHANNEL_BASE), 0u);
}

// A sync record missing for longer than the role's wait ends the process with status 1
// and the checkpoint's number; one that comes back within it is applied.
TEST_F(KillTest, AMissingSyncRecordStopsTheRoleOnlyPastItsWait) {
  extra_args_ = {"--sync-record-wait-secs", "2"};
  start_child();
  for (int c = 0; c < 2; ++c) {
    coordinator_step(1ms);
    std::this_thread::sleep_for(5ms);
  }
  // Checkpoint 2's record comes after checkpoint 3's, once the processor has found it
  // missing (on a slow machine that takes longer than any fixed pause), the edge's next
  // poll publishing both again in turn.
  const auto two = coordinator_.make(2, {}, realm_root_);
  const auto three = coordinator_.make(3, {}, realm_root_);
  publish(three);
  const auto missed_by = std::chrono::steady_clock::now() + 30s;
  while (full_log().find("The sync record of checkpoint 2 is missing") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), missed_by) << tail_log();
    ASSERT_FALSE(child_->poll()) << tail_log();
    std::this_thread::sleep_for(20ms);
  }
  for (const auto* info : {&two, &three})
    core_ok(queues_->history_set(vyn_store::queue::CHECKPOINT_SYNC_HISTORY_QUEUE,
                                 info->compact.l2_block_state.checkpoint_id, vyn_core::encode_record(*info)));
  const auto applied_by = std::chrono::steady_clock::now() + 30s;
  while (full_log().find("Checkpoint 3 sync reg users len") == std::string::npos) {
    ASSERT_LT(std::chrono::steady_clock::now(), applied_by) << tail_log();
    ASSERT_FALSE(child_->poll()) << tail_log();
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(full_log().find("The sync record of checkpoint 2 is back after "), std::string::npos);

  // Checkpoint 4's record never comes.
  publish(coordinator_.make(5, {}, realm_root_));
  const auto started = std::chrono::steady_clock::now();
  std::optional<int> st;
  while (!(st = child_->poll())) {
    ASSERT_LT(std::chrono::steady_clock::now(), started + 30s) << tail_log();
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
  EXPECT_EQ(*st, 1) << tail_log();
  EXPECT_NE(full_log().find("the sync record of checkpoint 4 stayed missing from the checkpoint history queue for 2 s"),
            std::string::npos)
      << tail_log();
}

TEST_F(KillTest, TwentyRandomKillsAcrossTenBlocks) {
  start_child();
  std::mt19937_64 rng(20261227);
  int kills = 0;
  auto next_kill = std::chrono::steady_clock::now() + 300ms;
  rounds(10, [&] {
    if (kills >= 20 || std::chrono::steady_clock::now() < next_kill) return;
    child_->kill(SIGKILL);
    ++kills;
    start_child();
    next_kill = std::chrono::steady_clock::now() + std::chrono::milliseconds(100 + rng() % 400);
  });
  EXPECT_GT(kills, 0);
  stop_and_check();
}

// A realm whose first start comes after the coordinator has published checkpoints 0 and 1
// (its earlier starts killed before their first sync) still begins at checkpoint 0, whose
// registrations it would otherwise never hold.
TEST_F(KillTest, AFreshStoreBeginsAtCheckpointZeroThoughLaterOnesArePublished) {
  queue_round({}, 4);
  coordinator_step();
  std::this_thread::sleep_for(5ms);
  coordinator_step(1ms);
  ASSERT_EQ(published_, 1u);
  start_child();
  run_round();
  std::vector<uint64_t> users(registered_.begin(), registered_.end());
  queue_round(users, 0);
  run_round();
  stop_and_check();
}

// Redis itself fails mid-block: the passes fail, the block is rolled back, no loop ends;
// restarted on its data, the block is built again.
class RedisOutageTest : public KillTest {
 protected:
  void SetUp() override {
    dir_ = std::make_unique<TempDir>();
    redis_ = std::make_unique<PersistentRedis>(dir_->path() / "redis");
    KillTest::SetUp();
  }
  void TearDown() override {
    KillTest::TearDown();
    redis_.reset();
  }
  std::string redis_url() const override { return redis_->url(); }
  uint16_t redis_port() const override { return redis_->port(); }
  std::unique_ptr<PersistentRedis> redis_;
};

TEST_F(RedisOutageTest, KilledMidBlockAndRestartedOnItsData) {
  start_child();
  rounds(1);
  // The next block's end caps, with no worker: the block waits for its proofs.
  stop_worker_->store(true);
  queue_round(registered_, 0);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (raw_->integer({"ZCARD", vyn_store::queue::task_queue::layers_zset_key()}) == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << tail_log();
    std::this_thread::sleep_for(20ms);
  }
  redis_->kill();
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(child_->poll().has_value()) << tail_log();
  redis_->start();
  raw_ = std::make_unique<vyn_test::RawRedis>(redis_->port());
  // The failed block's layers or entries may still be there; the rebuild withdraws them.
  start_worker();
  run_round();
  EXPECT_EQ(crashes_, 0);
  // Whether the block that lost its Redis failed and was built again or waited through
  // the outage (a check-out retries for the pool's 30-second time-out), it lands once.
  stop_and_check();
}

}  // namespace

namespace {

// SIGTERM with a block pending: the block loop stops, the sync loop runs on until the
// block's checkpoint settles it, then the program exits 0.
TEST_F(KillTest, StopWaitsForThePendingBlock) {
  start_child();
  rounds(1);
  queue_round(registered_, 0);
  const uint64_t next = published_ + 1;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    auto head = raw_->get(queues_->history_head_key(vyn_store::queue::PROVING_JOB_HISTORY_QUEUE));
    if (head && std::stoull(*head) >= next) break;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << tail_log();
    std::this_thread::sleep_for(20ms);
  }
  child_->kill(SIGTERM);
  std::this_thread::sleep_for(1000ms);
  EXPECT_FALSE(child_->poll().has_value()) << tail_log();
  coordinator_step();
  stop_and_check();
  EXPECT_NE(full_log().find("Commit checkpoint " + std::to_string(next)), std::string::npos) << tail_log();
}

}  // namespace
