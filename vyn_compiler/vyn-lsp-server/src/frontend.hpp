#pragma once
// What the server needs of the package manager and of the compiler front end: the crate
// path graph of a root directory, and one whole check of it. Everything the server asks
// of them passes through this header.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "vyn_common/file_resolver.hpp"
#include "vyn_common/graph.hpp"
#include "vyn_common/memory_account.hpp"
#include "vyn_parser/error.hpp"
#include "vyn_parser/parser.hpp"
#include "vyn_sema/lib.hpp"

namespace vyn_lsp::frontend {

using CratePathGraph = vyn_common::Graph<std::filesystem::path, vyn_common::PathHash>;
using Program = vyn_parser::Program;
using Ctx = vyn_sema::TypeCheckerVisitorContext;

// ---- the server's memory -----------------------------------------------------------------

// All the server holds, under PELKO_MAX_MEMORY (the default where it does not read): the
// context kept, every check and request as its parts, messages read and waiting, answers
// while they are encoded. Made on first use, kept for the process.
vyn_common::MemoryAccount& server_account();

// ---- workspace -------------------------------------------------------------------------

enum class LoadStage { ManifestRoot, ManifestFile, Workspace };
struct LoadError {
  LoadStage stage;
  std::string message;  // the manifest error's display text
};

// The nearest of `start` and its ancestors holding "Pelko.toml", the manifest of that
// directory, the workspace it describes (git dependencies fetched quietly) and its crate
// path graph.
std::expected<CratePathGraph, LoadError> load_crate_path_graph(const std::filesystem::path& start);

// ---- the check -------------------------------------------------------------------------

struct CheckedWorkspace {
  std::unique_ptr<vyn_sema::TypeChecker> checker;
  std::unique_ptr<Ctx> ctx;
};
struct ParseFailure {
  vyn_parser::Error error;
  std::unique_ptr<Program> program;
};
struct StorageFailure {
  std::string message;  // "Storage analysis error: " + the pass's text
};
// The check needed more memory than the process could get.
struct MemoryFailure {
  std::string message;
};
struct TypeFailure {
  vyn_sema::Error error;
  std::unique_ptr<Ctx> ctx;
};
// A broken invariant of the toolchain met during the check: the check fails, not the server.
struct InternalFailure {
  std::string message;
};
using CheckFailure = std::variant<ParseFailure, StorageFailure, MemoryFailure, TypeFailure, InternalFailure>;

// Parses every crate of the graph with the standard library, runs the storage pass and
// type checks the program (constants folded by the interpreter, under the budgets the
// environment sets), each on fresh state; stops at the first error. Writes nothing.
// `ran_out`, when given, tells whether the check stopped for memory (located or not).
std::expected<CheckedWorkspace, CheckFailure> check_workspace(CratePathGraph graph, bool* ran_out = nullptr);

}  // namespace vyn_lsp::frontend
