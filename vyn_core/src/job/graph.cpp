/*
 * Keeps proving tasks and jobs in dependency graphs and turns them into layers, Graphviz text and
 * a byte stream. Tasks enter through add_dep and leave through ts_layers, which joins the graph's
 * order with the stored job ids. The job graph is three separate graphs, with the circuit type
 * deciding which one a job belongs to. Errors from ordering a graph are passed on to the caller.
 */
#include "vyn_core/job/graph.hpp"

#include <sys/random.h>

#include "util/assert.hpp"

namespace vyn_core {

Uuid Uuid::new_v4() {
  Uuid u;
  size_t got = 0;
  while (got < u.bytes.size()) {
    ssize_t n = getrandom(u.bytes.data() + got, u.bytes.size() - got, 0);
    VYN_ASSERT(n > 0 || errno == EINTR, "the operating system's random source failed");
    if (n > 0) got += static_cast<size_t>(n);
  }
  // Sets the high four bits to the version, 4, and keeps the low four random: 0xAB becomes 0x4B.
  u.bytes[6] = static_cast<uint8_t>((u.bytes[6] & 0x0F) | 0x40);
  // Sets the top two bits to 10, the standard UUID variant, so this byte lies between 0x80 and
  // 0xBF.
  u.bytes[8] = static_cast<uint8_t>((u.bytes[8] & 0x3F) | 0x80);
  return u;
}

std::string Uuid::to_string() const {
  std::string hex = kvv::to_hex(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

void VProvingTaskGraph::add_dep(VProvingTask task, VProvingTask dependency) {
  graph_.add_edge(task.id, dependency.id);
  // The ids are copied out first because both tasks are moved into the map below, and the ids are
  // still needed afterwards for add_node.
  TaskId tid = task.id, did = dependency.id;
  // A task seen again replaces the stored one along with its job_ids; the lists are not merged.
  // The caller should pass the complete task each time.
  tasks_.insert_or_assign(tid, std::move(task));
  graph_.add_node(tid);
  tasks_.insert_or_assign(did, std::move(dependency));
  graph_.add_node(did);
}

CoreResult<std::vector<VProvingTaskLayer>> VProvingTaskGraph::ts_layers() const {
  auto order = graph_.ts_order();
  if (!order) return std::unexpected(std::move(order.error()));
  std::vector<VProvingTaskLayer> layers;
  layers.reserve(order->size());
  for (auto& ids : *order) {
    // Layer ids are random, so two calls on the same graph give the same kind of layers under
    // different ids.
    VProvingTaskLayer layer{Uuid::new_v4(), std::move(ids), {}};
    for (const auto& tid : layer.task_ids) {
      // An id without a stored task stays in task_ids but adds no jobs.
      if (auto it = tasks_.find(tid); it != tasks_.end())
        layer.job_ids.insert(layer.job_ids.end(), it->second.job_ids.begin(), it->second.job_ids.end());
    }
    layers.push_back(std::move(layer));
  }
  return layers;
}

// Chooses the graph by the numeric circuit type: 9 goes to guta_graph, 48 to
// user_registrations_graph, 54 to deploy_contracts_graph. The pointer refers to a member of this
// object, so the caller must not free it or use it after the object is gone. A new circuit type
// needs a number added here, or it ends in the error below.
CoreResult<JobGraph*> VProvingJobGraph::get_graph_for_job(const VProvingJobDataID& id) {
  uint8_t t = to_u8(id.circuit_type);
  if ((t >= 7 && t <= 15) || t == 55 || t == 56) return &guta_graph;
  if (t == 0 || t == 1 || t == 48) return &user_registrations_graph;
  if (t == 18 || t == 19 || t == 54) return &deploy_contracts_graph;
  return std::unexpected(
      CoreError{CoreErrorKind::Unsupported, "Unsupported circuit type: " + std::string(name(id.circuit_type))});
}

namespace {

CoreResult<void> write_body(std::string& out, const JobGraph& g, std::string_view prefix) {
  auto order = g.ts_order();
  if (!order) return std::unexpected(std::move(order.error()));
  // The prefix keeps node names distinct between clusters. Graphviz identifies nodes by name
  // across the whole file, so a job present in two graphs would otherwise be merged into one node.
  auto node = [&](const VProvingJobDataID& id) { return "\"" + std::string(prefix) + "_" + id.to_hex_string() + "\""; };
  for (const auto& layer : *order)
    for (const auto& id : layer)
      out += "    " + node(id) + " [label=\"" + std::string(name(id.circuit_type)) + "\\n" + id.to_hex_string() +
             "\", shape=box, style=filled, fillcolor=lightblue];\n";
  if (!g.dependencies().empty()) {
    for (const auto& layer : *order)
      for (const auto& id : layer)
        if (const auto* deps = g.get_dependencies(id))
          for (const auto& d : *deps) out += "    " + node(d) + " -> " + node(id) + ";\n";
  }
  return {};
}

}  // namespace

CoreResult<std::string> VProvingJobGraph::get_graphviz() const {
  struct Cluster {
    const char* name;
    const char* label;
    const char* color;
    const JobGraph* graph;
    const char* prefix;
  };
  const Cluster clusters[] = {
      {"deploy_contracts", "Deploy Contracts", "blue", &deploy_contracts_graph, "deploy"},
      {"user_registrations", "User Registrations", "green", &user_registrations_graph, "user"},
      {"guta", "GUTA", "red", &guta_graph, "guta"},
  };
  std::string out = "digraph VProvingJobGraph {\n  rankdir=TB;\n";
  for (const auto& c : clusters) {
    // Graphviz draws a box around a subgraph only when its name begins with "cluster", so that
    // part must stay.
    out += std::string("  subgraph cluster_") + c.name + " {\n";
    out += std::string("    label=\"") + c.label + "\";\n";
    out += std::string("    color=") + c.color + ";\n";
    if (auto r = write_body(out, *c.graph, c.prefix); !r) return std::unexpected(std::move(r.error()));
    out += "  }\n\n";
  }
  out += "}\n";
  return out;
}

void VProvingJobGraph::encode(util::ByteWriter& w) const {
  deploy_contracts_graph.encode(w);
  user_registrations_graph.encode(w);
  guta_graph.encode(w);
}

util::DecodeResult<VProvingJobGraph> VProvingJobGraph::decode(util::ByteReader& r) {
  VProvingJobGraph g;
  // The order must match encode, as nothing in the stream says which graph comes next.
  JobGraph* parts[] = {&g.deploy_contracts_graph, &g.user_registrations_graph, &g.guta_graph};
  for (auto* p : parts) {
    auto sub = JobGraph::decode(r);
    if (!sub) {
      auto e = sub.error();
      // Running out of input is reported against the whole struct; other error kinds keep the
      // inner detail.
      if (e.kind == util::DecodeErrorKind::UnexpectedEnd) e.detail = "struct VProvingJobGraph with 3 elements";
      return std::unexpected(std::move(e));
    }
    *p = std::move(*sub);
  }
  return g;
}

}  // namespace vyn_core
