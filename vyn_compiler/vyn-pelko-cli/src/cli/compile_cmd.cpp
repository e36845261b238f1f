#include <iostream>

#include "commands.hpp"
#include "compile.hpp"
#include "vyn_interpreter/interpreter.hpp"
#include "vyn_package/crate_graph.hpp"

namespace pelko {

CliError back_end_error(const vyn_interpreter::GeneralError& e) {
  GeneralError out{e.message, {}};
  for (const auto* c = e.cause.get(); c != nullptr; c = c->cause.get()) out.causes.push_back(c->message);
  return CliError::general(std::move(out));
}

std::expected<vyn_interpreter::Budgets, CliError> back_end_budgets() {
  auto b = vyn_interpreter::Budgets::from_environment();
  if (!b) return std::unexpected(CliError::generic(b.error()));
  return *b;
}

nlohmann::ordered_json definitions_json(const std::vector<vynlang_core::ZVKFunctionCircuitDefinition>& defs) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const auto& d : defs) array.push_back(vynlang_core::to_json(d));
  return array;
}

std::expected<CompileResult, CliError> compile_workspace_full(const vyn_package::Workspace& workspace,
                                                              const CompileOptions& options) {
  auto budgets = back_end_budgets();
  if (!budgets) return std::unexpected(budgets.error());
  auto graph = vyn_package::resolve_crate_path_graph(workspace, options.entry_path);
  auto interpreted = vyn_interpreter::interpret(options.contract_name, options.method_names, std::move(graph),
                                                vyn_interpreter::Output{&std::cout}, *budgets);
  if (!interpreted) return std::unexpected(back_end_error(interpreted.error()));
  CompileResult out;
  out.definitions = std::move(interpreted->definitions);
  std::vector<std::string> names;
  for (const auto& d : out.definitions) names.push_back(d.name);
  out.metadata = doc_cmd::extract_function_metadata_from_context(*interpreted->visitor_context, names);
  const nlohmann::ordered_json defs = definitions_json(out.definitions);
  if (options.debug) {
    auto dump = bounded_json_text(defs, "the compile result");
    if (!dump) return std::unexpected(dump.error());
    std::cout << "workspace: root_dir=" << workspace.root_dir.string()
              << " target_dir=" << workspace.target_dir.string()
              << " package=" << workspace.package.name.text() << "\n";
    std::cout << "compile_result: " << *dump << "\n";
    return out;
  }
  auto saved = save_build_artifact_to_file(defs, std::string(workspace.package.name.text()), workspace.target_dir);
  if (!saved) return std::unexpected(saved.error());
  return out;
}

namespace compile_cmd {
Outcome run(CompileOptions options, vyn_package::Workspace workspace) {
  auto result = compile_workspace_full(workspace, options);
  if (!result) return std::unexpected(result.error());
  return {};
}
}  // namespace compile_cmd

}  // namespace pelko
