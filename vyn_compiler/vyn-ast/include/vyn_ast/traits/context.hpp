#pragma once
// The state a pass carries through a walk: the program and the stack of nodes being
// visited, which stands in for parent links.

#include <algorithm>
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "vyn_common/internal_error.hpp"
#include "vyn_ast/node_type.hpp"
#include "vyn_ast/program.hpp"

namespace vyn_ast {

struct NodeId {
  using Kind = std::variant<ExprId, StmtId, DefId, ModuleId>;
  Kind kind;

  static NodeId expr(ExprId id) { return NodeId{id}; }
  static NodeId stmt(StmtId id) { return NodeId{id}; }
  static NodeId def(DefId id) { return NodeId{id}; }
  static NodeId module(ModuleId id) { return NodeId{id}; }

  friend bool operator==(const NodeId&, const NodeId&) = default;
};

std::string debug_string(const NodeId& id);

// The kind of the node an entry names; the three arena kinds are read from their arena.
template <class F>
NodeType node_type_of(const Program<F>& program, const NodeId& node) {
  struct Visitor {
    const Program<F>& program;
    NodeType operator()(ExprId id) const { return program.expressions[id].node_type(); }
    NodeType operator()(StmtId id) const { return program.statements[id].node_type(); }
    NodeType operator()(DefId id) const { return program.definitions[id].node_type(); }
    NodeType operator()(ModuleId) const { return NodeType::Module; }
  };
  return std::visit(Visitor{program}, node.kind);
}

// Where insert_definition lists a new definition in the enclosing module.
struct InsertPosition {
  struct Before {
    NodeId node;
  };
  struct After {
    NodeId node;
  };
  struct Start {};
  struct End {};
  std::variant<Before, After, Start, End> kind;

  static InsertPosition before(NodeId node) { return {Before{node}}; }
  static InsertPosition after(NodeId node) { return {After{node}}; }
  static InsertPosition start() { return {Start{}}; }
  static InsertPosition end() { return {End{}}; }
};

template <class F>
class VisitorContext {
 public:
  virtual ~VisitorContext() = default;

  virtual void push_node(NodeId node) = 0;
  // Removes the top entry; an empty stack stays empty.
  virtual void pop_node() = 0;
  virtual Program<F>& program() = 0;
  // Kind of the n-th entry below the top: 0 is the node being visited, 1 its parent.
  virtual NodeType ancestor_node_type(std::size_t n) = 0;

  // Each allocation returns the arena's count before the call as the new id.
  virtual StmtId alloc_statement(StmtNode node) = 0;
  virtual DefId alloc_definition(DefinitionNode node) = 0;
  virtual ExprId alloc_expression(ExprNode<F> node) = 0;
  // Allocates the definition and lists it in the module enclosing the node being visited.
  virtual void insert_definition(DefinitionNode node, InsertPosition position) = 0;
};

template <class F>
class DefaultVisitorContext final : public VisitorContext<F> {
 public:
  explicit DefaultVisitorContext(Program<F>& program) : program_(&program) {}

  void push_node(NodeId node) override { node_stack.push_back(node); }
  void pop_node() override {
    if (!node_stack.empty()) node_stack.pop_back();
  }
  Program<F>& program() override { return *program_; }

  NodeType ancestor_node_type(std::size_t n) override {
    const std::size_t k = node_stack.size();
    PELKO_CHECK(n < k, "ancestor " + std::to_string(n) + " out of range of a node stack of " +
                          std::to_string(k));
    return node_type_of(*program_, node_stack[k - 1 - n]);
  }

  StmtId alloc_statement(StmtNode node) override {
    return program_->statements.alloc_item(std::move(node));
  }
  DefId alloc_definition(DefinitionNode node) override {
    return program_->definitions.alloc_item(std::move(node));
  }
  ExprId alloc_expression(ExprNode<F> node) override {
    return program_->expressions.alloc_item(std::move(node));
  }

  void insert_definition(DefinitionNode node, InsertPosition position) override {
    PELKO_CHECK(node_stack.size() >= 2, "insert_definition needs the enclosing module on the stack");
    PELKO_CHECK(ancestor_node_type(1) == NodeType::Module,
               "assertion failed: self.ancestor_node_type(1) == NodeType::Module");
    const ModuleId module_id = std::get<ModuleId>(node_stack[node_stack.size() - 2].kind);
    std::vector<DefId>& list = program_->module(module_id).definitions;

    // Resolve the place before allocating, so that a bad reference changes nothing.
    std::size_t place = list.size();
    std::visit(
        [&](const auto& p) {
          using P = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<P, InsertPosition::Start>) {
            place = 0;
          } else if constexpr (std::is_same_v<P, InsertPosition::End>) {
            place = list.size();
          } else {
            const DefId* ref = std::get_if<DefId>(&p.node.kind);
            PELKO_CHECK(ref != nullptr, "insert_definition reference is not a definition");
            const auto it = std::find(list.begin(), list.end(), *ref);
            PELKO_CHECK(it != list.end(), "insert_definition reference " + debug_string(*ref) +
                                             " is not listed in its module");
            place = static_cast<std::size_t>(it - list.begin());
            if constexpr (std::is_same_v<P, InsertPosition::After>) ++place;
          }
        },
        position.kind);

    const DefId id = alloc_definition(std::move(node));
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(place), id);
  }

  std::vector<NodeId> node_stack;

 private:
  Program<F>* program_;
};

}  // namespace vyn_ast
