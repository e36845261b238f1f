/*
 * Extracts a contract's ABI from a type-checked package and saves it as JSON. The command resolves
 * the crate graph from the entry path, checks it, hands the program to the extractor and passes
 * the result to the save helper. That helper first turns the value into text within the run's byte
 * limit and only then touches the disk. Both helpers sit outside the command's namespace because
 * other commands use them too.
 */
#include <algorithm>
#include <iostream>

#include "check.hpp"
#include "commands.hpp"
#include "files.hpp"
#include "vyn_abi/extractor.hpp"
#include "vyn_common/bounded_json.hpp"
#include "vyn_common/meter.hpp"
#include "vyn_interpreter/interpreter.hpp"

namespace pelko {

std::expected<std::string, CliError> bounded_json_text(const nlohmann::ordered_json& value, const std::string& what) {
  // If the settings cannot be read from the environment the default budgets apply, so there is a
  // limit in either case.
  const auto budgets = vyn_interpreter::Budgets::from_environment().value_or(vyn_interpreter::Budgets{});
  std::optional<std::string> text;
  try {
    // An empty result means the text would pass the limit. Serializing can also throw, for example
    // on a string that is not valid UTF-8, and the handler turns that into an error value.
    text = vyn_common::dump_at_most(value, budgets.max_text_bytes);
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(CliError::deserialization());
  }
  if (text) return std::move(*text);
  // This meter measures nothing; it only words the refusal with the limit in force.
  const vyn_common::Meter meter(budgets.limits());
  const vyn_common::Resource bytes = vyn_common::Resource::Bytes;
  return std::unexpected(CliError::budget(meter.message(bytes) + " (a budget set by " + vyn_common::Meter::setting(bytes) +
                                          "): " + what + " is not written"));
}

std::expected<std::filesystem::path, CliError> save_build_artifact_to_file(const nlohmann::ordered_json& value,
                                                                           const std::string& name,
                                                                           const std::filesystem::path& dir) {
  // The suffix is appended, not substituted: the name "Token.abi" gives Token.abi.json.
  const std::filesystem::path path = dir / (name + ".json");
  // What pelko writes is text of the run: refused whole past the text setting, the file (an
  // earlier one included) left as it was.
  auto bytes = bounded_json_text(value, name + ".json");
  if (!bytes) return std::unexpected(bytes.error());
  if (auto w = write_file_atomic(path, *bytes); !w) return std::unexpected(CliError::io(w.error()));
  return path;
}

namespace generate_abi_cmd {

Outcome run(GenerateAbiCommand cmd, vyn_package::Workspace workspace) {
  auto graph = vyn_package::resolve_crate_path_graph(workspace, cmd.entry_path);
  auto checked = typecheck(std::move(graph));
  if (!checked) return std::unexpected(checked.error());
  auto abi = vyn_abi::AbiExtractor(cmd.contract_name).extract_spec_compliant_abi(checked->ctx->program());
  // The file is written all the same, but a name that matches no struct is most likely a typo.
  const bool found = std::ranges::any_of(abi.structs, [&](const auto& s) { return s.name == cmd.contract_name; });
  if (!found) std::cerr << "warning: no contract named " << cmd.contract_name << " in the package\n";
  // An output directory given by the user wins over the workspace's target directory.
  const std::filesystem::path dir = cmd.output_dir ? *cmd.output_dir : workspace.target_dir;
  auto saved = save_build_artifact_to_file(nlohmann::ordered_json(abi), cmd.contract_name + ".abi", dir);
  if (!saved) return std::unexpected(saved.error());
  std::cout << "Generate ABI file successfully\n";
  return {};
}

}  // namespace generate_abi_cmd

}  // namespace pelko
