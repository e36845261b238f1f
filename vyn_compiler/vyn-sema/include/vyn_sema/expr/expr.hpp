/*
 * Represents expressions after checking, as a tree whose links are ids. CheckedExprNode is a
 * variant over the forms, and a walk looks up each child by its ExprId instead of following a
 * pointer. Paths, values, intrinsics and lambdas wrap a struct that holds their type and location,
 * while the other forms carry both directly; ty() and location() spare callers that difference.
 */
#pragma once
// Checked expressions: every node carries its semantic type.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vyn_ast/expr/operator.hpp"
#include "vyn_ast/sym_felt.hpp"
#include "vyn_sema/definition/definition.hpp"

namespace vyn_sema {

using vyn_ast::SymFeltRef;

// The result of path resolution.
struct CheckedPathNode {
  // The four optionals are independent members, so test each one before reading it; type_id is not
  // optional.
  std::optional<VarId> variable;
  std::optional<TypeId> owner;
  std::optional<IdentId> member;
  std::optional<TypeId> trait_type;
  TypeId type_id;
  Location location{};
};

// Felt, Bool and U32 name no type because the form settles it; Array, Tuple and Struct must name
// theirs. All three scalars store a SymFeltRef, so only the alternative held tells the number 1
// from true.
struct CheckedValueNode {
  struct Felt {
    SymFeltRef value;
    Location location{};
  };
  struct Bool {
    SymFeltRef value;
    Location location{};
  };
  struct U32 {
    SymFeltRef value;
    Location location{};
  };
  struct Array {
    std::vector<ExprId> elements;
    TypeId type_id;
    Location location{};
  };
  struct Tuple {
    // Each element's type sits beside it and can be read without looking up the expression.
    std::vector<std::pair<TypeId, ExprId>> elements;
    TypeId type_id;
    Location location{};
  };
  struct Struct {
    IdentMap<ExprId> fields;
    TypeId type_id;
    Location location{};
  };
  // Where this form can occur, ask for known_location(), since location() is fatal on it.
  struct TypeOnly {
    TypeId type_id;
  };
  std::variant<Felt, Bool, U32, Array, Tuple, Struct, TypeOnly> kind;
};

// The intrinsic calls, in the syntax tree's order.
enum class IntrinsicKind : std::uint8_t {
  GetUserId,
  GetContractId,
  GetCheckpointId,
  GetCheckpointStats,
  GetRegisterUsersRoot,
  GetGutasRoot,
  GetDeployContractsRoot,
  GetFeesCollected,
  GetUserOpsProcessed,
  GetTotalTransactions,
  GetSlotsModified,
  GetRegisterUsersCompleted,
  GetGutasCompleted,
  GetDeployContractsCompleted,
  GetLastNonce,
  GetUserPublicKeyHash,
  GetStateHashAt,
  GetOtherContractStateHashAt,
  GetOtherUserContractStateHashAt,
  CSetStateHashAt,
  MemTransmute,
  MemSizeOf,
  StorageRead,
  StorageReadRange,
  StorageWrite,
  StorageWriteRange,
  Hash,
  HashTwoToOne,
  InvokeSync,
  InvokeDeferred,
  Secp256k1Verify,
  SumBits,
  SplitBits,
};
// GetUserId is 0 and SplitBits, the last kind, is 32, which makes 33. Nothing here ties the number
// to the enum, so a new kind means raising it by hand.
inline constexpr std::size_t kIntrinsicKindCount = 33;

// Number of operand expressions each kind holds.
std::size_t intrinsic_operand_count(IntrinsicKind kind);
std::string_view intrinsic_name(IntrinsicKind kind);

// One intrinsic call. The kind fixes how many operands there are and which of the
// constant fields mean anything: `data` for StorageRead and StorageReadRange,
// `query_type` for MemSizeOf, `num_bits` for SplitBits.
struct CheckedIntrinsicNode {
  IntrinsicKind kind = IntrinsicKind::GetUserId;
  std::vector<ExprId> operands;
  // Zero unless set, so a zero does not show whether the kind uses the slot; go by kind.
  std::array<std::uint64_t, 3> data{};
  // The type being asked about, not the type of the answer: for the size of [Felt; 2] this names
  // the array, and type_id the type of the resulting number.
  TypeId query_type;
  std::uint64_t num_bits = 0;
  TypeId type_id;
  Location location{};
};

// Serves both the if and its else-if branches. It has no location; the surrounding IfExpr has one
// for the whole.
struct CheckedCase {
  ExprId predicate;
  TypeId type_id;
  ExprId body;
};

struct CheckedMatchArm {
  // May be empty, so check it before looking up a pattern expression.
  std::optional<ExprId> pattern;
  ExprId body;
  Location location{};
};

struct CheckedExprNode {
  struct Path {
    CheckedPathNode path;
  };
  struct Value {
    CheckedValueNode value;
  };
  struct Binary {
    ExprId lhs, rhs;
    vyn_ast::BinaryOperator op = vyn_ast::BinaryOperator::Add;
    TypeId type_id;
    Location location{};
  };
  struct Unary {
    ExprId rhs;
    vyn_ast::UnaryOperator op = vyn_ast::UnaryOperator::Neg;
    TypeId type_id;
    Location location{};
  };
  struct Cast {
    ExprId value;
    TypeId type_id;
    Location location{};
  };
  struct Call {
    ExprId callee;
    std::vector<TypeId> generic_parameters;
    std::vector<ExprId> args;
    TypeId type_id;
    Location location{};
  };
  struct MemberCall {
    ExprId callee;
    // Held apart from args: a walk that visits only args misses the receiver.
    ExprId receiver;
    std::vector<TypeId> generic_parameters;
    std::vector<ExprId> args;
    TypeId type_id;
    Location location{};
  };
  struct IndexAccess {
    ExprId target, index;
    TypeId type_id;
    Location location{};
  };
  struct TupleAccess {
    ExprId target;
    // A fixed number, as in t.1, whereas IndexAccess holds an expression, as in a[i].
    std::uint64_t index = 0;
    TypeId type_id;
    Location location{};
  };
  struct MemberAccess {
    ExprId target;
    Identifier field;
    TypeId type_id;
    Location location{};
  };
  struct Intrinsic {
    CheckedIntrinsicNode node;
  };
  struct LambdaFunction {
    CheckedLambdaFunctionNode node;
  };
  struct BlockExpr {
    std::vector<StmtId> stmts;
    // Empty when the block has no trailing expression to give its value.
    std::optional<ExprId> expr;
    ScopeId scope_id;
    TypeId type_id;
    Location location{};
  };
  struct IfExpr {
    CheckedCase if_branch;
    // A chain stays flat: if a, else if b, else gives one entry here and a filled else_branch, not
    // a nested IfExpr.
    std::vector<CheckedCase> elseif_branches;
    std::optional<ExprId> else_branch;
    TypeId type_id;
    Location location{};
  };
  struct Match {
    ExprId scrutinee;
    std::vector<CheckedMatchArm> arms;
    ScopeId scope_id;
    TypeId type_id;
    Location location{};
  };

  using Kind = std::variant<Path, Value, Binary, Unary, Cast, Call, MemberCall, IndexAccess,
                            TupleAccess, MemberAccess, Intrinsic, LambdaFunction, BlockExpr,
                            IfExpr, Match>;
  Kind kind;

  // Null for any other form. Asking for Call does not find a MemberCall or an Intrinsic, so code
  // that must see every call has to ask for all three.
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&kind);
  }
  // Lets a node be changed in place. The stored type_id does not follow a changed operand, so
  // update it too when the type changes.
  template <class T>
  T* get_if() {
    return std::get_if<T>(&kind);
  }

  // The expression's type; fixed for the literal value forms.
  TypeId ty() const;
  // Fatal for a type-only value, which has no location.
  Location location() const;
  // The location, or none for a type-only value.
  std::optional<Location> known_location() const;
};

}  // namespace vyn_sema
