#pragma once
// The second half of the state of one check: the parsed program, the symbol table, the
// visitor stack and the index of source references.

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "vyn_ast/program.hpp"
#include "vyn_ast/sym_felt.hpp"
#include "vyn_ast/traits/context.hpp"
#include "vyn_common/meter.hpp"
#include "vyn_sema/error.hpp"
#include "vyn_sema/reference.hpp"
#include "vyn_sema/symbol_table.hpp"

namespace vyn_sema {

using SemaProgram = vyn_ast::Program<vyn_ast::SymFeltRef>;
using vyn_ast::NodeId;

// Describes a type for reports.
class AstVisualizer {
 public:
  virtual ~AstVisualizer() = default;
  virtual std::string debug_type(TypeId type_id) const = 0;
};

class TypeCheckerVisitorContext final : public vyn_ast::VisitorContext<vyn_ast::SymFeltRef>,
                                        public AstVisualizer {
 public:
  explicit TypeCheckerVisitorContext(SemaProgram program);

  // ---- visitor-context interface --------------------------------------------------------
  void push_node(NodeId node) override { node_stack.push_back(node); }
  void pop_node() override {
    if (!node_stack.empty()) node_stack.pop_back();
  }
  SemaProgram& program() override { return program_; }
  const SemaProgram& program() const { return program_; }
  vyn_ast::NodeType ancestor_node_type(std::size_t n) override;
  StmtId alloc_statement(vyn_ast::StmtNode node) override;
  DefId alloc_definition(vyn_ast::DefinitionNode node) override;
  ExprId alloc_expression(vyn_ast::ExprNode<vyn_ast::SymFeltRef> node) override;
  void insert_definition(vyn_ast::DefinitionNode node, vyn_ast::InsertPosition position) override;

  // ---- type-checker services ------------------------------------------------------------
  // Field elements a value of the type occupies. Arrays are their length times the element
  // size and tuples the sum of their elements; kinds without a flat form fail.
  Result<std::uint64_t> size_of(TypeId type_id) const;
  void add_reference(ReferenceId target, const Location& location, bool is_self);
  // The formatted source of the module kept in the file at path.
  // The formatted text of a file; with a meter, bounded by its text budget (else the default).
  Result<std::string> format_file(const std::filesystem::path& path, vyn_common::Meter* meter = nullptr) const;
  std::string debug_type(TypeId type_id) const override;

  // The definition node of a target, when it has been referred to.
  std::optional<std::uint32_t> definition_node(const ReferenceId& target) const;
  // The locations of the use sites that refer to the definition node.
  std::vector<Location> references_to(std::uint32_t definition, bool include_self) const;

  std::vector<NodeId> node_stack;
  SymbolTable symbol_table;
  ReferenceGraph reference_graph;
  std::unordered_map<ReferenceId, std::uint32_t, ReferenceIdHash> definition_nodes;
  LocationIndices location_indices;

 private:
  SemaProgram program_;
};

}  // namespace vyn_sema
