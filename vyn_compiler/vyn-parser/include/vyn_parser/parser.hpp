#pragma once
// The parser driver: turns the entry files of a crate graph, the module files their
// `mod` declarations name and the standard library into one syntax-tree program.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>
#include <vector>

#include "vyn_ast/program.hpp"
#include "vyn_ast/sym_felt.hpp"
#include "vyn_common/file_resolver.hpp"
#include "vyn_common/graph.hpp"
#include "vyn_common/meter.hpp"
#include "vyn_lexer/lexer.hpp"
#include "vyn_parser/error.hpp"

namespace vyn_parser {

using Program = vyn_ast::Program<vyn_ast::SymFeltRef>;
// Crates named by the paths of their entry files; an edge points at a dependency.
using CrateGraph = vyn_common::Graph<std::filesystem::path, vyn_common::PathHash>;

// What one source may ask of the front end: a few bytes must not exhaust the stack or the
// memory of the passes that walk the tree.
struct ParseLimits {
  // Source files above this size are refused.
  std::size_t max_source_bytes = vyn_common::kDefaultMaxSourceBytes;
  // Levels of nested expressions, statements, types and inline modules.
  std::uint32_t max_nesting = 256;
  // Elements of one array repeat, nested repeats multiplied; the repeats of all the
  // program's files together copy at most twice as many.
  std::uint64_t max_repeat_elements = std::uint64_t{1} << 20;
  // Expressions and statements of all the program's files together (a repeat's copies
  // included): what the run's meter allows the checker.
  std::uint64_t max_nodes = vyn_common::MeterLimits{}.nodes;
};

class Parser {
 public:
  // `exec_context` is the execution context of the compiler back end; it is handed to
  // the grammar actions unchanged and may be null.
  Parser(Program& program, CrateGraph crate_graph, const void* exec_context = nullptr, ParseLimits limits = {})
      : program_(program), exec_context_(exec_context), crate_graph_(std::move(crate_graph)), limits_(limits) {}

  // Parses every crate, then the standard library as a crate every crate depends on;
  // records the crate graph, rejects cycles and adds the prelude import to every module
  // outside the standard library. On failure the program is half built: discard it.
  std::expected<void, Error> parse();

  // Parses one crate from its root file; returns its root module.
  static std::expected<vyn_ast::ModuleId, Error> parse_inner(Program& program,
                                                             const void* exec_context,
                                                             const std::filesystem::path& entry,
                                                             const ParseLimits& limits = {});

  const CrateGraph& crate_graph() const { return crate_graph_; }

 private:
  Program& program_;
  const void* exec_context_;
  CrateGraph crate_graph_;
  ParseLimits limits_;
};

// Lexes a whole text through the `>>` filter; the first lexical error stops it.
std::expected<std::vector<vyn_lexer::Spanned>, Error> tokenize(std::string_view text);

// Runs the parse machine over one module's tokens. The text must outlive the call.
std::expected<vyn_ast::ModuleNode, MachineError> run_machine(
    Program& program, std::string_view text, const std::vector<vyn_lexer::Spanned>& tokens,
    FileId file_id, vyn_ast::Identifier module_name, vyn_ast::Visibility visibility,
    const void* exec_context = nullptr, const ParseLimits& limits = {});

// Lexes and parses one module text; errors are converted with `file_id`.
std::expected<vyn_ast::ModuleNode, Error> parse_module_text(
    Program& program, std::string_view text, FileId file_id, vyn_ast::Identifier module_name,
    vyn_ast::Visibility visibility = vyn_ast::Visibility::Public, const ParseLimits& limits = {});

// The display name of each terminal, in terminal order (the order of expected lists).
const std::vector<std::string_view>& terminal_names();

}  // namespace vyn_parser
