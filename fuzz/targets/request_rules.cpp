// The network configuration's worker-request rules, as the edges and the worker read them
// from their configuration file: any text gives the rules or an error, and the worker's
// reading of the same text agrees with the edges'. And its slot length, as the processors
// read it: a length in its range, the default for a file that names none, or an error.
#include "driver.hpp"
#include "vyn_node/common/slot_clock.hpp"
#include "vyn_node/worker/provider_config.hpp"
#include "vyn_rollup_utils/rpc/json.hpp"

using namespace vyn_fuzz;

namespace {

std::vector<Bytes> seeds() {
  return {bytes_of(R"({"whitelist":{},"network":{"users_per_realm":1,"global_user_tree_height":24,
                   "realm_user_tree_height":20,"realm_configs":[],"coordinator_configs":[{"id":0,"rpc_url":["http://a:1"]}],
                   "native_currency":"VYN","chain_id":77,"clock_skew_margin_secs":30}})"),
          bytes_of(R"({"network":{"chain_id":18446744073709551615}})"), bytes_of(R"([{"enabled":true}])"),
          bytes_of(R"({"network":{"slot_ms":2000}})")};
}

void run(std::span<const uint8_t> bytes) {
  auto parsed = vyn_rollup_utils::rpc::parse_json(text_of(bytes));
  if (!parsed) return;
  if (const auto slot = vyn_node::slot_ms_from_json(*parsed)) {
    if (*slot < vyn_node::MIN_SLOT_MS || *slot > 3'600'000) fault("a slot length out of range");
    const auto* n = parsed->is_object() && parsed->contains("network") ? &(*parsed)["network"] : nullptr;
    if ((!n || !n->is_object() || !n->contains("slot_ms")) && *slot != vyn_node::DEFAULT_SLOT_MS)
      fault("a slot length invented for a file that names none");
  }
  auto rules = vyn_node::RequestRules::from_json(*parsed);
  if (!rules) return;
  note_accepted();
  if (rules->clock_skew_margin.count() < 0 || rules->clock_skew_margin.count() > 86400) fault("a margin out of range");
  const auto* net = parsed->is_object() && parsed->contains("network") ? &(*parsed)["network"] : nullptr;
  if ((!net || !net->is_object() || !net->contains("chain_id")) && rules->chain_id != vyn_core::VYN_NETWORK_ID)
    fault("a chain id invented for a file that names none");
  auto worker = vyn_node::provider::Config::from_json_text(text_of(bytes));
  if (worker && !(worker->requests == *rules)) fault("the worker and the edges read different rules");
}

}  // namespace

int main(int argc, char** argv) {
  return run_main(Target{"request_rules", run, seeds,
                         {"\"network\":", "\"chain_id\":", "\"clock_skew_margin_secs\":", "18446744073709551615", "86400",
                          "86401", "-1", "null", "{}", "[]", "\"slot_ms\":", "499", "500", "3600001"}},
                  argc, argv);
}
