#pragma once
// The index of source references: a graph with one node per definition that was referred
// to and one per use site, an edge from each use to its definition, and per file a map
// from byte ranges to use sites.

#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vyn_ast/ident.hpp"
#include "vyn_sema/ids.hpp"

namespace vyn_sema {

using vyn_ast::Location;
using vyn_ast::ModuleId;

struct ReferenceId {
  struct Site {
    bool is_self = false;  // the word `Self` standing for a type
    Location location{};
    friend bool operator==(const Site&, const Site&) = default;
  };
  std::variant<ModuleId, TypeId, VarId, Site> kind;

  static ReferenceId module(ModuleId id) { return {id}; }
  static ReferenceId type(TypeId id) { return {id}; }
  static ReferenceId variable(VarId id) { return {id}; }
  static ReferenceId site(bool is_self, Location location) { return {Site{is_self, location}}; }

  friend bool operator==(const ReferenceId&, const ReferenceId&) = default;
};

struct ReferenceIdHash {
  std::size_t operator()(const ReferenceId& r) const noexcept;
};

// Directed graph with 32-bit node indices; edges carry nothing.
class ReferenceGraph {
 public:
  std::uint32_t add_node(ReferenceId weight);
  void add_edge(std::uint32_t from, std::uint32_t to);
  const ReferenceId& node(std::uint32_t index) const { return nodes_.at(index); }
  std::size_t node_count() const { return nodes_.size(); }
  std::size_t edge_count() const { return edge_count_; }
  const std::vector<std::uint32_t>& outgoing(std::uint32_t index) const { return out_.at(index); }
  const std::vector<std::uint32_t>& incoming(std::uint32_t index) const { return in_.at(index); }

 private:
  std::vector<ReferenceId> nodes_;
  std::vector<std::vector<std::uint32_t>> out_, in_;
  std::size_t edge_count_ = 0;
};

// Non-overlapping half-open ranges to values: a newer range replaces what it overlaps,
// and touching ranges with equal values merge.
class RangeMap {
 public:
  void insert(std::uint64_t start, std::uint64_t end, std::uint32_t value);
  std::optional<std::uint32_t> get(std::uint64_t offset) const;
  struct Segment {
    std::uint64_t start, end;
    std::uint32_t value;
  };
  std::vector<Segment> segments() const;

 private:
  struct Entry {
    std::uint64_t end;
    std::uint32_t value;
  };
  std::map<std::uint64_t, Entry> ranges_;
};

struct LocationIndices {
  std::unordered_map<vyn_common::FileId, RangeMap> files;

  void insert_span(const Location& location, std::uint32_t node);
  // The use-site node whose range holds the offset in that file.
  std::optional<std::uint32_t> lookup(vyn_common::FileId file, std::uint64_t offset) const;
};

}  // namespace vyn_sema
