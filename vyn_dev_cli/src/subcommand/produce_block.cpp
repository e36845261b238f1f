// Asks the coordinator for a block now, instead of at its next slot.

#include <spdlog/spdlog.h>

#include "subcommand/bodies.hpp"
#include "subcommand/network.hpp"
#include "util/log_text.hpp"
#include "vyn_core/data/record_codec.hpp"

namespace vyn_dev_cli {

// Fails in three ways, each returned before anything is read from the reply: no coordinator URL, a
// failed send, or a reply that carries an RPC error. Success hands back no value; the node's
// answer is only logged.
vyn_prover::local::ProviderResult<void> produce_block(const vyn_prover::local::RpcProvider& provider) {
  using namespace vyn_prover::local;
  spdlog::info("produce block");
  auto url = provider.get_coordinator_url();
  if (!url) return std::unexpected(std::move(url.error()));
  auto reply = provider.send<std::string>(*url, VBuildBlockRPCRequest{});
  if (!reply) return std::unexpected(std::move(reply.error()));
  // A reply that arrived can still hold an error in its result variant. This test has to come
  // before the std::get below, which throws when the variant does not hold a string.
  if (const auto* e = std::get_if<RpcError>(&reply->result))
    return std::unexpected(ProviderError::rpc("vyn rpc call failed `" + e->debug_string() + "`"));
  // The node's words: cut.
  spdlog::info("{}", util::log_text(vyn_core::record::debug_quoted(std::get<std::string>(reply->result))));
  return {};
}

}  // namespace vyn_dev_cli

namespace vyn_dev_cli::subcommand::produce_block {

// An empty Outcome means success.
Outcome run(ProduceBlockArgs args) {
  auto provider = vyn_prover::local::RpcProvider::new_with_config_path(args.rpc_config);
  if (!provider) return ErrorReport{provider.error().message, {}};
  if (auto r = vyn_dev_cli::produce_block(*provider); !r) return ErrorReport{r.error().message, {}};
  return std::nullopt;
}

}  // namespace vyn_dev_cli::subcommand::produce_block
