#pragma once
// The token contract every pipeline run deploys: three functions written straight
// against the tracing context, compiled in process, or read from the compiled package
// artifact, with one function circuit each.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "vyn_core/data/vhashout.hpp"
#include "vyn_data/vblock/deploy_contract.hpp"
#include "vyn_prover/circuit_manager.hpp"
#include "vyn_prover/local/wallet/session_manager.hpp"
#include "vyn_prover/zvk/circuit.hpp"
#include "vynlang_core/zvk/vm/compile.hpp"

namespace vyn_dev_cli::test_helpers::contract {

using vyn_core::VHashOut;
using vynlang_core::ZVKFunctionCircuitDefinition;

struct TestContractError {
  std::string message;
  const std::string& what() const { return message; }
};
template <class T>
using TestContractResult = std::expected<T, TestContractError>;

// The token keeps one slot per user id in a tree of this height.
inline constexpr std::uint8_t TEST_CONTRACT_STATE_TREE_HEIGHT = 24;
// Where the compiled package artifact is read from, relative to the working directory.
inline constexpr std::string_view BASIC_UPS_ARTIFACT_PATH = "./vyn_dev_cli/basic_ups/target/basic_ups.json";

inline constexpr std::string_view SIMPLE_MINT_DEBUG = "simple_mint_debug";
inline constexpr std::string_view SIMPLE_TRANSFER = "simple_transfer";
inline constexpr std::string_view SIMPLE_CLAIM = "simple_claim";
// Every session call is followed by the fee burn, a call of contract 0's "simple_burn":
// the runs deploy the fee contract first, the token after it.
inline constexpr std::string_view SIMPLE_BURN = "simple_burn";
inline constexpr std::uint32_t FEE_CONTRACT_ID = 0;

TestContractResult<ZVKFunctionCircuitDefinition> compile_simple_mint_debug();
TestContractResult<ZVKFunctionCircuitDefinition> compile_simple_transfer();
TestContractResult<ZVKFunctionCircuitDefinition> compile_simple_claim();
// Adds the amount to the caller's total burned (element 0 of the own slot).
TestContractResult<ZVKFunctionCircuitDefinition> compile_simple_burn();

// The three definitions an artifact holds for the contract: its last three entries,
// by position (mint, transfer, claim). Fewer than three is an error.
TestContractResult<std::vector<ZVKFunctionCircuitDefinition>> read_artifact_definitions(const std::filesystem::path& path);

struct SimpleTestContractItem {
  vyn_prover::zvk::ZorvikContractFunctionCircuit circuit;
  ZVKFunctionCircuitDefinition definition;
};

class SimpleTestContract {
 public:
  std::vector<SimpleTestContractItem> items;  // mint, transfer, claim

  // Makes the last minifier of each function circuit known to a session.
  void register_funcs(std::uint32_t contract_id,
                      vyn_store::controllers::local::session_info::SessionCircuitInfoStore& store) const;
  // Proves a call of the first item named `name`.
  vyn_prover::local::wallet::SessionManagerResult<void> prove_func(
      const vyn_prover::VCircuitManager& backend, vyn_prover::local::wallet::UserProvingSessionManager& session,
      std::uint32_t contract_id, std::string_view name, std::vector<field::GoldilocksField> inputs) const;
};

struct BuiltTestContract {
  SimpleTestContract contract;
  vyn_data::vblock::cmds::deploy_contract::VBCDeployContract deploy;
};

// The functions compiled in code. Progress laps go to `progress` (null: silent).
TestContractResult<BuiltTestContract> gen_test_contract(const VHashOut& deployer, std::ostream* progress);
TestContractResult<BuiltTestContract> gen_test_contract(const VHashOut& deployer);
// The fee contract: "simple_burn" alone.
TestContractResult<BuiltTestContract> gen_fee_contract(const VHashOut& deployer);
// The functions read from the artifact.
TestContractResult<BuiltTestContract> gen_test_contract_2(const VHashOut& deployer, std::ostream* progress,
                                                          const std::filesystem::path& artifact);
TestContractResult<BuiltTestContract> gen_test_contract_2(const VHashOut& deployer);

}  // namespace vyn_dev_cli::test_helpers::contract
