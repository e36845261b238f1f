#include "check.hpp"

#include <iostream>

#include "vyn_ast/traits/context.hpp"
#include "vyn_fmt/formatter.hpp"
#include "vyn_parser/parser.hpp"
#include "vyn_sema/rules.hpp"

namespace pelko {

std::expected<Checked, CliError> typecheck(vyn_package::CratePathGraph graph) {
  vyn_parser::Program program;
  if (auto parsed = vyn_parser::Parser(program, std::move(graph)).parse(); !parsed) {
    return std::unexpected(CliError::general({parsed.error().what(), {}}));
  }
  // The dump: the first module as canonical source.
  for (const auto& node : program.modules) {
    vyn_ast::DefaultVisitorContext<vyn_ast::SymFeltRef> dctx(program);
    vyn_fmt::Formatter<vyn_ast::SymFeltRef> formatter;
    if (formatter.visit_module(node.id, dctx)) std::cout << "formatted:\n" << formatter.output << "\n";
    break;
  }
  Checked out;
  out.ctx = std::make_unique<vyn_sema::TypeCheckerVisitorContext>(std::move(program));
  out.checker = std::make_unique<vyn_sema::TypeChecker>(vyn_sema::CheckedProgram{},
                                                        std::make_unique<vyn_sema::ConstantEvaluator>());
  if (auto r = vyn_sema::visit_program(*out.checker, *out.ctx); !r) {
    return std::unexpected(CliError::general({r.error().what(), {}}));
  }
  return out;
}

std::expected<Checked, CliError> typecheck_single(const std::filesystem::path& file) {
  // The parser names modules after absolute paths (not canonical ones: links stay).
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
  vyn_package::CratePathGraph graph;
  graph.add_node(ec ? file : absolute);
  return typecheck(std::move(graph));
}

}  // namespace pelko
