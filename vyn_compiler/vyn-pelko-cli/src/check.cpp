#include "check.hpp"

#include <iostream>

#include "compile.hpp"
#include "vyn_interpreter/interpreter.hpp"

namespace pelko {

std::expected<Checked, CliError> typecheck(vyn_package::CratePathGraph graph) {
  auto budgets = back_end_budgets();
  if (!budgets) return std::unexpected(budgets.error());
  Checked out;
  out.context = std::make_unique<vynlang_core::VExecContext>();
  auto checked = vyn_interpreter::Interpreter::typecheck(*out.context, std::move(graph),
                                                         vyn_interpreter::Output{&std::cout}, *budgets);
  if (!checked) return std::unexpected(back_end_error(checked.error()));
  out.ctx = std::move(checked->visitor_context);
  out.checker = std::move(checked->type_checker);
  return out;
}

std::expected<Checked, CliError> typecheck_single(const std::filesystem::path& file) {
  // The parser names modules after absolute paths (not canonical ones: links stay).
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  vyn_package::CratePathGraph graph;
  graph.add_node(ec ? file : absolute);
  return typecheck(std::move(graph));
}

}  // namespace pelko
