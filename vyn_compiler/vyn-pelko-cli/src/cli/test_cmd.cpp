#include <iostream>

#include "commands.hpp"
#include "compile.hpp"
#include "panic.hpp"
#include "vyn_interpreter/interpreter.hpp"

namespace pelko::test_cmd {

Outcome run(TestCommand cmd) {
  vyn_interpreter::Interpreter interpreter;
  // Modules are named after absolute paths (not canonical ones: links stay).
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(cmd.file, ec);
  auto checked = vyn_interpreter::Interpreter::typecheck_single(interpreter.context, ec ? cmd.file : absolute,
                                                                vyn_interpreter::Output{&std::cout});
  if (!checked) return std::unexpected(back_end_error(checked.error()));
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
  std::cout << "compile_result: " << definitions_json(*compiled).dump() << "\n";
  return {};
}

}  // namespace pelko::test_cmd
