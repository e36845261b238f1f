/*
 * Walks a package's dependencies breadth first and records them as edges between entry paths,
 * expanding each path once however many dependents share it.
 */
#include "vyn_package/crate_graph.hpp"

#include <deque>
#include <unordered_set>

namespace vyn_package {

namespace fs = std::filesystem;

CratePathGraph resolve_crate_path_graph(const Workspace& workspace,
                                        std::optional<fs::path> entry_override) {
  Package root = workspace.package;
  // The graph key joins root_dir with this path, and an absolute right side replaces the left:
  // "/w" joined with "/tmp/a.vyn" gives "/tmp/a.vyn". Only this local copy changes, not the
  // workspace's package.
  root.entry_path = entry_override ? std::move(*entry_override) : root.entry_canonical_path();
  CratePathGraph graph;
  // Visited packages are tracked apart from the graph: adding an edge also adds its end.
  std::unordered_set<fs::path, vyn_common::PathHash> visited;
  std::deque<const Package*> queue{&root};
  while (!queue.empty()) {
    const Package* p = queue.front();
    queue.pop_front();
    const fs::path node = p->entry_canonical_path();
    if (!visited.insert(node).second) continue;
    graph.add_node(node);
    for (const auto& [name, dep] : p->dependencies) {
      graph.add_edge(node, dep.package->entry_canonical_path());
      queue.push_back(&*dep.package);
    }
  }
  return graph;
}

}  // namespace vyn_package
