// A software-defined key through the real tool: register-user registers the simple sign
// option's key, then submit-end-caproof and wallet-session each prove a whole session
// signed by it on the tool's own circuits and submit the end cap to the stand-in network,
// which takes it only after the realm edge's native checks, the proof included.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <regex>

#include "recording_node.hpp"
#include "run_cli.hpp"
#include "vyn_core/network.hpp"
#include "vyn_crypto/common/generic_circuit_verifier.hpp"
#include "vyn_prover/circuit_manager.hpp"
#include "vyn_prover/sdc/circuit.hpp"
#include "vyn_prover/session/deploy.hpp"
#include "wallet_network_fixture.hpp"

namespace {

using namespace user_cli_test;
using vyn_core::VHashOut;

const std::string KEY = "00000000000000040000000000000003000000000000000200000000000000a1";

// Each run builds every session circuit itself: minutes under load.
Result run_long(const std::vector<std::string>& args, const fs::path& cwd) {
  return vyn_testing::run(VYN_USER_CLI_BIN, args, cwd, tool_environment(cwd, {}), std::chrono::seconds(900),
                          {.new_session = true});
}

// The node's end-cap verifier, from the session circuits as the tool builds them.
std::unique_ptr<vyn_crypto::common::GenericCircuitVerifier> end_cap_verifier() {
  const auto backend = vyn_prover::VYNUPSStepCircuitManager::new_with_config(vyn_core::VYN_NETWORK_ID);
  const auto& end_cap = backend.session_circuits().end_cap_circuit.output_circuit_data().common_data;
  vyn_crypto::common::SerializedGenericCircuitCommonDataLibraryInfo info;
  info.common_data_hashes.push_back(vyn_crypto::common::common_data_hash(end_cap));
  info.common_circuit_list.push_back({vyn_core::ProvingJobCircuitType::UserEndCap});
  auto lib = vyn_crypto::common::GenericCircuitCommonDataLibrary::from_serialized(info, {end_cap});
  if (!lib) return nullptr;
  return std::make_unique<vyn_crypto::common::GenericCircuitVerifier>(vyn_crypto::common::get_cached_circuit_library(),
                                                                      std::move(*lib));
}

TEST(UserCliSoftwareDefinedSessions, ASessionSignedByTheSignOptionIsTakenByTheRealm) {
  const auto verifier = end_cap_verifier();
  ASSERT_TRUE(verifier);
  wallet_network::Network net(*verifier);
  auto provider = vyn_prover::local::RpcProvider::new_with_config(net.config());
  ASSERT_TRUE(provider.has_value()) << provider.error().message;
  for (const auto& functions :
       {std::vector{wallet_network::trace_burn()},
        std::vector{wallet_network::trace_mint(), wallet_network::trace_transfer(), wallet_network::trace_receive()}}) {
    auto d = vyn_prover::session::gen_contract_deploy_and_circuits_for_functions(wallet_network::hv(77, 1), 32, functions);
    auto sent = provider->deploy_contract({{d.deployer, std::move(d.code), std::move(d.function_leaves)}});
    ASSERT_TRUE(sent.has_value()) << sent.error().message;
  }
  TempDir dir;
  write_file(dir / "config.json", Json{{"network", vyn_core::to_json_value(net.config())}}.dump());

  const Result reg = run_long({"register-user", "-s", "software-defined", "-p", KEY}, dir.path());
  ASSERT_EQ(reg.status, 0) << reg.err;
  ASSERT_EQ(net.registered.size(), 1u);
  const auto& key_info = net.registered.front();
  EXPECT_EQ(key_info.public_key_param, vyn_prover::sdc::get_sdc_public_key_param(*VHashOut::parse(KEY)));

  // The sign option reads slot 0 of the signer's token state (0 at the session's
  // checkpoint, below the limit), whatever the session itself writes there.
  const Result one = run_long({"submit-end-caproof", "-p", KEY, "--sign-type", "software-defined", "--contract-id",
                               std::to_string(wallet_network::TOKEN), "--method-name", "mint", "--inputs", "2000"},
                              dir.path());
  ASSERT_EQ(one.status, 0) << one.err << (net.refused.empty() ? "" : "\nrefused: " + net.refused.front());
  EXPECT_NE(one.out.find("local proving end"), std::string::npos);
  ASSERT_EQ(net.accepted.size(), 1u);
  const auto& core = net.accepted[0].user_ec_input.core;
  EXPECT_EQ(core.new_user_leaf.public_key, key_info.vfhash());
  EXPECT_EQ(core.new_user_leaf.user_id, net.user_id_of(key_info.vfhash()));
  EXPECT_EQ(core.new_user_leaf.nonce, 12u);
  // After the log records, one line says what was submitted: the user, the checkpoint the
  // end cap was proven on and the nonce the user's leaf takes with it.
  EXPECT_TRUE(std::regex_search(one.out, std::regex(fmt::format("\nend cap submitted: user {}, proven on checkpoint \\d+, nonce 12\n$",
                                                                  core.new_user_leaf.user_id))))
      << one.out.substr(one.out.size() > 400 ? one.out.size() - 400 : 0);
  EXPECT_NE(reg.out.find("\nregistration sent: public key " + key_info.vfhash().to_string() + ", sign type software-defined;"),
            std::string::npos)
      << reg.out;

  // The batch form, signed the same way; the network has not moved, so it starts from the
  // same leaf.
  write_file(dir / "contract_call.json", R"([{"contract_id": 1, "method_name": "mint", "inputs": [7]}])");
  const Result batch = run_long({"wallet-session", "-p", KEY, "--sign-type", "software-defined", "--contract-id", "1"}, dir.path());
  ASSERT_EQ(batch.status, 0) << batch.err << (net.refused.empty() ? "" : "\nrefused: " + net.refused.front());
  ASSERT_EQ(net.accepted.size(), 2u);
  EXPECT_TRUE(net.refused.empty());
  EXPECT_EQ(batch.out.find(KEY), std::string::npos) << "the key is never logged";
}

}  // namespace
