// Job identifiers (store bytes, queue items, JSON) and job graphs (binary, layering,
// Graphviz): the first byte picks the reader.
#include <nlohmann/json.hpp>

#include "driver.hpp"
#include "vyn_core/job/graph.hpp"
#include "vyn_core/job/id.hpp"
#include "vyn_core/job/reward.hpp"

using namespace vyn_fuzz;
using namespace vyn_core;

namespace {

// Sets just the type and the task and leaves the other fields at their defaults, so these two
// alone tell the jobs of a graph here apart.
VProvingJobDataID job(ProvingJobCircuitType type, uint32_t task) {
  VProvingJobDataID id;
  id.circuit_type = type;
  id.task_index = task;
  return id;
}

std::vector<Bytes> seeds() {
  std::vector<Bytes> out;
  // Takes the body by value, since the tag is inserted at the front of that copy.
  auto tagged = [](uint8_t tag, Bytes body) {
    body.insert(body.begin(), tag);
    return body;
  };
  const auto a = job(ProvingJobCircuitType::GUTATwoEndCap, 1), b = job(ProvingJobCircuitType::GUTASingleEndCap, 2);
  out.push_back(tagged(0, *a.to_bytes()));
  ProvingJobDataId queued{7, b};
  out.push_back(tagged(1, *queued.to_bytes()));
  out.push_back(tagged(2, bytes_of(nlohmann::json(a).dump())));
  // Only the GUTA graph gets edges, a chain of three jobs. The other two are written empty, so the
  // seed also covers graphs without nodes.
  VProvingJobGraph g;
  g.guta_graph.add_edge(a, b);
  g.guta_graph.add_edge(b, job(ProvingJobCircuitType::GUTASingleEndCap, 3));
  util::ByteWriter w;
  g.encode(w);
  out.push_back(tagged(3, w.bytes()));
  VariableHeightRewardMerkleProof reward{{{VHashOut::from_elements(1, 2, 3, 4), VHashOut::from_elements(5, 6, 7, 8)}},
                                         VHashOut::from_elements(9, 0, 0, 0), VHashOut::from_elements(10, 0, 0, 0),
                                         field::GoldilocksField{1}, field::GoldilocksField{1}};
  out.push_back(tagged(4, bytes_of(nlohmann::json(reward).dump())));
  return out;
}

std::vector<Bytes> large() {
  // A chain of 8,000 jobs: layering and the Graphviz document must stay linear.
  VProvingJobGraph chain;
  // Starts at 1 because i - 1 is unsigned. The 7,999 edges join tasks 0 to 7,999 in one line, the
  // deepest layering that many jobs can have.
  for (uint32_t i = 1; i < 8000; ++i)
    chain.guta_graph.add_edge(job(ProvingJobCircuitType::GUTATwoEndCap, i), job(ProvingJobCircuitType::GUTATwoEndCap, i - 1));
  util::ByteWriter wc;
  chain.encode(wc);
  Bytes b = wc.bytes();
  b.insert(b.begin(), uint8_t{3});
  return {b};
}

void run(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  const auto body = bytes.subspan(1);
  // Bytes that give 3 go to the default branch, the graph reader, which is the tag that seeds and
  // large put before graphs.
  switch (bytes[0] % 5) {
    case 0: {
      auto id = VProvingJobDataID::from_bytes(body);
      // Bytes are compared, not values: whatever is accepted must be written back exactly, or one
      // job could be stored under two keys.
      if (id && *id->to_bytes() != kvv::Bytes(body.begin(), body.end())) fault("a job id has two store forms");
      // These results are dropped; the calls only have to return for any id the reader takes,
      // however odd its fields.
      if (id) (void)id->to_display_string(), (void)id->debug_string(), (void)id->get_tree_parent_proof_input_id();
      (void)VProvingJobDataID::try_from_byte_vec(body);
      break;
    }
    case 1: {
      auto q = ProvingJobDataId::from_bytes(body);
      if (q && *q->to_bytes() != kvv::Bytes(body.begin(), body.end())) fault("a queue item has two forms");
      break;
    }
    case 2: {
      auto j = nlohmann::json::parse(text_of(body), nullptr, /*allow_exceptions=*/false);
      if (j.is_discarded()) return;
      // Parsing reports bad text by a discarded value, but get throws when the JSON has the wrong
      // shape or type. That is a refusal, so it ends the case quietly; exceptions of other kinds
      // pass through.
      try {
        auto id = j.get<VProvingJobDataID>();
        // Only the value has to survive here, as JSON allows many texts for one id.
        if (nlohmann::json(id).get<VProvingJobDataID>() != id) fault("a job id does not survive its JSON form");
      } catch (const nlohmann::json::exception&) {
      }
      break;
    }
    case 4: {
      // A reward Merkle proof: whatever the reader takes, computing its root is safe.
      auto j = nlohmann::json::parse(text_of(body), nullptr, /*allow_exceptions=*/false);
      if (j.is_discarded()) return;
      try {
        auto proof = j.get<VariableHeightRewardMerkleProof>();
        note_accepted();
        (void)proof.compute_root_and_nullifier_index();
      } catch (const nlohmann::json::exception&) {
      }
      break;
    }
    default: {
      util::ByteReader r(body);
      auto g = VProvingJobGraph::decode(r);
      if (!g) return;
      // The three graphs are checked alike. The pointers lead into g, which outlives the loop.
      for (const JobGraph* sub : {&g->deploy_contracts_graph, &g->user_registrations_graph, &g->guta_graph}) {
        // Decoded edges may form a cycle, which has no order of layers, so getting none is no
        // fault and the next graph is tried.
        auto layers = sub->ts_order();
        if (!layers) continue;
        size_t placed = 0;
        for (const auto& l : *layers) placed += l.size();
        // Only too few is a fault: the layers may hold more jobs than dependencies() has entries.
        // An empty graph passes with 0 against 0.
        if (placed < sub->dependencies().size()) fault("layering left nodes out");
      }
      (void)g->get_graphviz();
    }
  }
}

}  // namespace

// The dictionary is left empty, but its braces must stay, since large is the member after it.
int main(int argc, char** argv) { return run_main(Target{"job_graph", run, seeds, {}, large}, argc, argv); }
