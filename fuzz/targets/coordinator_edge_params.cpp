// The coordinator edge's parameter reader over any JSON-RPC params value: by position
// or by name in either spelling. Widths hold, field arguments come out reduced, a name
// given in both spellings is refused, and the first failure sticks.
#include "driver.hpp"
#include "vyn_node/coordinator/edge/params.hpp"
#include "vyn_rollup_utils/rpc/json.hpp"

using namespace vyn_fuzz;
namespace params = vyn_node::coordinator::edge::params;
namespace rpc = vyn_rollup_utils::rpc;

namespace {

std::vector<Bytes> seeds() {
  // The seeds cover values by position, names in mixed spellings, one name in both spellings,
  // numbers out of range, a job list, a key record and a nested hash-like list.
  return {bytes_of(R"([3, 9, 4294967295])"),
          bytes_of(R"({"checkpointId": 3, "leaf_index": 9, "root_level": 24})"),
          bytes_of(R"({"checkpoint_id": 3, "checkpointId": 4})"),
          bytes_of(R"([18446744073709551615, -1, 256, "7"])"),
          bytes_of(R"([1, [{"topic": 0, "goal_id": 1, "circuit_type": 7, "group_id": 0, "sub_group_id": 0,)"
                   R"( "task_index": 2, "data_type": 0, "data_index": 0}]])"),
          bytes_of(R"({"public_key": {"fingerprint": "00", "public_key_param": "00"}})"),
          bytes_of(R"([[1, 2, 3, 4]])")};
}

bool given_twice(const rpc::Json& j, const char* name) {
  const std::string camel = params::lower_camel(name);
  // A name without an underscore could be its own camel form, and one member would then look like
  // two. The inequality rules that out. For "user_id" both "user_id" and "userId" must be present.
  return j.is_object() && camel != name && j.contains(name) && j.contains(camel);
}

void run(std::span<const uint8_t> bytes) {
  auto j = rpc::parse_json(text_of(bytes));
  if (!j) return;
  // The reads of the edge's methods, in the orders they make them.
  {
    // Each block makes its own `Args`, since a failure sticks to the object and would spoil the
    // reads of the next block.
    params::Args a(*j);
    // The reads run on without a check between them, because the first failure is kept. Their
    // results mean something only if `error()` is still empty after the last one.
    const uint64_t c = a.uint("checkpoint_id");
    const uint64_t root = a.uint("root_level", 8);
    const uint64_t leaf = a.uint("leaf_index", 32);
    const uint64_t f = a.field("user_id");
    if (!a.error()) {
      note_accepted();
      // The second argument of `uint` is a width in bits. A `root_level` of 255 shifts to 0 and is
      // fine, while 256 shifts to 1 and is a fault.
      if (root >> 8 || leaf >> 32) fault("a value wider than its type was taken");
      if (f >= rpc::GOLDILOCKS_P) fault("a field argument was not reduced");
      for (const char* n : {"checkpoint_id", "root_level", "leaf_index", "user_id"})
        if (given_twice(*j, n)) fault("a parameter given twice was taken");
      // Four reads need four positions, so the seed `[3, 9, 4294967295]` must be refused for want
      // of a `user_id`.
      if (j->is_array() && j->size() < 4) fault("a missing positional parameter was taken");
    } else if (a.error()->code != rpc::error_code::INVALID_PARAMS) {
      fault("a refused parameter is not -32602");
    }
    (void)c;
  }
  {
    params::Args a(*j);
    (void)a.uint("checkpoint_id");
    constexpr size_t kMaxIds = 4;
    auto ids = a.job_ids("job_ids", kMaxIds);
    // The checkpoint id takes position 0, so the list must be at position 1, with as many ids
    // taken as it has entries. Named params skip this check but still meet the cap below.
    if (!a.error() && j->is_array() && (j->size() < 2 || !(*j)[1].is_array() || ids.size() != (*j)[1].size()))
      fault("job ids were taken from something that is not their list");
    if (!a.error() && ids.size() > kMaxIds) fault("more job ids were taken than the cap");
  }
  {
    params::Args a(*j);
    (void)a.record<vyn_core::ZKPublicKeyInfo>("public_key");
    (void)a.hash("public_key");
    // Holds the outcome of the first two reads, to compare with after another read has had its
    // chance to fail.
    const auto first = a.error();
    (void)a.uint("checkpoint_id");
    // Applies only when something had already failed. If both earlier reads succeeded, an error
    // from the third is a first failure and is allowed.
    if (first && !(a.error() == first)) fault("a later failure replaced the first");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Names appear in both spellings so that mutations can give one parameter twice, which
  // `given_twice` looks for.
  return run_main(Target{"coordinator_edge_params", run, seeds,
                         {"\"checkpoint_id\"", "\"checkpointId\"", "\"job_ids\"", "\"jobIds\"", "\"leafIndex\"",
                          "\"root_level\"", "\"userId\"", "\"public_key\"", "18446744073709551615",
                          "18446744069414584321", "4294967296", "256", "-1", "null", "[]", "{}"}},
                  argc, argv);
}
