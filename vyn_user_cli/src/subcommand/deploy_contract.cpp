// Deploys a compiled contract: the artifact's functions become a deploy command (code
// definition and function whitelist) sent to the coordinator in the deployer's name.

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "subcommand/bodies.hpp"
#include "subcommand/register_user.hpp"
#include "vyn_crypto/signature/zk.hpp"
#include "vyn_prover/local/args/json_text.hpp"
#include "vyn_prover/local/provider.hpp"
#include "vyn_prover/session/deploy.hpp"
#include "vyn_prover/zvk/circuit.hpp"
#include "vyn_prover/zvk/vm/compile.hpp"
#include "vyn_rollup_utils/rpc/json.hpp"
#include "vynlang_core/zvk/vm/compile.hpp"
#include "vyn_core/cli/key_text.hpp"

namespace vyn_user_cli::subcommand::deploy_contract {

namespace {

using vyn_core::cli::ErrorReport;

// A JSON array of compiled functions, in their order.
std::expected<std::vector<vynlang_core::ZVKFunctionCircuitDefinition>, std::string> read_artifact(const std::string& path) {
  auto text = vyn_prover::local::args::read_text_file(path);
  if (!text) return std::unexpected(text.error());
  const auto fault = [&](const std::string& what) { return std::unexpected(path + ": " + what); };
  // Repeated members and nesting are judged once over the text; the function reader takes
  // the ordered form.
  if (auto checked = vyn_rollup_utils::rpc::parse_json(*text); !checked) return fault(checked.error());
  const auto doc = nlohmann::ordered_json::parse(*text, nullptr, false);
  if (!doc.is_array()) return fault("invalid type: expected a sequence of compiled functions");
  std::vector<vynlang_core::ZVKFunctionCircuitDefinition> functions;
  functions.reserve(doc.size());
  for (size_t i = 0; i < doc.size(); ++i) {
    auto f = vynlang_core::read_function(vynlang_core::SerdeValue(doc[i]));
    if (!f) return fault("function " + std::to_string(i) + ": " + f.error().message);
    functions.push_back(std::move(*f));
  }
  return functions;
}

// The circuit generator stops the process on a function whose body cannot be written into
// a circuit; the artifact is the user's file, so each body is tried on a scratch builder
// first (gates only, nothing proven or committed).
std::optional<std::string> unbuildable_function(const std::vector<vynlang_core::ZVKFunctionCircuitDefinition>& functions,
                                                uint8_t state_tree_height) {
  for (size_t i = 0; i < functions.size(); ++i) {
    varnak2::CircuitBuilder builder(vyn_prover::zvk::function_circuit_config());
    auto inputs = builder.new_virtual_targets(functions[i].circuit_inputs.size());
    auto gadget = vyn_prover::zvk::VYNContractFunctionBuilderGadget::add_virtual_to(builder, functions[i], state_tree_height, 16,
                                                                                    std::move(inputs), false);
    if (!gadget) return "function " + std::to_string(i) + " (" + functions[i].name + "): " + gadget.error().what();
  }
  return std::nullopt;
}

}  // namespace

Outcome run(DeployContractArgs args) {
  spdlog::info("user cli deploying contract");
  auto private_key = vyn_core::cli::read_private_key_text(args.private_key, "--private-key");
  if (!private_key) return ErrorReport{private_key.error().message, {}};

  // The deployer is the key's ZK public key, whatever key type the user registered; the
  // fingerprint is the one the circuit library pins for the basic ZK signature circuit.
  spdlog::info("adding private key to wallet");
  const vyn_core::ZKPublicKeyInfo info{
      VHashOut::from_string_or_panic(register_user::EXPECTED_ZK_FINGERPRINT),
      vyn_crypto::signature::SimpleVYNPrivateKey{private_key->elements()}.get_public_key_param()};
  const VHashOut deployer = info.vfhash();

  auto functions = read_artifact(args.contract_path);
  if (!functions) return ErrorReport{functions.error(), {}};

  spdlog::info("getting contract state tree height");
  constexpr uint8_t state_tree_height = 32;

  spdlog::info("generating circuits");
  if (auto bad = unbuildable_function(*functions, state_tree_height)) return ErrorReport{*bad, {}};
  auto built = vyn_prover::session::build_contract_deploy_and_circuits(deployer, state_tree_height, *functions);
  if (!built) return ErrorReport{built.error().message, {}};
  vyn_prover::local::VDeployContractRPCRequest request{
      {built->deployer, std::move(built->code), std::move(built->function_leaves)}};
  built->circuits.clear();

  spdlog::info("deploying contract");
  auto provider = vyn_prover::local::RpcProvider::new_with_config_path(args.rpc_config, vyn_prover::local::RpcClientSettings::for_command());
  if (!provider) return ErrorReport{provider.error().message, {}};
  spdlog::info("deploying contract");
  // The coordinator numbers deployments in its queue's order when a block takes them in:
  // the next free id before this one is sent is the id it gets unless another is ahead.
  const auto before = provider->get_latest_l2_block_state();
  if (auto sent = provider->deploy_contract(std::move(request)); !sent) return ErrorReport{sent.error().message, {}};
  spdlog::info("contract deployed");
  std::string line = "deployment sent: deployer " + deployer.to_string();
  if (before)
    line += "; it becomes contract " + std::to_string(before->next_contract_id) + " unless another deployment is ahead of it (" +
            "the next free contract id at checkpoint " + std::to_string(before->checkpoint_id) + ")";
  else
    line += "; the next free contract id could not be read: " + before.error().message;
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  return std::nullopt;
}

}  // namespace vyn_user_cli::subcommand::deploy_contract
