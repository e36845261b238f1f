#pragma once
// Parsing and type checking a crate graph, with the program dump on standard output.

#include <expected>
#include <memory>

#include "errors.hpp"
#include "vyn_package/crate_graph.hpp"
#include "vyn_sema/lib.hpp"
#include "vynlang_core/exec_context.hpp"

namespace pelko {

struct Checked {
  // The checker may refer to the context: it goes last.
  std::unique_ptr<vynlang_core::VExecContext> context;
  std::unique_ptr<vyn_sema::TypeCheckerVisitorContext> ctx;
  std::unique_ptr<vyn_sema::TypeChecker> checker;
};

std::expected<Checked, CliError> typecheck(vyn_package::CratePathGraph graph);
std::expected<Checked, CliError> typecheck_single(const std::filesystem::path& file);

}  // namespace pelko
