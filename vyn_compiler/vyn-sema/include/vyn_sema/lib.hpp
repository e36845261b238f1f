#pragma once
// The type checker: the state of one check of one program, and every operation of the
// core, the trait implementer and the generic rewriter. Each operation takes the visitor
// context of the same check as its last argument.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vyn_ast/traits/context.hpp"
#include "vyn_common/meter.hpp"
#include "vyn_common/stack.hpp"
#include "vyn_sema/context.hpp"
#include "vyn_sema/error.hpp"
#include "vyn_sema/implementer.hpp"
#include "vyn_sema/infer.hpp"
#include "vyn_sema/program.hpp"
#include "vyn_sema/symbol_table.hpp"
#include "vyn_sema/type.hpp"
#include "vyn_sema/value.hpp"

namespace vyn_sema {

using Ctx = TypeCheckerVisitorContext;
using vyn_ast::ConstValue;
using vyn_ast::GenericParameter;
using vyn_ast::ModuleNode;
using vyn_ast::PathNode;
using vyn_ast::UncheckedType;

struct NodeIdHash {
  std::size_t operator()(const NodeId& n) const noexcept {
    const std::uint64_t v = std::visit([](auto id) { return id.value; }, n.kind);
    return static_cast<std::size_t>((v * 4 + n.kind.index()) * 0x9E3779B97F4A7C15ull);
  }
};

// Evaluates constant expressions and literal constants.
class Evaluator {
 public:
  virtual ~Evaluator() = default;
  virtual Result<CheckedValueRef> evaluate_expr(const CheckedProgram& program,
                                                const CheckedExprNode& expr, Ctx& ctx) = 0;
  // 1 for the constant true, 0 for the constant false, else the value word.
  virtual std::uint64_t to_constant(const SymFeltRef& element) const;
  virtual SymFeltRef from_constant(const ConstValue& value) const;
  // Charges `n` array elements a generic instance copies (each instance copies its
  // body's arrays again; the source's own are bounded by the parser) to the program's
  // budget, when the evaluator keeps one.
  virtual Status count_elements(std::uint64_t n, const Location& location);
  // The meter of the run the check belongs to, when the evaluator keeps one.
  virtual std::shared_ptr<vyn_common::Meter> run_meter() { return nullptr; }
};

// The evaluator the checker uses until the interpreter takes its place: it folds
// literals, named constants, operators, casts and aggregates of constants, and refuses
// anything else with an error.
class ConstantEvaluator final : public Evaluator {
 public:
  Result<CheckedValueRef> evaluate_expr(const CheckedProgram& program, const CheckedExprNode& expr,
                                        Ctx& ctx) override;
};

class TypeChecker;

// The per-node rules of the checker, which walk the syntax tree.
class NodeRules {
 public:
  virtual ~NodeRules() = default;
  virtual Result<CheckedExprNode> visit_expr(TypeChecker& checker, ExprId expr, Ctx& ctx) = 0;
};

class TypeChecker {
 public:
  TypeChecker(CheckedProgram program, std::unique_ptr<Evaluator> evaluator);

  CheckedProgram checked_program;
  InferCtxt infer_ctx;
  ImplementerCtxt implementer;
  std::unique_ptr<Evaluator> evaluator;
  // The run's meter (the evaluator's, else one of default limits): a node per expression
  // checked and per node an instance copies.
  std::shared_ptr<vyn_common::Meter> meter;
  std::unordered_map<NodeId, NodeId, NodeIdHash> node_map;
  // The node rules in use; without them expression checks fail with an error.
  NodeRules* rules = nullptr;
  // A substitution error met while unifying: `unify` answers false, and the rule that
  // asked reports this error in place of its mismatch.
  std::optional<Error> unify_error;

  // A block that holds definitions, checked once for the copies of a repeat: keyed by its
  // first statement (copies share their statements), kept with the scope it was checked in.
  struct CheckedBlock {
    ScopeId enclosing;
    std::optional<ExprId> tail;
    CheckedExprNode node;
  };
  std::unordered_map<std::uint64_t, CheckedBlock> checked_blocks;

  // The kept unify error, or the given mismatch when there is none.
  Error take_unify_error_or(Error mismatch);

  // ---- inference ---------------------------------------------------------------------
  bool unify(TypeId a, TypeId b, Ctx& ctx);
  Result<TypeId> substitute_type(TypeId t, Ctx& ctx);
  // substitute_type applied to its own result until it no longer changes.
  Result<TypeId> substitute_all(TypeId t, Ctx& ctx);

  // ---- driver ----------------------------------------------------------------------------
  Result<TypeId> typecheck(const UncheckedType& t, Ctx& ctx);
  Result<TypeId> populate_constant(const ConstValue& value, Ctx& ctx);
  Result<CheckedGenericParameter> typecheck_generic_parameter(const GenericParameter& p, Ctx& ctx);
  using ModulePass = std::function<Status(TypeChecker&, ModuleId, const ModuleNode&, Ctx&)>;
  Status traverse_module_tree(Ctx& ctx, const ModulePass& pass);
  // Whether a private member may be reached through the syntax expression.
  bool typecheck_member_access(ExprId expr, Ctx& ctx);
  // The expression rule of the node rules.
  Result<CheckedExprNode> visit_expr(ExprId expr, Ctx& ctx);

  // ---- resolution ------------------------------------------------------------------------
  Result<CheckedPathNode> resolve_path(const PathNode& path, Ctx& ctx);
  Result<ModuleId> resolve_module(const Identifier& name, Ctx& ctx);
  Result<TypeId> resolve_module_type(const PathNode& path, ModuleId module, const UncheckedType& t,
                                     Ctx& ctx);
  Result<TypeId> resolve_member_type(const PathNode& path, TypeId owner, IdentId name, Ctx& ctx);

  // ---- predeclaration ------------------------------------------------------------------
  Result<DefId> typecheck_function_predecl(DefId def, ScopeKind kind, Ctx& ctx);
  Result<DefId> typecheck_struct_predecl(DefId def, Ctx& ctx);
  Result<DefId> typecheck_trait_predecl(DefId def, Ctx& ctx);
  Status typecheck_function_signature(DefId def, ScopeKind boundary, Ctx& ctx);
  Status typecheck_function_body(DefId def, Ctx& ctx);

  // ---- implementer ---------------------------------------------------------------------
  Status register_impl(DefId def, Ctx& ctx);
  Status register_trait_impl(DefId def, Ctx& ctx);
  Status register_instance(TypeId instance, TypeId generic, Ctx& ctx);
  std::optional<TypeId> find_instance(TypeId generic, Constraint arguments) const;
  std::vector<std::pair<TypeId, Constraint>> implemented_traits(TypeId ty, Ctx& ctx);
  bool implements_trait(TypeId ty, TypeId trait, Ctx& ctx);
  bool satisfies_constraint(TypeId ty, TypeId constraint, Ctx& ctx);
  bool satisfies_constraints(Constraint types, const Constraint& constraints, Ctx& ctx);
  Result<TypeId> find_associated_type(TypeId ty, std::optional<TypeId> trait, IdentId name,
                                      Ctx& ctx);
  Result<TypeId> find_member(TypeId ty, std::optional<TypeId> trait, IdentId name, Ctx& ctx);

  // ---- rewriter ------------------------------------------------------------------------
  Result<DefId> instantiate_function(TypeId generic, std::vector<TypeId> arguments, Ctx& ctx);
  Result<DefId> instantiate_trait(TypeId generic, std::vector<TypeId> arguments, Ctx& ctx);
  Result<DefId> instantiate_impl(DefId def, std::vector<TypeId> arguments, Ctx& ctx);
  Result<DefId> instantiate_trait_impl(DefId def, std::vector<TypeId> trait_arguments,
                                       std::vector<TypeId> self_arguments, Ctx& ctx);
  Result<DefId> instantiate_function_signature(DefId def, std::vector<TypeId> arguments, Ctx& ctx);
  Result<DefId> instantiate_function_body(DefId def, Ctx& ctx);
  Result<ExprId> rewrite_expr(ExprId expr, Ctx& ctx);
  Result<StmtId> rewrite_stmt(StmtId stmt, Ctx& ctx);

  // Nested instantiations deeper than this fail: polymorphic recursion never ends.
  static constexpr std::size_t kMaxInstantiationDepth = 64;

  // What a recursive step answers once the stack runs short: located at `at`, or else at
  // the innermost syntax node being checked.
  static Error nests_too_deeply(std::optional<Location> at, const Ctx& ctx);
  // The refusal of the run's meter once it ran out, located as `nests_too_deeply` is.
  Error over_budget(std::optional<Location> at, const Ctx& ctx) const;

 private:
  // Binds each parameter to its argument, up to the shorter list.
  Status bind_parameters(const std::vector<TypeId>& parameters, const std::vector<TypeId>& arguments,
                         const Location& location, Ctx& ctx);
  Result<TypeId> associated_value_type(const CheckedAssociatedTypeValue& value, Ctx& ctx);
  Status resolve_function_types(CheckedFunctionNode& node, Ctx& ctx);
  // The rewriting of one node: a copy of `id` from `arena` whose kind `walk(kind, resolve,
  // rewrite)` updates in place (`resolve(TypeId&)` substitutes a type, `rewrite(ExprId&)`
  // rewrites a child expression), stored as a new node.
  template <class Id, class Node, class Walk>
  Result<Id> rewrite_copy(const char* span_name, Id id, vyn_common::Arena<Id, Node>& arena, Ctx& ctx, Walk walk);
  Result<TypeId> typecheck_generic_form(const UncheckedType::Generic& g, Ctx& ctx);
  Result<TypeId> typecheck_array_form(const UncheckedType::Array& a, Ctx& ctx);

  bool unify_inner(TypeId a, TypeId b, Ctx& ctx);
  Result<TypeId> substitute_fixed_point(TypeId t, Ctx& ctx);

  std::size_t instantiation_depth_ = 0;
  std::size_t unify_depth_ = 0;
  std::size_t substitution_depth_ = 0;
  // Substitutions made under the equations of one version: a type that holds the same part
  // twice (a struct's field and its parameter) would otherwise be walked twice a level.
  std::unordered_map<TypeId, TypeId> substitutions_;
  std::uint64_t substitutions_version_ = 0;
};

}  // namespace vyn_sema
