// The test contract with its function circuits: both builders, the registration of the
// circuits with a session, and the choice of a function by name.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "local_session_fixture.hpp"
#include "prove_proxy_stand_in.hpp"
#include "test_helpers/contract.hpp"

using namespace vyn_dev_cli::test_helpers::contract;

namespace {

// Builds the test contract from definitions made in code and again from a JSON file, then checks
// what the builders report and what the contract does with its functions. Each builder writes its
// laps to a string stream, and lap_messages turns that text back into the list of steps. The first
// test goes on to register the circuits under contract id 7. The second asks for a proof by name
// against a dummy session and expects the lookup to fail.
const VHashOut DEPLOYER = VHashOut::from_elements(1, 2, 3, 4);

// Cuts the message out of each line by its colour codes. The opening code is 5 bytes long, hence
// start + 5. The label's own reset is followed by " - " and not ": ", so it is not taken for the
// end of the message.
std::vector<std::string> lap_messages(const std::string& out) {
  std::vector<std::string> messages;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const auto start = line.find("\x1b[94m"), end = line.find("\x1b[0m: ");
    if (start != std::string::npos && end != std::string::npos) messages.push_back(line.substr(start + 5, end - start - 5));
  }
  return messages;
}

}  // namespace

TEST(TestContractCircuits, BuildersPairEachDefinitionWithItsCircuit) {
  std::ostringstream laps;
  auto built = gen_test_contract(DEPLOYER, &laps);
  ASSERT_TRUE(built) << built.error().message;
  EXPECT_EQ(lap_messages(laps.str()),
            (std::vector<std::string>{"start", "compiled simple_mint_debug", "compiled simple_transfer",
                                      "compiled simple_claim", "finished building fn circuits", "start: setup circuits",
                                      "end: setup circuits"}));
  const auto& items = built->contract.items;
  ASSERT_EQ(items.size(), 3u);
  const std::array<std::string_view, 3> names{SIMPLE_MINT_DEBUG, SIMPLE_TRANSFER, SIMPLE_CLAIM};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(items[i].definition.name, names[i]);
    EXPECT_EQ(items[i].circuit.definition, items[i].definition);
    // The whitelist holds two leaves per function, with the circuit fingerprint at the even one:
    // functions 0, 1 and 2 are at 0, 2 and 4.
    EXPECT_EQ(built->deploy.function_whitelist.at(2 * i), items[i].circuit.fingerprint());
  }
  EXPECT_EQ(built->deploy.deployer, DEPLOYER);
  EXPECT_EQ(built->deploy.code_definition.state_tree_height, TEST_CONTRACT_STATE_TREE_HEIGHT);

  // Each function's last minifier is registered under (contract id << 32) | method id.
  vyn_store::controllers::local::session_info::SessionCircuitInfoStore store;
  built->contract.register_funcs(7, store);
  built->contract.register_funcs(7, store);  // the same data again changes nothing
  ASSERT_EQ(store.infos().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& info = store.infos()[i];
    EXPECT_EQ(info.circuit_id.circuit_type, vyn_data::ups::LocalCircuitType::ContractFunctionCircuit);
    // The contract id has to be 64 bits wide before the shift, or the upper half would be lost.
    EXPECT_EQ(info.circuit_id.variant, (std::uint64_t{7} << 32) | items[i].definition.method_id);
    EXPECT_EQ(info.fingerprint, items[i].circuit.fingerprint());
  }
}

TEST(TestContractCircuits, ArtifactFunctionsAreTakenByPositionNotName) {
  std::vector<ZVKFunctionCircuitDefinition> fns{compile_simple_mint_debug().value(), compile_simple_transfer().value(),
                                                compile_simple_claim().value()};
  // The third function keeps its name; the two renamed ones are those looked up at the end of the
  // test.
  fns[0].name = "mint";
  fns[1].name = "send";
  const auto path = std::filesystem::temp_directory_path() / ("vyn_pipeline_names_" + std::to_string(::getpid()) + ".json");
  {
    // The inner scope closes the stream, so the whole text is on disk before the builder reads it.
    std::ofstream out(path, std::ios::binary);
    out << "[" << vynlang_core::to_json_text(fns[0]) << "," << vynlang_core::to_json_text(fns[1]) << ","
        << vynlang_core::to_json_text(fns[2]) << "]";
  }
  std::ostringstream laps;
  auto built = gen_test_contract_2(DEPLOYER, &laps, path);
  // Removed before the first assertion, so that a failed build does not leave the file behind.
  std::filesystem::remove(path);
  ASSERT_TRUE(built) << built.error().message;
  // The laps run from the last function to the first here, and they carry the fixed names of the
  // positions although two definitions were renamed.
  EXPECT_EQ(lap_messages(laps.str()),
            (std::vector<std::string>{"start", "compiled simple_claim", "compiled simple_transfer",
                                      "compiled simple_mint_debug", "finished building fn circuits",
                                      "start: setup circuits", "end: setup circuits"}));

  local_session_test::World world(std::make_shared<kvv::KVVSimpleMemoryBackingStore>());
  auto session = vyn_prover::local::wallet::UserProvingSessionManager::new_dummy(world.session(), {});
  const auto backend = vyn_prover::VCircuitManager::from_backend(std::make_shared<stand_in::StandInBackend>());
  for (std::string_view name : {SIMPLE_MINT_DEBUG, SIMPLE_TRANSFER}) {
    auto r = built->contract.prove_func(backend, session, 1, name, {field::GoldilocksField{1}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "unable to find function " + std::string(name));
  }
  // The lookup fails before the session is asked to run a call.
  EXPECT_TRUE(session.calls().empty());
}
