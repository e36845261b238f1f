#include <iostream>

#include "commands.hpp"
#include "compile.hpp"
#include "panic.hpp"
#include "simulate.hpp"
#include "vyn_interpreter/interpreter.hpp"

namespace pelko::test_cmd {

Outcome run(TestCommand cmd) {
  auto budgets = back_end_budgets();
  if (!budgets) return std::unexpected(budgets.error());
  vyn_interpreter::Interpreter interpreter;
  // Modules are named after absolute paths (not canonical ones: links stay).
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(cmd.file, ec);
  auto checked = vyn_interpreter::Interpreter::typecheck_single(interpreter.context, ec ? cmd.file : absolute,
                                                                vyn_interpreter::Output{&std::cout}, *budgets);
  if (!checked) return std::unexpected(back_end_error(checked.error()));
  // The check's meter is the run's: the tests' steps add to the check's, under one budget.
  interpreter.meter = vyn_interpreter::Interpreter::program_meter(*checked->type_checker, budgets->meter());
  auto compiled = interpreter.test(*checked->type_checker, *checked->visitor_context,
                                   vyn_interpreter::Output{&std::cout});
  if (!compiled) {
    // A failed test is the program's crash: the report and status 101.
    if (compiled.error().test_failed) {
      std::cout.flush();
      panic(compiled.error().detailed());
    }
    return std::unexpected(back_end_error(compiled.error()));
  }
  // Text of the run, like every artifact: refused whole past the text setting.
  auto dump = bounded_json_text(definitions_json(*compiled), "the compile result");
  if (!dump) return std::unexpected(dump.error());
  std::cout << "compile_result: " << *dump << "\n";
  // Nothing to call: the simulated chain would show nothing.
  if (compiled->empty()) return {};
  auto deployment = simulate_deployment(*compiled);
  if (!deployment) return std::unexpected(deployment.error());
  for (size_t i = 0; i < compiled->size() && i < deployment->circuits.size(); ++i) {
    auto call = call_function(*deployment, (*compiled)[i], {});
    if (!call) return std::unexpected(call.error());
    std::cout << "result_vm: " << felt_list(call->outputs) << "\n";
    auto proof = prove_call(deployment->circuits[i], *call);
    if (!proof) return std::unexpected(proof.error());
    std::cout << "public_inputs: " << felt_list(proof->public_inputs) << "\n";
  }
  return {};
}

}  // namespace pelko::test_cmd
