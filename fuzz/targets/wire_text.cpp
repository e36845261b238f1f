// The readers straight from JSON text against the value-tree readers they stand in for:
// where a text reader takes a text, the value path takes it too and reads the same; a
// method's text form answers a request body as its tree form does; a reply's result
// text reads as the value path's result; and the text writers write what a value dumps.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "driver.hpp"
#include "util/json_reader.hpp"
#include "vyn_node/backup/records.hpp"
#include "vyn_node/testing/job_edge.hpp"
#include "vyn_rollup_utils/rpc/json_paths.hpp"

using namespace vyn_fuzz;
using namespace vyn_node;
using Json = nlohmann::json;

namespace {

const VHashOut FINGERPRINT = VHashOut::from_elements(5, 6, 7, 8);

// Two method tables over two separate edges with equal starting contents. If they shared one edge,
// a submission through the first table could change the answer of the second. The edges are
// declared first because members are initialised in declaration order and with_text is built from
// text_edge.
struct Tables {
  std::shared_ptr<vyn_node::testing::MemoryJobEdge> text_edge = edge();
  std::shared_ptr<vyn_node::testing::MemoryJobEdge> tree_edge = edge();
  rpc::MethodTable with_text = into_rpc(text_edge);
  rpc::MethodTable tree_only;
  // Copies the methods over by name, so tree_only holds just what find returns for each name,
  // while with_text stays as into_rpc made it.
  Tables() {
    const rpc::MethodTable full = into_rpc(tree_edge);
    for (const auto& name : full.names()) (void)tree_only.add(name, *full.find(name));
  }
  static std::shared_ptr<vyn_node::testing::MemoryJobEdge> edge() {
    auto m = std::make_shared<vyn_node::testing::MemoryJobEdge>(FINGERPRINT);
    VProvingJobDataID id;
    id.goal_id = 1;
    m->put_bytes(id, {1, 2, 3});
    return m;
  }
};

// Allocated once and never freed, so no destructor runs at exit. State carries over from input to
// input: submissions pile up in both edges, and run compares their running totals.
Tables& tables() {
  static Tables* t = new Tables();
  return *t;
}

// A small proof in which the nested lists hold at least one element, so the text paths meet each
// level. ORDER - 1 is the largest canonical field element, and the step's empty MerkleProof covers
// a list without siblings.
Proof seed_proof() {
  using Fe = field::GoldilocksField;
  Proof p;
  p.public_inputs = {Fe{1}, Fe{Fe::ORDER - 1}};
  p.proof.wires_cap.hashes = {varnak2::HashOut{{Fe{1}, Fe{2}, Fe{3}, Fe{4}}}};
  p.proof.openings.wires = {field::QuadraticExtension{Fe{5}, Fe{6}}};
  varnak2::FriQueryRound round;
  round.initial_trees_proof.evals_proofs = {{{Fe{7}}, varnak2::MerkleProof{p.proof.wires_cap.hashes}}};
  round.steps = {{p.proof.openings.wires, varnak2::MerkleProof{}}};
  p.proof.opening_proof.query_round_proofs = {round};
  p.proof.opening_proof.final_poly.coeffs = p.proof.openings.wires;
  p.proof.opening_proof.pow_witness = Fe{9};
  return p;
}

std::vector<Bytes> seeds() {
  VJob job;
  job.job_id.goal_id = 1;
  Json idj = job.job_id;
  const Proof proof = seed_proof();
  // The parameter array is assembled as text: the job, then the proof appended in place by
  // write_sorted_json, then the worker's signature object with the closing bracket.
  std::string submission = "[" + job_to_json(job).dump() + ",";
  varnak2::write_sorted_json(submission, proof);
  submission += R"(,{"signature":"00","timestamp":1,"worker_public_key":"x"}])";
  // 0 and 255 are the two ends of the byte range. The reply seed built from this text carries id
  // 1, the id that run passes to the reply readers.
  std::string bytes;
  write_bytes_text(bytes, ByteString{0, 1, 255});
  return {bytes_of(rpc::RpcClient::request_body_text("vyn_set_proof_by_id", submission, 1)),
          bytes_of(rpc::RpcClient::request_body_text("vyn_get_bytes_by_id", "[" + idj.dump() + "]", 2)),
          bytes_of(R"({"id":1,"jsonrpc":"2.0","result":)" + bytes + "}"),
          bytes_of(proof.to_json_text()),
          bytes_of(bytes),
          bytes_of(backup::to_json(backup::CheckpointBackup{7, 1, {{{1, 2}, {9}}}, {{3, 4}}})),
          bytes_of(backup::to_json(backup::RealmRecoveryInfo{2, 4, 8, {1, 4}}))};
}

// A one-way check: the fast reader may decline any text, and then nothing is compared. Once it
// accepts, the tree reader must accept too and give an equal record.
template <class Fast, class Tree>
void same_record(std::string_view text, Fast fast, Tree tree) {
  const auto f = fast(text);
  if (!f) return;
  note_accepted();
  const auto t = tree(text);
  if (!t) fault("the text path read a record the value path refuses: " + t.error());
  if (!(*f == *t)) fault("the text path read another record than the value path");
}

void run(std::span<const uint8_t> input) {
  const std::string_view text = text_of(input);

  // The cursor steps over no text the common-shape reader declines.
  util::json::Cursor c(text, rpc::MAX_JSON_DEPTH);
  // The operands run left to right: the depth limit is tested first, then skip_value moves the
  // cursor, then at_end asks whether anything is left. For "[1] x" the array is skipped but the x
  // remains, so the parser is not consulted. The reverse case, a text only the parser takes, is
  // allowed.
  if (rpc::json_nesting_depth(text) <= rpc::MAX_JSON_DEPTH && c.skip_value() && c.at_end() &&
      !rpc::detail::parse_json_fast(text))
    fault("the cursor took a text the common-shape reader declines");

  // A request body: the text forms answer as the tree forms.
  auto& t = tables();
  // Runs one dispatch to its end on this thread. ioc.run() returns when no work is left, so the
  // future is ready and get() does not block; an exception from the coroutine is rethrown there.
  const auto answer = [&](const rpc::MethodTable& table) {
    boost::asio::io_context ioc;
    auto fut = boost::asio::co_spawn(ioc, rpc::dispatch(table, text), boost::asio::use_future);
    ioc.run();
    return fut.get();
  };
  // The two calls may be evaluated in either order, which is harmless because each table has its
  // own edge.
  if (answer(t.with_text) != answer(t.tree_only)) fault("a text form answered otherwise than its tree form");
  if (t.text_edge->submissions().size() != t.tree_edge->submissions().size())
    fault("a text form admitted otherwise than its tree form");

  // A reply: the result's text reads as the value path's result, or fails as it does.
  const rpc::HttpReply reply{200, std::string(text), {}};
  // Both readers get the same reply and expected id. Acceptance is compared first, so the later
  // lines may dereference as_tree or take its error according to as_text alone. Results are
  // compared as parsed values, so spacing and key order in the text do not count.
  const auto as_text = rpc::RpcClient::read_reply_text(reply, 1);
  const auto as_tree = rpc::RpcClient::read_reply(reply, 1);
  if (as_text.has_value() != as_tree.has_value()) fault("the reply readers disagree on acceptance");
  if (as_text && rpc::parse_json(*as_text).value() != *as_tree) fault("the reply readers read other results");
  if (!as_text && as_text.error().message != as_tree.error().message) fault("the reply readers give other errors");

  // A proof.
  if (const auto fast = varnak2::proof_codec::read_json_text_fast<Proof>(text)) {
    note_accepted();
    auto j = rpc::parse_json(text);
    if (!j) fault("the proof text reader took a text the JSON reader refuses");
    // Comparing the binary forms checks every field that to_bytes writes, without needing an
    // equality operator on Proof.
    if (j->get<Proof>().to_bytes() != fast->to_bytes()) fault("the proof text reader read another proof");
    std::string sorted;
    // nlohmann::json keeps object keys sorted and dump() adds no spaces, so the direct writer must
    // match that text byte for byte.
    varnak2::write_sorted_json(sorted, *fast);
    if (sorted != Json(*fast).dump()) fault("the sorted proof text is not its value's dump");
  }

  // A byte array.
  const auto b = bytes_from_text(text);
  // Stricter than the proof check: both readers must agree on refusal as well. For [0,1,255] both
  // must give the same three bytes, and a text that is not JSON must be refused by
  // bytes_from_text.
  if (auto j = rpc::parse_json(text)) {
    const auto v = bytes_from_json(*j);
    if (b.has_value() != v.has_value() || (b && *b != *v)) fault("the byte readers disagree");
  } else if (b) {
    fault("the byte text reader took a text the JSON reader refuses");
  }

  // Backup records.
  using namespace vyn_node::backup::detail;
  same_record(text, checkpoint_backup_from_json_fast, checkpoint_backup_from_json_tree);
  same_record(text, realm_checkpoint_backup_from_json_fast, realm_checkpoint_backup_from_json_tree);
  same_record(
      text, [](std::string_view t) { return recovery_info_from_json_fast(t); },
      [](std::string_view t) { return recovery_info_from_json_tree(t); });
  same_record(
      text, [](std::string_view t) { return realm_recovery_info_from_json_fast(t); },
      [](std::string_view t) { return realm_recovery_info_from_json_tree(t); });
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"wire_text", run, seeds,
                         {"\"", "\\", "{", "}", "[", "]", ",", ":", "-", "0", "1.", "null", " ", "18446744069414584321",
                          "18446744069414584320", "256", "\"params\":", "\"result\":", "\"error\":", "\"id\":",
                          "\"jsonrpc\":\"2.0\"", "\"elements\":", "\"siblings\":", "\"pow_witness\":",
                          "\"pair_to_set\":", "\"realm_id\":"}},
                  argc, argv);
}
