// The realm edge's parameter decoding: any JSON-RPC params value, by position or by name
// in either spelling. Widths hold, field arguments come out reduced, and a parameter
// given under both its names is refused.
#include "driver.hpp"
#include "vyn_node/realm/edge/rpc.hpp"
#include "vyn_rollup_utils/rpc/json.hpp"

using namespace vyn_fuzz;
namespace params = vyn_node::realm::edge::params;
namespace rpc = vyn_rollup_utils::rpc;

namespace {

std::vector<Bytes> seeds() {
  return {bytes_of(R"([3, 9])"), bytes_of(R"({"checkpointId": 3, "user_id": 9, "other": 1})"),
          bytes_of(R"({"checkpoint_id": 3, "checkpointId": 4})"), bytes_of(R"([18446744073709551615, -1, 256])")};
}

void run(std::span<const uint8_t> bytes) {
  auto j = rpc::parse_json(text_of(bytes));
  if (!j) return;
  const char* names[] = {"checkpoint_id", "user_id", "leaf_index", "height", "root_level"};
  for (size_t i = 0; i < std::size(names); ++i) {
    auto v = params::find(*j, i, names[i], i == 2);
    if (!v || !*v) continue;
    note_accepted();
    if (j->is_object() && j->contains(names[i]) && j->contains(params::lower_camel(names[i])) &&
        params::lower_camel(names[i]) != names[i])
      fault("a parameter given twice was taken");
    for (unsigned bits : {8u, 32u, 64u}) {
      auto x = params::read_uint(**v, names[i], bits);
      if (x && bits < 64 && (*x >> bits) != 0) fault("a value wider than its type was taken");
    }
    auto f = params::read_field(**v, names[i]);
    if (f && *f >= rpc::GOLDILOCKS_P) fault("a field argument was not reduced");
  }
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"realm_edge_params", run, seeds,
                         {"\"checkpoint_id\"", "\"checkpointId\"", "\"user_id\"", "\"userId\"", "\"leafIndex\"",
                          "18446744073709551615", "18446744069414584321", "4294967296", "256", "-1"}},
                  argc, argv);
}
