// The state records of vyn_data that arrive from stores, queues and proving requests:
// the drain-queue update (compact binary only), the queued deployment (its binary form and
// the text form written before), the user, contract, code and checkpoint
// records and the state-command witnesses (compact binary and JSON), and the witness
// variant (JSON). The first byte picks the reader; whatever is read must survive its
// forms unchanged.
#include <algorithm>
#include <tuple>

#include "records.hpp"
#include "vyn_core/job/drain_queue.hpp"
#include "vyn_data/vblock/deploy_contract.hpp"
#include "vyn_data/vdata/records.hpp"
#include "vyn_data/vstore/cst_update.hpp"
#include "vyn_data/zvk/state_cmd_witness.hpp"

using namespace vyn_fuzz;
using namespace vyn_data;

namespace {

using Records = std::tuple<vdata::VYNUserLeaf, vdata::VYNContractLeaf, vdata::ContractFunctionCodeDefinition,
                           vdata::ContractCodeDefinition, vdata::SimpleContractCodeDefinition,
                           vdata::VYNUserPublicKeyRecord, vdata::UserContractState, vdata::VYNCheckpointLeafCompact,
                           vdata::VYNCheckpointLeaf, vdata::VYNCheckpointLeafCompactWithStateRoots,
                           zvk::ZVKReadOtherUserLeafMerkleProof, zvk::ZVKReadOtherUserContractStateLeafMerkleProof,
                           zvk::ZVKInvokeDeferredMethodCallWitness, zvk::ZVKCheckpointLeafStatsWitness,
                           zvk::ZVKClearEntireTreeWitness>;
// The tuple's order fixes which record a first byte means: a type put in the middle shifts the
// tags of all that follow and of the deployment. The tag is one byte, so READERS may not pass 256,
// which leaves room for 126 records.
constexpr size_t RECORDS = std::tuple_size_v<Records>;
// Readers: 0 update, 1 witness variant, 2 hash-helper value, then each record in binary and
// JSON, last the queued deployment.
constexpr size_t READERS = 3 + 2 * RECORDS + 1;
// Fifteen records make READERS 34 and this 33. run must test for it before its record branch,
// whose arithmetic would give (33 - 3) / 2 = 15, one past the tuple's last index.
constexpr size_t DEPLOYMENT = READERS - 1;
using Deployment = vyn_core::WithDrainQueueMetadata<vblock::cmds::deploy_contract::VBCDeployContractWithRoot>;

// Lets seeds and run share one list of types: both pass a lambda templated on T, and the run-time
// index picks the tuple type it is called with. The index must stay below RECORDS.
template <class F>
void with_record(size_t index, F&& f) {
  with_tuple_type<Records>(index, std::forward<F>(f));
}

// Puts the reader's number in front of the body, the reverse of what run takes apart. The number
// is narrowed to a byte.
Bytes tagged(size_t reader, std::span<const uint8_t> body) {
  Bytes b{static_cast<uint8_t>(reader)};
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// Gives each reader at least one input it can start from, since a mutated first byte alone seldom
// comes with a body that fits the new reader.
std::vector<Bytes> seeds() {
  std::vector<Bytes> out;
  vstore::CSTUserUpdate u;
  u.checkpoint_id = 3;
  u.user_id = 7;
  u.uct_updates.push_back({{2, 1}, vyn_core::VHashOut::from_elements(1, 2, 3, 4)});
  u.updates.push_back({{9, 1, 0}, vyn_core::VHashOut::from_elements(5, 6, 7, 8)});
  out.push_back(tagged(0, u.to_bytes()));
  out.push_back(tagged(1, bytes_of(R"({"TargetArray":[1,2,3]})")));
  // The raw piece ends with the quote that opens the hash and the plain piece closes it with an
  // escaped one, so the two join into one JSON text.
  out.push_back(tagged(1, bytes_of(R"({"ClearEntireTree":{"state_tree_height":32,"zero_hash":")"
                                   "0000000000000000000000000000000000000000000000000000000000000000\"}}")));
  out.push_back(tagged(2, vdata::VYNHashHelperResult{4, 5, 1}.to_bytes().value()));
  for (size_t i = 0; i < RECORDS; ++i)
    with_record(i, [&]<class T>() {
      // Default-made records are enough as a start. Record 0 gets tags 3 (binary) and 4 (JSON),
      // record 14 gets 31 and 32, right below DEPLOYMENT.
      out.push_back(tagged(3 + 2 * i, vyn_core::encode_record(T{})));
      out.push_back(tagged(4 + 2 * i, bytes_of(vyn_core::to_json_string(T{}))));
    });
  vblock::cmds::deploy_contract::VBCDeployContractWithRoot d{vyn_core::VHashOut::from_elements(1, 2, 3, 4),
                                                             {8, {{1, 2, 3, 1, {9, 9}}}},
                                                             {vyn_core::VHashOut::from_elements(5, 0, 0, 0),
                                                              vyn_core::VHashOut::from_elements(6, 0, 0, 0)},
                                                             vyn_core::VHashOut::from_elements(7, 0, 0, 0)};
  out.push_back(tagged(DEPLOYMENT, Deployment{d, {1, 2, 3}}.to_bytes().value()));
  // Put together by hand: HEADER_SIZE zero bytes, then what encode_record gives for the same
  // deployment, where the seed above takes to_bytes whole.
  Bytes text(Deployment::HEADER_SIZE, 0);
  auto record = vyn_core::encode_record(d);
  text.insert(text.end(), record.begin(), record.end());
  out.push_back(tagged(DEPLOYMENT, text));
  return out;
}

// A refusal by a reader is a normal end and returns quietly. Only a value that was accepted and
// then changes on its way out and back is a fault.
void run(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  const auto body = bytes.subspan(1);
  const size_t reader = bytes[0] % READERS;
  if (reader == 0) {
    auto u = vstore::CSTUserUpdate::from_bytes(body);
    if (!u) return;
    note_accepted();
    // Compares values, not bytes, so an accepted body may differ from the one written back as long
    // as both read the same.
    auto again = vstore::CSTUserUpdate::from_bytes(u->to_bytes());
    if (!again || !(*again == *u)) fault("an update does not survive its binary form");
  } else if (reader == 1) {
    // With exceptions turned off, bad JSON comes back as a discarded value, which must be tested
    // before it is used.
    auto j = vyn_core::record::Json::parse(text_of(body), nullptr, false);
    if (j.is_discarded()) return;
    auto w = zvk::ZVKStateCmdWitness::from_json(j);
    if (!w) return;
    note_accepted();
    auto again = zvk::ZVKStateCmdWitness::from_json(w->to_json());
    if (!again || !(*again == *w)) fault("a witness does not survive its JSON form");
  } else if (reader == 2) {
    auto h = vdata::VYNHashHelperResult::from_bytes(body);
    if (!h) return;
    note_accepted();
    auto b = h->to_bytes();
    // Stricter than the other readers: the bytes themselves must match. The four-iterator form
    // also compares lengths, so trailing bytes that were read over but not written back are a
    // fault.
    if (!b || !std::equal(b->begin(), b->end(), body.begin(), body.end()))
      fault("a hash-helper value writes back to other bytes");
  } else if (reader == DEPLOYMENT) {
    auto d = Deployment::from_bytes(body);
    if (!d) return;
    note_accepted();
    auto b = d->to_bytes();
    // Both arms need one type, so a failed write gives a default-made result of the type
    // from_bytes returns.
    auto again = b ? Deployment::from_bytes(*b) : decltype(d){};
    // The data is compared whole, the metadata by its item_id.
    if (!again || !(again->data == d->data) || again->metadata.item_id != d->metadata.item_id)
      fault("a queued deployment does not survive its binary form");
  } else {
    // Undoes the tags of seeds: byte 8 gives i = 2 and an odd remainder, so the third record type
    // as JSON; byte 7 gives the same type in binary.
    const size_t i = (reader - 3) / 2;
    const bool json = (reader - 3) % 2 == 1;
    // A return inside this lambda leaves only the lambda, which is enough because nothing follows
    // it in run.
    with_record(i, [&]<class T>() {
      if (json) {
        auto j = vyn_core::record::Json::parse(text_of(body), nullptr, false);
        if (j.is_discarded()) return;
        auto v = vyn_core::from_json_value<T>(j);
        if (v) note_accepted(), check_round_trips(*v);
      } else {
        auto v = vyn_core::decode_record<T>(body);
        if (v) note_accepted(), check_round_trips(*v);
      }
    });
  }
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"data_records", run, seeds,
                         {"\"TargetArray\":", "\"MerkleProof\":", "\"DeltaMerkleProof\":", "\"siblings\":",
                          "\"index\":", "\"value\":", "\xff\xff\xff\xff\xff\xff\xff\xff", "18446744069414584321"}},
                  argc, argv);
}
