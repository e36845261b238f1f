/*
 * Checks the dependency graph that orders proving jobs. add_edge(a, b) records that a waits on b,
 * and ts_order splits the graph into layers in which a node comes after what it waits on; if some
 * nodes cannot be placed, the result is an error and not a partial order. The later tests reach
 * the same layering through a task graph, whose layers carry task and job ids, and through a job
 * graph that holds three such graphs, picks one by circuit type and prints them as Graphviz text.
 */
#include <gtest/gtest.h>

#include <set>

#include "vyn_core/job/graph.hpp"

using namespace vyn_core;
using CT = ProvingJobCircuitType;

namespace {
VProvingJobDataID job(CT type, uint32_t task) {
  return VProvingJobDataID{VJobTopic::GenerateStandardProof, 1, type, 0, 0, task, ProvingJobDataType::InputWitness, 0};
}
// Order inside a layer is not part of what these tests pin down, so layers are compared as sets.
std::set<int> as_set(const std::vector<int>& v) { return {v.begin(), v.end()}; }
}  // namespace

TEST(BidirectionalGraph, TsOrderLayersByLongestChain) {
  utils::BidirectionalGraph<int> g;
  EXPECT_TRUE(g.ts_order()->empty());
  // 4 -> 3 -> 1, 4 -> 2, 3 -> 2, 5 alone, 6 depends on itself (just a node).
  g.add_edge(4, 3);
  g.add_edge(3, 1);
  // 4 reaches 2 directly and also through 3. The longer path decides: 2 is in layer 0, 3 in layer
  // 1, so 4 lands in layer 2 and not in layer 1.
  g.add_edge(4, 2);
  g.add_edge(3, 2);
  g.add_node(5);
  g.add_edge(6, 6);
  g.add_edge(4, 3);  // again: no second member
  EXPECT_EQ(g.get_dependencies(4)->items(), (std::vector<int>{3, 2}));
  // 2 was never added as a node, yet its dependents are known, because add_edge fills both
  // directions. Items keep insertion order: 4 -> 2 came before 3 -> 2.
  EXPECT_EQ(g.get_dependents(2)->items(), (std::vector<int>{4, 3}));
  EXPECT_FALSE(g.has_node(1));  // only ever a dependency
  // The lookup returns a null pointer when there is no entry, so a caller has to test it before
  // dereferencing.
  EXPECT_EQ(g.get_dependencies(1), nullptr);
  EXPECT_TRUE(g.has_node(6));
  auto layers = g.ts_order();
  ASSERT_TRUE(layers);
  ASSERT_EQ(layers->size(), 3u);
  EXPECT_EQ(as_set((*layers)[0]), (std::set<int>{1, 2, 5, 6}));
  EXPECT_EQ(as_set((*layers)[1]), (std::set<int>{3}));
  EXPECT_EQ(as_set((*layers)[2]), (std::set<int>{4}));
}

TEST(BidirectionalGraph, CycleIsAnErrorNamingTheNodes) {
  utils::BidirectionalGraph<int> g;
  g.add_edge(1, 2);
  g.add_edge(2, 1);
  // 3 is not on the cycle but waits on 1, which is never placed, so it counts as stuck too. 4 and
  // 5 could be layered, which is why the message says 3 nodes and not 5.
  g.add_edge(3, 1);  // above the cycle
  g.add_edge(4, 5);  // unaffected
  auto r = g.ts_order();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CoreErrorKind::Graph);
  for (const char* n : {"1", "2", "3"}) EXPECT_NE(r.error().message.find(n), std::string::npos) << r.error().message;
  EXPECT_NE(r.error().message.find("3 nodes"), std::string::npos) << r.error().message;
}

// Layering is linear: a long chain (one node per layer) and a wide fan-in both finish
// at once, where a rescan per layer would take minutes.
TEST(BidirectionalGraph, LongChainAndWideFanIn) {
  constexpr int N = 100000;
  utils::BidirectionalGraph<int> chain;
  // Node i waits on i - 1, so node 0 is free and node i ends up alone in layer i.
  for (int i = 1; i < N; ++i) chain.add_edge(i, i - 1);
  auto layers = chain.ts_order();
  ASSERT_TRUE(layers);
  ASSERT_EQ(layers->size(), size_t{N});
  // The stride samples 11 layers, from 0 to 99730, instead of checking all 100000.
  for (int i = 0; i < N; i += 9973) EXPECT_EQ((*layers)[i], std::vector<int>{i});

  utils::BidirectionalGraph<int> fan;
  for (int i = 1; i < N; ++i) fan.add_edge(0, i);
  auto two = fan.ts_order();
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].size(), size_t{N - 1});
  EXPECT_EQ((*two)[1], std::vector<int>{0});

  chain.add_edge(0, N - 1);  // closes the chain into one cycle
  auto cycle = chain.ts_order();
  ASSERT_FALSE(cycle);
  EXPECT_NE(cycle.error().message.find(std::to_string(N) + " nodes"), std::string::npos);
}

// A decoded graph may name a dependency that is no node: whatever waits on it is never
// placed, and says so.
TEST(BidirectionalGraph, DependencyOutsideTheGraphIsAnError) {
  util::ByteWriter w;
  // The bytes are written by hand because add_edge would record both directions. The layout is a
  // map length, then key, member count and members, then the same for dependents.
  w.put_len(1);  // dependencies: 1 -> {2}
  job(CT::GUTATwoEndCap, 1).encode(w);
  w.put_len(1);
  job(CT::GUTATwoEndCap, 2).encode(w);
  w.put_len(0);  // no dependents
  util::ByteReader r(w.bytes());
  auto g = utils::BidirectionalGraph<VProvingJobDataID>::decode(r);
  ASSERT_TRUE(g) << g.error().what();
  auto layers = g->ts_order();
  ASSERT_FALSE(layers);
  // Only job 1 is counted as stuck; job 2 is merely named by it.
  EXPECT_NE(layers.error().message.find("1 nodes"), std::string::npos) << layers.error().message;
}

TEST(BidirectionalGraph, BinaryRoundTrip) {
  utils::BidirectionalGraph<VProvingJobDataID> g;
  g.add_edge(job(CT::GUTATwoEndCap, 0), job(CT::GUTASingleEndCap, 1));
  g.add_edge(job(CT::GUTATwoEndCap, 0), job(CT::GUTASingleEndCap, 2));
  util::ByteWriter w;
  g.encode(w);
  util::ByteReader r(w.bytes());
  auto back = utils::BidirectionalGraph<VProvingJobDataID>::decode(r);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->get_dependencies(job(CT::GUTATwoEndCap, 0))->items(),
            (std::vector{job(CT::GUTASingleEndCap, 1), job(CT::GUTASingleEndCap, 2)}));
  auto cut = w.bytes();
  // Dependents are written last, so the missing byte falls in the second of the two members.
  cut.resize(cut.size() - 1);
  util::ByteReader rc(cut);
  EXPECT_EQ(utils::BidirectionalGraph<VProvingJobDataID>::decode(rc).error().what(),
            "unexpected end of input: struct BidirectionalGraph with 2 elements");
}

TEST(TaskGraph, LayersAndCycles) {
  VProvingTaskGraph tg;
  auto t1 = VProvingTask::new_task({job(CT::GUTATwoEndCap, 0)});
  auto t2 = VProvingTask::new_task({job(CT::GUTASingleEndCap, 1), job(CT::GUTASingleEndCap, 2)});
  tg.add_dep(t1, t2);
  auto layers = tg.ts_layers();
  ASSERT_TRUE(layers);
  ASSERT_EQ(layers->size(), 2u);
  EXPECT_EQ((*layers)[0].task_ids, std::vector{t2.id});
  // A layer gathers the jobs of its tasks; with one task in it, the list equals that task's own.
  EXPECT_EQ((*layers)[0].job_ids, t2.job_ids);
  EXPECT_EQ((*layers)[1].task_ids, std::vector{t1.id});
  auto again = tg.ts_layers();
  // Layer ids are new on each call, so two results can be matched by task ids but not by layer id.
  EXPECT_FALSE((*again)[0].id == (*layers)[0].id);
  std::string text = t1.id.to_string();
  EXPECT_EQ(text.size(), 36u);
  // Index 14 is the first digit of the third group: 8 digits, a hyphen, 4 digits and a hyphen come
  // before it.
  EXPECT_EQ(text[14], '4');  // version 4
  EXPECT_EQ(t1.id.debug_string(), "TaskId(" + text + ")");

  tg.add_dep(t2, t1);
  auto cyc = tg.ts_layers();
  ASSERT_FALSE(cyc);
  EXPECT_NE(cyc.error().message.find(t1.id.to_string()), std::string::npos);
  tg.clear();
  EXPECT_TRUE(tg.ts_layers()->empty());
}

TEST(JobGraph, SubGraphSelection) {
  VProvingJobGraph g;
  // The result points at a member of g, so it is valid only as long as g is, and edits through it
  // change g.
  EXPECT_EQ(*g.get_graph_for_job(job(CT(48), 0)), &g.user_registrations_graph);
  EXPECT_EQ(*g.get_graph_for_job(job(CT(56), 0)), &g.guta_graph);
  EXPECT_EQ(*g.get_graph_for_job(job(CT(54), 0)), &g.deploy_contracts_graph);
  EXPECT_EQ(g.get_graph_for_job(job(CT(6), 0)).error().message, "Unsupported circuit type: UserEndCap");
}

TEST(JobGraph, Graphviz) {
  // The three clusters are printed in a fixed order even when they hold no nodes.
  const std::string empty_cluster_tail = "  }\n\n";
  const std::string header = "digraph VProvingJobGraph {\n  rankdir=TB;\n";
  const std::string deploy = "  subgraph cluster_deploy_contracts {\n    label=\"Deploy Contracts\";\n    color=blue;\n";
  const std::string user = "  subgraph cluster_user_registrations {\n    label=\"User Registrations\";\n    color=green;\n";
  const std::string guta = "  subgraph cluster_guta {\n    label=\"GUTA\";\n    color=red;\n";
  VProvingJobGraph g;
  EXPECT_EQ(*g.get_graphviz(), header + deploy + empty_cluster_tail + user + empty_cluster_tail + guta +
                                   empty_cluster_tail + "}\n");

  VProvingJobDataID example{VJobTopic::AggregateJobs, 12, CT::GUTATwoGUTA, 2, 1, 3, ProvingJobDataType::OutputProof, 0};
  auto top = job(CT::GUTATwoEndCap, 0), a = job(CT::GUTASingleEndCap, 1), b = job(CT::GUTASingleEndCap, 2);
  g.guta_graph.add_node(example);
  g.guta_graph.add_edge(top, a);
  g.guta_graph.add_edge(top, b);
  auto text = *g.get_graphviz();
  auto node_line = [](const VProvingJobDataID& id) {
    return "    \"guta_" + id.to_hex_string() + "\" [label=\"" + std::string(name(id.circuit_type)) + "\\n" +
           id.to_hex_string() + "\", shape=box, style=filled, fillcolor=lightblue];\n";
  };
  // Compares the helper with literal text first, so a mistake in the lambda cannot pass unnoticed
  // in the searches below.
  EXPECT_EQ(node_line(example),
            "    \"guta_050c00000000000000080200000001000000030000000800\" [label=\"GUTATwoGUTA\\n"
            "050c00000000000000080200000001000000030000000800\", shape=box, style=filled, fillcolor=lightblue];\n");
  for (const auto& id : {example, top, a, b}) EXPECT_NE(text.find(node_line(id)), std::string::npos);
  // Nodes are printed layer by layer, so a and b come before top, which waits on them.
  EXPECT_LT(text.find(node_line(a)), text.find(node_line(top)));
  EXPECT_LT(text.find(node_line(b)), text.find(node_line(top)));
  // Arrows run from dependency to dependent, the reverse of the add_edge arguments: add_edge(top,
  // a) is drawn as a -> top.
  std::string edge_a = "    \"guta_" + a.to_hex_string() + "\" -> \"guta_" + top.to_hex_string() + "\";\n";
  std::string edge_b = "    \"guta_" + b.to_hex_string() + "\" -> \"guta_" + top.to_hex_string() + "\";\n";
  EXPECT_LT(text.find(edge_a), text.find(edge_b));
  EXPECT_NE(text.find(edge_b), std::string::npos);
  EXPECT_TRUE(text.starts_with(header + deploy + empty_cluster_tail + user + empty_cluster_tail + guta));
  EXPECT_TRUE(text.ends_with(empty_cluster_tail + "}\n"));

  // top and a now wait on each other, and the layering error is passed on instead of a partial
  // drawing.
  g.guta_graph.add_edge(a, top);
  EXPECT_FALSE(g.get_graphviz());

  util::ByteWriter w;
  VProvingJobGraph{}.encode(w);
  // Each empty map is just an 8-byte length: 3 * 2 * 8 = 48.
  EXPECT_EQ(w.size(), 48u);  // three graphs of two empty maps
  auto cut = w.bytes();
  // 40 bytes hold five of the six lengths. The error names the outer struct, not the inner graph
  // whose map was cut.
  cut.resize(40);
  util::ByteReader r(cut);
  EXPECT_EQ(VProvingJobGraph::decode(r).error().what(), "unexpected end of input: struct VProvingJobGraph with 3 elements");
}
