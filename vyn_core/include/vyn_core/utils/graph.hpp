#pragma once
// The dependency graph under every plan of proving work: each relation is kept in both
// directions, and ts_order cuts the nodes into layers, each after everything it needs.

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/codec.hpp"
#include "vyn_core/error.hpp"

namespace vyn_core::utils {

// Hashing with a random seed per container.
template <class T>
struct SeededHash {
  uint64_t seed = std::random_device{}() | (uint64_t(std::random_device{}()) << 32);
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
    if (!index_.insert(t).second) return false;
    items_.push_back(t);
    return true;
  }
  bool contains(const T& t) const { return index_.contains(t); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }
  const std::vector<T>& items() const { return items_; }
  friend bool operator==(const InsertionOrderedSet& a, const InsertionOrderedSet& b) { return a.items_ == b.items_; }

 private:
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
  // that is an error naming them.
  CoreResult<std::vector<std::vector<T>>> ts_order() const {
    Set all;
    for (const auto& [n, _] : dependencies_) all.insert(n);
    for (const auto& [n, _] : dependents_) all.insert(n);
    std::vector<std::vector<T>> layers;
    std::vector<T> pending = all.items();
    std::unordered_set<T, SeededHash<T>> done;
    while (!pending.empty()) {
      std::vector<T> layer, next;
      for (const auto& n : pending) {
        auto it = dependencies_.find(n);
        bool ready = it == dependencies_.end() || std::all_of(it->second.begin(), it->second.end(),
                                                              [&](const T& d) { return done.contains(d); });
        (ready ? layer : next).push_back(n);
      }
      if (layer.empty()) {
        std::string names;
        for (const auto& n : next) names += (names.empty() ? "" : ", ") + node_text(n);
        return std::unexpected(CoreError{CoreErrorKind::Graph, "dependency cycle: " + std::to_string(next.size()) +
                                                                   " nodes are on or depend on a cycle: " + names});
      }
      done.insert(layer.begin(), layer.end());
      layers.push_back(std::move(layer));
      pending = std::move(next);
    }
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
