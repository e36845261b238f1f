// Stand-ins until the package manager and the interpreter's front end join the build: the
// root manifest is read for the root package's entry file only (dependencies are not
// followed), and the check has no storage pass and folds constants with the checker's
// own evaluator.
#include "frontend.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <toml++/toml.h>

#include "vyn_ast/program.hpp"
#include "vyn_parser/std_path.hpp"
#include "vyn_sema/rules.hpp"

namespace vyn_lsp::frontend {

namespace fs = std::filesystem;

namespace {

constexpr const char* kManifest = "Pelko.toml";

std::string shown(const fs::path& p) { return vyn_ast::display_path(p); }

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

std::expected<fs::path, std::string> get_package_manifest(const fs::path& dir) {
  fs::path manifest = dir / kManifest;
  if (present(manifest)) return manifest;
  return std::unexpected("cannot find a Pelko.toml for " + shown(dir));
}

std::expected<fs::path, std::string> find_file_manifest_root(const fs::path& start) {
  std::error_code ec;
  fs::path dir = start.is_absolute() ? start : fs::absolute(start, ec);
  if (ec) dir = start;
  for (;;) {
    if (present(dir / kManifest)) return dir;
    if (!dir.has_relative_path()) break;
    fs::path parent = dir.parent_path();
    if (parent == dir) break;
    dir = parent;
  }
  return std::unexpected("cannot find a Pelko.toml for " + shown(start));
}

std::expected<CratePathGraph, std::string> resolve_graph(const fs::path& manifest) {
  const fs::path path = manifest.lexically_normal();
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  if (!in || !(text << in.rdbuf())) return std::unexpected("Cannot read file " + shown(path) + " - does it exist?");
  const fs::path root = path.parent_path();
  toml::table table;
  try {
    table = toml::parse(text.str(), path.string());
  } catch (const toml::parse_error& e) {
    return std::unexpected("Pelko.toml is badly formed, could not parse. " + std::string(e.description()));
  }
  const auto* package = table["package"].as_table();
  if (package == nullptr) {
    return std::unexpected("Pelko.toml is badly formed, could not parse. data did not match any variant of untagged enum Config");
  }
  const std::string where = shown(root / kManifest);
  const auto name = (*package)["name"].value<std::string>();
  if (!name) return std::unexpected("Missing `name` field in " + where);
  auto type = (*package)["type"].value<std::string>();
  if (!type) type = (*package)["package_type"].value<std::string>();
  if (!type) return std::unexpected("Missing `type` field in " + where);
  if (*type != "lib" && *type != "bin") return std::unexpected("Cannot use `" + *type + "` for `type` field in " + where);
  fs::path entry;
  if (auto e = (*package)["entry"].value<std::string>()) {
    entry = root / *e;
  } else {
    entry = root / "src" / (*type == "lib" ? "lib.vyn" : "main.vyn");
  }
  CratePathGraph graph;
  graph.add_node(entry);
  return graph;
}

}  // namespace

std::expected<CratePathGraph, LoadError> load_crate_path_graph(const fs::path& start) {
  auto root = find_file_manifest_root(start);
  if (!root) return std::unexpected(LoadError{LoadStage::ManifestRoot, root.error()});
  auto manifest = get_package_manifest(*root);
  if (!manifest) return std::unexpected(LoadError{LoadStage::ManifestFile, manifest.error()});
  auto graph = resolve_graph(*manifest);
  if (!graph) return std::unexpected(LoadError{LoadStage::Workspace, graph.error()});
  return std::move(*graph);
}

void use_standard_library_beside(const fs::path& program_dir) {
  if (std::getenv("PELKO_STD_PATH") != nullptr) return;
  if (vyn_parser::std_path()) return;
  const fs::path shipped = program_dir / "std.vyn";
  if (present(shipped)) ::setenv("PELKO_STD_PATH", shipped.c_str(), 0);
}

std::expected<CheckedWorkspace, CheckFailure> check_workspace(CratePathGraph graph) {
  auto program = std::make_unique<Program>();
  if (auto parsed = vyn_parser::Parser(*program, std::move(graph)).parse(); !parsed) {
    return std::unexpected(ParseFailure{std::move(parsed.error()), std::move(program)});
  }
  // Dependencies before their dependents; a cycle stops the pass.
  const auto crates = program->crate_graph;
  auto walk = crates.ts([](const vyn_ast::CrateId&) -> std::expected<void, vyn_common::Error> { return {}; });
  if (!walk) {
    return std::unexpected(StorageFailure{"Storage analysis error: " + std::string(walk.error().what())});
  }
  CheckedWorkspace out;
  out.checker = std::make_unique<vyn_sema::TypeChecker>(vyn_sema::CheckedProgram{},
                                                        std::make_unique<vyn_sema::ConstantEvaluator>());
  out.ctx = std::make_unique<Ctx>(std::move(*program));
  if (auto r = vyn_sema::visit_program(*out.checker, *out.ctx); !r) {
    return std::unexpected(TypeFailure{std::move(r.error()), std::move(out.ctx)});
  }
  return out;
}

}  // namespace vyn_lsp::frontend
