#pragma once
// The crates of a workspace as a graph of entry files; an edge points at a dependency.

#include <filesystem>
#include <optional>

#include "vyn_common/file_resolver.hpp"
#include "vyn_common/graph.hpp"
#include "vyn_package/workspace.hpp"

namespace vyn_package {

using CratePathGraph = vyn_common::Graph<std::filesystem::path, vyn_common::PathHash>;

// Breadth first from the root package; dependencies in name order. `entry_override`
// replaces the root package's entry file (read from its root directory when relative).
CratePathGraph resolve_crate_path_graph(const Workspace& workspace,
                                        std::optional<std::filesystem::path> entry_override = {});

}  // namespace vyn_package
