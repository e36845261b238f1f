#pragma once
// A small directed graph over hashable node values. An edge points from a node to
// something it depends on, so the topological walk hands out dependencies first.

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "vyn_common/error.hpp"
#include "vyn_common/indexmap.hpp"

namespace vyn_common {

template <class T, class Hash = std::hash<T>, class Eq = std::equal_to<T>>
class Graph {
 public:
  using Successors = IndexSet<T, Hash, Eq>;

  Graph() = default;

  void add_node(const T& node) { nodes_.try_emplace(node); }

  // Self-edges are not stored; they only make sure the node exists.
  void add_edge(const T& from, const T& to) {
    if (!Eq{}(from, to)) nodes_[from].insert(to);
    add_node(to);
  }

  // Nodes that are no node's successor, in unspecified order.
  std::vector<const T*> starting_nodes() const {
    std::unordered_set<const T*> unreached;
    unreached.reserve(nodes_.size());
    for (const auto& [node, succ] : nodes_) unreached.insert(&node);
    for (const auto& [node, succ] : nodes_) {
      for (const T& m : succ) unreached.erase(&nodes_.find(m)->first);
    }
    return {unreached.begin(), unreached.end()};
  }

  // Depth-first post-order walk: every node reachable from a starting node is visited
  // once, after everything it points at. Fails with the visitor's first error, or with
  // CycleGraph when a cycle is met or some node is reached by no starting node.
  // The visitor returns std::expected<void, E> with E constructible from Error.
  template <class Visitor>
  auto ts(Visitor&& visit) const -> std::invoke_result_t<Visitor&, const T&> {
    using Result = std::invoke_result_t<Visitor&, const T&>;
    States state;
    state.reserve(nodes_.size());
    for (const T* start : starting_nodes()) {
      if (Result r = ts_inner(*start, state, visit); !r) return r;
    }
    if (state.size() != nodes_.size()) return cycle<Result>();
    return {};
  }

  // Breadth-first walk from each starting node in turn; a node already seen is skipped,
  // so cycles are not reported. Fails only with the visitor's first error.
  template <class Visitor>
  auto bfs(Visitor&& visit) const -> std::invoke_result_t<Visitor&, const T&> {
    using Result = std::invoke_result_t<Visitor&, const T&>;
    std::unordered_set<const T*> seen;
    std::vector<const T*> queue;
    for (const T* start : starting_nodes()) {
      queue.clear();
      queue.push_back(start);
      seen.insert(start);
      for (std::size_t front = 0; front < queue.size(); ++front) {
        const T& n = *queue[front];
        if (Result r = visit(n); !r) return r;
        for (const T& m : nodes_.find(n)->second) {
          const T* stored = &nodes_.find(m)->first;
          if (seen.insert(stored).second) queue.push_back(stored);
        }
      }
    }
    return {};
  }

  std::size_t node_count() const { return nodes_.size(); }
  bool contains(const T& node) const { return nodes_.contains(node); }
  // The successors of a node in the order their edges were first added.
  const Successors* successors(const T& node) const {
    auto it = nodes_.find(node);
    return it == nodes_.end() ? nullptr : &it->second;
  }
  const std::unordered_map<T, Successors, Hash, Eq>& nodes() const { return nodes_; }

 private:
  // The recursive step of `ts`.
  enum class State : std::uint8_t { InProgress, Finished };
  // Keyed by the address of the stored node: each node is stored exactly once.
  using States = std::unordered_map<const T*, State>;

  template <class Visitor>
  auto ts_inner(const T& n, States& state, Visitor& visit) const
      -> std::invoke_result_t<Visitor&, const T&> {
    using Result = std::invoke_result_t<Visitor&, const T&>;
    const auto& [node, succ] = *nodes_.find(n);
    state[&node] = State::InProgress;
    for (const T& m : succ) {
      const T* stored = &nodes_.find(m)->first;
      if (auto it = state.find(stored); it != state.end()) {
        if (it->second == State::InProgress) return cycle<Result>();
        continue;
      }
      if (Result r = ts_inner(*stored, state, visit); !r) return r;
    }
    if (Result r = visit(node); !r) return r;
    state[&node] = State::Finished;
    return {};
  }

  template <class Result>
  static Result cycle() {
    return Result(std::unexpect, Error::cycle_graph());
  }

  std::unordered_map<T, Successors, Hash, Eq> nodes_;
};

}  // namespace vyn_common
