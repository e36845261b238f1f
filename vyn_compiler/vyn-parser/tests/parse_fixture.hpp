#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "testing/tree_dump.hpp"
#include "vyn_parser/parser.hpp"

namespace vyn_parser_test {

using namespace vyn_ast;  // NOLINT
using vyn_parser::Error;
using vyn_parser::ErrorKind;
using vyn_parser::Program;

// As CTest would: the standard library is found beside the parser's source folder.
inline const bool kManifestDirSet = [] {
  ::setenv("VYN_PARSER_MANIFEST_DIR", VYN_PARSER_SOURCE_DIR, 0);
  return true;
}();

// One module text parsed into a fresh program as file 0, named "m".
struct Parsed {
  Program program;
  std::expected<ModuleNode, Error> module;

  explicit Parsed(std::string_view text)
      : module(vyn_parser::parse_module_text(
            program, text, FileId{0}, Identifier{program.interner.intern_ident("m"), {}})) {}

  const ModuleNode& ok() const {
    EXPECT_TRUE(module.has_value()) << (module ? "" : module.error().debug());
    if (!module) std::abort();
    return *module;
  }
  const DefinitionNode& def(std::size_t i) const { return program.definitions[DefId{i}]; }
  const ExprNode<SymFeltRef>& expr(std::size_t i) const {
    return program.expressions[ExprId{i}];
  }
  // The dump of the module's last definition.
  std::string last_def() const {
    const ModuleNode& m = ok();
    EXPECT_FALSE(m.definitions.empty());
    return vyn_testing::TreeDump(program).definition(m.definitions.back());
  }
  std::string dump() const { return vyn_testing::TreeDump(program).module_node(ok()); }
};

// A fresh folder under the system's temporary folder, removed at the end.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    std::random_device rd;
    path = std::filesystem::temp_directory_path() /
           ("vyn_parser_test_" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path write(const std::string& relative, const std::string& text) const {
    const std::filesystem::path p = path / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return p;
  }
};

}  // namespace vyn_parser_test
