/*
 * Turns generic functions, traits and impls into concrete definitions. An instantiate step copies
 * a checked node, unifies type parameters with the given arguments in a newly entered inference
 * scope or context, substitutes the solved types through the copy and stores it as a new
 * definition. Bodies are copied by rewrite_expr and rewrite_stmt, which reach each other through
 * the tree and read the equations bound by the step that called them, so they must run before that
 * step leaves its scope or context. For traits and impls the method signatures come first, then
 * registration, then the bodies.
 */
#include "debug_span.hpp"
#include "depth_guard.hpp"
#include "vyn_common/internal_error.hpp"
#include "vyn_common/stack.hpp"
#include "vyn_sema/lib.hpp"

namespace vyn_sema {

using detail::DebugSpan;
using detail::DepthGuard;

namespace {

constexpr const char* kRewriterTarget = "vyn_sema::rewriter";
// What a step of instantiation makes besides the nodes it copies (a definition, its
// types, scope and entries of the instance tables), in nodes of the run's meter.
constexpr std::uint64_t kInstanceNodes = 16;

}  // namespace

// Expands to several statements and declares var in the surrounding block, so it cannot be the
// unbraced body of an if or a loop. On failure it returns the error from the enclosing function;
// afterwards the value is read as *var.
#define VYN_TRY(var, expr)                           \
  auto var = (expr);                                 \
  if (!var) return std::unexpected(var.error());

// The do/while makes this one statement, so it can follow an unbraced if or for. The value of a
// successful result is dropped, which lets it also take a Result whose id is not needed.
#define VYN_TRY_STATUS(expr)                         \
  do {                                               \
    auto vyn_s_ = (expr);                            \
    if (!vyn_s_) return std::unexpected(vyn_s_.error()); \
  } while (0)

// Expects ctx and meter to be in reach, and belongs at the top of a function, because the guard is
// a local that has to last until that function returns. The charge is made before any work: a
// trait with 3 methods pays 16 for itself, 3 * 16 for the signatures and 3 * 16 for the bodies,
// 112 nodes in all, and the copied expressions and statements are charged on top.
#define VYN_DEPTH_CHECK()                                                               \
  DepthGuard depth_guard(instantiation_depth_);                                         \
  if (instantiation_depth_ > kMaxInstantiationDepth) {                                  \
    return std::unexpected(Error::message("generic instantiation depth limit exceeded")); \
  }                                                                                     \
  if (!vyn_common::stack_suffices()) return std::unexpected(nests_too_deeply(std::nullopt, ctx)); \
  if (!meter->charge(vyn_common::Resource::Nodes, kInstanceNodes)) return std::unexpected(over_budget(std::nullopt, ctx))

// Unifies parameter i with argument i; the result is left in the inference context, where later
// calls of substitute_all pick it up.
Status TypeChecker::bind_parameters(const std::vector<TypeId>& parameters,
                                    const std::vector<TypeId>& arguments, const Location& location,
                                    Ctx& ctx) {
  // Pairs are taken up to the end of the shorter list: 3 parameters with 1 argument bind only the
  // first, and an empty argument list binds nothing. Callers that need equal lengths check that
  // themselves beforehand.
  const std::size_t n = std::min(parameters.size(), arguments.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!unify(parameters[i], arguments[i], ctx)) {
      return std::unexpected(
          take_unify_error_or(errors::TypeMismatch{location, {parameters[i]}, arguments[i]}));
    }
  }
  return {};
}

// Overwrites the types of the signature in place, so node has to be the caller's own copy and not
// the stored generic. It gives concrete types only after bind_parameters has run in the same
// inference scope. The body is not touched.
Status TypeChecker::resolve_function_types(CheckedFunctionNode& node, Ctx& ctx) {
  for (TypeId& g : node.generic_parameters) {
    VYN_TRY(r, substitute_all(g, ctx));
    g = *r;
  }
  for (auto& p : node.parameters) {
    VYN_TRY(r, substitute_all(p.ty, ctx));
    p.ty = *r;
  }
  VYN_TRY(r, substitute_all(node.return_type, ctx));
  node.return_type = *r;
  return {};
}

// A value given by a base and a name is looked up again on the substituted base, because what the
// name means depends on the type the base has become. Without both parts the stored type is
// substituted directly.
Result<TypeId> TypeChecker::associated_value_type(const CheckedAssociatedTypeValue& v, Ctx& ctx) {
  if (v.base && v.name) {
    VYN_TRY(base, substitute_all(*v.base, ctx));
    return find_associated_type(*base, std::nullopt, *v.name, ctx);
  }
  return substitute_all(v.ty, ctx);
}

// Makes signature and body in one go, within one inference scope. The finished node is kept twice,
// as an entry of the type table and as a definition, and the two have to agree.
Result<DefId> TypeChecker::instantiate_function(TypeId generic, std::vector<TypeId> arguments,
                                                Ctx& ctx) {
  DebugSpan span(kRewriterTarget, "instantiate_function");
  VYN_DEPTH_CHECK();
  SymbolTable& st = ctx.symbol_table;
  const auto* g = st.type(generic).get_if<CheckedFunctionNode>();
  PELKO_CHECK(g != nullptr, "instantiate_function of a type that is not a function");
  // Working on a copy leaves the generic as it is for the next instantiation, and g is not used
  // again once the type table may grow.
  CheckedFunctionNode node = *g;
  infer_ctx.enter_scope();
  // At this point node.type_id is still the one stored in the generic node, which is where the
  // parameters come from; it is replaced further down.
  VYN_TRY_STATUS(bind_parameters(st.type(node.type_id).generic_parameters(), arguments,
                                 node.location, ctx));
  VYN_TRY_STATUS(resolve_function_types(node, ctx));
  // The instance is registered before its body is rewritten, so that a body naming the
  // function with the same arguments finds this instance instead of starting another.
  const std::optional<ExprId> generic_body = node.body;
  // The id is the position the next push will take: with 40 types in the table it is 40.
  // Substitution has to be finished by now, since a type added between this line and the push
  // would take that position.
  node.type_id = TypeId{st.type_count()};
  st.types.push_back(Type{node});
  const DefId r = checked_program.definitions.alloc_item(CheckedDefinitionNode{node});
  VYN_TRY_STATUS(register_instance(node.type_id, generic, ctx));
  if (generic_body) {
    VYN_TRY(body, rewrite_expr(*generic_body, ctx));
    // Both stored copies were made before the new body existed and still hold the body id of the
    // generic, so the rewritten id is written to the definition and to the type.
    checked_program.modify_definition<CheckedFunctionNode>(r, [&](CheckedFunctionNode& n) { n.body = *body; });
    // The entry is fetched by id again here, because rewriting the body can add types to the
    // table.
    st.type_mut(node.type_id).get_if<CheckedFunctionNode>()->body = *body;
  }
  infer_ctx.exit_scope();
  return r;
}

// First half of a split instantiation: the new definition gets its resolved signature but keeps
// the body id of its source, which instantiate_function_body later reads and replaces. The split
// lets all methods of a trait or impl exist before one of their bodies is rewritten.
Result<DefId> TypeChecker::instantiate_function_signature(DefId def, std::vector<TypeId> arguments,
                                                          Ctx& ctx) {
  DebugSpan span(kRewriterTarget, "instantiate_function_signature");
  VYN_DEPTH_CHECK();
  SymbolTable& st = ctx.symbol_table;
  CheckedFunctionNode node = checked_program.definition_as<CheckedFunctionNode>(def);
  const TypeId f = node.type_id;
  // The copy is registered under this base and not under f itself. Both ids are read before
  // node.type_id is overwritten.
  const TypeId b = implementer.base(f);
  infer_ctx.enter_scope();
  VYN_TRY_STATUS(bind_parameters(st.type(f).generic_parameters(), arguments, node.location, ctx));
  VYN_TRY_STATUS(resolve_function_types(node, ctx));
  node.type_id = TypeId{st.type_count()};
  st.types.push_back(Type{node});
  const DefId r = checked_program.definitions.alloc_item(CheckedDefinitionNode{node});
  VYN_TRY_STATUS(register_instance(node.type_id, b, ctx));
  infer_ctx.exit_scope();
  return r;
}

// Second half of the split: def is a definition made by instantiate_function_signature, whose body
// id still names the source body. The equations bound by the calling trait or impl step must still
// be in force, as no parameters are bound here. The result replaces the body in the definition and
// in its type entry, and def itself is returned.
Result<DefId> TypeChecker::instantiate_function_body(DefId def, Ctx& ctx) {
  DebugSpan span(kRewriterTarget, "instantiate_function_body");
  VYN_DEPTH_CHECK();
  // Held by value, since rewriting the body can add definitions while this node is still in use.
  const CheckedFunctionNode node = checked_program.definition_as<CheckedFunctionNode>(def);
  infer_ctx.enter_scope();
  std::optional<ExprId> body;
  if (node.body) {
    VYN_TRY(b, rewrite_expr(*node.body, ctx));
    body = *b;
  }
  checked_program.modify_definition<CheckedFunctionNode>(def, [&](CheckedFunctionNode& n) { n.body = body; });
  auto* typed = ctx.symbol_table.type_mut(node.type_id).get_if<CheckedFunctionNode>();
  PELKO_CHECK(typed != nullptr, "a function definition's type is not a function");
  typed->body = body;
  infer_ctx.exit_scope();
  return def;
}

// Needs exactly as many arguments as the trait has parameters; a different count fails the check
// instead of returning an error. The steps depend on each other: binding comes before
// substitution, the signatures before the trait's own type, and the registration before the
// bodies.
Result<DefId> TypeChecker::instantiate_trait(TypeId generic, std::vector<TypeId> arguments, Ctx& ctx) {
  DebugSpan span(kRewriterTarget, "instantiate_trait");
  VYN_DEPTH_CHECK();
  SymbolTable& st = ctx.symbol_table;
  const auto* g = st.type(generic).get_if<CheckedTraitNode>();
  PELKO_CHECK(g != nullptr, "instantiate_trait of a type that is not a trait");
  CheckedTraitNode node = *g;
  infer_ctx.enter_context();
  const std::vector<TypeId> params = st.type(node.type_id).generic_parameters();
  PELKO_CHECK_EQ(params.size(), arguments.size(), "trait arguments and parameters differ in length");
  VYN_TRY_STATUS(bind_parameters(params, arguments, node.location, ctx));
  for (TypeId& p : node.generic_parameters) {
    VYN_TRY(r, substitute_all(p, ctx));
    p = *r;
  }
  for (auto& entry : node.associated_types) {
    VYN_TRY(r, substitute_all(entry.value.type_id, ctx));
    entry.value.type_id = *r;
  }
  // The empty list binds nothing more: the methods get their types from the equations of the
  // trait, and no argument is given to parameters of their own. The ids in the copied node then
  // name the new methods.
  for (DefId& m : node.body) {
    VYN_TRY(r, instantiate_function_signature(m, {}, ctx));
    m = *r;
  }
  // Has to follow the signature loop, because each signature adds a type. With 50 types in the
  // table and 2 methods, the signatures take 50 and 51 and the trait 52, provided substitution
  // adds none itself. add_type below picks the next position too, so the id in the node and the
  // returned one agree.
  node.type_id = TypeId{st.type_count()};
  Type built{node};
  // The instance is entered in the scope that encloses the trait's own scope. If its key is
  // already taken there, add_type fails and no definition is allocated.
  VYN_TRY(t, st.add_type(st.scope(node.scope_id).parent, built.key(), built));
  const DefId r = checked_program.definitions.alloc_item(CheckedDefinitionNode{node});
  VYN_TRY_STATUS(register_instance(*t, generic, ctx));
  // By now the trait and all its method signatures are in place, so a body may refer to the trait
  // or to a method later in the list.
  for (DefId m : node.body) VYN_TRY_STATUS(instantiate_function_body(m, ctx));
  infer_ctx.exit_context();
  return r;
}

// The arguments are matched with the generic parameters of the self type, so an impl on a type
// with two parameters takes two arguments. Unlike a function or a trait, the impl gets no type
// entry of its own, only a definition.
Result<DefId> TypeChecker::instantiate_impl(DefId def, std::vector<TypeId> arguments, Ctx& ctx) {
  DebugSpan span(kRewriterTarget, "instantiate_impl");
  VYN_DEPTH_CHECK();
  CheckedImplNode node = checked_program.definition_as<CheckedImplNode>(def);
  infer_ctx.enter_context();
  const std::vector<TypeId> params = ctx.symbol_table.type(node.self_type).generic_parameters();
  PELKO_CHECK_EQ(params.size(), arguments.size(), "impl arguments and parameters differ in length");
  VYN_TRY_STATUS(bind_parameters(params, arguments, node.location, ctx));
  // The parameters were read from the unsubstituted self type above; only after binding can it be
  // replaced by its concrete form.
  VYN_TRY(self, substitute_all(node.self_type, ctx));
  node.self_type = *self;
  for (auto& entry : node.associated_types) {
    VYN_TRY(t, associated_value_type(entry.value, ctx));
    entry.value.ty = *t;
  }
  for (DefId& m : node.body) {
    VYN_TRY(r, instantiate_function_signature(m, {}, ctx));
    m = *r;
  }
  const DefId r = checked_program.definitions.alloc_item(CheckedDefinitionNode{node});
  // Registered before the bodies are rewritten, so that member lookups made during the rewriting
  // can find the new impl and its signatures.
  VYN_TRY_STATUS(register_impl(r, ctx));
  for (DefId m : node.body) VYN_TRY_STATUS(instantiate_function_body(m, ctx));
  infer_ctx.exit_context();
  return r;
}

// Takes two argument lists, one for the parameters of the self type and one for those of the
// trait, and checks the length of each. Both are bound in the same context, so associated types
// and methods may use parameters from either side.
Result<DefId> TypeChecker::instantiate_trait_impl(DefId def, std::vector<TypeId> trait_arguments,
                                                  std::vector<TypeId> self_arguments, Ctx& ctx) {
  DebugSpan span(kRewriterTarget, "instantiate_trait_impl");
  VYN_DEPTH_CHECK();
  SymbolTable& st = ctx.symbol_table;
  CheckedTraitImplNode node = checked_program.definition_as<CheckedTraitImplNode>(def);
  infer_ctx.enter_context();
  const std::vector<TypeId> self_params = st.type(node.self_type).generic_parameters();
  PELKO_CHECK_EQ(self_params.size(), self_arguments.size(),
                "trait impl self arguments and parameters differ in length");
  VYN_TRY_STATUS(bind_parameters(self_params, self_arguments, node.location, ctx));
  const std::vector<TypeId> trait_params = st.type(node.trait_type).generic_parameters();
  PELKO_CHECK_EQ(trait_params.size(), trait_arguments.size(),
                "trait impl trait arguments and parameters differ in length");
  VYN_TRY_STATUS(bind_parameters(trait_params, trait_arguments, node.location, ctx));
  VYN_TRY(self, substitute_all(node.self_type, ctx));
  node.self_type = *self;
  // The loop reads the associated types as declared by the trait before substitution.
  // node.trait_type is replaced only after the loop.
  const TypeId trait_before = node.trait_type;
  for (auto& entry : node.associated_types) {
    VYN_TRY(x, associated_value_type(entry.value, ctx));
    const auto* trait = st.type(trait_before).get_if<CheckedTraitNode>();
    PELKO_CHECK(trait != nullptr, "a trait impl's trait type is not a trait");
    const auto* declared = trait->associated_types.find(entry.key);
    PELKO_CHECK(declared != nullptr, "the trait lacks an associated type its impl defines");
    const TypeId declared_type = declared->type_id;
    // Besides checking the value, this binds the declared associated type to it. The substitution
    // of the trait type and the method signatures below can then resolve mentions of that
    // associated type.
    if (!unify(declared_type, *x, ctx)) {
      return std::unexpected(take_unify_error_or(
          errors::TypeMismatch{entry.value.location, {entry.value.ty}, *x}));
    }
    entry.value.ty = *x;
  }
  // Placed after the loop because it needs the equations for the associated types as well as those
  // for the trait arguments.
  VYN_TRY(trait, substitute_all(node.trait_type, ctx));
  node.trait_type = *trait;
  for (DefId& m : node.body) {
    VYN_TRY(r, instantiate_function_signature(m, {}, ctx));
    m = *r;
  }
  const DefId r = checked_program.definitions.alloc_item(CheckedDefinitionNode{node});
  VYN_TRY_STATUS(register_trait_impl(r, ctx));
  for (DefId m : node.body) VYN_TRY_STATUS(instantiate_function_body(m, ctx));
  infer_ctx.exit_context();
  return r;
}

// ---- rewriting ---------------------------------------------------------------------------

template <class Id, class Node, class Walk>
Result<Id> TypeChecker::rewrite_copy(const char* span_name, Id id, vyn_common::Arena<Id, Node>& arena, Ctx& ctx,
                                     Walk walk) {
  // Common frame for expressions and statements: copy the node, let walk replace the ids inside
  // the copy, then allocate it. Since walk runs first, the children get their new ids before the
  // parent does.
  DebugSpan span(kRewriterTarget, span_name);
  // Without equations there is nothing to substitute, so the original id is returned and the whole
  // subtree is shared instead of copied. A caller cannot count on getting a new id.
  if (!infer_ctx.has_equations()) return id;
  // Instances of instances double at every level: each copy is a node of the run.
  if (!meter->charge(vyn_common::Resource::Nodes, 1)) [[unlikely]] {
    std::optional<Location> at;
    // Node types without known_location leave the position empty, so one template serves both
    // arenas.
    if constexpr (requires { arena[id].known_location(); }) at = arena[id].known_location();
    return std::unexpected(over_budget(at, ctx));
  }
  // The walk allocates into this same arena, and the source node must stay unchanged for further
  // instances, so the edits go to a local copy.
  Node copy = arena[id];
  // This and rewrite below replace the id they are given, so walk must pass them fields of the
  // copy, not of a stored node.
  auto resolve = [&](TypeId& t) -> Status {
    VYN_TRY(r, substitute_all(t, ctx));
    t = *r;
    return {};
  };
  auto rewrite = [&](ExprId& x) -> Status {
    VYN_TRY(r, rewrite_expr(x, ctx));
    x = *r;
    return {};
  };
  Status done = std::visit([&](auto& n) -> Status { return walk(n, resolve, rewrite); }, copy.kind);
  if (!done) return std::unexpected(done.error());
  return arena.alloc_item(std::move(copy));
}

// The stack is tested at each level because the recursion goes as deep as the source nests. The
// lambda below picks the work by the kind of the node; a failure at one child ends the rewriting
// of the whole tree.
Result<ExprId> TypeChecker::rewrite_expr(ExprId e, Ctx& ctx) {
  if (!vyn_common::stack_suffices()) {
    return std::unexpected(nests_too_deeply(checked_program.expressions[e].known_location(), ctx));
  }
  return rewrite_copy(
      "rewrite_expr", e, checked_program.expressions, ctx,
      [&](auto& n, const auto& resolve, const auto& rewrite) -> Status {
        auto rewrite_all = [&](std::vector<ExprId>& xs) -> Status {
          for (ExprId& x : xs) VYN_TRY_STATUS(rewrite(x));
          return {};
        };
        auto resolve_all = [&](std::vector<TypeId>& ts) -> Status {
          for (TypeId& t : ts) VYN_TRY_STATUS(resolve(t));
          return {};
        };
        using E = CheckedExprNode;
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, E::Path>) {
          CheckedPathNode& p = n.path;
          if (p.trait_type) VYN_TRY_STATUS(resolve(*p.trait_type));
          // A path through an owner is resolved again by name: the stored type belongs to the
          // member found on the unsubstituted owner, while the concrete owner may have a different
          // one. If the owner is a type parameter that became u32, the member is looked up on u32.
          if (p.owner && p.member) {
            VYN_TRY(owner, substitute_all(*p.owner, ctx));
            VYN_TRY(member, find_member(*owner, std::nullopt, *p.member, ctx));
            p.type_id = *member;
            return {};
          }
          return resolve(p.type_id);
        } else if constexpr (std::is_same_v<N, E::Value>) {
          return std::visit(
              [&](auto& v) -> Status {
                using V = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<V, CheckedValueNode::Array>) {
                  // Counted before the elements are copied, so an array that is refused costs no
                  // copies.
                  VYN_TRY_STATUS(evaluator->count_elements(v.elements.size(), v.location));
                  VYN_TRY_STATUS(resolve(v.type_id));
                  return rewrite_all(v.elements);
                } else if constexpr (std::is_same_v<V, CheckedValueNode::Tuple>) {
                  VYN_TRY_STATUS(resolve(v.type_id));
                  // Each tuple element carries a type of its own beside its expression, and both
                  // have to follow the substitution.
                  for (auto& [t, x] : v.elements) {
                    VYN_TRY_STATUS(resolve(t));
                    VYN_TRY_STATUS(rewrite(x));
                  }
                  return {};
                } else if constexpr (std::is_same_v<V, CheckedValueNode::Struct>) {
                  VYN_TRY_STATUS(resolve(v.type_id));
                  for (auto& entry : v.fields) VYN_TRY_STATUS(rewrite(entry.value));
                  return {};
                } else if constexpr (std::is_same_v<V, CheckedValueNode::TypeOnly>) {
                  return resolve(v.type_id);
                } else {
                  return {};
                }
              },
              n.value.kind);
        } else if constexpr (std::is_same_v<N, E::Binary>) {
          VYN_TRY_STATUS(resolve(n.type_id));
          VYN_TRY_STATUS(rewrite(n.lhs));
          return rewrite(n.rhs);
        } else if constexpr (std::is_same_v<N, E::Unary>) {
          VYN_TRY_STATUS(resolve(n.type_id));
          return rewrite(n.rhs);
        } else if constexpr (std::is_same_v<N, E::Cast>) {
          VYN_TRY_STATUS(rewrite(n.value));
          return resolve(n.type_id);
        } else if constexpr (std::is_same_v<N, E::Call>) {
          VYN_TRY_STATUS(resolve(n.type_id));
          VYN_TRY_STATUS(rewrite(n.callee));
          VYN_TRY_STATUS(rewrite_all(n.args));
          return resolve_all(n.generic_parameters);
        } else if constexpr (std::is_same_v<N, E::MemberCall>) {
          VYN_TRY_STATUS(resolve(n.type_id));
          VYN_TRY_STATUS(rewrite(n.callee));
          VYN_TRY_STATUS(rewrite(n.receiver));
          VYN_TRY_STATUS(rewrite_all(n.args));
          return resolve_all(n.generic_parameters);
        } else if constexpr (std::is_same_v<N, E::IndexAccess>) {
          VYN_TRY_STATUS(resolve(n.type_id));
          VYN_TRY_STATUS(rewrite(n.index));
          return rewrite(n.target);
        } else if constexpr (std::is_same_v<N, E::TupleAccess>) {
          VYN_TRY_STATUS(resolve(n.type_id));
          return rewrite(n.target);
        } else if constexpr (std::is_same_v<N, E::MemberAccess>) {
          // Read first, because rewrite replaces n.target and the type it had in the generic body
          // would then be out of reach.
          const TypeId before = checked_program.expressions[n.target].ty();
          VYN_TRY_STATUS(resolve(n.type_id));
          VYN_TRY_STATUS(rewrite(n.target));
          // A method reached through a type parameter names the trait's declaration; on the
          // type the parameter stands for it is that type's own method (or its copy of the
          // trait's default), which is the one that has the body to run.
          const SymbolTable& st = ctx.symbol_table;
          const TypeId after = checked_program.expressions[n.target].ty();
          // The lookup is repeated only if the target was a type parameter, its type did change,
          // and the member is a function. For a target of type T that became u32, a method is
          // searched again on u32; a member that is not a function keeps the type resolved above.
          if (after != before && st.type(before).template is<CheckedGenericParameter>() &&
              st.type(n.type_id).template is<CheckedFunctionNode>()) {
            VYN_TRY(member, find_member(after, std::nullopt, n.field.id, ctx));
            n.type_id = *member;
          }
          return {};
        } else if constexpr (std::is_same_v<N, E::Intrinsic>) {
          CheckedIntrinsicNode& in = n.node;
          // Only the order of rewriting is swapped; the operands keep their places in the node.
          // Operand 1 and whatever its rewriting creates are therefore allocated before operand 0.
          if (in.kind == IntrinsicKind::CSetStateHashAt && in.operands.size() == 2) {
            VYN_TRY_STATUS(rewrite(in.operands[1]));
            VYN_TRY_STATUS(rewrite(in.operands[0]));
          } else {
            VYN_TRY_STATUS(rewrite_all(in.operands));
          }
          if (in.kind == IntrinsicKind::MemSizeOf) VYN_TRY_STATUS(resolve(in.query_type));
          return resolve(in.type_id);
        } else if constexpr (std::is_same_v<N, E::LambdaFunction>) {
          return {};
        } else if constexpr (std::is_same_v<N, E::BlockExpr>) {
          VYN_TRY_STATUS(resolve(n.type_id));
          for (StmtId& s : n.stmts) {
            VYN_TRY(r, rewrite_stmt(s, ctx));
            s = *r;
          }
          if (n.expr) VYN_TRY_STATUS(rewrite(*n.expr));
          return {};
        } else if constexpr (std::is_same_v<N, E::IfExpr>) {
          VYN_TRY_STATUS(resolve(n.type_id));
          // Serves the if branch and each else-if branch alike: type, predicate, then body.
          auto branch = [&](CheckedCase& c) -> Status {
            VYN_TRY_STATUS(resolve(c.type_id));
            VYN_TRY_STATUS(rewrite(c.predicate));
            return rewrite(c.body);
          };
          VYN_TRY_STATUS(branch(n.if_branch));
          for (CheckedCase& c : n.elseif_branches) VYN_TRY_STATUS(branch(c));
          if (n.else_branch) VYN_TRY_STATUS(rewrite(*n.else_branch));
          return {};
        } else {
          // The match expression is what remains. A kind newly added to CheckedExprNode would also
          // land here and fail to compile unless it has these members, so it needs a branch of its
          // own above.
          VYN_TRY_STATUS(resolve(n.type_id));
          VYN_TRY_STATUS(rewrite(n.scrutinee));
          for (CheckedMatchArm& arm : n.arms) {
            // An arm may have no pattern, and then only its body is rewritten.
            if (arm.pattern) VYN_TRY_STATUS(rewrite(*arm.pattern));
            VYN_TRY_STATUS(rewrite(arm.body));
          }
          return {};
        }
      });
}

// Makes no stack test of its own: nested statements are reached through a block expression, so
// each further level passes the test in rewrite_expr.
Result<StmtId> TypeChecker::rewrite_stmt(StmtId s, Ctx& ctx) {
  using S = CheckedStmtNode;
  return rewrite_copy(
      "rewrite_stmt", s, checked_program.statements, ctx,
      [&](auto& n, const auto& resolve, const auto& rewrite) -> Status {
        using N = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<N, S::While>) {
          VYN_TRY_STATUS(resolve(n.type_id));
          VYN_TRY_STATUS(rewrite(n.predicate));
          return rewrite(n.body);
        } else if constexpr (std::is_same_v<N, S::For>) {
          VYN_TRY_STATUS(rewrite(n.start));
          VYN_TRY_STATUS(rewrite(n.end));
          return rewrite(n.body);
        } else if constexpr (std::is_same_v<N, S::Assignment>) {
          VYN_TRY_STATUS(resolve(n.type_id));
          VYN_TRY_STATUS(rewrite(n.target));
          return rewrite(n.value);
        } else if constexpr (std::is_same_v<N, S::Variable>) {
          VYN_TRY_STATUS(resolve(n.type_id));
          return rewrite(n.value);
        } else if constexpr (std::is_same_v<N, S::Definition>) {
          return {};
        } else if constexpr (std::is_same_v<N, S::Expression>) {
          return rewrite(n.expr);
        } else if constexpr (std::is_same_v<N, S::Return>) {
          if (n.value) return rewrite(*n.value);
          return {};
        } else {
          // The last kind wraps a variant of its own. Only the two assertions hold expressions to
          // rewrite; its other alternatives are kept as copied.
          return std::visit(
              [&](auto& k) -> Status {
                using K = std::decay_t<decltype(k)>;
                if constexpr (std::is_same_v<K, CheckedIntrinsicStmt::Assert>) {
                  return rewrite(k.predicate);
                } else if constexpr (std::is_same_v<K, CheckedIntrinsicStmt::AssertEq>) {
                  VYN_TRY_STATUS(rewrite(k.left));
                  return rewrite(k.right);
                } else {
                  return {};
                }
              },
              n.stmt.kind);
        }
      });
}

}  // namespace vyn_sema
