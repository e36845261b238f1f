#pragma once
// What the in-process workers need to run a block's jobs from a Redis job list: for each
// job group a goal and a next-jobs list, and the block's first jobs on the list. A group
// is every task index of one topic, checkpoint, circuit type, group and sub-group, so a
// group completes as a whole: a job waits until every group that holds one of its
// dependencies is complete. A job waiting on one group is that group's next job; a job
// waiting on several gets a barrier group of its own (topic AggregateJobs, nothing to
// prove), one barrier per awaited group, each released by its group, the barrier group
// releasing the job. Every job is released once.
//
// Barrier ids: topic AggregateJobs, the job's checkpoint and group id, circuit type
// Unknown, sub-group = a serial number within the plan, task index = the awaited group.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/codec.hpp"
#include "vyn_core/job/graph.hpp"
#include "vyn_core/job/id.hpp"
#include "vyn_core/job/proof_store.hpp"

namespace vyn_store::queue {

using vyn_core::CoreError;
using vyn_core::CoreErrorKind;
using vyn_core::CoreResult;
using vyn_core::JobBytes;
using vyn_core::VProvingJobDataID;

struct ReleaseJob {
  VProvingJobDataID id;                        // as it goes on the job list
  std::vector<VProvingJobDataID> depends_on;  // jobs of the same block; others are taken as done
};

struct JobReleasePlan {
  std::vector<std::pair<VProvingJobDataID, JobBytes>> records;  // goals and next-jobs lists
  std::vector<VProvingJobDataID> first_jobs;                    // in the order given
};

namespace release_detail {

// A job's identity whatever data type its id names.
inline VProvingJobDataID job_key(const VProvingJobDataID& id) {
  return id.with_data(vyn_core::ProvingJobDataType::InputWitness, 0);
}
inline VProvingJobDataID group_key(const VProvingJobDataID& id) { return vyn_core::goal_counter_id(id, 0); }

inline JobBytes goal_bytes(uint32_t goal) {
  return {static_cast<uint8_t>(goal), static_cast<uint8_t>(goal >> 8), static_cast<uint8_t>(goal >> 16),
          static_cast<uint8_t>(goal >> 24)};
}
inline JobBytes next_jobs_bytes(const std::vector<VProvingJobDataID>& ids) {
  util::ByteWriter w;
  w.put_len(ids.size());
  for (const auto& id : ids) id.encode(w);
  return std::move(w).take();
}

}  // namespace release_detail

// Fails on a cycle among the groups (naming its groups), and when a group would exceed
// 2^32 - 1 jobs.
inline CoreResult<JobReleasePlan> plan_job_release(std::span<const ReleaseJob> jobs) {
  using namespace release_detail;
  using Map = std::unordered_map<VProvingJobDataID, size_t>;
  // Jobs, each once, in order.
  std::vector<const ReleaseJob*> unique;
  Map job_index;
  for (const auto& j : jobs)
    if (job_index.emplace(job_key(j.id), unique.size()).second) unique.push_back(&j);

  // Groups in order of first appearance.
  std::vector<VProvingJobDataID> groups;
  std::vector<uint64_t> sizes;
  Map group_index;
  std::vector<size_t> group_of(unique.size());
  for (size_t i = 0; i < unique.size(); ++i) {
    auto [it, fresh] = group_index.emplace(group_key(unique[i]->id), groups.size());
    if (fresh) {
      groups.push_back(it->first);
      sizes.push_back(0);
    }
    group_of[i] = it->second;
    ++sizes[it->second];
  }

  // The groups each job waits on, in order of first mention.
  std::vector<std::vector<size_t>> awaited(unique.size());
  std::vector<std::vector<size_t>> group_edges(groups.size());
  for (size_t i = 0; i < unique.size(); ++i)
    for (const auto& d : unique[i]->depends_on) {
      auto it = job_index.find(job_key(d));
      if (it == job_index.end()) continue;
      const size_t g = group_of[it->second];
      if (std::find(awaited[i].begin(), awaited[i].end(), g) != awaited[i].end()) continue;
      awaited[i].push_back(g);
      group_edges[group_of[i]].push_back(g);
    }

  // A group waiting on itself, directly or through others, never completes.
  {
    std::vector<uint8_t> state(groups.size(), 0);  // 0 new, 1 on the path, 2 done
    std::vector<size_t> path;
    std::string cycle;
    auto visit = [&](auto& self, size_t g) -> bool {
      state[g] = 1;
      path.push_back(g);
      for (size_t h : group_edges[g]) {
        if (state[h] == 1) {
          auto from = std::find(path.begin(), path.end(), h);
          for (auto p = from; p != path.end(); ++p) cycle += (cycle.empty() ? "" : " -> ") + groups[*p].to_hex_string();
          cycle += " -> " + groups[h].to_hex_string();
          return false;
        }
        if (state[h] == 0 && !self(self, h)) return false;
      }
      path.pop_back();
      state[g] = 2;
      return true;
    };
    for (size_t g = 0; g < groups.size(); ++g)
      if (state[g] == 0 && !visit(visit, g))
        return std::unexpected(CoreError{CoreErrorKind::Graph, "job groups wait on each other: " + cycle});
  }

  std::vector<std::vector<VProvingJobDataID>> next(groups.size());
  JobReleasePlan plan;
  uint32_t serial = 0;
  for (size_t i = 0; i < unique.size(); ++i) {
    const VProvingJobDataID& id = unique[i]->id;
    if (awaited[i].empty()) {
      plan.first_jobs.push_back(id);
    } else if (awaited[i].size() == 1) {
      next[awaited[i][0]].push_back(id);
    } else {
      VProvingJobDataID barrier;
      barrier.topic = vyn_core::VJobTopic::AggregateJobs;
      barrier.goal_id = id.goal_id;
      barrier.circuit_type = vyn_core::ProvingJobCircuitType::Unknown;
      barrier.group_id = id.group_id;
      barrier.sub_group_id = serial++;
      barrier.data_type = vyn_core::ProvingJobDataType::InputWitness;
      for (size_t k = 0; k < awaited[i].size(); ++k) {
        barrier.task_index = static_cast<uint32_t>(k);
        next[awaited[i][k]].push_back(barrier);
      }
      plan.records.emplace_back(vyn_core::goal_counter_id(barrier, 1), goal_bytes(static_cast<uint32_t>(awaited[i].size())));
      plan.records.emplace_back(vyn_core::goal_counter_id(barrier, 2), next_jobs_bytes({id}));
    }
  }
  for (size_t g = 0; g < groups.size(); ++g) {
    if (sizes[g] > UINT32_MAX)
      return std::unexpected(CoreError{CoreErrorKind::InvalidValue, "job group " + groups[g].to_hex_string() + " holds " +
                                                                   std::to_string(sizes[g]) + " jobs, above 2^32 - 1"});
    // Goal 0: nothing waits on the group, its counter stays untouched.
    const uint32_t goal = next[g].empty() ? 0 : static_cast<uint32_t>(sizes[g]);
    plan.records.emplace_back(vyn_core::goal_counter_id(groups[g], 1), goal_bytes(goal));
    if (goal) plan.records.emplace_back(vyn_core::goal_counter_id(groups[g], 2), next_jobs_bytes(next[g]));
  }
  return plan;
}

// The release jobs of a published block: every job of the tasks, its dependencies from
// the job graph (whose nodes may name a job by any data type), and the final task's
// jobs waiting on the last task's.
inline std::vector<ReleaseJob> release_jobs_of(const vyn_core::VProvingJobGraph& graph,
                                               std::span<const vyn_core::VProvingTask> tasks,
                                               const vyn_core::VProvingTask& final_task) {
  using release_detail::job_key;
  std::unordered_map<VProvingJobDataID, std::vector<VProvingJobDataID>> deps;
  for (const vyn_core::JobGraph* g : {&graph.deploy_contracts_graph, &graph.user_registrations_graph, &graph.guta_graph})
    for (const auto& [node, set] : g->dependencies()) {
      auto& d = deps[job_key(node)];
      d.insert(d.end(), set.begin(), set.end());
    }
  std::vector<ReleaseJob> out;
  for (const auto& t : tasks)
    for (const auto& id : t.job_ids) {
      auto it = deps.find(job_key(id));
      out.push_back({id, it == deps.end() ? std::vector<VProvingJobDataID>{} : it->second});
    }
  const std::vector<VProvingJobDataID> last = tasks.empty() ? std::vector<VProvingJobDataID>{} : tasks.back().job_ids;
  for (const auto& id : final_task.job_ids) out.push_back({id, last});
  return out;
}

// Writes the goals and next-jobs lists, then puts the first jobs on the job list.
template <class PS, class WQ>
vyn_core::Task<void> publish_job_release(const PS& proof_store, const WQ& worker_queue, const JobReleasePlan& plan) {
  if (auto r = co_await proof_store.set_bytes_by_id_batch(
          std::span<const std::pair<VProvingJobDataID, JobBytes>>(plan.records));
      !r)
    co_return r;
  if (plan.first_jobs.empty()) co_return CoreResult<void>{};
  co_return co_await worker_queue.enqueue_jobs_imm(std::span<const VProvingJobDataID>(plan.first_jobs));
}

}  // namespace vyn_store::queue
