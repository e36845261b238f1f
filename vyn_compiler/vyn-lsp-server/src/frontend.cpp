// The workspace comes from the package manager; the check is the interpreter's front end
// (parser with an execution context, storage pass, checker folding constants with the
// interpreter), run step by step here so that each step's error keeps its location.
#include "frontend.hpp"

#include <cstdlib>
#include <new>
#include <system_error>

#include "vyn_ast/traits/context.hpp"
#include "vyn_common/internal_error.hpp"
#include "vyn_common/memory_account.hpp"
#include "vyn_interpreter/interpreter.hpp"
#include "vyn_interpreter/storage.hpp"
#include "vyn_package/crate_graph.hpp"
#include "vyn_package/files.hpp"
#include "vyn_package/vyn_package.hpp"
#include "vyn_parser/std_path.hpp"
#include "vyn_sema/rules.hpp"
#include "vynlang_core/exec_context.hpp"

namespace vyn_lsp::frontend {

namespace fs = std::filesystem;

namespace {

// What stops the storage walk: the graph's cycle or the pass's refusal, as display text.
struct WalkStop {
  std::string text;
  WalkStop(const vyn_common::Error& e) : text(e.what()) {}  // NOLINT: the walk converts
  explicit WalkStop(std::string t) : text(std::move(t)) {}
};

}  // namespace

vyn_common::MemoryAccount& server_account() {
  static vyn_common::MemoryAccount* const account = [] {
    vyn_common::MemoryScope outside(nullptr);
    return vyn_common::MemoryAccount::holder(
        vyn_common::MemoryAccount::budget_from_environment().value_or(vyn_common::MemoryAccount::kDefaultBudget));
  }();
  return *account;
}

namespace {

std::expected<CratePathGraph, LoadError> load(const fs::path& start) {
  auto root = vyn_package::find_file_manifest_root(start);
  if (!root) return std::unexpected(LoadError{LoadStage::ManifestRoot, root.error().message()});
  auto manifest = vyn_package::get_package_manifest(*root);
  if (!manifest) return std::unexpected(LoadError{LoadStage::ManifestFile, manifest.error().message()});
  // Git's children must not touch the protocol stream.
  vyn_package::ResolveOptions options;
  options.git.quiet = true;
  auto workspace = vyn_package::resolve_workspace_from_toml(*manifest, options);
  if (!workspace) return std::unexpected(LoadError{LoadStage::Workspace, workspace.error().message()});
  return vyn_package::resolve_crate_path_graph(*workspace);
}

}  // namespace

std::expected<CratePathGraph, LoadError> load_crate_path_graph(const fs::path& start) {
  // Loading is part of a check: its fetches (git and what git starts) end at the run's
  // deadline, and what it holds is charged to an account under the memory setting.
  vyn_common::MemoryAccount& whole = server_account();
  const auto seconds = vyn_common::RunDeadline::budget_from_environment().value_or(
      std::chrono::seconds(vyn_common::RunDeadline::kDefaultSeconds));
  vyn_common::MemoryAccount account(whole.budget(), &whole);
  auto out = vyn_common::run_within(account, seconds, [&] { return load(start); });
  if (account.stop_reason() == vyn_common::RunStop::Time) {
    return std::unexpected(LoadError{LoadStage::Workspace, "error[BudgetExceeded]: " + vyn_common::RunDeadline::refusal(seconds)});
  }
  if (!out || account.exceeded()) {
    return std::unexpected(LoadError{LoadStage::Workspace, "error[BudgetExceeded]: " + account.refusal()});
  }
  return std::move(*out);
}

namespace {

std::expected<CheckedWorkspace, CheckFailure> check(CratePathGraph graph) {
  // A fresh execution context for every check: nothing of an earlier check is seen.
  const vynlang_core::VExecContext context;
  // A setting that does not read leaves the defaults: the editor still gets its answers.
  const auto budgets = vyn_interpreter::Budgets::from_environment().value_or(vyn_interpreter::Budgets{});
  auto program = std::make_unique<Program>();
  vyn_parser::ParseLimits limits;
  limits.max_nodes = budgets.max_nodes;
  if (auto parsed = vyn_parser::Parser(*program, std::move(graph), &context, limits).parse(); !parsed) {
    return std::unexpected(ParseFailure{std::move(parsed.error()), std::move(program)});
  }
  CheckedWorkspace out;
  out.checker = std::make_unique<vyn_sema::TypeChecker>(vyn_sema::CheckedProgram{},
                                                        vyn_interpreter::Interpreter::for_checking(context, budgets));
  {
    // Dependencies before their dependents; a cycle or a refused storage declaration stops it.
    vyn_ast::DefaultVisitorContext<vyn_ast::SymFeltRef> visitor(*program);
    const auto crates = program->crate_graph;
    auto walk = crates.ts([&](const vyn_ast::CrateId& root) -> std::expected<void, WalkStop> {
      vyn_interpreter::StorageProcessor processor;
      if (auto r = processor.run(root, visitor); !r) return std::unexpected(WalkStop(r.error().what()));
      return {};
    });
    if (!walk) return std::unexpected(StorageFailure{"Storage analysis error: " + walk.error().text});
  }
  vyn_interpreter::Interpreter::count_source_copies(*out.checker, *program);
  out.ctx = std::make_unique<Ctx>(std::move(*program));
  if (auto r = vyn_sema::visit_program(*out.checker, *out.ctx); !r) {
    return std::unexpected(TypeFailure{std::move(r.error()), std::move(out.ctx)});
  }
  return out;
}

}  // namespace

std::expected<CheckedWorkspace, CheckFailure> check_workspace(CratePathGraph graph, bool* ran_out) {
  // One check is one run: its memory, on every thread it starts, is charged to an account of
  // its own within the server's, and its time is bounded. Settings that do not read leave the
  // defaults.
  vyn_common::MemoryAccount& whole = server_account();
  const auto seconds = vyn_common::RunDeadline::budget_from_environment().value_or(
      std::chrono::seconds(vyn_common::RunDeadline::kDefaultSeconds));
  vyn_common::MemoryAccount account(whole.budget(), &whole);
  auto out = vyn_common::run_within(account, seconds, [&]() -> std::expected<CheckedWorkspace, CheckFailure> {
    try {
      return check(std::move(graph));
    } catch (const vyn_common::InternalError& e) {
      return std::unexpected(InternalFailure{std::string("error[Internal]: ") + e.what()});
    }
  });
  if (ran_out != nullptr) *ran_out = !out || account.exceeded();
  const std::string refusal = "error[BudgetExceeded]: " + account.refusal();
  if (!out) {
    return std::unexpected(
        MemoryFailure{account.exceeded() ? refusal : std::string(vyn_interpreter::kOutOfMemory)});
  }
  // Passes that finished past the budget still report it.
  if (*out && account.exceeded()) return std::unexpected(MemoryFailure{refusal});
  return std::move(*out);
}

}  // namespace vyn_lsp::frontend
