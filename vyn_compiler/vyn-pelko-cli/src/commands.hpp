#pragma once
// The command bodies; each returns success or one CliError.

#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "cli.hpp"
#include "errors.hpp"
#include "vyn_package/vyn_package.hpp"

namespace pelko {

using Outcome = std::expected<void, CliError>;

namespace new_cmd { Outcome run(NewCommand cmd, PelkoConfig config); }
namespace init_cmd { Outcome run(InitCommand cmd, PelkoConfig config); }
namespace compile_cmd { Outcome run(CompileOptions options, vyn_package::Workspace workspace); }
namespace execute_cmd { Outcome run(ExecuteCommand cmd, vyn_package::Workspace workspace); }
namespace test_cmd { Outcome run(TestCommand cmd); }
namespace fmt_cmd { Outcome run(FmtCommand cmd); }
namespace complete_cmd {
Outcome run(CompleteCommand cmd);
// The completion script of the command tree for one shell (lower-case name).
std::string script(CLI::App& app, const std::string& shell);
}  // namespace complete_cmd
namespace generate_abi_cmd { Outcome run(GenerateAbiCommand cmd, vyn_package::Workspace workspace); }

// Writes a package manifest and its one source file, then the success line.
Outcome initialize_project(const std::filesystem::path& dir, const vyn_package::CrateName& name,
                           vyn_package::PackageType type);

// The compact JSON text of what pelko writes, `what` (a file, a dump), within the run's text
// setting: past it a refusal naming the setting, and nothing of the text.
std::expected<std::string, CliError> bounded_json_text(const nlohmann::ordered_json& value, const std::string& what);

// `dir`/`name`.json holding the value as compact JSON; returns the file's path.
std::expected<std::filesystem::path, CliError> save_build_artifact_to_file(const nlohmann::ordered_json& value,
                                                                           const std::string& name,
                                                                           const std::filesystem::path& dir);

// The package's own target directory must not lead out of the package: a cloned package
// could ship it as a link. One the user names with --target-dir is the user's choice.
Outcome check_own_target_dir(const vyn_package::Workspace& workspace);

// Manifest root, manifest, workspace, then --target-dir; the body gets the workspace.
template <class Record, class Body>
Outcome with_workspace(Record record, PelkoConfig config, Body body) {
  auto root = vyn_package::find_file_manifest_root(config.program_dir);
  if (!root) return std::unexpected(CliError::manifest(root.error()));
  auto manifest = vyn_package::get_package_manifest(*root);
  if (!manifest) return std::unexpected(CliError::manifest(manifest.error()));
  auto workspace = vyn_package::resolve_workspace_from_toml(*manifest);
  if (!workspace) return std::unexpected(CliError::manifest(workspace.error()));
  if (config.target_dir) {
    workspace->target_dir = *config.target_dir;
  } else if (auto inside = check_own_target_dir(*workspace); !inside) {
    return inside;
  }
  return body(std::move(record), std::move(*workspace));
}

}  // namespace pelko
