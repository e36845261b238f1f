#pragma once
// The compilation step shared by the compile and execute commands.

#include <expected>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli.hpp"
#include "cli/doc_cmd.hpp"
#include "errors.hpp"
#include "vyn_interpreter/error.hpp"
#include "vyn_interpreter/interpreter.hpp"
#include "vyn_package/vyn_package.hpp"
#include "vynlang_core/zvk/vm/compile.hpp"

namespace pelko {

struct CompileResult {
  std::vector<vynlang_core::ZVKFunctionCircuitDefinition> definitions;
  std::unordered_map<std::string, doc_cmd::FunctionNode> metadata;
};

// Compiles the requested methods; writes the artifact, or with `debug` the two dump lines.
std::expected<CompileResult, CliError> compile_workspace_full(const vyn_package::Workspace& workspace,
                                                              const CompileOptions& options);

// The back end's error with its causes.
CliError back_end_error(const vyn_interpreter::GeneralError& e);

// The interpreter's budgets: the defaults, or the settings in the environment.
std::expected<vyn_interpreter::Budgets, CliError> back_end_budgets();

// The compact array of the definitions' JSON objects.
nlohmann::ordered_json definitions_json(const std::vector<vynlang_core::ZVKFunctionCircuitDefinition>& defs);

}  // namespace pelko
