#include <algorithm>
#include <iostream>

#include "check.hpp"
#include "commands.hpp"
#include "files.hpp"
#include "vyn_abi/extractor.hpp"

namespace pelko {

std::expected<std::filesystem::path, CliError> save_build_artifact_to_file(const nlohmann::ordered_json& value,
                                                                           const std::string& name,
                                                                           const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / (name + ".json");
  std::string bytes;
  try {
    bytes = value.dump();
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(CliError::deserialization());
  }
  if (auto w = write_file_atomic(path, bytes); !w) return std::unexpected(CliError::io(w.error()));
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
  const std::filesystem::path dir = cmd.output_dir ? *cmd.output_dir : workspace.target_dir;
  auto saved = save_build_artifact_to_file(nlohmann::ordered_json(abi), cmd.contract_name + ".abi", dir);
  if (!saved) return std::unexpected(saved.error());
  std::cout << "Generate ABI file successfully\n";
  return {};
}

}  // namespace generate_abi_cmd

}  // namespace pelko
