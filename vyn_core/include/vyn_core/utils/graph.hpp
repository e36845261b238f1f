#pragma once
// The dependency graph under every plan of proving work: each relation is kept in both
// directions, and ts_order cuts the nodes into layers, each after everything it needs.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/codec.hpp"
#include "vyn_core/error.hpp"

namespace vyn_core::utils {

// A fresh seed per container: one read of the random source per process, then a
// counter through a mixer (a graph makes two sets per node, and the source is a
// system call each time).
inline uint64_t next_hash_seed() {
  static const uint64_t base = std::random_device{}() | (uint64_t(std::random_device{}()) << 32);
  static std::atomic<uint64_t> counter{0};
  uint64_t x = base + counter.fetch_add(0x9E3779B97F4A7C15ULL, std::memory_order_relaxed);
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Hashing with a random seed per container.
template <class T>
struct SeededHash {
  uint64_t seed = next_hash_seed();
  size_t operator()(const T& t) const noexcept {
    uint64_t x = std::hash<T>{}(t) ^ seed;
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return static_cast<size_t>(x);
  }
};

// A set that keeps its members in first-insertion order.
template <class T>
class InsertionOrderedSet {
 public:
  // False when the member was already there (it keeps its first position).
  bool insert(const T& t) {
    if (items_.size() < SMALL) {
      if (std::find(items_.begin(), items_.end(), t) != items_.end()) return false;
    } else {
      if (index_.empty()) index_.insert(items_.begin(), items_.end());
      if (!index_.insert(t).second) return false;
    }
    items_.push_back(t);
    return true;
  }
  bool contains(const T& t) const {
    if (items_.size() <= SMALL) return std::find(items_.begin(), items_.end(), t) != items_.end();
    return index_.contains(t);
  }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  const std::vector<T>& items() const { return items_; }
  friend bool operator==(const InsertionOrderedSet& a, const InsertionOrderedSet& b) { return a.items_ == b.items_; }

 private:
  // Most nodes have a few neighbours: those sets are searched in place, and only a larger
  // one builds its hash index.
  static constexpr size_t SMALL = 8;
  std::vector<T> items_;
  std::unordered_set<T, SeededHash<T>> index_;
};

// A node's text in error messages: found by argument-dependent lookup as
// `graph_node_text(node)`, else std::to_string.
template <class T>
std::string node_text(const T& t) {
  if constexpr (requires { graph_node_text(t); })
    return graph_node_text(t);
  else
    return std::to_string(t);
}

template <class T>
class BidirectionalGraph {
 public:
  using Set = InsertionOrderedSet<T>;
  using Map = std::unordered_map<T, Set, SeededHash<T>>;

  void add_node(const T& n) {
    dependencies_.try_emplace(n);
    dependents_.try_emplace(n);
  }

  // `a` depends on `b`. Registers a only as a dependent and b only as a dependency;
  // a node never depends on itself.
  void add_edge(const T& a, const T& b) {
    if (a == b) {
      add_node(a);
      return;
    }
    dependencies_[a].insert(b);
    dependents_[b].insert(a);
  }

  bool has_node(const T& n) const { return dependencies_.contains(n); }
  const Set* get_dependencies(const T& n) const {
    auto it = dependencies_.find(n);
    return it == dependencies_.end() ? nullptr : &it->second;
  }
  const Set* get_dependents(const T& n) const {
    auto it = dependents_.find(n);
    return it == dependents_.end() ? nullptr : &it->second;
  }
  const Map& dependencies() const { return dependencies_; }
  const Map& dependents() const { return dependents_; }

  void clear() {
    dependencies_.clear();
    dependents_.clear();
  }

  // Layers in dependency order: layer k holds the nodes whose longest chain of
  // dependencies has length k. Nodes on a cycle, or above one, can never be placed:
  // that is an error naming them. Linear in nodes and edges: each node waits on a
  // count of unplaced dependencies.
  CoreResult<std::vector<std::vector<T>>> ts_order() const {
    // Node -> position in `nodes`: an open-addressed table of positions, probed
    // linearly (one allocation, where a node-based map makes one per node).
    std::vector<const T*> nodes;
    std::vector<const Set*> deps;
    nodes.reserve(dependencies_.size() + dependents_.size());
    deps.reserve(dependencies_.size() + dependents_.size());
    // Every node is a key of one map or both: at most half the slots are used.
    size_t slots = 16;
    while (slots < 2 * std::max(dependencies_.size(), dependents_.size())) slots <<= 1;
    if (slots < dependencies_.size() + dependents_.size() + 1) slots <<= 1;
    constexpr uint32_t EMPTY = ~uint32_t{0};
    std::vector<uint32_t> table(slots, EMPTY);
    const SeededHash<T> hash;
    auto slot_of = [&](const T& n) -> uint32_t& {
      for (size_t h = hash(n) & (slots - 1);; h = (h + 1) & (slots - 1))
        if (table[h] == EMPTY || *nodes[table[h]] == n) return table[h];
    };
    for (const auto& [n, set] : dependencies_) {
      slot_of(n) = static_cast<uint32_t>(nodes.size());
      nodes.push_back(&n);
      deps.push_back(&set);
    }
    for (const auto& [n, _] : dependents_) {
      uint32_t& at = slot_of(n);
      if (at != EMPTY) continue;
      at = static_cast<uint32_t>(nodes.size());
      nodes.push_back(&n);
      deps.push_back(nullptr);
    }
    const size_t count = nodes.size();

    // waiting[i]: dependencies of node i not placed yet. A dependency that is not a
    // node at all (a decoded graph may hold one) is never placed.
    std::vector<size_t> waiting(count, 0);
    // (user, dependency) per edge between nodes, then grouped by dependency:
    // users[user_start[j] .. user_start[j + 1]) are the nodes that depend on node j.
    std::vector<std::pair<size_t, size_t>> edges;
    std::vector<size_t> user_start(count + 1, 0);
    for (size_t i = 0; i < count; ++i) {
      if (!deps[i]) continue;
      for (const auto& d : *deps[i]) {
        ++waiting[i];
        if (const uint32_t j = slot_of(d); j != EMPTY) {
          edges.emplace_back(i, j);
          ++user_start[j + 1];
        }
      }
    }
    for (size_t j = 0; j < count; ++j) user_start[j + 1] += user_start[j];
    std::vector<size_t> users(edges.size());
    {
      std::vector<size_t> fill(user_start.begin(), user_start.end() - 1);
      for (const auto& [i, j] : edges) users[fill[j]++] = i;
    }

    std::vector<size_t> level(count, 0), queue;
    queue.reserve(count);
    for (size_t i = 0; i < count; ++i)
      if (waiting[i] == 0) queue.push_back(i);
    size_t levels = 0;
    for (size_t head = 0; head < queue.size(); ++head) {
      const size_t u = queue[head];
      levels = std::max(levels, level[u] + 1);
      for (size_t k = user_start[u]; k < user_start[u + 1]; ++k) {
        const size_t v = users[k];
        level[v] = std::max(level[v], level[u] + 1);
        if (--waiting[v] == 0) queue.push_back(v);
      }
    }

    if (queue.size() < count) {
      std::string names;
      size_t stuck = 0;
      for (size_t i = 0; i < count; ++i) {
        if (waiting[i] == 0) continue;
        ++stuck;
        names += (names.empty() ? "" : ", ") + node_text(*nodes[i]);
      }
      return std::unexpected(CoreError{CoreErrorKind::Graph, "dependency cycle: " + std::to_string(stuck) +
                                                                 " nodes are on or depend on a cycle: " + names});
    }
    std::vector<std::vector<T>> layers(levels);
    for (size_t i = 0; i < count; ++i) layers[level[i]].push_back(*nodes[i]);
    return layers;
  }

  // Compact binary: dependencies then dependents, each a u64 count of entries, each
  // entry the node and its set (u64 count, members in insertion order).
  void encode(util::ByteWriter& w) const {
    encode_map(w, dependencies_);
    encode_map(w, dependents_);
  }
  static util::DecodeResult<BidirectionalGraph> decode(util::ByteReader& r) {
    BidirectionalGraph g;
    if (auto e = decode_map(r, g.dependencies_); !e) return std::unexpected(e.error());
    if (auto e = decode_map(r, g.dependents_); !e) return std::unexpected(e.error());
    return g;
  }

 private:
  static void encode_map(util::ByteWriter& w, const Map& m) {
    w.put_len(m.size());
    for (const auto& [n, set] : m) {
      n.encode(w);
      w.put_len(set.size());
      for (const auto& d : set) d.encode(w);
    }
  }
  static util::DecodeResult<void> decode_map(util::ByteReader& r, Map& m) {
    auto short_input = [](util::DecodeError e) {
      if (e.kind == util::DecodeErrorKind::UnexpectedEnd) e.detail = "struct BidirectionalGraph with 2 elements";
      return std::unexpected(std::move(e));
    };
    auto n = r.get_len(8);
    if (!n) return short_input(n.error());
    for (uint64_t i = 0; i < *n; ++i) {
      auto key = T::decode(r);
      if (!key) return short_input(key.error());
      auto count = r.get_len(1);
      if (!count) return short_input(count.error());
      Set& set = m[*key];
      for (uint64_t k = 0; k < *count; ++k) {
        auto d = T::decode(r);
        if (!d) return short_input(d.error());
        set.insert(*d);
      }
    }
    return {};
  }

  Map dependencies_;
  Map dependents_;
};

}  // namespace vyn_core::utils
