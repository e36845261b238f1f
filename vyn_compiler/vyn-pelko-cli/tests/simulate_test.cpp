// The simulated chain of execute and test: a call that its circuit does not accept is an
// error of the command, which pelko reports with status 1, not the program's crash.
#include <gtest/gtest.h>

#include "run_pelko.hpp"
#include "simulate.hpp"
#include "vyn_interpreter/interpreter.hpp"
#include "vyn_parser/std_path.hpp"

using namespace pelko_test;
using field::GoldilocksField;

TEST(Simulate, ACallItsCircuitRefusesIsAnError) {
  vyn_parser::set_std_path_override(fs::path(VYN_PARSER_SOURCE_DIR) / "../vyn-std/std.vyn");
  TempDir dir;
  write_file(dir / "app/src/main.vyn", "fn main(x: Felt) -> Felt {\n    10 / x\n}\n");
  vyn_interpreter::CrateGraph graph;
  graph.add_node(dir / "app/src/main.vyn");
  auto compiled = vyn_interpreter::interpret(std::nullopt, {"main"}, std::move(graph));
  ASSERT_TRUE(compiled) << compiled.error().detailed();
  auto deployment = pelko::simulate_deployment(compiled->definitions);
  ASSERT_TRUE(deployment) << deployment.error().display();
  auto call = pelko::call_function(*deployment, compiled->definitions[0], {GoldilocksField{2}});
  ASSERT_TRUE(call) << call.error().display();
  ASSERT_EQ(call->outputs, std::vector<GoldilocksField>{GoldilocksField{5}});

  // An input the machine would have refused: the circuit has no witness for 10 / 0.
  auto forged = *call;
  forged.inputs[0] = GoldilocksField{0};
  auto refused = pelko::prove_call(deployment->circuits[0], forged);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display().rfind("failed to prove the call: ", 0), 0u) << refused.error().display();

  auto proof = pelko::prove_call(deployment->circuits[0], *call);
  EXPECT_TRUE(proof) << proof.error().display();
}
