// The realm processor's steps over LMDB and a real redis-server: planning a block of 16
// end caps and 32 registrations, applying a checkpoint that registers 32 users,
// confirming a pending block, and start-up recovery of a pending block.

#include <benchmark/benchmark.h>

#include <memory>

#include "support/realm_processor_world.hpp"

namespace realm_processor_bench {

namespace {

using namespace realm_test;

// Runs one awaitable to its end on the runner and unwraps the result. A failure becomes an
// exception carrying the error's debug text, so no later step runs on a half-built state. A void
// result returns nothing, any other is moved out.
template <class T>
T must(vyn_test::AsioRunner& r, boost::asio::awaitable<vyn_node::NodeResult<T>> op) {
  auto v = r.run(std::move(op));
  if (!v) throw std::runtime_error(v.error().debug());
  if constexpr (!std::is_void_v<T>) return std::move(*v);
}
// Overload for Task, whose error has a message instead of debug().
template <class T>
T must(vyn_test::AsioRunner& r, vyn_core::Task<T> op) {
  auto v = r.run(std::move(op));
  if (!v) throw std::runtime_error(v.error().message);
  if constexpr (!std::is_void_v<T>) return std::move(*v);
}

// A realm over LMDB at checkpoint 2 with 16 stored users, checkpoint 2 registering 64.
struct RealmBench {
  // Members are destroyed in reverse order of declaration, so the server outlives the runner and
  // the clients declared after it, and the directory outlives the LMDB store opened inside it.
  std::unique_ptr<vyn_test::RedisServer> server = vyn_test::RedisServer::start();
  vyn_test::AsioRunner runner{2};
  TempDir dir;
  std::shared_ptr<vyn_store::store::VYNStore> lmdb = open_lmdb(dir.path());
  std::shared_ptr<ProofStoreRedisAsync> queues;
  std::shared_ptr<vyn_store::queue::task_queue::VProvingTaskStoreImpl> tasks;
  std::shared_ptr<rp::RealmProcessor> processor;
  CoordinatorModel coordinator;
  RealmModel model;
  std::vector<uint64_t> users;
  // Checkpoint 2's registrations of this realm.
  std::vector<rp::MerkleProof> realm_registrations;

  RealmBench() {
    auto pool = runner.run(vyn_store::queue::new_redis_async_pool(server->url(), 8));
    queues = std::make_shared<ProofStoreRedisAsync>("rwq0", *pool);
    tasks = *runner.run(vyn_store::queue::task_queue::VProvingTaskStoreImpl::create(server->url(), 4));
    rp::RealmProcessor::Parts parts{*queues, lmdb, tasks, nullptr, std::make_shared<FastClock>(100), "", nullptr,
                                    std::nullopt, 16, 0};
    processor = rp::RealmProcessor::from_parts(std::move(parts));
    // Checkpoints 0 and 1 are applied empty and in order, so that checkpoint 2 has predecessors in
    // both the coordinator model and the realm's store.
    for (uint64_t c = 0; c <= 1; ++c) apply(coordinator.make(c, {}, {}));
    // Checkpoint 2 registers the users the planned block takes: a registration is proven
    // against the registration tree of the checkpoint the block follows.
    std::vector<vyn_core::ZKPublicKeyInfo> infos;
    for (size_t k = 0; k < 64; ++k) infos.push_back(coordinator.new_registration());
    const auto second = coordinator.make(2, infos, {});
    apply(second);
    auto proofs = vyn_data::vsync::coordinator::get_registered_user_merkle_proofs(second.compact);
    if (!proofs) throw std::runtime_error("registration proofs");
    // The proofs cover all 64 new users. Those whose user id falls in realm 0 are kept, and
    // registrations() later hands out a prefix of them.
    for (auto& p : *proofs)
      if (rp::RealmConfig::get_standard(0).holds_user(vyn_crypto::common::get_user_id_from_registration_id(p.index)))
        realm_registrations.push_back(p);
    std::vector<vyn_data::vdata::VYNUserLeaf> leaves;
    // The ids are spread out instead of consecutive: k = 0 gives 3, k = 1 gives 4102 and k = 15
    // gives 61488. The same leaf goes to the store and to the model, because end caps are later
    // made from the model and must match what is stored.
    for (uint64_t k = 0; k < 16; ++k) {
      vyn_data::vdata::VYNUserLeaf l{};
      l.public_key = h(500 + k, 1);
      l.user_id = k * 4099 + 3;
      leaves.push_back(l);
      users.push_back(l.user_id);
      model.set(l);
    }
    // These leaves are written at checkpoint 2 through a journal of their own, apart from the
    // processor's contexts, so it needs its own flush.
    auto j = vyn_store::store::JournalStore::create(std::shared_ptr<kvv::KVVBinaryStore>(lmdb));
    must(runner, RW::injest_user_leaves_imm(*j, 2, 4, leaves));
    if (!j->flush_simple()) throw std::runtime_error("flush");
  }
  // Applies one checkpoint in a fresh context and then flushes that context's store. Either step
  // throws on failure, so the constructor cannot go on with a checkpoint missing.
  void apply(const vyn_core::CheckpointSyncInfo& info) {
    auto ctx = processor->context();
    must(runner, ctx.handle_checkpoint_sync(info.compact));
    if (!ctx.store->flush_simple()) throw std::runtime_error("flush");
  }
  // FLUSHALL empties the whole Redis server, not just one queue. LMDB is untouched, so the stored
  // users survive it.
  void flush_redis() { vyn_test::RawRedis(server->admin_port()).command({"FLUSHALL"}); }
  // Queues one end cap for each of the 16 users, built from its leaf in the model and the proof
  // for checkpoint 2. The model is not changed, so the call can be repeated after flush_redis().
  void queue_caps() {
    for (uint64_t u : users)
      must(runner, queues->cdq_push_imm(make_end_cap(*model.find(u), 2, coordinator.checkpoint_proof(2, 2), 0, u)));
  }
  // Copies the first n kept registrations. Asking for more than the realm received throws instead
  // of returning a shorter list, which would quietly shrink the measured work.
  std::vector<rp::MerkleProof> registrations(size_t n) {
    if (realm_registrations.size() < n) throw std::runtime_error("too few registrations of the realm");
    return {realm_registrations.begin(), realm_registrations.begin() + static_cast<std::ptrdiff_t>(n)};
  }
};

// Built on the first call and shared by the benchmarks below, so changes to LMDB and the
// coordinator model carry over from one to the next. They call it ahead of their loops, which
// keeps the set-up out of the timings.
RealmBench& world() {
  static RealmBench w;
  return w;
}

void BM_RealmPlan16EndCaps32Registrations(benchmark::State& state) {
  auto& w = world();
  const auto regs = w.registrations(32);
  for (auto _ : state) {
    // Redis is emptied and refilled with the timer stopped, so that end caps from an earlier pass
    // are not left in the queue and the plan starts from 16.
    state.PauseTiming();
    w.flush_redis();
    w.queue_caps();
    auto ctx = w.processor->context();
    state.ResumeTiming();
    // The block is planned for checkpoint 3, the one after the checkpoint that the caps and
    // registrations are proven against.
    auto plan = must(w.runner, ctx.handle_guta_from_users_ensure_no_topline(regs, 3));
    benchmark::DoNotOptimize(plan);
  }
  state.counters["end_caps"] = 16;
  state.counters["registrations"] = 32;
}
// A fixed iteration count keeps the library from choosing its own, which matters when the untimed
// set-up of a pass costs time as well.
BENCHMARK(BM_RealmPlan16EndCaps32Registrations)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_RealmApplyCheckpoint32Registrations(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    w.flush_redis();
    std::vector<vyn_core::ZKPublicKeyInfo> infos;
    // New keys are drawn from the shared coordinator in every pass, while the checkpoint number
    // stays 3.
    for (size_t k = 0; k < 64; ++k) infos.push_back(w.coordinator.new_registration());
    auto info = w.coordinator.make(3, infos, {});
    auto ctx = w.processor->context();
    state.ResumeTiming();
    must(w.runner, ctx.handle_checkpoint_sync(info.compact));
    // The flush lies inside the timed part, so the figure covers the store write as well as the
    // handling of the checkpoint.
    auto flushed = ctx.store->flush_simple();
    benchmark::DoNotOptimize(flushed);
  }
  state.counters["registrations_of_realm"] = 32;
}
BENCHMARK(BM_RealmApplyCheckpoint32Registrations)->Unit(benchmark::kMillisecond)->Iterations(10);

// A pending block of 16 end caps at checkpoint 3 in the run context, with its snapshot.
rp::NodeRealmContext pending_block(RealmBench& w, RealmModel& m) {
  w.flush_redis();
  w.queue_caps();
  auto ctx = w.processor->context();
  must(w.runner, ctx.handle_guta_from_users_ensure_no_topline({}, 3));
  // The snapshot goes straight into LMDB under the key for checkpoint 3, while the block's own
  // journal stays unflushed. That gives recovery something to start from once the context is gone.
  if (!w.lmdb->set(rp::snapshot_key(3), ctx.store->snapshot())) throw std::runtime_error("snapshot");
  w.processor->pending_checkpoint_id = 3;
  // The shared model is copied, not changed. The copy then takes the new leaf of each user's end
  // cap, made with the same arguments as in queue_caps(), so m.root() is the realm root after the
  // block.
  m = w.model;
  for (uint64_t u : w.users) {
    auto c = make_end_cap(*w.model.find(u), 2, w.coordinator.checkpoint_proof(2, 2), 0, u);
    m.set(c.data.input.new_user_leaf);
  }
  return ctx;
}

void BM_RealmConfirmBlock(benchmark::State& state) {
  // Each confirmation commits the same block again (its reads are as of checkpoint 2).
  auto& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    RealmModel m;
    auto ctx = pending_block(w, m);
    const rp::CheckpointSyncOutcome outcome{3, 3, 1, m.root(), true};
    state.ResumeTiming();
    must(w.runner, w.processor->confirm_pending_checkpoint(ctx, outcome));
    state.PauseTiming();
    // confirm_pending_checkpoint() reports through its effect here: an id of 0 means that no block
    // is pending any more.
    if (w.processor->pending_checkpoint_id != 0) state.SkipWithError("block not committed");
    // The timer has to run again before the pass ends, because the next pass begins by pausing it
    // and the library stops it itself after the last one.
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RealmConfirmBlock)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RealmRecoveryWithSnapshot(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) {
    state.PauseTiming();
    RealmModel m;
    auto ctx = pending_block(w, m);
    // Checkpoint 3 applied without the block, its record in the history: the stop fell
    // between the sync flush and the block's commit.
    auto info = w.coordinator.make(3, {}, m.root());
    w.apply(info);
    must(w.runner, w.queues->chq_push_imm(vyn_store::queue::CHECKPOINT_SYNC_HISTORY_QUEUE, info));
    // Clearing the id makes the processor look freshly started, so recover() has to find the block
    // through the stored snapshot and the history record instead of through memory.
    w.processor->pending_checkpoint_id = 0;
    auto run_ctx = w.processor->context();
    state.ResumeTiming();
    must(w.runner, w.processor->recover(run_ctx));
    state.PauseTiming();
    // The check is on the context given to recover(), not on ctx, which still holds the
    // interrupted block.
    if (!run_ctx.store->is_committed()) state.SkipWithError("block not recovered");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RealmRecoveryWithSnapshot)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

namespace {

// Reference for the figures above: one Redis round trip through the pool.
void BM_RealmReferenceRedisRoundTrip(benchmark::State& state) {
  auto& w = world();
  for (auto _ : state) benchmark::DoNotOptimize(w.runner.run(w.queues->pending_users().get_pending_users_count()));
}
// With no fixed iteration count the library repeats the call until the timing is stable enough to
// report.
BENCHMARK(BM_RealmReferenceRedisRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace realm_processor_bench
