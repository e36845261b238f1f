/*
 * Holds definitions once their types and scopes are named by ids. Each form has its own node, and
 * CheckedDefinitionNode wraps one of them in a variant that callers open with get_if. Function
 * bodies are named by ExprId and the members of impls and traits by DefId, so two copies of a node
 * still name the same children. The checked expressions reuse the lambda node and IdentMap.
 */
#pragma once
// Checked definitions: the syntax tree's definitions with types named by TypeId and scopes
// by ScopeId. Plain values; copying one copies its lists and maps.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vyn_ast/comment.hpp"
#include "vyn_ast/definition/definition.hpp"
#include "vyn_ast/ident.hpp"
#include "vyn_ast/ids.hpp"
#include "vyn_ast/type.hpp"
#include "vyn_common/indexmap.hpp"
#include "vyn_sema/ids.hpp"

namespace vyn_sema {

using vyn_ast::AttrNode;
using vyn_ast::Comment;
using vyn_ast::DefId;
using vyn_ast::ExprId;
using vyn_ast::IdentId;
using vyn_ast::Identifier;
using vyn_ast::Location;
using vyn_ast::ModuleId;
using vyn_ast::Qualifier;
using vyn_ast::StmtId;
using vyn_ast::TypeQualifier;
using vyn_ast::Visibility;

template <class V>
using IdentMap = vyn_common::IndexMap<Identifier, V>;

struct CheckedFunctionParameter {
  Identifier name;
  TypeQualifier qualifier;
  TypeId ty;
  Location location{};
};

// Types alone: names, qualifiers and locations have no place here. A function add(a: Felt, b: u32)
// -> Felt is described by the list Felt, u32 and the return type Felt. One that nobody fills in
// takes no parameters and returns VOID.
struct CheckedFunctionSignature {
  std::vector<TypeId> parameters;
  TypeId return_type = builtin::VOID;
};

struct CheckedFunctionNode {
  Identifier name;
  std::vector<CheckedFunctionParameter> parameters;
  std::vector<TypeId> generic_parameters;
  // Empty for a function declared without a body, so test it before use; a lambda's body is not
  // optional.
  std::optional<ExprId> body;
  Qualifier qualifier;
  TypeId return_type = builtin::VOID;
  ScopeId scope_id;
  Visibility visibility = Visibility::Private;
  std::vector<AttrNode> attrs;
  TypeId type_id;
  std::vector<Comment> comments;
  Location location{};

  CheckedFunctionSignature signature() const;
};

struct CheckedLambdaFunctionNode {
  Identifier name;
  std::vector<CheckedFunctionParameter> parameters;
  ExprId body;
  TypeId return_type = builtin::VOID;
  ScopeId scope_id;
  TypeId type_id;
  Location location{};

  CheckedFunctionSignature signature() const;
};

struct CheckedStructField {
  TypeId ty;
  std::vector<AttrNode> attrs;
  Visibility visibility = Visibility::Private;
  std::vector<Comment> comments;
  Location location{};
};

struct CheckedStructNode {
  Identifier name;
  std::vector<TypeId> generic_parameters;
  IdentMap<CheckedStructField> fields;
  ScopeId scope_id;
  std::vector<AttrNode> attrs;
  Visibility visibility = Visibility::Private;
  std::vector<Comment> comments;
  Location location{};
  TypeId type_id;
};

// The name sits inside each of the three shapes, so reading it means finding out which one kind
// holds. Basic pairs it with a single type, Tuple lists types by position and Struct has named
// fields.
struct CheckedEnumVariant {
  struct Basic {
    Identifier name;
    TypeId ty;
  };
  struct Tuple {
    Identifier name;
    std::vector<TypeId> types;
  };
  struct Struct {
    Identifier name;
    IdentMap<CheckedStructField> fields;
  };
  std::variant<Basic, Tuple, Struct> kind;
};

// Unlike the struct and trait nodes, this one has no type_id, so the enum's own type cannot be
// read from it.
struct CheckedEnumNode {
  Identifier name;
  std::vector<TypeId> generic_parameters;
  std::vector<CheckedEnumVariant> variants;
  ScopeId scope_id;
  Visibility visibility = Visibility::Private;
  std::vector<Comment> comments;
  Location location{};
};

struct CheckedAssociatedType {
  TypeId type_id;
  std::vector<TypeId> constraints;
  Visibility visibility = Visibility::Private;
  std::vector<Comment> comments;
  Location location{};
};

struct CheckedTraitNode {
  Identifier name;
  IdentMap<CheckedAssociatedType> associated_types;
  std::vector<TypeId> generic_parameters;
  std::vector<DefId> body;
  // Has the same element type as body, so the compiler will not notice if one list is passed for
  // the other.
  std::vector<DefId> unchecked_body;
  ScopeId scope_id;
  Visibility visibility = Visibility::Private;
  std::vector<Comment> comments;
  Location location{};
  TypeId type_id;
};

struct CheckedAssociatedTypeValue {
  TypeId ty;
  std::optional<TypeId> base;
  std::optional<IdentId> name;
  std::vector<Comment> comments;
  Location location{};
};

struct CheckedImplNode {
  std::vector<TypeId> generic_parameters;
  IdentMap<CheckedAssociatedTypeValue> associated_types;
  std::vector<DefId> body;
  TypeId self_type;
  ScopeId scope_id;
  std::vector<Comment> comments;
  Location location{};
};

// Repeats the fields of CheckedImplNode and adds trait_type. The two share no base, so code that
// handles both needs a branch for each.
struct CheckedTraitImplNode {
  std::vector<TypeId> generic_parameters;
  IdentMap<CheckedAssociatedTypeValue> associated_types;
  std::vector<DefId> body;
  TypeId self_type;
  ScopeId scope_id;
  std::vector<Comment> comments;
  Location location{};
  TypeId trait_type;
};

struct CheckedConstNode {
  std::optional<Identifier> name;
  TypeId ty;
  ConstId value;
  // Starts Public, while the other visibility fields here start Private: a builder that leaves it
  // unset exposes the constant.
  Visibility visibility = Visibility::Public;
  ScopeId scope_id;
};

struct CheckedTypeAliasNode {
  Identifier name;
  TypeId type_id;
  Visibility visibility = Visibility::Private;
  std::vector<Comment> comments;
};

// A use declaration is carried as the syntax tree's own node, with no checked form here.
struct CheckedDefinitionNode {
  using Kind = std::variant<CheckedFunctionNode, CheckedStructNode, CheckedEnumNode,
                            CheckedImplNode, CheckedTraitImplNode, CheckedTraitNode,
                            CheckedTypeAliasNode, CheckedConstNode, vyn_ast::UseNode>;
  Kind kind;

  // Null when another kind is held, so one call both tests and reads. The pointer aims into this
  // node and is no longer valid once kind is given another alternative or the node is destroyed.
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&kind);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&kind);
  }
};

// These take the concrete nodes, so a caller holding a CheckedDefinitionNode has to pick out its
// kind first.
std::string debug_string(const std::vector<TypeId>& ids);
std::string debug_string(const std::vector<DefId>& ids);
std::string debug_string(const std::vector<AttrNode>& attrs);
std::string debug_string(const CheckedFunctionParameter& p);
std::string debug_string(const CheckedFunctionSignature& s);
std::string debug_string(const CheckedFunctionNode& n);
std::string debug_string(const CheckedLambdaFunctionNode& n);
std::string debug_string(const CheckedStructNode& n);
std::string debug_string(const CheckedEnumNode& n);
std::string debug_string(const CheckedTraitNode& n);
std::string debug_string(const CheckedConstNode& n);

}  // namespace vyn_sema
