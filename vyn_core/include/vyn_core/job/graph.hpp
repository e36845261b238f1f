#pragma once
// The proving work of one block: the job graph (three independent sub-graphs of job
// data identifiers) and the task graph, which groups jobs into tasks and cuts the
// tasks into layers that are published one after another.

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

#include "vyn_core/job/id.hpp"
#include "vyn_core/utils/graph.hpp"

namespace vyn_core {

// A random (version 4) UUID.
struct Uuid {
  std::array<uint8_t, 16> bytes{};
  static Uuid new_v4();
  // 8-4-4-4-12 lowercase hex.
  std::string to_string() const;
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

struct TaskId {
  Uuid uuid;
  static TaskId new_random() { return TaskId{Uuid::new_v4()}; }
  std::string to_string() const { return uuid.to_string(); }
  std::string debug_string() const { return "TaskId(" + uuid.to_string() + ")"; }
  friend bool operator==(const TaskId&, const TaskId&) = default;
};

inline std::string graph_node_text(const VProvingJobDataID& id) { return id.to_hex_string(); }
inline std::string graph_node_text(const TaskId& id) { return id.to_string(); }

}  // namespace vyn_core

template <>
struct std::hash<vyn_core::Uuid> {
  size_t operator()(const vyn_core::Uuid& u) const noexcept {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(u.bytes.data()), 16));
  }
};
template <>
struct std::hash<vyn_core::TaskId> {
  size_t operator()(const vyn_core::TaskId& t) const noexcept { return std::hash<vyn_core::Uuid>{}(t.uuid); }
};

namespace vyn_core {

struct VProvingTask {
  TaskId id;
  std::vector<VProvingJobDataID> job_ids;
  static VProvingTask new_task(std::vector<VProvingJobDataID> job_ids) {
    return VProvingTask{TaskId::new_random(), std::move(job_ids)};
  }
};

struct VProvingTaskLayer {
  Uuid id;
  std::vector<TaskId> task_ids;
  std::vector<VProvingJobDataID> job_ids;  // the jobs of all tasks, task by task
};

class VProvingTaskGraph {
 public:
  void clear() {
    tasks_.clear();
    graph_.clear();
  }
  // `task` depends on `dependency`; both become full nodes, and a task stored again
  // under its id keeps the latest job list.
  void add_dep(VProvingTask task, VProvingTask dependency);
  // Fails, naming the tasks, when a dependency cycle leaves tasks unplaced.
  CoreResult<std::vector<VProvingTaskLayer>> ts_layers() const;

  const std::unordered_map<TaskId, VProvingTask, utils::SeededHash<TaskId>>& tasks() const { return tasks_; }
  const utils::BidirectionalGraph<TaskId>& graph() const { return graph_; }

 private:
  std::unordered_map<TaskId, VProvingTask, utils::SeededHash<TaskId>> tasks_;
  utils::BidirectionalGraph<TaskId> graph_;
};

using JobGraph = utils::BidirectionalGraph<VProvingJobDataID>;

struct VProvingJobGraph {
  JobGraph deploy_contracts_graph;
  JobGraph user_registrations_graph;
  JobGraph guta_graph;

  // The sub-graph that holds jobs of the identifier's circuit type.
  CoreResult<JobGraph*> get_graph_for_job(const VProvingJobDataID& id);
  // The Graphviz document of the three sub-graphs; fails, naming the jobs, when a
  // dependency cycle leaves jobs out.
  CoreResult<std::string> get_graphviz() const;

  void encode(util::ByteWriter& w) const;
  static util::DecodeResult<VProvingJobGraph> decode(util::ByteReader& r);
};

}  // namespace vyn_core
