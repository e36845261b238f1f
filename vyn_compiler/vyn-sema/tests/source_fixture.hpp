#pragma once
// Whole programs checked from source: the package files are written to a temporary
// folder, parsed with the standard library and checked through the three passes.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "vyn_parser/parser.hpp"
#include "vyn_sema/rules.hpp"
#include "vynlang_testing/package_dir.hpp"

namespace source_test {

using namespace vyn_sema;  // NOLINT
namespace fs = std::filesystem;
using vynlang_testing::TempDir;

using Files = std::vector<std::pair<std::string, std::string>>;

// One crate: its files (the first is the entry) and the entries of the crates it uses.
struct Crate {
  Files files;
  std::vector<std::string> deps;  // entry paths of other crates
};

struct Checked {
  std::unique_ptr<Ctx> ctx;
  std::unique_ptr<TypeChecker> tc;
  Status result;

  bool ok() const { return result.has_value(); }
  const Error& error() const { return result.error(); }
  std::string describe() const { return result ? std::string("ok") : result.error().debug(); }
  // The type bound to a name in a module's scope.
  std::optional<TypeId> type_in(std::uint64_t module, std::string_view name) {
    return ctx->symbol_table.get_type_id(ScopeId{module}, ctx->program().interner.intern_ident(name));
  }
};

inline Checked check_crates(const std::vector<Crate>& crates) {
  TempDir dir;
  vyn_parser::CrateGraph graph;
  for (const Crate& c : crates) {
    for (const auto& [rel, text] : c.files) dir.write(rel, text);
    graph.add_node(dir.path / c.files.front().first);
  }
  for (const Crate& c : crates) {
    for (const std::string& d : c.deps) graph.add_edge(dir.path / c.files.front().first, dir.path / d);
  }
  vyn_parser::Program program;
  auto parsed = vyn_parser::Parser(program, graph).parse();
  EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().debug());
  Checked out;
  out.ctx = std::make_unique<Ctx>(std::move(program));
  out.tc = std::make_unique<TypeChecker>(CheckedProgram{}, std::make_unique<ConstantEvaluator>());
  if (!parsed) {
    out.result = std::unexpected(Error::message("parse failed"));
    return out;
  }
  out.result = visit_program(*out.tc, *out.ctx);
  return out;
}

inline Checked check_files(const Files& files) { return check_crates({Crate{files, {}}}); }
inline Checked check_source(const std::string& text) { return check_files({{"app/src/main.vyn", text}}); }

}  // namespace source_test
