/*
 * Runs a coordinator and a realm in one process, over one Redis and one state store, up to a
 * proven user session. The setup steps build stores, verifier, circuits and nodes in that order,
 * as the later ones take the earlier ones as arguments. The numbered steps then send requests,
 * build blocks and hand checkpoints down to the realm, passing results on through PipelineRun's
 * members. A block is built by run_cycle, which awaits the block step while worker threads prove
 * the jobs it queues; the coordinator's task store wrapper also publishes which job waits on
 * which.
 */
#include "subcommand/pipeline.hpp"

#include <chrono>
#include <future>
#include <iostream>
#include <thread>
#include <unordered_map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <spdlog/spdlog.h>

#include "kvv/shared_store.hpp"
#include "kvv_store_lmdbx/store.hpp"
#include "vyn_core/data/record_codec.hpp"
#include "vyn_core/network.hpp"
#include "vyn_crypto/hash/traits/hasher.hpp"
#include "vyn_data/vstore/reader.hpp"
#include "vyn_node/coordinator/processor/genesis.hpp"
#include "vyn_node/verifier/cached_verifier.hpp"
#include "vyn_store/controllers/local/proving_session.hpp"
#include "vyn_store/queue/job_release.hpp"
#include "vyn_store/queue/rilo_pool.hpp"
#include "vyn_store/store/coordinator/coordinator_store.hpp"

namespace vyn_dev_cli::pipeline {

namespace asio = boost::asio;
namespace tq = vyn_store::queue::task_queue;
using CR = vyn_store::store::coordinator::VYNCoordinatorStoreReaderAsync;
using F = field::GoldilocksField;
using vyn_node::worker::SimpleAsyncWorker;
using vyn_node::worker::SimpleWorkerRole;

namespace {

// Used twice: by a worker that finds the list empty, and by run_cycle between two looks at a
// loop's future.
constexpr auto IDLE_POLL = std::chrono::milliseconds(20);
// The wait after a job was put back because its input is not written yet.
constexpr auto INPUT_POLL = std::chrono::milliseconds(10);

// For errors that carry a message; fail_with below serves those that offer what() instead.
std::unexpected<NodeError> fail(std::string message) { return std::unexpected(NodeError(std::move(message))); }
template <class E>
std::unexpected<NodeError> fail_with(const E& e) {
  return std::unexpected(NodeError(std::string(e.what())));
}

// The timer runs on the coroutine's own executor, so waiting suspends this coroutine and leaves
// the thread free. A blocking sleep would also hold up whatever else that executor has to run.
asio::awaitable<void> pause(std::chrono::milliseconds d) {
  asio::steady_timer t(co_await asio::this_coro::executor, d);
  co_await t.async_wait(asio::use_awaitable);
}

// Whether a key of an earlier run is in the database: the proof stores' keys carry their
// business keys; the task store's begin with its prefixes.
Async<bool> holds_pipeline_keys(const vyn_store::queue::RiloPool& pool) {
  static constexpr const char* PATTERNS[] = {"*wq1*", "tasks:*", "rsmq:*", "task_store*"};
  for (const char* pattern : PATTERNS) {
    std::string cursor = "0";
    // SCAN begins with cursor "0" and gives "0" back when the walk is complete, which is why the
    // test stands at the end: at the top it would stop before the first call. A page without keys
    // but with another cursor is not the end, as COUNT is only a hint of how much to look at.
    do {
      vyn_store::queue::RedisCommand scan("SCAN");
      scan.arg(cursor).arg("MATCH").arg(pattern).arg("COUNT").arg("1000");
      auto reply = co_await pool.command(scan);
      if (!reply) co_return fail(reply.error().message);
      if (reply->is_error()) co_return fail(reply->str);
      // A SCAN reply has two elements, the next cursor and the page of keys; both are read below,
      // so the size is checked first.
      if (reply->elements.size() != 2) co_return fail("SCAN: unexpected reply");
      if (!reply->elements[1].elements.empty()) co_return true;
      cursor = reply->elements[0].str;
    } while (cursor != "0");
  }
  co_return false;
}

// One worker loop of a cycle: jobs from the list until the cycle is over and the list is
// empty; the result is the last final job of the block it proved, if any. A job whose input the block step has not written yet (the
// coordinator writes its last two inputs after the waits) goes back to the list.
template <SimpleWorkerRole Role, class CM>
Async<std::optional<VProvingJobDataID>> worker_loop(const PipelineStore& store, const CM& manager,
                                                    const vyn_crypto::common::SimpleCircuitLibrary& library,
                                                    const std::atomic<bool>& over) {
  using W = SimpleAsyncWorker<Role>;
  std::optional<VProvingJobDataID> final_job;
  for (;;) {
    auto next = co_await store.try_next_job();
    if (!next) co_return fail(next.error().message);
    if (!*next) {
      // An empty list ends the loop only after the block step has returned. Until then the step
      // may still queue jobs, so the loop waits and asks again.
      if (over.load()) co_return final_job;
      co_await pause(IDLE_POLL);
      continue;
    }
    const VProvingJobDataID id = **next;
    // Only jobs of this topic are checked for an input witness; jobs of other topics go straight
    // to process_job.
    if (id.topic == vyn_core::VJobTopic::GenerateStandardProof) {
      auto has = co_await store.contains_id(id.with_data(vyn_core::ProvingJobDataType::InputWitness, 0));
      if (!has) co_return fail(has.error().message);
      if (!*has) {
        // The job has already been popped, so without this it would be lost to the cycle.
        const VProvingJobDataID one[1] = {id};
        auto back = co_await store.enqueue_jobs_imm(std::span<const VProvingJobDataID>(one));
        if (!back) co_return fail(back.error().message);
        // Once the block step has returned, the missing input is not going to be written by it,
        // and trying again would keep the loop from ending. The job stays on the list.
        if (over.load()) co_return final_job;
        co_await pause(INPUT_POLL);
        continue;
      }
    }
    auto done = co_await W::process_job(store, store, manager, library, id);
    // A failed job ends this loop alone. The other loops go on until the cycle is over, and
    // run_cycle reports the error after joining them.
    if (!done) co_return std::unexpected(std::move(done.error()));
    // The coordinator's final proof comes before its completion notice: the loop goes on
    // until the block step has seen the block complete.
    if (W::is_final_job(*done)) final_job = *done;
  }
}

// Gives the backend's registry shared copies of the contract's function circuits, in the order of
// contract.items. The list is complete before the registry is touched, and the assignment replaces
// whatever the entry for this id held before.
void register_contract(const vyn_prover::VCircuitManager& backend, uint64_t contract_id,
                       const test_helpers::contract::SimpleTestContract& contract) {
  std::vector<std::shared_ptr<const vyn_prover::zvk::ZorvikContractFunctionCircuit>> circuits;
  for (const auto& item : contract.items)
    circuits.push_back(std::make_shared<const vyn_prover::zvk::ZorvikContractFunctionCircuit>(item.circuit));
  vyn_prover::ContractCircuitRegistry::accessor a;
  backend.local_manager()->contract_circuits().insert(a, contract_id);
  a->second = std::move(circuits);
}

}  // namespace

// ---- stores ----------------------------------------------------------------------------

vyn_core::Task<std::optional<VProvingJobDataID>> PipelineStore::try_next_job() const {
  // Three outcomes are kept apart: an error, an empty optional for an empty list, and an id. An
  // element that does not parse is an error too, and it has already left the list by then.
  auto element = co_await lpop(jobs_.worker_list_key());
  if (!element) co_return std::unexpected(std::move(element.error()));
  if (!*element) co_return std::optional<VProvingJobDataID>{};
  auto id = VProvingJobDataID::try_from_byte_vec(**element);
  if (!id) co_return std::unexpected(std::move(id.error()));
  co_return std::optional<VProvingJobDataID>(*id);
}

// This is a plain function, not a coroutine, so the graphs are recorded at the call and not when
// the returned task is awaited. They are copied first because the originals are moved into the
// inner store, and the lock ends before that call.
tq::TaskStoreTask<void> CoordinatorReleasingTaskStore::set_job_dependency_graph(vyn_core::JobGraph deploy,
                                                                                vyn_core::JobGraph users,
                                                                                vyn_core::JobGraph guta) const {
  {
    std::lock_guard l(mu_);
    graph_ = {deploy, users, guta};
  }
  return inner_->set_job_dependency_graph(std::move(deploy), std::move(users), std::move(guta));
}

tq::TaskStoreTask<void> CoordinatorReleasingTaskStore::write_next_tasks(const vyn_core::VProvingTask& task,
                                                                        const vyn_core::VProvingTask& next) const {
  {
    std::lock_guard l(mu_);
    // Records that the jobs of next wait on the jobs of task; release_jobs turns the pair into
    // dependencies.
    next_tasks_.emplace_back(task, next);
  }
  return inner_->write_next_tasks(task, next);
}

tq::TaskStoreTask<void> CoordinatorReleasingTaskStore::write_multidimensional_tasks(
    std::span<const vyn_core::VProvingTask> tasks, const vyn_core::VProvingTask& next) const {
  {
    std::lock_guard l(mu_);
    // The span belongs to the caller, so its tasks are copied into a vector that lasts until the
    // graph is cleared.
    chains_.emplace_back(std::vector<vyn_core::VProvingTask>(tasks.begin(), tasks.end()), next);
  }
  return inner_->write_multidimensional_tasks(tasks, next);
}

tq::TaskStoreTask<void> CoordinatorReleasingTaskStore::clear_task_graph() const {
  {
    // The record here and the inner store's graph are cleared together. Were this one kept, the
    // next block's release_jobs would list this block's jobs again.
    std::lock_guard l(mu_);
    graph_ = {};
    chains_.clear();
    next_tasks_.clear();
  }
  return inner_->clear_task_graph();
}

// Builds the release list from the recorded chains, task pairs and graphs, under the lock
// throughout. The chains and pairs decide which jobs are listed, in order of first mention; the
// graphs then only add dependencies to those, and at the end barriers are replaced by what they
// wait on.
std::vector<vyn_store::queue::ReleaseJob> CoordinatorReleasingTaskStore::release_jobs() const {
  using vyn_store::queue::release_detail::job_key;
  std::lock_guard l(mu_);
  std::vector<VProvingJobDataID> order;
  std::unordered_map<VProvingJobDataID, std::vector<VProvingJobDataID>> deps;
  // Finds or creates a job's dependency list. The map goes by job_key while order keeps the id as
  // first given, so a job named again under the same key is listed once. The returned reference
  // stays valid when later calls grow the map, as unordered_map does not move its elements.
  auto add = [&](const VProvingJobDataID& id) -> std::vector<VProvingJobDataID>& {
    auto [it, fresh] = deps.try_emplace(job_key(id));
    if (fresh) order.push_back(id);
    return it->second;
  };
  auto append = [](std::vector<VProvingJobDataID>& to, const std::vector<VProvingJobDataID>& from) {
    to.insert(to.end(), from.begin(), from.end());
  };
  for (const auto& [tasks, next] : chains_) {
    for (const auto& t : tasks)
      for (const auto& id : t.job_ids) add(id);
    // Only the chain's last task holds back next. For tasks [a, b] and [c] with next [n], the four
    // ids are listed and n waits on c; what c waits on is not recorded here and has to come from
    // the graphs below. An empty chain lists next with nothing to wait on.
    const std::vector<VProvingJobDataID> last = tasks.empty() ? std::vector<VProvingJobDataID>{} : tasks.back().job_ids;
    for (const auto& id : next.job_ids) append(add(id), last);
  }
  for (const auto& [task, next] : next_tasks_) {
    for (const auto& id : task.job_ids) add(id);
    for (const auto& id : next.job_ids) append(add(id), task.job_ids);
  }
  // A graph node that no chain or pair has mentioned is skipped, so the graphs cannot add a job to
  // the list.
  for (const vyn_core::JobGraph* g : {&graph_.deploy_contracts_graph, &graph_.user_registrations_graph, &graph_.guta_graph})
    for (const auto& [node, set] : g->dependencies()) {
      auto it = deps.find(job_key(node));
      if (it != deps.end()) it->second.insert(it->second.end(), set.begin(), set.end());
    }

  // A barrier stands for what it waits on.
  const auto is_barrier = [](const VProvingJobDataID& id) { return id.topic == vyn_core::VJobTopic::AggregateJobs; };
  // Follows barriers until it reaches real jobs: if x waits on barrier b, and b waits on p and q,
  // then x ends up waiting on p and q. A barrier without an entry adds nothing. The depth limit
  // ends the recursion should barriers lead back to each other; a barrier met beyond depth 64 is
  // added as it stands. It is a std::function because the lambda calls itself.
  std::function<void(const VProvingJobDataID&, std::vector<VProvingJobDataID>&, int)> resolve =
      [&](const VProvingJobDataID& d, std::vector<VProvingJobDataID>& out, int depth) {
        if (!is_barrier(d) || depth > 64) {
          out.push_back(d);
          return;
        }
        auto it = deps.find(job_key(d));
        if (it == deps.end()) return;
        for (const auto& dd : it->second) resolve(dd, out, depth + 1);
      };
  std::vector<vyn_store::queue::ReleaseJob> jobs;
  for (const auto& id : order) {
    // A barrier gets no entry of its own, since the jobs behind it now name its dependencies
    // directly.
    if (is_barrier(id)) continue;
    vyn_store::queue::ReleaseJob job{id, {}};
    // Every id in order went through add, so this lookup finds an existing list and does not
    // insert.
    for (const auto& d : deps[job_key(id)]) resolve(d, job.depends_on, 0);
    jobs.push_back(std::move(job));
  }
  return jobs;
}

// Saves the topology first and publishes the release plan only when that has worked; a failure of
// the inner store is returned unchanged. A plan that cannot be made from the jobs is reported as a
// Graph error, a failed publication as a Redis error, so the caller can tell them apart.
tq::TaskStoreTask<void> CoordinatorReleasingTaskStore::finalize_and_save_topology() const {
  auto saved = co_await inner_->finalize_and_save_topology();
  if (!saved) co_return saved;
  const auto jobs = release_jobs();
  auto plan = vyn_store::queue::plan_job_release(jobs);
  if (!plan) co_return std::unexpected(tq::TaskStoreError{tq::TaskStoreErrorKind::Graph, plan.error().message});
  auto published = co_await vyn_store::queue::publish_job_release(*store_, *store_, *plan);
  if (!published) co_return std::unexpected(tq::TaskStoreError{tq::TaskStoreErrorKind::Redis, published.error().message});
  co_return tq::TaskStoreResult<void>{};
}

// ---- the run ---------------------------------------------------------------------------

PipelineRun::PipelineRun(RunOptions options)
    : options_(std::move(options)),
      out_(options_.out ? options_.out : &std::cout),
      random_(options_.random ? options_.random : varnak2::os_random_source()) {}

// Reverse order of creation; the session first.
PipelineRun::~PipelineRun() {
  // The resets spell the order out, so it does not hang on how the members are declared. The two
  // pools go last because the proof stores above were built on them; a new member belongs above
  // whatever it was made from.
  end_cap_.reset();
  session_.reset();
  session_backend_.reset();
  realm_proof_.reset();
  realm_result_.reset();
  realm_.reset();
  realm_edge_.reset();
  contract_.reset();
  signatures_.reset();
  coordinator_.reset();
  coordinator_edge_.reset();
  coordinator_journal_.reset();
  circuits_.reset();
  verifier_.reset();
  realm_tasks_.reset();
  coordinator_tasks_.reset();
  state_.reset();
  realm_store_.reset();
  coordinator_store_.reset();
  node_pool_.reset();
  rilo_pool_.reset();
}

Async<void> PipelineRun::setup_stores() {
  timer_ = std::make_unique<test_helpers::LapTimer>(std::string(PROGRESS_LABEL), out_);
  timer_->lap("start");
  // The named pool comes from new_rilo_pool by its address alone. The other branch parses the
  // address itself and builds the pool on the executor this coroutine runs on.
  if (options_.pool == PoolKind::Named) {
    auto pool = co_await vyn_store::queue::new_rilo_pool(options_.redis_url, PROOF_POOL_SIZE);
    if (!pool) co_return fail(pool.error().message);
    rilo_pool_ = std::move(*pool);
  } else {
    auto url = vyn_store::queue::parse_redis_url(options_.redis_url);
    if (!url) co_return fail(url.error().message);
    auto pool = co_await vyn_store::queue::RiloPool::build(co_await asio::this_coro::executor, *url, PROOF_POOL_SIZE);
    if (!pool) co_return fail(pool.error().message);
    rilo_pool_ = std::move(*pool);
  }
  auto node_pool = co_await vyn_store::queue::new_redis_async_pool(options_.redis_url, PROOF_POOL_SIZE);
  if (!node_pool) co_return fail(node_pool.error().message);
  node_pool_ = std::move(*node_pool);
  // Asked before the first proof store is made: both business keys are constants, so jobs and
  // proofs left by an earlier run would mix with this one's. A used database is refused, and
  // nothing in it is deleted.
  auto used = co_await holds_pipeline_keys(*rilo_pool_);
  if (!used) co_return std::unexpected(std::move(used.error()));
  if (*used) co_return fail(redis_not_empty_message(options_.redis_url));
  timer_->lap("connected to redis");

  // Both roles share the two connection pools and are told apart by their business key alone.
  coordinator_store_ = std::make_shared<PipelineStore>(std::string(COORDINATOR_BIZ_KEY), *node_pool_, *rilo_pool_);
  realm_store_ = std::make_shared<PipelineStore>(std::string(REALM_BIZ_KEY), *node_pool_, *rilo_pool_);
  // Whichever kind is chosen, coordinator and realm work over this one state_, and that is how a
  // checkpoint passes from one to the other.
  if (options_.store == StoreKind::Lmdb) {
    auto opened = kvv_store_lmdbx::KVVlibmdbxStore::new_write(options_.db_path.string());
    if (!opened) co_return fail(opened.error().message);
    state_ = std::make_shared<kvv_store_lmdbx::KVVlibmdbxStore>(std::move(*opened));
  } else {
    state_ = std::make_shared<kvv::KVVSimpleMemoryBackingStore>(kvv::KVVSimpleMemoryBackingStore::create());
  }
  coordinator_journal_ = vyn_store::store::JournalStore::create(state_);
  auto initialized = co_await vyn_node::coordinator::processor::initialize_store(*coordinator_journal_, std::nullopt);
  if (!initialized) co_return fail(initialized.error().message);
  // The flush is made only when initialize_store returns 0. It matters to the edges and
  // latest_checkpoint, which read state_ directly and not through this journal.
  if (*initialized == 0)
    if (auto f = coordinator_journal_->flush_simple(); !f) co_return fail(f.error().message);
  coordinator_config_ = vyn_node::coordinator::processor::CoordinatorConfig::get_standard();
  timer_->lap("initialized store");

  // One task store per role: each keeps its block's graphs in memory between the
  // block step and the commit.
  std::shared_ptr<tq::VProvingTaskStoreImpl>* const slots[] = {&coordinator_tasks_, &realm_tasks_};
  for (auto* slot : slots) {
    auto made = co_await tq::VProvingTaskStoreImpl::create(options_.redis_url, TASK_STORE_POOL_SIZE);
    if (!made) co_return std::unexpected(NodeError("Failed to create JobTaskStore", made.error().message));
    *slot = std::move(*made);
  }
  co_return NodeResult<void>{};
}

Async<void> PipelineRun::setup_verifier() {
  // Has to run before setup_circuits, setup_coordinator and the cycles, which take the verifier or
  // its library from here.
  verifier_ = std::make_shared<const vyn_crypto::common::GenericCircuitVerifier>(vyn_node::verifier::get_cached_generic_verifier());
  timer_->lap("created proof verifier");
  co_return NodeResult<void>{};
}

void PipelineRun::setup_circuits() {
  // The circuits are built over the verifier's own library, the same one the cycles later pass to
  // their workers.
  circuits_ = std::make_shared<const vyn_rollup_circuit::coordinator::VYNCoordinatorCircuitManager>(
      vyn_rollup_circuit::coordinator::VYNCoordinatorCircuitManager::new_with_library(verifier_->library(),
                                                                                      vyn_core::VHashOut::from_elements(1, 1, 1, 1)));
  timer_->lap("built coordinator worker circuits");
}

Async<void> PipelineRun::setup_coordinator(bool lap_nodes) {
  // The edge works on state_, while the process node below works on the journal over it. Both use
  // the same coordinator store, so requests taken by the edge are within the node's reach.
  auto edge = co_await CoordinatorEdge::create(state_, coordinator_store_, coordinator_store_, verifier_, coordinator_config_);
  if (!edge) co_return std::unexpected(std::move(edge.error()));
  coordinator_edge_ = std::make_shared<const CoordinatorEdge>(std::move(*edge));
  // The node is given the wrapper and not coordinator_tasks_ itself; this is what makes finalizing
  // a block's topology also publish its release plan into the coordinator store.
  auto tasks = std::make_shared<CoordinatorReleasingTaskStore>(coordinator_tasks_, coordinator_store_);
  vyn_node::coordinator::state::CoordinatorProcessorContext context(coordinator_journal_, *coordinator_store_, tasks,
                                                                    verifier_, coordinator_config_);
  coordinator_ = std::make_shared<vyn_node::coordinator::processor::CoordinatorProcessNode>(coordinator_journal_,
                                                                                           std::move(context), *coordinator_store_);
  if (lap_nodes) timer_->lap("created coordinator nodes");
  co_return NodeResult<void>{};
}

// The order is fixed by what the steps read: the circuits need the verifier's library, and the
// coordinator needs the stores and the verifier. The first failure ends the setup.
Async<void> PipelineRun::s1_setup() {
  if (auto r = co_await setup_stores(); !r) co_return r;
  if (auto r = co_await setup_verifier(); !r) co_return r;
  setup_circuits();
  co_return co_await setup_coordinator(true);
}

NodeResult<void> PipelineRun::s2_demo_keys(bool print_public_key) {
  // keys_ and infos_ are refilled together and must keep the same order: s9_session_setup finds an
  // index in infos_ and s10_session uses it in keys_.
  keys_.clear();
  for (int k = 0; k < 2; ++k) keys_.push_back(test_helpers::ups::draw_private_key(*random_));
  signatures_.emplace(vyn_common_circuit::circuits::SimpleVYNZKSignatureManager::create());
  infos_.clear();
  infos_.push_back(signatures_->add_private_key_get_info(keys_[0]));
  if (print_public_key) {
    const auto& i1 = infos_[0];
    out() << "pub_key_0 " << vyn_core::debug_string(i1) << ", (" << i1.vfhash().debug_string() << ")\n";
    // The hash of the circuit's fingerprint and the key's parameter, computed here by hand, so the
    // output can be compared with the manager's value on the line before.
    const auto alt = vyn_crypto::hash::PoseidonHash::v_two_to_one(signatures_->circuit().fingerprint(),
                                                                  keys_[0].get_public_key_param());
    out() << "pub_alt_0 " << alt.debug_string() << "\n";
  }
  infos_.push_back(signatures_->add_private_key_get_info(keys_[1]));
  timer_->lap("finished building wallet/zksig circuits");
  return {};
}

Async<void> PipelineRun::deploy_fee_contract(const vyn_core::VHashOut& deployer) {
  auto fee = test_helpers::contract::gen_fee_contract(deployer);
  if (!fee) co_return fail(fee.error().message);
  fee_contract_ = std::move(fee->contract);
  // The code definition is copied because the deploy request that holds it is moved away in the
  // next statement.
  fee_code_ = fee->deploy.code_definition;
  co_return co_await coordinator_edge_->handle_deploy_contract(std::move(fee->deploy));
}

Async<void> PipelineRun::s3_first_requests(bool from_artifact) {
  // Needs s2_demo_keys to have run: the second demo key is the deployer of both contracts, and
  // at() throws if it is missing.
  const vyn_core::VHashOut deployer = infos_.at(1).vfhash();
  auto built = from_artifact ? test_helpers::contract::gen_test_contract_2(
                                   deployer, out_, std::filesystem::path(test_helpers::contract::BASIC_UPS_ARTIFACT_PATH))
                             : test_helpers::contract::gen_test_contract(deployer, out_);
  if (!built) co_return fail(built.error().message);
  // Contract and code are kept before the deploy request is moved to the edge; the session setup
  // later registers circuits from this same contract object.
  set_contract(std::move(built->contract), built->deploy.code_definition);
  // The requests go out as fee contract, test contract, then users in the order of infos_, and the
  // first refusal ends the step. Later steps reach the two contracts by constant ids.
  if (auto r = co_await deploy_fee_contract(deployer); !r) co_return r;
  if (auto r = co_await coordinator_edge_->handle_deploy_contract(std::move(built->deploy)); !r) co_return r;
  for (const auto& info : infos_)
    if (auto r = co_await coordinator_edge_->handle_process_regsiter_user(info); !r) co_return r;
  timer_->lap("sent requests");
  co_return NodeResult<void>{};
}

// The block step is awaited on the caller's executor while each worker loop runs on a thread of
// its own. The loops hold references to store, circuits, library and over, which is why every
// co_return stands after the threads are joined. The result pairs the step's value with the final
// job a loop proved, if there was one.
template <SimpleWorkerRole Role, class T>
Async<std::pair<T, std::optional<VProvingJobDataID>>> run_cycle(const PipelineStore& store, const CoordinatorCircuits& circuits,
                                                              const vyn_crypto::common::SimpleCircuitLibrary& library,
                                                              size_t num_workers, Async<T> block_step) {
  using Result = NodeResult<std::optional<VProvingJobDataID>>;
  // Zero workers are raised to one, as otherwise nothing in this cycle would prove the jobs the
  // block step queues.
  const size_t n = std::max<size_t>(num_workers, 1);
  std::atomic<bool> over{false};
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<std::future<Result>> loops;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < n; ++i) {
    contexts.push_back(std::make_unique<asio::io_context>(1));
    // The loop is spawned before its thread starts, because run() returns at once on a context
    // without work. For the same reason the thread leaves run() by itself when its loop has ended.
    loops.push_back(asio::co_spawn(*contexts.back(),
                                   worker_loop<Role>(store, circuits, library, over), asio::use_future));
    // Captures the context's address and not the vector element, which moves as the vector grows.
    threads.emplace_back([io = contexts.back().get()] { io->run(); });
  }
  // A failed step is only remembered here. Returning at once would destroy running threads, which
  // ends the process, and would leave the loops without the signal to stop.
  auto built = co_await std::move(block_step);
  over.store(true);
  // The loops end once the list is empty; a loop still proving finishes its job first.
  for (auto& f : loops)
    while (f.wait_for(std::chrono::seconds(0)) != std::future_status::ready) co_await pause(IDLE_POLL);
  // The futures are ready by now, so a join only waits for a thread to leave run(). The waiting
  // itself was done with pause, which keeps the caller's executor free.
  for (auto& t : threads) t.join();
  std::optional<VProvingJobDataID> final_job;
  std::optional<NodeError> worker_error;
  for (auto& f : loops) {
    auto r = f.get();
    // The first error in loop order is kept. Among several final jobs the last one in loop order
    // wins, and at most one error and one job leave this function.
    if (!r && !worker_error) worker_error = std::move(r.error());
    if (r && *r) final_job = **r;
  }
  if (worker_error) {
    // When both sides failed, the worker's message leads and the block step's error is attached to
    // it, so neither is lost.
    if (!built) co_return std::unexpected(NodeError(worker_error->message, built.error()));
    co_return std::unexpected(std::move(*worker_error));
  }
  if (!built) co_return std::unexpected(std::move(built.error()));
  co_return std::pair<T, std::optional<VProvingJobDataID>>{std::move(*built), final_job};
}

// The template's body is in this source file, so other files can link only against the two
// combinations instantiated here. A new role or result type needs its own line.
template Async<std::pair<uint64_t, std::optional<VProvingJobDataID>>> run_cycle<SimpleWorkerRole::Coordinator, uint64_t>(
    const PipelineStore&, const CoordinatorCircuits&, const vyn_crypto::common::SimpleCircuitLibrary&, size_t,
    Async<uint64_t>);
template Async<std::pair<VProvingJobDataID, std::optional<VProvingJobDataID>>>
run_cycle<SimpleWorkerRole::Realm, VProvingJobDataID>(const PipelineStore&, const CoordinatorCircuits&,
                                                      const vyn_crypto::common::SimpleCircuitLibrary&, size_t,
                                                      Async<VProvingJobDataID>);

Async<uint64_t> PipelineRun::coordinator_block(uint64_t checkpoint_id) {
  auto built = co_await coordinator_->build_block(checkpoint_id);
  if (!built) co_return fail(built.error().message);
  co_return *built;
}

Async<uint64_t> PipelineRun::latest_checkpoint() {
  // Reads state_, which holds what has been written through, and not a journal with a block still
  // in progress.
  auto latest = co_await CR::get_latest_l2_block_state(*state_);
  if (!latest) co_return fail(latest.error().message);
  co_return latest->checkpoint_id;
}

Async<uint64_t> PipelineRun::s4_coordinator_cycle() {
  // The number of the new block comes from the coordinator's own journal, one past its latest:
  // with the latest at 0, this builds checkpoint 1, the one s6_first_hand_down expects.
  auto latest = co_await CR::get_latest_l2_block_state(*coordinator_journal_);
  if (!latest) co_return fail(latest.error().message);
  auto done = co_await run_cycle<SimpleWorkerRole::Coordinator, uint64_t>(
      *coordinator_store_, *circuits_, verifier_->library(), num_workers(), coordinator_block(latest->checkpoint_id + 1));
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return done->first;
}

// The edge reads state_, while the processor gets a journal of its own over it, which lets a
// failed block be rolled back. The two meet in realm_store_.
Async<void> PipelineRun::s5_realm_setup() {
  auto config = vyn_node::realm::processor::RealmConfig::get_standard(REALM_ID);
  realm_edge_ = vyn_node::realm::edge::RealmEdgeContext::create(state_, realm_store_, realm_store_, verifier_, config);
  realm_ = std::make_shared<RealmProcessor>();
  realm_->store = vyn_store::store::JournalStore::create(state_);
  // One store object serves as both queues, worker list and proof store; the realm's business key
  // keeps it apart from the coordinator's.
  realm_->drain_queue = realm_->history_queue = realm_->worker_queue = realm_->proof_store = realm_store_;
  realm_->task_store = std::make_shared<RealmTaskStore>(realm_tasks_, realm_store_, realm_store_);
  realm_->verifier = verifier_;
  realm_->config = std::move(config);
  co_return NodeResult<void>{};
}

Async<void> PipelineRun::hand_down(uint64_t checkpoint_id) {
  // The sync info is read from state_, so the coordinator must have committed this checkpoint
  // before it can be handed down.
  auto compact = co_await CR::get_checkpoint_sync_info_compact(*state_, checkpoint_id);
  if (!compact) co_return fail(compact.error().message);
  if (auto r = co_await realm_->handle_checkpoint_sync(std::move(*compact)); !r) co_return r;
  // The realm's block is final once the checkpoint carrying it is applied.
  auto committed = co_await realm_->commit(checkpoint_id);
  if (!committed) co_return std::unexpected(std::move(committed.error()));
  co_return NodeResult<void>{};
}

Async<void> PipelineRun::s6_first_hand_down() { co_return co_await hand_down(1); }

Async<void> PipelineRun::hand_down_latest() {
  auto latest = co_await latest_checkpoint();
  if (!latest) co_return std::unexpected(std::move(latest.error()));
  co_return co_await hand_down(*latest);
}

Async<void> PipelineRun::s8_hand_down() { co_return co_await hand_down_latest(); }

Async<VProvingJobDataID> PipelineRun::realm_block_step() {
  auto done = co_await run_cycle<SimpleWorkerRole::Realm, VProvingJobDataID>(*realm_store_, *circuits_, verifier_->library(),
                                                                           num_workers(), realm_->build_block());
  if (!done) {
    // Nothing of a failed block reaches the store.
    auto latest = co_await vyn_store::store::realm::VYNRealmStoreReaderAsync::get_latest_l2_block_state(*realm_->store);
    // The rollback starts one past the latest block in the realm's journal: with the latest at 4,
    // checkpoint 5 is undone. Its own result is dropped so that the caller sees the error that
    // stopped the cycle.
    if (latest) (void)co_await realm_->rollback(latest->checkpoint_id + 1);
    co_return std::unexpected(std::move(done.error()));
  }
  // A final job proved by a worker takes precedence; without one, the id returned by the block
  // step is used. s7_realm_cycle reads the block's result record under this id.
  co_return done->second ? *done->second : done->first;
}

Async<GUTARealmCheckpointResult> PipelineRun::read_realm_result(const VProvingJobDataID& id) {
  auto bytes = co_await realm_store_->get_bytes_by_id(id);
  if (!bytes) co_return fail(bytes.error().message);
  auto result = vyn_core::decode_record<GUTARealmCheckpointResult>(*bytes);
  if (!result) co_return fail(result.error().what());
  co_return std::move(*result);
}

// Takes a realm block all the way round: build and prove it, submit its proof to the coordinator,
// build the coordinator block, and hand the latest checkpoint back down. The realm commits only in
// that last step, so stopping in between leaves its block uncommitted.
Async<void> PipelineRun::s7_realm_cycle(bool print, std::optional<std::string_view> built_lap) {
  auto job = co_await realm_block_step();
  if (!job) co_return std::unexpected(std::move(job.error()));
  if (built_lap) timer_->lap(*built_lap);
  auto result = co_await read_realm_result(*job);
  if (!result) co_return std::unexpected(std::move(result.error()));
  realm_result_ = *result;
  if (print) out() << "rr: " << vyn_core::debug_string(*result) << "\n" << std::flush;
  // The record names the job that made the proof; the proof itself is stored under that job's
  // output id.
  auto proof = co_await realm_store_->get_proof_by_id(vyn_core::output_proof_id(result->proof_id));
  if (!proof) co_return fail(proof.error().message);
  realm_proof_ = *proof;
  const auto type = result->proof_id.circuit_type;
  vyn_core::SubmitGUTARealmResultAPINoProofInput input;
  input.realm_id = REALM_ID;
  input.checkpoint_id = result->checkpoint_id;
  input.guta_stats = result->guta_stats;
  input.top_line_proof = result->top_line_proof;
  input.checkpoint_tree_root = result->checkpoint_tree_root;
  input.circuit_type = type;
  // A block that changed nothing proves no top line the coordinator could check against
  // its cap: queued, it failed the next coordinator block. The JSON-RPC edge drops it too.
  if (type != vyn_core::ProvingJobCircuitType::GUTANoChange)
    if (auto r = co_await coordinator_edge_->handle_recv_guta_from_realm(input, type, *proof); !r) co_return r;
  // Runs even when nothing was submitted above, so a realm block without changes is still followed
  // by a coordinator block and a hand-down.
  if (auto r = co_await s4_coordinator_cycle(); !r) co_return std::unexpected(std::move(r.error()));
  co_return co_await s8_hand_down();
}

void PipelineRun::set_contract(test_helpers::contract::SimpleTestContract contract,
                               vyn_data::vdata::ContractCodeDefinition code) {
  contract_ = std::move(contract);
  contract_code_ = std::move(code);
}

// session_ must hold a session. The reset is needed because an optional still counts as filled
// after its value is moved out; put_session fills it again.
vyn_prover::local::wallet::UserProvingSessionManager PipelineRun::take_session() {
  auto s = std::move(*session_);
  session_.reset();
  return s;
}
void PipelineRun::put_session(vyn_prover::local::wallet::UserProvingSessionManager session) { session_.emplace(std::move(session)); }

Async<void> PipelineRun::s9_session_setup(bool choose_key) {
  using vyn_data::ups::LocalCircuitId;
  using vyn_data::ups::LocalCircuitType;
  auto latest = co_await latest_checkpoint();
  if (!latest) co_return std::unexpected(std::move(latest.error()));
  // The session is pinned to this checkpoint: both the key lookup and the session store read at c,
  // even if later blocks are built meanwhile.
  const uint64_t c = *latest;
  timer_->lap("start: init VYNUPSStepCircuitManager");
  session_backend_ = vyn_prover::VCircuitManager::local(
      std::make_shared<vyn_prover::VYNUPSStepCircuitManager>(vyn_prover::VYNUPSStepCircuitManager::new_with_config(vyn_core::VYN_NETWORK_ID)));
  timer_->lap("end: init VYNUPSStepCircuitManager");
  if (choose_key) {
    auto leaf = co_await CR::get_user_registration_tree_leaf_hash(*state_, c, 0);
    if (!leaf) co_return fail(leaf.error().message);
    // The search stops as soon as a key is set, so an earlier choice must be cleared or the loop
    // would not run at all. Keys are matched by hash against registration leaf 0, because the
    // order in infos_ need not be the order in the tree.
    signing_key_.reset();
    for (size_t k = 0; k < infos_.size() && !signing_key_; ++k)
      if (infos_[k].vfhash() == *leaf) signing_key_ = k;
    if (!signing_key_) co_return fail("missing private key!");
  }
  // Externally supplied signatures win over the demo ones; without them, s2_demo_keys must have
  // run.
  const auto& signatures = external_signatures_ ? *external_signatures_ : *signatures_;
  using Session = vyn_store::controllers::local::VYNLocalProvingSessionStore<vyn_data::vstore::KVVStoreStateReader>;
  auto store = Session::new_at(vyn_data::vstore::KVVStoreStateReader(state_), F{c}, F{SESSION_USER}, F{SESSION_NONCE},
                               SESSION_TREE_HEIGHT);
  vyn_store::controllers::local::session_info::SessionCircuitInfoStore info;
  vyn_store::controllers::local::session_info::BasicCircuitInfo signature_info;
  signature_info.circuit_id = LocalCircuitId{LocalCircuitType::SimpleZKSignature, 0};
  signature_info.fingerprint = signatures.circuit().fingerprint();
  signature_info.verifier_data = signatures.circuit().minifier_chain().circuit_data().verifier_data;
  // The signature circuit, the backend's circuits and both contracts' functions are put into info
  // before it is moved into the session manager. A new circuit has to be registered in this
  // stretch, since the manager does not see later changes to this variable.
  if (auto r = info.insert_info_item(std::move(signature_info)); !r) co_return fail_with(r.error());
  if (auto r = session_backend_->register_info(info); !r) co_return fail_with(r.error());
  contract_->register_funcs(SESSION_CONTRACT, info);
  fee_contract_->register_funcs(test_helpers::contract::FEE_CONTRACT_ID, info);
  // The backend proves the calls with the very circuits whose fingerprints were deployed.
  register_contract(*session_backend_, test_helpers::contract::FEE_CONTRACT_ID, *fee_contract_);
  // Uses the same id as register_funcs above; the session's info and the backend's registry must
  // agree on which contract an id means.
  register_contract(*session_backend_, SESSION_CONTRACT, *contract_);
  auto manager = vyn_prover::local::wallet::UserProvingSessionManager::create(
      std::move(store), std::move(info), (*session_backend_)->common_circuits_data().ups_circuit_whitelist_root);
  if (!manager) co_return fail(manager.error().message);
  session_.emplace(std::move(*manager));
  timer_->lap("setup mgr");
  timer_->lap("started up");
  timer_->lap("START USER PROVING SESSION");
  co_return NodeResult<void>{};
}

// Proves a whole user session: start, two contract calls, signature, aggregation, end cap, then
// submission to the realm edge. It needs the session from s9_session_setup and a signing key
// chosen there or set before, as signing_key_ is read unchecked.
Async<void> PipelineRun::s10_session() {
  const auto& backend = *session_backend_;
  const auto& proving = backend.backend();
  auto& session = *session_;
  const auto& circuit = signatures_->circuit();
  const auto& key = keys_.at(*signing_key_);
  if (auto r = session.prove_ups_start(proving); !r) co_return fail(r.error().message);
  timer_->lap("proved ups_start");
  std::vector<F> mint_inputs(1, F{1000});
  auto minted = contract_->prove_func(backend, session, SESSION_CONTRACT, test_helpers::contract::SIMPLE_MINT_DEBUG,
                                      std::move(mint_inputs));
  if (!minted) co_return fail(minted.error().message);
  timer_->lap("proved token.simple_mint_debug(amount: 1000)");
  // The inputs are positional: recipient 1's slot comes first, then the amount of 100.
  std::vector<F> transfer_inputs;
  transfer_inputs.push_back(F{1});
  transfer_inputs.push_back(F{100});
  auto sent = contract_->prove_func(backend, session, SESSION_CONTRACT, test_helpers::contract::SIMPLE_TRANSFER,
                                    std::move(transfer_inputs));
  if (!sent) co_return fail(sent.error().message);
  timer_->lap("proved token.simple_transfer(recipient: 2, amount: 100)");
  // The hash to sign is asked for after both calls are proved; a further call belongs above this
  // line so that the signature is made over the finished batch.
  const auto sighash = session.get_sighash(vyn_core::VYN_NETWORK_ID, SESSION_NONCE);
  auto signature = circuit.prove_base(key, sighash);
  if (!signature) co_return fail_with(signature.error());
  timer_->lap("generated zk signature for UPS transaction batch");
  if (auto r = session.finalize_tree(proving); !r) co_return fail(r.error().message);
  timer_->lap("aggregated all UPS proofs into a single proof");
  // Network id and nonce must be the ones used for the sighash, and the fingerprint, key parameter
  // and verifier data those of the circuit and key that signed. Changing one side means changing
  // the other.
  auto end_cap = session.prove_end_cap(proving, vyn_core::VYN_NETWORK_ID, SESSION_NONCE, circuit.fingerprint(),
                                       key.get_public_key_param(), *signature,
                                       circuit.minifier_chain().circuit_data().verifier_data);
  if (!end_cap) co_return fail(end_cap.error().message);
  timer_->lap("Proved End Cap for UPS Session 🎉");
  timer_->lap("✅ Verified End Cap Proof");
  end_cap_ = *end_cap;
  auto input = session.get_api_input();
  if (!input) co_return fail(input.error().message);
  // The edge shares realm_store_ with the realm processor, so the next realm cycle works on the
  // same store this end cap is handed to.
  co_return co_await realm_edge_->handle_recv_end_cap_from_user(std::move(*input), *end_cap);
}

// Bridges plain code to the coroutines: the work runs on two pool threads while the calling thread
// blocks. run is a parameter and lives until the return, which keeps the captures of a lambda
// coroutine alive while it is suspended.
NodeResult<void> run_blocking(std::function<Async<void>()> run) {
  asio::thread_pool runtime(2);
  auto done = asio::co_spawn(runtime, run(), asio::use_future);
  // Waits for the result before the pool is stopped, since stopping first would abandon the run.
  // An exception that escaped the coroutine is rethrown here.
  auto r = done.get();
  // The pools' connection tasks never end on their own.
  runtime.stop();
  runtime.join();
  return r;
}

}  // namespace vyn_dev_cli::pipeline
