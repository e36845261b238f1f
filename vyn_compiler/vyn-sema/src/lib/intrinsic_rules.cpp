// The intrinsic expression rule: operand types and result type of each built-in call.

#include <array>

#include "rules_internal.hpp"

namespace vyn_sema {

using namespace rules_detail;

namespace {

using I = vyn_ast::IntrinsicExprNode;
// The ids below are literals, so they must equal the ids under which the built-in types are
// registered; a change there has to be repeated here.
constexpr TypeId F = builtin::FELT;
constexpr TypeId HASH{9};
constexpr TypeId ARRAY{7};

// Required operand types (none for an unchecked operand) and the result type.
struct Shape {
  // Five slots fit the longest list set below, all_felt(5). visit_intrinsic_expr indexes this
  // array by operand position without testing the bound, so an intrinsic with more operands needs
  // a larger array.
  std::array<std::optional<TypeId>, 5> required{};
  // Kinds that set no result keep Unknown, which visit_variable later replaces with the type
  // written in the declaration.
  TypeId result = builtin::UNKNOWN;
};

template <class K>
Shape shape_of() {
  Shape s;
  // Fills a prefix only: all_felt(3) sets slots 0 to 2 and leaves 3 and 4 empty, that is,
  // unchecked.
  auto all_felt = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) s.required[i] = F;
  };
  // Nothing is required in this group, so operands such as those of SumBits are still visited but
  // may have any type.
  if constexpr (std::is_same_v<K, I::GetUserId> || std::is_same_v<K, I::GetContractId> ||
                std::is_same_v<K, I::GetCheckpointId> || std::is_same_v<K, I::GetLastNonce> ||
                std::is_same_v<K, I::MemSizeOf> || std::is_same_v<K, I::SumBits>) {
    s.result = F;
  } else if constexpr (std::is_same_v<K, I::GetUserPublicKeyHash> || std::is_same_v<K, I::Hash> ||
                       std::is_same_v<K, I::HashTwoToOne>) {
    s.result = HASH;
  } else if constexpr (std::is_same_v<K, I::GetStateHashAt>) {
    all_felt(1);
    s.result = HASH;
  } else if constexpr (std::is_same_v<K, I::GetOtherContractStateHashAt>) {
    all_felt(3);
    s.result = HASH;
  } else if constexpr (std::is_same_v<K, I::GetOtherUserContractStateHashAt>) {
    all_felt(4);
    s.result = HASH;
  } else if constexpr (std::is_same_v<K, I::CSetStateHashAt>) {
    // The slots follow the order of k.exprs(): the first operand must be a felt, the second a
    // hash.
    s.required[0] = F;
    s.required[1] = HASH;
    s.result = HASH;
  } else if constexpr (std::is_same_v<K, I::StorageRead>) {
    all_felt(4);
    s.result = F;
  } else if constexpr (std::is_same_v<K, I::StorageReadRange>) {
    all_felt(5);
  } else if constexpr (std::is_same_v<K, I::StorageWrite>) {
    all_felt(2);
    s.result = F;
  } else if constexpr (std::is_same_v<K, I::StorageWriteRange>) {
    // Only the first operand is constrained; the types of the others pass through unchecked.
    s.required[0] = F;
    s.result = builtin::VOID;
  } else if constexpr (std::is_same_v<K, I::InvokeDeferred>) {
    s.result = builtin::VOID;
  } else if constexpr (std::is_same_v<K, I::Secp256k1Verify>) {
    s.result = builtin::BOOL;
  } else if constexpr (std::is_same_v<K, I::SplitBits>) {
    s.result = ARRAY;
  }
  // The checkpoint getters, MemTransmute and InvokeSync: Unknown or set below.
  return s;
}

}  // namespace

// Visits all operands first, then unifies them with the table from shape_of, and last builds the
// node. An error inside a later operand is therefore reported before a type mismatch of an earlier
// one.
Result<CheckedExprNode> visit_intrinsic_expr(TypeChecker& tc, ExprId expr, Ctx& ctx) {
  DebugSpan span(kTarget, "visit_intrinsic_expr");
  const auto* found = ctx.program().expressions[expr].get_if<I>();
  PELKO_CHECK(found != nullptr, "visit_intrinsic_expr of an expression that is not an intrinsic");
  // A copy, so that k in the visitor refers to this local and not into the program's expressions.
  const I node = *found;
  return std::visit(
      [&](const auto& k) -> Result<CheckedExprNode> {
        using K = std::decay_t<decltype(k)>;
        const Shape shape = shape_of<K>();
        const auto operands = k.exprs();
        std::vector<CheckedExprNode> checked;
        checked.reserve(operands.size());
        for (ExprId e : operands) {
          VYN_RULE_TRY(c, tc.visit_expr(e, ctx));
          checked.push_back(std::move(*c));
        }
        for (std::size_t i = 0; i < checked.size(); ++i) {
          if (!shape.required[i]) continue;
          const TypeId t = checked[i].ty();
          // For CSetStateHashAt with two felts, slot 0 unifies and slot 1 fails, with the hash as
          // expected type and felt as found.
          if (!tc.unify(t, *shape.required[i], ctx)) {
            return fail(unify_failure(tc, checked[i].location(), {*shape.required[i]}, t));
          }
        }
        CheckedIntrinsicNode out;
        // The variant index is cast directly, so the enumerators of IntrinsicKind must stay in the
        // order of the variant's alternatives.
        out.kind = static_cast<IntrinsicKind>(node.kind.index());
        out.type_id = shape.result;
        out.location = k.location;
        std::optional<TypeId> resolved;
        if constexpr (std::is_same_v<K, I::MemTransmute>) {
          VYN_RULE_TRY(t, tc.typecheck(k.target_type, ctx));
          resolved = *t;
        } else if constexpr (std::is_same_v<K, I::InvokeSync>) {
          VYN_RULE_TRY(t, tc.typecheck(k.return_type, ctx));
          out.type_id = *t;
        } else if constexpr (std::is_same_v<K, I::MemSizeOf>) {
          VYN_RULE_TRY(t, tc.typecheck(k.query_type, ctx));
          out.query_type = *t;
        } else if constexpr (std::is_same_v<K, I::SplitBits>) {
          out.num_bits = k.num_bits;
        }
        out.operands.reserve(checked.size());
        // The nodes are moved out here, so their types and locations must be read before this
        // loop.
        for (CheckedExprNode& c : checked) out.operands.push_back(append(tc, std::move(c)));
        if (resolved) {
          // Substitution comes after the operands were unified, so the target type reflects what
          // those equations fixed.
          VYN_RULE_TRY(t, tc.substitute_all(*resolved, ctx));
          out.type_id = *t;
        }
        return CheckedExprNode{CheckedExprNode::Intrinsic{std::move(out)}};
      },
      node.kind);
}

}  // namespace vyn_sema
