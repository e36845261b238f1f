// The worker loop with fast stand-in provers and a scripted edge.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <sstream>
#include <thread>

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "vyn_node/common/retry.hpp"
#include "vyn_node/testing/job_edge.hpp"
#include "vyn_rollup_utils/rpc/server.hpp"
#include "vyn_node/worker/run_worker.hpp"

using namespace vyn_node;
using namespace vyn_node::worker;
namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// The test's thread and the thread running the loop share this, so its fields are accessed under
// `mu` while the loop runs. Each entry of `claims` is a job or an error and is handed out once, in
// order.
struct Script {
  std::mutex mu;
  std::deque<NodeResult<VJob>> claims;
  std::vector<std::pair<VJob, std::optional<Proof>>> submissions;
  bool refuse_submissions = false;
  // Submissions refused before the edge takes them again.
  int refusals = 0;
  // Submissions stored whose answers are lost on the way back, as an edge that stored the
  // proof and then lost its connection.
  int answers_lost = 0;
  // Counts polls that found nothing as well as claims handed out, so a count above the number of
  // scripted claims shows that the loop came back for more.
  int claim_calls = 0;
};

// Copies share one Script through `s`, so the test sees what the loop's own copy of the client
// did.
struct FakeClient {
  std::shared_ptr<Script> s;

  asio::awaitable<NodeResult<VJob>> get_next_job(const RequestSigner&, const std::string&, const std::atomic<bool>* stop,
                                                 vyn_node::worker::ClaimTrail* = nullptr) const {
    for (;;) {
      // Checked before the queue, so a stopped loop gets no further job even if claims are left.
      // This is also the way out when the queue stays empty.
      if (stop && stop->load()) co_return std::unexpected(NodeError("stopped"));
      {
        // The lock ends with this block. Held across the sleep below, it would keep the test's
        // thread from looking at the script while the loop only waits.
        std::lock_guard l(s->mu);
        ++s->claim_calls;
        if (!s->claims.empty()) {
          auto r = std::move(s->claims.front());
          s->claims.pop_front();
          co_return r;
        }
      }
      co_await detail::sleep_for(2ms);
    }
  }
  asio::awaitable<NodeResult<void>> submit_job_proof(const VJob& job, const std::optional<Proof>& proof,
                                                     const RequestSigner&, const std::string&) const {
    // Nothing here suspends, so the lock can be held to the end. `refuse_submissions` comes first
    // and lasts for the whole test, while `refusals` counts down; neither leaves an entry in
    // `submissions`.
    std::lock_guard l(s->mu);
    if (s->refuse_submissions) co_return std::unexpected(NodeError("submission refused"));
    if (s->refusals > 0) {
      --s->refusals;
      co_return std::unexpected(NodeError("edge unavailable"));
    }
    // Stored before the answer is decided, so a lost answer still leaves an entry. With
    // answers_lost = 1, one job sent twice gives two entries: the first answered with an error,
    // the second with success.
    s->submissions.emplace_back(job, proof);
    if (s->answers_lost > 0) {
      --s->answers_lost;
      co_return std::unexpected(NodeError("connection reset"));
    }
    co_return NodeResult<void>{};
  }
};

// A prover's own error type, not a NodeError: the loop is compiled against a prover whose failures
// offer no more than this.
struct ProveError {
  std::string message;
  const std::string& what() const { return message; }
};

// Proofs running now, the most that ever ran at once, and the slow ones finished.
std::atomic<int> g_proving{0}, g_most_proving{0}, g_slow_done{0};

// goal 1 proves, goal 2 fails, goal 3 takes 300 ms (past the tests' short time-outs).
struct FakeProver {
  template <class S>
  asio::awaitable<std::expected<Proof, ProveError>> worker_prove_mut_async(const S&, const int&,
                                                                          vyn_core::VProvingJobDataID id) const {
    const int now = ++g_proving;
    // Raises the maximum to `now` without a lock. A failed exchange reloads `most`, so the loop
    // ends once the stored value is at least `now`: with now = 2 and most = 1 it stores 2, and if
    // another proof has stored 3 meanwhile it stops.
    for (int most = g_most_proving.load(); now > most && !g_most_proving.compare_exchange_weak(most, now);) {
    }
    // Lowers the count on every way out, including the failure of goal 2, so one failed proof does
    // not make later ones look concurrent.
    struct Done {
      ~Done() { --g_proving; }
    } done;
    if (id.goal_id == 2) co_return std::unexpected(ProveError{"constraint failed"});
    if (id.goal_id == 3) {
      // Blocks the thread instead of suspending, as real proving work does, so a time-out cannot
      // cut it short. The finished count goes up only after the whole 300 ms.
      std::this_thread::sleep_for(300ms);
      ++g_slow_done;
    }
    Proof p;
    // The goal travels in the proof, so a test can tell that a submission carries the proof of its
    // own job.
    p.public_inputs.push_back(field::GoldilocksField{id.goal_id});
    co_return p;
  }
};

// Two calls with the same arguments give equal job ids but different random layer ids, so compare
// `job_id`, not the whole job. The default topic needs a proof; the tests pass another topic for
// jobs submitted without one.
VJob job(uint64_t goal, vyn_core::VJobTopic topic = vyn_core::VJobTopic::GenerateStandardProof) {
  VJob j;
  j.job_id.topic = topic;
  j.job_id.goal_id = goal;
  j.job_id.circuit_type = vyn_core::ProvingJobCircuitType::GUTATwoEndCap;
  j.job_id.data_type = vyn_core::ProvingJobDataType::InputWitness;
  j.layer_id = vyn_core::TaskId::new_random();
  return j;
}

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // The process id and the object's address keep apart the directories of test processes running
    // side by side and of objects alive at the same time.
    path = std::filesystem::temp_directory_path() /
           ("vyn_worker_" + std::to_string(::getpid()) + "_" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// The members are destroyed in reverse order, so the context and its tracker go before the
// directory the tracker file is in.
struct WorkerRun {
  std::shared_ptr<Script> script = std::make_shared<Script>();
  TempDir dir;
  WorkerContext<FakeProver, int> ctx;

  WorkerRun() {
    Bytes32 key{};
    key[31] = 9;
    ctx.location = JobLocation::realm(3);
    // FakeClient does not use this address. The tests that go through run_worker, which makes a
    // real client, set their own.
    ctx.rpc_url = "http://127.0.0.1:1";
    ctx.tracker = std::make_shared<SharedTracker>();
    ctx.tracker->dir = dir.path;
    ctx.prover = std::make_shared<FakeProver>();
    ctx.library = std::make_shared<int>(0);
    ctx.signer = std::make_shared<SecretKeySigner>(SecretKeySigner::create(key).value());
    // Not derived from the signer's key. That is enough for FakeClient, which checks no signature;
    // the test over JSON-RPC replaces it with the matching hash.
    ctx.public_key = VHashOut::from_elements(1, 2, 3, 4);
    ctx.timings = WorkerTimings{1ms, 1ms, 1000ms, 1000ms};
  }

  // Runs the loop until `done` holds (or it ends by itself); returns its result if it ended.
  std::optional<NodeResult<void>> until(std::function<bool(Script&)> done) {
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // Set before the loop is started: this flag is what ends it, and without it the join below
    // would wait for ever.
    ctx.stop = stop;
    asio::io_context ioc;
    auto fut = asio::co_spawn(ioc, run_worker_with(ctx, FakeClient{script}), asio::use_future);
    std::thread t([&] { ioc.run(); });
    // Stays empty both when `done` held and when the 30 seconds ran out, so an empty result alone
    // proves nothing: callers also check what the script recorded.
    std::optional<NodeResult<void>> ended;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      // The wait doubles as the 1 ms pause between two looks at the script. A future gives its
      // result only once, hence the break right after get().
      if (fut.wait_for(1ms) == std::future_status::ready) {
        ended = fut.get();
        break;
      }
      // `done` runs with the lock held, so it must not lock `mu` itself. The lock is released
      // before the next wait, which lets the loop go on.
      std::lock_guard l(script->mu);
      if (done(*script)) break;
    }
    // Stopped at its next waiting point; the context then runs out of work.
    stop->store(true);
    // Joined before `ioc` goes out of scope, since the thread runs it by reference. After this the
    // loop writes nothing more, so callers can read the tracker file and the log.
    t.join();
    return ended;
  }
};

}  // namespace

TEST(WorkerLoop, ClaimErrorsTopicsFailuresAndTimeouts) {
  WorkerRun r;
  // Goal 3 takes 300 ms, so this makes it overrun while the other proofs finish at once.
  r.ctx.timings.realm_timeout = 100ms;
  {
    std::lock_guard l(r.script->mu);
    r.script->claims.push_back(std::unexpected(NodeError("edge down")));
    r.script->claims.push_back(job(1));
    r.script->claims.push_back(job(5, vyn_core::VJobTopic::AggregateJobs));
    r.script->claims.push_back(job(2));  // proving fails: nothing submitted
    r.script->claims.push_back(job(3));  // outlives its time-out: submitted when done
    r.script->claims.push_back(job(1));
  }
  // Six claims give four submissions: the error brings no job and goal 2 yields no proof.
  auto ended = r.until([](Script& s) { return s.claims.empty() && s.submissions.size() >= 4; });
  ASSERT_FALSE(ended) << "the loop ended: " << ended->error().debug();

  std::lock_guard l(r.script->mu);
  ASSERT_EQ(r.script->submissions.size(), 4u);
  EXPECT_EQ(r.script->submissions[0].first.job_id.goal_id, 1u);
  ASSERT_TRUE(r.script->submissions[0].second);
  EXPECT_EQ(r.script->submissions[0].second->public_inputs[0].to_canonical_u64(), 1u);
  EXPECT_EQ(r.script->submissions[1].first.job_id.topic, vyn_core::VJobTopic::AggregateJobs);
  EXPECT_FALSE(r.script->submissions[1].second);
  EXPECT_EQ(r.script->submissions[2].first.job_id.goal_id, 3u);
  ASSERT_TRUE(r.script->submissions[2].second);
  EXPECT_EQ(r.script->submissions[2].second->public_inputs[0].to_canonical_u64(), 3u);
  EXPECT_EQ(r.script->submissions[3].first.job_id.goal_id, 1u);

  // The three proven jobs recorded under their output-proof id, for realm 3.
  auto t = WorkerJobTracker::load_from_file(r.ctx.public_key.to_string(), r.dir.path).value();
  ASSERT_EQ(t.realms.size(), 1u);
  EXPECT_EQ(t.realms[0].id, 3u);
  size_t recorded = 0;
  // Summed over the checkpoints, so the count does not depend on how the jobs are grouped. Goals
  // 1, 3 and 1 make three: the repeated job id counts twice, and the job submitted without a proof
  // is not recorded.
  for (const auto& [checkpoint, jobs] : t.realms[0].checkpoints) recorded += jobs.size();
  EXPECT_EQ(recorded, 3u);
  EXPECT_TRUE(t.realms[0].checkpoints[0].second[0].ends_with("0800"));
}

// The default logger's lines at warn and above, and those at info, while it lives.
struct DefaultLogCapture {
  std::ostringstream out;
  // Taken before the constructor's body swaps the logger, so the destructor can put it back. That
  // happens before `out`, which the sink writes to by reference, is destroyed.
  std::shared_ptr<spdlog::logger> before = spdlog::default_logger();
  DefaultLogCapture() {
    auto logger = std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(out));
    // Level name, then message: tests pick out levels by the start of a line, and "|" matches
    // every line that begins a message.
    logger->set_pattern("%l|%v");
    logger->set_level(spdlog::level::info);
    spdlog::set_default_logger(logger);
  }
  ~DefaultLogCapture() { spdlog::set_default_logger(before); }
  std::vector<std::string> lines(std::string_view containing) {
    // Reads `out` without the sink's own lock, so call this only when the loop's thread has ended,
    // as it has once `until` returns.
    spdlog::default_logger()->flush();
    std::vector<std::string> found;
    std::istringstream in(out.str());
    for (std::string l; std::getline(in, l);)
      if (l.find(containing) != std::string::npos) found.push_back(l);
    return found;
  }
};

// An edge that refuses submissions over several jobs (proofs given up, then one taken) is
// one outage: a line when it starts, one with the count when it ends.
TEST(WorkerLoop, AnOutageOfSubmissionsIsLoggedWhenItStartsAndWhenItEnds) {
  WorkerRun r;
  DefaultLogCapture log;
  {
    std::lock_guard l(r.script->mu);
    r.script->refusals = 7;  // two proofs given up after their 3 tries, the third taken on its second
    for (int i = 0; i < 4; ++i) r.script->claims.push_back(job(1));
  }
  // Seven refusals use up 3 + 3 tries and the first try of the third job, so only the third and
  // fourth jobs are stored.
  auto ended = r.until([](Script& s) { return s.claims.empty() && s.submissions.size() >= 2; });
  ASSERT_FALSE(ended);
  const auto all = log.lines("|");
  std::vector<std::string> loud;
  for (const auto& l : all)
    if (l.starts_with("warning|") || l.starts_with("error|")) loud.push_back(l);
  // One line for seven failures. The line that ends the outage is logged below warning level, so
  // it is looked for separately.
  ASSERT_EQ(loud.size(), 1u) << ::testing::PrintToString(loud);
  EXPECT_TRUE(loud[0].starts_with("error|❌ Submitting a job's result to the edge failed: edge unavailable")) << loud[0];
  const auto ends = log.lines("Submitting a job's result to the edge works again after 7 failed tries");
  EXPECT_EQ(ends.size(), 1u) << ::testing::PrintToString(all);
}

// A refused submission of a job that needs no proof is logged; the task goes on claiming
// (only a stop ends it).
TEST(WorkerLoop, RefusedEmptySubmissionLeavesTheTaskClaiming) {
  WorkerRun r;
  {
    std::lock_guard l(r.script->mu);
    r.script->refuse_submissions = true;
    r.script->claims.push_back(job(1, vyn_core::VJobTopic::AggregateJobs));
    r.script->claims.push_back(job(5, vyn_core::VJobTopic::AggregateJobs));
  }
  // Two calls take the two jobs, so the count passes 3 only after two more calls, made when both
  // refusals were already behind the loop.
  auto ended = r.until([](Script& s) { return s.claims.empty() && s.claim_calls > 3; });
  EXPECT_FALSE(ended) << "the task ended: " << ended->error().debug();
  std::lock_guard l(r.script->mu);
  EXPECT_TRUE(r.script->claims.empty());
}

// On a machine too slow for the time-out, each task still runs one proof at a time: the
// proof that timed out is waited for before the next claim, and submitted with its proof
// while its claim holds.
TEST(WorkerLoop, ATaskRunsOneProofAtATimePastItsTimeOut) {
  WorkerRun r;
  r.ctx.timings.realm_timeout = 20ms;
  // The counters are shared by all tests in the process: the maximum is reset here, and the
  // finished proofs are compared with the count before the run.
  g_most_proving = 0;
  const int before = g_slow_done.load();
  {
    std::lock_guard l(r.script->mu);
    for (int i = 0; i < 4; ++i) r.script->claims.push_back(job(3));
  }
  auto ended = r.until([&](Script& s) { return s.claims.empty() && s.submissions.size() >= 4; });
  EXPECT_FALSE(ended);
  EXPECT_EQ(g_slow_done.load() - before, 4);
  // A loop that claimed again at the 20 ms time-out would have several 300 ms proofs running
  // together, and this would be above 1.
  EXPECT_EQ(g_most_proving.load(), 1);
  std::lock_guard l(r.script->mu);
  ASSERT_EQ(r.script->submissions.size(), 4u);
  for (const auto& [j, proof] : r.script->submissions) {
    EXPECT_EQ(j.job_id.goal_id, 3u);
    ASSERT_TRUE(proof);
    EXPECT_EQ(proof->public_inputs[0].to_canonical_u64(), 3u);
  }
}

TEST(WorkerLoop, RefusedProofSubmissionIsNotRecorded) {
  WorkerRun r;
  {
    std::lock_guard l(r.script->mu);
    r.script->refuse_submissions = true;
    r.script->claims.push_back(job(1));
    r.script->claims.push_back(job(1));
  }
  // As both jobs are given up before the fourth claim call, a record written for either would
  // already be on disk at the check below.
  auto ended = r.until([](Script& s) { return s.claims.empty() && s.claim_calls > 3; });
  EXPECT_FALSE(ended);
  EXPECT_FALSE(std::filesystem::exists(tracker_path(r.ctx.public_key.to_string(), r.dir.path)));
}

// A submission whose answer was lost is sent again: the edge, which stored it, says so,
// and the job is recorded for its rewards.
TEST(WorkerLoop, ASubmissionWhoseAnswerWasLostIsSentAgainAndRecorded) {
  WorkerRun r;
  {
    std::lock_guard l(r.script->mu);
    r.script->answers_lost = 1;
    r.script->claims.push_back(job(1));
  }
  const auto tracker = tracker_path(r.ctx.public_key.to_string(), r.dir.path);
  // The record follows the second answer, so waiting for the two submissions alone could stop
  // before the file is there.
  auto ended = r.until([&](Script& s) { return s.submissions.size() >= 2 && std::filesystem::exists(tracker); });
  EXPECT_FALSE(ended);
  std::lock_guard l(r.script->mu);
  ASSERT_EQ(r.script->submissions.size(), 2u);
  EXPECT_EQ(r.script->submissions[1].first.job_id, job(1).job_id);
  ASSERT_TRUE(std::filesystem::exists(tracker));
}

TEST(RetryWithBackoff, ReturnsTheLastErrorOrTheFirstSuccess) {
  auto run = [](int fail_times, uint32_t max) {
    auto calls = std::make_shared<int>(0);
    asio::io_context ioc;
    // A coroutine lambda's captures live in the closure, not in its frame, so the closure must
    // outlive each attempt. The counter is shared so that copies of the closure count together.
    auto attempt = [calls, fail_times]() -> asio::awaitable<NodeResult<int>> {
      const int n = ++*calls;
      if (n <= fail_times) co_return std::unexpected(NodeError("failure " + std::to_string(n)));
      co_return n;
    };
    auto fut = asio::co_spawn(ioc, retry_with_backoff("op", RetryConfig{1, max, true}, attempt), asio::use_future);
    ioc.run();
    return std::pair{fut.get(), *calls};
  };
  // Attempts 1 and 2 fail and the third returns its own number, 3. The limit counts all attempts,
  // not just the repeats: with a limit of 1 below, the operation is called once.
  auto [ok, calls] = run(2, 5);
  EXPECT_EQ(ok.value(), 3);
  EXPECT_EQ(calls, 3);
  auto [bad, calls2] = run(10, 5);
  EXPECT_EQ(bad.error().message, "failure 5");
  EXPECT_EQ(calls2, 5);
  auto [once, calls3] = run(10, 1);
  EXPECT_EQ(once.error().message, "failure 1");
  EXPECT_EQ(calls3, 1);
}

TEST(WorkerLoop, OverJsonRpcAgainstAnEdge) {
  const VHashOut fingerprint = VHashOut::from_elements(5, 6, 7, 8);
  auto edge = std::make_shared<vyn_node::testing::MemoryJobEdge>(fingerprint);
  auto server = std::move(*vyn_rollup_utils::rpc::BackgroundServer::start({}, into_rpc(edge)));
  WorkerRun r;
  // The context holds the signer as its base type; the cast holds because WorkerRun puts a
  // SecretKeySigner there.
  auto signer = std::static_pointer_cast<const SecretKeySigner>(r.ctx.signer);
  // Built from the same fingerprint the edge was given and from the key that signs, so that the
  // name in a request and its signature belong together.
  r.ctx.public_key = worker_public_key_hash(fingerprint, signer->public_key());
  r.ctx.rpc_url = server->url();
  r.ctx.location = JobLocation::coordinator();
  edge->push_job(job(1));
  edge->push_job(job(4, vyn_core::VJobTopic::NotifyRealmComplete));

  auto stop = std::make_shared<std::atomic<bool>>(false);
  r.ctx.stop = stop;
  asio::io_context ioc;
  auto fut = asio::co_spawn(ioc, run_worker(r.ctx, vyn_core::VYN_NETWORK_ID, JobClientTimings{5ms, 5ms, 5}),
                            asio::use_future);
  std::thread t([&] { ioc.run(); });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Also ends if the task ends by itself, so a failure shows at once and not after 30 seconds.
  // Waiting on the future leaves its result for get() below.
  while (edge->submissions().size() < 2 && std::chrono::steady_clock::now() < deadline &&
         fut.wait_for(1ms) != std::future_status::ready) {
  }
  stop->store(true);
  t.join();
  // A task ended by the stop flag reports success, not an error.
  EXPECT_TRUE(fut.get());
  const auto subs = edge->submissions();
  ASSERT_EQ(subs.size(), 2u);
  ASSERT_TRUE(subs[0].proof);
  EXPECT_FALSE(subs[1].proof);
  EXPECT_EQ(subs[0].signed_request.worker_public_key, r.ctx.public_key.to_string());
  auto tracker = WorkerJobTracker::load_from_file(r.ctx.public_key.to_string(), r.dir.path).value();
  ASSERT_EQ(tracker.coordinator.size(), 1u);
  // Only the job with a proof is recorded, and under the coordinator, not in the list of realms,
  // because of the location set above.
  EXPECT_EQ(tracker.coordinator[0].second.size(), 1u);
}

TEST(WorkerLoop, AnUnusableEdgeAddressEndsTheTask) {
  WorkerRun r;
  r.ctx.rpc_url = "ftp://127.0.0.1:1";
  asio::io_context ioc;
  auto fut = asio::co_spawn(ioc, run_worker(r.ctx), asio::use_future);
  // No stop flag is set and this thread runs the context itself, so the call returns only because
  // the task ends. A claim error, by contrast, leaves the loop running, as the first test shows.
  ioc.run();
  auto res = fut.get();
  ASSERT_FALSE(res);
  EXPECT_NE(res.error().debug().find("invalid URL"), std::string::npos) << res.error().debug();
}
