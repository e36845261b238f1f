#pragma once
// Helpers shared by the node rules.

#include <string>
#include <utility>
#include <vector>

#include "debug_span.hpp"
#include "vyn_common/internal_error.hpp"
#include "vyn_sema/rules.hpp"

namespace vyn_sema::rules_detail {

inline constexpr const char* kTarget = detail::kSemaTarget;
using detail::DebugSpan;

#define VYN_RULE_TRY(var, expr)  \
  auto var = (expr);             \
  if (!var) return std::unexpected(std::move(var).error())

#define VYN_RULE_TRY_STATUS(expr)                                   \
  do {                                                              \
    auto vyn_rule_s_ = (expr);                                      \
    if (!vyn_rule_s_) return std::unexpected(std::move(vyn_rule_s_).error()); \
  } while (0)

inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

inline Error mismatch(const Location& location, std::vector<TypeId> expected, TypeId found) {
  return Error(errors::TypeMismatch{location, std::move(expected), found});
}

// A failed unification: the substitution error it kept, or the mismatch.
inline Error unify_failure(TypeChecker& tc, const Location& location, std::vector<TypeId> expected,
                           TypeId found) {
  return tc.take_unify_error_or(mismatch(location, std::move(expected), found));
}

inline Error from_general(GeneralError e) { return Error(errors::FreeFormError{std::move(e)}); }

inline ExprId append(TypeChecker& tc, CheckedExprNode node) {
  return tc.checked_program.expressions.alloc_item(std::move(node));
}

// Consecutive ids, appended one by one: a bulk append reserves the exact size, which
// regrows the arena on every call.
inline std::vector<ExprId> append_all(TypeChecker& tc, std::vector<CheckedExprNode> nodes) {
  std::vector<ExprId> ids;
  ids.reserve(nodes.size());
  for (CheckedExprNode& n : nodes) ids.push_back(tc.checked_program.expressions.alloc_item(std::move(n)));
  return ids;
}

inline void add_type_reference(Ctx& ctx, TypeId t, const Location& location) {
  if (t.value > builtin::LAST_BUILTIN) ctx.add_reference(ReferenceId::type(t), location, false);
}

inline Error generic_count_error(const Location& location, std::size_t expected, std::size_t found) {
  return Error(errors::InvalidGenericArguments{location, std::to_string(expected) + " generic parameters",
                                               std::to_string(found)});
}

// Binds explicit generic arguments to the parameters, position by position; more
// arguments than parameters is an error (unknown names there would pass unseen).
Status bind_explicit_generics(TypeChecker& tc, const std::vector<TypeId>& params,
                              const std::vector<vyn_ast::UncheckedType>& args,
                              const Location& location, bool parameter_expected, Ctx& ctx);

}  // namespace vyn_sema::rules_detail
