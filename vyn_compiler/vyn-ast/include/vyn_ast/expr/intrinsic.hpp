/*
 * Gives each built-in call its own struct inside one variant, so that a pass can visit the kind
 * and loop over exprs() without knowing which call it has. The array is returned by value:
 * changing its ids does not change the node, so a rewrite must assign the named fields. Its length
 * is part of its type, so the visitor has to be generic. Types and the constant count lie outside
 * exprs() and need handling by kind.
 */
#pragma once
// Built-in calls that are expressions. Each kind lists its argument expressions in source
// order through `exprs()`; three kinds also carry a type and one a constant count.

#include <array>
#include <cstdint>
#include <variant>

#include "vyn_ast/ident.hpp"
#include "vyn_ast/ids.hpp"
#include "vyn_ast/type.hpp"

namespace vyn_ast {

struct IntrinsicExprNode {
  struct GetUserId {
    Location location{};
    // An empty array lets generic loops run zero times, with no special case for calls without
    // arguments.
    std::array<ExprId, 0> exprs() const { return {}; }
  };
  struct GetContractId {
    Location location{};
    std::array<ExprId, 0> exprs() const { return {}; }
  };
  struct GetCheckpointId {
    Location location{};
    std::array<ExprId, 0> exprs() const { return {}; }
  };
// Defines a getter whose one argument is a checkpoint id. The structs have the same members but
// are distinct types, which is what lets the variant tell the calls apart by type.
#define VYN_CHECKPOINT_GETTER(Name)                                    \
  struct Name {                                                        \
    ExprId checkpoint_id{};                                            \
    Location location{};                                               \
    std::array<ExprId, 1> exprs() const { return {checkpoint_id}; }    \
  };
  VYN_CHECKPOINT_GETTER(GetCheckpointStats)
  VYN_CHECKPOINT_GETTER(GetRegisterUsersRoot)
  VYN_CHECKPOINT_GETTER(GetGutasRoot)
  VYN_CHECKPOINT_GETTER(GetDeployContractsRoot)
  VYN_CHECKPOINT_GETTER(GetFeesCollected)
  VYN_CHECKPOINT_GETTER(GetUserOpsProcessed)
  VYN_CHECKPOINT_GETTER(GetTotalTransactions)
  VYN_CHECKPOINT_GETTER(GetSlotsModified)
  VYN_CHECKPOINT_GETTER(GetRegisterUsersCompleted)
  VYN_CHECKPOINT_GETTER(GetGutasCompleted)
  VYN_CHECKPOINT_GETTER(GetDeployContractsCompleted)
#undef VYN_CHECKPOINT_GETTER
  struct GetLastNonce {
    Location location{};
    std::array<ExprId, 0> exprs() const { return {}; }
  };
  struct GetUserPublicKeyHash {
    Location location{};
    std::array<ExprId, 0> exprs() const { return {}; }
  };
  struct GetStateHashAt {
    ExprId slot_index{};
    Location location{};
    std::array<ExprId, 1> exprs() const { return {slot_index}; }
  };
  struct GetOtherContractStateHashAt {
    ExprId contract_state_tree_height{}, contract_id{}, slot_index{};
    Location location{};
    std::array<ExprId, 3> exprs() const {
      // The order here is the argument order that generic passes see, so it must follow the source
      // and not merely contain the same ids.
      return {contract_state_tree_height, contract_id, slot_index};
    }
  };
  struct GetOtherUserContractStateHashAt {
    ExprId contract_state_tree_height{}, user_id{}, contract_id{}, slot_index{};
    Location location{};
    std::array<ExprId, 4> exprs() const {
      // The user comes second: height h, user u, contract c and slot s give [h, u, c, s], where
      // the form without a user gives [h, c, s].
      return {contract_state_tree_height, user_id, contract_id, slot_index};
    }
  };
  struct CSetStateHashAt {
    ExprId slot_index{}, new_value{};
    Location location{};
    std::array<ExprId, 2> exprs() const { return {slot_index, new_value}; }
  };
  struct MemTransmute {
    ExprId data{};
    // Not reached through exprs(); a pass that resolves or rewrites types must handle this field
    // here, as well as those of MemSizeOf and InvokeSync.
    UncheckedType target_type;
    Location location{};
    std::array<ExprId, 1> exprs() const { return {data}; }
  };
  struct MemSizeOf {
    UncheckedType query_type;
    Location location{};
    // The operand is a type, so there is no expression to visit even though the call does name
    // something.
    std::array<ExprId, 0> exprs() const { return {}; }
  };
  struct StorageRead {
    ExprId contract_state_tree_height{}, user_id{}, contract_id{}, offset{};
    Location location{};
    std::array<ExprId, 4> exprs() const {
      return {contract_state_tree_height, user_id, contract_id, offset};
    }
  };
  struct StorageReadRange {
    // The first four operands are those of StorageRead in the same order; length is added last and
    // is an expression, so it need not be a literal.
    ExprId contract_state_tree_height{}, user_id{}, contract_id{}, offset{}, length{};
    Location location{};
    std::array<ExprId, 5> exprs() const {
      return {contract_state_tree_height, user_id, contract_id, offset, length};
    }
  };
  // Takes no height, user or contract, unlike the reads, so the node itself does not say whose
  // storage is written.
  struct StorageWrite {
    ExprId offset{}, value{};
    Location location{};
    std::array<ExprId, 2> exprs() const { return {offset, value}; }
  };
  struct StorageWriteRange {
    // A single expression id for all the values, not a list of ids. The node holds no count, so
    // the number written has to come from that expression.
    ExprId offset{}, values{};
    Location location{};
    std::array<ExprId, 2> exprs() const { return {offset, values}; }
  };
  struct Hash {
    ExprId data{};
    Location location{};
    std::array<ExprId, 1> exprs() const { return {data}; }
  };
  struct HashTwoToOne {
    ExprId left{}, right{};
    Location location{};
    std::array<ExprId, 2> exprs() const { return {left, right}; }
  };
  // Differs from InvokeDeferred only in the return type, which the deferred form does not carry.
  // In both, inputs is one expression, so exprs() has three entries however many inputs it stands
  // for.
  struct InvokeSync {
    ExprId contract_id{}, method_id{}, inputs{};
    UncheckedType return_type;
    Location location{};
    std::array<ExprId, 3> exprs() const { return {contract_id, method_id, inputs}; }
  };
  struct InvokeDeferred {
    ExprId contract_id{}, method_id{}, inputs{};
    Location location{};
    std::array<ExprId, 3> exprs() const { return {contract_id, method_id, inputs}; }
  };
  struct Secp256k1Verify {
    ExprId pub_key{}, msg{}, sig{};
    Location location{};
    std::array<ExprId, 3> exprs() const { return {pub_key, msg, sig}; }
  };
  struct SumBits {
    ExprId bits{};
    Location location{};
    std::array<ExprId, 1> exprs() const { return {bits}; }
  };
  struct SplitBits {
    ExprId target{};
    // A plain integer and not an expression id, so it is fixed once the node is built and does not
    // appear in exprs().
    std::uint64_t num_bits = 0;
    Location location{};
    std::array<ExprId, 1> exprs() const { return {target}; }
  };

  using Kind = std::variant<GetUserId, GetContractId, GetCheckpointId, GetCheckpointStats,
                            GetRegisterUsersRoot, GetGutasRoot, GetDeployContractsRoot,
                            GetFeesCollected, GetUserOpsProcessed, GetTotalTransactions,
                            GetSlotsModified, GetRegisterUsersCompleted, GetGutasCompleted,
                            GetDeployContractsCompleted, GetLastNonce, GetUserPublicKeyHash,
                            GetStateHashAt, GetOtherContractStateHashAt,
                            GetOtherUserContractStateHashAt, CSetStateHashAt, MemTransmute,
                            MemSizeOf, StorageRead, StorageReadRange, StorageWrite,
                            StorageWriteRange, Hash, HashTwoToOne, InvokeSync, InvokeDeferred,
                            Secp256k1Verify, SumBits, SplitBits>;
  // A default-constructed node holds the first alternative, GetUserId, so the kind has to be set
  // for any other call.
  Kind kind;

  // Works for every kind because each has a member named location; a new kind without one does not
  // compile here.
  Location location() const {
    return std::visit([](const auto& k) { return k.location; }, kind);
  }
};

inline constexpr std::size_t kIntrinsicExprKindCount = std::variant_size_v<IntrinsicExprNode::Kind>;
// Adding or removing a kind stops the build until this number is changed. Only the count is
// checked, so reordering the kinds goes unnoticed here.
static_assert(kIntrinsicExprKindCount == 33);

}  // namespace vyn_ast
