// The in-process workers and the job-release plan over a proof store and job list in
// memory: release by group counters, notices, filters, stop tests, jobs handed back
// after a failure, and whole blocks run by several workers at once.

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "varnak2/plonk/proof.hpp"
#include "vyn_node/worker/simple_async.hpp"
#include "vyn_store/queue/job_release.hpp"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using vyn_core::CoreError;
using vyn_core::CoreErrorKind;
using vyn_core::CoreResult;
using vyn_core::JobBytes;
using vyn_core::ProvingJobCircuitType;
using vyn_core::ProvingJobDataType;
using vyn_core::Task;
using vyn_core::VJobTopic;
using vyn_core::VProvingJobDataID;
using vyn_node::worker::SimpleAsyncCoordinatorWorker;
using vyn_node::worker::SimpleAsyncRealmWorker;
using vyn_store::queue::ReleaseJob;
using Proof = varnak2::ProofWithPublicInputs;
using Key = std::array<uint8_t, 24>;

// Proof store, counters and job list in memory, shared by workers on several threads.
// The pop polls as the Redis list does; `fail_*` inject one failure each.
struct MemoryJobStore {
  // Guards the maps, the job list and the two id lists. The members are mutable because the
  // store's methods are const. No method awaits while it holds this lock, which would block a
  // thread that other workers need.
  mutable std::mutex mu;
  mutable std::map<Key, JobBytes> bytes;
  mutable std::map<Key, Proof> proofs;
  mutable std::map<Key, uint32_t> counters;
  mutable std::deque<VProvingJobDataID> jobs;
  mutable std::vector<VProvingJobDataID> notices;
  mutable std::vector<VProvingJobDataID> pushed;  // every id put on the job list, in order
  // Set to 1, this makes one later call fail: exchange(0) takes the value back in the same step,
  // so two threads cannot both see it.
  mutable std::atomic<int> fail_set_proof{0};
  mutable std::atomic<int> fail_next_jobs{0};

  static CoreError err(std::string m) { return CoreError{CoreErrorKind::Store, std::move(m)}; }

  Task<Proof> get_proof_by_id(const VProvingJobDataID& id) const {
    std::lock_guard l(mu);
    auto it = proofs.find(id.to_fixed_bytes());
    if (it == proofs.end()) co_return std::unexpected(err("no proof"));
    co_return it->second;
  }
  // Takes no lock itself, since get_proof_by_id takes it and a std::mutex must not be locked twice
  // by one thread.
  Task<std::vector<field::GoldilocksField>> get_public_input_by_id(const VProvingJobDataID& id) const {
    auto p = co_await get_proof_by_id(id);
    if (!p) co_return std::unexpected(p.error());
    co_return p->public_inputs;
  }
  Task<bool> contains_id(const VProvingJobDataID& id) const {
    std::lock_guard l(mu);
    co_return proofs.contains(id.to_fixed_bytes()) || bytes.contains(id.to_fixed_bytes());
  }
  Task<JobBytes> get_bytes_by_id(const VProvingJobDataID& id) const {
    // Index 2 is where put_goal keeps the list of next jobs. It is tested first, so a read of the
    // goal does not use up the armed failure.
    if (id.data_index == 2 && fail_next_jobs.exchange(0)) co_return std::unexpected(err("next jobs unreadable"));
    std::lock_guard l(mu);
    auto it = bytes.find(id.to_fixed_bytes());
    co_return it == bytes.end() ? JobBytes{} : it->second;
  }
  Task<void> set_bytes_by_id(const VProvingJobDataID& id, std::span<const uint8_t> b) const {
    std::lock_guard l(mu);
    // emplace keeps the first value stored under an id, so a second write is dropped without an
    // error. put_goal, in contrast, overwrites.
    bytes.emplace(id.to_fixed_bytes(), JobBytes(b.begin(), b.end()));
    co_return CoreResult<void>{};
  }
  Task<void> set_bytes_by_id_batch(std::span<const std::pair<VProvingJobDataID, JobBytes>> pairs) const {
    return vyn_core::set_bytes_by_id_batch_core(*this, pairs);
  }
  Task<void> set_proof_by_id(const VProvingJobDataID& id, const Proof& p) const {
    if (fail_set_proof.exchange(0)) co_return std::unexpected(err("proof store down"));
    std::lock_guard l(mu);
    proofs.emplace(id.to_fixed_bytes(), p);
    co_return CoreResult<void>{};
  }
  Task<uint32_t> inc_counter_by_id(const VProvingJobDataID& id) const {
    std::lock_guard l(mu);
    // Returns the count with this call included. As the lock covers the step, with a goal of 3
    // exactly one caller gets 3, and that one can release the group.
    co_return ++counters[id.to_fixed_bytes()];
  }
  Task<void> cleanup_old_proofs(uint64_t, uint64_t) const { co_return CoreResult<void>{}; }
  Task<void> enqueue_jobs_imm(std::span<const VProvingJobDataID> ids) const {
    // The whole batch goes in under one lock, so the ids stay next to each other in the given
    // order whatever other workers add.
    std::lock_guard l(mu);
    for (const auto& id : ids) {
      jobs.push_back(id);
      pushed.push_back(id);
    }
    co_return CoreResult<void>{};
  }
  Task<void> notify_core_goal_completed_imm(const VProvingJobDataID& id) const {
    std::lock_guard l(mu);
    notices.push_back(id);
    co_return CoreResult<void>{};
  }
  Task<VProvingJobDataID> wait_for_next_job_imm() const {
    // The timer gives the thread back between two looks, so many waiting workers can share one or
    // two threads.
    asio::steady_timer t(co_await asio::this_coro::executor);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
      {
        // The lock lives in its own block so that it is released before the wait below. Looking at
        // the front and removing it under one lock keeps two workers from taking the same entry.
        std::lock_guard l(mu);
        if (!jobs.empty()) {
          auto id = jobs.front();
          jobs.pop_front();
          co_return id;
        }
      }
      t.expires_after(2ms);
      co_await t.async_wait(asio::use_awaitable);
    }
    // A time limit turns a job that was lost into an error instead of a test that hangs.
    co_return std::unexpected(err("no job within 60 s"));
  }

  // One call serves a whole group, since its members share these ids: index 1 holds how many must
  // finish and index 2 the jobs released then. Index 0 is the counter itself and starts out
  // missing, which counts as zero.
  void put_goal(const VProvingJobDataID& id, uint32_t goal, const std::vector<VProvingJobDataID>& next) const {
    std::lock_guard l(mu);
    bytes[vyn_core::goal_counter_id(id, 1).to_fixed_bytes()] = vyn_store::queue::release_detail::goal_bytes(goal);
    bytes[vyn_core::goal_counter_id(id, 2).to_fixed_bytes()] = vyn_store::queue::release_detail::next_jobs_bytes(next);
  }
  // Takes a job's id and looks under the id of its output proof, whereas contains_id looks under
  // the id as given.
  bool has_proof(const VProvingJobDataID& id) const {
    std::lock_guard l(mu);
    return proofs.contains(vyn_core::output_proof_id(id).to_fixed_bytes());
  }
  size_t notice_count() const {
    std::lock_guard l(mu);
    return notices.size();
  }
  size_t queued() const {
    std::lock_guard l(mu);
    return jobs.size();
  }
};
static_assert(vyn_core::VProofStoreReaderAsync<MemoryJobStore>);
static_assert(vyn_core::VProofStoreWriterAsyncImm<MemoryJobStore>);
static_assert(vyn_core::WorkerEventReceiverAsyncImm<MemoryJobStore>);

struct ProveError {
  std::string message;
  const std::string& what() const { return message; }
};

// Proves a job only when the proofs of its dependencies are stored; counts proofs.
struct CheckingProver {
  // Filled before the workers start and read without the lock from then on. A job with no entry is
  // proven unchecked.
  std::map<Key, std::vector<VProvingJobDataID>> deps;
  mutable std::mutex mu;
  mutable std::map<Key, int> proven;
  mutable std::atomic<int> fail{0};

  template <class S>
  asio::awaitable<std::expected<Proof, ProveError>> worker_prove_mut_async(const S& store, const int&,
                                                                          VProvingJobDataID id) const {
    if (fail.exchange(0)) co_return std::unexpected(ProveError{"constraint failed"});
    auto it = deps.find(id.to_fixed_bytes());
    if (it != deps.end())
      for (const auto& d : it->second)
        if (!store.has_proof(d)) co_return std::unexpected(ProveError{"dependency " + d.debug_string() + " unproven"});
    {
      // Counted after the checks, so a failed attempt leaves no trace and a count of 2 means the
      // job was really proven twice.
      std::lock_guard l(mu);
      ++proven[id.to_fixed_bytes()];
    }
    Proof p;
    p.public_inputs.push_back(field::GoldilocksField{id.task_index});
    co_return p;
  }
  int count(const VProvingJobDataID& id) const {
    std::lock_guard l(mu);
    auto it = proven.find(id.to_fixed_bytes());
    return it == proven.end() ? 0 : it->second;
  }
};

// Ids that differ only in `index` belong to one group. Another circuit type at the same sub_group
// makes another group, as the barrier test uses with its two end-cap types at 20.
VProvingJobDataID job(ProvingJobCircuitType type, uint32_t sub_group, uint32_t index,
                      VJobTopic topic = VJobTopic::GenerateStandardProof, uint64_t goal = 5) {
  return {topic, goal, type, 0, sub_group, index, ProvingJobDataType::InputWitness, 0};
}
// Notices for one goal compare equal, so a test can hand one to each waiting worker and check the
// results against a fresh one.
VProvingJobDataID notice(uint64_t goal = 5) {
  return {VJobTopic::NotifyRealmComplete, goal, ProvingJobCircuitType::Unknown, 0, 0, 0, ProvingJobDataType::InputWitness, 0};
}

// Uses a context of its own and blocks until the operation ends, so it may be called while workers
// run on other threads.
template <class T>
T run(asio::awaitable<T> op) {
  asio::io_context io;
  auto f = asio::co_spawn(io, std::move(op), asio::use_future);
  io.run();
  return f.get();
}

const int kLibrary = 0;

// ---- single jobs --------------------------------------------------------------------------

TEST(SimpleWorker, GroupReleasesItsNextJobsOnceInStoredOrder) {
  MemoryJobStore s;
  CheckingProver prover;
  const auto a = job(ProvingJobCircuitType::GUTATwoEndCap, 20, 0), b = job(ProvingJobCircuitType::GUTATwoEndCap, 20, 1),
             c = job(ProvingJobCircuitType::GUTATwoEndCap, 20, 2);
  const auto n1 = job(ProvingJobCircuitType::GUTATwoGUTA, 19, 7), n2 = job(ProvingJobCircuitType::GUTATwoGUTA, 19, 3);
  // The record is stored through a alone, yet b and c count towards the same goal of 3.
  s.put_goal(a, 3, {n1, n2});
  for (const auto& j : {a, b, c}) {
    std::vector<VProvingJobDataID> one{j};
    ASSERT_TRUE(run(s.enqueue_jobs_imm(one)));
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(run(SimpleAsyncRealmWorker::process_next_job(s, s, prover, kLibrary, 0)));
    // The list holds 2 and then 1 entries. Releasing n1 and n2 too early would add two more.
    EXPECT_EQ(s.queued(), size_t(2 - i)) << "only the third job releases the group";
  }
  EXPECT_EQ(run(SimpleAsyncRealmWorker::process_next_job(s, s, prover, kLibrary, 0)).value(), c);
  ASSERT_EQ(s.queued(), 2u);
  EXPECT_EQ(s.jobs[0], n1);
  EXPECT_EQ(s.jobs[1], n2);
  EXPECT_TRUE(s.has_proof(a) && s.has_proof(b) && s.has_proof(c));
  EXPECT_EQ(s.counters.at(vyn_core::goal_counter_id(a, 0).to_fixed_bytes()), 3u);
}

TEST(SimpleWorker, TopicsDecideWhatIsProvenCountedAndNotified) {
  MemoryJobStore s;
  CheckingProver prover;
  const auto no_dependants = job(ProvingJobCircuitType::GUTANoChange, 0, 0);
  s.put_goal(no_dependants, 0, {});
  EXPECT_TRUE(run(SimpleAsyncRealmWorker::process_job(s, s, prover, kLibrary, no_dependants)));
  EXPECT_TRUE(s.has_proof(no_dependants));
  EXPECT_TRUE(s.counters.empty()) << "goal 0 touches no counter";

  const auto barrier = job(ProvingJobCircuitType::Unknown, 1, 0, VJobTopic::AggregateJobs);
  const auto after = job(ProvingJobCircuitType::GUTAVerifyToCap, 0, 0);
  s.put_goal(barrier, 1, {after});
  // A job with this topic skips the prover but is counted, so goal 1 is reached at once and
  // `after` is released.
  EXPECT_TRUE(run(SimpleAsyncRealmWorker::process_job(s, s, prover, kLibrary, barrier)));
  EXPECT_EQ(prover.count(barrier), 0);
  EXPECT_FALSE(s.has_proof(barrier));
  ASSERT_EQ(s.queued(), 1u);
  EXPECT_EQ(s.jobs.front(), after);

  // A notice is handed on, nothing else: no goal is read (none is stored).
  EXPECT_EQ(run(SimpleAsyncRealmWorker::process_job(s, s, prover, kLibrary, notice())).value(), notice());
  ASSERT_EQ(s.notices.size(), 1u);
  EXPECT_EQ(s.notices[0], notice());
}

TEST(SimpleWorker, StopTestsOfTheTwoVariants) {
  struct Case {
    VProvingJobDataID id;
    bool realm_stops;
    bool coordinator_stops;
  };
  // Either field can decide: the second case stops a realm worker by its circuit type although its
  // topic is another, and the third stops a coordinator worker by topic with an unknown circuit
  // type.
  const Case cases[] = {
      {notice(), true, false},
      {job(ProvingJobCircuitType::NotifyRealmComplete, 0, 0, VJobTopic::AggregateJobs), true, false},
      {job(ProvingJobCircuitType::Unknown, 0, 0, VJobTopic::NotifyCoordinatorComplete), false, true},
      {job(ProvingJobCircuitType::GenerateRollupStateTransitionProof, 0, 0), false, true},
      {job(ProvingJobCircuitType::GUTATwoGUTA, 0, 0), false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SimpleAsyncRealmWorker::is_final_job(c.id), c.realm_stops) << c.id.debug_string();
    EXPECT_EQ(SimpleAsyncCoordinatorWorker::is_final_job(c.id), c.coordinator_stops) << c.id.debug_string();
  }
}

TEST(SimpleWorker, FilterHandsABls12381JobBackToTheTail) {
  MemoryJobStore s;
  CheckingProver prover;
  const auto bls = job(ProvingJobCircuitType::WrapFinalSigHashProofBLS12381, 0, 0);
  const auto other = job(ProvingJobCircuitType::GUTATwoGUTA, 0, 0);
  std::vector<VProvingJobDataID> two{bls, other};
  ASSERT_TRUE(run(s.enqueue_jobs_imm(two)));
  // With 1 as the last argument, this circuit type is put back and not proven. The result is still
  // its id, so a returned id does not show that the job was done.
  EXPECT_EQ(run(SimpleAsyncCoordinatorWorker::process_next_job(s, s, prover, kLibrary, 1)).value(), bls);
  ASSERT_EQ(s.queued(), 2u);
  EXPECT_EQ(s.jobs[0], other);
  // At the tail, the job lets the other one come first; at the head, this worker would take it
  // again straight away.
  EXPECT_EQ(s.jobs[1], bls);
  EXPECT_EQ(prover.count(bls), 0);
  EXPECT_TRUE(s.counters.empty());
}

TEST(SimpleWorker, AFailureBeforeTheCountHandsTheJobBackAfterItDoesNot) {
  MemoryJobStore s;
  CheckingProver prover;
  const auto a = job(ProvingJobCircuitType::GUTATwoEndCap, 20, 0);
  const auto next = job(ProvingJobCircuitType::GUTATwoGUTA, 19, 0);
  s.put_goal(a, 1, {next});
  std::vector<VProvingJobDataID> one{a};

  struct Case {
    const char* name;
    std::function<void()> arm;
    std::string error;
    bool handed_back;
  };
  // In both cases the job has been popped but its group not yet counted, so it can be run again
  // without harm to the counter.
  const Case cases[] = {
      {"proving", [&] { prover.fail = 1; }, "constraint failed", true},
      {"storing the proof", [&] { s.fail_set_proof = 1; }, "proof store down", true},
  };
  for (const auto& c : cases) {
    c.arm();
    ASSERT_TRUE(run(s.enqueue_jobs_imm(one)));
    auto r = run(SimpleAsyncRealmWorker::process_next_job(s, s, prover, kLibrary, 0));
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(s.queued(), c.handed_back ? 1u : 0u) << c.name;
    s.jobs.clear();
  }
  EXPECT_TRUE(s.counters.empty());

  // The group was counted: taking the job again would carry the counter past its goal.
  s.fail_next_jobs = 1;
  ASSERT_TRUE(run(s.enqueue_jobs_imm(one)));
  // The proof is stored and the counter reaches its goal of 1 before the next-jobs record fails to
  // load, so this error comes too late for a retry.
  auto r = run(SimpleAsyncRealmWorker::process_next_job(s, s, prover, kLibrary, 0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "next jobs unreadable");
  EXPECT_EQ(s.queued(), 0u);

  // Circuit type 36 cannot be proven here: the error, and the job back for another worker.
  const auto bls = job(ProvingJobCircuitType::WrapFinalSigHashProofBLS12381, 0, 0);
  std::vector<VProvingJobDataID> b{bls};
  ASSERT_TRUE(run(s.enqueue_jobs_imm(b)));
  // The loop returns with the error and does not take the job again, although it is back on the
  // list.
  auto e = run(SimpleAsyncRealmWorker::run_worker_until_done(s, s, prover, kLibrary));
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "not yet implemented: impl bls12381");
  EXPECT_EQ(s.queued(), 1u);
}

TEST(SimpleWorker, AnEmptyQueueWaitsForTheNextJob) {
  MemoryJobStore s;
  CheckingProver prover;
  const auto a = job(ProvingJobCircuitType::GUTANoChange, 0, 0);
  s.put_goal(a, 0, {});
  // The worker needs a context and a thread of its own, because it has to be waiting while this
  // thread adds the job.
  asio::io_context io;
  auto f = asio::co_spawn(io, SimpleAsyncRealmWorker::process_next_job(s, s, prover, kLibrary, 0), asio::use_future);
  std::thread t([&] { io.run(); });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(prover.count(a), 0);
  std::vector<VProvingJobDataID> one{a};
  ASSERT_TRUE(run(s.enqueue_jobs_imm(one)));
  EXPECT_EQ(f.get().value(), a);
  t.join();
}

// ---- release plans ------------------------------------------------------------------------

TEST(JobRelease, GroupsThatWaitOnEachOtherAreRefused) {
  const auto a = job(ProvingJobCircuitType::GUTATwoGUTA, 19, 0), b = job(ProvingJobCircuitType::GUTATwoGUTA, 19, 1);
  // a and b share a group, and b waits on a.
  const ReleaseJob jobs[] = {{a, {}}, {b, {a}}};
  // The group would be complete only after b, but b waits for a's group to be complete, so neither
  // could come first.
  auto p = vyn_store::queue::plan_job_release(jobs);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message.rfind("job groups wait on each other: ", 0), 0u) << p.error().message;
}

TEST(JobRelease, AJobAwaitingTwoGroupsGetsABarrierPerGroup) {
  const auto l = job(ProvingJobCircuitType::GUTATwoEndCap, 20, 0), r = job(ProvingJobCircuitType::GUTALeftGUTARightEndCap, 20, 1);
  const auto top = job(ProvingJobCircuitType::GUTATwoGUTA, 19, 0);
  // top names l by its output proof and r by its plain id; both forms have to lead to the job.
  const ReleaseJob jobs[] = {{l, {}}, {r, {}}, {top, {l.with_data(ProvingJobDataType::OutputProof, 0), r}}, {l, {}}};
  auto p = vyn_store::queue::plan_job_release(jobs).value();
  EXPECT_EQ(p.first_jobs, (std::vector<VProvingJobDataID>{l, r})) << "a repeated job is planned once";
  std::map<Key, JobBytes> records;
  for (const auto& [id, b] : p.records) records[id.to_fixed_bytes()] = b;
  // Each end-cap group releases one barrier; the barriers' group releases the join.
  auto next_of = [&](const VProvingJobDataID& id) {
    MemoryJobStore s;
    for (const auto& [k, b] : records) s.bytes[k] = b;
    return run(vyn_core::get_next_jobs_by_job_id(s, id)).value();
  };
  // Counters belong to groups, so if both groups listed top directly, whichever finished first
  // would release it too soon. One barrier per group, counted together, makes top wait for both.
  const auto bl = next_of(l), br = next_of(r);
  ASSERT_EQ(bl.size(), 1u);
  ASSERT_EQ(br.size(), 1u);
  EXPECT_EQ(bl[0].topic, VJobTopic::AggregateJobs);
  EXPECT_EQ(vyn_core::goal_counter_id(bl[0], 0), vyn_core::goal_counter_id(br[0], 0));
  EXPECT_NE(bl[0], br[0]);
  EXPECT_EQ(next_of(bl[0]), (std::vector<VProvingJobDataID>{top}));
  // The goal is four bytes, lowest first: 2, one for each barrier.
  EXPECT_EQ(records.at(vyn_core::goal_counter_id(bl[0], 1).to_fixed_bytes()), (JobBytes{2, 0, 0, 0}));
  EXPECT_EQ(records.at(vyn_core::goal_counter_id(top, 1).to_fixed_bytes()), (JobBytes{0, 0, 0, 0}));
}

// A realm block's shape: end-cap joins at level 20 and 18, a TwoGUTA group at level 18
// whose members sit at different depths, a lifted top job and the block's notice.
struct BlockShape {
  std::vector<ReleaseJob> jobs;
  // Holds 13 ids: the six caps and the seven jobs above them. The notice is planned but not
  // proven.
  std::vector<VProvingJobDataID> proven_jobs;
  CheckingProver prover;

  BlockShape() {
    using T = ProvingJobCircuitType;
    const auto out = [](const VProvingJobDataID& id) { return id.with_data(ProvingJobDataType::OutputProof, 0); };
    std::vector<VProvingJobDataID> caps;
    for (uint32_t i = 0; i < 6; ++i) caps.push_back(job(T::GUTATwoEndCap, 20, i));
    const auto g0 = job(T::GUTATwoGUTA, 19, 0);          // caps 0, 1
    const auto g1 = job(T::GUTATwoGUTA, 18, 0);          // g0 and cap 2: depth 2
    const auto single = job(T::GUTALeftEndCapRightGUTA, 18, 1);  // cap 3
    const auto g2 = job(T::GUTATwoGUTA, 18, 2);          // caps 4, 5: depth 1, same group as g1
    const auto g3 = job(T::GUTATwoGUTA, 17, 0);          // g1, single
    const auto g4 = job(T::GUTATwoGUTA, 16, 0);          // g3, g2
    const auto top = job(T::GUTAVerifyToCap, 0, 0);
    for (const auto& c : caps) jobs.push_back({c, {}});
    jobs.push_back({g0, {out(caps[0]), out(caps[1])}});
    jobs.push_back({g1, {out(g0), out(caps[2])}});
    jobs.push_back({single, {out(caps[3])}});
    jobs.push_back({g2, {out(caps[4]), out(caps[5])}});
    jobs.push_back({g3, {out(g1), out(single)}});
    jobs.push_back({g4, {out(g3), out(g2)}});
    jobs.push_back({top, {out(g4)}});
    jobs.push_back({notice(), {top}});
    for (const auto& j : jobs) {
      if (j.id.topic == VJobTopic::GenerateStandardProof) proven_jobs.push_back(j.id);
      // The prover gets the same dependencies as the plan, so a job released too early fails there
      // instead of passing unseen.
      prover.deps[j.id.to_fixed_bytes()] = j.depends_on;
    }
  }
};

TEST(JobRelease, TwoAndSixteenWorkersProveABlockEachJobOnce) {
  // With 16 workers for 13 proofs, some find the list empty and compete for each job released
  // later.
  for (int workers : {2, 16}) {
    BlockShape b;
    MemoryJobStore s;
    auto plan = vyn_store::queue::plan_job_release(b.jobs).value();
    // The records and first jobs are stored before a worker starts, so no count can come before
    // its goal.
    ASSERT_TRUE(run(vyn_store::queue::publish_job_release(s, s, plan)));
    EXPECT_EQ(plan.first_jobs.size(), 6u);

    asio::io_context io;
    std::vector<std::future<vyn_node::NodeResult<VProvingJobDataID>>> loops;
    for (int w = 0; w < workers; ++w)
      loops.push_back(asio::co_spawn(io, SimpleAsyncRealmWorker::run_worker_until_done(s, s, b.prover, kLibrary),
                                     asio::use_future));
    // Two threads on one context let the workers truly run at the same time, which puts the
    // store's lock and the counters to the test.
    std::thread t1([&] { io.run(); });
    std::thread t2([&] { io.run(); });
    // The loop that takes the block's notice ends; the others wait on the empty list
    // until each is handed a notice of its own.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (s.notice_count() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(s.notice_count(), 1u) << "the block did not complete";
    // Starts at 1 because one loop has already ended on the block's own notice: 16 workers need 15
    // more.
    for (int w = 1; w < workers; ++w) {
      std::vector<VProvingJobDataID> stop{notice()};
      ASSERT_TRUE(run(s.enqueue_jobs_imm(stop)));
    }
    for (auto& f : loops) EXPECT_EQ(f.get().value(), notice());
    t1.join();
    t2.join();
    for (const auto& id : b.proven_jobs) EXPECT_EQ(b.prover.count(id), 1) << id.debug_string();
    // Every id reached the list once: the first jobs, each released job, the stops.
    std::set<Key> seen;
    for (const auto& id : s.pushed) {
      if (id == notice()) continue;
      EXPECT_TRUE(seen.insert(id.to_fixed_bytes()).second) << "released twice: " << id.debug_string();
    }
  }
}

}  // namespace
