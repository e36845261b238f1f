#pragma once
// The realm processor context of a realm that runs inside another program, over the
// developer tool's proof store: its workers take jobs from the store's job list rather
// than from the task store's layers. The task store is wrapped so that publishing a
// block also writes the block's release plan (goals, next-jobs lists) and puts its first
// jobs on the job list.

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "vyn_node/realm/processor/context.hpp"
#include "vyn_store/queue/job_release.hpp"
#include "vyn_store/queue/rilo_queue.hpp"
#include "vyn_store/queue/task_queue/task_store.hpp"

namespace vyn_node::realm::processor {

namespace tq = vyn_store::queue::task_queue;

// Forwards to the task store; the save of a block's job graph, the last step of its
// publication, is followed by the release plan of the tasks and graph published since
// the last clear. A job graph saved again (as the commit does) publishes nothing.
template <class PS, class WQ>
class ReleasingTaskStore {
 public:
  ReleasingTaskStore(std::shared_ptr<const tq::VProvingTaskStore> inner, std::shared_ptr<const PS> proof_store,
                     std::shared_ptr<const WQ> worker_queue)
      : inner_(std::move(inner)), proof_store_(std::move(proof_store)), worker_queue_(std::move(worker_queue)) {}

  tq::TaskStoreTask<void> clear_task_graph() const {
    {
      std::lock_guard l(mu_);
      pending_.reset();
    }
    return inner_->clear_task_graph();
  }
  tq::TaskStoreTask<void> set_job_dependency_graph(vyn_core::JobGraph deploy_contracts_graph,
                                                   vyn_core::JobGraph user_registrations_graph,
                                                   vyn_core::JobGraph guta_graph) const {
    {
      std::lock_guard l(mu_);
      graph_ = {deploy_contracts_graph, user_registrations_graph, guta_graph};
    }
    return inner_->set_job_dependency_graph(std::move(deploy_contracts_graph), std::move(user_registrations_graph),
                                            std::move(guta_graph));
  }
  tq::TaskStoreTask<void> write_multidimensional_tasks(std::span<const vyn_core::VProvingTask> tasks,
                                                       const vyn_core::VProvingTask& final_task) const {
    {
      std::lock_guard l(mu_);
      pending_ = Pending{{tasks.begin(), tasks.end()}, final_task};
    }
    return inner_->write_multidimensional_tasks(tasks, final_task);
  }
  tq::TaskStoreTask<void> finalize_and_save_topology() const { return inner_->finalize_and_save_topology(); }
  tq::TaskStoreTask<void> save_task_topology_with_layers(std::vector<vyn_core::VProvingTaskLayer> layers) const {
    return inner_->save_task_topology_with_layers(std::move(layers));
  }
  tq::TaskStoreTask<void> clear_job_dependency_graph(uint64_t checkpoint_id) const {
    return inner_->clear_job_dependency_graph(checkpoint_id);
  }

  tq::TaskStoreTask<void> save_job_dependency_graph(uint64_t checkpoint_id) const {
    auto saved = co_await inner_->save_job_dependency_graph(checkpoint_id);
    if (!saved) co_return saved;
    std::vector<vyn_store::queue::ReleaseJob> jobs;
    {
      std::lock_guard l(mu_);
      if (!pending_) co_return saved;
      jobs = vyn_store::queue::release_jobs_of(graph_, pending_->tasks, pending_->final_task);
      pending_.reset();
    }
    auto plan = vyn_store::queue::plan_job_release(jobs);
    if (!plan) co_return std::unexpected(tq::TaskStoreError{tq::TaskStoreErrorKind::Graph, plan.error().message});
    auto published = co_await vyn_store::queue::publish_job_release(*proof_store_, *worker_queue_, *plan);
    if (!published) co_return std::unexpected(tq::TaskStoreError{tq::TaskStoreErrorKind::Redis, published.error().message});
    co_return tq::TaskStoreResult<void>{};
  }

 private:
  struct Pending {
    std::vector<vyn_core::VProvingTask> tasks;
    vyn_core::VProvingTask final_task;
  };
  std::shared_ptr<const tq::VProvingTaskStore> inner_;
  std::shared_ptr<const PS> proof_store_;
  std::shared_ptr<const WQ> worker_queue_;
  mutable std::mutex mu_;
  mutable vyn_core::VProvingJobGraph graph_;
  mutable std::optional<Pending> pending_;
};

using RiloStore = vyn_store::queue::ProofStoreRilo;
using RiloTaskStore = ReleasingTaskStore<RiloStore, RiloStore>;
// The developer tool's realm: a journal over its state store, the second-client store
// in every queue role.
using InProcessRealmContext =
    RealmProcessorContext<vyn_store::store::JournalStore, RiloStore, RiloStore, RiloStore, RiloStore, RiloTaskStore>;

}  // namespace vyn_node::realm::processor
