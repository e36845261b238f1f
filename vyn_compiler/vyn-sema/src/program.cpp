/*
 * Answers questions about checked nodes and renders them as text. Intrinsics are looked up in two
 * tables indexed by their kind, while the type and location of an expression are found by visiting
 * whichever alternative it holds. The debug_string overloads build a nested, struct-like text from
 * shared helpers. They take no symbol table, so types, scopes and bodies show up as ids and are
 * not expanded.
 */
#include "vyn_sema/program.hpp"

#include <array>

#include "vyn_sema/type.hpp"

namespace vyn_sema {

namespace {

// Gives "[a, b]", and "[]" for an empty list. The call to debug_string is unqualified, so the
// element type selects the overload.
template <class V>
std::string join(const std::vector<V>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += debug_string(items[i]);
  }
  return out + "]";
}

std::string vis(Visibility v) { return vyn_ast::debug_string(v); }
std::string loc(const Location& l) { return vyn_ast::debug_string(l); }
std::string ident(const Identifier& i) { return vyn_ast::debug_string(i); }
std::string opt_expr(const std::optional<ExprId>& e) {
  return e ? "Some(" + vyn_ast::debug_string(*e) + ")" : "None";
}

// Indexed by the numeric value of IntrinsicKind and parallel to kIntrinsicNames: index 18 is
// GetOtherUserContractStateHashAt with 4 operands, index 27 is HashTwoToOne with 2. A new kind
// needs an entry at the same position in both tables. Too many entries fail to compile, but too
// few are silently filled with 0 here and with empty names below.
constexpr std::array<std::uint8_t, kIntrinsicKindCount> kOperandCounts = {
    0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1, 3, 4, 2, 1, 0, 4, 5, 2, 2, 1, 2, 3, 3, 3, 1, 1,
};

constexpr std::array<std::string_view, kIntrinsicKindCount> kIntrinsicNames = {
    "GetUserId", "GetContractId", "GetCheckpointId", "GetCheckpointStats",
    "GetRegisterUsersRoot", "GetGutasRoot", "GetDeployContractsRoot", "GetFeesCollected",
    "GetUserOpsProcessed", "GetTotalTransactions", "GetSlotsModified",
    "GetRegisterUsersCompleted", "GetGutasCompleted", "GetDeployContractsCompleted",
    "GetLastNonce", "GetUserPublicKeyHash", "GetStateHashAt", "GetOtherContractStateHashAt",
    "GetOtherUserContractStateHashAt", "CSetStateHashAt", "MemTransmute", "MemSizeOf",
    "StorageRead", "StorageReadRange", "StorageWrite", "StorageWriteRange", "Hash",
    "HashTwoToOne", "InvokeSync", "InvokeDeferred", "Secp256k1Verify", "SumBits", "SplitBits",
};

}  // namespace

// The index is not range checked, so kind must be a real enumerator below kIntrinsicKindCount.
std::size_t intrinsic_operand_count(IntrinsicKind kind) {
  return kOperandCounts[static_cast<std::size_t>(kind)];
}
std::string_view intrinsic_name(IntrinsicKind kind) {
  return kIntrinsicNames[static_cast<std::size_t>(kind)];
}

// Keeps only parameter types, in declaration order, and the return type. Names, qualifiers and
// generic parameters are dropped. Before the signature step has run, this gives no parameters and
// a void return.
CheckedFunctionSignature CheckedFunctionNode::signature() const {
  CheckedFunctionSignature s;
  for (const auto& p : parameters) s.parameters.push_back(p.ty);
  s.return_type = return_type;
  return s;
}

CheckedFunctionSignature CheckedLambdaFunctionNode::signature() const {
  CheckedFunctionSignature s;
  for (const auto& p : parameters) s.parameters.push_back(p.ty);
  s.return_type = return_type;
  return s;
}

// The type is stored in different places depending on the alternative, and the branches sort that
// out at compile time. A new alternative that keeps its type_id directly needs no change here; one
// that wraps a node must join the Intrinsic and LambdaFunction branch or it will not compile.
TypeId CheckedExprNode::ty() const {
  return std::visit(
      [](const auto& n) -> TypeId {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Path>) return n.path.type_id;
        else if constexpr (std::is_same_v<T, Value>) {
          return std::visit(
              [](const auto& v) -> TypeId {
                using V = std::decay_t<decltype(v)>;
                // Felt, Bool and U32 literals have a fixed builtin type. The remaining value kinds
                // carry their own type_id.
                if constexpr (std::is_same_v<V, CheckedValueNode::Felt>) return builtin::FELT;
                else if constexpr (std::is_same_v<V, CheckedValueNode::Bool>) return builtin::BOOL;
                else if constexpr (std::is_same_v<V, CheckedValueNode::U32>) return builtin::U32;
                else return v.type_id;
              },
              n.value.kind);
        } else if constexpr (std::is_same_v<T, Intrinsic> || std::is_same_v<T, LambdaFunction>) {
          return n.node.type_id;
        } else {
          return n.type_id;
        }
      },
      kind);
}

// Mirrors the branches of ty(), so an alternative that needs special treatment there usually needs
// it here too.
std::optional<Location> CheckedExprNode::known_location() const {
  return std::visit(
      [](const auto& n) -> std::optional<Location> {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, Path>) return n.path.location;
        else if constexpr (std::is_same_v<T, Value>) {
          return std::visit(
              [](const auto& v) -> std::optional<Location> {
                using V = std::decay_t<decltype(v)>;
                // The one kind of value without a place in the source, and the reason this method
                // returns an optional.
                if constexpr (std::is_same_v<V, CheckedValueNode::TypeOnly>) {
                  return std::nullopt;
                } else {
                  return v.location;
                }
              },
              n.value.kind);
        } else if constexpr (std::is_same_v<T, Intrinsic> || std::is_same_v<T, LambdaFunction>) {
          return n.node.location;
        } else {
          return n.location;
        }
      },
      kind);
}

// For callers that know the expression is not a type-only value. Where it might be one,
// known_location() is the method to call, since this one treats the missing location as an
// internal error.
Location CheckedExprNode::location() const {
  const std::optional<Location> l = known_location();
  if (!l) vyn_common::internal_error("internal error: entered unreachable code: a type-only value has no location");
  return *l;
}

std::string debug_string(const std::vector<TypeId>& ids) { return join(ids); }
// Written out instead of using join, with the elements rendered by the vyn_ast overload. The
// output format is the same.
std::string debug_string(const std::vector<DefId>& ids) {
  std::string out = "[";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ", ";
    out += vyn_ast::debug_string(ids[i]);
  }
  return out + "]";
}
std::string debug_string(const std::vector<AttrNode>& attrs) {
  std::string out = "[";
  for (std::size_t i = 0; i < attrs.size(); ++i) {
    if (i) out += ", ";
    out += vyn_ast::debug_string(attrs[i]);
  }
  return out + "]";
}

std::string debug_string(const CheckedFunctionParameter& p) {
  return "CheckedFunctionParameter { name: " + ident(p.name) +
         ", qualifier: " + vyn_ast::debug_string(p.qualifier) + ", ty: " + debug_string(p.ty) +
         ", location: " + loc(p.location) + " }";
}

std::string debug_string(const CheckedFunctionSignature& s) {
  return "CheckedFunctionSignature { parameters: " + join(s.parameters) +
         ", return_type: " + debug_string(s.return_type) + " }";
}

// The documentation comments kept in the node are left out of the text. A function without a body
// prints "body: None".
std::string debug_string(const CheckedFunctionNode& n) {
  return "CheckedFunctionNode { name: " + ident(n.name) + ", parameters: " + join(n.parameters) +
         ", generic_parameters: " + join(n.generic_parameters) + ", body: " + opt_expr(n.body) +
         ", qualifier: " + vyn_ast::debug_string(n.qualifier) +
         ", return_type: " + debug_string(n.return_type) +
         ", scope_id: " + debug_string(n.scope_id) + ", visibility: " + vis(n.visibility) +
         ", attrs: " + debug_string(n.attrs) + ", type_id: " + debug_string(n.type_id) +
         ", location: " + loc(n.location) + " }";
}

// Unlike a function, a lambda has no optional body, so its expression id is printed without
// "Some(...)".
std::string debug_string(const CheckedLambdaFunctionNode& n) {
  return "CheckedLambdaFunctionNode { name: " + ident(n.name) +
         ", parameters: " + join(n.parameters) + ", body: " + vyn_ast::debug_string(n.body) +
         ", return_type: " + debug_string(n.return_type) +
         ", scope_id: " + debug_string(n.scope_id) + ", type_id: " + debug_string(n.type_id) +
         ", location: " + loc(n.location) + " }";
}

std::string debug_string(const CheckedStructNode& n) {
  // The separator depends on whether a field has been written yet: no fields give "{}", one gives
  // "{ a: ... }", and further ones are joined with ", ". The fields come in the container's
  // iteration order.
  std::string fields = "{";
  bool first = true;
  for (const auto& [k, v] : n.fields) {
    fields += first ? " " : ", ";
    first = false;
    fields += ident(k) + ": CheckedStructField { ty: " + debug_string(v.ty) +
              ", visibility: " + vis(v.visibility) + " }";
  }
  fields += first ? "}" : " }";
  return "CheckedStructNode { name: " + ident(n.name) +
         ", generic_parameters: " + join(n.generic_parameters) + ", fields: " + fields +
         ", scope_id: " + debug_string(n.scope_id) + ", visibility: " + vis(n.visibility) +
         ", location: " + loc(n.location) + ", type_id: " + debug_string(n.type_id) + " }";
}

std::string debug_string(const CheckedEnumNode& n) {
  std::string variants = "[";
  for (std::size_t i = 0; i < n.variants.size(); ++i) {
    if (i) variants += ", ";
    // Basic variants print their type and Tuple variants their list of types, whereas a Struct
    // variant prints its name alone. Two enums that differ only inside a Struct variant can
    // therefore give the same text here.
    variants += std::visit(
        [](const auto& v) -> std::string {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, CheckedEnumVariant::Basic>)
            return "Basic(" + ident(v.name) + ", " + debug_string(v.ty) + ")";
          else if constexpr (std::is_same_v<V, CheckedEnumVariant::Tuple>)
            return "Tuple(" + ident(v.name) + ", " + join(v.types) + ")";
          else
            return "Struct(" + ident(v.name) + ")";
        },
        n.variants[i].kind);
  }
  variants += "]";
  return "CheckedEnumNode { name: " + ident(n.name) +
         ", generic_parameters: " + join(n.generic_parameters) + ", variants: " + variants +
         ", scope_id: " + debug_string(n.scope_id) + ", visibility: " + vis(n.visibility) +
         ", location: " + loc(n.location) + " }";
}

// body lists the ids of the checked methods and unchecked_body those of the parsed ones, so the
// numbers in the two lists need not match.
std::string debug_string(const CheckedTraitNode& n) {
  return "CheckedTraitNode { name: " + ident(n.name) +
         ", generic_parameters: " + join(n.generic_parameters) + ", body: " + debug_string(n.body) +
         ", unchecked_body: " + debug_string(n.unchecked_body) +
         ", scope_id: " + debug_string(n.scope_id) + ", visibility: " + vis(n.visibility) +
         ", location: " + loc(n.location) + ", type_id: " + debug_string(n.type_id) + " }";
}

std::string debug_string(const CheckedConstNode& n) {
  // The name is optional, and a constant without one prints "name: None".
  return "CheckedConstNode { name: " + (n.name ? "Some(" + ident(*n.name) + ")" : "None") +
         ", ty: " + debug_string(n.ty) + ", value: " + debug_string(n.value) +
         ", visibility: " + vis(n.visibility) + ", scope_id: " + debug_string(n.scope_id) + " }";
}

}  // namespace vyn_sema
