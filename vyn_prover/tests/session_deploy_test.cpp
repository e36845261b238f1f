/*
 * Traces two small functions, runs them through the deployment builder and checks the code
 * definitions, circuits and function leaves that come back. The leaves come in pairs, one pair per
 * function in input order, so the tests index them as 2k and 2k + 1. The builder is called in two
 * ways: the gen_ form returns its result directly, while the build_ form returns an expected
 * value, takes optional limits and reports a refused function by name. Where both forms are used
 * on the same input, their leaves must agree.
 */
#include <gtest/gtest.h>

#include "vyn_prover/circuit_manager.hpp"
#include "vyn_prover/session/deploy.hpp"
#include "vynlang_core/exec_context.hpp"
#include "vynlang_core/zvk/vm/code_definition.hpp"

namespace {

using namespace vynlang_core;
using vyn_core::VHashOut;
using vyn_prover::session::gen_contract_deploy_and_circuits_for_functions;

SymFeltRef felt(std::uint64_t v) { return make_inline_ref(ZVKOpType::Constant, v); }

// f(a, b) = a + b, method id 7: two inputs, one output.
ZVKFunctionCircuitDefinition trace_sum() {
  VExecContext ctx;
  const SymFeltRef a = ctx.add_input(), b = ctx.add_input();
  const std::vector<SymFeltRef> outs{ctx.op_add(a, b).value()};
  return VYNCompileResult::compile_exec("sum", 7, ctx, outs).value();
}

// g(x) writes x to slot 0 and returns x and x * x, method id 9.
ZVKFunctionCircuitDefinition trace_store() {
  VExecContext ctx;
  const SymFeltRef x = ctx.add_input();
  // Only the first word of slot 0 carries x and the other three are zero. This write becomes a
  // state command, which the operation limit below counts together with the definitions.
  EXPECT_TRUE(ctx.cset_state_hash_at(felt(0), {x, felt(0), felt(0), felt(0)}));
  const std::vector<SymFeltRef> outs{x, ctx.op_mul(x, x).value()};
  return VYNCompileResult::compile_exec("store", 9, ctx, outs).value();
}

TEST(ContractDeploy, CodeCircuitsAndLeavesInArtifactOrder) {
  const std::vector<ZVKFunctionCircuitDefinition> functions{trace_sum(), trace_store()};
  const VHashOut deployer = VHashOut::from_elements(11, 12, 13, 14);
  const auto out = gen_contract_deploy_and_circuits_for_functions(deployer, 32, functions);

  EXPECT_EQ(out.deployer, deployer);
  EXPECT_EQ(out.code.state_tree_height, 32);
  ASSERT_EQ(out.code.functions.size(), 2u);
  ASSERT_EQ(out.circuits.size(), 2u);
  // Two leaves for each function: the even one is the circuit's fingerprint, the odd one describes
  // its method.
  ASSERT_EQ(out.function_leaves.size(), 4u);
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(functions[k].name);
    EXPECT_EQ(out.code.functions[k], zorvik_fc_to_cfc_code_definition(functions[k]));
    EXPECT_EQ(out.code.functions[k].vm_type, 1u);
    EXPECT_EQ(out.circuits[k].definition, functions[k]);
    EXPECT_EQ(out.function_leaves[2 * k], out.circuits[k].fingerprint());
    // The leaf must hold the final circuit's fingerprint. The base fingerprint differs from it, so
    // a builder that used the wrong one would be caught here.
    EXPECT_NE(out.function_leaves[2 * k], out.circuits[k].base_fingerprint());
  }
  // The second leaf is the method id, then the input count plus the output count shifted up by 32
  // bits. For sum that is 7 and 2 + 2^32 = 4294967298; for store it is 9 and 1 + 2 * 2^32 =
  // 8589934593.
  EXPECT_EQ(out.function_leaves[1], VHashOut::from_elements(7, 2 + (std::uint64_t{1} << 32), 0, 0));
  EXPECT_EQ(out.function_leaves[3], VHashOut::from_elements(9, 1 + (std::uint64_t{2} << 32), 0, 0));
  EXPECT_NE(out.function_leaves[0], out.function_leaves[2]);

  // The same input again gives the same leaves and code.
  const auto again = gen_contract_deploy_and_circuits_for_functions(deployer, 32, functions);
  EXPECT_EQ(again.function_leaves, out.function_leaves);
  EXPECT_EQ(again.code, out.code);

  // Swapping the functions swaps the leaf pairs and the code definitions.
  const auto swapped = gen_contract_deploy_and_circuits_for_functions(deployer, 32, {functions[1], functions[0]});
  // Store now comes first, so its fingerprint moves from index 2 to 0, and the method leaf of sum
  // moves from index 1 to 3.
  EXPECT_EQ(swapped.function_leaves[0], out.function_leaves[2]);
  EXPECT_EQ(swapped.function_leaves[3], out.function_leaves[1]);
  EXPECT_EQ(swapped.code.functions[0], out.code.functions[1]);
}

TEST(ContractDeploy, NoFunctionsGiveEmptyLists) {
  const auto out = gen_contract_deploy_and_circuits_for_functions(VHashOut::from_elements(1, 2, 3, 4), 16, {});
  EXPECT_TRUE(out.circuits.empty());
  EXPECT_TRUE(out.code.functions.empty());
  EXPECT_TRUE(out.function_leaves.empty());
  EXPECT_EQ(out.code.state_tree_height, 16);
}

// A function whose circuit cannot be built is the error naming it, for the caller to
// report; the functions after it are not built.
TEST(ContractDeploy, AFunctionWithoutACircuitIsTheErrorNamingIt) {
  ZVKFunctionCircuitDefinition broken;
  broken.name = "broken";
  broken.method_id = 3;
  // The only output points at target 7, but nothing was traced that could define it. The message
  // counts outputs by position, so it says output 0 and not 7.
  broken.circuit_outputs = {7};
  const auto out =
      vyn_prover::session::build_contract_deploy_and_circuits(VHashOut::from_elements(1, 2, 3, 4), 16, {broken, trace_sum()});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "function circuit of 'broken' cannot be built: output 0: Invalid target index");
}

// Within the provers' bounds nothing changes; past them the function is refused by name
// before its circuit is built past the bound.
TEST(ContractDeploy, FunctionsPastTheProversBoundsAreRefused) {
  const std::vector<ZVKFunctionCircuitDefinition> functions{trace_sum(), trace_store()};
  const VHashOut deployer = VHashOut::from_elements(1, 2, 3, 4);
  const auto bounded = vyn_prover::session::build_contract_deploy_and_circuits(deployer, 16, functions,
                                                                               vyn_prover::ContractCircuitLimits{});
  ASSERT_TRUE(bounded) << bounded.error().message;
  EXPECT_EQ(bounded->function_leaves, gen_contract_deploy_and_circuits_for_functions(deployer, 16, functions).function_leaves);

  // An operation is a definition or a state command. The limit is one less than store needs, and
  // since sum comes first in the list, an error naming store also shows that sum fitted.
  const std::size_t operations = functions[1].definitions.size() + functions[1].state_commands.size();
  vyn_prover::ContractCircuitLimits few_operations;
  few_operations.max_operations = operations - 1;
  auto out = vyn_prover::session::build_contract_deploy_and_circuits(deployer, 16, functions, few_operations);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "function circuit of 'store' cannot be built: it has " + std::to_string(operations) +
                                     " operations, at most " + std::to_string(operations - 1));

  // Here the first function already fails, so the error names sum. The row figures are left out of
  // the comparison; only the name and the word rows are checked.
  vyn_prover::ContractCircuitLimits few_rows;
  few_rows.max_function_rows = 64;
  out = vyn_prover::session::build_contract_deploy_and_circuits(deployer, 16, functions, few_rows);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().message.starts_with("function circuit of 'sum' cannot be built: ")) << out.error().message;
  EXPECT_NE(out.error().message.find(" rows"), std::string::npos) << out.error().message;
}

}  // namespace
