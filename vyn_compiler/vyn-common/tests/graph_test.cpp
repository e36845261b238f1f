/*
 * Checks a graph of strings and its two walks. For an edge from a to b, ts visits b before a,
 * while bfs begins at the nodes without incoming edges and moves outwards. The helpers build a
 * graph from a list of edges and record both the visits and the result of a walk. Cycles matter
 * most here: ts reports them as an error, and bfs does not.
 */
#include "vyn_common/graph.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vyn_common {
namespace {

using G = Graph<std::string>;
using Result = std::expected<void, Error>;

// What the visitor saw, and how the walk ended.
struct Walk {
  std::vector<std::string> visited;
  Result result;
};

// Keeps the visits beside the result because a walk that fails may have called the visitor
// already.
Walk ts(const G& g) {
  Walk w{{}, {}};
  w.result = g.ts([&](const std::string& n) -> Result {
    w.visited.push_back(n);
    return {};
  });
  return w;
}

Walk bfs(const G& g) {
  Walk w{{}, {}};
  w.result = g.bfs([&](const std::string& n) -> Result {
    w.visited.push_back(n);
    return {};
  });
  return w;
}

// Edges are added in list order, and the exact visit orders expected below depend on that.
G edges(std::initializer_list<std::pair<std::string, std::string>> list) {
  G g;
  for (const auto& [a, b] : list) g.add_edge(a, b);
  return g;
}

using V = std::vector<std::string>;

TEST(Graph, EmptyGraph) {
  G g;
  EXPECT_TRUE(g.starting_nodes().empty());
  EXPECT_TRUE(ts(g).visited.empty());
  EXPECT_TRUE(ts(g).result);
  EXPECT_TRUE(bfs(g).result);
}

TEST(Graph, SelfEdgeOnlyAddsTheNode) {
  // The edge from x to itself is dropped, so it does not count as a cycle and ts succeeds.
  const G g = edges({{"x", "x"}});
  EXPECT_EQ(g.node_count(), 1u);
  EXPECT_TRUE(g.successors("x")->empty());
  const Walk w = ts(g);
  EXPECT_TRUE(w.result);
  EXPECT_EQ(w.visited, V{"x"});
}

TEST(Graph, SuccessorsKeepFirstInsertionOrder) {
  const G g = edges({{"a", "b"}, {"a", "c"}, {"a", "b"}});
  EXPECT_EQ(V(g.successors("a")->begin(), g.successors("a")->end()), (V{"b", "c"}));
  EXPECT_EQ(ts(g).visited, (V{"b", "c", "a"}));
  G h;
  h.add_node("a");
  h.add_node("a");
  EXPECT_EQ(h.node_count(), 1u);
}

TEST(Graph, DiamondVisitsSharedDependencyOnce) {
  const G g = edges({{"R", "A"}, {"R", "B"}, {"A", "S"}, {"B", "S"}});
  const auto starts = g.starting_nodes();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(*starts[0], "R");
  // S is reached through both A and B but visited once: before both in ts, after both in bfs.
  EXPECT_EQ(ts(g).visited, (V{"S", "A", "B", "R"}));
  EXPECT_EQ(bfs(g).visited, (V{"R", "A", "B", "S"}));
}

TEST(Graph, ReachableCycleFailsBeforeAnyVisit) {
  const G g = edges({{"R", "A"}, {"A", "B"}, {"B", "A"}});
  const Walk t = ts(g);
  EXPECT_EQ(t.result, Result(std::unexpect, Error::cycle_graph()));
  EXPECT_TRUE(t.visited.empty());
  // bfs does not look for cycles. It ends because the edge from B back to A leads to a node
  // already seen.
  const Walk b = bfs(g);
  EXPECT_TRUE(b.result);
  EXPECT_EQ(b.visited, (V{"R", "A", "B"}));
}

TEST(Graph, CycleWithoutStartingNode) {
  const G g = edges({{"R", "A"}, {"A", "R"}});
  // Each node has an incoming edge, so no walk can begin. ts must still report the cycle, while
  // bfs succeeds without a visit.
  EXPECT_TRUE(g.starting_nodes().empty());
  const Walk t = ts(g);
  EXPECT_EQ(t.result, Result(std::unexpect, Error::cycle_graph()));
  EXPECT_TRUE(t.visited.empty());
  EXPECT_TRUE(bfs(g).result);
  EXPECT_TRUE(bfs(g).visited.empty());
}

TEST(Graph, UnreachedCycleBesideAChainIsReported) {
  const G g = edges({{"a", "b"}, {"x", "y"}, {"y", "x"}});
  const Walk t = ts(g);
  // The chain from a is walked before the separate cycle is reported, so a visitor can have done
  // work by the time ts fails.
  EXPECT_EQ(t.visited, (V{"b", "a"}));
  EXPECT_EQ(t.result, Result(std::unexpect, Error::cycle_graph()));
}

TEST(Graph, VisitorErrorEndsTheWalk) {
  struct MyError {
    std::string what;
    MyError(std::string w) : what(std::move(w)) {}
    // Lets a walk turn the graph's own error into the visitor's error type; without this
    // conversion ts could not report a cycle to such a caller.
    MyError(Error e) : what(e.what()) {}
  };
  const G g = edges({{"R", "A"}, {"A", "S"}});
  std::vector<std::string> seen;
  const auto fail_at_a = [&](const std::string& n) -> std::expected<void, MyError> {
    seen.push_back(n);
    if (n == "A") return std::unexpected(MyError("stop"));
    return {};
  };
  auto r = g.ts(fail_at_a);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what, "stop");
  // The error at A stops both walks there: ts has seen S and never reaches R, and bfs has seen R
  // and never reaches S.
  EXPECT_EQ(seen, (V{"S", "A"}));
  seen.clear();
  r = g.bfs(fail_at_a);
  ASSERT_FALSE(r);
  EXPECT_EQ(seen, (V{"R", "A"}));

  // The graph's own error arrives in the caller's error type.
  const G cyclic = edges({{"p", "q"}, {"q", "p"}});
  auto c = cyclic.ts([](const std::string&) -> std::expected<void, MyError> { return {}; });
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().what, "graph has cycle");
}

TEST(Graph, TwoChainsAreBothWalked) {
  const G g = edges({{"a", "b"}, {"b", "c"}, {"x", "y"}});
  EXPECT_EQ(g.starting_nodes().size(), 2u);
  Walk t = ts(g);
  ASSERT_TRUE(t.result);
  const auto pos = [&](const std::string& n) {
    return std::find(t.visited.begin(), t.visited.end(), n) - t.visited.begin();
  };
  EXPECT_EQ(t.visited.size(), 5u);
  // Only the order within each chain is fixed here; how the two chains interleave is left open.
  EXPECT_LT(pos("c"), pos("b"));
  EXPECT_LT(pos("b"), pos("a"));
  EXPECT_LT(pos("y"), pos("x"));
  EXPECT_EQ(bfs(g).visited.size(), 5u);
  // Walks leave the graph alone and repeat.
  EXPECT_EQ(ts(g).visited.size(), 5u);
}

TEST(Error, Texts) {
  EXPECT_EQ(Error::cycle_graph().what(), "graph has cycle");
  EXPECT_EQ(Error::cycle_graph().debug(), "CycleGraph");
}

}  // namespace
}  // namespace vyn_common
