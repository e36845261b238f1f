// Runs contract calls on the user's machine, proves them and the user's signature, and
// submits the session's end cap to the user's realm: one call from the options, or a batch
// file of calls in one session.

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "subcommand/bodies.hpp"
#include "subcommand/register_user.hpp"
#include "vyn_core/cli/field_input.hpp"
#include "vyn_core/network.hpp"
#include "vyn_prover/local/args/args.hpp"
#include "vyn_prover/local/provider.hpp"
#include "vyn_prover/local/wallet/wallet_session.hpp"
#include "vyn_core/cli/key_text.hpp"

namespace vyn_user_cli::subcommand::submit_end_cap_proof {

namespace {

using vyn_core::cli::ErrorReport;
using vyn_prover::local::RpcConfig;

std::expected<RpcConfig, std::string> read_config(const std::string& path) {
  auto config = RpcConfig::read_file(path);
  if (!config) return std::unexpected(config.error().message);
  return std::move(*config);
}

// Refused before anything is sent or proven.
std::expected<std::vector<field::GoldilocksField>, std::string> read_sign_inputs(const std::vector<uint64_t>& values) {
  std::vector<field::GoldilocksField> out;
  out.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    auto f = vyn_core::cli::user_field_element(values[i], "sign input", fmt::format("at index {} of --sign-inputs", i));
    if (!f) return std::unexpected(std::move(f.error()));
    out.push_back(*f);
  }
  return out;
}

Outcome run_inner(RpcConfig config, std::vector<ContractCallArgs> calls, std::vector<field::GoldilocksField> inputs,
                  VHashOut private_key, uint64_t contract_id, SignType sign_type) {
  auto session = vyn_prover::local::wallet::WalletSession::create(config, vyn_core::VYN_NETWORK_ID, vyn_prover::local::RpcClientSettings::for_command());
  if (!session) return ErrorReport{session.error().message, {}};
  std::optional<VHashOut> fingerprint;
  if (sign_type == SignType::SoftwareDefinedSign) {
    // The key signs through the built-in sign option over `contract_id`'s state tree: its
    // circuit first, then the key that names it.
    auto registered = (*session)->register_simple_sign_circuit(contract_id);
    if (!registered) return ErrorReport{registered.error().message, {}};
    fingerprint = *registered;
  }
  auto public_key = (*session)->add_user_with_type(private_key, sign_type, fingerprint);
  if (!public_key) return ErrorReport{public_key.error().message, {}};
  // Not registered: told so here if the same key is registered under another sign type,
  // rather than to add it first.
  if (const auto state = (*session)->user_state(*public_key); state && state->second == 2)
    if (auto provider = vyn_prover::local::RpcProvider::new_with_config(config, vyn_prover::local::RpcClientSettings::for_command()))
      if (auto note = register_user::registered_under_other_sign_type(*provider, private_key, sign_type))
        return ErrorReport{*note, {}};
  auto done = (*session)->exec_contract_call_with_sign_type(*public_key, calls, sign_type, fingerprint, contract_id, inputs);
  if (!done) return ErrorReport{done.error().message, {}};
  spdlog::info("local proving end");
  // What happened, in one line after the log records: the leaf's nonce reaches this
  // nonce in the checkpoint that takes the end cap in.
  if (const auto at = (*session)->session_point(*public_key)) {
    std::printf("end cap submitted: user %llu, proven on checkpoint %llu, nonce %llu\n",
                static_cast<unsigned long long>(at->user_id), static_cast<unsigned long long>(at->checkpoint_id),
                static_cast<unsigned long long>(at->next_nonce - 1));
    std::fflush(stdout);
  }
  return std::nullopt;
}

}  // namespace

Outcome run(SubmitEndCapArgs args) {
  if (spdlog::should_log(spdlog::level::info)) spdlog::info("local proving start with {}", render_for_log(args));
  ContractCallArgs call;
  call.contract_id = args.contract_id;
  call.method_name = args.method_name;
  auto config = read_config(args.rpc_config);
  if (!config) return ErrorReport{config.error(), {}};
  auto private_key = vyn_core::cli::read_private_key_text(args.private_key, "--private-key");
  if (!private_key) return ErrorReport{private_key.error().message, {}};
  auto inputs = vyn_core::cli::user_call_inputs(args.inputs, 0);
  if (!inputs) return ErrorReport{inputs.error(), {}};
  call.inputs = std::move(*inputs);
  auto sign_inputs = read_sign_inputs(args.sign_inputs);
  if (!sign_inputs) return ErrorReport{sign_inputs.error(), {}};
  return run_inner(std::move(*config), {std::move(call)}, std::move(*sign_inputs), *private_key, args.contract_id,
                   args.sign_type);
}

Outcome run_multi(WalletSessionArgs args) {
  if (spdlog::should_log(spdlog::level::info))
    spdlog::info("local proving start with {}", vyn_prover::local::args::render_for_log(args));
  auto text = vyn_prover::local::args::read_text_file(args.contract_calls);
  if (!text) return ErrorReport{text.error(), {}};
  auto calls = vyn_prover::local::args::read_contract_calls(*text);
  if (!calls) return ErrorReport{fmt::format("{}: {}", args.contract_calls, calls.error()), {}};
  auto config = read_config(args.rpc_config);
  if (!config) return ErrorReport{config.error(), {}};
  auto private_key = vyn_core::cli::read_private_key_text(args.private_key, "--private-key");
  if (!private_key) return ErrorReport{private_key.error().message, {}};
  auto sign_inputs = read_sign_inputs(args.sign_inputs);
  if (!sign_inputs) return ErrorReport{sign_inputs.error(), {}};
  return run_inner(std::move(*config), std::move(*calls), std::move(*sign_inputs), *private_key, args.contract_id,
                   args.sign_type);
}

}  // namespace vyn_user_cli::subcommand::submit_end_cap_proof
