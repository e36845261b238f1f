// The expression rules: dispatch, paths, values, operators, casts, tuples, indexing,
// member access, calls, lambdas, if and match.

#include "rules_internal.hpp"

namespace vyn_sema {

using namespace rules_detail;
using vyn_ast::BinaryOperator;
using Syntax = vyn_ast::ExprNode<SymFeltRef>;

namespace rules_detail {

// Binds a generic parameter list to the type arguments written in the source, pairing them by
// position. Fewer arguments than parameters is accepted: with three parameters and one argument,
// only params[0] is unified here and the other two are left for inference from fields or call
// arguments. More arguments than parameters is an error, and that check also keeps params[i] in
// range.
Status bind_explicit_generics(TypeChecker& tc, const std::vector<TypeId>& params,
                              const std::vector<vyn_ast::UncheckedType>& args, const Location& location,
                              bool parameter_expected, Ctx& ctx) {
  if (args.size() > params.size()) return fail(generic_count_error(location, params.size(), args.size()));
  for (std::size_t i = 0; i < args.size(); ++i) {
    VYN_RULE_TRY(t, tc.typecheck(args[i], ctx));
    // Unification can fail when a parameter is already bound to something else. The flag only
    // decides which side the error calls expected: the parameter for calls, the written argument
    // for struct values. The check itself is the same.
    if (!tc.unify(params[i], *t, ctx)) {
      return parameter_expected ? fail(unify_failure(tc, location, {params[i]}, *t))
                                : fail(unify_failure(tc, location, {*t}, params[i]));
    }
  }
  return {};
}

}  // namespace rules_detail

namespace {

// The first of the candidates that t unifies with, trying them in order.
std::optional<TypeId> first_unifying(TypeChecker& tc, TypeId t, std::initializer_list<TypeId> candidates, Ctx& ctx) {
  // Order matters when t could unify with more than one candidate, because the first success wins
  // and the later ones are not tried.
  for (TypeId c : candidates) {
    if (tc.unify(t, c, ctx)) return c;
    // A miss here is just a trial, so the error recorded by unify is cleared. When no candidate
    // fits, unify_error is therefore empty, which is why callers report through mismatch and not
    // unify_failure.
    tc.unify_error.reset();
  }
  return std::nullopt;
}

template <class T>
const T& syntax_as(Ctx& ctx, ExprId e) {
  const T* node = ctx.program().expressions[e].get_if<T>();
  PELKO_CHECK(node != nullptr, "expression " + vyn_ast::debug_string(e) + " is not of the expected kind");
  return *node;
}

// Resolves the path and turns it into a checked node. References are recorded for the variable, if
// the path names one, and for the type. Both are read from r before the final line moves it out.
Result<CheckedExprNode> visit_path(TypeChecker& tc, const PathNode& path, Ctx& ctx) {
  DebugSpan span(kTarget, "visit_path");
  VYN_RULE_TRY(r, tc.resolve_path(path, ctx));
  if (r->variable) ctx.add_reference(ReferenceId::variable(*r->variable), path.location, false);
  add_type_reference(ctx, r->type_id, path.location);
  // The node carries the place where the path is used, since parents such as visit_struct_value
  // take error and reference locations from it.
  r->location = path.location;
  return CheckedExprNode{CheckedExprNode::Path{std::move(*r)}};
}

// Checks a struct literal against its declaration. Field initialisers are unified first, explicit
// generics second, and only then is the struct type substituted, so the resulting type reflects
// both sources of bindings.
Result<CheckedExprNode> visit_struct_value(TypeChecker& tc, const vyn_ast::ValueNode<SymFeltRef>::Struct& sv,
                                           Ctx& ctx) {
  SymbolTable& st = ctx.symbol_table;
  VYN_RULE_TRY(path, tc.visit_expr(sv.path, ctx));
  const TypeId s = path->ty();
  // The field list is taken from the base type d, while s is the type the path itself resolved to.
  const TypeId d = tc.implementer.base(s);
  const auto* def = st.type(d).get_if<CheckedStructNode>();
  if (def == nullptr) return fail(Error::message("Expected struct type"));
  // Copied because visiting the initialisers can add types to the table that def points into, as
  // tuples and lambdas do.
  const CheckedStructNode node = *def;
  // Equal counts here, plus the lookup of every declared name below, mean that no field is missing
  // and no undeclared one slips through. With fields a and b, a literal giving a and c passes the
  // count but fails on b.
  if (node.fields.size() != sv.fields.size()) {
    return fail(Error::message("Expected " + std::to_string(node.fields.size()) + " fields for Struct " +
                               std::string(ctx.program().interner[node.name.id].text()) + " but found " +
                               std::to_string(sv.fields.size()) + " fields"));
  }
  IdentMap<ExprId> fields;
  fields.reserve(node.fields.size());
  // Walks the declaration, not the literal, so initialisers are checked and appended in declared
  // order whatever order the source uses.
  for (const auto& [name, field] : node.fields) {
    const ExprId* init = sv.fields.find(name);
    if (init == nullptr) return fail(Error(errors::UnresolvedMember{sv.location, name.id}));
    VYN_RULE_TRY(e, tc.visit_expr(*init, ctx));
    const TypeId et = e->ty();
    if (!tc.unify(field.ty, et, ctx)) return fail(unify_failure(tc, e->location(), {field.ty}, et));
    fields.try_emplace(name, append(tc, std::move(*e)));
  }
  // Runs after the fields, so an explicit argument that contradicts a type inferred from a field
  // fails here. The error then names the written argument as the expected type.
  VYN_RULE_TRY_STATUS(bind_explicit_generics(tc, node.generic_parameters, sv.generic_parameters, sv.location,
                                             /*parameter_expected=*/false, ctx));
  VYN_RULE_TRY(r, tc.substitute_all(d, ctx));
  add_type_reference(ctx, d, path->location());
  return CheckedExprNode{CheckedExprNode::Value{CheckedValueNode{CheckedValueNode::Struct{std::move(fields), *r, sv.location}}}};
}

// Literals of the three scalar kinds map straight to checked nodes. Structs have their own rule,
// and what remains must be an array, since std::get throws for any other alternative.
Result<CheckedExprNode> visit_value(TypeChecker& tc, const vyn_ast::ValueNode<SymFeltRef>& value, Ctx& ctx) {
  DebugSpan span(kTarget, "visit_value");
  using V = vyn_ast::ValueNode<SymFeltRef>;
  if (const auto* f = std::get_if<V::Felt>(&value.value)) {
    return CheckedExprNode{CheckedExprNode::Value{CheckedValueNode{CheckedValueNode::Felt{f->value, f->location}}}};
  }
  if (const auto* b = std::get_if<V::Bool>(&value.value)) {
    return CheckedExprNode{CheckedExprNode::Value{CheckedValueNode{CheckedValueNode::Bool{b->value, b->location}}}};
  }
  if (const auto* u = std::get_if<V::U32>(&value.value)) {
    return CheckedExprNode{CheckedExprNode::Value{CheckedValueNode{CheckedValueNode::U32{u->value, u->location}}}};
  }
  if (const auto* sv = std::get_if<V::Struct>(&value.value)) return visit_struct_value(tc, *sv, ctx);
  const auto& a = std::get<V::Array>(value.value);
  // UNKNOWN stands in as the previous type for the first element. An empty array never replaces
  // it, so its inner type is then unified with UNKNOWN.
  TypeId prev = builtin::UNKNOWN;
  std::vector<ExprId> elements;
  elements.reserve(a.elements.size());
  for (ExprId el : a.elements) {
    VYN_RULE_TRY(e, tc.visit_expr(el, ctx));
    const TypeId et = e->ty();
    // Each element is compared with the one before it, not with a fixed first type, so a mismatch
    // is reported at the first element that differs from its neighbour.
    if (!tc.unify(et, prev, ctx)) return fail(unify_failure(tc, e->location(), {prev}, et));
    prev = et;
    elements.push_back(append(tc, std::move(*e)));
  }
  SymbolTable& st = ctx.symbol_table;
  // Array types are built by instantiating the predeclared generic Array: its inner and size
  // parameters are unified with this literal's, then the whole type is substituted. A missing or
  // wrong built-in is an internal error, not a user error, hence the checks.
  const auto array_id = st.get_type_id(ScopeId::primitive(), vyn_ast::predeclared::ARRAY);
  PELKO_CHECK(array_id.has_value(), "no built-in Array type in the primitive scope");
  const auto* array = st.type(*array_id).get_if<CheckedArrayNode>();
  PELKO_CHECK(array != nullptr, "the built-in Array type is not an array");
  const CheckedArrayNode generic = *array;
  // The length is part of the type, so it is turned into a constant type of its own before it can
  // be unified with the size parameter.
  VYN_RULE_TRY(c, tc.populate_constant(ConstValue{ConstValue::U32{a.count}}, ctx));
  if (!tc.unify(generic.inner_ty, prev, ctx)) return fail(unify_failure(tc, a.location, {generic.inner_ty}, prev));
  if (!tc.unify(generic.size_ty, *c, ctx)) return fail(unify_failure(tc, a.location, {generic.size_ty}, *c));
  VYN_RULE_TRY(t, tc.substitute_all(*array_id, ctx));
  return CheckedExprNode{CheckedExprNode::Value{CheckedValueNode{CheckedValueNode::Array{std::move(elements), *t, a.location}}}};
}

// ---- operators -----------------------------------------------------------------------------

Result<CheckedExprNode> visit_binary(TypeChecker& tc, const vyn_ast::BinaryNode& b, Ctx& ctx) {
  // Both operands must first unify with each other, so testing the left type against the
  // operator's candidates covers the right one too. Comparisons yield BOOL whatever the operands
  // are; the arithmetic group and BitXor yield the operand type.
  DebugSpan span(kTarget, "visit_binary");
  VYN_RULE_TRY(lhs, tc.visit_expr(b.lhs, ctx));
  VYN_RULE_TRY(rhs, tc.visit_expr(b.rhs, ctx));
  const TypeId l = lhs->ty(), r = rhs->ty();
  if (!tc.unify(l, r, ctx)) return fail(unify_failure(tc, rhs->location(), {l}, r));
  using enum BinaryOperator;
  const TypeId F = builtin::FELT, U = builtin::U32, B = builtin::BOOL;
  std::optional<TypeId> result;
  std::vector<TypeId> expected;
  switch (b.op) {
    // The one group that accepts all three scalars and also returns the operand type: u32 with u32
    // misses FELT, matches U32 and gives U32.
    case BitXor:
      result = first_unifying(tc, l, {F, U, B}, ctx);
      expected = {F, U, B};
      break;
    case And:
    case Or:
      result = first_unifying(tc, l, {B}, ctx);
      expected = {B};
      break;
    case Eq:
    case Neq:
      // The matched candidate is only a yes or no here. Two felts compare to BOOL, and an operand
      // that unifies with none of the three leaves result empty.
      if (first_unifying(tc, l, {B, F, U}, ctx)) result = B;
      expected = {B, F, U};
      break;
    case Lt:
    case Lte:
    case Gt:
    case Gte:
      if (first_unifying(tc, l, {F, U}, ctx)) result = B;
      expected = {F, U};
      break;
    // Every operator not listed above lands here, so a new one is treated as arithmetic on felt or
    // u32 unless it gets its own case. Two bools match neither candidate and are rejected.
    default:
      result = first_unifying(tc, l, {F, U}, ctx);
      expected = {F, U};
      break;
  }
  // No candidate matched. The expected list is set in every case of the switch so that this error
  // can name the accepted types.
  if (!result) return fail(mismatch(b.location, std::move(expected), l));
  const ExprId i = append(tc, std::move(*lhs));
  const ExprId j = append(tc, std::move(*rhs));
  VYN_RULE_TRY(t, tc.substitute_all(*result, ctx));
  return CheckedExprNode{CheckedExprNode::Binary{i, j, b.op, *t, b.location}};
}

// The operator picks the accepted operand types: Neg takes only felt, every other operator takes
// bool or felt. The result keeps the operand's type.
Result<CheckedExprNode> visit_unary(TypeChecker& tc, const vyn_ast::UnaryNode& u, Ctx& ctx) {
  DebugSpan span(kTarget, "visit_unary");
  VYN_RULE_TRY(operand, tc.visit_expr(u.rhs, ctx));
  const TypeId s = operand->ty();
  if (u.op == vyn_ast::UnaryOperator::Neg) {
    if (!first_unifying(tc, s, {builtin::FELT}, ctx)) return fail(mismatch(u.location, {builtin::FELT}, s));
  } else if (!first_unifying(tc, s, {builtin::BOOL, builtin::FELT}, ctx)) {
    return fail(mismatch(u.location, {builtin::FELT, builtin::BOOL}, s));
  }
  const ExprId i = append(tc, std::move(*operand));
  VYN_RULE_TRY(t, tc.substitute_all(s, ctx));
  return CheckedExprNode{CheckedExprNode::Unary{i, u.op, *t, u.location}};
}

// Requires each side separately to be one of the three scalars. The two types are never unified
// with each other, since a cast exists to change the type: felt to u32 passes because each matches
// a candidate of its own.
Result<CheckedExprNode> visit_cast(TypeChecker& tc, const vyn_ast::CastNode& c, Ctx& ctx) {
  DebugSpan span(kTarget, "visit_cast");
  VYN_RULE_TRY(value, tc.visit_expr(c.value, ctx));
  const TypeId o = value->ty();
  VYN_RULE_TRY(t, tc.typecheck(c.target_type, ctx));
  const bool ok = first_unifying(tc, o, {builtin::FELT, builtin::BOOL, builtin::U32}, ctx) &&
                  first_unifying(tc, *t, {builtin::FELT, builtin::BOOL, builtin::U32}, ctx);
  if (!ok) return fail(mismatch(c.location, {*t}, o));
  const ExprId i = append(tc, std::move(*value));
  return CheckedExprNode{CheckedExprNode::Cast{i, *t, c.location}};
}

// ---- tuples, indexing and members ---------------------------------------------------------

Result<CheckedExprNode> visit_tuple(TypeChecker& tc, const vyn_ast::TupleExprNode& t, Ctx& ctx) {
  // Visits all elements before appending any, keeping their types in tuple.elements and their
  // nodes in a parallel vector. An empty tuple goes through the same path and gets a tuple type
  // with no elements.
  DebugSpan span(kTarget, "visit_tuple");
  std::vector<CheckedExprNode> nodes;
  nodes.reserve(t.elements.size());
  Type::Tuple tuple;
  for (ExprId e : t.elements) {
    VYN_RULE_TRY(n, tc.visit_expr(e, ctx));
    tuple.elements.push_back(n->ty());
    nodes.push_back(std::move(*n));
  }
  // Copied, not moved, because the loop below still reads tuple.elements to pair each type with
  // its expression.
  Type built{tuple};
  // The type is looked up by its key in the primitive scope and added only if absent, so tuples
  // whose keys are equal share one type id.
  VYN_RULE_TRY(id, ctx.symbol_table.get_or_add_type(ScopeId::primitive(), built.key(), built));
  std::vector<std::pair<TypeId, ExprId>> pairs;
  pairs.reserve(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) pairs.emplace_back(tuple.elements[i], append(tc, std::move(nodes[i])));
  return CheckedExprNode{CheckedExprNode::Value{CheckedValueNode{CheckedValueNode::Tuple{std::move(pairs), *id, t.location}}}};
}

Result<CheckedExprNode> visit_tuple_access(TypeChecker& tc, const vyn_ast::TupleAccessNode& a, Ctx& ctx) {
  DebugSpan span(kTarget, "visit_tuple_access");
  VYN_RULE_TRY(target, tc.visit_expr(a.target, ctx));
  const auto* tuple = ctx.symbol_table.type(target->ty()).get_if<Type::Tuple>();
  if (tuple == nullptr) return fail(Error::message("Expected tuple type"));
  // Valid indices run from 0 to size minus 1: for three elements, 2 is accepted and 3 is reported
  // as out of bounds.
  if (a.index >= tuple->elements.size()) {
    return fail(Error(errors::IndexOutOfBounds{a.location, a.index, tuple->elements.size()}));
  }
  // Copied out before append and substitute_all run, so nothing below depends on the pointer into
  // the type table.
  const TypeId element = tuple->elements[a.index];
  const ExprId i = append(tc, std::move(*target));
  VYN_RULE_TRY(t, tc.substitute_all(element, ctx));
  return CheckedExprNode{CheckedExprNode::TupleAccess{i, a.index, *t, a.location}};
}

// The target's own type must be an array, and the index must unify with FELT. The result is the
// array's inner type after substitution.
Result<CheckedExprNode> visit_index_access(TypeChecker& tc, const vyn_ast::IndexAccessNode& a, Ctx& ctx) {
  DebugSpan span(kTarget, "visit_index_access");
  VYN_RULE_TRY(target, tc.visit_expr(a.target, ctx));
  VYN_RULE_TRY(index, tc.visit_expr(a.index, ctx));
  const TypeId t = target->ty();
  const auto* array = ctx.symbol_table.type(t).get_if<CheckedArrayNode>();
  if (array == nullptr) return fail(mismatch(a.location, {TypeId{7}}, t));
  // Taken by value while the pointer is fresh; the unification and appends that follow work only
  // with this copy.
  const TypeId element = array->inner_ty;
  const TypeId it = index->ty();
  if (!tc.unify(it, builtin::FELT, ctx)) return fail(unify_failure(tc, index->location(), {builtin::FELT}, it));
  const ExprId i = append(tc, std::move(*target));
  const ExprId j = append(tc, std::move(*index));
  VYN_RULE_TRY(r, tc.substitute_all(element, ctx));
  return CheckedExprNode{CheckedExprNode::IndexAccess{i, j, *r, a.location}};
}

// Resolves a name after a dot. Directly under a member call, members found by find_member come
// first and struct fields are the fallback; anywhere else only struct fields are considered.
Result<CheckedExprNode> visit_member_access(TypeChecker& tc, const vyn_ast::MemberAccessNode& a, Ctx& ctx) {
  DebugSpan span(kTarget, "visit_member_access");
  VYN_RULE_TRY(target, tc.visit_expr(a.target, ctx));
  const TypeId t = target->ty();
  SymbolTable& st = ctx.symbol_table;
  // This relies on visit_expr having pushed the current node before dispatch, so entry 1 is its
  // parent. The size test keeps that lookup off a stack holding only this node.
  const bool in_member_call =
      ctx.node_stack.size() >= 2 && ctx.ancestor_node_type(1) == vyn_ast::NodeType::MemberCallExpr;
  if (in_member_call) {
    if (auto m = tc.find_member(t, std::nullopt, a.field.id, ctx)) {
      add_type_reference(ctx, *m, a.field.location);
      // The access check runs only for a member that is not public, and receives the target
      // expression rather than its type.
      if (!st.type(*m).is_public() && !tc.typecheck_member_access(a.target, ctx)) {
        return fail(Error(errors::MemberNotPublic{a.location, *m, a.field.id}));
      }
      const ExprId i = append(tc, std::move(*target));
      // The member's type goes out as found, without substitution, because visit_member_call still
      // has to read its signature and bind its generics.
      return CheckedExprNode{CheckedExprNode::MemberAccess{i, a.field, *m, a.location}};
    }
    // Not finding a member is not final, so the error left by the search is cleared before the
    // field lookup.
    tc.unify_error.reset();
  }
  const auto* s = st.type(t).get_if<CheckedStructNode>();
  // A target that is not a struct and a struct without this field both end as a null field, and so
  // give the same unresolved member error.
  const CheckedStructField* field = s != nullptr ? s->fields.find(a.field) : nullptr;
  if (field == nullptr) return fail(Error(errors::UnresolvedMember{a.location, a.field.id}));
  const TypeId f = field->ty;
  add_type_reference(ctx, f, a.field.location);
  if (field->visibility == Visibility::Private && !tc.typecheck_member_access(a.target, ctx)) {
    return fail(Error(errors::MemberNotPublic{a.location, t, a.field.id}));
  }
  const ExprId i = append(tc, std::move(*target));
  VYN_RULE_TRY(r, tc.substitute_all(f, ctx));
  return CheckedExprNode{CheckedExprNode::MemberAccess{i, a.field, *r, a.location}};
}

// ---- calls ---------------------------------------------------------------------------------

bool is_callable(const Type& t) {
  // Guards the calls to signature and generic_parameters in both call rules, which run only on one
  // of these three kinds.
  return t.is<CheckedFunctionNode>() || t.is<CheckedLambdaFunctionNode>() || t.is<CheckedFunctionSignature>();
}

// Resolves each generic parameter to what inference bound it to, in the same order as g. It must
// run after the arguments are unified, otherwise parameters inferred from them would not be
// settled yet.
Result<std::vector<TypeId>> substituted_generics(TypeChecker& tc, const std::vector<TypeId>& g, Ctx& ctx) {
  std::vector<TypeId> out;
  out.reserve(g.size());
  for (TypeId t : g) {
    VYN_RULE_TRY(r, tc.substitute_type(t, ctx));
    out.push_back(*r);
  }
  return out;
}

// Checks a plain call in a fixed order: callee, explicit generics, argument count, arguments, then
// substitution. Explicit generics are bound before the arguments, so an argument that disagrees
// with a written type fails at its own unification.
Result<CheckedExprNode> visit_call(TypeChecker& tc, const vyn_ast::CallNode& c, Ctx& ctx) {
  DebugSpan span(kTarget, "visit_call");
  VYN_RULE_TRY(callee, tc.visit_expr(c.callee, ctx));
  const TypeId ct = callee->ty();
  SymbolTable& st = ctx.symbol_table;
  if (!is_callable(st.type(ct))) return fail(Error::message("Expected function type"));
  // The generics and the signature below are held by value, since visiting arguments can add types
  // to the table.
  const std::vector<TypeId> g = st.type(ct).generic_parameters();
  VYN_RULE_TRY_STATUS(bind_explicit_generics(tc, g, c.generic_parameters, c.location, true, ctx));
  const CheckedFunctionSignature sig = st.type(ct).signature();
  // Must come before the argument loop, which indexes sig.parameters by argument position.
  if (c.args.size() != sig.parameters.size()) {
    return fail(Error(errors::InvalidFunctionArguments{c.location, ct, std::to_string(sig.parameters.size()) + " parameters",
                                                       std::to_string(c.args.size())}));
  }
  std::vector<CheckedExprNode> args;
  args.reserve(c.args.size());
  for (std::size_t j = 0; j < c.args.size(); ++j) {
    VYN_RULE_TRY(a, tc.visit_expr(c.args[j], ctx));
    const TypeId at = a->ty();
    if (!tc.unify(sig.parameters[j], at, ctx)) return fail(unify_failure(tc, c.location, {sig.parameters[j]}, at));
    args.push_back(std::move(*a));
  }
  const ExprId callee_index = append(tc, std::move(*callee));
  // The callee is rewritten only after every argument has been unified, so that the bindings they
  // produced are available to it.
  VYN_RULE_TRY(rewritten, tc.rewrite_expr(callee_index, ctx));
  VYN_RULE_TRY(generics, substituted_generics(tc, g, ctx));
  std::vector<ExprId> arg_ids = append_all(tc, std::move(args));
  VYN_RULE_TRY(ret, tc.substitute_all(sig.return_type, ctx));
  return CheckedExprNode{CheckedExprNode::Call{*rewritten, std::move(*generics), std::move(arg_ids), *ret, c.location}};
}

// Like visit_call, but the receiver fills the first parameter and written argument i is matched
// with parameter i + 1. A signature with three parameters therefore takes two written arguments.
Result<CheckedExprNode> visit_member_call(TypeChecker& tc, const vyn_ast::MemberCallNode& c, Ctx& ctx) {
  DebugSpan span(kTarget, "visit_member_call");
  VYN_RULE_TRY(callee, tc.visit_expr(c.callee, ctx));
  const TypeId ct = callee->ty();
  SymbolTable& st = ctx.symbol_table;
  if (!is_callable(st.type(ct))) return fail(Error::message("Expected function type"));
  const std::vector<TypeId> g = st.type(ct).generic_parameters();
  VYN_RULE_TRY_STATUS(bind_explicit_generics(tc, g, c.generic_parameters, c.location, true, ctx));
  const CheckedFunctionSignature sig = st.type(ct).signature();
  // One argument per parameter after the receiver: a short call would leave parameters
  // unbound and a long one would run past them.
  if (c.args.size() + 1 != sig.parameters.size()) {
    // Both numbers count the receiver: one written argument against three parameters is reported
    // as 3 expected and 2 found.
    return fail(Error(errors::InvalidFunctionArguments{c.location, ct, std::to_string(sig.parameters.size()) + " parameters",
                                                       std::to_string(c.args.size() + 1)}));
  }
  VYN_RULE_TRY(receiver, tc.visit_expr(c.receiver, ctx));
  const TypeId rt = receiver->ty();
  // Index 0 exists because the count check passed: the parameter count equals the written
  // arguments plus one, so it is at least 1.
  if (!tc.unify(sig.parameters[0], rt, ctx)) return fail(unify_failure(tc, c.location, {sig.parameters[0]}, rt));
  const ExprId receiver_index = append(tc, std::move(*receiver));
  std::vector<CheckedExprNode> args;
  args.reserve(c.args.size());
  for (std::size_t i = 0; i < c.args.size(); ++i) {
    VYN_RULE_TRY(a, tc.visit_expr(c.args[i], ctx));
    const TypeId at = a->ty();
    if (!tc.unify(sig.parameters[i + 1], at, ctx)) {
      return fail(unify_failure(tc, c.location, {sig.parameters[i + 1]}, at));
    }
    args.push_back(std::move(*a));
  }
  const ExprId callee_index = append(tc, std::move(*callee));
  VYN_RULE_TRY(generics, substituted_generics(tc, g, ctx));
  std::vector<ExprId> arg_ids = append_all(tc, std::move(args));
  VYN_RULE_TRY(ret, tc.substitute_all(sig.return_type, ctx));
  return CheckedExprNode{CheckedExprNode::MemberCall{callee_index, receiver_index, std::move(*generics),
                                                     std::move(arg_ids), *ret, c.location}};
}

// ---- lambdas ---------------------------------------------------------------------------------

Result<CheckedExprNode> visit_lambda_function(TypeChecker& tc, const vyn_ast::LambdaFunctionNode& l, Ctx& ctx) {
  // Opens a scope, declares the parameters in it, then checks the body there, so the body can
  // resolve them by name. The lambda's type is registered last, once parameters, return type and
  // body are known.
  DebugSpan span(kTarget, "visit_lambda_function");
  SymbolTable& st = ctx.symbol_table;
  st.start_scope(ScopeKind::Lambda);
  const ScopeId s = st.require_current_scope();
  std::vector<CheckedFunctionParameter> params;
  params.reserve(l.parameters.size());
  for (const vyn_ast::FunctionParameter& p : l.parameters) {
    VYN_RULE_TRY(t, tc.typecheck(p.ty, ctx));
    const auto var = st.declare_variable(Variable{p.name, *t, s, p.location, p.qualifier});
    // Declaration yields nothing when the name is already taken in the scope, so two parameters
    // with the same name stop here.
    if (!var) return fail(Error(errors::VariableAlreadyDefined{l.location, p.name.id}));
    ctx.add_reference(ReferenceId::variable(*var), p.name.location, false);
    params.push_back(CheckedFunctionParameter{p.name, p.qualifier, *t, p.location});
  }
  // A missing annotation means void; the return type is not inferred from the body. The body must
  // then unify with VOID.
  TypeId r = builtin::VOID;
  if (l.return_type) {
    VYN_RULE_TRY(t, tc.typecheck(*l.return_type, ctx));
    r = *t;
  }
  VYN_RULE_TRY(body, tc.visit_expr(l.body, ctx));
  const TypeId bt = body->ty();
  if (!tc.unify(r, bt, ctx)) return fail(unify_failure(tc, l.location, {r}, bt));
  const IdentId name = ctx.program().interner.intern_lambda();
  const ExprId body_index = append(tc, std::move(*body));
  // The type id is provisional: the current type count, taken as the id the next added type will
  // get. The table's copy is built with it, so no type should be added between here and add_type.
  CheckedLambdaFunctionNode node{Identifier{name, l.location}, std::move(params), body_index, r, s,
                                 TypeId{st.type_count()}, l.location};
  Type built{node};
  // Registered in the parent scope because the lambda's own scope is popped just below, while its
  // type is used by the enclosing code.
  VYN_RULE_TRY(added, st.add_type(st.scope(s).parent, built.key(), built));
  node.type_id = *added;
  st.pop_scope();
  return CheckedExprNode{CheckedExprNode::LambdaFunction{std::move(node)}};
}

// ---- if and match ----------------------------------------------------------------------------

Result<CheckedExprNode> visit_if_expr(TypeChecker& tc, const vyn_ast::IfExprNode& n, Ctx& ctx) {
  // The first body sets the type, and every further branch must unify with it. Every predicate
  // must unify with BOOL.
  DebugSpan span(kTarget, "visit_if_expr");
  VYN_RULE_TRY(pred, tc.visit_expr(n.if_branch.predicate, ctx));
  const TypeId pt = pred->ty();
  if (!tc.unify(pt, builtin::BOOL, ctx)) return fail(unify_failure(tc, n.location, {builtin::BOOL}, pt));
  VYN_RULE_TRY(body, tc.visit_expr(n.if_branch.body, ctx));
  const TypeId r = body->ty();
  const ExprId pi = append(tc, std::move(*pred));
  const ExprId bi = append(tc, std::move(*body));
  CheckedCase if_branch{pi, builtin::BOOL, bi};
  std::vector<CheckedCase> elseifs;
  elseifs.reserve(n.elseif_branches.size());
  for (const vyn_ast::Case& c : n.elseif_branches) {
    VYN_RULE_TRY(p, tc.visit_expr(c.predicate, ctx));
    const TypeId ct = p->ty();
    if (!tc.unify(ct, builtin::BOOL, ctx)) return fail(unify_failure(tc, c.location, {builtin::BOOL}, ct));
    VYN_RULE_TRY(b, tc.visit_expr(c.body, ctx));
    const TypeId bt = b->ty();
    if (!tc.unify(bt, r, ctx)) return fail(unify_failure(tc, c.location, {bt}, r));
    const ExprId i = append(tc, std::move(*p));
    const ExprId j = append(tc, std::move(*b));
    elseifs.push_back(CheckedCase{i, builtin::BOOL, j});
  }
  std::optional<ExprId> else_index;
  if (n.else_branch) {
    VYN_RULE_TRY(e, tc.visit_expr(*n.else_branch, ctx));
    const TypeId et = e->ty();
    if (!tc.unify(et, r, ctx)) return fail(unify_failure(tc, n.location, {r}, et));
    else_index = append(tc, std::move(*e));
  }
  // Substituted after all branches, so bindings made while unifying a later branch also show in
  // the final type.
  VYN_RULE_TRY(t, tc.substitute_all(r, ctx));
  return CheckedExprNode{CheckedExprNode::IfExpr{if_branch, std::move(elseifs), else_index, *t, n.location}};
}

// Patterns must unify with the scrutinee's type and arm bodies with the first arm's type. A match
// without arms keeps VOID as its type.
Result<CheckedExprNode> visit_match(TypeChecker& tc, const vyn_ast::MatchNode& m, Ctx& ctx) {
  DebugSpan span(kTarget, "visit_match");
  VYN_RULE_TRY(scrutinee, tc.visit_expr(m.scrutinee, ctx));
  const TypeId t = scrutinee->ty();
  // Compares ids instead of unifying, so the scrutinee's type must already be one of the three
  // scalars; it is not bound to one here.
  if (t != builtin::BOOL && t != builtin::FELT && t != builtin::U32) {
    return fail(mismatch(m.location, {builtin::FELT, builtin::BOOL, builtin::U32}, t));
  }
  TypeId r = builtin::VOID;
  std::vector<CheckedMatchArm> arms;
  arms.reserve(m.arms.size());
  std::optional<CheckedMatchArm> wildcard;
  bool first = true;
  for (const vyn_ast::MatchArm& arm : m.arms) {
    std::optional<ExprId> pattern;
    // A wildcard leaves pattern empty, which is how the checked arm is told apart from the others
    // below. A second one is an error.
    if (const auto* w = std::get_if<vyn_ast::MatchPattern::PlaceHolder>(&arm.pattern.pattern)) {
      if (wildcard) return fail(Error(errors::DuplicateWildcard{w->location}));
    } else {
      const auto& v = std::get<vyn_ast::MatchPattern::Value>(arm.pattern.pattern);
      VYN_RULE_TRY(p, tc.visit_expr(v.expr, ctx));
      const TypeId pt = p->ty();
      if (!tc.unify(t, pt, ctx)) return fail(unify_failure(tc, p->location(), {t}, pt));
      pattern = append(tc, std::move(*p));
    }
    VYN_RULE_TRY(b, tc.visit_expr(arm.body, ctx));
    const TypeId bt = b->ty();
    // The flag is needed because VOID is only a starting value: the first body replaces it, and
    // unifying against it would reject other types.
    if (first) {
      r = bt;
      first = false;
    } else if (!tc.unify(r, bt, ctx)) {
      return fail(unify_failure(tc, b->location(), {r}, bt));
    }
    const ExprId bi = append(tc, std::move(*b));
    CheckedMatchArm checked{pattern, bi, arm.location};
    if (pattern) {
      arms.push_back(checked);
    } else {
      wildcard = checked;
    }
  }
  // The wildcard is held back and placed last, while the other arms keep their order: arms 1, _, 2
  // are stored as 1, 2, _. Later stages can thus find it at the end.
  if (wildcard) arms.push_back(*wildcard);
  const ExprId si = append(tc, std::move(*scrutinee));
  return CheckedExprNode{CheckedExprNode::Match{si, std::move(arms), ctx.symbol_table.require_current_scope(), r, m.location}};
}

}  // namespace

// Entry point for every expression, called recursively by the rules. It returns the checked node
// without storing it; the parent rule appends it and keeps the id, so children are in the arena
// before their parent. Each call works in its own inference scope and node stack entry.
Result<CheckedExprNode> Rules::visit_expr(TypeChecker& tc, ExprId e, Ctx& ctx) {
  DebugSpan span(kTarget, "visit_expr");
  // Pushed before dispatch because rules look at the stack: visit_member_access decides how to
  // resolve a name by its parent's kind.
  ctx.push_node(NodeId::expr(e));
  tc.infer_ctx.enter_scope();
  // The node is copied out: rules append to the arena, which may move its items.
  const Syntax node = ctx.program().expressions[e];
  Result<CheckedExprNode> r = std::visit(
      [&](const auto& n) -> Result<CheckedExprNode> {
        using T = std::decay_t<decltype(n)>;
        // The chain is resolved at compile time. Block and intrinsic rules receive the id instead
        // of the node. Kinds not named fall to the last branch, which visits their inner expr and
        // passes its result on, so a new kind without an expr member will not compile until it
        // gets a branch.
        if constexpr (std::is_same_v<T, PathNode>) return visit_path(tc, n, ctx);
        else if constexpr (std::is_same_v<T, vyn_ast::ValueNode<SymFeltRef>>) return visit_value(tc, n, ctx);
        else if constexpr (std::is_same_v<T, vyn_ast::BinaryNode>) return visit_binary(tc, n, ctx);
        else if constexpr (std::is_same_v<T, vyn_ast::UnaryNode>) return visit_unary(tc, n, ctx);
        else if constexpr (std::is_same_v<T, vyn_ast::CallNode>) return visit_call(tc, n, ctx);
        else if constexpr (std::is_same_v<T, vyn_ast::MemberCallNode>) return visit_member_call(tc, n, ctx);
        else if constexpr (std::is_same_v<T, vyn_ast::CastNode>) return visit_cast(tc, n, ctx);
        else if constexpr (std::is_same_v<T, vyn_ast::IndexAccessNode>) return visit_index_access(tc, n, ctx);
        else if constexpr (std::is_same_v<T, vyn_ast::MemberAccessNode>) return visit_member_access(tc, n, ctx);
        else if constexpr (std::is_same_v<T, vyn_ast::BlockExprNode>) return visit_block_expr(tc, e, ctx);
        else if constexpr (std::is_same_v<T, vyn_ast::IfExprNode>) return visit_if_expr(tc, n, ctx);
        else if constexpr (std::is_same_v<T, vyn_ast::IntrinsicExprNode>) return visit_intrinsic_expr(tc, e, ctx);
        else if constexpr (std::is_same_v<T, vyn_ast::LambdaFunctionNode>) return visit_lambda_function(tc, n, ctx);
        else if constexpr (std::is_same_v<T, vyn_ast::TupleExprNode>) return visit_tuple(tc, n, ctx);
        else if constexpr (std::is_same_v<T, vyn_ast::TupleAccessNode>) return visit_tuple_access(tc, n, ctx);
        else if constexpr (std::is_same_v<T, vyn_ast::MatchNode>) return visit_match(tc, n, ctx);
        else return tc.visit_expr(n.expr, ctx);
      },
      node.kind);
  if (!r) return r;
  // The scope closes once the rule has returned, so a rule that wants inferred types in its node
  // has to substitute them itself beforehand.
  tc.infer_ctx.exit_scope();
  ctx.pop_node();
  return r;
}

}  // namespace vyn_sema
