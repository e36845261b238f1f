/*
 * Gives each kind of definition a plain struct and joins them in one variant, DefinitionNode.
 * Types are held by value in unchecked form, while bodies, constant values and methods are held as
 * ids, so a node can be read fully only with the arenas those ids index. Copying a node therefore
 * copies the references to its children, not the children. Code picks a kind with get_if, or
 * branches on node_type.
 */
#pragma once
// Definition nodes. Methods of impls and traits are Function definitions of the arena and
// are listed by their owner, not by the module.

#include <optional>
#include <variant>
#include <vector>

#include "vyn_ast/comment.hpp"
#include "vyn_ast/ident.hpp"
#include "vyn_ast/ids.hpp"
#include "vyn_ast/node_type.hpp"
#include "vyn_ast/type.hpp"
#include "vyn_ast/value.hpp"

namespace vyn_ast {

struct FunctionNode {
  Identifier name;
  std::vector<GenericParameter> generic_parameters;
  std::vector<FunctionParameter> parameters;
  std::optional<UncheckedType> return_type;
  std::optional<ExprId> body;  // absent for a declaration, such as a trait method
  Qualifier qualifier;
  Visibility visibility = Visibility::Private;
  std::vector<AttrNode> attrs;
  std::vector<Comment> comments;
  Location location{};
};

// Has no name of its own: the name is the key under which the owner's map stores the field.
struct StructField {
  UncheckedType ty;
  std::vector<AttrNode> attrs;
  Visibility visibility = Visibility::Private;
  std::vector<Comment> comments;
  Location location{};
};

struct StructNode {
  Identifier name;
  std::vector<GenericParameter> generic_parameters;
  // The ABI extractor lists fields in this map's iteration order, so that order shows in the
  // document.
  IdentMap<Identifier, StructField> fields;
  std::vector<AttrNode> attrs;
  Visibility visibility = Visibility::Private;
  bool is_generated = false;  // made by the storage pass, not by the source
  std::vector<Comment> comments;
  Location location{};
};

// Each form carries its own name, so reading a variant's name means visiting the kind first.
struct EnumVariant {
  struct Basic {
    Identifier name;
  };
  struct Tuple {
    Identifier name;
    std::vector<UncheckedType> types;
  };
  struct Struct {
    Identifier name;
    // Uses the same field type as structs, so these fields have attributes and a visibility too.
    IdentMap<Identifier, StructField> fields;
  };
  std::variant<Basic, Tuple, Struct> kind;
};

struct EnumNode {
  Identifier name;
  std::vector<GenericParameter> generic_parameters;
  std::vector<EnumVariant> variants;
  Visibility visibility = Visibility::Private;
  std::vector<Comment> comments;
  Location location{};
};

// A trait's associated type declaration, with optional bounds.
struct AssociatedType {
  std::vector<UncheckedType> constraints;
  Visibility visibility = Visibility::Private;
  std::vector<Comment> comments;
  Location location{};
};

// An impl's associated type definition.
struct AssociatedTypeValue {
  UncheckedType ty;
  Visibility visibility = Visibility::Private;
  std::vector<Comment> comments;
  Location location{};
};

// Has no name; it is known by its target, an unchecked type that may be a plain name, a path or a
// generic form. The ABI extractor reduces it to a name to find the struct it belongs to.
struct ImplNode {
  std::vector<GenericParameter> generic_parameters;
  UncheckedType target;
  IdentMap<Identifier, AssociatedTypeValue> associated_types;
  // These ids index the arena that holds this node as well, and a reader still checks that each
  // one is a FunctionNode.
  std::vector<DefId> methods;
  bool is_generated = false;
  std::vector<Comment> comments;
  Location location{};
};

// A kind separate from ImplNode: code that asks only for ImplNode passes over these blocks, as the
// ABI extractor does.
struct TraitImplNode {
  std::vector<GenericParameter> generic_parameters;
  UncheckedType trait_type;
  UncheckedType target;
  IdentMap<Identifier, AssociatedTypeValue> associated_types;
  std::vector<DefId> methods;
  bool is_generated = false;
  std::vector<Comment> comments;
  Location location{};
};

// Associated types here hold only bounds; the types themselves are given by the
// AssociatedTypeValue entries of an implementation.
struct TraitNode {
  Identifier name;
  std::vector<GenericParameter> generic_parameters;
  IdentMap<Identifier, AssociatedType> associated_types;
  std::vector<DefId> methods;
  Visibility visibility = Visibility::Private;
  std::vector<Comment> comments;
  Location location{};
};

struct TypeAliasNode {
  Identifier name;
  UncheckedType ty;
  Visibility visibility = Visibility::Private;
  std::vector<Comment> comments;
  Location location{};
};

struct ConstNode {
  Identifier name;
  UncheckedType ty;
  // Not optional, unlike a function's body: the node has no form for a constant without a value.
  ExprId value{};
  Visibility visibility = Visibility::Private;
  std::vector<Comment> comments;
  Location location{};
};

// use first_segment::path...::item; no item is the glob "*".
struct UseNode {
  Identifier first_segment;
  // Holds the segments between the first and the item: a::b::c gives [b] with item c, and
  // a::b::c::* gives [b, c] with no item.
  std::vector<Identifier> path;
  std::optional<Identifier> item;
  Visibility visibility = Visibility::Private;
  std::vector<Comment> comments;
  Location location{};
  // The prelude import the parser driver adds to every module: not the source's own.
  bool is_implicit = false;
};

struct DefinitionNode {
  using Kind = std::variant<FunctionNode, StructNode, EnumNode, ImplNode, TraitImplNode,
                            TraitNode, TypeAliasNode, ConstNode, UseNode>;
  Kind kind;

  template <class T>
  const T* get_if() const {
    // Gives null when the node is of another kind. The pointer refers into this node, so it must
    // not be used after kind is assigned anew.
    return std::get_if<T>(&kind);
  }
  template <class T>
  T* get_if() {
    return std::get_if<T>(&kind);
  }

  NodeType node_type() const {
    // Indexed by the position in Kind, for example 3 for ImplNode and ImplDef, so a kind that is
    // added or moved there needs the same change at the same place here.
    static constexpr NodeType kTypes[] = {
        NodeType::FunctionDef,  NodeType::StructDef, NodeType::EnumDef,
        NodeType::ImplDef,      NodeType::TraitImplDef, NodeType::TraitDef,
        NodeType::TypeAliasDef, NodeType::ConstDef,  NodeType::UseDef,
    };
    return kTypes[kind.index()];
  }
};

}  // namespace vyn_ast
