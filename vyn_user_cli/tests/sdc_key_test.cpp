// Software-defined keys: register-user builds the simple sign circuit for contract 0's
// state tree height (each run builds the circuit).

#include <gtest/gtest.h>

#include <optional>

#include "recording_node.hpp"
#include "run_cli.hpp"
#include "vyn_core/data/zk_public_key_info.hpp"
#include "vyn_prover/sdc/circuit.hpp"

namespace {

using namespace user_cli_test;
using vyn_core::VHashOut;

// The test registers a software-defined key against a node that reports contract 0's state tree
// height, then recomputes the fingerprint, param and hash with the prover library and compares
// them with the tool's output and request. This helper reads the 64 characters after a member's
// label, or returns an empty string if the label is absent, so a missing member fails the
// comparison. Where the height is unknown or too large, the tool must fail and register nothing.
std::string member(const std::string& out, const std::string& name) {
  const std::string label = "  \"" + name + "\": \"";
  const auto at = out.find(label);
  return at == std::string::npos ? std::string{} : out.substr(at + label.size(), 64);
}

TEST(UserCliSoftwareDefinedKeys, RegisterUserUsesTheCircuitOfContractZerosHeightOrFails) {
  const std::string key = "00000000000000040000000000000003000000000000000200000000000000a1";
  struct Case {
    const char* what;
    std::optional<uint16_t> height;  // none: the node cannot answer
  };
  // The limit is 255, the largest 8-bit value; 300 fits the 16-bit field but lies above it.
  for (const Case& c : {Case{"answered", 16}, Case{"no code definition", std::nullopt}, Case{"too high", 300}}) {
    SCOPED_TRACE(c.what);
    std::map<std::string, rpc::MethodResult> answers = {{"vyn_register_user", Json("registered")}};
    // With no height the method stays out of the table, so the node has no answer for it.
    if (c.height)
      answers["vyn_get_contract_code_definition"] = Json{{"state_tree_height", *c.height}, {"functions", Json::array()}};
    // One node serves as both realm 0 and coordinator, so its list holds every request.
    RecordingNode coordinator{answers};
    TempDir dir;
    Json network{{"users_per_realm", 10},
                 {"global_user_tree_height", 32},
                 {"realm_user_tree_height", 20},
                 {"realm_configs", Json::array({Json{{"id", 0}, {"rpc_url", {coordinator.url()}}}})},
                 {"coordinator_configs", Json::array({Json{{"id", 0}, {"rpc_url", {coordinator.url()}}}})}};
    write_file(dir / "config.json", Json{{"network", network}}.dump());

    // The fingerprint option is not consulted for this sign type.
    auto r = run({"register-user", "-s", "software-defined", "-p", key, "--fingerprint", "00"}, dir.path());
    // Without the height no key is registered: a guessed one could never sign.
    if (!c.height || *c.height > 255) {
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
      // Only registrations are counted, since the node may also have recorded the request for the
      // code definition.
      EXPECT_TRUE(coordinator.calls_of("vyn_register_user").empty());
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    // Heights above 255 have already left the loop, so the cast loses nothing; 300 would have
    // become 44.
    const auto expected = vyn_prover::sdc::simple_sign_fingerprint(static_cast<uint8_t>(*c.height));
    ASSERT_TRUE(expected) << expected.error().message;
    const auto param = vyn_prover::sdc::get_sdc_public_key_param(*VHashOut::parse(key));
    EXPECT_EQ(member(r.out, "fingerprint"), expected->to_string());
    EXPECT_EQ(member(r.out, "public_key_param"), param.to_string());
    // The hash is derived from the fingerprint and param together, so a circuit of another height,
    // with another fingerprint, gives the same private key a different public key.
    EXPECT_EQ(member(r.out, "public_key_hash"), (vyn_core::ZKPublicKeyInfo{*expected, param}.vfhash().to_string()));
    const auto sent = coordinator.calls_of("vyn_register_user");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (Json{{"public_key", Json{{"fingerprint", expected->to_string()},
                                                 {"public_key_param", param.to_string()}}}}));
  }
}

}  // namespace
